#include "accel/byte_reader.h"
#include "accel/route_bytes.h"

#include <algorithm>
#include <cstring>

#include "base/narrow.h"
#include "token/blob_runs.h"
#include "token/quantity.h"
#include "token/timestamp_recog.h"
#include "token/trace.h"
#include "typed/orbit_fold.h"

namespace vesk::prefilter {

using byte_simd::is_digit;
using byte_simd::is_space;
using byte_simd::is_word;
using token::TokenKind;
using Tag = ByteVerdict::Tag;
using namespace route_bytes;

namespace {

constexpr std::array<uint8_t, 256> make_run_bytes() {
    std::array<uint8_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) t[b] = 1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = 0;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = 0;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = 0;
    for (char c : std::string_view("_!(),;<=>[]{}")) t[static_cast<uint8_t>(c)] = 0;
    for (char c : std::string_view("./:")) t[static_cast<uint8_t>(c)] = 2;
    return t;
}

bool is_hex(uint8_t b) { return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
bool is_ldslash(uint8_t b) { return is_letter(b) || is_digit(b) || b == '/'; }


uint8_t class_bits(uint8_t cls) { return cls == 1 ? 1 : cls == 2 ? 2 : 0; }


bool starts_a_token_after(uint8_t b) { return is_space(b) || b == '(' || b == '[' || b == '{'; }

TokenKind punct_kind(uint8_t b) {
    switch (b) {
        case '(': return TokenKind::Open(token::BracketKind::Paren);
        case '[': return TokenKind::Open(token::BracketKind::Square);
        case '{': return TokenKind::Open(token::BracketKind::Brace);
        case ')': return TokenKind::Close(token::BracketKind::Paren);
        case ']': return TokenKind::Close(token::BracketKind::Square);
        case '}': return TokenKind::Close(token::BracketKind::Brace);
        default: return TokenKind::Punct;
    }
}

}  // namespace

const std::array<uint8_t, 256> RUN_BYTE = make_run_bytes();

namespace {
thread_local SharedReaderScope* t_shared_reader = nullptr;
}  // namespace

SharedReaderScope::SharedReaderScope(std::string_view input) : input_(input), outer_(t_shared_reader) {
    t_shared_reader = this;
}

SharedReaderScope::~SharedReaderScope() { t_shared_reader = outer_; }

ByteReader* shared_reader(std::string_view input) {
    SharedReaderScope* scope = t_shared_reader;
    if (!scope || input.data() != scope->input_.data() || input.size() != scope->input_.size()) return nullptr;
    if (!scope->reader_) scope->reader_.emplace(input);
    return scope->reader_->gave_up() ? nullptr : &*scope->reader_;
}

ByteReader::ByteReader(std::string_view text)
    : text_(text), dq_cursor_(byte_simd::PairPositions<'"', '\n'>::make(text)) {}

// ---- Quoted strings -----------------------------------------------------------------------------

std::optional<size_t> ByteReader::next_in(Search& s, char byte, size_t from, size_t limit) {
    // Searches only move forward, so a cached hit at or after `from` is the first one there.
    if (s.found && *s.found >= from) return s.found;
    const size_t start = std::max(from, s.searched_to);
    if (start >= limit) {
        s.found.reset();
        return std::nullopt;
    }
    const void* hit = std::memchr(text_.data() + start, byte, limit - start);
    if (hit) {
        const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
        s.found = p;
        s.searched_to = p + 1;
        return p;
    }
    s.found.reset();
    s.searched_to = limit;
    return std::nullopt;
}

void ByteReader::scan_strings_to(size_t a) {
    const size_t n = text_.size();
    while (!done_ && scanned_to_ <= a) {
        const size_t reach = std::max(2 * frontier_, a + 1);
        const size_t w = std::min(n, reach);
        const std::optional<size_t> dq = next_in(dq_, '"', scanned_to_, w);
        const std::optional<size_t> sq = next_in(sq_, '\'', scanned_to_, w);
        frontier_ = std::max(frontier_, w);
        if (!dq && !sq) {
            scanned_to_ = w;
            if (reach >= n) done_ = true;
            break;
        }
        const size_t p = std::min(dq.value_or(n), sq.value_or(n));
        if (p > a) {
            scanned_to_ = p;
            break;
        }
        if (at(text_, p) == '\'') {
            const RunInfo r = run_of(p, p + 1, false);
            if (r.blob) {
                scanned_to_ = p + 1;
                continue;
            }
            size_t close = 0;
            if (p + 1 < n && at(text_, p + 1) != '\'') {
                const size_t c = at(text_, p + 1) == '\\' ? p + 3 : p + 2;
                if (c < n && at(text_, c) == '\'') close = c;
            }
            const std::optional<size_t> end =
                close ? std::optional<size_t>(close + 1) : lexer::single_quoted_end(text_, p);
            if (!end) {
                scanned_to_ = p + 1;
                continue;
            }
            // An apostrophe in a URL's run may belong to the URL: where strings open past it
            // cannot be told from bytes.
            const std::string_view before = text_.substr(r.start, p - r.start);
            if (before.find("://") != std::string_view::npos) {
                stopped_ = true;
                done_ = true;
                break;
            }
            // A character literal is one Quoted token too, which may hold a blank or a line
            // feed: kept with the strings so that no lex starts inside it.
            strings_.emplace_back(p, *end - 1);
            scanned_to_ = *end;
        } else {
            const std::optional<size_t> end = lexer::double_quoted_end_at(text_, p, dq_cursor_);
            if (!end) {
                scanned_to_ = p + 1;
                continue;
            }
            const RunInfo r = run_of(p, p + 1, false);
            if (r.blob) {
                scanned_to_ = p + 1;
                continue;
            }
            strings_.emplace_back(p, *end - 1);
            scanned_to_ = *end;
        }
        frontier_ = std::max(frontier_, scanned_to_);
    }
}

std::optional<StringSpan> ByteReader::string_span(size_t a) {
    scan_strings_to(a);
    if (stopped_) gave_up_ = true;
    if (strings_.empty()) return std::nullopt;
    size_t i = std::min(hint_, strings_.size() - 1);
    while (i > 0 && strings_[i].first > a) --i;
    while (i + 1 < strings_.size() && strings_[i + 1].first <= a) ++i;
    hint_ = i;
    if (strings_[i].first <= a && strings_[i].second >= a) return strings_[i];
    return std::nullopt;
}

// ---- Runs -------------------------------------------------------------------------------------

std::pair<size_t, size_t> ByteReader::word_run_at(size_t offset) {
    if (word_cache_.first <= offset && offset < word_cache_.second) return word_cache_;
    size_t s = offset;
    while (s > 0 && is_word(at(text_, s - 1))) --s;
    size_t e = offset;
    while (e < text_.size() && is_word(at(text_, e))) ++e;
    word_cache_ = {s, e};
    return word_cache_;
}

RunInfo ByteReader::run_of(size_t piece_start, size_t piece_end, bool piece_is_plain) {
    if (run_cache_ && run_cache_->start < run_cache_->end && run_cache_->start <= piece_start &&
        piece_end <= run_cache_->end)
        return *run_cache_;
    RunInfo r;
    uint8_t classes = 0;
    size_t s = piece_start;
    while (s > 0 && !is_space(at(text_, s - 1))) classes |= class_bits(RUN_BYTE[at(text_, --s)]);
    size_t e = piece_end;
    while (e < text_.size() && !is_space(at(text_, e))) classes |= class_bits(RUN_BYTE[at(text_, e++)]);
    r.start = s;
    r.end = e;
    r.classes = classes;
    r.complete = piece_is_plain;
    if (e - s >= spectral::BLOB_MIN_SPAN) {
        const auto spans = spectral::long_spans(text_, s, e, spectral::BLOB_MIN_SPAN);
        r.blob = !spectral::runs_over_spans(text_, spans, spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN).empty();
    }
    run_cache_ = r;
    return r;
}

std::optional<size_t> ByteReader::lex_run(size_t start, size_t end) {
    // The whole line is lexed, not the run alone: tokens reach across blanks (a syslog stamp, a
    // quantity, a date and its time, a character literal holding a blank), so a run may begin
    // inside one, while a line start is a token start unless a string covers it. A line too
    // long to lex for one candidate cannot be settled.
    const size_t n = text_.size();
    size_t ls = start;
    while (ls > 0 && at(text_, ls - 1) != '\n') {
        if (start - ls >= MAX_LINE_LEX) return std::nullopt;
        --ls;
    }
    size_t le = end;
    while (le < n && at(text_, le) != '\n') {
        if (le - end >= MAX_LINE_LEX) return std::nullopt;
        ++le;
    }
    size_t from = ls;
    // A string that opened on an earlier line ends where this line's tokens begin.
    if (auto s = string_span(ls); s && s->first < ls) {
        from = std::min(le, s->second + 1);
        // Whether an apostrophe right after it opens a string depends on the quote before it.
        if (from < le && at(text_, from) == '\'') return std::nullopt;
    }
    if (lexed_ == std::pair{from, le}) return lexed_base_;
    tokens_.clear();
    const std::string_view piece = text_.substr(from, le - from);
    // Blob runs are read against the whole text, as the whole input's lex reads them.
    std::vector<spectral::Span> runs;
    if (piece.size() >= spectral::BLOB_MIN_SPAN) {
        const auto spans = spectral::long_spans(text_, from, le, spectral::BLOB_MIN_SPAN);
        for (const spectral::Span& r :
             spectral::runs_over_spans(text_, spans, spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN)) {
            const size_t a = std::max(r.first, from), b = std::min(r.second, le);
            if (a < b) runs.emplace_back(a - from, b - from);
        }
    }
    lexer::LooseBrackets loose;
    lexer::lex_inner(piece, runs, lexer::ShapeView{}, tokens_, loose);
    lexed_ = {from, le};
    lexed_base_ = from;
    return from;
}

// ---- Settling a word from bytes -----------------------------------------------------------------

int quantity_reaches(std::string_view t, size_t w) {
    if (w < 2) return 0;
    const uint8_t before = at(t, w - 1);
    if (before != ' ' && before < 0x80) return 0;
    if (!quantity::symbol_len(t, w, true)) return 0;
    struct Sep {
        std::string_view bytes;
    };
    static constexpr std::string_view seps[] = {" ", "\xC2\xA0", "\xE2\x80\x89", "\xE2\x80\xAF"};
    for (std::string_view sep : seps) {
        if (w < sep.size() + 1 || t.substr(w - sep.size(), sep.size()) != sep) continue;
        size_t j = w - sep.size();  // the number ends here
        if (!is_digit(at(t, j - 1))) continue;
        size_t i = j;
        while (i > 0 && is_digit(at(t, i - 1))) --i;
        if (i >= 2 && at(t, i - 1) == '.' && is_digit(at(t, i - 2))) {
            --i;
            while (i > 0 && is_digit(at(t, i - 1))) --i;
        }
        // Only after a blank or an opening bracket is the number sure to start a token; after
        // any other byte (a vertical tab inside a URL, a letter, '=') it may be part of one.
        if (i > 0 && (glues_to_number(at(t, i - 1)) || !starts_a_token_after(at(t, i - 1)))) return 2;
        if (auto q = quantity::recognize(t, i); q && *q > w) return 1;
    }
    return 0;
}

RunWalk walk_run(std::string_view t, const RunInfo& run) {
    trace::counted("the byte reader: run bytes walked to settle words", run.end - run.start);
    RunWalk k;
    for (size_t i = run.start; i < run.end; ++i) {
        const uint8_t b = at(t, i);
        k.classes |= class_bits(RUN_BYTE[b]);
        if (!settled_byte(b)) k.unsettled = true;
        if (b == ':' && i + 1 < run.end && at(t, i + 1) == '/') k.unsettled = true;
        if (RUN_BYTE[b] == 2) k.connector = true;
        if (b == ':') k.colon = true;
        if (b == '/') {
            if (i == run.start)
                k.path_mark = true;
            else if (const uint8_t p = at(t, i - 1); p == '(' || p == '.' || p == '[' || p == '{' || p == '=')
                k.path_mark = true;  // a path after '=' (cwd=/home); after ':' the run is unsettled
        }
        if (b == 'J' && i >= run.start + 2 && at(t, i - 2) == 'e' && at(t, i - 1) == 'y') k.eyj_mark = true;
    }
    return k;
}

bool settles_word(std::string_view t, size_t w, size_t e, const RunInfo& run) {
    return settles_word(t, w, e, run, walk_run(t, run));
}

bool settles_word(std::string_view t, size_t w, size_t e, const RunInfo& run, const RunWalk& walk) {
    if (quantity_reaches(t, w) != 0) return false;
    // Tokens the lexer reads across a blank or around a word from the bytes beside it: a
    // month name opening a syslog stamp ("Dec 10 06:55:46"), and the month of an access-log
    // stamp ("10/Oct/2000:13:55:36").
    if (e - w == 3) {
        if (lexer::syslog_head(t, w)) return false;
        if (w > 0 && at(t, w - 1) == '/' && e < t.size() && at(t, e) == '/') return false;
    }
    const uint8_t c = run.complete ? run.classes : walk.classes;
    if (c & 1) return false;
    if (!(c & 2)) return true;
    if (walk.unsettled) return false;
    if (!walk.connector) return true;
    if (walk.path_mark || walk.eyj_mark) return false;
    if (w >= 2 && at(t, w - 1) == '.') {
        size_t k = w - 1;
        while (k > 0 && is_word(at(t, k - 1))) --k;
        if (k < w - 1 && is_digit(at(t, k))) return false;
    }
    if (e + 1 < t.size() && at(t, e) == '.' && is_digit(at(t, e + 1))) return false;
    if (walk.colon && e - w <= 4) {
        bool hex = true;
        for (size_t i = w; i < e; ++i) hex = hex && is_hex(at(t, i));
        if (hex) return false;
    }
    // A MAC or IPv6 group after a colon may end inside the word ("ee:ff_error" holds "ff").
    if (walk.colon && w > run.start && at(t, w - 1) == ':' && is_hex(at(t, w))) return false;
    // A long stretch of letters, digits and '/' may be one Base64 token that ends inside the
    // word's run ("a/b/c/d/e/f/g/hfoo_bar" holds one up to the '_'): '_' is counted too, so
    // the stretch is measured across the whole word; counting stops where it decides.
    auto stretch = [](uint8_t b) { return is_ldslash(b) || b == '_'; };
    constexpr size_t LONG_STRETCH = 14;
    size_t count = 0;
    for (size_t i = e; i > run.start && count < LONG_STRETCH && stretch(at(t, i - 1)); --i) ++count;
    for (size_t i = e; i < run.end && count < LONG_STRETCH && stretch(at(t, i)); ++i) ++count;
    return count < LONG_STRETCH;
}

const RunWalk& ByteReader::walk_of(const RunInfo& run) {
    if (walked_.first != run.start || walked_.second != run.end) {
        walk_ = walk_run(text_, run);
        walked_ = {run.start, run.end};
    }
    return walk_;
}

// ---- Probes and lexes of a word ---------------------------------------------------------------

std::optional<ByteVerdict> ByteReader::inside_a_string(size_t offset) {
    if (gave_up_) return ByteVerdict::unsure();
    const bool in_string = string_span(offset).has_value();
    if (gave_up_) return ByteVerdict::unsure();
    if (in_string) return ByteVerdict::not_here();
    return std::nullopt;
}

ByteVerdict ByteReader::in_blob(const RunInfo& r, size_t asked, bool ending) {
    // A string opened before the run and closing inside it takes the run's head: the lexer's
    // blob token then starts past the string, where bytes alone cannot place it.
    if (auto s = string_span(r.start); s && s->first < r.start) return ByteVerdict::unsure();
    // Otherwise the whole run is one blob token (Base64 or Other, never a Word).
    if (ending && asked == r.end) return ByteVerdict::ends(TokenKind::Other, r.start);
    if (!ending && asked == r.start) return ByteVerdict::starts(TokenKind::Other, r.end);
    return ByteVerdict::not_here();
}

ByteVerdict ByteReader::probe_ending_at_carrying(size_t e) {
    if (gave_up_ || e == 0) return gave_up_ ? ByteVerdict::unsure() : ByteVerdict::not_here();
    if (auto v = inside_a_string(e - 1)) return *v;
    const size_t w = word_run_at(e - 1).first;
    const RunInfo r = run_of(w, e, true);
    if (r.blob) return in_blob(r, e, true);
    if (e - w < 14 && !is_digit(at(text_, w)) && settles_word(text_, w, e, r, walk_of(r)))
        return ByteVerdict::ends(TokenKind::Word, w);
    return ByteVerdict::ask();
}

ByteVerdict ByteReader::probe_starting_at(size_t s) {
    if (auto v = inside_a_string(s)) return *v;
    const size_t e = word_run_at(s).second;
    if (e == s) return ByteVerdict::ask();
    const size_t w = word_run_at(e - 1).first;
    const RunInfo r = run_of(w, e, true);
    if (r.blob) return in_blob(r, s, false);
    if (e - s < 14 && s == w && !is_digit(at(text_, w)) && settles_word(text_, w, e, r, walk_of(r)))
        return ByteVerdict::starts(TokenKind::Word, e);
    return ByteVerdict::ask();
}

ByteVerdict ByteReader::lex_word(const WordAt& wa, bool ending, size_t asked) {
    // Sure that a quantity takes the word: no lex. Where the bytes cannot tell (a number glued
    // to what stands before it, "<1 sec", "a5 ms"), the line's lex can: a quantity never
    // crosses a line feed, and the line is lexed from a token start.
    if (quantity_reaches(text_, wa.w) == 1) return ByteVerdict::not_here();
    const std::optional<size_t> base = lex_run(wa.run.start, wa.run.end);
    if (!base) return ByteVerdict::unsure();
    if (const token::Token* t = lexed_token(*base, asked, ending)) {
        if (ending) return ByteVerdict::ends(t->kind, *base + t->start);
        return ByteVerdict::starts(t->kind, *base + t->end);
    }
    return ByteVerdict::not_here();
}

ByteVerdict ByteReader::lex_ending_at(size_t e) {
    if (gave_up_) return ByteVerdict::unsure();
    if (e == 0) return ByteVerdict::not_here();
    if (auto v = inside_a_string(e - 1)) return *v;
    const size_t w = word_run_at(e - 1).first;
    const RunInfo r = run_of(w, e, true);
    if (r.blob) return in_blob(r, e, true);
    return lex_word(WordAt{w, e, r}, true, e);
}

ByteVerdict ByteReader::lex_starting_at(size_t s) {
    if (auto v = inside_a_string(s)) return *v;
    size_t e = word_run_at(s).second;
    size_t w = s;
    if (e > s) w = word_run_at(e - 1).first;
    const RunInfo r = run_of(w, std::max(e, s + 1 <= text_.size() ? s + 1 : s), e > s);
    if (r.blob) return in_blob(r, s, false);
    if (e == s) e = s + 1;
    return lex_word(WordAt{w, e, r}, false, s);
}

// ---- One punctuation byte -----------------------------------------------------------------------

ByteVerdict ByteReader::probe_punct_at(size_t p) {
    if (auto v = inside_a_string(p)) return *v;
    const uint8_t b = at(text_, p);
    const RunInfo r = run_of(p, p + 1, RUN_BYTE[b] == 0);
    if (r.blob) return in_blob(r, SIZE_MAX, false);
    if (!(r.complete && r.classes == 0)) {
        for (size_t i = r.start; i < r.end; ++i) {
            const uint8_t c = at(text_, i);
            if (!settled_byte(c)) return ByteVerdict::ask();
            if (c == ':' && i + 1 < r.end && at(text_, i + 1) == '/') return ByteVerdict::ask();
        }
    }
    size_t k = p;
    while (k > r.start && at(text_, k - 1) == '=') --k;
    if (b == '=' && k > r.start && is_ldslash(at(text_, k - 1))) {
        size_t count = 0;
        while (k > r.start && is_ldslash(at(text_, k - 1))) {
            --k;
            ++count;
        }
        if (count >= 14) return ByteVerdict::ask();
    }
    return ByteVerdict::single(punct_kind(b), p);
}

ByteVerdict ByteReader::lex_punct_at(size_t p) {
    const uint8_t b = at(text_, p);
    const RunInfo r = run_of(p, p + 1, RUN_BYTE[b] == 0);
    const std::optional<size_t> base = lex_run(r.start, r.end);
    if (!base) return ByteVerdict::unsure();
    if (const token::Token* t = lexed_token(*base, p, false); t && *base + t->end == p + 1)
        return ByteVerdict::single(t->kind, p);
    return ByteVerdict::not_here();
}

const token::Token* ByteReader::lexed_token(size_t base, size_t offset, bool ending) const {
    if (offset < base) return nullptr;
    const size_t rel = offset - base;
    // Starts and ends both ascend: the tokens tile the lexed range.
    const auto it = ending ? std::lower_bound(tokens_.begin(), tokens_.end(), rel,
                                              [](const token::Token& t, size_t v) { return t.end < v; })
                           : std::lower_bound(tokens_.begin(), tokens_.end(), rel,
                                              [](const token::Token& t, size_t v) { return t.start < v; });
    if (it == tokens_.end()) return nullptr;
    if (ending ? it->end != rel : it->start != rel) return nullptr;
    return &*it;
}

bool ByteReader::holds_kelvin_sign() {
    if (!kelvin_) kelvin_ = byte_simd::find(text_, orbit::KELVIN_SIGN).has_value();
    return *kelvin_;
}

}  // namespace vesk::prefilter
