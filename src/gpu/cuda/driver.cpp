/*
 * Opens the CUDA driver library at run time, fills a table with its entry points and builds the
 * process's device handle from it. On first use gpu calls load_or_cpu, which loads the library and
 * then runs set_up; if a step fails, a trace rung gives the reason and gpu answers null. Context
 * and Module own their driver objects and give them back in their destructors. A thread must bind
 * the context through make_context_current before its own driver calls.
 */
#include "gpu/cuda/driver.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "gpu/cuda/cuda.h"
#include "token/trace.h"

namespace vesk::gpu::cuda {

namespace driver {

namespace {

// F is deduced from the table's field, so the cast gives the function type declared there. When
// the symbol is missing, the slot keeps its value and `failure` says why.
template <class F>
bool resolve(void* lib, const char* name, F& slot, std::string& failure) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        const char* why = dlerror();
        failure = why ? why : fmt::format("{}: the driver lacks this entry", name);
        return false;
    }
    slot = reinterpret_cast<F>(sym);
    return true;
}

Loaded load_library() {
    Loaded out;
    // Clears an error left by earlier dl calls, so that the text read below belongs to this load.
    dlerror();
    void* lib = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        out.failure = why ? why : "";
        return out;
    }
    // Static because the pointer to it outlives this call: Context and Module keep it, and their
    // destructors call through it.
    static Api api{};
    std::string& f = out.failure;
// The field name doubles as the symbol to look up, so it must match the library's export exactly,
// _v2 included. The && chain stops at the first missing entry, the one `failure` describes.
#define VESK_RESOLVE(name) resolve(lib, #name, api.name, f)
    const bool all = VESK_RESOLVE(cuInit) && VESK_RESOLVE(cuDeviceGet) && VESK_RESOLVE(cuDevicePrimaryCtxRetain) &&
                     VESK_RESOLVE(cuDevicePrimaryCtxRelease_v2) && VESK_RESOLVE(cuDeviceGetAttribute) &&
                     VESK_RESOLVE(cuCtxGetCurrent) && VESK_RESOLVE(cuCtxSetCurrent) &&
                     VESK_RESOLVE(cuModuleLoadData) && VESK_RESOLVE(cuModuleUnload) &&
                     VESK_RESOLVE(cuModuleGetFunction) && VESK_RESOLVE(cuMemAlloc_v2) &&
                     VESK_RESOLVE(cuMemAllocAsync) && VESK_RESOLVE(cuMemFree_v2) && VESK_RESOLVE(cuMemFreeAsync) &&
                     VESK_RESOLVE(cuMemcpyHtoDAsync_v2) && VESK_RESOLVE(cuMemcpyDtoHAsync_v2) &&
                     VESK_RESOLVE(cuMemsetD8Async) && VESK_RESOLVE(cuLaunchKernel) &&
                     VESK_RESOLVE(cuStreamSynchronize) && VESK_RESOLVE(cuGetErrorString);
#undef VESK_RESOLVE
    if (all) out.api = &api;
    // A library without every entry stays loaded: unloading a driver is never safe mid-process.
    return out;
}

// The names of the errors the calls above can return.
const char* error_name(CUresult e) {
    switch (e) {
        case 0: return "CUDA_SUCCESS";
        case 1: return "CUDA_ERROR_INVALID_VALUE";
        case 2: return "CUDA_ERROR_OUT_OF_MEMORY";
        case 3: return "CUDA_ERROR_NOT_INITIALIZED";
        case 4: return "CUDA_ERROR_DEINITIALIZED";
        case 34: return "CUDA_ERROR_STUB_LIBRARY";
        case 35: return "CUDA_ERROR_INSUFFICIENT_DRIVER";
        case 46: return "CUDA_ERROR_DEVICE_UNAVAILABLE";
        case 100: return "CUDA_ERROR_NO_DEVICE";
        case 101: return "CUDA_ERROR_INVALID_DEVICE";
        case 200: return "CUDA_ERROR_INVALID_IMAGE";
        case 201: return "CUDA_ERROR_INVALID_CONTEXT";
        case 209: return "CUDA_ERROR_NO_BINARY_FOR_GPU";
        case 218: return "CUDA_ERROR_INVALID_PTX";
        case 222: return "CUDA_ERROR_UNSUPPORTED_PTX_VERSION";
        case 400: return "CUDA_ERROR_INVALID_HANDLE";
        case 500: return "CUDA_ERROR_NOT_FOUND";
        case 700: return "CUDA_ERROR_ILLEGAL_ADDRESS";
        case 701: return "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES";
        case 702: return "CUDA_ERROR_LAUNCH_TIMEOUT";
        case 719: return "CUDA_ERROR_LAUNCH_FAILED";
        case 801: return "CUDA_ERROR_NOT_SUPPORTED";
        case 999: return "CUDA_ERROR_UNKNOWN";
        default: return nullptr;
    }
}

}  // namespace

const Loaded& load() {
    static const Loaded loaded = load_library();
    return loaded;
}

// A listed code prints its name and an unlisted one its number: 100 gives CUDA_ERROR_NO_DEVICE, 12
// gives CUDA error 12, each followed by the quoted description.
std::string describe(const Api& api, CUresult error) {
    const char* name = error_name(error);
    std::string out = name ? std::string(name) : fmt::format("CUDA error {}", error);
    const char* text = nullptr;
    if (api.cuGetErrorString(error, &text) != CUDA_SUCCESS || !text) text = "the driver gave no description";
    out += " \"";
    out += text;
    out += '"';
    return out;
}

}  // namespace driver

std::atomic<uint64_t> RACES{0};

Context::~Context() {
    if (api && context) api->cuDevicePrimaryCtxRelease_v2(device);
}

// Gpu declares its context before its module and members drop in reverse order, so a Gpu holding
// the last references unloads the module while the context is still retained.
Module::~Module() {
    if (api && module) api->cuModuleUnload(module);
}

namespace {

// Makes the context current on the calling thread when another one (or none) is.
driver::CUresult make_current(const driver::Api& api, driver::CUcontext context) {
    driver::CUcontext current = nullptr;
    if (driver::CUresult e = api.cuCtxGetCurrent(&current); e != driver::CUDA_SUCCESS) return e;
    if (current == context) return driver::CUDA_SUCCESS;
    return api.cuCtxSetCurrent(context);
}

// Device 0 with the kernel, or the failing call's error. What was taken before a failure is
// released when the partial handle drops.
std::optional<Gpu> set_up(const driver::Api& api, driver::CUresult& error) {
    auto fail = [&](driver::CUresult e) {
        error = e;
        return e != driver::CUDA_SUCCESS;
    };
    Gpu g;
    if (fail(api.cuInit(0))) return std::nullopt;
    driver::CUdevice device = 0;
    if (fail(api.cuDeviceGet(&device, 0))) return std::nullopt;
    driver::CUcontext context = nullptr;
    if (fail(api.cuDevicePrimaryCtxRetain(&context, device))) return std::nullopt;
    // Made only after the retain has succeeded, because its destructor releases the context: the
    // returns below undo the retain, and those above have nothing to release.
    g.context = std::make_shared<Context>();
    g.context->api = &api;
    g.context->device = device;
    g.context->context = context;
    int pools = 0;
    if (fail(api.cuDeviceGetAttribute(&pools, driver::ATTRIBUTE_MEMORY_POOLS_SUPPORTED, device)))
        return std::nullopt;
    g.context->memory_pools = pools > 0;
    if (fail(make_current(api, context))) return std::nullopt;
    if (fail(make_current(api, context))) return std::nullopt;
    driver::CUmodule module = nullptr;
    // The driver loads a module into the calling thread's current context, so the context has to
    // be bound before this call.
    if (fail(api.cuModuleLoadData(&module, MODULE_IMAGE))) return std::nullopt;
    // From here the handle owns the module, so a failed kernel lookup unloads it and then releases
    // the context.
    g.module = std::make_shared<Module>();
    g.module->api = &api;
    g.module->module = module;
    if (fail(api.cuModuleGetFunction(&g.function, module, KERNEL))) return std::nullopt;
    return g;
}

}  // namespace

driver::CUresult make_context_current(const Context& context) {
    return make_current(*context.api, context.context);
}

std::optional<Gpu> load_or_cpu() {
    const driver::Loaded& loaded = driver::load();
    if (!loaded.api) {
        const std::string why = loaded.failure.empty() ? "the CUDA library could not be loaded" : loaded.failure;
        trace::rung("gpu", fmt::format("{}: no CUDA library ({})", "scan", why), 0);
        return std::nullopt;
    }
    driver::CUresult error = driver::CUDA_SUCCESS;
    std::optional<Gpu> g = set_up(*loaded.api, error);
    if (!g) trace::rung("gpu", fmt::format("{}: no usable device ({})", "scan", driver::describe(*loaded.api, error)), 0);
    return g;
}

const Gpu* gpu() {
    // A failed attempt is kept too, so later calls answer null without trying again. Threads that
    // arrive during the first attempt wait for it, as C++ guarantees for a static local.
    static const std::optional<Gpu> G = load_or_cpu();
    return G ? &*G : nullptr;
}

}  // namespace vesk::gpu::cuda
