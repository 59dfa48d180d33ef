// Byte patterns: a small regular-expression dialect over the bytes of one token. Backtick atoms
// of the pattern language hold one, every token shape is one, the lexer tries them at each
// position and the prefilter reads their literal prefix and position automaton.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesk::bytepat {

// One byte each, ASCII only; the negated kinds take every byte outside the class, so they match
// each byte of a multi-byte character on its own.
enum class ByteClassKind : uint8_t { Digit, NotDigit, Word, NotWord, Space, NotSpace };

// Character properties of the Unicode character database.
enum class UnicodeClass : uint8_t { Letter, Number, Alphanumeric, Uppercase, Lowercase, Whitespace, Control };

bool holds(UnicodeClass cls, char32_t c);
bool byte_in_class(ByteClassKind kind, uint8_t b);
const char* name_of(ByteClassKind kind);
const char* name_of(UnicodeClass cls);

// An owned, deep-copied, structurally compared child.
template <class T>
class Box {
public:
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    bool operator==(const Box& o) const { return *p_ == *o.p_; }

private:
    std::unique_ptr<T> p_;
};

struct BytePat {
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct Byte {
        uint8_t byte;
        bool operator==(const Byte&) const = default;
    };
    // One character, 1 to 4 bytes, the line feed included.
    struct Any {
        bool operator==(const Any&) const = default;
    };
    struct Class {
        std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive (first, last)
        bool negated = false;
        bool operator==(const Class&) const = default;
    };
    struct Property {
        UnicodeClass cls;
        bool negated = false;
        bool operator==(const Property&) const = default;
    };
    struct Builtin {
        ByteClassKind kind;
        bool operator==(const Builtin&) const = default;
    };
    struct Concat {
        std::vector<BytePat> items;
        bool operator==(const Concat&) const;
    };
    struct Alt {
        std::vector<BytePat> items;
        bool operator==(const Alt&) const;
    };
    struct Star {
        Box<BytePat> item;
        bool operator==(const Star&) const;
    };
    struct Plus {
        Box<BytePat> item;
        bool operator==(const Plus&) const;
    };
    struct Opt {
        Box<BytePat> item;
        bool operator==(const Opt&) const;
    };
    // Between min and max repetitions; no max means no upper bound. A max below min matches
    // exactly min repetitions.
    struct Repeat {
        Box<BytePat> item;
        size_t min = 0;
        std::optional<size_t> max;
        bool operator==(const Repeat&) const;
    };

    using Node = std::variant<Empty, Byte, Any, Class, Property, Builtin, Concat, Alt, Star, Plus, Opt, Repeat>;
    Node node;

    BytePat() : node(Empty{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, BytePat>>>
    BytePat(V&& v) : node(std::forward<V>(v)) {}

    bool operator==(const BytePat& o) const { return node == o.node; }

    // Whether the pattern matches exactly the whole token.
    bool matches_whole(std::string_view token) const;
    // An upper bound of a match's length in bytes; none when matches are unbounded.
    std::optional<size_t> max_len() const;
    // Appends the literal bytes every match begins with; true when the pattern is exactly them.
    bool push_literal_prefix(std::string& out) const;
    // Variant name and fields, as shown inside messages.
    std::string debug() const;
};

// Parses a byte pattern; the error is the message text.
Result<BytePat, std::string> parse(std::string_view text);

// The ends e for which the pattern matches window[s, e) for some s in `starts`, ascending,
// without duplicates, never past the window's end. `starts` need not be sorted.
std::vector<uint32_t> reach(const BytePat& pat, std::string_view window, const std::vector<uint32_t>& starts);

// The same over 128-bit offset masks (bit i = offset i); valid for windows shorter than 128 bytes.
using Mask128 = unsigned __int128;
Mask128 reach_bits(const BytePat& pat, std::string_view window, Mask128 starts);

// Every end reachable by zero or more repetitions of `item` from `starts`.
std::vector<uint32_t> closure(const BytePat& item, std::string_view window, const std::vector<uint32_t>& starts);
// Sorted ascending without duplicates.
std::vector<uint32_t> dedup(std::vector<uint32_t> offsets);

// ---- Position automaton: one position per byte test, at most 64 -------------------------------

struct ByteTest {
    struct Byte {
        uint8_t byte;  // below 0x80
        bool operator==(const Byte&) const = default;
    };
    struct Builtin {
        ByteClassKind kind;
        bool operator==(const Builtin&) const = default;
    };
    struct Ranges {
        std::vector<std::pair<uint8_t, uint8_t>> ranges;  // inclusive, each bound at most 0x7F
        bool operator==(const Ranges&) const = default;
    };
    std::variant<Byte, Builtin, Ranges> test;
    bool accepts(uint8_t b) const;
    bool operator==(const ByteTest&) const = default;
};

// A sub-pattern's entry and exit positions and whether it matches the empty string.
struct Triple {
    uint64_t first = 0;
    bool nullable = true;
    uint64_t last = 0;
    bool operator==(const Triple&) const = default;
};

struct Positions {
    static constexpr size_t kMaxPositions = 64;
    std::vector<ByteTest> tests;
    std::vector<uint64_t> follow;  // bit j of follow[i]: position j may come right after i

    // A one-position pattern; none once 64 positions exist.
    std::optional<Triple> leaf(ByteTest test);
};

// Adds the pattern's positions and follow bits; none when no automaton of at most 64 byte-level
// positions expresses it (the content of `positions` is then meaningless).
std::optional<Triple> positions_of(const BytePat& pat, Positions& positions);

}  // namespace vesk::bytepat
