#include "fields/blob_runs_parallel.h"

#include <algorithm>
#include <span>

#include <vantrel/par_iter.h>

#include "base/narrow.h"
#include "base/threads.h"
#include "token/trace.h"

namespace vesk::spectral {

namespace {

namespace plan = vantrel::sched::plan;

inline size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }

constexpr size_t LONG_SPAN_PIECE = 65536;
constexpr size_t RUN_PIECE = 8192;

// The stated per-item cost (ns) of a piece of `bytes` at `per_byte_thousandths` ns per byte.
uint32_t stated_ns(size_t bytes, uint64_t per_byte_thousandths) {
    const uint64_t ns = static_cast<uint64_t>(bytes) * per_byte_thousandths / 8 / 125;
    return static_cast<uint32_t>(std::min<uint64_t>(ns, UINT32_MAX));
}

plan::JobPlan plan_for(size_t items, uint32_t per_item_ns) {
    plan::JobPlan p = plan::JobPlan::make(to_u32(items, "the leaves number at most four a core"));
    p = p.with_estimated_per_item_ns(per_item_ns).with_leaf_shape(2);
    p.split_exp = 1;
    p.coarse = 0;
    return p;
}

// A piece of one long span: the span's index and the piece's bytes.
struct Item {
    size_t span;
    size_t start, end;
};

}  // namespace

std::vector<Span> high_entropy_runs_parallel_with(std::string_view text, size_t threads) {
    const size_t n = text.size();
    if (n < BLOB_MIN_SPAN) return {};
    const size_t parts = 4 * std::max<size_t>(threads, 1);

    std::vector<Span> spans;
    size_t span_bytes = 0;
    {
        auto phase = trace::Phase::begin("the blob table: the long spans");
        const size_t c1 = std::max(ceil_div(n, parts), LONG_SPAN_PIECE);
        const size_t pieces = ceil_div(n, c1);
        if (pieces == 1) {
            spans = long_spans(text, 0, n, BLOB_MIN_SPAN);
        } else {
            std::vector<std::vector<Span>> slots(pieces);
            vantrel::sched::par_iter::fill_indexed(
                plan_for(pieces, stated_ns(c1, 146)), std::span<std::vector<Span>>(slots), 1,
                [&](uint64_t first, std::span<std::vector<Span>> out) {
                    for (size_t i = 0; i < out.size(); ++i) {
                        const size_t k = static_cast<size_t>(first) + i;
                        out[i] = long_spans(text, k * c1, std::min((k + 1) * c1, n), BLOB_MIN_SPAN);
                    }
                });
            // Fragments of one run cut at a piece seam touch and merge; distinct runs have
            // whitespace between them and stay apart.
            std::vector<Span> joined;
            for (auto& slot : slots) joined.insert(joined.end(), slot.begin(), slot.end());
            spans = merge_spans(joined);
        }
        for (const Span& s : spans) span_bytes += s.second - s.first;
    }
    trace::counted("the blob table: bytes in the long spans", span_bytes);

    auto phase = trace::Phase::begin("the blob table: the runs over the spans");
    const size_t c2 = std::max(ceil_div(span_bytes, parts), RUN_PIECE);
    // Items: each span cut from its start into pieces of at most c2 bytes. Groups: runs of
    // items of about c2 bytes together.
    std::vector<Item> items;
    std::vector<size_t> group_ends;  // one past each group's last item
    size_t in_group = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        for (size_t s = spans[k].first; s < spans[k].second; s += c2) {
            const size_t e = std::min(s + c2, spans[k].second);
            items.push_back({k, s, e});
            in_group += e - s;
            if (in_group >= c2) {
                group_ends.push_back(items.size());
                in_group = 0;
            }
        }
    }
    if (group_ends.empty() || group_ends.back() != items.size()) group_ends.push_back(items.size());
    if (items.empty() || group_ends.size() < 2) return runs_over_spans(text, spans, BLOB_THRESHOLD, BLOB_MIN_RUN);

    std::vector<std::vector<size_t>> slots(group_ends.size());
    vantrel::sched::par_iter::fill_indexed(
        plan_for(slots.size(), stated_ns(c2, 4320)), std::span<std::vector<size_t>>(slots), 1,
        [&](uint64_t first, std::span<std::vector<size_t>> out) {
            for (size_t i = 0; i < out.size(); ++i) {
                const size_t g = static_cast<size_t>(first) + i;
                const size_t from = g == 0 ? 0 : group_ends[g - 1];
                std::vector<size_t>& held = out[i];
                for (size_t j = from; j < group_ends[g]; ++j) {
                    const Item& it = items[j];
                    if (!held.empty() && held.back() == it.span) continue;
                    // Reaching 48 bytes past the piece (inside its span) makes the pieces'
                    // tests together the test of the whole span; the windows read the bytes
                    // before a piece's start, as the whole span's do.
                    const size_t end = std::min(spans[it.span].second, it.end + BLOB_MIN_RUN);
                    if (holds_a_run(text, it.start, end, BLOB_THRESHOLD, BLOB_MIN_RUN)) held.push_back(it.span);
                }
            }
        });

    std::vector<uint8_t> accepted(spans.size(), 0);
    for (const auto& slot : slots)
        for (size_t k : slot) accepted[k] = 1;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<Span> held;
    for (size_t k = 0; k < spans.size(); ++k) {
        if (!accepted[k]) continue;
        size_t start = spans[k].first, end = spans[k].second;
        while (start > 0 && !byte_simd::is_space(p[start - 1])) --start;
        while (end < n && !byte_simd::is_space(p[end])) ++end;
        held.emplace_back(start, end);
    }
    return merge_spans(held);
}

std::vector<Span> high_entropy_runs_parallel(std::string_view text) {
    return high_entropy_runs_parallel_with(text, threads::pool_width());
}

}  // namespace vesk::spectral
