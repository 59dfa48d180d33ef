// The records a field build passes between its stages: the request, what the inputs say of each
// field, the lines with their tokens and places, groups of like lines, and the shape candidates
// with their elements. Plain owned values: a copy is a deep copy, nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shapes/marks.h"
#include "shapes/custom.h"
#include "token/token.h"

namespace vesk::infer::build {

// What the build is asked: its inputs, the shape set lines are lexed under, and two settings the
// finishing stages read.
struct Request {
    enum class Mint : uint8_t { Inline = 0, Declared = 1, Off = 2 };

    std::vector<std::string> examples;
    std::vector<marks::Marked> marked;
    std::vector<std::pair<std::string, std::vector<std::string>>> hints;  // a field and values it takes
    std::vector<std::string> against;
    custom::ShapeSet shapes;
    bool unanchored = false;
    Mint mint = Mint::Inline;
};

// What the inputs say of one field.
struct Given {
    std::optional<size_t> parent;
    std::optional<std::string> type;  // as written in a mark
    bool starred = false;             // some mark of the field began a record
    uint8_t hint = marks::Hint::None;
    bool operator==(const Given&) const = default;
};

// One significant token of a line.
struct Tok {
    size_t start = 0;
    size_t end = 0;
    token::TokenKind kind = token::TokenKind::Other;
    bool operator==(const Tok&) const = default;
};

// A token range, end exclusive.
struct Range {
    size_t first = 0;
    size_t end = 0;
    bool operator==(const Range&) const = default;
};

// A place on one line.
struct At {
    // Exactly these whole tokens.
    struct Tokens {
        Range range;
    };
    // Part of one token, read by any of the accessors named.
    struct Part {
        std::vector<std::string> accessors;
        size_t token = 0;
    };
    // A list of values in whole tokens with the same separator words between each two.
    struct List {
        std::vector<std::string> separators;
        Range range;
    };
    std::variant<Tokens, Part, List> place;

    // The tokens the place covers; a part covers its one token.
    Range range() const;
    // Two parts of one token are one place, whatever accessors each names.
    bool operator==(const At& other) const;
    // The place both describe, narrowed: for two parts of one token, the first's accessors that
    // the second names too. None when they differ.
    static std::optional<At> meet(const At& a, const At& b);
};

// What one line says of one field.
struct Want {
    // Where marks put the field.
    struct One {
        At at;
    };
    // Where a value given for the field occurs, and the first value that placed one.
    struct Candidates {
        std::vector<At> places;
        std::string value;
    };
    std::variant<One, Candidates> want;
};

struct Group {
    std::vector<size_t> lines;
    std::vector<token::TokenKind> kinds;
};

struct Body;

// One element of a forming or a body.
struct Elem {
    struct Kind {
        token::TokenKind kind;
        bool operator==(const Kind&) const = default;
    };
    struct Field {
        size_t field = 0;
        bool operator==(const Field&) const = default;
    };
    struct FieldKind {
        size_t field = 0;
        token::TokenKind kind;
        bool operator==(const FieldKind&) const = default;
    };
    struct List {
        std::vector<std::string> separators;
        size_t field = 0;
        bool operator==(const List&) const = default;
    };
    // A record the line repeats; owned, copied deeply.
    struct Repeat {
        std::unique_ptr<Body> body;
        Repeat() = default;
        explicit Repeat(Body b);
        Repeat(const Repeat& o);
        Repeat& operator=(const Repeat& o);
        Repeat(Repeat&&) noexcept = default;
        Repeat& operator=(Repeat&&) noexcept = default;
        ~Repeat();
        bool operator==(const Repeat& o) const;
    };
    std::variant<Kind, Field, FieldKind, List, Repeat> elem;
    bool operator==(const Elem&) const = default;
};

// The body of a repeated record.
struct Body {
    std::vector<Elem> elems;
    std::vector<std::optional<std::string>> literals;  // per element: a kind element's text
    std::vector<std::string> separators;                // between one repetition and the next
    bool operator==(const Body&) const = default;

    // The fields of the elements in order; a nested body is not entered.
    static std::vector<size_t> fields(const std::vector<Elem>& elems);
};

// One line of the build.
struct Line {
    std::string text;
    std::vector<Tok> toks;
    std::vector<std::optional<Want>> wants;       // one per field
    std::optional<std::pair<Range, Body>> repeat;  // the repeated records of a marked line
};

// How a field reaches the lines of one shape.
struct Reach {
    struct Marked {
        bool operator==(const Marked&) const = default;
    };
    struct Anchored {
        size_t forming = 0;  // the forming it was carried from
        bool operator==(const Anchored&) const = default;
    };
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    std::variant<Marked, Anchored, Missing> reach;
    bool operator==(const Reach&) const = default;
};

// Two formings become one: per field, Marked wins, then Anchored (the kept one's first), else Missing.
std::vector<Reach> merge_reach(const std::vector<Reach>& kept, const std::vector<Reach>& absorbed);

// One shape candidate.
struct Forming {
    struct Span {
        size_t field = 0;
        size_t first = 0;  // elements, end exclusive
        size_t end = 0;
        bool operator==(const Span&) const = default;
    };
    std::vector<Elem> elems;
    std::vector<Span> spans;                                    // fields whose marks hold marks
    std::vector<std::pair<size_t, std::vector<Range>>> lines;  // per member line, a range per element
    std::vector<Reach> reach;                                   // one per field of the build
    std::map<size_t, std::vector<std::string>> parts;           // accessors of each FieldKind field
};

// Equal after the full Unicode lower-case mapping of both: the build's case-blind comparison.
bool fold_eq(std::string_view a, std::string_view b);

}  // namespace vesk::infer::build
