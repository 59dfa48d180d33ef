// Format inference without fields: a handful of example texts become one pattern that matches
// every example whole and none of the counter-examples.
//
// The road, in order: each example is lexed into its significant tokens; the examples are aligned
// token by token into columns (columns.cpp); columns become slots, literal or variable, with an
// orbit or a typed range where the values allow (slots.cpp); ranges are applied greedily only as
// far as counter-examples force them; the slots are spelled as pattern text, parsed and verified
// with the scan entry points (spell.cpp, infer.cpp). Nothing outlives one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "typed/orbit.h"
#include "token/token.h"

namespace vesk::infer {

// ---- Columns ----------------------------------------------------------------------------------

// One significant token of one example.
struct Tok {
    std::string text;  // the token's bytes, invalid UTF-8 read as U+FFFD
    uint32_t start = 0;
    uint32_t end = 0;
    token::TokenKind kind = token::TokenKind::Other;
};

// The significant tokens of one example (every token but whitespace), lexed with no shapes.
std::vector<Tok> significant_toks(std::string_view example);

// One aligned position of the examples.
struct Column {
    std::vector<token::TokenKind> kinds;           // distinct, in order of first appearance
    std::vector<std::optional<std::string>> texts;  // one per example; absent where it has no token
    std::optional<std::string> literal;             // set while every token here has this text

    // A column made from one token of example `example` out of `count`.
    static Column make(size_t count, size_t example, const Tok& tok);
    // Takes example `example`'s token: its kind joins the kinds, a differing text clears the
    // literal for good.
    void absorb(size_t example, const Tok& tok);
    bool holds(token::TokenKind kind) const;
};

// Folds one more example into the columns: the alignment that pairs the most tokens with a column
// of their kind, then the most with the column's literal text; unpaired columns and tokens of a
// gap are joined by position, the longer side's rest kept (columns) or made new columns (tokens).
std::vector<Column> fold(std::vector<Column> columns, size_t example, std::span<const Tok> toks,
                         size_t count);

// ---- Slots ------------------------------------------------------------------------------------

// What makes a variable slot stricter than its bare kind.
struct Narrowing {
    // Every example's text is the same value under the group.
    struct Orbit {
        std::string canonical;
        orbit::OrbitGroup group;
        bool operator==(const Orbit&) const = default;
    };
    // A typed clause enclosing every value ("1000..1999", "in:10.0.0.0/8", "year=2024,month=3").
    struct Range {
        std::string clause;
        bool operator==(const Range&) const = default;
    };
    std::variant<Orbit, Range> form;
    bool operator==(const Narrowing&) const = default;
};

// One element of the inferred pattern.
struct Slot {
    std::vector<token::TokenKind> kinds;
    std::optional<std::string> literal;     // a literal slot's common text
    std::optional<Narrowing> narrowing;     // never on a literal or merged slot
    uint32_t min = 1;
    uint32_t max = 1;

    // The slot as pattern text: a quoted literal, an orbit form, or kind atoms with an optional
    // range clause, then the repeat suffix.
    std::string spelled() const;
    bool operator==(const Slot&) const = default;
};

// Literal columns become literal slots; runs of like variable columns merge into one counted slot.
std::vector<Slot> slots_of(const std::vector<Column>& columns);
// The orbit under which every text is one value, else a typed range for a one-kind column; none
// when some example lacks the position.
std::optional<Narrowing> narrowing_of(const Column& column);
// A typed clause enclosing every text read as the kind's value; none when the kind has no range
// or a text does not read.
std::optional<std::string> range_of(token::TokenKind kind, std::span<const std::string> texts);
// The Number band "lo..hi" around two canonical non-negative integers (min <= max).
std::string numeric_band(std::string_view min, std::string_view max);

// ---- Spelling ---------------------------------------------------------------------------------

// The kind's atom ("\N", "\{uuid}"); none for Open, Close, Custom and Other.
std::optional<std::string> atom_of(token::TokenKind kind);
// The slots' spellings joined by single spaces.
std::string spell(std::span<const Slot> slots);

// Why an inference failed. Its message is a sentence that names the example or counter-example
// (counted from 1) and what failed, e.g. "the inferred pattern `\W \N` still matches
// counter-example 1; nothing the examples have in common tells them apart".
struct InferError {
    struct TooFew {
        size_t given = 0;
        bool operator==(const TooFew&) const = default;
    };
    struct Empty {
        size_t example = 0;
        bool operator==(const Empty&) const = default;
    };
    struct Unparsed {
        std::string pattern;
        std::string msg;
        bool operator==(const Unparsed&) const = default;
    };
    struct Unverified {
        size_t example = 0;
        std::string pattern;
        bool operator==(const Unverified&) const = default;
    };
    struct Matched {
        size_t counter = 0;
        std::string pattern;
        bool operator==(const Matched&) const = default;
    };
    // Aligning an example with the columns of those before it takes a table of one cell per pair
    // of tokens; past MAX_ALIGNED_PAIRS the inference is refused rather than run out of memory.
    struct TooLong {
        size_t example = 0;
        size_t tokens = 0;
        size_t columns = 0;
        bool operator==(const TooLong&) const = default;
    };
    std::variant<TooFew, Empty, Unparsed, Unverified, Matched, TooLong> kind;

    std::string message() const;
    bool operator==(const InferError&) const = default;
};

// The most token pairs one alignment may take: 2^28, two examples of 16,384 tokens each, whose
// table holds two bits a pair (64 MiB).
constexpr size_t MAX_ALIGNED_PAIRS = size_t{1} << 28;

template <class T>
using InferResult = Result<T, InferError>;

// The result of inference: the final slots and their verified spelling, and, when asked for, the
// anchored form (which must match each example as a whole line), verified the same way.
struct Inferred {
    std::vector<Slot> slots;
    std::string source;
    std::optional<std::string> anchored;
};

// The anchored text of slots: "^ ", the slots, with "$ " standing before the last token (a last
// slot counted more than once keeps its last token apart so that the anchor tests it).
std::string anchored_source(std::span<const Slot> slots);

// The unfielded driver: lex, align, slot, choose ranges against the counter-examples, spell and
// verify; with `anchored`, the anchored form is spelled and verified too.
InferResult<Inferred> infer_against(std::span<const std::string> examples, std::span<const std::string> against,
                                    bool anchored = false);

}  // namespace vesk::infer
