// The one test of whether a token satisfies one leaf, used by both engines, so that they cannot
// disagree on a leaf. What differs between the engines is only what they can read besides the
// token: a register's text (slots or a register map) and the per-input analyses (which only the
// set engine builds). Each engine hands those in through a reader:
//
//   std::optional<std::string_view> register_text(std::string_view name)  // none: unset or empty
//   bool relative_magnitude(const ast::MagPred& pred, float magnitude)    // above/below a context
//   bool register_kin(const ast::Atom::RegisterKin& a)
//   bool spectral(const ast::Atom::Spectral& a)
//   bool since(const ast::Atom::Since& a, std::string_view register_text, std::string_view text)
//   typed::ClockReading clock()
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/token_tests.h"
#include "lang/ast.h"
#include "token/magnitude.h"
#include "token/token.h"
#include "typed/eval.h"

namespace vesk::engine {

// The token a leaf is tested on: its kind and its bytes.
struct LeafToken {
    token::TokenKind kind;
    std::string_view text;
};

// Numbers are measured by the value they spell, every other token by its length.
inline float leaf_magnitude(const LeafToken& tok) {
    return magnitude::token_magnitude(!tok.kind.is(token::KindTag::Number), tok.text);
}

// The absolute forms here; the relative ones ask the reader, which knows the input's context.
template <class Reader>
bool leaf_magnitude_holds(const ast::MagPred& pred, const LeafToken& tok, Reader& reader) {
    const float m = leaf_magnitude(tok);
    if (const auto* ge = std::get_if<ast::MagPred::Ge>(&pred.pred)) return m * 100.0f >= static_cast<float>(ge->threshold);
    if (const auto* le = std::get_if<ast::MagPred::Le>(&pred.pred)) return static_cast<float>(le->threshold) >= m * 100.0f;
    return reader.relative_magnitude(pred, m);
}

template <class Reader>
bool leaf_matches(const ast::Atom& atom, const LeafToken& tok, Reader& reader) {
    using A = ast::Atom;
    // The two commonest leaves first, without reading the token's bytes.
    if (const auto* k = atom.as<A::Kind>()) return tok.kind == k->kind;
    if (atom.is<A::Any>()) return true;
    return std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Kind> || std::is_same_v<T, A::Any>) {
                return false;  // answered above
            } else if constexpr (std::is_same_v<T, A::Literal>) {
                return register_eq_matches(a.text, tok.text, a.group);
            } else if constexpr (std::is_same_v<T, A::RegisterEq>) {
                const auto reg = reader.register_text(a.name);
                return reg && register_eq_matches(*reg, tok.text, a.group);
            } else if constexpr (std::is_same_v<T, A::RegisterRelated>) {
                const auto reg = reader.register_text(a.name);
                return reg && a.relation.related(*reg, tok.text);
            } else if constexpr (std::is_same_v<T, A::LiteralWithin>) {
                return within_edits(a.text, tok.text, a.edits, a.group);
            } else if constexpr (std::is_same_v<T, A::RegisterWithin>) {
                const auto reg = reader.register_text(a.name);
                return reg && within_edits(*reg, tok.text, a.edits, a.group);
            } else if constexpr (std::is_same_v<T, A::RegisterKin>) {
                return reader.register_kin(a);
            } else if constexpr (std::is_same_v<T, A::Byte>) {
                return byte_class_matches(a.cls, tok.text);
            } else if constexpr (std::is_same_v<T, A::BytePattern>) {
                return a.pat.matches_whole(tok.text);
            } else if constexpr (std::is_same_v<T, A::Spectral>) {
                return reader.spectral(a);
            } else if constexpr (std::is_same_v<T, A::Magnitude>) {
                return leaf_magnitude_holds(a.pred, tok, reader);
            } else if constexpr (std::is_same_v<T, A::Class>) {
                auto some = [&](const std::vector<A>& list) {
                    return std::any_of(list.begin(), list.end(),
                                       [&](const A& m) { return leaf_matches(m, tok, reader); });
                };
                const ast::TokenClass& c = *a.cls;
                const bool pass = some(c.any) && (c.all.empty() || some(c.all)) && !some(c.none);
                return pass != c.negated;
            } else if constexpr (std::is_same_v<T, A::KindMag>) {
                return tok.kind == a.kind && leaf_magnitude_holds(a.pred, tok, reader);
            } else if constexpr (std::is_same_v<T, A::KindPred>) {
                typed::ClockProvider clock(reader.clock());
                return typed::matches_as(a.pred, a.kind, tok.kind, tok.text, clock);
            } else {
                static_assert(std::is_same_v<T, A::Since>);
                if (!tok.kind.is(token::KindTag::Timestamp)) return false;
                const auto reg = reader.register_text(a.name);
                return reg && reader.since(a, *reg, tok.text);
            }
        },
        atom.node);
}

}  // namespace vesk::engine
