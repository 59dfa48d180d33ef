// Per-anchor parallel attempts: an anchored attempt at every candidate start token of a range on
// the scheduler, each writing the end of its match into the anchor's slot, and the leftmost
// selection that turns the ends into the spans the serial sweep returns. Candidates are every
// anchor an opening atom admits, or, when every opening atom is an exact literal, only the tokens
// at which an opening literal occurs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "nfa/sig_parts.h"
#include "nfa/sig_stream.h"

namespace vesk::nfa {

// Fills ends[k] with the end of the match the anchored attempt at first + k finds (0: none, or
// only an empty one). `ends` holds zeros when passed in; first + ends.size() <= the total. Every
// attempt reads the call's `clock`.
void anchor_ends_across(const Program& program, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                        const AbsentLiterals& absent, size_t first, std::span<uint32_t> ends);
void anchor_ends_stitched(const Program& program, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, const AbsentLiterals& absent, size_t first, std::span<uint32_t> ends);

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
