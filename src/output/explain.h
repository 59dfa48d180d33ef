// Why a match matched: the kind and text of each significant token it spans, what each guarded
// token passed, and what every text-structure measure the pattern reads says at each token.
//
// An Explainer is built once per explanation: it lexes the input under the pattern's shapes and
// runs exactly the analyses the pattern reads (its axes), each once per distinct group or grain.
// `explain` then reads them at the tokens of one match; it changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analyses.h"
#include "engine/result.h"
#include "fields/echo.h"
#include "fields/gravity.h"
#include "fields/byte_frames.h"
#include "fields/stress.h"
#include "fields/templates.h"
#include "lang/ast.h"
#include "lang/supertoken.h"
#include "lang/templates_rarity.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "token/token.h"
#include "typed/orbit.h"

namespace vesk::explain {

// What a pattern reads, each list keeping a value once, in order of first appearance in a
// depth-first, left-to-right walk.
struct Axes {
    std::vector<ast::Scope> scopes;  // of the relative magnitude predicates
    std::vector<orbit::OrbitGroup> echo_groups;
    std::vector<templates::Rarity> rarities;
    std::vector<ast::Grain> seam_grains;
    std::vector<ast::Grain> ambiguous_grains;
    std::vector<ast::Grain> gravity_grains;
    std::vector<ast::PeriodRef> periods;
    // The same shared input (by identity) under an equal group is one join.
    std::vector<std::pair<ast::SharedInput, orbit::OrbitGroup>> joins;
    bool magnitude = false;
    bool spectral = false;
    bool order = false;
    bool nesting = false;
    bool constructs = false;
    bool phase = false;
    bool fields = false;

    // Adds what the tree reads.
    static void gather(const ast::Pattern& pattern, Axes& axes);
    // Adds what one atom reads (a token class: each of its members).
    static void atom(const ast::Atom& atom, Axes& axes);
};

// "window", "phase", "regime", "echo", "enclosing", "key NAME".
std::string scope_name(const ast::Scope& scope);

struct Echoes {
    orbit::OrbitGroup group;
    echo::EchoField field;
};

struct Cuts {
    ast::Grain grain = ast::Grain::Token;
    std::vector<uint64_t> offsets;  // ascending byte offsets
};

struct Join {
    ast::SharedInput other;
    orbit::OrbitGroup group;
    std::vector<std::string> keys;  // sorted, each once
};

struct Reading {
    std::string token;
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;
    const char* axis = "";
};

struct Explanation {
    std::vector<std::pair<std::string, std::string>> tokens;  // (kind name, text)
    std::vector<std::string> guards;
    std::vector<Reading> readings;
    std::string route;
};

// One input with its lex and the analyses the pattern's axes need. A part the axes do not ask
// for is absent (none), which is not the same as an empty one.
struct Explainer {
    std::string_view text;  // borrowed
    custom::ShapeSet shapes;
    std::vector<token::Token> tokens;  // whitespace included
    Axes axes;

    std::vector<Echoes> echoes;
    std::vector<Cuts> seams;
    std::vector<Cuts> ambiguities;
    std::vector<gravity::Readings> gravities;
    std::vector<Join> joins;
    // Over a plain lex; looked up by token index.
    std::optional<std::vector<engine::ContextReading>> windows;
    std::optional<engine::RelationContext> relations;
    std::optional<spectral::SpectralField> spectrum;
    std::optional<std::vector<uint8_t>> order;
    std::optional<templates::Mining> mining;
    std::optional<stress::StressField> nesting;
    std::optional<std::vector<uint32_t>> live_periods;  // most agreeing first
    std::optional<std::vector<int64_t>> significant_index;  // -1 for whitespace
    std::optional<supertoken::SuperContext> constructs;
    std::optional<std::vector<uint32_t>> field_numbers;

    // Never fails on any input.
    static Explainer build(const ast::Pattern& pattern, std::string_view text, const custom::ShapeSet& shapes);

    // The match's significant tokens (those wholly inside its span), their guards and readings.
    Explanation explain(const engine::Match& match, std::string route) const;

    // (kind name, text) of each significant token wholly inside [start, end).
    std::vector<std::pair<std::string, std::string>> tokens_in(size_t start, size_t end) const;

    // The name of a token's kind; a custom id takes the first shape or kind of that id in this
    // set, then in the built-in library, else "custom".
    std::string kind_name(token::TokenKind kind) const;
};

// What a guarded kind's token passed to be that kind; none for an unguarded kind.
std::optional<std::string> guard_of(token::TokenKind kind);

// Whitespace, punctuation, brackets and other bytes carry no key a join could compare.
inline bool unkeyed_kind(token::KindTag tag) {
    using token::KindTag;
    return tag == KindTag::Whitespace || tag == KindTag::Punct || tag == KindTag::Open || tag == KindTag::Close ||
           tag == KindTag::Other;
}

// The identity, case, ... group names; a typed relation's group takes the relation's keyword.
std::string group_name(const orbit::OrbitGroup& group);

// The label of the scan-ladder rung that answers the pattern over these bytes, read by scanning
// them again with the trace recorder held; "no route recorded" when no scan rung was recorded.
std::string route_of(const compiled::CompiledPattern& p, std::string_view bytes);

// The route, then the explanation of a match of `p` found in (or held against) these bytes.
Explanation explain_match(const compiled::CompiledPattern& p, std::string_view bytes, const engine::Match& match);

}  // namespace vesk::explain
