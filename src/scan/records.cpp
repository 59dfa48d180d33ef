/*
 * Cuts a text into byte spans, with `records` choosing the cutter from the unit's kind. Lines and
 * paragraphs come straight from the bytes, blocks and supertokens from a lex of the whole text,
 * and the pattern units from running a pattern over it. Nothing is kept between calls, so each
 * request repeats its own scan or lex. The spans need not cover the text, and blocks may nest.
 */
#include "scan/records.h"

#include <algorithm>
#include <string>

#include "token/blob_runs.h"
#include "scan/compiled.h"
#include "token/lexer.h"

namespace vesk::records {

namespace {

// Whitespace as the record units test it: tab, line feed, form feed, carriage return, space.
// Vertical tab is deliberately not whitespace here.
bool is_space(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

}  // namespace

std::vector<Record> lines(std::string_view text) { return window::lines(text); }

std::vector<Record> paragraphs(std::string_view text) {
    std::vector<Record> out;
    std::optional<Record> open;
    for (const Record& line : lines(text)) {
        bool blank = true;
        // An empty line never enters this loop and so stays blank, while a line holding a vertical
        // tab counts as text and keeps its paragraph going.
        for (size_t i = line.start; i < line.end && blank; ++i) blank = is_space(static_cast<unsigned char>(text[i]));
        if (blank) {
            if (open) out.push_back(*open), open.reset();
        } else if (open) {
            // Growing to the line's end takes in the line feed between the two lines but not the
            // last one: "a\nb\n\nc" gives [0, 3) and [5, 6).
            open->end = line.end;
        } else {
            open = line;
        }
    }
    // A paragraph that runs to the end of the text has no blank line to close it.
    if (open) out.push_back(*open);
    return out;
}

std::vector<Record> between_cuts(std::span<const size_t> cuts, size_t n) {
    std::vector<Record> out;
    size_t prev = 0;
    // `prev` moves even when no record is added. A repeated cut therefore adds nothing, but a
    // descending one makes records overlap: cuts 5, 3 with n = 8 give [0, 5) and [3, 8).
    auto step = [&](size_t b) {
        if (prev < b) out.push_back({prev, b});
        prev = b;
    };
    for (size_t c : cuts)
        if (c < n) step(c);
    step(n);
    return out;
}

lexer::TokenList lex_whole(std::string_view text) {
    const std::vector<spectral::Span> runs = spectral::high_entropy_runs(text);
    return lexer::lex_with_shapes(text, runs, lexer::ShapeView{}, text.size() / 2);
}

namespace {

std::vector<Record> supertoken_records(std::string_view text, std::optional<supertoken::Role> role) {
    std::vector<Record> out;
    if (text.empty()) return out;
    for (const auto& st : supertoken::supertokens_from(lex_whole(text), text))
        if (!role || st.role == *role) out.push_back({st.start, st.end});
    return out;
}

// Only the starts of matches count: each record runs to the next start, the last to the end of the
// text, and bytes before the first match belong to none. Starts at 4 and 10 in 15 bytes give [4,
// 10) and [10, 15).
std::vector<Record> record_starts(const ast::Pattern& pattern, std::string_view text) {
    std::vector<Record> out;
    const std::vector<engine::Span> found = compiled::spans(*compiled::compile(pattern, {}), text);
    for (size_t i = 0; i < found.size(); ++i) {
        const size_t start = found[i].start;
        const size_t end = i + 1 < found.size() ? size_t(found[i + 1].start) : text.size();
        if (start < end) out.push_back({start, end});
    }
    return out;
}

std::vector<Record> record_spans(const ast::Pattern& pattern, std::string_view text) {
    std::vector<Record> out;
    for (const engine::Span& s : compiled::spans(*compiled::compile(pattern, {}), text))
        out.push_back({s.start, s.end});
    return out;
}

}  // namespace

std::vector<Record> blocks(std::string_view text) {
    std::vector<Record> out;
    if (text.empty()) return out;
    struct Opened {
        token::BracketKind bracket;
        size_t start;
    };
    std::vector<Opened> stack;
    for (const token::Token& t : lex_whole(text)) {
        if (t.kind.tag == token::KindTag::Open) {
            stack.push_back({t.kind.bracket(), t.start});
        } else if (t.kind.tag == token::KindTag::Close) {
            // A close that finds no partner leaves the stack as it was, so in "([)" the open "["
            // stays on top and the round pair is not recorded.
            if (!stack.empty() && stack.back().bracket == t.kind.bracket()) {
                out.push_back({stack.back().start, t.end});
                stack.pop_back();
            }
        }
    }
    // Pairs are added as they close, inner before outer: "(a[b])" adds [2, 5) and then [0, 6), so
    // the order by start has to be restored.
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    return out;
}

std::vector<Record> records(const RecordUnit& unit, std::string_view text) {
    using R = RecordUnit;
    return std::visit(
        [&](const auto& u) -> std::vector<Record> {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, R::Line>) {
                return lines(text);
            } else if constexpr (std::is_same_v<T, R::Paragraph>) {
                return paragraphs(text);
            } else if constexpr (std::is_same_v<T, R::File>) {
                if (text.empty()) return {};
                return {Record{0, text.size()}};
            } else if constexpr (std::is_same_v<T, R::Period>) {
                return period_records(text);
            } else if constexpr (std::is_same_v<T, R::Seam> || std::is_same_v<T, R::Bind> ||
                                 std::is_same_v<T, R::Auto>) {
                // The dereference relies on `consecutive_bounds` having bounds for exactly these
                // three kinds; another kind added to this branch would need them too.
                return records_between(*consecutive_bounds(unit, text));
            } else if constexpr (std::is_same_v<T, R::Texture>) {
                return texture_records(text);
            } else if constexpr (std::is_same_v<T, R::Shape>) {
                return shape_records(text);
            } else if constexpr (std::is_same_v<T, R::Unit>) {
                return supertoken_records(text, u.role);
            } else if constexpr (std::is_same_v<T, R::Block>) {
                return blocks(text);
            } else if constexpr (std::is_same_v<T, R::RecordStart>) {
                return record_starts(*u.pattern, text);
            } else {
                // A new unit kind without a branch of its own stops the build here instead of
                // being read as a pattern's spans.
                static_assert(std::is_same_v<T, R::RecordSpan>);
                return record_spans(*u.pattern, text);
            }
        },
        unit.kind);
}

}  // namespace vesk::records
