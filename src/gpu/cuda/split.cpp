// The split scan: the first anchors on the host's pool, the rest on the device from one extra
// thread, the share between them learned from the time each side takes per anchor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <source_location>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <vantrel/call_site.h>

#include "accel/parallel_lex.h"
#include "base/panic.h"
#include "gpu/cuda/cuda.h"

namespace vesk::gpu::cuda {

namespace {

using vantrel::sched::call_site::CallSiteState;
using vantrel::sched::call_site::packed_mean;
using vantrel::sched::call_site::packed_mean_update;

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint64_t elapsed_since(uint64_t start) {
    const uint64_t now = now_ns();
    return now > start ? now - start : 0;
}

// A sample into a packed mean, read and written as whole words: two splits finishing together may
// lose one sample, which only slows the learning.
void teach(std::atomic<uint64_t>& cell, uint64_t v) {
    cell.store(packed_mean_update(cell.load(std::memory_order_relaxed), v), std::memory_order_relaxed);
}

// Device memory for one buffer, freed when dropped.
struct DeviceBuffer {
    const Context* ctx = nullptr;
    driver::CUdeviceptr ptr = 0;

    driver::CUresult allocate(const Context& c, size_t bytes) {
        ctx = &c;
        return c.memory_pools ? c.api->cuMemAllocAsync(&ptr, bytes, nullptr) : c.api->cuMemAlloc_v2(&ptr, bytes);
    }
    ~DeviceBuffer() {
        if (!ptr) return;
        if (ctx->memory_pools)
            ctx->api->cuMemFreeAsync(ptr, nullptr);
        else
            ctx->api->cuMemFree_v2(ptr);
    }
};

// The kernel's ends for the share's tokens into `out` (count entries, relative to the share), or
// the error of the first driver call that failed.
driver::CUresult device_ends(const Gpu& device, const nfa::GpuNfa& program, std::span<const uint32_t> tokens,
                             std::vector<int32_t>& out) {
    const Context& c = *device.context;
    const driver::Api& api = *c.api;
    const size_t count = tokens.size();
    const size_t states = program.states;
    DeviceBuffer d_tokens, d_kind, d_next, d_consumes, d_ends;
    driver::CUresult e = make_context_current(c);
    auto ok = [&](driver::CUresult r) {
        e = r;
        return r == driver::CUDA_SUCCESS;
    };
    if (e != driver::CUDA_SUCCESS) return e;
    const bool uploaded =
        ok(d_tokens.allocate(c, count * 4)) &&
        ok(api.cuMemcpyHtoDAsync_v2(d_tokens.ptr, tokens.data(), count * 4, nullptr)) &&
        ok(d_kind.allocate(c, states * 4)) &&
        ok(api.cuMemcpyHtoDAsync_v2(d_kind.ptr, program.kind.data(), states * 4, nullptr)) &&
        ok(d_next.allocate(c, states * 8)) &&
        ok(api.cuMemcpyHtoDAsync_v2(d_next.ptr, program.next.data(), states * 8, nullptr)) &&
        ok(d_consumes.allocate(c, states * 4)) &&
        ok(api.cuMemcpyHtoDAsync_v2(d_consumes.ptr, program.consumes.data(), states * 4, nullptr)) &&
        ok(d_ends.allocate(c, count * 4)) && ok(api.cuMemsetD8Async(d_ends.ptr, 0, count * 4, nullptr));
    if (!uploaded) return e;
    uint32_t count32 = uint32_t(count);
    uint64_t start = program.start, accept = program.accept;
    uint32_t states32 = uint32_t(states);
    void* params[9] = {&d_tokens.ptr, &count32, &d_kind.ptr, &d_next.ptr, &d_consumes.ptr,
                       &start,        &accept,  &states32,   &d_ends.ptr};
    const unsigned blocks = unsigned((count + BLOCK_THREADS - 1) / BLOCK_THREADS);
    out.assign(count, 0);
    if (!ok(make_context_current(c)) ||
        !ok(api.cuLaunchKernel(device.function, blocks, 1, 1, BLOCK_THREADS, 1, 1, 0, nullptr, params, nullptr)) ||
        !ok(api.cuMemcpyDtoHAsync_v2(out.data(), d_ends.ptr, count * 4, nullptr)) ||
        !ok(api.cuStreamSynchronize(nullptr)))
        return e;
    return driver::CUDA_SUCCESS;
}

// The device's share: anchors k..n-1 into ends[k..n-1]. A failed share is scanned by the host
// with one line on standard error; the elapsed time includes that work, so the learned share
// moves toward the host.
uint64_t device_share(const Gpu& device, const nfa::GpuNfa& program, std::span<const uint32_t> codes, size_t k,
                      std::span<int32_t> ends) {
    const uint64_t started = now_ns();
    if (k > size_t(std::numeric_limits<int32_t>::max())) fatal(KERNEL_WIDTH);
    const size_t count = codes.size() - k;
    std::vector<int32_t> got;
    std::string failure;
    if (const driver::CUresult e = device_ends(device, program, codes.subspan(k), got); e != driver::CUDA_SUCCESS) {
        failure = driver::describe(*device.context->api, e);
    } else {
        // The kernel's values index the token spans later: one past the share's end is a failed
        // share, not an end.
        for (size_t i = 0; i < count; ++i) {
            if (got[i] > int64_t(count)) {
                failure = fmt::format("the kernel reported end {} for anchor {} of a share of {}", got[i], i, count);
                break;
            }
        }
    }
    if (failure.empty()) {
        for (size_t i = 0; i < count; ++i) ends[i] = got[i] < 0 ? -1 : int32_t(got[i] + int64_t(k));
    } else {
        const std::string line = fmt::format(fmt::runtime(FAILED_SHARE), failure);
        std::fwrite(line.data(), 1, line.size(), stderr);
        host_anchor_ends(program, codes, k, ends);
    }
    return elapsed_since(started);
}

}  // namespace

CallSiteState* split_record() {
    static CallSiteState* const site =
        vantrel::sched::call_site::site_for_location(std::source_location::current());
    return site;
}

uint32_t learned_share(uint32_t n) {
    CallSiteState* site = split_record();
    const uint64_t b = vantrel::sched::call_site::bucket_of(n);
    auto share_of = [](uint64_t h, uint64_t d) -> std::optional<uint64_t> {
        if (h == 0 || d == 0) return std::nullopt;
        const unsigned __int128 product = (unsigned __int128)d * 1000;
        const uint64_t top = product > UINT64_MAX ? UINT64_MAX : uint64_t(product);
        return top / (h + d);
    };
    std::optional<uint64_t> share = share_of(packed_mean(site->split_host[b].load(std::memory_order_relaxed)),
                                             packed_mean(site->split_device[b].load(std::memory_order_relaxed)));
    if (!share)
        share = share_of(packed_mean(site->split_host_all.load(std::memory_order_relaxed)),
                         packed_mean(site->split_device_all.load(std::memory_order_relaxed)));
    return uint32_t(std::clamp<uint64_t>(share.value_or(500), 50, 950));
}

size_t host_anchors(uint32_t share, size_t n) {
    const unsigned __int128 product = (unsigned __int128)share * n;
    if (product < 1000) return 1;
    return size_t(std::min<unsigned __int128>(product / 1000, n - 1));
}

std::vector<engine::Span> scan_split(const Gpu& device, const nfa::GpuNfa& program, std::string_view input) {
    struct Held {
        parallel_lex::SignificantWorkspace ws = parallel_lex::take_held_significant();
        ~Held() { parallel_lex::put_held_significant(std::move(ws)); }
    } held;
    parallel_lex::lex_significant_chunks_into(input, held.ws);
    const std::span<const uint32_t> codes(held.ws.flat_codes);
    const std::span<const TokenSpan> spans(held.ws.flat_spans);
    const size_t n = codes.size();
    std::vector<int32_t> ends(n, -1);
    // Below two tokens there is nothing to split; a stream too long for the kernel's 32-bit ends
    // stays on the host.
    if (n < 2 || n > size_t(std::numeric_limits<int32_t>::max())) {
        host_anchor_ends(program, codes, 0, ends);
        return select(spans, ends);
    }
    const uint32_t n32 = uint32_t(n);
    const size_t k = host_anchors(learned_share(n32), n);
    const std::span<int32_t> host_part = std::span<int32_t>(ends).first(k);
    const std::span<int32_t> device_part = std::span<int32_t>(ends).subspan(k);

    uint64_t device_ns = 0;
    std::exception_ptr device_failure;
    std::optional<std::thread> worker;
    try {
        worker.emplace([&] {
            try {
                device_ns = device_share(device, program, codes, k, device_part);
            } catch (...) {
                device_failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the host scans the device's share too, after its own.
    }
    const uint64_t host_started = now_ns();
    host_anchor_ends(program, codes, 0, host_part);
    const uint64_t host_ns = elapsed_since(host_started);
    if (worker) {
        worker->join();
    } else {
        const uint64_t started = now_ns();
        host_anchor_ends(program, codes, k, device_part);
        device_ns = elapsed_since(started);
    }
    if (device_failure) fatal(DEVICE_THREAD_FAILED);

    CallSiteState* site = split_record();
    const uint64_t b = vantrel::sched::call_site::bucket_of(n32);
    const uint64_t host_per = std::max<uint64_t>(1, host_ns / k);
    const uint64_t device_per = std::max<uint64_t>(1, device_ns / (n - k));
    teach(site->split_host[b], host_per);
    teach(site->split_host_all, host_per);
    teach(site->split_device[b], device_per);
    teach(site->split_device_all, device_per);
    return select(spans, ends);
}

}  // namespace vesk::gpu::cuda
