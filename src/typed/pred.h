// Typed predicates: the clauses of a kind predicate (a field of the token, an operator, a value),
// the values clauses compare with and read from tokens, and the per-kind field table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "token/quantity.h"
#include "token/token.h"
#include "values/civil.h"
#include "values/decimal.h"
#include "values/ip.h"
#include "values/version.h"

namespace vesk::ast {
struct Pattern;
}

namespace vesk::typed {

// The 43 fields a clause can read; the spelled name is what pattern text and messages use.
enum class Field : uint8_t {
    Value, Len, Age, Year, Month, Day, Hour, Minute, Second, Scheme, Host, Port, Path, Query, User,
    Domain, Major, Minor, Patch, Pre, Issuer, Last4, Cc, Prefix, UuidVersion, Oui, Algo, Dir, Name,
    Ext, Lat, Long, In, Contains, Family, Unit, Header, Claim, Bits, Texture, Period, Text, Match,
};
inline constexpr int kFieldCount = 43;

// The spelled name ("value", "version" for UuidVersion, "payload" for Claim).
std::string_view name(Field f);
// The variant name ("Value", "UuidVersion", "Claim").
std::string_view variant_name(Field f);
// Fields from Header on read the token's decoded payload rather than its text.
inline bool is_decoded(Field f) { return static_cast<uint8_t>(f) >= static_cast<uint8_t>(Field::Header); }

enum class Op : uint8_t { Lt, Le, Gt, Ge, Eq, Ne, Colon };
// "<", "<=", ">", ">=", "=", "!=", ":".
std::string_view spelled(Op op);
std::string_view variant_name(Op op);
inline bool is_ordering(Op op) { return static_cast<uint8_t>(op) <= static_cast<uint8_t>(Op::Ge); }

// How the clause-value reader reads a field's value text.
enum class ValueKind : uint8_t { Number, Bytes, Duration, Instant, Ip, Cidr, Version, Text, Quantity, Claims, SubMatch };
std::string_view variant_name(ValueKind k);

struct SetData;

// A value set read from a set file at parse time; every copy of the pattern shares the data.
// Each membership test is false when the set holds members of another type.
struct SetRef {
    std::string spec;  // the value text as written, trimmed; sets compare by it
    std::shared_ptr<const SetData> data;

    bool holds_num(const Decimal& value) const;
    // Some network of the address's family holds it, longest prefix first.
    bool holds_ip(const IpAddr& addr) const;
    // The block lies inside a network of the set (one whose prefix is at most the block's).
    bool holds_block(const IpAddr& addr, uint8_t prefix) const;
    bool holds_version(const Version& version) const;
    // The token text folded as the members were.
    bool holds_text(std::string_view text) const;
    bool holds_quantity(quantity::Family family, const Decimal& value) const;
};

// A sub-pattern's search made once, when the pattern that names it is compiled: whether the
// sub-pattern matches somewhere in the bytes. The engines sit above clause evaluation, so the scan
// floor fills this face in.
struct SubSearch {
    virtual ~SubSearch() = default;
    virtual bool found(std::string_view bytes) const = 0;
};

// A declared sub-pattern named by a clause; the tree is shared, not copied. `search` is the
// sub-pattern compiled once, set when the pattern holding the clause is compiled; without it the
// clause searches the tree (see `sub_pattern_found`).
struct SubRef {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
    std::shared_ptr<const SubSearch> search{};
};

// The value a clause compares with.
struct Value {
    struct Num {
        Decimal value;
        bool operator==(const Num&) const = default;
    };
    struct Instant {
        Civil civil;
        bool operator==(const Instant&) const = default;
    };
    // The clock of the scan.
    struct Now {
        bool operator==(const Now&) const = default;
    };
    struct Ip {
        IpAddr addr;
        bool operator==(const Ip&) const = default;
    };
    struct Cidr {
        IpAddr addr;
        uint8_t prefix = 0;
        bool operator==(const Cidr&) const = default;
    };
    struct Version {
        typed::Version version;
        bool operator==(const Version&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Family {
        bool v6 = false;
        bool operator==(const Family&) const = default;
    };
    struct Quantity {
        quantity::Family family;
        Decimal value;  // in the family's base unit
        bool operator==(const Quantity&) const = default;
    };
    // Sets compare by their written text, not by what was loaded.
    struct Set {
        SetRef set;
        bool operator==(const Set& o) const { return set.spec == o.set.spec; }
    };
    // Sub-patterns compare by name, not by tree.
    struct Sub {
        SubRef sub;
        bool operator==(const Sub& o) const { return sub.name == o.sub.name; }
    };

    using Node = std::variant<Num, Instant, Now, Ip, Cidr, Version, Text, Family, Quantity, Set, Sub>;
    Node node;

    Value() : node(Now{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, Value>>>
    Value(V&& v) : node(std::forward<V>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    bool operator==(const Value&) const = default;
};

// The value read from a token's field.
struct TypedValue {
    struct Number {
        Decimal value;
        bool operator==(const Number&) const = default;
    };
    struct Instant {
        Civil civil;
        bool operator==(const Instant&) const = default;
    };
    struct Ip {
        IpAddr addr;
        bool operator==(const Ip&) const = default;
    };
    struct Cidr {
        IpAddr addr;
        uint8_t prefix = 0;
        bool operator==(const Cidr&) const = default;
    };
    struct Version {
        typed::Version version;
        bool operator==(const Version&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Family {
        bool v6 = false;
        bool operator==(const Family&) const = default;
    };
    struct Quantity {
        Decimal value;  // in the family's base unit
        quantity::Family family;
        bool operator==(const Quantity&) const = default;
    };

    using Node = std::variant<Number, Instant, Ip, Cidr, Version, Text, Family, Quantity>;
    Node node;

    TypedValue() : node(Text{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, TypedValue>>>
    TypedValue(V&& v) : node(std::forward<V>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    bool operator==(const TypedValue&) const = default;
};

struct Clause {
    Field field = Field::Value;
    std::string key;  // the JSON member a header or payload clause reads; empty otherwise
    Op op = Op::Eq;
    Value value;
    bool operator==(const Clause&) const = default;
};

struct TypedPred {
    token::TokenKind kind;
    std::vector<Clause> clauses;  // stably sorted by cost class, cheap first
    bool operator==(const TypedPred&) const = default;
};

// The cost class the parser sorts clauses by: payload reads and sub-pattern scans last.
int cost_class(Field f);
// Stable sort by cost class, so that cheap clauses are tested first and equal classes keep the
// order in which they were written.
void sort_by_cost(std::vector<Clause>& clauses);

// One row of the per-kind field table.
struct FieldSpec {
    Field field;
    ValueKind kind;
};

// The kind's fields in table order (empty for kinds without fields).
std::vector<FieldSpec> fields_of(const token::TokenKind& kind);
// The first field of the kind's row spelled `name` exactly, with its value kind.
std::optional<std::pair<Field, ValueKind>> field_by_name(const token::TokenKind& kind, std::string_view name);
// The kind's spelled field names joined by ", "; empty for a kind without fields.
std::string field_list(const token::TokenKind& kind);

// Debug text of field values and sets. Clauses and predicates, whose values may hold a sub-pattern,
// are written beside the trees (lang/clause_debug.h).
void write_debug(std::string& out, const TypedValue& v);
void write_debug(std::string& out, const SetRef& s);
std::string debug(const TypedValue& v);

}  // namespace vesk::typed
