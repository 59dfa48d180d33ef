// Redaction of a whole text: the pattern's matches, and the matches inside tokens that glue other
// values into one text (a quoted string, a URL, a path, a key=value run), so a value of the kind
// the pattern masks does not survive because it stood inside a longer token.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_set>

#include "gpu/backend.h"
#include "output/redact.h"
#include "scan/compiled.h"
#include "scan/settle_point.h"
#include "scan/shaping.h"
#include "token/lexer.h"

namespace vesk::rewrite {

namespace {

// Bytes that never stand inside an address, a UUID, an e-mail address or a card number, and that
// join such values into longer tokens: a piece between two of them is read as a text of its own.
bool is_separator(unsigned char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
        case '/': case '\\': case '"': case '\'': case '`': case '=': case '&': case '?': case '#':
        case ',': case ';': case '(': case ')': case '[': case ']': case '{': case '}': case '<':
        case '>': case '|': case '!': case '*': case '^': case '~':
            return true;
        default:
            return false;
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes of the separator at `i`, 0 for none: one separator byte, or a URL's escape of one
// (`%2F`, `%3D`, ...), which stands where a slash or an equals sign would.
size_t separator_width(std::string_view token, size_t i) {
    if (is_separator(static_cast<unsigned char>(token[i]))) return 1;
    if (token[i] == '%' && i + 2 < token.size() && is_hex(token[i + 1]) && is_hex(token[i + 2])) return 3;
    return 0;
}

bool has_escape(std::string_view text) {
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1))
        if (separator_width(text, i) == 3) return true;
    return false;
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// A long gap is lexed about this many bytes at a time, cut after a line feed, so that no lex of
// the whole text is held at once.
constexpr size_t LEX_PIECE = 1 << 20;
// Each level strips quotes or splits at a separator, so the depth is bounded by the nesting of
// quotes; the bound only guards against pathological nesting.
constexpr int MAX_DEPTH = 16;

struct Walk {
    const compiled::CompiledPattern& pattern;
    std::span<const Keep> keeps;
    std::string_view text;
    Mask& mask;
    const custom::ShapeSet& shapes;
    bool shaped;
    std::vector<files::Edit>& edits;
    // One token buffer per depth, kept between gaps: a fresh lex per gap would reserve room for
    // half the gap's bytes in tokens every time.
    std::vector<lexer::TokenList> buffers = std::vector<lexer::TokenList>(MAX_DEPTH + 1);
    std::unordered_set<std::string> glued_nothing = {};  // candidates that are no value the pattern masks
    // Hands the edits made so far over, each before any made after it; a long gap at the top level
    // calls it after each piece it lexes, so that a text read whole (its matches not in slabs)
    // holds no more edits at once than a slab's.
    std::function<void()> hand_over = {};
};

// The significant tokens of `text`, lexed as the scan lexes it, into the depth's buffer.
const lexer::TokenList& significant_tokens(Walk& w, std::string_view text, int depth) {
    lexer::TokenList& tokens = w.buffers.at(static_cast<size_t>(depth));
    if (w.shaped) {
        tokens = engine::shaping::lex_under(text, w.shapes);
    } else {
        tokens.clear();
        lexer::LooseBrackets loose;
        const std::vector<spectral::Span> blobs = lexer::blob_runs_of(text);
        lexer::lex_inner(text, blobs, lexer::ShapeView{}, tokens, loose);
    }
    std::erase_if(tokens, [](const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); });
    return tokens;
}

void within_gap(Walk& w, size_t at, size_t len, int depth);

// The matches over text[at, at + piece.size()), at offsets into the piece, masked in text order
// with the tokens before each searched in turn; `pos` is where the last masked run ended, carried
// from one batch of matches to the next.
void over_matches(Walk& w, size_t at, std::string_view piece, std::span<const engine::Match> matches, size_t& pos,
                  int depth) {
    for (const engine::Match& m : matches) {
        if (m.start < pos || m.end < m.start) continue;  // ascending and apart; anything else is skipped
        if (m.start > pos) within_gap(w, at + pos, m.start - pos, depth);
        if (m.end == m.start) continue;
        std::vector<files::Edit> one = redactions_under(w.keeps, std::span(&m, 1), piece, w.mask, w.shapes);
        pos = m.end;
        for (files::Edit& e : one) {
            pos = std::max(pos, e.end);  // the marks the edit took with the match's last letter
            e.start += at;
            e.end += at;
            w.edits.push_back(std::move(e));
        }
    }
}

// The matches of the pattern over text[at, at + len) read as a text of its own, masked in text
// order with the tokens between them searched in turn.
void redact_piece(Walk& w, size_t at, size_t len, int depth) {
    const std::string_view piece = w.text.substr(at, len);
    const std::vector<engine::Match> matches = gpu::all(w.pattern, piece);
    size_t pos = 0;
    over_matches(w, at, piece, matches, pos, depth);
    if (pos < len) within_gap(w, at + pos, len - pos, depth);
}

// The texts inside one token worth reading alone: a quoted string's inside, or the runs between
// separators of a token that has any. A token without either holds nothing new.
template <typename F>
void inner_pieces(std::string_view token, F&& piece) {
    if (token.size() >= 2 && is_quote(token.front())) {
        const size_t end = token.back() == token.front() ? token.size() - 1 : token.size();
        if (end > 1) piece(1, end - 1);
        return;
    }
    size_t run = 0;
    bool split = false;
    for (size_t i = 0; i <= token.size();) {
        const size_t width = i == token.size() ? 1 : separator_width(token, i);
        if (width == 0) {
            ++i;
            continue;
        }
        if (i == token.size() && !split) return;  // one run: the token itself
        split = true;
        if (i > run) piece(run, i - run);
        i += width;
        run = i;
    }
}

// A value followed by a dot and more text is read as one longer token, or as several that split
// the value: `62.99.164.82.sh.example.net` lexes as numbers and words, `a@b.org.` as a word and
// punctuation. Runs of glued tokens are read again from each token after punctuation up to each
// token before a `.`, `-` or `_` (or the run's end), longest first, at most this many bytes and
// tokens (an address split at every dot is seven tokens, an e-mail address of a dotted name at a
// dotted host a dozen).
constexpr size_t GLUED_VALUE = 64;
constexpr size_t GLUED_TOKENS = 12;
// Logs repeat their glued texts (host names, class names): a candidate found to hold nothing is
// remembered, up to this many, so a repeated one costs a lookup instead of a lex.
constexpr size_t GLUED_MEMO = 1 << 16;

bool is_punct(const token::Token& t) {
    return t.kind.is(token::KindTag::Punct) || t.kind.is(token::KindTag::Open) || t.kind.is(token::KindTag::Close);
}

// Two colons glued to what follows open a compressed IPv6 address (`::ffff:10.1.2.3.txt`); the
// lexer leaves them punctuation when the address runs on into a file name, so a glued value may
// start there, or the tail after them would be masked alone and the head read as an address the
// next time. What comes before them is no part of the address: a hex group glued there would have
// begun the lexer's own reading.
bool opens_compressed_address(std::string_view gap, const lexer::TokenList& tokens, size_t i, size_t run_end) {
    auto colon = [&](size_t k) {
        return tokens[k].kind.is(token::KindTag::Punct) && tokens[k].end - tokens[k].start == 1 &&
               gap[tokens[k].start] == ':';
    };
    return i + 2 < run_end && colon(i) && colon(i + 1);
}

bool is_label_glue(std::string_view gap, const token::Token& t) {
    if (!t.kind.is(token::KindTag::Punct) || t.end - t.start != 1) return false;
    const char c = gap[t.start];
    return c == '.' || c == '-' || c == '_';
}

// The candidate text[at + from, at + to) read alone: masked when it is one token the pattern
// matches in part or whole. True when it was masked.
bool redact_glued(Walk& w, size_t at, std::string_view gap, size_t from, size_t to) {
    const std::string_view candidate = gap.substr(from, to - from);
    const std::string key(candidate);
    if (w.glued_nothing.contains(key)) return false;
    std::vector<engine::Match> matches;
    if (significant_tokens(w, candidate, MAX_DEPTH).size() == 1) matches = gpu::all(w.pattern, candidate);
    if (matches.empty()) {
        if (w.glued_nothing.size() >= GLUED_MEMO) w.glued_nothing.clear();
        w.glued_nothing.insert(key);
        return false;
    }
    size_t pos = 0;
    for (const engine::Match& m : matches) {
        if (m.start < pos || m.end <= m.start) continue;
        std::vector<files::Edit> one = redactions_under(w.keeps, std::span(&m, 1), candidate, w.mask, w.shapes);
        pos = m.end;
        for (files::Edit& e : one) {
            pos = std::max(pos, e.end);
            e.start += at + from;
            e.end += at + from;
            w.edits.push_back(std::move(e));
        }
    }
    return true;
}

void within_tokens(Walk& w, size_t at, std::string_view gap, int depth) {
    const lexer::TokenList& tokens = significant_tokens(w, gap, depth);
    size_t run_end = 0;  // one past the last token glued to the current one
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (run_end <= i) {
            run_end = i + 1;
            while (run_end < tokens.size() && tokens[run_end].start == tokens[run_end - 1].end) ++run_end;
            // The lexer cuts a URL-escaped text at each `%`, inside the values it escapes around:
            // such a run is read as one text, split at its escapes and separators.
            const std::string_view run = gap.substr(tokens[i].start, tokens[run_end - 1].end - tokens[i].start);
            if (run_end - i >= 2 && has_escape(run)) {
                const size_t start = at + tokens[i].start;
                inner_pieces(run, [&](size_t from, size_t len) { redact_piece(w, start + from, len, depth + 1); });
                i = run_end - 1;
                continue;
            }
        }
        // A glued value starts a run, follows punctuation or opens with "::" (whatever it is glued
        // to: `y_::ffff:10.1.2.3.txt`), and spans two tokens or more.
        const bool value_may_start =
            opens_compressed_address(gap, tokens, i, run_end) ||
            (!is_punct(tokens[i]) && (i == 0 || tokens[i - 1].end != tokens[i].start || is_punct(tokens[i - 1])));
        if (run_end - i >= 2 && value_may_start) {
            size_t last = i + 1;
            while (last + 1 < run_end && last + 1 - i < GLUED_TOKENS &&
                   tokens[last + 1].end - tokens[i].start <= GLUED_VALUE)
                ++last;
            bool masked = false;
            for (size_t j = last; j > i && !masked; --j) {
                if (is_punct(tokens[j]) || tokens[j].end - tokens[i].start > GLUED_VALUE) continue;
                if (j + 1 < run_end && !is_label_glue(gap, tokens[j + 1])) continue;
                if (redact_glued(w, at, gap, tokens[i].start, tokens[j].end)) {
                    masked = true;
                    i = j;
                }
            }
            if (masked) continue;
        }
        const token::Token& t = tokens[i];
        if (t.end - t.start < 2) continue;
        const size_t start = at + t.start;
        inner_pieces(gap.substr(t.start, t.end - t.start),
                     [&](size_t from, size_t len) { redact_piece(w, start + from, len, depth + 1); });
    }
}

// The tokens of text[at, at + len), which the pattern did not match, searched for values inside.
void within_gap(Walk& w, size_t at, size_t len, int depth) {
    if (depth >= MAX_DEPTH) return;
    const std::string_view gap = w.text.substr(at, len);
    size_t from = 0;
    while (from < gap.size()) {
        size_t to = gap.size();
        if (to - from > LEX_PIECE) {
            const size_t lf = gap.find('\n', from + LEX_PIECE);
            to = lf == std::string_view::npos ? gap.size() : lf + 1;
        }
        within_tokens(w, at + from, gap.substr(from, to - from), depth);
        if (depth == 0 && w.hand_over) w.hand_over();
        from = to;
    }
}

}  // namespace

// The largest slab a redaction takes a long text's matches in (see redact_in_batches).
constexpr size_t REDACT_SLAB = size_t{1} << 20;

void redact_in_batches(const compiled::CompiledPattern& pattern, std::span<const Keep> keeps, std::string_view text,
                       Mask& mask, const custom::ShapeSet& shapes,
                       const std::function<void(std::vector<files::Edit>&)>& each) {
    std::vector<files::Edit> edits;
    Walk w{pattern, keeps, text, mask, shapes, engine::shaping::changes_the_lex(shapes), edits};
    auto hand_over = [&] {
        if (edits.empty()) return;
        each(edits);
        edits.clear();
    };
    w.hand_over = hand_over;
    // A long text's matches come a slab at a time, each slab's masked and its gaps searched before
    // the next is scanned, so neither every match nor every edit of the text is held at once. A
    // slab's edits, the lex of its gaps and its matches come to about ten times the slab: its
    // slabs are at most a quarter of a scan's, and half those of a pattern the set engine answers,
    // whose slab costs most; the search of the gaps outweighs the smaller slabs in time.
    size_t pos = 0;
    const bool slabbed = compiled::all_in_slabs(
        pattern, text,
        [&](compiled::AllMatches part) {
            const std::vector<engine::Match> matches = std::move(part).into_matches();
            over_matches(w, 0, text, matches, pos, 0);
            hand_over();
            return true;
        },
        std::min(REDACT_SLAB, compiled::largest_slab(pattern) / 2));
    if (!slabbed) {
        redact_piece(w, 0, text.size(), 0);
    } else if (pos < text.size()) {
        within_gap(w, pos, text.size() - pos, 0);
    }
    hand_over();
}

std::vector<files::Edit> redact_everywhere(const compiled::CompiledPattern& pattern, std::span<const Keep> keeps,
                                           std::string_view text, Mask& mask, const custom::ShapeSet& shapes) {
    std::vector<files::Edit> edits;
    redact_in_batches(pattern, keeps, text, mask, shapes, [&](std::vector<files::Edit>& batch) {
        edits.insert(edits.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    });
    return edits;
}

}  // namespace vesk::rewrite
