// The byte reader: whether the lexer, lexing a whole input, would make exactly a given token at a
// byte-level candidate (a whole-word occurrence, a run of word bytes, one punctuation byte),
// answered from the bytes around it where they settle it, else from a lex of the one
// whitespace-delimited run that holds it. Quoted strings are found lazily from the start of the
// input up to the furthest offset asked about, since a candidate inside one is part of a Quoted
// token. A reader serves one input on one thread; what it learns (strings, the last run, the last
// lexed run) only grows, so a caller that walks forward reuses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "token/byte_simd.h"
#include "token/lexer.h"
#include "token/token.h"

namespace vesk::prefilter {

// Byte classes of a whitespace-delimited run: 0 plain (letters, digits, '_', ! ( ) , ; < = > [ ]
// { }), 2 connector ('.', '/', ':'), 1 unsettled (every other byte, 0x80 and up included).
extern const std::array<uint8_t, 256> RUN_BYTE;

inline bool settled_byte(uint8_t b) { return RUN_BYTE[b] != 1; }

// One whitespace-delimited run (tab, line feed, form feed, carriage return and space end it; a
// vertical tab does not).
struct RunInfo {
    size_t start = 0;
    size_t end = 0;
    // Bit 0: a class 1 byte, bit 1: a class 2 byte, among the run's bytes outside the piece asked
    // about (the whole run when `complete`).
    uint8_t classes = 0;
    // The run holds a high-entropy blob run, which the lexer makes one token.
    bool blob = false;
    // The piece asked about was all class 0, so `classes` covers the whole run.
    bool complete = false;
};

// What settling a word reads of its whole run, the same for every word in the run.
struct RunWalk {
    uint8_t classes = 0;  // the classes of every byte of the run
    bool unsettled = false;  // a byte the bytes cannot settle, or ':' before '/'
    bool connector = false;
    bool colon = false;
    bool path_mark = false;  // a '/' opening the run or after '(', '.', '[', '{' or '='
    bool eyj_mark = false;  // "eyJ"
};

// The answer about one candidate.
struct ByteVerdict {
    enum class Tag : uint8_t { Ends, Starts, Single, NotHere, Unsure, Ask };
    Tag tag = Tag::NotHere;
    token::TokenKind kind = token::TokenKind::Other;
    size_t offset = 0;  // the other end of the token (Ends, Starts), or its offset (Single)

    static ByteVerdict ends(token::TokenKind k, size_t start) { return {Tag::Ends, k, start}; }
    static ByteVerdict starts(token::TokenKind k, size_t end) { return {Tag::Starts, k, end}; }
    static ByteVerdict single(token::TokenKind k, size_t at) { return {Tag::Single, k, at}; }
    static ByteVerdict not_here() { return {Tag::NotHere, token::TokenKind::Other, 0}; }
    static ByteVerdict unsure() { return {Tag::Unsure, token::TokenKind::Other, 0}; }
    static ByteVerdict ask() { return {Tag::Ask, token::TokenKind::Other, 0}; }
};

// (start, last byte) of a quoted string: the last byte is the closing quote.
using StringSpan = std::pair<size_t, size_t>;

// The longest stretch a lex for one candidate reads on either side of its run.
inline constexpr size_t MAX_LINE_LEX = 65536;

class ByteReader {
public:
    explicit ByteReader(std::string_view text);

    std::string_view text() const { return text_; }
    // Set once the string scan met an apostrophe after "://" in its run: strings past it cannot
    // be told from bytes, and every probe answers Unsure from then on.
    bool gave_up() const { return gave_up_; }
    // Whether the text holds the Kelvin sign, the one character past ASCII that lowercases into
    // ASCII ('k'): a search that folds ASCII letters alone misses the tokens spelled with it.
    // Searched for once per reader.
    bool holds_kelvin_sign();

    // The quoted string covering the offset, if any.
    std::optional<StringSpan> string_span(size_t offset);
    // The run of word bytes around the offset (end = offset when the byte there is no word byte).
    std::pair<size_t, size_t> word_run_at(size_t offset);
    RunInfo run_of(size_t piece_start, size_t piece_end, bool piece_is_plain);
    // Lexes the line around the run [start, end) (from past a string that covers its start) into
    // the token list and returns the list's base offset; none when the line is too long to lex
    // for one candidate.
    std::optional<size_t> lex_run(size_t start, size_t end);
    const lexer::TokenList& tokens() const { return tokens_; }

    ByteVerdict probe_ending_at_carrying(size_t end);
    ByteVerdict lex_ending_at(size_t end);
    ByteVerdict probe_starting_at(size_t start);
    ByteVerdict lex_starting_at(size_t start);
    ByteVerdict probe_punct_at(size_t at);
    ByteVerdict lex_punct_at(size_t at);

private:
    struct Search {
        size_t searched_to = 0;         // no match in the searched stretch but `found`
        std::optional<size_t> found;   // the first match in it
    };
    std::optional<size_t> next_in(Search& s, char byte, size_t from, size_t limit);
    void scan_strings_to(size_t offset);
    // w, e and the run of the word candidate ending at e (or starting at s).
    struct WordAt {
        size_t w;
        size_t e;
        RunInfo run;
    };
    ByteVerdict lex_word(const WordAt& at, bool ending, size_t asked);
    // The lexed token ending (or starting) at the offset.
    const token::Token* lexed_token(size_t base, size_t offset, bool ending) const;
    // Unsure once the reader gave up, NotHere inside a string; none to go on.
    std::optional<ByteVerdict> inside_a_string(size_t offset);
    // The verdict for a candidate inside a blob run.
    ByteVerdict in_blob(const RunInfo& r, size_t asked, bool ending);

    std::string_view text_;
    lexer::TokenList tokens_;
    std::pair<size_t, size_t> lexed_{1, 0};  // empty: nothing lexed yet
    size_t lexed_base_ = 0;

    std::vector<StringSpan> strings_;
    size_t scanned_to_ = 0;
    size_t frontier_ = 0;
    Search dq_;
    Search sq_;
    byte_simd::PairPositions<'"', '\n'> dq_cursor_;
    size_t hint_ = 0;
    bool stopped_ = false;
    bool done_ = false;

    std::optional<RunInfo> run_cache_;
    // The walk of the run [first, second) a word was last settled in.
    std::pair<size_t, size_t> walked_{1, 0};
    RunWalk walk_;
    const RunWalk& walk_of(const RunInfo& run);
    std::pair<size_t, size_t> word_cache_{1, 0};
    bool gave_up_ = false;
    std::optional<bool> kelvin_;
};

// While one lives on the calling thread, the windows that would build a reader of their own over
// these very bytes (borrowed and unchanged for the scope's life) share the scope's, made on first
// use: a request that asks many patterns about one input reads its strings once, not once per
// pattern. What a reader learns only grows and holds for every offset, so patterns asking in any
// order get the verdicts their own readers give.
class SharedReaderScope {
public:
    explicit SharedReaderScope(std::string_view input);
    ~SharedReaderScope();
    SharedReaderScope(const SharedReaderScope&) = delete;
    SharedReaderScope& operator=(const SharedReaderScope&) = delete;

private:
    friend ByteReader* shared_reader(std::string_view input);
    std::string_view input_;
    std::optional<ByteReader> reader_;
    SharedReaderScope* outer_ = nullptr;
};

// The innermost scope's reader when it reads exactly this input and has not given up (a reader
// that gave up answers Unsure everywhere, where a fresh one still reads the offsets before the
// place it gave up at); null otherwise, and the caller reads with its own.
ByteReader* shared_reader(std::string_view input);

// 0: no quantity reaches into the word at w; 1: one does; 2: cannot tell.
int quantity_reaches(std::string_view text, size_t w);
// The walk of a run's every byte that settling a word in it reads.
RunWalk walk_run(std::string_view text, const RunInfo& run);

// Whether the lexer's token at [w, e) is exactly that Word, read from bytes alone.
bool settles_word(std::string_view text, size_t w, size_t e, const RunInfo& run);
// The same with the run's walk made once: the words of one long run (a minified payload) then
// cost their own bytes, not the run's each.
bool settles_word(std::string_view text, size_t w, size_t e, const RunInfo& run, const RunWalk& walk);

}  // namespace vesk::prefilter
