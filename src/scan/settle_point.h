// Where a piece of the input settles its matches: the one decision that the lazy batches of
// find_iter and the settled pieces of a stream share.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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

}  // namespace vesk::compiled
