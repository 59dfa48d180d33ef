// A stand-in for the CUDA driver library, built as libcuda.so.1 for the device tests: it exports
// the entry points the split scan calls, keeps "device memory" in host memory and runs the kernel
// `vesk_scan` on the calling thread, one anchor at a time, by its own reading of the kernel's
// contract. The tests switch its behaviour (a missing device, a failing launch, a kernel that
// reports ends past its share) through `fake_cuda_set_mode` and read its counters back.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

enum Mode : int {
    Working = 0,
    NoDevice = 1,
    NoKernel = 2,
    LaunchFails = 3,
    EndsPastShare = 4,
    UploadFails = 5,
};

std::atomic<int> mode{Working};
std::atomic<int> pools{0};
std::atomic<long> launches{0};
std::atomic<long> retained{0};
std::atomic<long> modules{0};

std::mutex memory_lock;
std::set<uintptr_t> live;  // allocations not yet freed

int primary_tag = 0;
void* const PRIMARY = &primary_tag;
int function_tag = 0;
int module_tag = 0;
thread_local void* current = nullptr;

using u64 = unsigned long long;

constexpr int SUCCESS = 0, INVALID_VALUE = 1, NO_DEVICE = 100, INVALID_CONTEXT = 201, NOT_FOUND = 500,
              LAUNCH_FAILED = 719;

// Device calls need the primary context current on the calling thread, as the real driver does.
int needs_context() { return current == PRIMARY ? SUCCESS : INVALID_CONTEXT; }

int allocate(u64* ptr, size_t bytes) {
    if (int e = needs_context()) return e;
    void* p = std::malloc(bytes ? bytes : 1);
    std::memset(p, 0xA5, bytes);  // device memory starts as garbage
    std::lock_guard<std::mutex> g(memory_lock);
    live.insert(uintptr_t(p));
    *ptr = u64(uintptr_t(p));
    return SUCCESS;
}

int release(u64 ptr) {
    std::lock_guard<std::mutex> g(memory_lock);
    if (!live.erase(uintptr_t(ptr))) return INVALID_VALUE;
    std::free(reinterpret_cast<void*>(uintptr_t(ptr)));
    return SUCCESS;
}

// The kernel's contract, read independently of the host's code: the longest accepted run of the
// bit-parallel automaton from each anchor of the share, relative to the share, -1 for none.
int32_t end_of(const uint32_t* tokens, uint32_t count, const uint32_t* kind, const uint64_t* next,
               const uint32_t* consumes, uint64_t start, uint64_t accept, uint32_t states, uint32_t anchor) {
    uint64_t set = start;
    int32_t end = -1;
    uint32_t pos = anchor;
    while (true) {
        if (set & accept) end = int32_t(pos);
        if (pos == count || set == 0) return end;
        uint64_t after = 0;
        for (uint32_t i = 0; i < states; ++i)
            if ((set >> i & 1) && consumes[i] && (kind[i] == 0xFFFFFFFFu || kind[i] == tokens[pos])) after |= next[i];
        set = after;
        ++pos;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_cuda_set_mode(int m) { mode = m; }
__attribute__((visibility("default"))) void fake_cuda_set_pools(int p) { pools = p; }
__attribute__((visibility("default"))) long fake_cuda_launches() { return launches; }
__attribute__((visibility("default"))) long fake_cuda_live_buffers() {
    std::lock_guard<std::mutex> g(memory_lock);
    return long(live.size());
}
__attribute__((visibility("default"))) long fake_cuda_retained() { return retained; }
__attribute__((visibility("default"))) long fake_cuda_modules() { return modules; }

int cuInit(unsigned int flags) { return flags == 0 && mode != NoDevice ? SUCCESS : NO_DEVICE; }
int cuDeviceGet(int* device, int ordinal) {
    if (ordinal != 0) return NO_DEVICE;
    *device = 0;
    return SUCCESS;
}
int cuDevicePrimaryCtxRetain(void** context, int) {
    ++retained;
    *context = PRIMARY;
    return SUCCESS;
}
int cuDevicePrimaryCtxRelease_v2(int) {
    --retained;
    return SUCCESS;
}
int cuDeviceGetAttribute(int* value, int attribute, int) {
    *value = attribute == 115 ? int(pools) : 0;
    return SUCCESS;
}
int cuCtxGetCurrent(void** context) {
    *context = current;
    return SUCCESS;
}
int cuCtxSetCurrent(void* context) {
    current = context;
    return SUCCESS;
}
int cuModuleLoadData(void** module, const void* image) {
    if (int e = needs_context()) return e;
    if (!image) return INVALID_VALUE;
    ++modules;
    *module = &module_tag;
    return SUCCESS;
}
int cuModuleUnload(void*) {
    --modules;
    return SUCCESS;
}
int cuModuleGetFunction(void** function, void* module, const char* name) {
    if (module != &module_tag || mode == NoKernel || std::strcmp(name, "vesk_scan") != 0) return NOT_FOUND;
    *function = &function_tag;
    return SUCCESS;
}
int cuMemAlloc_v2(u64* ptr, size_t bytes) { return pools ? INVALID_VALUE : allocate(ptr, bytes); }
int cuMemAllocAsync(u64* ptr, size_t bytes, void*) { return pools ? allocate(ptr, bytes) : INVALID_VALUE; }
int cuMemFree_v2(u64 ptr) { return release(ptr); }
int cuMemFreeAsync(u64 ptr, void*) { return release(ptr); }
int cuMemcpyHtoDAsync_v2(u64 dst, const void* src, size_t bytes, void*) {
    if (int e = needs_context()) return e;
    if (mode == UploadFails) return INVALID_VALUE;
    std::memcpy(reinterpret_cast<void*>(uintptr_t(dst)), src, bytes);
    return SUCCESS;
}
int cuMemcpyDtoHAsync_v2(void* dst, u64 src, size_t bytes, void*) {
    if (int e = needs_context()) return e;
    std::memcpy(dst, reinterpret_cast<const void*>(uintptr_t(src)), bytes);
    return SUCCESS;
}
int cuMemsetD8Async(u64 dst, unsigned char value, size_t bytes, void*) {
    if (int e = needs_context()) return e;
    std::memset(reinterpret_cast<void*>(uintptr_t(dst)), value, bytes);
    return SUCCESS;
}
int cuLaunchKernel(void* f, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by, unsigned bz,
                   unsigned shared, void*, void** params, void** extra) {
    if (int e = needs_context()) return e;
    if (f != &function_tag || extra != nullptr || shared != 0) return INVALID_VALUE;
    if (mode == LaunchFails) return LAUNCH_FAILED;
    ++launches;
    auto ptr = [&](int i) { return reinterpret_cast<void*>(uintptr_t(*static_cast<u64*>(params[i]))); };
    const auto* tokens = static_cast<const uint32_t*>(ptr(0));
    const uint32_t count = *static_cast<uint32_t*>(params[1]);
    const auto* kind = static_cast<const uint32_t*>(ptr(2));
    const auto* next = static_cast<const uint64_t*>(ptr(3));
    const auto* consumes = static_cast<const uint32_t*>(ptr(4));
    const uint64_t start = *static_cast<uint64_t*>(params[5]);
    const uint64_t accept = *static_cast<uint64_t*>(params[6]);
    const uint32_t states = *static_cast<uint32_t*>(params[7]);
    auto* ends = static_cast<int32_t*>(ptr(8));
    // The launch shape the host promises: one thread per anchor, 256 to a block.
    if (bx != 256 || by != 1 || bz != 1 || gy != 1 || gz != 1 || gx != (count + 255) / 256) return INVALID_VALUE;
    if (states == 0 || states > 64) return INVALID_VALUE;
    for (uint32_t i = 0; i < count; ++i)
        if (ends[i] != 0) return INVALID_VALUE;  // the output must be zeroed before the launch
    for (uint32_t i = 0; i < count; ++i)
        ends[i] = end_of(tokens, count, kind, next, consumes, start, accept, states, i);
    if (mode == EndsPastShare && count > 0) ends[count - 1] = int32_t(count + 1);
    return SUCCESS;
}
int cuStreamSynchronize(void*) { return needs_context(); }
int cuGetErrorString(int error, const char** text) {
    switch (error) {
        case NO_DEVICE: *text = "no CUDA-capable device is detected"; return SUCCESS;
        case NOT_FOUND: *text = "named symbol not found"; return SUCCESS;
        case LAUNCH_FAILED: *text = "unspecified launch failure"; return SUCCESS;
        case INVALID_VALUE: *text = "invalid argument"; return SUCCESS;
        case INVALID_CONTEXT: *text = "invalid device context"; return SUCCESS;
        default: *text = nullptr; return INVALID_VALUE;
    }
}

}  // extern "C"
