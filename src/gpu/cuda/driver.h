// The part of the CUDA driver API the split scan calls, declared here and resolved from the
// driver library at run time: no toolkit header is needed to build, and a machine without the
// driver loads the module and scans on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::gpu::cuda::driver {

// The driver's own types, as its ABI defines them.
using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;

inline constexpr CUresult CUDA_SUCCESS = 0;
// Whether the device serves stream-ordered allocation from memory pools.
inline constexpr int ATTRIBUTE_MEMORY_POOLS_SUPPORTED = 115;
// The library name the driver installs under.
inline constexpr const char* LIBRARY = "libcuda.so.1";

// The entry points, resolved once from the library, which stays loaded for the process.
struct Api {
    CUresult (*cuInit)(unsigned int flags);
    CUresult (*cuDeviceGet)(CUdevice* device, int ordinal);
    CUresult (*cuDevicePrimaryCtxRetain)(CUcontext* context, CUdevice device);
    CUresult (*cuDevicePrimaryCtxRelease_v2)(CUdevice device);
    CUresult (*cuDeviceGetAttribute)(int* value, int attribute, CUdevice device);
    CUresult (*cuCtxGetCurrent)(CUcontext* context);
    CUresult (*cuCtxSetCurrent)(CUcontext context);
    CUresult (*cuModuleLoadData)(CUmodule* module, const void* image);
    CUresult (*cuModuleUnload)(CUmodule module);
    CUresult (*cuModuleGetFunction)(CUfunction* function, CUmodule module, const char* name);
    CUresult (*cuMemAlloc_v2)(CUdeviceptr* ptr, size_t bytes);
    CUresult (*cuMemAllocAsync)(CUdeviceptr* ptr, size_t bytes, CUstream stream);
    CUresult (*cuMemFree_v2)(CUdeviceptr ptr);
    CUresult (*cuMemFreeAsync)(CUdeviceptr ptr, CUstream stream);
    CUresult (*cuMemcpyHtoDAsync_v2)(CUdeviceptr dst, const void* src, size_t bytes, CUstream stream);
    CUresult (*cuMemcpyDtoHAsync_v2)(void* dst, CUdeviceptr src, size_t bytes, CUstream stream);
    CUresult (*cuMemsetD8Async)(CUdeviceptr dst, unsigned char value, size_t bytes, CUstream stream);
    CUresult (*cuLaunchKernel)(CUfunction f, unsigned grid_x, unsigned grid_y, unsigned grid_z, unsigned block_x,
                               unsigned block_y, unsigned block_z, unsigned shared_bytes, CUstream stream,
                               void** params, void** extra);
    CUresult (*cuStreamSynchronize)(CUstream stream);
    CUresult (*cuGetErrorString)(CUresult error, const char** text);
};

struct Loaded {
    const Api* api = nullptr;  // null when the library or one of its entries is missing
    std::string failure;       // why, when it is missing
};

// The library's entry points, loaded on first use and kept for the process (a failure too).
const Loaded& load();

// A driver error as its CUDA name followed by the driver's description in double quotes.
std::string describe(const Api& api, CUresult error);

}  // namespace vesk::gpu::cuda::driver
