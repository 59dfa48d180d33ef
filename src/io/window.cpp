/*
 * Turns a selection into a byte range of a text, keeping no state between calls. An argument is
 * first parsed into optional ends; later the selection is resolved either by searching line feeds
 * directly or, for other units, by cutting the text into records, moving their edges to UTF-8
 * character starts and choosing among them. The edges have to move before anything is chosen,
 * because that step can drop records and so change the numbering.
 */
#include "io/window.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "token/byte_simd.h"

namespace vesk::window {

namespace {

// Just after the n-th line feed, or the text's length when there are fewer.
size_t after_line_feed(std::string_view text, uint64_t n) {
    // `n` counts from 1, and the callers deal with a count of zero themselves. In "a\nb\nc", n = 2
    // finds the feed at 3 and gives 4; n = 3 finds none and gives 5, the length.
    std::optional<size_t> at = byte_simd::nth_byte(text, n);
    return at ? *at + 1 : text.size();
}

enum class PieceError { Invalid, TooLarge };

// An unsigned 64-bit decimal with at most one leading plus sign.
Result<uint64_t, PieceError> read_number(std::string_view piece) {
    // Only one sign is taken off: "+5" reads as 5, "++5" fails on the second plus, and "+" alone
    // is left empty and is invalid.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return err(PieceError::Invalid);
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return err(PieceError::Invalid);
        // Both steps are checked, since either can overflow: 18446744073709551615 passes, while a
        // last digit of 6 fails in the addition. The first problem met decides the error, so an
        // overflow hides a bad character further on.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
            return err(PieceError::TooLarge);
    }
    return value;
}

}  // namespace

Result<Select, std::string> Select::parse_range(std::string_view text) {
    const std::string quoted = stdmsg::debug_quote(text);
    std::string_view trimmed = unicode::trim(text);
    // Without ".." both sides stay the whole text, so "7" becomes 7..7. The split is at the first
    // "..", so "1...5" leaves ".5" on the right, which is refused as a number.
    std::string_view left = trimmed, right = trimmed;
    if (size_t dots = trimmed.find(".."); dots != std::string_view::npos) {
        left = unicode::trim(trimmed.substr(0, dots));
        right = unicode::trim(trimmed.substr(dots + 2));
    }
    std::optional<uint64_t> ends[2];
    const std::string_view pieces[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        // An empty side leaves its end unset, meaning open. Both being unset, as for ".." or a
        // blank text, is refused after the loop.
        if (pieces[i].empty()) continue;
        Result<uint64_t, PieceError> n = read_number(pieces[i]);
        if (n.is_err()) {
            std::string_view why = n.error() == PieceError::TooLarge ? stdmsg::int_too_large : stdmsg::int_invalid_digit;
            return err(fmt::format("{}: {} is not a record number ({})", quoted, stdmsg::debug_quote(pieces[i]), why));
        }
        // Later code subtracts 1 from the start to get an index or a count of line feeds, which
        // would wrap for 0.
        if (*n == 0) return err(fmt::format("{}: records count from 1, so 0 names none", quoted));
        ends[i] = *n;
    }
    if (!ends[0] && !ends[1]) return err(fmt::format("{} names no record; write A..B, A.., ..B or A", quoted));
    if (ends[0] && ends[1] && *ends[0] > *ends[1])
        return err(fmt::format("{}: the range starts at {}, after its end at {}", quoted, *ends[0], *ends[1]));
    return Select{Range{ends[0], ends[1]}};
}

ByteWindow line_range(std::string_view text, const Select& select) {
    const size_t len = text.size();
    if (const Head* h = std::get_if<Head>(&select.part)) {
        if (h->n == 0) return {0, 0};
        return {0, after_line_feed(text, h->n)};
    }
    if (const Tail* t = std::get_if<Tail>(&select.part)) {
        if (t->n == 0) return {len, len};
        // The closing line feed of the last line belongs to that line, not to a line of its own.
        const bool closed = len > 0 && text.back() == '\n';
        // The line feed just before the first chosen line. For the last line of "a\nb\nc" that is
        // the first feed from the back; with a closing feed added it is the second. Both give a
        // start of 4.
        std::optional<size_t> before;
        if (!closed) {
            before = byte_simd::nth_byte_back(text, t->n);
        } else if (t->n < UINT64_MAX) {
            // With the largest count, n + 1 would wrap to 0. Leaving `before` unset selects the
            // whole text instead.
            before = byte_simd::nth_byte_back(text, t->n + 1);
        }
        return {before ? *before + 1 : 0, len};
    }
    const Range& r = std::get<Range>(select.part);
    size_t start = 0;
    if (r.from && *r.from > 1) start = after_line_feed(text, *r.from - 1);
    size_t end = r.to ? after_line_feed(text, *r.to) : len;
    // A Select can be built without parse_range, so `from` may lie after `to`; the maximum then
    // gives an empty window instead of an end before its start.
    return {start, std::max(start, end)};
}

// The choice becomes indices [first, last) clamped to the record count. Of 5 records, a tail of 2
// gives [3, 5) and the range 2..4 gives [1, 4).
ByteWindow record_range(std::string_view text, const Select& select, std::span<const RecordSpan> records) {
    const size_t count = records.size();
    size_t first = 0, last = 0;
    if (const Head* h = std::get_if<Head>(&select.part)) {
        last = static_cast<size_t>(std::min<uint64_t>(h->n, count));
    } else if (const Tail* t = std::get_if<Tail>(&select.part)) {
        first = t->n >= count ? 0 : count - static_cast<size_t>(t->n);
        last = count;
    } else {
        const Range& r = std::get<Range>(select.part);
        first = r.from ? static_cast<size_t>(std::min<uint64_t>(*r.from - 1, count)) : 0;
        last = r.to && *r.to <= count ? static_cast<size_t>(*r.to) : count;
    }
    // Past this check first < last <= count, so the first chosen record exists.
    if (first >= last) {
        if (std::holds_alternative<Tail>(select.part)) return {text.size(), text.size()};
        return {0, 0};
    }
    const size_t start = records[first].start;
    size_t end = start;
    // The last record need not reach furthest: [0, 9) followed by [2, 5) must end at 9.
    for (size_t i = first; i < last; ++i) end = std::max(end, records[i].end);
    if (end < text.size() && text[end] == '\n') ++end;
    return {start, end};
}

ByteWindow range_of(std::string_view text, const Select& select, const UnitCut& unit) {
    // Lines return before `records` is called, so that function may be unset for them.
    if (unit.road == UnitCut::Road::Line) return line_range(text, select);
    std::vector<RecordSpan> records = unit.records(text);
    whole_characters(text, records);
    return record_range(text, select, records);
}

namespace {

// The start of the well-formed UTF-8 character that holds byte `at` past its first byte, or `at`
// itself when `at` starts a character, is the text's end, or is a stray continuation byte.
size_t character_start(std::string_view text, size_t at) {
    if (at >= text.size()) return at;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if ((p[at] & 0xC0) != 0x80) return at;
    // A UTF-8 character has at most four bytes, so its first byte is at most three back.
    const size_t lowest = at >= 3 ? at - 3 : 0;
    for (size_t lead = at; lead-- > lowest;) {
        if ((p[lead] & 0xC0) == 0x80) continue;
        const size_t width = p[lead] >= 0xF0 ? 4 : p[lead] >= 0xE0 ? 3 : p[lead] >= 0xC0 ? 2 : 1;
        // The lead's character ends before `at`, or is cut off by the end of the text, so `at` is
        // not inside a whole character.
        if (lead + width <= at || lead + width > text.size()) return at;
        std::string_view sequence = text.substr(lead, width);
        return utf8::is_valid(sequence) ? lead : at;
    }
    return at;
}

}  // namespace

void whole_characters(std::string_view text, std::vector<RecordSpan>& records) {
    size_t kept = 0;
    for (RecordSpan r : records) {
        // Records that were already empty stay. For a two-byte character cut as [0, 1) and [1, 2),
        // the first becomes [0, 0) and is dropped, and the second becomes [0, 2), so no byte is
        // lost.
        const bool was_empty = r.start == r.end;
        r.start = character_start(text, r.start);
        r.end = character_start(text, r.end);
        if (r.start == r.end && !was_empty) continue;
        records[kept++] = r;
    }
    records.resize(kept);
}

void whole_characters(std::string_view text, std::vector<uint32_t>& bounds) {
    size_t kept = 0;
    for (uint32_t b : bounds) {
        const auto at = static_cast<uint32_t>(character_start(text, b));
        // Compares with the last bound kept, already moved: 0, 1, 2 over a two-byte character
        // becomes 0, 2. Bounds that were equal beforehand merge too.
        if (kept > 0 && bounds[kept - 1] == at) continue;
        bounds[kept++] = at;
    }
    bounds.resize(kept);
}

std::vector<RecordSpan> lines(std::string_view text) {
    std::vector<RecordSpan> out;
    size_t begin = 0;
    for (size_t j = text.find('\n'); j != std::string_view::npos; j = text.find('\n', j + 1)) {
        out.push_back({begin, j});
        begin = j + 1;
    }
    // Adds a last line that has no feed. "a\n\nb" gives [0, 1), [2, 2) and [3, 4); an empty text
    // gives none.
    if (begin < text.size()) out.push_back({begin, text.size()});
    return out;
}

}  // namespace vesk::window
