/*
 * Finds offsets where an input can be split between lines, lexes the piece between two offsets,
 * and counts or joins the resulting tokens. The forward and backward cuts hop from line feed to
 * line feed and put each candidate through safe_line_start; clean_line_end looks only at the bytes
 * before a feed and needs no spans. lex_window moves its tokens to whole-input offsets, so
 * append_tokens has only partner indexes left to adjust. A thread-local record holds the current
 * scope's answer about escaped line feeds; scopes save and restore it, so they must end in reverse
 * order of construction.
 */
#include "accel/line_cuts.h"

#include <algorithm>
#include <cstring>

#include "base/panic.h"
#include "token/byte_simd.h"

namespace vesk::prefilter {

namespace {

bool blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

bool inside_quoted(const Quoted& quoted, size_t x) {
    // The last span opening at or before x is the only one that can hold it.
    auto it = std::upper_bound(quoted.begin(), quoted.end(), x,
                               [](size_t v, const parallel_lex::QuotedSpan& s) { return v < s.open; });
    if (it == quoted.begin()) return false;
    --it;
    // The closing offset counts as inside: for a span from 4 to 9, x = 9 is held and x = 10 is
    // not.
    return x <= it->close;
}

}  // namespace

bool safe_line_start(std::string_view input, const Quoted* quoted, size_t p) {
    if (p == 0 || p >= input.size()) return false;
    // A blank first byte would continue the whitespace run that holds the line feed. In "a\n\nb",
    // offset 2 is refused and offset 3 accepted.
    if (input[p - 1] != '\n' || blank(static_cast<unsigned char>(input[p]))) return false;
    if (quoted && (inside_quoted(*quoted, p - 1) || inside_quoted(*quoted, p))) return false;
    return true;
}

namespace {

// The input of the innermost CrossingScope on this thread and its answer (-1: not read yet).
struct Crossing {
    std::string_view input;
    int8_t answer = -1;
    bool active = false;
};
thread_local Crossing t_crossing;

bool read_crossing(std::string_view input) {
    return byte_simd::find(input, "\\\n").has_value() || byte_simd::find(input, "\\\r\n").has_value();
}

}  // namespace

CrossingScope::CrossingScope(std::string_view input)
    : outer_input_(t_crossing.active ? t_crossing.input : std::string_view()), outer_answer_(t_crossing.answer) {
    const bool was_active = t_crossing.active;
    t_crossing = Crossing{input, -1, true};
    // The saved answer doubles as a marker: -2 means no enclosing scope, -1 an enclosing one still
    // unread, 0 or 1 its known answer. The destructor relies on this to choose between clearing
    // and restoring.
    if (!was_active) outer_answer_ = -2;  // no scope outside this one
}

CrossingScope::~CrossingScope() {
    if (outer_answer_ == -2)
        t_crossing = Crossing{};
    else
        t_crossing = Crossing{outer_input_, outer_answer_, true};
}

bool strings_may_cross_lines(std::string_view input) {
    Crossing& c = t_crossing;
    // Matches by address and length, not by content, so a substring or a copy of the scope's input
    // gets its own uncached read.
    if (!c.active || input.data() != c.input.data() || input.size() != c.input.size()) return read_crossing(input);
    if (c.answer < 0) c.answer = read_crossing(input) ? 1 : 0;
    return c.answer == 1;
}

bool line_feed_ends_everything(std::string_view input, size_t nl) {
    if (nl == 0) return true;
    const char before = input[nl - 1];
    if (before == '\\' || before == '\'') return false;
    return !(before == '\r' && nl >= 2 && input[nl - 2] == '\\');
}

size_t clean_line_end(std::string_view input, size_t from) {
    const size_t n = input.size();
    size_t p = std::min(from, n);
    if (p == n) return n;
    // The line feed may stand just before `from`.
    size_t search = p == 0 ? 0 : p - 1;
    for (;;) {
        const void* hit = std::memchr(input.data() + search, '\n', n - search);
        if (!hit) return n;
        const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - input.data());
        search = nl + 1;
        if (nl + 1 < p) continue;
        if (line_feed_ends_everything(input, nl)) return nl + 1;
        // Reached when the input's last byte is a line feed that is escaped or follows an
        // apostrophe.
        if (search >= n) return n;
    }
}

std::optional<size_t> cut_forward(std::string_view input, const Quoted* quoted, size_t from, size_t limit) {
    const size_t n = input.size();
    size_t p = std::min(from, n);
    // A line feed at or past the limit gives a start past it: the search stops there, so a cut
    // sought near the start of one long line reads no further than its limit.
    const size_t end = std::min(n, limit);
    for (;;) {
        if (p > limit) return std::nullopt;
        if (p == n || safe_line_start(input, quoted, p)) return p;
        // With limit 10, a feed at 9 gives the start 10, still allowed; one at 10 would give 11,
        // so the search range excludes it.
        const void* nl = p < end ? std::memchr(input.data() + p, '\n', end - p) : nullptr;
        if (!nl) return n <= limit ? std::optional<size_t>(n) : std::nullopt;
        p = static_cast<size_t>(static_cast<const char*>(nl) - input.data()) + 1;
    }
}

std::optional<size_t> cut_back(std::string_view input, const Quoted* quoted, size_t at, size_t floor) {
    size_t p = std::min(at, input.size());
    for (;;) {
        if (p <= floor) return std::nullopt;
        if (safe_line_start(input, quoted, p)) return p;
        // Keeps p - 2 from wrapping below zero. The search starts there because a feed at p - 1
        // would only yield the rejected p again.
        if (p < 2) return std::nullopt;
        // The line feed before p - 1, searched no lower than the floor.
        size_t q = p - 2;
        for (;;) {
            if (input[q] == '\n') break;
            // Tested after the byte itself, since a feed right at the floor still gives floor + 1,
            // a permitted cut.
            if (q == floor || q == 0) return std::nullopt;
            --q;
        }
        p = q + 1;
    }
}

lexer::TokenList lex_window(std::string_view input, size_t start, size_t end) {
    if (start > end || end > input.size()) fatal("a window within its input");
    const std::string_view piece = input.substr(start, end - start);
    const std::vector<spectral::Span> runs = lexer::blob_runs_of(piece);
    lexer::TokenList tokens = lexer::lex_with_shapes(piece, runs, lexer::ShapeView{}, piece.size() / 2);
    const uint32_t base = static_cast<uint32_t>(start);
    // Only byte offsets move; mate_plus_one stays relative to this window's own list until
    // append_tokens shifts it.
    for (token::Token& t : tokens) {
        t.start += base;
        t.end += base;
    }
    return tokens;
}

std::optional<size_t> start_of_kth_from_end(const lexer::TokenList& tokens, size_t k) {
    size_t seen = 0;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (it->kind.tag == token::KindTag::Whitespace) continue;
        // Counting starts at one, so k = 0 never matches and gives no offset.
        if (++seen == k) return it->start;
    }
    return std::nullopt;
}

size_t significant_ending_by(const lexer::TokenList& tokens, size_t offset) {
    size_t count = 0;
    for (const token::Token& t : tokens) {
        // Stopping here relies on tokens being in input order. A token that straddles the offset
        // is counted neither here nor by significant_starting_from.
        if (t.end > offset) break;
        if (t.kind.tag != token::KindTag::Whitespace) ++count;
    }
    return count;
}

size_t significant_starting_from(const lexer::TokenList& tokens, size_t offset) {
    size_t count = 0;
    for (auto it = tokens.rbegin(); it != tokens.rend() && it->start >= offset; ++it)
        if (it->kind.tag != token::KindTag::Whitespace) ++count;
    return count;
}

void append_tokens(lexer::TokenList& into, const lexer::TokenList& more) {
    const uint32_t base = static_cast<uint32_t>(into.size());
    into.reserve(into.size() + more.size());
    for (token::Token t : more) {
        // Zero means no partner and must stay zero. With 10 tokens already in place, a stored 3
        // becomes 13.
        if (t.mate_plus_one != 0) t.mate_plus_one += base;
        into.push_back(t);
    }
}

}  // namespace vesk::prefilter
