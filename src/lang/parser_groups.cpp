// Groups, assertions, lenses and anchors: the constructs `parse_atom` recognises by their first
// characters and hands on. Modifier groups `(?>...)` and `(?orbit:G ...)`, edit groups `(...)~k`,
// assertions and literal guards after `~`/`!~`, and every word after `@` (a lens, which is a
// ready-made sub-pattern, or an anchor word over a text-structure field or a second input).
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>

#include "base/stdmsg.h"
#include "io/files.h"
#include "lang/nfa_analysis.h"
#include "lang/gravity_key.h"
#include "lang/ast_rewrite.h"
#include "lang/parser.h"
#include "lang/parser_nodes.h"
#include "token/lexer.h"

namespace vesk::parser {

using ast::AnchorKind;
using ast::Atom;
using ast::Pattern;
using token::TokenKind;

namespace {

// Small builders for the nodes that `lens` assembles. Each returns a fresh value, so a lens used
// twice in one pattern shares no nodes and `set_orbit` can change one use without touching the
// other.
Pattern any_node() { return atom_node(Atom(Atom::Any{})); }
Pattern lit_node(std::string_view s) { return atom_node(ast::literal(std::string(s))); }
Pattern concat(std::vector<Pattern> items) { return Pattern(Pattern::Concat{std::move(items)}); }
Pattern alt_first(std::vector<Pattern> items) { return Pattern(Pattern::Alt{std::move(items), ast::AltMode::First}); }
Pattern star_any() { return Pattern(Pattern::Star{any_node(), ast::Greediness::Greedy}); }

// The shortest decimal text that reads back to the same double, never with an exponent.
std::string shortest(double v) {
    // Fixed notation writes out each zero, so a very large or very small double takes more than
    // 300 characters; 400 leaves room for both ends of the range.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The ready-made sub-pattern a lens word names; each use builds its own.
std::optional<Pattern> lens(std::string_view word) {
    // A word followed by a round-bracket pair with any run of tokens inside, so `f()` fits as well
    // as `f(a, b)`: the inner star accepts an empty run.
    if (word == "call")
        return concat({kind_node(TokenKind::Word), Pattern(Pattern::Balanced{token::BracketKind::Paren, star_any()})});
    if (word == "block") return Pattern(Pattern::Balanced{token::BracketKind::Brace, star_any()});
    // The bracket kind is left unset here, where `call` and `block` each name one.
    if (word == "nesting") return Pattern(Pattern::Balanced{std::nullopt, star_any()});
    if (word == "string") return kind_node(TokenKind::Quoted);
    if (word == "number") return kind_node(TokenKind::Number);
    if (word == "ident") return kind_node(TokenKind::Word);
    if (word == "assignment") return concat({kind_node(TokenKind::Word), lit_node("=")});
    // The two separators are ordered alternatives in `First` mode, with `:` tried before `=`.
    if (word == "kv") return concat({kind_node(TokenKind::Word), alt_first({lit_node(":"), lit_node("=")})});
    // The second dash is optional, so one dash or two may stand before the word.
    if (word == "flag")
        return concat({lit_node("-"), Pattern(Pattern::Opt{lit_node("-"), ast::Greediness::Greedy}),
                       kind_node(TokenKind::Word)});
    // The `Plus` demands at least one comma and item after the first, so `a,b` is a list and a
    // lone `a` is not. Each item is a single token.
    if (word == "list")
        return concat({any_node(), Pattern(Pattern::Plus{concat({lit_node(","), any_node()}), ast::Greediness::Greedy})});
    // A two-dot range is spelled as two literal atoms in a row, while `-` and `:` are one atom
    // each.
    if (word == "range")
        return concat({kind_node(TokenKind::Number),
                       alt_first({concat({lit_node("."), lit_node(".")}), lit_node("-"), lit_node(":")}),
                       kind_node(TokenKind::Number)});
    // No value means "not a lens" and is not an error yet: `parse_lens` goes on to try the word as
    // an anchor.
    return std::nullopt;
}

// A whole file by path, or why not (a FIFO or device is refused rather than waited on).
Result<std::string, std::string> read_whole_file(const std::string& path) {
    // The I/O error is flattened to its display text, because `echo_anchor` puts it inside a parse
    // error that carries a position.
    Result<std::string, files::IoError> bytes = files::read_path(path);
    if (bytes.is_err()) return vesk::err(bytes.error().display());
    return std::move(*bytes);
}

}  // namespace

// ---- Orbit scopes ----------------------------------------------------------------------------

void set_orbit(Pattern& pattern, const orbit::OrbitGroup& group) {
    // Walks the tree in place and stamps the group on whatever can carry one. The branches are
    // picked at compile time per node type, and a type with no branch, such as a literal guard, is
    // left as it was. A new node type that holds sub-patterns or atoms needs its own branch here,
    // or the scope will silently stop at it.
    std::visit(
        [&](auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom>) {
                ast::set_orbit(n.atom, group);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (Pattern& item : n.items) set_orbit(item, group);
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Assert> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                set_orbit(*n.sub, group);
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                // The members of an edit group are bare atoms and not patterns, so they are
                // stamped directly instead of through the recursion.
                for (ast::EditAtom& m : n.members) ast::set_orbit(m.atom, group);
            } else if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                // Of the anchors, just the echo and second-input kinds store a group. Both are
                // built with a default one in this parser, and this is where an enclosing scope
                // replaces it.
                if (auto* e = std::get_if<AnchorKind::Echo>(&n.kind.node)) e->group = group;
                else if (auto* j = std::get_if<AnchorKind::Joined>(&n.kind.node)) j->group = group;
            }
        },
        pattern.node);
}

// ---- Modifier groups -------------------------------------------------------------------------

PResult<Pattern> Parser::parse_modifier_group() {
    // Entered with the opening parenthesis already read and `pos` on the `?`; both forms below
    // read their own closing parenthesis.
    ++pos;  // the `?`
    if (peek_is('>')) {
        ++pos;
        auto body = parse_alt();
        if (!body) return body;
        auto close = expect(')');
        if (!close) return vesk::err(std::move(close).error());
        return Pattern(Pattern::Atomic{std::move(body).value()});
    }
    auto modifier = parse_name();
    if (!modifier) return vesk::err(std::move(modifier).error());
    if (modifier.value() != "orbit")
        return vesk::err(perr(pos, fmt::format("unknown group modifier (?{}...); the modifier axis is `orbit`", modifier.value())));
    auto colon = expect(':');
    if (!colon) return vesk::err(std::move(colon).error());
    auto name = parse_name();
    if (!name) return vesk::err(std::move(name).error());
    auto group = orbit::OrbitGroup::parse(name.value());
    if (!group) return vesk::err(perr(pos, fmt::format("unknown orbit group {}", stdmsg::debug_quote(name.value()))));
    // The slash suffix refines a group that has already been parsed by name, so `/24` replaces
    // `*group` with a subnet relation of 24 bits.
    if (peek_is('/')) {
        ++pos;
        auto prefix = parse_number();
        if (!prefix) return vesk::err(std::move(prefix).error());
        // Checked before the narrowing to one byte below; without it a length of 280 would become
        // 24.
        if (prefix.value() > 128) return vesk::err(perr(pos, "a prefix length is at most 128"));
        if (group->tag != orbit::OrbitGroup::Tag::Typed || group->relation.tag != typed::Relation::Tag::Subnet)
            return vesk::err(perr(pos, "only the subnet rung takes a prefix length after a slash"));
        group = orbit::OrbitGroup::typed(typed::Relation::subnet(static_cast<uint8_t>(prefix.value())));
    }
    // `orbit_scope` is set for as long as the body is being parsed, so a scope met inside that
    // body finds it set and is refused here.
    if (orbit_scope) return vesk::err(perr(pos, "an orbit scope cannot stand inside another"));
    orbit_scope = *group;
    auto body = parse_alt();
    // Cleared before the result is looked at, so that a body that fails to parse does not leave
    // the parser believing it is still inside a scope.
    orbit_scope.reset();
    if (!body) return body;
    auto close = expect(')');
    if (!close) return vesk::err(std::move(close).error());
    Pattern scoped = std::move(body).value();
    // The group is applied once the body is complete, in one pass over the finished tree, so the
    // code that builds the inner nodes does not need to know about it.
    set_orbit(scoped, *group);
    return scoped;
}

// ---- Edit groups -----------------------------------------------------------------------------

PResult<Pattern> Parser::edit_group(size_t, Pattern group, uint8_t edits) {
    // Turns an already parsed group into a flat list of single-token members. A group of one item
    // is not wrapped in a `Concat`, so it becomes a list of one. The group is consumed: its atoms
    // are moved out.
    std::vector<Pattern> items;
    if (auto* c = group.as<Pattern::Concat>()) items = std::move(c->items);
    else items.push_back(std::move(group));
    std::vector<ast::EditAtom> members;
    members.reserve(items.size());
    for (Pattern& item : items) {
        if (auto* a = item.as<Pattern::Atom>()) {
            members.push_back(ast::EditAtom{std::move(a->atom), std::nullopt});
            continue;
        }
        // A binding is accepted if it wraps an atom directly; its name and list flag travel with
        // the member. A binding around anything else, even another binding, falls through to the
        // error.
        if (auto* b = item.as<Pattern::Bind>()) {
            if (auto* a = b->sub->as<Pattern::Atom>()) {
                members.push_back(ast::EditAtom{std::move(a->atom), std::make_pair(b->name, b->list)});
                continue;
            }
        }
        return vesk::err(perr(pos, "a ~k group holds single-token atoms - a kind, a literal, a class, a predicate or a byte "
                                   "pattern, each optionally bound - and this one holds something that matches a run"));
    }
    // With as many edits as atoms every atom could be edited away. Over three atoms `~2` is
    // accepted and `~3` is refused; an empty group is refused for any count, since zero is not
    // under zero.
    if (edits >= members.size())
        return vesk::err(perr(pos, fmt::format("~{} over {} atom(s) matches a run that resembles none of them; the count "
                                               "stands under the number of atoms",
                                               edits, members.size())));
    return Pattern(Pattern::Within{std::move(members), edits});
}

// ---- Assertions and guards -------------------------------------------------------------------

PResult<Pattern> Parser::parse_assertion(bool negated) {
    // Called after the `~` or `!~`, with `negated` telling which. The look starts as plain ahead,
    // and one of `#`, `>` or `<` replaces it; what follows must then be a quoted literal or a
    // parenthesised sub-pattern.
    ast::Look look{ast::Look::Ahead{}};
    if (peek_is('#')) {
        ++pos;
        auto range = parse_count_range();
        if (!range) return vesk::err(std::move(range).error());
        look.look = ast::Look::InGroup{range->at_least, range->at_most};
    } else if (peek_is('>')) {
        // The window size comes first and the count range second, so `~>3{2}(...)` reads as a
        // window of 3 and a count of 2.
        ++pos;
        auto window = parse_number();
        if (!window) return vesk::err(std::move(window).error());
        if (window.value() == 0) return vesk::err(perr(pos, "a proximity window of zero tokens can never hold a match"));
        auto range = parse_count_range();
        if (!range) return vesk::err(std::move(range).error());
        // Only the lower count is held against the window: `~>3{4}(...)` can never be met and is
        // refused, while an upper count above the window merely sets no extra limit.
        if (window.value() < range->at_least)
            return vesk::err(perr(pos, "a window cannot hold more occurrences than it holds tokens"));
        look.look = ast::Look::Within{window.value(), range->at_least, range->at_most};
    } else if (peek_is('<')) {
        ++pos;
        look.look = ast::Look::Behind{};
    }

    // A quoted literal becomes a `Guard`, which stores the text and the negation but no look. The
    // other looks are therefore refused here, since the node would have nowhere to keep them.
    if (peek_is('"')) {
        if (std::holds_alternative<ast::Look::Behind>(look.look))
            return vesk::err(perr(pos, "a literal guard reads the forward window; use ~<(\"lit\") for a backward assertion"));
        if (!std::holds_alternative<ast::Look::Ahead>(look.look))
            return vesk::err(perr(pos, "a counted assertion takes a parenthesised sub-pattern; write ~>3{2}(\"lit\"), not "
                                       "~>3{2}\"lit\""));
        auto lit = read_quoted();
        if (!lit) return vesk::err(std::move(lit).error());
        return Pattern(Pattern::Guard{std::move(lit).value(), negated});
    }

    auto open = expect('(');
    if (!open) return vesk::err(std::move(open).error());
    auto sub = parse_alt();
    if (!sub) return sub;
    auto close = expect(')');
    if (!close) return vesk::err(std::move(close).error());
    // This has to wait until the sub-pattern is parsed, as the bound is computed from its tree.
    if (std::holds_alternative<ast::Look::Behind>(look.look) && !nfa::bounded_max_len(sub.value()))
        return vesk::err(perr(pos, "a backward assertion needs a bounded sub-pattern; `*`, `+` and `{m,}` have no fixed length"));
    return Pattern(Pattern::Assert{std::move(sub).value(), negated, std::move(look)});
}

// ---- Lenses and anchor words -----------------------------------------------------------------

PResult<Pattern> Parser::parse_lens() {
    // Lens words are tried before anchor words, so a name added to both would be read as the lens.
    auto word = parse_name();
    if (!word) return vesk::err(std::move(word).error());
    if (auto l = lens(word.value())) return std::move(*l);
    return anchor_word(word.value());
}

// The word itself has been read; each branch reads the suffix its own word allows and leaves `pos`
// just after it. Without a branch of its own a word ends in the error at the bottom.
PResult<Pattern> Parser::anchor_word(const std::string& word) {
    // `:byte`, `:token`, `:super` read only when the colon follows at once.
    auto colon_grain = [&](ast::Grain dflt) -> PResult<ast::Grain> {
        // With no colon nothing is consumed and the caller's default stands, so `@seam` gives the
        // token grain and `@ambiguous` the byte grain.
        if (!peek_is(':')) return dflt;
        ++pos;
        auto name = parse_name();
        if (!name) return vesk::err(std::move(name).error());
        auto g = ast::parse_grain(name.value());
        if (!g)
            return vesk::err(perr(pos, fmt::format("unknown grain {} (use byte, token, super)", stdmsg::debug_quote(name.value()))));
        return *g;
    };

    if (word == "seam" || word == "ambiguous") {
        const bool seam = word == "seam";
        auto g = colon_grain(seam ? ast::Grain::Token : ast::Grain::Byte);
        if (!g) return vesk::err(std::move(g).error());
        if (seam) return anchor_node(AnchorKind::Seam{g.value()});
        return anchor_node(AnchorKind::Ambiguous{g.value()});
    }
    if (word == "strain") return gravity_anchor(word, ast::GravityReading::Strain);
    if (word == "bound") return gravity_anchor(word, ast::GravityReading::Bound);
    if (word == "kin") {
        auto g = gravity_grain();
        if (!g) return vesk::err(std::move(g).error());
        auto open = expect('(');
        if (!open) return vesk::err(std::move(open).error());
        auto example = read_quoted();
        if (!example) return vesk::err(std::move(example).error());
        auto close = expect(')');
        if (!close) return vesk::err(std::move(close).error());
        // The key is computed just to prove that the example names a type at this grain. The node
        // keeps the grain and the text, not the key.
        if (!gravity::example_key(g.value(), example.value()))
            return vesk::err(perr(pos, fmt::format("@kin example {} names no type at this grain: one byte at :byte, a token "
                                                   "otherwise",
                                                   stdmsg::debug_quote(example.value()))));
        return anchor_node(AnchorKind::Kin{g.value(), std::move(example).value()});
    }
    if (word == "nested") {
        if (!peek_is('>')) return vesk::err(perr(pos, "@nested needs a > threshold, e.g. @nested>2"));
        ++pos;
        const bool or_equal = peek_is('=');
        if (or_equal) ++pos;
        auto n = parse_number();
        if (!n) return vesk::err(std::move(n).error());
        // A depth past two bytes would keep only its low bits and test something else entirely.
        if (n.value() > std::numeric_limits<uint16_t>::max())
            return vesk::err(perr(pos, fmt::format("@nested threshold {} names no depth ({})", n.value(), stdmsg::int_too_large)));
        // The node stores the least depth that passes, so `@nested>2` stores 3 and `@nested>=2`
        // stores 2. For `>65535` the sum is held at 65535, because 65536 would narrow to 0 and let
        // every depth through.
        const size_t least = or_equal ? n.value() : std::min<size_t>(n.value() + 1, 65535);
        return anchor_node(AnchorKind::Nested{static_cast<uint16_t>(least)});
    }
    if (word == "novel") return echo_anchor(false);
    if (word == "echoed") return echo_anchor(true);
    if (word == "echo") return parse_echo_anchor();
    if (word == "order") {
        if (!peek_is(':')) return vesk::err(perr(pos, "@order needs a direction, e.g. @order:desc"));
        ++pos;
        auto name = parse_name();
        if (!name) return vesk::err(std::move(name).error());
        auto order = ast::parse_time_order(name.value());
        if (!order) return vesk::err(perr(pos, fmt::format("unknown order {} (use asc, desc)", stdmsg::debug_quote(name.value()))));
        return anchor_node(AnchorKind::Order{*order});
    }
    if (word == "phase") return phase_anchor();
    if (word == "shape") {
        if (!peek_is(':')) return vesk::err(perr(pos, "@shape needs a reading, e.g. @shape:rare"));
        ++pos;
        auto name = parse_name();
        if (!name) return vesk::err(std::move(name).error());
        if (name.value() != "rare")
            return vesk::err(perr(pos, fmt::format("unknown shape reading {} (use rare)", stdmsg::debug_quote(name.value()))));
        // A bare `@shape:rare` keeps the `Mean` cut; a `<` suffix replaces it.
        templates::Rarity rarity{templates::Rarity::Mean{}};
        if (peek_is('<')) {
            ++pos;
            const size_t start = pos;
            while (!at_end() && (is_digit(text[pos]) || text[pos] == '.' || text[pos] == '%')) ++pos;
            // The loop above gathers digits, dots and percent signs without checking their order,
            // so `1.2.3%` or an empty run also arrives here. Whether the text is a valid cut is
            // for `Rarity::parse` to decide, and its message is passed on.
            auto cut = templates::Rarity::parse(text.substr(start, pos - start));
            if (!cut) return vesk::err(perr(pos, std::move(cut).error()));
            rarity = cut.value();
        }
        return anchor_node(AnchorKind::Rare{rarity});
    }
    if (word == "super") {
        // Without a colon the anchor asks for the start of a supertoken. With one, a role name is
        // required, and a missing or unknown name is an error and not a return to this meaning.
        if (!peek_is(':')) return anchor_node(AnchorKind::SuperStart{});
        ++pos;
        auto name = parse_name();
        if (!name) return vesk::err(std::move(name).error());
        auto role = supertoken::parse_role(name.value());
        if (!role)
            return vesk::err(perr(pos, fmt::format("unknown supertoken role {} (use call, assign, kv, list, numeric, plain)",
                                                   stdmsg::debug_quote(name.value()))));
        return anchor_node(AnchorKind::SuperRole{*role});
    }
    return vesk::err(perr(pos, fmt::format("unknown lens @{} (use call, block, nesting, string, number, ident, assignment, kv, "
                                           "flag, list, range, seam, nested, ambiguous, novel, echoed, super, phase)",
                                           word)));
}

// Shared by `@strain` and `@bound`, which differ just in `reading`. The parts come in a fixed
// order: optional grain, comparison, number, optional `b`. So `@strain>90` is percentile 90 and
// `@strain<1.5b` is 1.5 bits.
PResult<Pattern> Parser::gravity_anchor(const std::string& word, ast::GravityReading reading) {
    auto g = gravity_grain();
    if (!g) return vesk::err(std::move(g).error());
    auto cmp = parse_cmp();
    if (!cmp)
        return vesk::err(perr(pos, fmt::format("@{0} needs a comparison: a percentile of the input, e.g. @{0}>90, or bits, e.g. "
                                               "@{0}<1.5b",
                                               word)));
    auto number = read_real();
    if (!number) return vesk::err(std::move(number).error());
    ast::Level level;
    if (peek_is('b')) {
        ++pos;
        level.level = ast::Level::Bits{ast::Real::of(number.value())};
    } else {
        const double v = number.value();
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused too. Both 0 and 100 are accepted.
        if (!(v >= 0.0 && v <= 100.0)) {
            // The value goes back into the suggested spelling, so an input of `@strain>150` is
            // answered with `@strain>150b`; an exponent in it would not look like what was typed.
            const std::string shown = shortest(v);
            return vesk::err(perr(pos, fmt::format("{0} is not a percentile, which runs 0 to 100; write b after a value in "
                                                   "bits, e.g. @{1}>{0}b",
                                                   shown, word)));
        }
        level.level = ast::Level::Percentile{ast::Real::of(v)};
    }
    return anchor_node(AnchorKind::Gravity{reading, g.value(), *cmp, level});
}

// Reads `@phase:c`, `@phase:c#r` or `@phase:c/l`: a column alone, a column in the period of a
// given rank, or a column in a period of a given length.
PResult<Pattern> Parser::phase_anchor() {
    if (!peek_is(':')) return vesk::err(perr(pos, "@phase needs a column, e.g. @phase:2"));
    ++pos;
    auto column = parse_number();
    if (!column) return vesk::err(std::move(column).error());
    const size_t c = column.value();
    constexpr size_t max_period = 32;
    if (c > 65535) return vesk::err(perr(pos, fmt::format("@phase:{} names no column ({})", c, stdmsg::int_too_large)));
    // Columns count from 0, so with periods of at most 32 tokens the last possible column is 31.
    // The check above differs just in its message; passing both makes the narrowing below
    // lossless.
    if (c >= max_period)
        return vesk::err(perr(pos, fmt::format("@phase:{} names no column: a period is at most {} tokens", c, max_period)));
    const auto col = static_cast<uint16_t>(c);
    if (peek_is('#')) {
        ++pos;
        auto rank = parse_number();
        if (!rank) return vesk::err(std::move(rank).error());
        const size_t r = rank.value();
        if (r > 65535) return vesk::err(perr(pos, fmt::format("@phase:{}#{} names no period ({})", c, r, stdmsg::int_too_large)));
        // Ranks count from 1, so `#0` is refused rather than taken as the strongest.
        if (r == 0) return vesk::err(perr(pos, fmt::format("@phase:{}#{} names no period: the strongest is #1", c, r)));
        return anchor_node(AnchorKind::PhaseIn{col, ast::PeriodRef{ast::PeriodRef::Rank{static_cast<uint16_t>(r)}}});
    }
    if (peek_is('/')) {
        ++pos;
        auto length = parse_number();
        if (!length) return vesk::err(std::move(length).error());
        const size_t l = length.value();
        if (l >= 65536) return vesk::err(perr(pos, fmt::format("@phase:{}/{} names no period ({})", c, l, stdmsg::int_too_large)));
        // The length must exceed the column: `@phase:2/3` has columns 0 to 2 and is accepted,
        // `@phase:2/2` has no column 2. A length of 1 is refused even for column 0.
        if (l < 2 || l > max_period || l <= c)
            return vesk::err(perr(pos, fmt::format("@phase:{}/{} names no column: a period runs 2 to {} tokens and its columns 0 "
                                                   "to one less",
                                                   c, l, max_period)));
        return anchor_node(AnchorKind::PhaseIn{col, ast::PeriodRef{ast::PeriodRef::Length{static_cast<uint16_t>(l)}}});
    }
    return anchor_node(AnchorKind::Phase{col});
}

// ---- Echo anchors and second inputs ----------------------------------------------------------

PResult<Pattern> Parser::parse_echo_anchor() {
    using E = ast::EchoPred;
    // Every echo form starts with a default group. If the anchor stands inside an orbit scope,
    // `set_orbit` overwrites it once the scope's body has been parsed.
    auto echo = [](E pred) { return anchor_node(AnchorKind::Echo{std::move(pred), orbit::OrbitGroup{}}); };
    // Counts and periods are stored in four bytes; a larger number would wrap into another test.
    auto u32_number = [&](std::string_view what) -> PResult<uint32_t> {
        auto n = parse_number();
        if (!n) return vesk::err(std::move(n).error());
        if (n.value() > std::numeric_limits<uint32_t>::max())
            return vesk::err(perr(pos, fmt::format("{} {} does not fit four bytes ({})", what, n.value(), stdmsg::int_too_large)));
        return static_cast<uint32_t>(n.value());
    };
    if (!peek_is(':')) {
        auto cmp = parse_cmp();
        // A bare `@echo` means a count of at least 2. A comparison without a number is an error,
        // since the number is read as soon as an operator has been found.
        if (!cmp) return echo(E{E::Count{ast::Cmp::Ge, 2}});
        auto n = u32_number("an echo count");
        if (!n) return vesk::err(std::move(n).error());
        return echo(E{E::Count{*cmp, n.value()}});
    }
    ++pos;
    auto name = parse_name();
    if (!name) return vesk::err(std::move(name).error());
    if (name.value() == "period") {
        auto cmp = parse_cmp();
        // Without an operator `@echo:period` carries no number; with one, the period is compared
        // with the value that follows.
        if (!cmp) return echo(E{E::Period{}});
        auto n = u32_number("an echo period");
        if (!n) return vesk::err(std::move(n).error());
        return echo(E{E::PeriodAt{*cmp, n.value()}});
    }
    if (name.value() == "nth") {
        auto cmp = parse_cmp();
        if (!cmp) return vesk::err(perr(pos, "@echo:nth needs an operator, e.g. @echo:nth=3"));
        // The sign is taken off first and the number read as a magnitude, so the zero and size
        // checks below serve both directions and `-0` is refused like `0`.
        const bool negative = peek_is('-');
        if (negative) ++pos;
        auto n = parse_number();
        if (!n) return vesk::err(std::move(n).error());
        if (n.value() == 0)
            return vesk::err(perr(pos, "@echo:nth counts from one, or from the last backwards as -1; there is no zeroth occurrence"));
        // The limit applies to the magnitude, so negating `k` cannot overflow. It also means that
        // -2147483648 is refused although four bytes could hold it.
        if (n.value() > 2147483647)
            return vesk::err(perr(pos, fmt::format("an occurrence index fits four bytes: {}", stdmsg::int_too_large)));
        const auto k = static_cast<int32_t>(n.value());
        return echo(E{E::Nth{*cmp, negative ? -k : k}});
    }
    return vesk::err(perr(pos, fmt::format("unknown echo reading {} (use @echo, @echo>k, @echo:nth=k, @echo:period)",
                                           stdmsg::debug_quote(name.value()))));
}

// `recurs` separates `@echoed` from `@novel`. With no colon the anchor needs no further data; with
// one it names a second input, which is loaded during parsing and carried by the node.
PResult<Pattern> Parser::echo_anchor(bool recurs) {
    if (!peek_is(':')) {
        if (recurs) return anchor_node(AnchorKind::Echoed{});
        return anchor_node(AnchorKind::Novel{});
    }
    // The colon's position is kept so that a missing `@` or an unreadable file is reported where
    // the suffix begins, not where parsing had got to.
    const size_t colon = pos++;
    if (!peek_is('@')) return vesk::err(perr(colon, "a second input is named after the colon: @echoed:@other.log"));
    ++pos;
    std::string name;
    if (peek_is('"')) {
        auto quoted = read_quoted();
        if (!quoted) return vesk::err(std::move(quoted).error());
        name = std::move(quoted).value();
    } else {
        const size_t start = pos;
        while (!at_end()) {
            const char c = text[pos];
            // A bare name runs up to white space or a closing parenthesis, so any other character,
            // a colon included, becomes part of it. A name that contains a space or `)` has to be
            // quoted.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ')') break;
            ++pos;
        }
        name = std::string(text.substr(start, pos - start));
    }
    // Covers both an empty quoted name and an `@` with nothing after it. The `name.front()` below
    // relies on this check.
    if (name.empty()) return vesk::err(perr(pos, "a second input needs a name: @echoed:@other.log"));

    std::shared_ptr<const ast::OtherInput> other;
    // Inputs are kept under the name as written, so naming one twice reads and lexes it once and
    // both anchors share the same object. Two spellings of one path count as two inputs.
    if (auto it = inputs.find(name); it != inputs.end()) {
        other = it->second;
    } else {
        std::string path = name;
        // A relative name is resolved against `base_dir` when there is one; otherwise it is used
        // as it stands. The cache and the stored name keep the written form, while the error shows
        // the resolved path.
        if (names.base_dir != nullptr && name.front() != '/') path = (*names.base_dir / name).string();
        auto bytes = read_whole_file(path);
        if (!bytes) return vesk::err(perr(colon, fmt::format("cannot read the second input {}: {}", path, bytes.error())));
        auto input = std::make_shared<ast::OtherInput>();
        input->name = name;
        input->bytes = std::move(bytes).value();
        // Must follow the move above, because the lexer reads the bytes from their place in
        // `input`; before it, that string is still empty.
        input->tokens = lexer::lex(input->bytes);
        other = input;
        // Reached just after a successful read, so a failed one leaves no entry. The map and the
        // anchor node then share ownership, and from here on the input is seen as const.
        inputs.emplace(name, other);
    }
    // As with the echo anchors, the default group stands unless an enclosing orbit scope replaces
    // it.
    return anchor_node(AnchorKind::Joined{std::move(other), recurs, orbit::OrbitGroup{}});
}

}  // namespace vesk::parser
