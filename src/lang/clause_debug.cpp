// The debug text of kind predicates and their clauses. It lives with the trees because a `match`
// clause's value holds a sub-pattern, written in its tree form.
#include "lang/clause_debug.h"

#include "base/stdmsg.h"
#include "lang/ast.h"

namespace vesk::typed {

// A SubRef with no sub-pattern prints `pattern: None`, so the pointer is tested before it is
// followed. A present one goes to the tree's own writer, named with `ast::` because it belongs to
// the other family of overloads.
void write_debug(std::string& out, const SubRef& s) {
    out += "SubRef { name: ";
    out += stdmsg::debug_quote(s.name);
    out += ", pattern: ";
    if (s.pattern) {
        ast::write_debug(out, *s.pattern);
    } else {
        out += "None";
    }
    out += " }";
}

// Each alternative of the variant has a compile-time branch, and the last `else` takes what
// remains as the sub-pattern reference. A new alternative therefore needs its own branch above it:
// without one it lands in that `else`, which compiles only for a type that has a `sub` member.
void write_debug(std::string& out, const Value& v) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Value::Num>) {
                out += "Num(" + n.value.debug() + ")";
            } else if constexpr (std::is_same_v<N, Value::Instant>) {
                out += "Instant(" + n.civil.debug() + ")";
            } else if constexpr (std::is_same_v<N, Value::Now>) {
                out += "Now";
            } else if constexpr (std::is_same_v<N, Value::Ip>) {
                out += "Ip(";
                out += format_ip(n.addr);
                out += ')';
            } else if constexpr (std::is_same_v<N, Value::Cidr>) {
                out += "Cidr(";
                out += format_ip(n.addr);
                // The prefix goes through std::to_string so that it is written in decimal digits:
                // a prefix of 24 ends the text with `, 24)`.
                out += ", " + std::to_string(n.prefix) + ")";
            } else if constexpr (std::is_same_v<N, Value::Version>) {
                out += "Version(" + n.version.debug() + ")";
            } else if constexpr (std::is_same_v<N, Value::Text>) {
                out += "Text(" + stdmsg::debug_quote(n.text) + ")";
            } else if constexpr (std::is_same_v<N, Value::Family>) {
                // The family is shown as a bare flag, true for IPv6.
                out += n.v6 ? "Family(true)" : "Family(false)";
            } else if constexpr (std::is_same_v<N, Value::Quantity>) {
                out += "Quantity(";
                out += quantity::family_name(n.family);
                out += ", " + n.value.debug() + ")";
            } else if constexpr (std::is_same_v<N, Value::Set>) {
                out += "Set(";
                write_debug(out, n.set);
                out += ')';
            } else {
                out += "Sub(";
                // This closes a loop between the writers: Value calls SubRef, which calls the tree
                // writer for the nested pattern, so the call depth follows the nesting of the
                // sub-patterns.
                write_debug(out, n.sub);
                out += ')';
            }
        },
        v.node);
}

void write_debug(std::string& out, const Clause& c) {
    out += "Clause { field: ";
    out += variant_name(c.field);
    out += ", key: ";
    out += stdmsg::debug_quote(c.key);
    out += ", op: ";
    out += variant_name(c.op);
    out += ", value: ";
    write_debug(out, c.value);
    out += " }";
}

void write_debug(std::string& out, const TypedPred& p) {
    out += "TypedPred { kind: ";
    out += token::debug(p.kind);
    out += ", clauses: [";
    for (size_t i = 0; i < p.clauses.size(); ++i) {
        // The separator goes before every clause but the first, so an empty list prints `clauses:
        // []`.
        if (i) out += ", ";
        write_debug(out, p.clauses[i]);
    }
    out += "] }";
}

std::string debug(const TypedPred& p) {
    std::string out;
    write_debug(out, p);
    return out;
}

std::string debug(const Value& v) {
    std::string out;
    write_debug(out, v);
    return out;
}

}  // namespace vesk::typed
