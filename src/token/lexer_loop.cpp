// The lexing loop, its sinks and its byte readers.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/interrupt.h"
#include "base/work.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "token/isa.h"
#include "token/lexer.h"
#include "token/quantity.h"
#include "token/typed_chain.h"

namespace vesk::lexer {

using token::BracketKind;
using token::KindTag;
using token::Token;
using token::TokenKind;

namespace {

// Byte classes of the loop, one table lookup per position.
enum : uint8_t {
    C_SPACE = 1,  // 9 10 12 13 32 (not 11)
    C_WORD = 2,  // A-Z a-z 0-9 _
    C_DIGIT = 4,  // 0-9
    C_UPPER = 8,  // A-Z
    C_LOWER = 16,  // a-z
    C_TYPED = 32,  // a letter, a digit, or one of # $ + - . / : _
    C_JOINER = 64,  // % + - . / : @
    C_LOCAL = 128,  // an e-mail local-part byte: A-Z a-z 0-9 % + - . _
};

struct ClassTable {
    uint8_t c[256];
    constexpr ClassTable() : c{} {
        for (int b : {9, 10, 12, 13, 32}) c[b] |= C_SPACE;
        for (int b = '0'; b <= '9'; ++b) c[b] |= C_WORD | C_DIGIT | C_TYPED;
        for (int b = 'A'; b <= 'Z'; ++b) c[b] |= C_WORD | C_UPPER | C_TYPED;
        for (int b = 'a'; b <= 'z'; ++b) c[b] |= C_WORD | C_LOWER | C_TYPED;
        c[static_cast<int>('_')] |= C_WORD | C_TYPED;
        for (char b : {'#', '$', '+', '-', '.', '/', ':'}) c[static_cast<uint8_t>(b)] |= C_TYPED;
        for (char b : {'%', '+', '-', '.', '/', ':', '@'}) c[static_cast<uint8_t>(b)] |= C_JOINER;
        for (int b = 0; b < 256; ++b) {
            if (c[b] & C_WORD) c[b] |= C_LOCAL;
        }
        for (char b : {'%', '+', '-', '.'}) c[static_cast<uint8_t>(b)] |= C_LOCAL;
    }
};
constexpr ClassTable CLASS{};

inline uint8_t cls(uint8_t b) { return CLASS.c[b]; }
inline bool is_space(uint8_t b) { return cls(b) & C_SPACE; }
inline bool is_word(uint8_t b) { return cls(b) & C_WORD; }
inline bool is_digit(uint8_t b) { return cls(b) & C_DIGIT; }
inline bool is_letter(uint8_t b) { return cls(b) & (C_UPPER | C_LOWER); }

inline const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Run ends: most runs are short, so a few bytes are looked at directly before the vector kernel
// takes over; the answer is the kernel's either way.
constexpr size_t SHORT_RUN = 16;

template <uint8_t Class, size_t (*Kernel)(std::string_view)>
[[gnu::always_inline]] inline size_t run_end(std::string_view in, size_t i, size_t limit) {
    const uint8_t* p = bytes_of(in);
    const size_t stop = limit - i > SHORT_RUN ? i + SHORT_RUN : limit;
    while (i < stop && (CLASS.c[p[i]] & Class)) ++i;
    if (i < stop || i == limit) return i;
    return i + Kernel(in.substr(i, limit - i));
}

inline size_t word_run_at(std::string_view in, size_t i) { return run_end<C_WORD, byte_simd::word_run>(in, i, in.size()); }
inline size_t digit_run_at(std::string_view in, size_t i) { return run_end<C_DIGIT, byte_simd::digit_run>(in, i, in.size()); }
inline size_t digit_run_within(std::string_view in, size_t i, size_t limit) {
    return run_end<C_DIGIT, byte_simd::digit_run>(in, i, limit);
}
inline size_t space_run_at(std::string_view in, size_t i) { return run_end<C_SPACE, byte_simd::space_run>(in, i, in.size()); }

// Outcome of a quote scan: the first unescaped stop after the opening quote decides it. `stop` is
// that stop (the closing quote, the line feed, a rejected apostrophe) or the input length.
struct QuoteScan {
    bool found;
    size_t stop;
};

// The double-quote rule: first unescaped double quote or line feed after `s`. A backslash escapes
// the next byte (or a following CR LF pair), so a stop is escaped exactly when an odd run of
// backslashes stands before it (before its CR for a CR LF); the opening quote is no backslash,
// so the answer at each stop does not depend on where the string opened.
QuoteScan dq_scan(std::string_view in, size_t s, QuoteLineCursor& cursor) {
    const uint8_t* p = bytes_of(in);
    const size_t n = in.size();
    size_t from = s + 1;
    while (auto pos = cursor.next_at_or_after(from)) {
        const size_t i = *pos;
        size_t j = i;
        if (p[i] == '\n' && i - 1 > s && p[i - 1] == '\r') j = i - 1;
        size_t k = 0;
        while (j - k - 1 > s && p[j - k - 1] == '\\') ++k;
        if (k % 2 == 0) return QuoteScan{p[i] == '"', i};
        from = i + 1;
    }
    return QuoteScan{false, n};
}

// Steps 1 to 3 of the single-quote rule: where an apostrophe cannot open a string at all.
bool sq_may_open(std::string_view in, size_t s) {
    const uint8_t* p = bytes_of(in);
    const size_t n = in.size();
    if (s > 0) {
        const uint8_t b = p[s - 1];
        if (is_word(b) || b >= 0x80 || b == '\'') return false;
    }
    if (s + 1 >= n || p[s + 1] == '\'') return false;
    if (p[s + 1] >= 'a' && p[s + 1] <= 'z') {
        if (s + 2 >= n || is_space(p[s + 2])) return false;
    }
    return true;
}

// Step 4 of the single-quote rule. The same escape argument as for double quotes holds, so the
// outcome is decided by the first unescaped apostrophe or line feed after `s`.
QuoteScan sq_scan(std::string_view in, size_t s) {
    const uint8_t* p = bytes_of(in);
    const size_t n = in.size();
    size_t i = s + 1;
    while (i < n) {
        const uint8_t b = p[i];
        if (b == '\\') {
            i += (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n') ? 3 : 2;
        } else if (b == '\n') {
            return QuoteScan{false, i};
        } else if (b == '\'') {
            if (i + 1 < n && (is_word(p[i + 1]) || p[i + 1] >= 0x80)) return QuoteScan{false, i};
            return QuoteScan{true, i};
        } else {
            ++i;
        }
    }
    return QuoteScan{false, n};
}

}  // namespace

// --- Sinks -------------------------------------------------------------------------------------

namespace {

[[noreturn, gnu::cold]] void offset_too_wide() { fatal(token::OFFSET_WIDTH_MSG); }

// Offsets must fit in 32 bits; start < end, so checking the end is enough.
[[gnu::always_inline]] inline uint32_t narrow_end(size_t end) {
    if (__builtin_expect(end > std::numeric_limits<uint32_t>::max(), 0)) offset_too_wide();
    return static_cast<uint32_t>(end);
}

[[gnu::always_inline]] inline void put(TokenList& sink, TokenKind kind, size_t start, size_t end) {
    const uint32_t e = narrow_end(end);
    sink.push_back(Token{kind, static_cast<uint32_t>(start), e, 0});
}

[[gnu::always_inline]] inline void put(Significant& sink, TokenKind kind, size_t start, size_t end) {
    if (kind.tag == KindTag::Whitespace) return;
    const uint32_t e = narrow_end(end + sink.base);
    sink.codes.push_back(kind.code());
    sink.spans.emplace_back(static_cast<uint32_t>(start + sink.base), e);
}

[[gnu::always_inline]] inline void put(PairedSignificant& sink, TokenKind kind, size_t start, size_t end) {
    if (kind.tag == KindTag::Whitespace) return;
    put(sink.sig, kind, start, end);
    sink.mates.push_back(NO_MATE);
}

[[gnu::always_inline]] inline void put(StoppingSignificant& sink, TokenKind kind, size_t start, size_t end) {
    if (kind.tag == KindTag::Whitespace) return;
    put(sink.sig, kind, start, end);
    if (sink.sig.codes.size() < sink.next_look) return;
    sink.next_look = sink.look(sink.context, sink.sig);
    sink.stopped = sink.next_look == 0;
}

[[gnu::always_inline]] inline void put(SpanReader& sink, TokenKind, size_t start, size_t end) {
    ++sink.taken;
    sink.take(sink.context, start, end);
}

// The loop's tokens on their way to a sink. A significant part's columns are grown a chunk at a
// time and filled in place, so that a token costs a few stores instead of a call per column into
// the vector; the columns are cut back to the tokens held before anyone looks at them: when the
// loop ends (or leaves by an exception) and before a stopping sink's reader looks. A token list
// appends in place with its growth path kept out of line.
template <class Sink>
class Batched {
    static constexpr bool COLUMNS = !std::is_same_v<Sink, SpanReader> && !std::is_same_v<Sink, TokenList>;

public:
    explicit Batched(Sink& sink) : sink_(sink) {
        if constexpr (COLUMNS) held_ = room_ = sig().codes.size();
    }
    ~Batched() { flush(); }
    Batched(const Batched&) = delete;
    Batched& operator=(const Batched&) = delete;

    [[gnu::always_inline]] void put(TokenKind kind, size_t start, size_t end) {
        if constexpr (std::is_same_v<Sink, SpanReader>) {
            lexer::put(sink_, kind, start, end);
        } else if constexpr (std::is_same_v<Sink, TokenList>) {
            const uint32_t e = narrow_end(end);
            if (sink_.size() == sink_.capacity()) [[unlikely]]
                grow();
            sink_.push_back(Token{kind, static_cast<uint32_t>(start), e, 0});
        } else {
            if (kind.tag == KindTag::Whitespace) return;
            const size_t base = sig().base;
            const uint32_t e = narrow_end(end + base);
            if (held_ == room_) [[unlikely]]
                widen();
            codes_[held_] = kind.code();
            spans_[held_] = {static_cast<uint32_t>(start + base), e};
            if constexpr (std::is_same_v<Sink, PairedSignificant>) mates_[held_] = NO_MATE;
            ++held_;
            if constexpr (std::is_same_v<Sink, StoppingSignificant>) {
                if (held_ >= sink_.next_look) {
                    flush();
                    sink_.next_look = sink_.look(sink_.context, sink_.sig);
                    sink_.stopped = sink_.next_look == 0;
                }
            }
        }
    }

    size_t count() const {
        if constexpr (std::is_same_v<Sink, SpanReader>) {
            return sink_.taken;
        } else if constexpr (std::is_same_v<Sink, TokenList>) {
            return sink_.size();
        } else {
            return held_;
        }
    }

    void pair(size_t open, size_t close) {
        if constexpr (std::is_same_v<Sink, TokenList>) {
            const uint32_t to_close = token::mate_value(close);
            const uint32_t to_open = token::mate_value(open);
            sink_[open].mate_plus_one = to_close;
            sink_[close].mate_plus_one = to_open;
        } else if constexpr (std::is_same_v<Sink, PairedSignificant>) {
            if (open > std::numeric_limits<uint32_t>::max() || close > std::numeric_limits<uint32_t>::max()) {
                fatal("a token index within the stored width");
            }
            mates_[open] = static_cast<uint32_t>(close);
            mates_[close] = static_cast<uint32_t>(open);
        }
    }

    // Cuts the columns back to the tokens held; shrinking never allocates, so it cannot throw.
    void flush() noexcept {
        if constexpr (COLUMNS) {
            if (room_ == held_) return;
            Significant& s = sig();
            s.codes.resize(held_);
            s.spans.resize(held_);
            if constexpr (std::is_same_v<Sink, PairedSignificant>) sink_.mates.resize(held_);
            room_ = held_;
        }
    }

private:
    Significant& sig() {
        if constexpr (std::is_same_v<Sink, Significant>) {
            return sink_;
        } else {
            return sink_.sig;
        }
    }
    [[gnu::noinline]] void grow() { sink_.reserve(std::max<size_t>(64, sink_.capacity() * 2)); }
    [[gnu::noinline]] void widen() {
        Significant& s = sig();
        // A chunk as large as what is held, from 32 to 4096 tokens: a one-line lex clears a few
        // hundred bytes, a long one a few pages at a time.
        room_ = held_ + std::clamp<size_t>(held_, 32, 4096);
        // Up to the room the columns already have, not past it: a chunk reaching over their
        // capacity would double it for a few tokens (a lex whose every byte is a token fills a
        // reserve of half its length exactly, and held four times its tokens' bytes after).
        size_t capacity = std::min(s.codes.capacity(), s.spans.capacity());
        if constexpr (std::is_same_v<Sink, PairedSignificant>) capacity = std::min(capacity, sink_.mates.capacity());
        if (held_ < capacity) room_ = std::min(room_, capacity);
        s.codes.resize(room_);
        s.spans.resize(room_);
        codes_ = s.codes.data();
        spans_ = s.spans.data();
        if constexpr (std::is_same_v<Sink, PairedSignificant>) {
            sink_.mates.resize(room_);
            mates_ = sink_.mates.data();
        }
    }

    Sink& sink_;
    size_t held_ = 0;
    size_t room_ = 0;  // the columns' length while the loop fills them: held_ up to room_ are unset
    uint32_t* codes_ = nullptr;
    std::pair<uint32_t, uint32_t>* spans_ = nullptr;
    uint32_t* mates_ = nullptr;
};

}  // namespace

void emit(SpanReader& sink, TokenKind kind, size_t start, size_t end) { put(sink, kind, start, end); }
void emit(TokenList& sink, TokenKind kind, size_t start, size_t end) { put(sink, kind, start, end); }
void emit(Significant& sink, TokenKind kind, size_t start, size_t end) { put(sink, kind, start, end); }
void emit(PairedSignificant& sink, TokenKind kind, size_t start, size_t end) { put(sink, kind, start, end); }
void emit(StoppingSignificant& sink, TokenKind kind, size_t start, size_t end) { put(sink, kind, start, end); }

void pair(TokenList& sink, size_t open, size_t close) {
    const uint32_t to_close = token::mate_value(close);
    const uint32_t to_open = token::mate_value(open);
    sink[open].mate_plus_one = to_close;
    sink[close].mate_plus_one = to_open;
}

void pair(PairedSignificant& sink, size_t open, size_t close) {
    if (open > std::numeric_limits<uint32_t>::max() || close > std::numeric_limits<uint32_t>::max()) {
        fatal("a token index within the stored width");
    }
    sink.mates[open] = static_cast<uint32_t>(close);
    sink.mates[close] = static_cast<uint32_t>(open);
}

// --- Readers -----------------------------------------------------------------------------------

Utf8Char utf8_char_at(std::string_view bytes, size_t offset) {
    const uint8_t* p = bytes_of(bytes);
    const size_t n = bytes.size();
    const uint8_t b0 = p[offset];
    if (b0 < 0x80) return {b0, 1};
    constexpr Utf8Char bad{0xFFFD, 1};
    size_t len;
    char32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return bad;
    }
    if (n - offset < len) return bad;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t b = p[offset + k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return bad;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

RunFacts RunFacts::at(std::string_view bytes, size_t s) {
    const size_t w = word_run_at(bytes, s);
    return RunFacts{w, digit_run_within(bytes, s, w)};
}

size_t scan_number(std::string_view bytes, size_t s) {
    const uint8_t* p = bytes_of(bytes);
    const size_t e = digit_run_at(bytes, s);
    if (e + 1 < bytes.size() && p[e] == '.' && is_digit(p[e + 1])) return digit_run_at(bytes, e + 1);
    return e;
}

std::optional<size_t> single_quoted_end(std::string_view bytes, size_t s) {
    if (!sq_may_open(bytes, s)) return std::nullopt;
    const QuoteScan r = sq_scan(bytes, s);
    if (!r.found) return std::nullopt;
    return r.stop + 1;
}

std::optional<size_t> double_quoted_end_at(std::string_view bytes, size_t s, QuoteLineCursor& cursor) {
    if (s >= bytes.size() || bytes[s] != '"' || s + 1 >= bytes.size()) return std::nullopt;
    const QuoteScan r = dq_scan(bytes, s, cursor);
    if (!r.found) return std::nullopt;
    return r.stop + 1;
}

// --- The loop ----------------------------------------------------------------------------------

namespace {

// The run ends the loop asks for. A stopping lex (one-match calls, mostly over one short line)
// and any short input (a line lexed alone) read them off the class masks of the 64-byte block the
// run starts in: one bit scan instead of a test and a branch per byte, and no block is read past
// the one the lex stops in. Over a whole input the per-byte loop of `run_end` measured faster (the
// block masks cost the long lexes about 5% on the log corpus), while they save the lexes of single
// lines 5-8%.
class RunEnds {
public:
    // Inputs up to this length are lexed off the block masks.
    static constexpr size_t MASKED_INPUT = 4096;

    RunEnds(std::string_view in, bool masks)
        : p_(bytes_of(in)),
          n_(in.size()),
          masks_(masks || in.size() <= MASKED_INPUT),
          avx512_(isa::tier() == isa::Tier::Avx512) {}

    [[gnu::always_inline]] size_t word(size_t i) {
        if (masks_) return end<&byte_simd::BlockClasses::word>(i);
        return run_end<C_WORD, byte_simd::word_run>(text(), i, n_);
    }
    [[gnu::always_inline]] size_t digit(size_t i) {
        if (masks_) return end<&byte_simd::BlockClasses::digit>(i);
        return run_end<C_DIGIT, byte_simd::digit_run>(text(), i, n_);
    }
    [[gnu::always_inline]] size_t space(size_t i) {
        if (masks_) return end<&byte_simd::BlockClasses::space>(i);
        return run_end<C_SPACE, byte_simd::space_run>(text(), i, n_);
    }

private:
    std::string_view text() const { return {reinterpret_cast<const char*>(p_), n_}; }

    template <uint64_t byte_simd::BlockClasses::*Class>
    [[gnu::always_inline]] size_t end(size_t i) {
        while (i < n_) {
            const size_t b = i >> 6;
            if (b != block_) [[unlikely]]
                load(b);
            // Bits past the input's end are clear in every class, so a run stops there at the latest.
            const uint64_t stop = ~(classes_.*Class) >> (i & 63);
            if (stop) return i + static_cast<size_t>(__builtin_ctzll(stop));
            i = (b + 1) << 6;
        }
        return n_;
    }

    [[gnu::noinline]] void load(size_t b) {
        block_ = b;
        const size_t at = b << 6;
        const size_t len = std::min<size_t>(64, n_ - at);
        classes_ = avx512_ ? byte_simd::block_classes_avx512(p_ + at, len) : byte_simd::block_classes(p_ + at, len);
    }

    const uint8_t* p_;
    size_t n_;
    bool masks_;
    bool avx512_;
    size_t block_ = SIZE_MAX;
    byte_simd::BlockClasses classes_{};
};

// Extends a word over alphabetic multi-byte characters, each followed by its word-byte run.
size_t extend_word(std::string_view in, size_t e, RunEnds& runs) {
    const uint8_t* p = bytes_of(in);
    while (e < in.size() && p[e] >= 0x80) {
        const Utf8Char ch = utf8_char_at(in, e);
        if (ch.len < 2 || !unicode::is_alphabetic(ch.ch)) break;
        e = runs.word(e + ch.len);
    }
    return e;
}

bool starts_with(std::string_view in, size_t s, std::string_view lit) {
    return in.size() - s >= lit.size() && std::memcmp(in.data() + s, lit.data(), lit.size()) == 0;
}

// Whether a typed start hands its position to the typed-token chain: only words and numbers that
// could begin a typed token do, so plain words and short numbers never pay for the chain.
[[gnu::always_inline]] inline bool chain_gate(std::string_view in, size_t s, size_t w, size_t d) {
    const uint8_t* p = bytes_of(in);
    const uint8_t c = p[s];
    const size_t n = in.size();
    const size_t len = w - s;
    const bool joiner = w < n && (cls(p[w]) & C_JOINER);
    const uint8_t k = cls(c);
    if (k & (C_UPPER | C_LOWER)) {
        if (len >= 14 || joiner) return true;
        if (c == 'e' && starts_with(in, s, "eyJ")) return true;
        // The syslog rule: a month abbreviation and a space may start a timestamp.
        // The day digit after the space is checked first: it is far rarer than a three-letter
        // word and a space, and syslog_head requires it too.
        if (len != 3 || w + 1 >= n || p[w] != ' ') return false;
        const bool day_follows = is_digit(p[w + 1]) || (p[w + 1] == ' ' && w + 2 < n && is_digit(p[w + 2]));
        return day_follows && syslog_head(in, s);
    }
    if (k & C_DIGIT) {
        if (joiner || len >= 13 || d < w) return true;
        if (w >= n) return false;
        if (p[w] >= 0x80) return true;
        if (p[w] != ' ') return false;
        if (len == 4) return true;
        if (w + 1 < n) {
            const uint8_t b = p[w + 1];
            return is_letter(b) || b == '%' || b >= 0x80;
        }
        return false;
    }
    return true;  // # $ + - . / : _
}

// Whether a mark the gate lets through can begin any kind of the chain at all: each kind a mark
// starts needs a particular byte right after it (a digit after a sign or "$", a hex digit after
// "#", a second ":" for an address, "/" for a relative path, fourteen body bytes for base64 after
// "_"). Most marks in logs are a dash or a dot between words, and this spares them the chain.
[[gnu::always_inline]] inline bool mark_may_start(const uint8_t* p, size_t n, size_t s, size_t w) {
    const int next = s + 1 < n ? p[s + 1] : -1;
    switch (p[s]) {
        case '-': {
            // A latitude needs "." after its digits; a quantity's sign glued to a word is a hyphen.
            if (!(next >= '0' && next <= '9')) return false;
            if (s == 0 || !(is_word(p[s - 1]) || p[s - 1] >= 0x80)) return true;
            size_t e = s + 2;
            while (e < n && is_digit(p[e])) ++e;
            return e < n && p[e] == '.';
        }
        case '$': return next >= '0' && next <= '9';
        case '.': return next == '/' || (next == '.' && s + 2 < n && p[s + 2] == '/');
        case ':': return next == ':';
        case '#': return (next >= '0' && next <= '9') || ((next | 0x20) >= 'a' && (next | 0x20) <= 'f');
        case '_': return w - s > 13 || (w < n && (p[w] == '+' || p[w] == '/'));
        default: return true;  // "+" and "/"
    }
}

// End of the run of e-mail local-part bytes (alphanumerics and "%", "+", "-", ".", "_") from a
// start, remembered for the run last measured: every start inside one run ends where it does, so
// a long dotted name is read once, not once per word in it.
class LocalRun {
public:
    size_t end(const uint8_t* p, size_t n, size_t s) {
        if (s >= from_ && s < to_) return to_;
        size_t i = s;
        while (i < n && (CLASS.c[p[i]] & C_LOCAL)) ++i;
        from_ = s;
        to_ = i;
        return i;
    }

private:
    size_t from_ = 0;
    size_t to_ = 0;
};

inline bool is_hex_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'f'; }

// Whether a base64 reading from a word of `s`..`w` can have the length it needs: its body is the
// word up to its first "_" (when neither "+" nor "/" carries it on past the word), with up to two
// "=" after it, and must come to 16 bytes or more, a multiple of 4.
inline bool base64_may_fit(const uint8_t* p, size_t n, size_t s, size_t w) {
    if (w < n && (p[w] == '+' || p[w] == '/')) return true;
    const void* under = std::memchr(p + s, '_', w - s);
    size_t end = under ? static_cast<size_t>(static_cast<const uint8_t*>(under) - p) : w;
    const size_t body = end;
    while (end - body < 2 && end < n && p[end] == '=') ++end;
    const size_t total = end - s;
    return total >= 16 && total % 4 == 0;
}

// Whether a word the gate lets through can begin any kind of the chain at all. Behind a "." or
// "-" a word starts only a URL (its scheme run reaches "://"), an e-mail (its local part reaches
// the at sign), a MAC or UUID (a hex word of 2 or 8 bytes before "-") or a version ("v" before
// "."); behind ":" a URL, an IPv6 address (a hex word of at most four bytes) or a drive path (one
// letter). A word of 14 bytes or more may also start a digest (a hex word of 32, 40 or 64 bytes)
// or a base64 run of the right length. Dotted and dashed names and long identifiers are most of the
// words the gate lets through in logs, and almost none of them is a typed token.
[[gnu::always_inline]] inline bool word_may_start(const uint8_t* p, size_t n, size_t s, size_t w, LocalRun& local) {
    const size_t len = w - s;
    const uint8_t c = p[s];
    if (c == 'e' && n - s >= 3 && p[s + 1] == 'y' && p[s + 2] == 'J') return true;
    if (len >= 14) {
        if (is_hex_letter(c) && (len == 32 || len == 40 || len == 64)) return true;
        if (base64_may_fit(p, n, s, w)) return true;
    }
    if (w >= n) return false;
    switch (p[w]) {
        case '.':
            if ((c | 0x20) == 'v') return true;
            break;
        case '-':
            if (is_hex_letter(c) && (len == 2 || len == 8)) return true;
            break;
        case ':':  // an IPv6 group holds at most four hex digits
            return (w + 2 < n && p[w + 1] == '/' && p[w + 2] == '/') || (is_hex_letter(c) && len <= 4) || len == 1;
        case '/':
        case '+':  // base64, a scheme
        case '@':
        case '%': return true;  // an e-mail
        default: return len < 14;  // a short word gets here only by the syslog rule
    }
    const size_t e = local.end(p, n, s);
    if (e >= n) return false;
    return p[e] == '@' || (p[e] == ':' && e + 2 < n && p[e + 1] == '/' && p[e + 2] == '/');
}

}  // namespace

bool tries_typed_chain(std::string_view in, size_t s, size_t w, size_t d) { return chain_gate(in, s, w, d); }

namespace {

// The first stretch of blob runs a stopping lex finds, in bytes; each next one doubles the reach.
constexpr size_t FIRST_RUNS_STRETCH = 64;

// The kinds of the open brackets not yet closed. A line nests a few at most, so they are held in
// place and only a deeper nesting spills to the heap: a lex of one line allocates no stack.
class KindStack {
public:
    bool empty() const { return n_ == 0; }
    BracketKind back() const { return n_ <= HELD ? held_[n_ - 1] : spill_.back(); }
    void push_back(BracketKind b) {
        if (n_ < HELD) {
            held_[n_] = b;
        } else {
            spill_.push_back(b);
        }
        ++n_;
    }
    void pop_back() {
        --n_;
        if (n_ >= HELD) spill_.pop_back();
    }

private:
    static constexpr size_t HELD = 32;
    BracketKind held_[HELD];
    std::vector<BracketKind> spill_;
    size_t n_ = 0;
};

// Extends the sink's blob runs past `s`. A run lies inside one span of non-whitespace bytes, so
// stretches cut at whitespace find exactly the runs a pass over the whole input finds there.
void more_blob_runs(std::string_view in, size_t s, StoppingSignificant& sink) {
    const uint8_t* p = bytes_of(in);
    const size_t from = sink.runs_to;
    size_t to = std::min(in.size(), std::max(s + 1, from + std::max(FIRST_RUNS_STRETCH, from)));
    while (to < in.size() && !byte_simd::is_space(p[to])) ++to;
    if (in.size() >= spectral::BLOB_MIN_SPAN && to - from >= spectral::BLOB_MIN_SPAN) {
        // Both ends of the stretch are whitespace or an end of the input, so the spans found
        // inside it are whole: no need to look past either end as a clipped range must.
        std::vector<spectral::Span> spans =
            byte_simd::nonspace_spans_at_least(in.substr(from, to - from), spectral::BLOB_MIN_SPAN);
        if (!spans.empty()) {
            for (spectral::Span& span : spans) {
                span.first += from;
                span.second += from;
            }
            const std::vector<spectral::Span> found =
                spectral::runs_over_spans(in, spans, spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN);
            sink.runs.insert(sink.runs.end(), found.begin(), found.end());
        }
    }
    sink.runs_to = to;
}

}  // namespace

template <class Sink>
void lex_counted(std::string_view in, BlobRuns runs, const ShapeView& shapes, Sink& sink,
                 LooseBrackets& loose) {
    const size_t n = in.size();
    if (n == 0) return;
    if constexpr (!std::is_same_v<Sink, StoppingSignificant>) work::add(n);
    const uint8_t* p = bytes_of(in);
    const bool has_shapes = shapes.any;
    // Lets the typed-token chain reuse run ends it measured earlier in this pass (linear time on
    // long runs such as "a.a.a.a...").
    ChainPass chain_pass;
    Batched<Sink> out(sink);
    RunEnds run_ends(in, std::is_same_v<Sink, StoppingSignificant>);

    size_t run_i = 0;
    size_t next_run = runs.empty() ? std::numeric_limits<size_t>::max() : runs[0].first;
    KindStack stack;
    QuoteLineCursor dq_cursor = QuoteLineCursor::unread(in);
    // A quote scan that failed fails the same way from every later opening before its stop (see
    // dq_scan), so those openings are answered without scanning again; this keeps a line full of
    // unmatched quotes linear.
    size_t dq_fail_stop = 0;
    size_t sq_fail_stop = 0;
    LocalRun local_run;

    // A long lex stops when the user interrupts it, looked at as each piece starts (the parallel
    // lex's pieces are short) and once a mebibyte within one.
    interrupt::poll();
    constexpr size_t POLL_EVERY = size_t{1} << 20;
    size_t poll_at = POLL_EVERY;
    size_t s = 0;
    // A stopping lex reads only as far as its reader asks: it counts the bytes it read, where
    // counting the input it was handed made a window at each of a walk's line starts count the
    // whole rest of the input.
    struct CountRead {
        const size_t& read;
        size_t most;
        ~CountRead() {
            if constexpr (std::is_same_v<Sink, StoppingSignificant>) work::add(std::min(read, most));
        }
    } count_read{s, n};
    while (s < n) {
        if (s >= poll_at) [[unlikely]] {
            interrupt::poll();
            poll_at = s + POLL_EVERY;
        }
        if constexpr (std::is_same_v<Sink, StoppingSignificant>) {
            if (sink.stopped) break;
            if (s >= sink.runs_to) {
                more_blob_runs(in, s, sink);
                runs = sink.runs;
                next_run = run_i < runs.size() ? runs[run_i].first : std::numeric_limits<size_t>::max();
            }
        }
        // 1. Blob runs.
        if (s >= next_run) {
            while (run_i < runs.size() && runs[run_i].second <= s) ++run_i;
            if (run_i < runs.size() && runs[run_i].first <= s) {
                const size_t e = runs[run_i].second;
                const auto b64 = try_base64(in, s);
                out.put((b64 && *b64 == e) ? TokenKind::Base64 : TokenKind::Other, s, e);
                ++run_i;
                next_run = run_i < runs.size() ? runs[run_i].first : std::numeric_limits<size_t>::max();
                s = e;
                continue;
            }
            next_run = run_i < runs.size() ? runs[run_i].first : std::numeric_limits<size_t>::max();
        }
        // 2. Shapes before the built-in rules.
        if (has_shapes) {
            if (auto m = shapes.longest_at(shapes.context, in, s, false)) {
                out.put(TokenKind::Custom(m->first), s, m->second);
                s = m->second;
                continue;
            }
        }
        const uint8_t c = p[s];
        const uint8_t k = cls(c);
        // 3. ASCII whitespace.
        if (k & C_SPACE) {
            size_t e = s + 1;
            if (e < n && is_space(p[e])) e = run_ends.space(e);
            out.put(TokenKind::Whitespace, s, e);
            s = e;
            continue;
        }
        // 4. Double quote.
        if (c == '"') {
            if (s >= dq_fail_stop && s + 1 < n) {
                const QuoteScan r = dq_scan(in, s, dq_cursor);
                if (r.found) {
                    out.put(TokenKind::Quoted, s, r.stop + 1);
                    s = r.stop + 1;
                    continue;
                }
                dq_fail_stop = r.stop;
            }
        } else if (c == '\'') {
            // 5. Single quote: a character literal, then a string.
            if (s + 1 < n && p[s + 1] != '\'') {
                size_t lit = 0;
                if (p[s + 1] == '\\') {
                    if (s + 3 < n && p[s + 3] == '\'') lit = 4;
                } else if (s + 2 < n && p[s + 2] == '\'') {
                    lit = 3;
                }
                if (lit) {
                    out.put(TokenKind::Quoted, s, s + lit);
                    s += lit;
                    continue;
                }
            }
            if (s >= sq_fail_stop && sq_may_open(in, s)) {
                const QuoteScan r = sq_scan(in, s);
                if (r.found) {
                    out.put(TokenKind::Quoted, s, r.stop + 1);
                    s = r.stop + 1;
                    continue;
                }
                sq_fail_stop = r.stop;
            }
        }
        // 6. Typed tokens.
        size_t w = s;
        if (k & C_TYPED) {
            w = run_ends.word(s);
            // Digits are word bytes, so the digit run never passes W.
            const size_t d = (k & C_DIGIT) ? run_ends.digit(s) : s;
            if (chain_gate(in, s, w, d) &&
                ((k & C_DIGIT) ||
                 ((k & (C_UPPER | C_LOWER)) ? word_may_start(p, n, s, w, local_run) : mark_may_start(p, n, s, w)))) {
                if (auto t = try_typed_token_chain(in, s, w, d)) {
                    out.put(t->first, s, t->second);
                    s = t->second;
                    continue;
                }
            }
        }
        // 7. Shapes after the built-in rules.
        if (has_shapes) {
            if (auto m = shapes.longest_at(shapes.context, in, s, true)) {
                out.put(TokenKind::Custom(m->first), s, m->second);
                s = m->second;
                continue;
            }
        }
        // 8. Number.
        if (k & C_DIGIT) {
            size_t e = run_ends.digit(s);
            if (e + 1 < n && p[e] == '.' && is_digit(p[e + 1])) e = run_ends.digit(e + 1);
            out.put(TokenKind::Number, s, e);
            s = e;
            continue;
        }
        // 9. Word: starts at a letter, "_" or an alphabetic multi-byte character.
        if (k & C_WORD) {  // digits were taken above, so a letter or "_"
            size_t e = w > s ? w : run_ends.word(s);
            if (e < n && p[e] >= 0x80) e = extend_word(in, e, run_ends);
            out.put(TokenKind::Word, s, e);
            s = e;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Char ch = utf8_char_at(in, s);
            if (ch.len >= 2 && unicode::is_alphabetic(ch.ch)) {
                const size_t e = extend_word(in, run_ends.word(s + ch.len), run_ends);
                out.put(TokenKind::Word, s, e);
                s = e;
                continue;
            }
            // 11. Minus-sign quantity.
            if (c == 0xE2 && s + 2 < n && p[s + 1] == 0x88 && p[s + 2] == 0x92) {
                if (auto e = quantity::recognize(in, s)) {
                    out.put(TokenKind::Quantity, s, *e);
                    s = *e;
                    continue;
                }
            }
            // 12. One character.
            const bool ws = ch.len >= 2 && unicode::is_white_space(ch.ch);
            out.put(ws ? TokenKind::Whitespace : TokenKind::Punct, s, s + ch.len);
            s += ch.len;
            continue;
        }
        // 10. Brackets.
        int open = -1, close = -1;
        switch (c) {
            case '(': open = 0; break;
            case '[': open = 1; break;
            case '{': open = 2; break;
            case ')': close = 0; break;
            case ']': close = 1; break;
            case '}': close = 2; break;
            default: break;
        }
        // A stopping sink or a span reader keeps no partners and no join reads its loose brackets:
        // it skips the bracket stack, which would cost an allocation on most log lines.
        constexpr bool pairs_brackets = !std::is_same_v<Sink, StoppingSignificant> && !std::is_same_v<Sink, SpanReader>;
        if (open >= 0) {
            const auto b = static_cast<BracketKind>(open);
            out.put(TokenKind::Open(b), s, s + 1);
            if constexpr (!pairs_brackets) {
                s += 1;
                continue;
            }
            stack.push_back(b);
            loose.opens.push_back(out.count() - 1);
            s += 1;
            continue;
        }
        if (close >= 0) {
            const auto b = static_cast<BracketKind>(close);
            out.put(TokenKind::Close(b), s, s + 1);
            if constexpr (!pairs_brackets) {
                s += 1;
                continue;
            }
            const size_t idx = out.count() - 1;
            if (stack.empty()) {
                loose.closes.push_back(idx);
            } else if (stack.back() == b) {
                stack.pop_back();
                if (loose.opens.empty()) fatal("one index per open kind");
                const size_t j = loose.opens.back();
                loose.opens.pop_back();
                out.pair(j, idx);
            }
            s += 1;
            continue;
        }
        // 12. One ASCII character not taken above.
        out.put(TokenKind::Punct, s, s + 1);
        s += 1;
    }
    out.flush();
}

template void lex_counted<TokenList>(std::string_view, BlobRuns, const ShapeView&, TokenList&, LooseBrackets&);
template void lex_counted<Significant>(std::string_view, BlobRuns, const ShapeView&, Significant&,
                                       LooseBrackets&);
template void lex_counted<StoppingSignificant>(std::string_view, BlobRuns, const ShapeView&, StoppingSignificant&,
                                               LooseBrackets&);
template void lex_counted<SpanReader>(std::string_view, BlobRuns, const ShapeView&, SpanReader&, LooseBrackets&);
template void lex_counted<PairedSignificant>(std::string_view, BlobRuns, const ShapeView&,
                                             PairedSignificant&, LooseBrackets&);

}  // namespace vesk::lexer
