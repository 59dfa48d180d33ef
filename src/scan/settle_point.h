// Where a piece of the input settles its matches: the one decision that the lazy batches of
// find_iter and the settled pieces of a stream share.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accel/line_cuts.h"
#include "scan/compiled.h"

namespace vesk::compiled {

// The safe line start before which the matches of the piece [from, cut) of `bytes` are settled,
// `found` being those matches (at piece offsets) from a scan of the piece alone and `cut` a safe
// line start: more input past the cut changes none of those that start before it, no match
// crosses it, and a piece that starts there scans as the rest of the input does. None when the
// piece has no such place. `reach` is the pattern's piece reach; `quoted` holds every string that
// may cover a line start of the piece. It reads the bytes from a little before `from` to at most
// SETTLE_READS_PAST past the place it answers, and lexes the piece's end again, from a line start
// about `first_stretch` bytes before the cut, then four times further back while that holds too
// few tokens.
inline constexpr size_t SETTLE_READS_PAST = 112;
std::optional<size_t> settle_point(std::string_view bytes, const prefilter::Quoted& quoted, size_t from, size_t cut,
                                   size_t reach, const AllMatches& found, size_t first_stretch = 4096);

// ---- Whole-input calls over a long input, a slab at a time ----------------------------------
// The one walk that every whole-input question over the plain lex takes across a long input,
// for one pattern or a set's members: each slab ends at a safe line start, is scanned alone,
// keeps the matches that start before its settle point, and the next slab starts there, so one
// slab's tokens are held at a time rather than the whole input's.

// The first slab of a call that wants the first match alone.
inline constexpr size_t FIRST_SLAB = size_t{64} << 10;
inline constexpr const char* SLABS_ROUTE = "the input in slabs, each settled";

// The slab a long input is scanned in.
size_t whole_input_slab();
// The largest slab a whole-input walk of `p` takes: the slab length, less for a pattern the set
// engine answers, whose attempts keep what they learn at each token of a slab (where a look-ahead
// ends, one memo a core), several times the slab's tokens.
size_t largest_slab(const CompiledPattern& p);
// Whether an input is long enough for slabs: at least two of them (one whole lex costs no more
// than the slabs would below).
bool long_enough_for_slabs(std::string_view bytes);

// Scans the slab [start, end) of the input alone: the spans (at slab offsets) that no settle
// point may fall inside, by start, none overlapping the next.
using ScanSlab = std::function<std::vector<engine::Span>(size_t start, size_t end)>;
// The slab that starts at `start` settled its matches before `settled` (an offset into the input,
// SIZE_MAX for the last slab); `found` is what its scan gave. False stops the walk.
using TakeSlab = std::function<bool(size_t start, size_t settled, std::span<const engine::Span> found)>;
// Walks `bytes` a slab at a time, the first `first_piece` long and each next twice the last, up to
// the slab length; `reach` is the settle reach of every pattern the scan runs (the largest).
void walk_slabs(std::string_view bytes, size_t reach, size_t first_piece, const ScanSlab& scan, const TakeSlab& take);
// The same with slabs of at most `largest` bytes (unless a slab must widen to find a cut), for a
// scan whose slab costs several times the slab's tokens.
void walk_slabs(std::string_view bytes, size_t reach, size_t first_piece, size_t largest, const ScanSlab& scan,
                const TakeSlab& take);

// The match of a piece starting at `by` at offsets into the whole input.
engine::Match moved_to_whole(engine::Match m, size_t by);

}  // namespace vesk::compiled
