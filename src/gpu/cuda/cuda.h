// Everything that touches a CUDA device: the process's device handle, the split scan that gives
// the last anchors of an input to the device while the host's pool takes the first, and the
// per-anchor ends and their selection, which the host computes by the same rule as the kernel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <vantrel/call_site.h>

#include "nfa/nfa_device.h"
#include "engine/result.h"
#include "gpu/cuda/driver.h"

namespace vesk::gpu::cuda {

// The image the module is loaded from. No kernel is baked at build time: the placeholder defines
// none, so the lookup of `vesk_scan` fails on a real driver and the handle stays absent.
inline constexpr const char* MODULE_IMAGE = "// vesk: no CUDA kernel baked at build time\n";
inline constexpr const char* KERNEL = "vesk_scan";
inline constexpr unsigned BLOCK_THREADS = 256;

inline constexpr const char* FAILED_SHARE =
    "vesk gpu: the device's share of a split scan failed and the host scanned it: {}\n";
inline constexpr const char* DEVICE_THREAD_FAILED = "the device share's thread returns";
inline constexpr const char* KERNEL_WIDTH = "a token index within the kernel's i32 width";

// The primary context of device 0, retained for the life of the handle.
struct Context {
    const driver::Api* api = nullptr;
    driver::CUdevice device = 0;
    driver::CUcontext context = nullptr;
    bool memory_pools = false;  // stream-ordered allocation and freeing
    ~Context();
};

struct Module {
    const driver::Api* api = nullptr;
    driver::CUmodule module = nullptr;
    ~Module();
};

// A usable device: its context, the loaded module and the kernel in it.
struct Gpu {
    std::shared_ptr<Context> context;
    std::shared_ptr<Module> module;
    driver::CUfunction function = nullptr;
};

// Makes the context current on the calling thread, which every group of driver calls needs.
driver::CUresult make_context_current(const Context& context);

// One attempt to set up device 0 with the kernel; none (with a route rung saying why) when the
// library, the device or the kernel is missing. What a failed attempt took is released.
std::optional<Gpu> load_or_cpu();

// The process's device handle: the first call makes the one attempt, later calls only read it.
const Gpu* gpu();

// Races run so far; the parity picks which side of the next race runs first.
extern std::atomic<uint64_t> RACES;

// Token spans of the flat significant stream, as the parallel lexer keeps them.
using TokenSpan = std::pair<uint32_t, uint32_t>;

// ends[j] = the end of anchor first + j: the exclusive token index at which the longest run the
// device form accepts from that anchor stops, or -1 when none is accepted. Runs read on to the
// last token as they need, whatever the output's length. On the scheduler's pool.
void host_anchor_ends(const nfa::GpuNfa& program, std::span<const uint32_t> codes, size_t first,
                      std::span<int32_t> ends);

// The end of one anchor, the rule the kernel follows too.
int32_t anchor_end(const nfa::GpuNfa& program, std::span<const uint32_t> codes, size_t anchor);

// The leftmost non-overlapping matches the ends describe, as byte spans; an end not beyond its
// anchor is no match. Every end must be at most the number of spans.
std::vector<engine::Span> select(std::span<const TokenSpan> spans, std::span<const int32_t> ends);

// The matches of the device form over the input's significant tokens, the anchors split between
// the host's pool and the device by a share learned from the split's own timings.
std::vector<engine::Span> scan_split(const Gpu& device, const nfa::GpuNfa& program, std::string_view input);

// The split's record: the per-anchor times of both sides, per size bucket and overall.
vantrel::sched::call_site::CallSiteState* split_record();

// The host's share of the anchors in per mille for a stream of n tokens, from the split record's
// per-anchor times (50..950, 500 when nothing is learned), and the number of host anchors it
// gives (1..n-1, for n of at least 2).
uint32_t learned_share(uint32_t n);
size_t host_anchors(uint32_t share, size_t n);

}  // namespace vesk::gpu::cuda
