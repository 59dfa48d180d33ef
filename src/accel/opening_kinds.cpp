/*
 * Reduces a pattern to a 64-bit set of the token kinds its non-empty matches can begin with, and
 * tests a start token against that set. kinds_when_consuming recurses through the pattern, atoms
 * supply the single-kind sets, and sequences and alternatives join them by OR. An empty optional
 * means the kinds are unknown, so it must not be read as a set that admits nothing.
 */
#include "accel/opening_kinds.h"

#include "base/stack.h"
#include "token/lexer.h"

namespace vesk::kind_route {

namespace {

// Bit 63 is FROM_LITERAL, so a kind with code 63 would be mistaken for that mark; larger codes
// would also shift past the word.
bool fits(uint32_t code) { return code < 63; }

std::optional<OpeningKinds> of_atom(const ast::Atom& atom) {
    if (const auto* k = atom.as<ast::Atom::Kind>()) {
        if (k->kind.is(token::KindTag::Whitespace)) return std::nullopt;
        return OpeningKinds::just(k->kind);
    }
    if (const auto* l = atom.as<ast::Atom::Literal>()) {
        if (l->group.tag != orbit::OrbitGroup::Tag::Identity) return std::nullopt;
        auto kind = literal_kind(l->text);
        if (!kind) return std::nullopt;
        auto set = OpeningKinds::just(*kind);
        if (!set) return std::nullopt;
        // The mark survives the ORs in Concat and Alt, so one literal branch is enough for the
        // whole set to admit Custom tokens.
        set->bits |= OpeningKinds::FROM_LITERAL;
        return set;
    }
    return std::nullopt;
}

}  // namespace

std::optional<OpeningKinds> OpeningKinds::just(token::TokenKind kind) {
    if (kind.is(token::KindTag::Custom)) return std::nullopt;
    const uint32_t code = kind.code();
    if (!fits(code)) return std::nullopt;
    return OpeningKinds{uint64_t{1} << code};
}

bool OpeningKinds::admits(token::TokenKind kind) const {
    if (kind.is(token::KindTag::Custom)) return (bits & FROM_LITERAL) != 0;
    const uint32_t code = kind.code();
    // just() refuses these codes too, so a pattern opening with one yields no set rather than a
    // set that wrongly rejects it.
    if (!fits(code)) return false;
    return (bits >> code) & 1;
}

std::optional<token::TokenKind> literal_kind(std::string_view text) {
    const auto tokens = lexer::lex_with_capacity(text, text.size() / 2);
    size_t i = 0;
    while (i < tokens.size() && tokens[i].kind.is(token::KindTag::Whitespace)) ++i;
    if (i == tokens.size()) return std::nullopt;
    for (size_t j = i + 1; j < tokens.size(); ++j) {
        if (!tokens[j].kind.is(token::KindTag::Whitespace)) return std::nullopt;
    }
    // The loops step over whitespace, but this check still refuses it: " foo" has its word
    // starting at 1, not 0.
    if (tokens[i].start != 0 || tokens[i].end != text.size()) return std::nullopt;
    return tokens[i].kind;
}

namespace {
std::optional<OpeningKinds> kinds_when_consuming_here(const ast::Pattern& p);
}  // namespace

std::optional<OpeningKinds> kinds_when_consuming(const ast::Pattern& p) {
    // One frame per nesting level: hop to a fresh stack when the caller's runs low.
    return stack::deep([&] { return kinds_when_consuming_here(p); }, ast::walk_reserve(p));
}

namespace {

std::optional<OpeningKinds> kinds_when_consuming_here(const ast::Pattern& p) {
    using P = ast::Pattern;
    if (const auto* a = p.as<P::Atom>()) return of_atom(a->atom);
    if (const auto* b = p.as<P::Bind>()) return kinds_when_consuming(*b->sub);
    // Zero repetitions consume nothing, so a consuming match opens as the sub-pattern does.
    if (const auto* s = p.as<P::Star>()) return kinds_when_consuming(*s->sub);
    if (const auto* s = p.as<P::Plus>()) return kinds_when_consuming(*s->sub);
    if (const auto* s = p.as<P::Opt>()) return kinds_when_consuming(*s->sub);
    if (const auto* s = p.as<P::Repeat>()) return kinds_when_consuming(*s->sub);
    if (const auto* s = p.as<P::Atomic>()) return kinds_when_consuming(*s->sub);
    if (const auto* b = p.as<P::Balanced>()) {
        if (b->bracket) return OpeningKinds::just(token::TokenKind::Open(*b->bracket));
        return OpeningKinds{(uint64_t{1} << 10) | (uint64_t{1} << 11) | (uint64_t{1} << 12)};
    }
    if (const auto* c = p.as<P::Concat>()) {
        OpeningKinds set;
        for (const P& item : c->items) {
            if (item.max_tokens() == std::optional<size_t>(0)) continue;
            auto part = kinds_when_consuming(item);
            if (!part) return std::nullopt;
            set.bits |= part->bits;
            // For an optional A followed by a required B, the set gathers A, goes on, adds B and
            // stops here.
            if (!item.takes_no_tokens()) return set;
        }
        // No item had to take a token, so the bits gathered so far are dropped and the answer is
        // unknown.
        return std::nullopt;
    }
    if (const auto* a = p.as<P::Alt>()) {
        if (a->items.empty()) return std::nullopt;
        OpeningKinds set;
        // A branch that is a group checks the stack below this loop.
        const bool unknown = stack::each_child(a->items.size(), [&](size_t i) {
            // One branch with unknown kinds makes the whole alternation unknown, since a partial
            // set would reject that branch's start tokens.
            auto part = kinds_when_consuming(a->items[i]);
            if (part) set.bits |= part->bits;
            return !part;
        });
        if (unknown) return std::nullopt;
        return set;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace vesk::kind_route
