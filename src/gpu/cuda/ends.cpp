// Per-anchor ends on the host and the selection of matches from them.
#include <algorithm>

#include <vantrel/par_iter.h>
#include <vantrel/plan.h>

#include "base/panic.h"
#include "base/threads.h"
#include "gpu/cuda/cuda.h"
#include "token/ends_simd.h"

namespace vesk::gpu::cuda {

int32_t anchor_end(const nfa::GpuNfa& program, std::span<const uint32_t> codes, size_t anchor) {
    const size_t n = codes.size();
    uint64_t live = program.start;
    int64_t end = -1;
    for (size_t pos = anchor;; ++pos) {
        if (live & program.accept) end = int64_t(pos);
        if (pos == n || live == 0) break;
        const uint32_t t = codes[pos];
        uint64_t after = 0;
        for (uint64_t s = live; s; s &= s - 1) {
            const size_t i = size_t(__builtin_ctzll(s));
            if (program.consumes[i] && (program.kind[i] == nfa::ANY_KIND || program.kind[i] == t))
                after |= program.next[i];
        }
        live = after;
    }
    return int32_t(end);
}

void host_anchor_ends(const nfa::GpuNfa& program, std::span<const uint32_t> codes, size_t first,
                      std::span<int32_t> ends) {
    if (ends.empty()) return;
    const uint64_t len = ends.size();
    const uint64_t min_leaf = threads::leaf_items(len, 64);
    const uint32_t items = uint32_t(std::min<uint64_t>(len, UINT32_MAX));
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(items), ends, min_leaf, [&](uint64_t at, std::span<int32_t> out) {
            for (size_t j = 0; j < out.size(); ++j) out[j] = anchor_end(program, codes, first + size_t(at) + j);
        });
}

namespace {

// The walk from anchor 0: each match taken, the next searched for from its end. `next` finds the
// first anchor in [from, limit) whose end lies beyond it.
template <class Next>
void walk(std::span<const int32_t> ends, size_t limit, Next&& next, std::vector<engine::Span>* out,
          std::span<const TokenSpan> spans, size_t& count) {
    size_t pos = 0;
    while (pos < limit) {
        const std::optional<size_t> i = next(pos);
        if (!i) return;
        const size_t end = size_t(ends[*i]);
        if (out) {
            if (end > spans.size()) fatal("a device end within the token count");
            out->push_back(engine::Span{spans[*i].first, spans[end - 1].second});
        }
        ++count;
        pos = end;
    }
}

}  // namespace

std::vector<engine::Span> select(std::span<const TokenSpan> spans, std::span<const int32_t> ends) {
    const size_t limit = std::min(ends.size(), spans.size());
    auto one_by_one = [&](size_t to) {
        return [&ends, to](size_t from) -> std::optional<size_t> {
            for (size_t i = from; i < to; ++i)
                if (int64_t(ends[i]) > int64_t(i)) return i;
            return std::nullopt;
        };
    };
    // How close matches lie decides the search: a sample of the first anchors.
    const size_t sample = std::min<size_t>(ends.size(), 4096);
    size_t found = 0;
    walk(ends, std::min(sample, limit), one_by_one(std::min(sample, limit)), nullptr, spans, found);
    const bool dense = found > 0 && sample / found <= 7;

    std::vector<engine::Span> out;
    out.reserve(spans.size() / 2 + 1);
    size_t count = 0;
    if (dense) {
        walk(ends, limit, one_by_one(limit), &out, spans, count);
    } else {
        // Sparse: a few anchors one by one, then the vector skip over the long stretches.
        auto skip = [&](size_t from) -> std::optional<size_t> {
            const size_t near = std::min(from + 4, limit);
            for (size_t i = from; i < near; ++i)
                if (int64_t(ends[i]) > int64_t(i)) return i;
            if (near >= limit) return std::nullopt;
            return ends_simd::next_match_from(ends, near, limit);
        };
        walk(ends, limit, skip, &out, spans, count);
    }
    return out;
}

}  // namespace vesk::gpu::cuda
