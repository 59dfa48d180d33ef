/*
 * Turns text into tokens that carry byte offsets and works out where values sit among them. A byte
 * span becomes a token place through at_of; a token range is cut at separator words by list_runs,
 * and pieces hands each resulting run to place, then shifts the answer back to the line's own
 * token indices. The Line passed in is what ties these together: its tokens index its text, so
 * changing the text without lexing again breaks every lookup, and the string views handed out are
 * valid only while that text stays put.
 */
#include "infer/build_lines.h"

#include <fmt/format.h>

#include "base/interrupt.h"
#include "output/rewrite.h"
#include "scan/shaping.h"
#include "token/lexer.h"

namespace vesk::infer::build {

std::vector<Tok> tokens_of(std::string_view text, const custom::ShapeSet& shapes) {
    const lexer::TokenList all =
        engine::shaping::changes_the_lex(shapes) ? engine::shaping::lex_under(text, shapes) : lexer::lex(text);
    // Whitespace tokens are dropped but offsets are kept, so a gap between two neighbours' end and
    // start still shows where blanks stood.
    std::vector<Tok> out;
    out.reserve(all.size());
    for (const token::Token& t : all)
        if (t.kind != token::TokenKind::Whitespace) out.push_back(Tok{t.start, t.end, t.kind});
    return out;
}

Line lines_of(const custom::ShapeSet& shapes, size_t fields, std::string_view text) {
    Line line;
    line.text = std::string(text);
    line.toks = tokens_of(line.text, shapes);
    line.wants.resize(fields);
    return line;
}

namespace {

bool blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): a two-byte letter adds one,
// not two.
size_t chars_in(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::optional<At> at_of(const Line& line, size_t start, size_t end) {
    // An end past the text is cut back to it; a start past the text then fails the emptiness test
    // below instead of reading out of bounds.
    end = std::min(end, line.text.size());
    while (start < end && blank(line.text[start])) ++start;
    while (end > start && blank(line.text[end - 1])) --end;
    if (start >= end) return std::nullopt;

    // Both edges must fall exactly on token edges. In "ab = 12" the span 0..7 starts token 0 and
    // ends token 2, giving the range 0..3; the span 1..7 has no token starting at 1 and goes on to
    // the search for a part.
    std::optional<size_t> first, last;
    for (size_t i = 0; i < line.toks.size() && !(first && last); ++i) {
        if (!first && line.toks[i].start == start) first = i;
        if (!last && line.toks[i].end == end) last = i;
    }
    if (first && last && *last >= *first) return at_as(At::Tokens{Range{*first, *last + 1}});

    // Whole tokens were settled above, so a token that holds the span here is strictly larger than
    // it. The first such token decides the result, even when nothing reads the part.
    for (size_t k = 0; k < line.toks.size(); ++k) {
        const Tok& t = line.toks[k];
        if (!(t.start <= start && t.end >= end)) continue;
        const std::string_view text = std::string_view(line.text).substr(t.start, t.end - t.start);
        // Accessors see only the token's text, so the span is made relative to the token: 12..19
        // in a token starting at 10 becomes 2..9.
        const std::pair<size_t, size_t> want{start - t.start, end - t.start};
        std::vector<std::string> names;
        for (auto& [name, accessor] : rewrite::accessors_locating(t.kind))
            if (accessor.locate(text) == want) names.push_back(std::move(name));
        const size_t n = chars_in(std::string_view(line.text).substr(start, end - start));
        if (n > 0) {
            if (start == t.start && end < t.end) names.push_back(fmt::format("first{}", n));
            if (end == t.end && start > t.start) names.push_back(fmt::format("last{}", n));
        }
        if (names.empty()) return std::nullopt;
        return at_as(At::Part{std::move(names), k});
    }
    return std::nullopt;
}

// The slice runs from the first token's start to the last one's end, so blanks between tokens are
// included. Indices are not checked: end must not exceed the token count.
std::optional<std::string_view> run_text(const Line& line, size_t first, size_t end) {
    if (first >= end) return std::nullopt;
    return std::string_view(line.text).substr(line.toks[first].start, line.toks[end - 1].end - line.toks[first].start);
}

std::string_view tok_text(const Line& line, size_t token) {
    // The build reads the lines' tokens through here, a line at a time in every group-wide pass:
    // a look for Ctrl-C per read bounds them all.
    interrupt::poll();
    const Tok& t = line.toks.at(token);
    return std::string_view(line.text).substr(t.start, t.end - t.start);
}

std::vector<Range> list_runs(const Line& line, size_t first, size_t end, std::span<const std::string> separators) {
    std::vector<Range> runs;
    const size_t c = separators.size();
    size_t r = first;
    size_t p = first;
    while (p < end) {
        // A separator must fit wholly before end; one cut off by the range's end counts as
        // ordinary tokens. Words are compared exactly, unlike literals in place.
        bool sep = p + c <= end;
        for (size_t i = 0; sep && i < c; ++i) sep = tok_text(line, p + i) == separators[i];
        // For "a , , b" the first comma closes 0..1, and the second, with nothing before it, opens
        // the run 2..4. With no separator words p does not advance here, but r then equals p, so
        // the next round steps forward and the loop ends.
        if (sep && r < p) {
            runs.push_back(Range{r, p});
            r = p + c;
            p += c;
            continue;
        }
        ++p;
    }
    // A separator at the very end leaves r equal to end, so no empty run follows it.
    if (r < end) runs.push_back(Range{r, end});
    return runs;
}

bool better(Score a, Score b) { return a.matched != b.matched ? a.matched > b.matched : a.empty < b.empty; }

// Fills a table row by row, where cell (c, l) holds the best score for laying the first c elements
// over exactly the first l tokens, then walks back from the last cell. Two adjacent elements of
// free length on two tokens split 1+1, since the other splits leave one empty; on three tokens 1+2
// and 2+1 tie, and the answer is none.
std::optional<std::pair<std::vector<Range>, Score>> place(std::span<const Elem> elems,
                                                          std::span<const std::optional<std::string>> literals,
                                                          std::span<const token::TokenKind> kinds,
                                                          std::span<const std::optional<std::string>> texts) {
    struct Cell {
        bool reached = false;
        Score score;
        // The token index where the last element laid begins, followed on the walk back.
        size_t from = 0;
        // How many alignments reach this score, capped at 2 because only "one" and "more than one"
        // matter.
        uint8_t ways = 0;
    };
    const size_t n = kinds.size();
    const size_t cols = n + 1;
    std::vector<Cell> table((elems.size() + 1) * cols);
    auto at = [&](size_t c, size_t l) -> Cell& { return table[c * cols + l]; };
    at(0, 0) = Cell{true, Score{}, 0, 1};

    auto offer = [&](size_t c, size_t l, Score s, size_t from, uint8_t ways) {
        Cell& cell = at(c, l);
        if (!cell.reached || better(s, cell.score)) {
            // A better score discards the old count along with the old path. On a tie the earlier
            // path stays and the counts add up, so a tie anywhere along the best path reaches the
            // last cell.
            cell = Cell{true, s, from, ways};
        } else if (s == cell.score) {
            cell.ways = static_cast<uint8_t>(std::min(2, cell.ways + ways));
        }
    };

    for (size_t c = 0; c < elems.size(); ++c) {
        for (size_t l = 0; l <= n; ++l) {
            const Cell src = at(c, l);
            if (!src.reached) continue;
            const Score s = src.score;
            if (const auto* k = std::get_if<Elem::Kind>(&elems[c].elem)) {
                if (l >= n || !(kinds[l] == k->kind)) continue;
                Score next = s;
                const std::optional<std::string>& lit = c < literals.size() ? literals[c] : std::nullopt;
                // A literal is compared only when both it and the token's text are known; a
                // mismatch then forbids the step. Otherwise the kind alone decides and the score
                // gains nothing.
                if (lit && l < texts.size() && texts[l]) {
                    if (!fold_eq(*lit, *texts[l])) continue;
                    ++next.matched;
                }
                offer(c + 1, l + 1, next, l, src.ways);
            } else if (const auto* fk = std::get_if<Elem::FieldKind>(&elems[c].elem)) {
                if (l >= n || !(kinds[l] == fk->kind)) continue;
                offer(c + 1, l + 1, s, l, src.ways);
            } else {
                // Any other element may take no token, at the cost of one empty, or any number of
                // tokens up to the end of the run.
                offer(c + 1, l, Score{s.matched, s.empty + 1}, l, src.ways);
                for (size_t l2 = l + 1; l2 <= n; ++l2) offer(c + 1, l2, s, l, src.ways);
            }
        }
    }

    const Cell& last = at(elems.size(), n);
    if (!last.reached || last.ways != 1) return std::nullopt;
    std::vector<Range> ranges(elems.size());
    size_t l = n;
    for (size_t c = elems.size(); c > 0; --c) {
        const size_t from = at(c, l).from;
        ranges[c - 1] = Range{from, l};
        l = from;
    }
    return std::pair{std::move(ranges), last.score};
}

std::optional<std::vector<std::vector<Range>>> pieces(const Line& line, size_t first, size_t end, const Body& body) {
    const std::vector<Range> runs = list_runs(line, first, end, body.separators);
    if (runs.empty()) return std::nullopt;
    std::vector<std::vector<Range>> out;
    out.reserve(runs.size());
    std::vector<token::TokenKind> kinds;
    std::vector<std::optional<std::string>> texts;
    for (const Range& run : runs) {
        kinds.clear();
        texts.clear();
        // Every token's text is supplied, so an element with a literal can stand only on a token
        // that matches it.
        for (size_t t = run.first; t < run.end; ++t) {
            kinds.push_back(line.toks[t].kind);
            texts.emplace_back(std::string(tok_text(line, t)));
        }
        auto placed = place(body.elems, body.literals, kinds, texts);
        if (!placed) return std::nullopt;
        // Ranges from place count from the run's start: 1..3 in a run starting at token 4 becomes
        // 5..7 on the line.
        for (Range& r : placed->first) {
            r.first += run.first;
            r.end += run.first;
        }
        out.push_back(std::move(placed->first));
    }
    return out;
}

}  // namespace vesk::infer::build
