// The single-pass scan across the cores. Where every opening atom is an exact literal, an anchored
// attempt at each token an opening literal occurs at, each writing the end of its match into the
// anchor's slot, and the leftmost selection that turns the ends into the spans the serial sweep
// returns. Elsewhere the serial sweep itself, cut into stretches swept side by side and stitched
// at the seams: an attempt at every anchor did twice the sweep's steps a token, since the sweep
// runs the starts side by side in one list where the attempts step each start's threads apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "nfa/sig_parts.h"
#include "nfa/sig_stream.h"

namespace vesk::nfa {

// The spans (significant-index pairs, in order) the serial sweep entering at `first` returns from
// the searches it starts before `last`, found on the scheduler; returns where the sweep goes on
// (the end of the last match, which may lie past `last`, or `last`). Not for a chained pattern or
// one with \K. When every opening atom is an exact literal, an attempt at each of its hits;
// else the sweep cut into stretches, one per leaf, whose seams are mended serially.
size_t leftmost_across(const Program& program, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                       const AbsentLiterals& absent, size_t first, size_t last,
                       std::vector<std::pair<size_t, size_t>>& out);
size_t leftmost_stitched(const Program& program, typed::ClockReading clock, std::string_view bytes,
                         const Stitched& stream, const AbsentLiterals& absent, size_t first, size_t last,
                         std::vector<std::pair<size_t, size_t>>& out);

// The stretched sweep alone, cut into `stretches` pieces whatever the pool's width.
size_t sweep_in_stretches(const Program& program, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, const AbsentLiterals& absent, size_t first, size_t last,
                          size_t stretches, std::vector<std::pair<size_t, size_t>>& out);
size_t sweep_in_stretches(const Program& program, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                          const AbsentLiterals& absent, size_t first, size_t last, size_t stretches,
                          std::vector<std::pair<size_t, size_t>>& out);

// The leftmost non-overlapping matches of the ends of anchors first.. (first + ends.size()),
// emitted as significant-index pairs; returns where the selection stopped (the end of the last
// match, which may lie past the range, or the range's end).
template <class Emit>
size_t select_leftmost(std::span<const uint32_t> ends, size_t first, Emit&& emit) {
    size_t p = first;
    const size_t last = first + ends.size();
    while (p < last) {
        const uint32_t e = ends[p - first];
        if (e > p) {
            emit(p, static_cast<size_t>(e));
            p = e;
        } else {
            ++p;
        }
    }
    return p;
}

// The calling thread's reusable ends array: taking leaves an empty one in the slot.
std::vector<uint32_t> take_held_ends();
void put_held_ends(std::vector<uint32_t>&& ends);

}  // namespace vesk::nfa
