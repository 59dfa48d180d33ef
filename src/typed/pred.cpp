// The per-kind field table, the names of fields and operators, and the debug text of field values
// and sets (clauses, which may hold a sub-pattern, are written with the trees in src/lang).
#include "typed/pred.h"

#include <algorithm>
#include <array>

#include "base/stdmsg.h"
#include "typed/set_data.h"

namespace vesk::typed {

namespace {

struct FieldNames {
    std::string_view spelled;
    std::string_view variant;
};

// Indexed by the numeric value of Field, so the rows must stand in the enum's order: UuidVersion
// has the value 24 and finds {"version", "UuidVersion"}. The array type rejects only too many
// rows; too few would leave empty names at the end, and a swapped pair would compile and return
// the wrong name.
constexpr std::array<FieldNames, kFieldCount> kFields = {{
    {"value", "Value"},     {"len", "Len"},         {"age", "Age"},          {"year", "Year"},
    {"month", "Month"},     {"day", "Day"},         {"hour", "Hour"},        {"minute", "Minute"},
    {"second", "Second"},   {"scheme", "Scheme"},   {"host", "Host"},        {"port", "Port"},
    {"path", "Path"},       {"query", "Query"},     {"user", "User"},        {"domain", "Domain"},
    {"major", "Major"},     {"minor", "Minor"},     {"patch", "Patch"},      {"pre", "Pre"},
    {"issuer", "Issuer"},   {"last4", "Last4"},     {"cc", "Cc"},            {"prefix", "Prefix"},
    {"version", "UuidVersion"}, {"oui", "Oui"},     {"algo", "Algo"},        {"dir", "Dir"},
    {"name", "Name"},       {"ext", "Ext"},         {"lat", "Lat"},          {"long", "Long"},
    {"in", "In"},           {"contains", "Contains"}, {"family", "Family"},  {"unit", "Unit"},
    {"header", "Header"},   {"payload", "Claim"},   {"bits", "Bits"},        {"texture", "Texture"},
    {"period", "Period"},   {"text", "Text"},       {"match", "Match"},
}};

using F = Field;
using V = ValueKind;
using K = token::KindTag;

// The field table, one row per kind that has fields; a kind's value field comes first.
const std::vector<FieldSpec>& row_of(K tag) {
    // Built by the lambda on the first call and kept until the program ends, so the references
    // row_of hands out stay valid. C++ runs this initialisation once even when several threads
    // make the first call together. A kind with no set call below keeps an empty row, which
    // callers see as a kind without fields.
    static const std::array<std::vector<FieldSpec>, token::KIND_TAG_COUNT> rows = [] {
        std::array<std::vector<FieldSpec>, token::KIND_TAG_COUNT> r;
        // Replaces the kind's whole row, so the fields of a kind must go into one call; a second
        // call for the same kind would drop the first list. Order within the list matters:
        // field_by_name returns the first match and field_list prints the fields in this order.
        auto set = [&](K k, std::vector<FieldSpec> fields) { r[static_cast<size_t>(k)] = std::move(fields); };
        set(K::Number, {{F::Value, V::Number}, {F::In, V::Number}});
        set(K::Word, {{F::Len, V::Number}, {F::In, V::Text}});
        set(K::Quoted, {{F::Len, V::Number}, {F::In, V::Text}});
        set(K::Ip, {{F::Value, V::Ip}, {F::In, V::Cidr}, {F::Family, V::Text}});
        set(K::Url, {{F::Scheme, V::Text}, {F::Host, V::Text}, {F::Port, V::Number}, {F::Path, V::Text},
                     {F::Query, V::Text}, {F::In, V::Text}});
        set(K::Email, {{F::User, V::Text}, {F::Domain, V::Text}, {F::In, V::Text}});
        set(K::Timestamp, {{F::Value, V::Instant}, {F::Age, V::Duration}, {F::Year, V::Number},
                           {F::Month, V::Number}, {F::Day, V::Number}, {F::Hour, V::Number},
                           {F::Minute, V::Number}, {F::Second, V::Number}});
        set(K::Version, {{F::Value, V::Version}, {F::Major, V::Number}, {F::Minor, V::Number},
                         {F::Patch, V::Number}, {F::Pre, V::Text}, {F::In, V::Version}});
        set(K::Uuid, {{F::UuidVersion, V::Number}});
        set(K::Mac, {{F::Oui, V::Text}});
        set(K::Cidr, {{F::Value, V::Cidr}, {F::In, V::Cidr}, {F::Contains, V::Ip}, {F::Prefix, V::Number}});
        set(K::Percent, {{F::Value, V::Number}, {F::In, V::Number}});
        set(K::ByteSize, {{F::Value, V::Bytes}, {F::In, V::Bytes}});
        set(K::Money, {{F::Value, V::Number}, {F::In, V::Number}});
        set(K::HashDigest, {{F::Algo, V::Text}});
        set(K::Duration, {{F::Value, V::Duration}, {F::In, V::Duration}});
        set(K::Path, {{F::Dir, V::Text}, {F::Name, V::Text}, {F::Ext, V::Text}, {F::In, V::Text}});
        set(K::Jwt, {{F::Claim, V::Claims}, {F::Header, V::Claims}, {F::Text, V::Text}, {F::Match, V::SubMatch}});
        set(K::CreditCard, {{F::Issuer, V::Text}, {F::Last4, V::Text}, {F::Len, V::Number}});
        set(K::Base64, {{F::Bits, V::Number}, {F::Texture, V::Text}, {F::Period, V::Number}, {F::Text, V::Text},
                        {F::Match, V::SubMatch}});
        set(K::Geo, {{F::Lat, V::Number}, {F::Long, V::Number}});
        set(K::Phone, {{F::Cc, V::Number}});
        set(K::Quantity, {{F::Value, V::Quantity}, {F::Unit, V::Text}, {F::Family, V::Text}, {F::In, V::Quantity}});
        return r;
    }();
    // The tag is used as an index without a range check, so it must be below KIND_TAG_COUNT.
    return rows[static_cast<size_t>(tag)];
}

}  // namespace

// The views returned here and by variant_name point at string literals and stay valid for the
// whole run. The index is not checked, so f must hold one of the enumerators.
std::string_view name(Field f) { return kFields[static_cast<size_t>(f)].spelled; }
std::string_view variant_name(Field f) { return kFields[static_cast<size_t>(f)].variant; }

std::string_view spelled(Op op) {
    // Stands in the order of Op, from Lt at 0 to Colon at 6; an operator added to the enum needs
    // its text at the same position here and in variant_name.
    static constexpr std::string_view n[] = {"<", "<=", ">", ">=", "=", "!=", ":"};
    return n[static_cast<size_t>(op)];
}

std::string_view variant_name(Op op) {
    static constexpr std::string_view n[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne", "Colon"};
    return n[static_cast<size_t>(op)];
}

std::string_view variant_name(ValueKind k) {
    // Same order as ValueKind, from Number at 0 to SubMatch at 10; the position is the only link
    // between the two.
    static constexpr std::string_view n[] = {"Number", "Bytes",   "Duration", "Instant", "Ip",      "Cidr",
                                             "Version", "Text",   "Quantity", "Claims",  "SubMatch"};
    return n[static_cast<size_t>(k)];
}

// Only the order of the numbers counts, since sort_by_cost merely compares them. A field not
// listed falls to class 0 and is placed among the cheapest, so a new field that has to decode the
// payload needs a case of its own.
int cost_class(Field f) {
    switch (f) {
        case Field::Header:
        case Field::Claim: return 1;
        case Field::Text: return 2;
        case Field::Bits: return 3;
        case Field::Texture:
        case Field::Period: return 4;
        case Field::Match: return 5;
        default: return 0;
    }
}

void sort_by_cost(std::vector<Clause>& clauses) {
    // The comparison looks at the field alone, so clauses of equal class count as equal and
    // std::stable_sort leaves them as written: clauses on Match, Len, Text and Value come out as
    // Len, Value, Text, Match. std::sort would not promise that Len stays before Value.
    std::stable_sort(clauses.begin(), clauses.end(),
                     [](const Clause& a, const Clause& b) { return cost_class(a.field) < cost_class(b.field); });
}

// Returns a copy of the row, so the caller may change it without touching the shared table.
std::vector<FieldSpec> fields_of(const token::TokenKind& kind) { return row_of(kind.tag); }

std::optional<std::pair<Field, ValueKind>> field_by_name(const token::TokenKind& kind, std::string_view field_name) {
    // Only the kind's own row is searched, so a word can be a field of one kind and unknown to
    // another: "version" finds UuidVersion on a Uuid but gives none on a Version, whose row lacks
    // it. On a Jwt, "payload" finds Claim, while the variant name "Claim" finds nothing.
    for (const FieldSpec& f : row_of(kind.tag)) {
        if (name(f.field) == field_name) return std::make_pair(f.field, f.kind);
    }
    return std::nullopt;
}

std::string field_list(const token::TokenKind& kind) {
    std::string out;
    for (const FieldSpec& f : row_of(kind.tag)) {
        // out is empty only before the first name, since no spelled name is empty; a Number
        // therefore gives "value, in" with no comma at either end.
        if (!out.empty()) out += ", ";
        out += name(f.field);
    }
    return out;
}

// ---- Debug text --------------------------------------------------------------------------------

namespace {

void write_ip(std::string& out, const IpAddr& a) { out += format_ip(a); }

void write_family(std::string& out, quantity::Family f) { out += quantity::family_name(f); }

}  // namespace

void write_debug(std::string& out, const SetRef& s) {
    out += "SetRef { spec: ";
    out += stdmsg::debug_quote(s.spec);
    out += ", data: ";
    if (s.data) {
        // A loaded set is written bare, without a Some(...) around it, while a null pointer
        // becomes None.
        write_debug(out, *s.data);
    } else {
        out += "None";
    }
    out += " }";
}

void write_debug(std::string& out, const TypedValue& v) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            // The branch is chosen at compile time for the alternative held, so a member such as
            // n.addr need exist only on the types that use it. The last else takes whatever is
            // left, which is Quantity; a new alternative of TypedValue::Node needs its own branch
            // ahead of it.
            if constexpr (std::is_same_v<N, TypedValue::Number>) {
                out += "Number(" + n.value.debug() + ")";
            } else if constexpr (std::is_same_v<N, TypedValue::Instant>) {
                out += "Instant(" + n.civil.debug() + ")";
            } else if constexpr (std::is_same_v<N, TypedValue::Ip>) {
                out += "Ip(";
                write_ip(out, n.addr);
                out += ')';
            } else if constexpr (std::is_same_v<N, TypedValue::Cidr>) {
                out += "Cidr(";
                write_ip(out, n.addr);
                out += ", " + std::to_string(n.prefix) + ")";
            } else if constexpr (std::is_same_v<N, TypedValue::Version>) {
                out += "Version(" + n.version.debug() + ")";
            } else if constexpr (std::is_same_v<N, TypedValue::Text>) {
                out += "Text(" + stdmsg::debug_quote(n.text) + ")";
            } else if constexpr (std::is_same_v<N, TypedValue::Family>) {
                // The flag answers "is it IPv6", so the IPv4 family reads Family(false).
                out += n.v6 ? "Family(true)" : "Family(false)";
            } else {
                out += "Quantity(" + n.value.debug() + ", ";
                write_family(out, n.family);
                out += ')';
            }
        },
        v.node);
}

std::string debug(const TypedValue& v) {
    std::string out;
    write_debug(out, v);
    return out;
}

// ---- Value sets --------------------------------------------------------------------------------

void write_debug(std::string& out, const SetData& s) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, SetData::Text>) {
                // Copied out and sorted by byte value, so the text depends on the members alone
                // and not on the order in which the container yields them.
                std::vector<std::string> sorted(n.members.begin(), n.members.end());
                std::sort(sorted.begin(), sorted.end());
                out += "Text { members: {";
                for (size_t i = 0; i < sorted.size(); ++i) {
                    if (i) out += ", ";
                    out += stdmsg::debug_quote(sorted[i]);
                }
                out += "}, group: ";
                if (n.group) {
                    out += "Some(";
                    orbit::write_debug(out, *n.group);
                    out += ')';
                } else {
                    out += "None";
                }
                out += n.fold ? ", fold: true }" : ", fold: false }";
            } else if constexpr (std::is_same_v<N, SetData::Nets>) {
                out += "Nets { by_prefix: [";
                // The entries are written in their stored order and only the networks inside each
                // are sorted. An entry reads like (24, false, {...}): prefix length, IPv6 flag,
                // networks. The flag is needed because the same prefix length can occur in both
                // families.
                for (size_t i = 0; i < n.by_prefix.size(); ++i) {
                    const SetData::NetEntry& e = n.by_prefix[i];
                    if (i) out += ", ";
                    std::vector<u128> nets(e.networks.begin(), e.networks.end());
                    std::sort(nets.begin(), nets.end());
                    out += "(" + std::to_string(e.prefix) + (e.v6 ? ", true, {" : ", false, {");
                    for (size_t j = 0; j < nets.size(); ++j) {
                        if (j) out += ", ";
                        // std::to_string has no overload for 128-bit integers, so the value goes
                        // through Decimal and appears as a number rather than in address notation.
                        out += Decimal::from_u128(nets[j]).display();
                    }
                    out += "})";
                }
                out += "] }";
            } else if constexpr (std::is_same_v<N, SetData::Nums>) {
                out += "Nums([";
                // Numbers keep their stored order here, unlike the text members and networks
                // above.
                for (size_t i = 0; i < n.values.size(); ++i) {
                    if (i) out += ", ";
                    out += n.values[i].debug();
                }
                out += "])";
            } else if constexpr (std::is_same_v<N, SetData::Versions>) {
                out += "Versions([";
                for (size_t i = 0; i < n.values.size(); ++i) {
                    if (i) out += ", ";
                    out += n.values[i].debug();
                }
                out += "])";
            } else {
                out += "Quantities([";
                for (size_t i = 0; i < n.values.size(); ++i) {
                    if (i) out += ", ";
                    out += '(';
                    // Each pair puts the family first and the value second, the reverse of
                    // Quantity(...) in the TypedValue text.
                    write_family(out, n.values[i].first);
                    out += ", " + n.values[i].second.debug() + ")";
                }
                out += "])";
            }
        },
        s.data);
}

}  // namespace vesk::typed
