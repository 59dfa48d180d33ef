// What the parallel lexers share: handing pieces to the scheduler longest first, each with the
// blob runs inside it, and the leaf size of the copies that join the pieces.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vantrel/par_iter.h>

#include "accel/parallel_lex.h"
#include "base/narrow.h"
#include "token/lexer.h"

namespace vesk::parallel_lex::pieces {

// Pieces never see a pattern's custom shapes.
inline const lexer::ShapeView& no_shapes() {
    static const lexer::ShapeView none{};
    return none;
}

// A join copy gives each leaf at least a quarter of one worker's share of the parts.
inline uint64_t stitch_min_leaf(size_t parts, size_t workers) {
    const size_t per = 4 * std::max<size_t>(workers, 1);
    return std::max<uint64_t>(1, (parts + per - 1) / per);
}

// What the leaves of one piece fill measure while an explanation records.
struct LeafTimes {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> leaves{0};
    std::atomic<uint64_t> summed_ns{0};
    std::atomic<uint64_t> longest_ns{0};
    std::atomic<uint64_t> latest_start_ns{0};
};

inline uint64_t nanos_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
    if (ns < 0) return 0;
    return static_cast<uint64_t>(ns);
}

inline void raise_to(std::atomic<uint64_t>& cell, uint64_t v) {
    uint64_t seen = cell.load(std::memory_order_relaxed);
    while (seen < v && !cell.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

// Calls copy(i) for every part i < n on the scheduler, a quarter of one worker's share of the
// parts at least per leaf; each call writes only its own stretch of the joined output.
template <class Copy>
void for_each_part(size_t n, size_t workers, Copy&& copy) {
    std::vector<uint8_t> done(n, 0);
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(n, "a part a range")), std::span<uint8_t>(done),
        stitch_min_leaf(n, workers), [&](uint64_t first, std::span<uint8_t> slots) {
            for (size_t k = 0; k < slots.size(); ++k) copy(static_cast<size_t>(first) + k);
        });
}

// Calls lex(b, piece bytes, piece blob runs) for every range b on the scheduler, longest piece
// first. Each call writes only what belongs to piece b.
template <class Lex>
void for_each_piece(std::string_view bytes, std::span<const Range> ranges, Lex&& lex,
                    std::span<const spectral::Span> runs, LeafTimes* times = nullptr) {
    const std::vector<size_t> order = longest_first(ranges);
    const size_t n = ranges.size();
    const uint64_t per_item = std::min<uint64_t>(bytes.size() / n * 6, std::numeric_limits<uint32_t>::max());
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(n, "a part a range"))
            .with_estimated_per_item_ns(static_cast<uint32_t>(per_item)),
        std::span<const size_t>(order), 1, [&](uint64_t, std::span<const size_t> slice) {
            const auto t0 = times ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
            for (const size_t b : slice) {
                const Range r = ranges[b];
                const Runs piece_runs = chunk_blobs(runs, r.first, r.second);
                lex(b, bytes.substr(r.first, r.second - r.first), piece_runs);
            }
            if (times) {
                const uint64_t took = nanos_between(t0, std::chrono::steady_clock::now());
                times->leaves.fetch_add(1, std::memory_order_relaxed);
                times->summed_ns.fetch_add(took, std::memory_order_relaxed);
                raise_to(times->longest_ns, took);
                raise_to(times->latest_start_ns, nanos_between(times->start, t0));
            }
        });
}

}  // namespace vesk::parallel_lex::pieces
