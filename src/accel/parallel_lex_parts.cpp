// The parallel lex into significant parts: one part per piece, left separate (the streams address
// them by base), paired parts with partners joined across the pieces, and the flat copy.
#include <algorithm>
#include <limits>
#include <vantrel/par_iter.h>

#include "accel/parallel_lex.h"
#include "accel/parallel_lex_shared.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "base/threads.h"
#include "token/trace.h"

namespace vesk::parallel_lex {

using token::KindTag;
using token::TokenKind;

namespace {

// Each thread keeps one workspace so that later lexes reuse its array capacity. It is either moved
// out and back, or used where it lies by LentSignificant; being per thread, it needs no lock.
thread_local SignificantWorkspace HELD_SIGNIFICANT;
// Set while the slot above is lent in place (LentSignificant).
thread_local bool HELD_SIGNIFICANT_LENT = false;
thread_local PairedWorkspace HELD_PAIRED;

// The shortest piece a lex in slabs cuts: shorter ones cost more in cutting than they gain.
constexpr size_t PIECE_BYTES_IN_SLABS = 64 << 10;

// Clearing keeps the capacity from an earlier lex. The reserve assumes about one token per two
// bytes, so a 65536-byte piece gets room for 32768 codes and as many spans; this is an estimate,
// not a limit.
void reset(lexer::Significant& part, size_t base, size_t len) {
    part.base = base;
    part.codes.clear();
    part.spans.clear();
    part.codes.reserve(len / 2);
    part.spans.reserve(len / 2);
}

// The whole input as one part.
void lex_one_part(std::string_view bytes, std::span<const spectral::Span> runs, std::vector<lexer::Significant>& parts) {
    // Only the first part is written. A reused vector may hold further parts from an earlier,
    // larger input, so a caller must go by the returned count and not by the vector's size.
    if (parts.empty()) parts.emplace_back();
    reset(parts[0], 0, bytes.size());
    lexer::lex_chunk_significant_into(bytes, runs, parts[0]);
}

void check_width(std::string_view bytes) {
    // A size of exactly 4294967295 bytes still passes. The entry points check this before any
    // cutting or lexing starts.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) fatal(token::OFFSET_WIDTH_MSG);
}

// One bracket its own piece could not pair. The part and local index name the mates slot to write;
// the global index is what the partner's slot receives.
struct SeamEvent {
    size_t part;
    size_t local;
    uint32_t global;
    bool opening;
    token::BracketKind bracket;
};

// Pairs the brackets the pieces left open or unmatched, in input order, by the lexer's rule.
void join_paired_seams(std::span<PairedPart> parts, std::span<const uint32_t> token_bases) {
    std::vector<SeamEvent> events;
    for (size_t i = 0; i < parts.size(); ++i) {
        const lexer::LooseBrackets& loose = parts[i].loose;
        const std::vector<uint32_t>& codes = parts[i].part.sig.codes;
        size_t o = 0, c = 0;
        while (o < loose.opens.size() || c < loose.closes.size()) {
            // Merges two ascending index lists: opens 2 and 9 with a close at 5 come out as 2, 5,
            // 9. As the pieces are walked in order too, the events end up in the order of the
            // input.
            const bool take_open =
                c >= loose.closes.size() || (o < loose.opens.size() && loose.opens[o] < loose.closes[c]);
            const size_t local = take_open ? loose.opens[o++] : loose.closes[c++];
            const TokenKind kind = TokenKind::from_code(codes[local]);
            // A loose entry that is no bracket token is dropped before its bracket kind is asked
            // for.
            if (!kind.is_bracket()) continue;
            events.push_back(SeamEvent{i, local, token_bases[i] + static_cast<uint32_t>(local), take_open,
                                       kind.bracket()});
        }
    }
    // The stack points into the events, so that list must be complete before this: a later push
    // could reallocate it and leave the pointers dangling.
    std::vector<const SeamEvent*> stack;
    for (const SeamEvent& e : events) {
        if (e.opening) {
            stack.push_back(&e);
            continue;
        }
        // A close that does not match the top is passed over and leaves the stack as it is. For an
        // open of one kind, a close of another and then a close of the first, the middle one stays
        // unpaired and the outer two become partners.
        if (stack.empty() || stack.back()->bracket != e.bracket) continue;
        const SeamEvent& open = *stack.back();
        stack.pop_back();
        parts[open.part].part.mates[open.local] = e.global;
        parts[e.part].part.mates[e.local] = open.global;
    }
}

}  // namespace

// ---- Significant parts ----------------------------------------------------------------------------

namespace {

// Lexes every range on the scheduler into the part of the same index.
void lex_leaves_into(std::string_view bytes, std::span<const Range> ranges, std::span<const spectral::Span> runs,
                     std::span<lexer::Significant> parts) {
    // Every part is reset before the leaves start. Each leaf then writes only the part of its own
    // index, so the leaves share no output and need no lock.
    for (size_t i = 0; i < ranges.size(); ++i) reset(parts[i], ranges[i].first, ranges[i].second - ranges[i].first);
    std::optional<pieces::LeafTimes> times;
    if (trace::recording()) times.emplace();
    pieces::for_each_piece(bytes, ranges, [&](size_t b, std::string_view piece, const Runs& piece_runs) {
        lexer::lex_chunk_significant_into(piece, piece_runs, parts[b]);
    }, runs, times ? &*times : nullptr);
    if (times) {
        trace::counted("the lex in parts: leaves", times->leaves.load());
        trace::counted("the lex in parts: leaf nanoseconds, summed", times->summed_ns.load());
        trace::counted("the lex in parts: the longest leaf, nanoseconds", times->longest_ns.load());
        trace::counted("the lex in parts: the latest leaf start, nanoseconds", times->latest_start_ns.load());
    }
}

// The capacity a workspace's arrays hold, in bytes.
size_t held_bytes(const lexer::Significant& part) {
    // Counts capacity rather than size, since a cleared array still holds its memory.
    return part.codes.capacity() * sizeof(uint32_t) + part.spans.capacity() * sizeof(part.spans[0]);
}

size_t held_bytes(const SignificantWorkspace& ws) {
    size_t sum = ws.flat_codes.capacity() * sizeof(uint32_t) + ws.flat_spans.capacity() * sizeof(ws.flat_spans[0]);
    for (const lexer::Significant& part : ws.parts) sum += held_bytes(part);
    return sum;
}

size_t held_bytes(const PairedWorkspace& ws) {
    size_t sum = 0;
    for (const PairedPart& p : ws.parts)
        sum += held_bytes(p.part.sig) + p.part.mates.capacity() * sizeof(uint32_t) +
               (p.loose.opens.capacity() + p.loose.closes.capacity()) * sizeof(size_t);
    return sum;
}

}  // namespace

void lex_significant_leaves(std::string_view bytes, std::span<const Range> ranges,
                            std::span<const spectral::Span> runs, std::vector<lexer::Significant>& parts) {
    // The vector grows but never shrinks here, so surplus parts keep their arrays for a later,
    // larger input. The span below keeps the work to the first parts, one for each range.
    if (parts.size() < ranges.size()) parts.resize(ranges.size());
    lex_leaves_into(bytes, ranges, runs, std::span<lexer::Significant>(parts.data(), ranges.size()));
}

// Lexes the input a group of pieces at a time and hands each group over before lexing the next, so
// tokens of the whole input need not be held at once. Pieces fill the parts from index 1; this
// function never fills part 0, and the resizing keeps it from one call to the next.
void lex_significant_slabs(std::string_view bytes, const Cutting& cutting, const SlabTake& take, size_t slab_bytes) {
    check_width(bytes);
    Cutting finer = cutting;
    // An 8 MiB slab asks for 256 KiB pieces, while a 1 MiB slab would give 32 KiB and is raised to
    // 64 KiB. The value can only raise the piece count that the cutting picks, not lower it.
    finer.piece_bytes = std::max<size_t>(slab_bytes / 32, PIECE_BYTES_IN_SLABS);
    const BoundsAndBlobs bb =
        bounds_and_blobs(bytes, finer, {"the lex in parts: the boundaries", "the lex in parts: the blob table"});
    std::vector<lexer::Significant> parts(1);
    // Fewer than three bounds means there is no inner cut: the list is empty when the input was
    // not to be cut, or holds just its ends when no place was found.
    if (bb.bounds.size() < 3) {
        parts.emplace_back();
        reset(parts[1], 0, bytes.size());
        lexer::lex_chunk_significant_into(bytes, bb.blobs, parts[1]);
        take(parts, true);
        return;
    }
    const std::vector<Range> ranges = ranges_of(bb.bounds);
    const size_t at_least = 2 * std::max<size_t>(cutting.workers, 1);
    for (size_t first = 0; first < ranges.size();) {
        size_t last = first, held = 0;
        // A group closes only when it has both enough pieces and enough bytes. With 8 workers it
        // takes at least 16 pieces even if the slab size is reached after 10; the last group may
        // fall short of both.
        while (last < ranges.size() && (last - first < at_least || held < slab_bytes)) {
            held += ranges[last].second - ranges[last].first;
            ++last;
        }
        parts.resize(1 + last - first);
        lex_leaves_into(bytes, std::span<const Range>(ranges).subspan(first, last - first), bb.blobs,
                        std::span<lexer::Significant>(parts).subspan(1));
        // The callback must be done with the lexed parts when it returns, because the next round
        // resets and refills them.
        take(parts, last == ranges.size());
        first = last;
    }
}

size_t fill_significant_parts(std::string_view bytes, std::vector<lexer::Significant>& parts) {
    return fill_significant_parts(bytes, parts, Cutting::of_process());
}

size_t fill_significant_parts(std::string_view bytes, std::vector<lexer::Significant>& parts, const Cutting& cutting) {
    check_width(bytes);
    const BoundsAndBlobs bb =
        bounds_and_blobs(bytes, cutting, {"the lex in parts: the boundaries", "the lex in parts: the blob table"});
    if (bb.bounds.size() < 3) {
        lex_one_part(bytes, bb.blobs, parts);
        return 1;
    }
    const std::vector<Range> ranges = ranges_of(bb.bounds);
    auto phase = trace::Phase::begin("the lex in parts: a chunk a leaf");
    lex_significant_leaves(bytes, ranges, bb.blobs, parts);
    return ranges.size();
}

void lex_significant_chunks_into(std::string_view bytes, SignificantWorkspace& ws) {
    lex_significant_chunks_into(bytes, ws, Cutting::of_process());
}

void lex_significant_chunks_into(std::string_view bytes, SignificantWorkspace& ws, const Cutting& cutting) {
    check_width(bytes);
    const BoundsAndBlobs bb = bounds_and_blobs(bytes, cutting);
    if (bb.bounds.size() < 3) {
        lex_one_part(bytes, bb.blobs, ws.parts);
        ws.flat_codes = ws.parts[0].codes;
        ws.flat_spans = ws.parts[0].spans;
        return;
    }
    const std::vector<Range> ranges = ranges_of(bb.bounds);
    const size_t n = ranges.size();
    lex_significant_leaves(bytes, ranges, bb.blobs, ws.parts);
    // Running sums give each part its place in the flat arrays: parts of 3, 0 and 5 tokens yield
    // 0, 3, 3, 8. Spans use the same offsets, so every part must hold exactly one span per code.
    std::vector<size_t> offsets(n + 1, 0);
    for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + ws.parts[i].codes.size();
    const size_t total = offsets[n];
    // Every slot is written below; shrinking a reused array first spares zeroing what it held.
    ws.flat_codes.resize(std::min(ws.flat_codes.size(), total));
    ws.flat_spans.resize(std::min(ws.flat_spans.size(), total));
    ws.flat_codes.resize(total);
    ws.flat_spans.resize(total);
    // The target ranges do not overlap, so the parts can be copied in parallel.
    pieces::for_each_part(n, cutting.workers, [&](size_t i) {
        const lexer::Significant& part = ws.parts[i];
        std::copy(part.codes.begin(), part.codes.end(), ws.flat_codes.begin() + offsets[i]);
        std::copy(part.spans.begin(), part.spans.end(), ws.flat_spans.begin() + offsets[i]);
    });
}

SignificantWorkspace take_held_significant() {
    // While the slot is lent, its arrays are in use, so the caller starts with an empty workspace
    // instead.
    if (HELD_SIGNIFICANT_LENT) return SignificantWorkspace{};
    return std::exchange(HELD_SIGNIFICANT, SignificantWorkspace{});
}
void put_held_significant(SignificantWorkspace&& ws) {
    if (HELD_SIGNIFICANT_LENT) return;  // the slot is in use where it lies
    // A workspace above the limit is not kept, so one very large input does not tie up memory on
    // the thread.
    HELD_SIGNIFICANT = held_bytes(ws) <= HELD_BYTES_LIMIT ? std::move(ws) : SignificantWorkspace{};
}

LentSignificant::LentSignificant() {
    // A nested loan on the same thread gets a workspace of its own. Having one also tells the
    // destructor that the slot, and its flag, belong to an outer loan.
    if (HELD_SIGNIFICANT_LENT) {
        ws_ = &fresh_.emplace();
        return;
    }
    HELD_SIGNIFICANT_LENT = true;
    ws_ = &HELD_SIGNIFICANT;
}

// Must run on the thread that made the loan, since the flag it clears is that of the current
// thread.
LentSignificant::~LentSignificant() {
    if (fresh_) return;
    if (held_bytes(*ws_) > HELD_BYTES_LIMIT) *ws_ = SignificantWorkspace{};
    HELD_SIGNIFICANT_LENT = false;
}

// The arrays go to the slot of the thread that destroys the object, unless the workspace has been
// taken out before.
OwnedParts::~OwnedParts() {
    if (ws_) put_held_significant(std::move(*ws_));
}

SignificantWorkspace& OwnedParts::workspace() {
    if (!ws_) fatal(WORKSPACE_TAKEN_MSG);
    return *ws_;
}

const SignificantWorkspace& OwnedParts::workspace() const {
    if (!ws_) fatal(WORKSPACE_TAKEN_MSG);
    return *ws_;
}

// ---- Paired parts ---------------------------------------------------------------------------------

size_t fill_paired_parts(std::string_view bytes, std::vector<PairedPart>& parts) {
    return fill_paired_parts(bytes, parts, Cutting::of_process());
}

// Each piece is lexed and paired alone, with mates counted from its own first token. Those mates
// are then shifted to indices over the whole input, and last the brackets left over are paired
// across pieces.
size_t fill_paired_parts(std::string_view bytes, std::vector<PairedPart>& parts, const Cutting& cutting) {
    check_width(bytes);
    const BoundsAndBlobs bb = bounds_and_blobs(bytes, cutting, {"the paired lex: the boundaries", nullptr});
    const std::vector<Range> ranges = bb.bounds.size() >= 3 ? ranges_of(bb.bounds) : std::vector<Range>{{0, bytes.size()}};
    const size_t n = ranges.size();
    if (parts.size() < n) parts.resize(n);
    {
        auto phase = trace::Phase::begin("the paired lex, a mate a token");
        for (size_t i = 0; i < n; ++i) {
            PairedPart& p = parts[i];
            reset(p.part.sig, ranges[i].first, ranges[i].second - ranges[i].first);
            p.part.mates.clear();
            p.part.mates.reserve((ranges[i].second - ranges[i].first) / 2);
            p.loose.opens.clear();
            p.loose.closes.clear();
        }
        if (n == 1) {
            lexer::lex_chunk_paired_into(bytes, bb.blobs, parts[0].part, parts[0].loose);
        } else {
            pieces::for_each_piece(bytes, ranges, [&](size_t b, std::string_view piece, const Runs& piece_runs) {
                lexer::lex_chunk_paired_into(piece, piece_runs, parts[b].part, parts[b].loose);
            }, bb.blobs);
        }
    }
    auto phase = trace::Phase::begin("the seam join");
    std::vector<uint32_t> token_bases(n, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        // Pieces of 10, 4 and 7 tokens get bases 0, 10 and 14, so a mate of 3 in the third piece
        // becomes 17 in the shift below.
        token_bases[i] = to_u32(sum, "a token index within the stored width");
        sum += parts[i].part.sig.codes.size();
    }
    (void)to_u32(sum, "a token index within the stored width");
    {
        auto shift_phase = trace::Phase::begin("the seam join: every mate shifted by its base");
        for (size_t i = 0; i < n; ++i) {
            if (token_bases[i] == 0) continue;
            for (uint32_t& m : parts[i].part.mates) {
                // The marker for no partner must stay as it is; shifted, it would no longer be
                // recognised.
                if (m != lexer::NO_MATE) m += token_bases[i];
            }
        }
    }
    // Has to follow the shift, because it writes indices that are already global and would
    // otherwise have a base added twice.
    join_paired_seams(std::span<PairedPart>(parts.data(), n), token_bases);
    return n;
}

// A second take before the put yields an empty workspace, and a put replaces whatever the slot
// holds by then.
PairedWorkspace take_held_paired() { return std::exchange(HELD_PAIRED, PairedWorkspace{}); }
void put_held_paired(PairedWorkspace&& ws) {
    HELD_PAIRED = held_bytes(ws) <= HELD_BYTES_LIMIT ? std::move(ws) : PairedWorkspace{};
}

}  // namespace vesk::parallel_lex
