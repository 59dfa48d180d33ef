// The parser's frame: entry points with the `(?empty:...)` directive, alternation, sequence,
// quantifiers and binds, the small readers every parse step uses, and the checks made on the
// finished tree before it is normalised.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/stack.h"
#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lang/nfa_analysis.h"
#include "lang/ast_rewrite.h"
#include "lang/parser.h"

namespace vesk::parser {

std::string ParseError::display() const { return fmt::format("pattern error at byte {}: {}", pos, msg); }

namespace {

// Length of the leading Unicode white space.
size_t leading_white_space(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto d = utf8::decode_one_lossy(text, i);
        if (d.cp == 0xFFFD || !unicode::is_white_space(d.cp)) break;
        i += d.len;
    }
    return i;
}

bool resume_well_placed(const ast::Pattern& tree) {
    const ast::Pattern* lead = &tree;
    const ast::Pattern* rest_begin = nullptr;
    const ast::Pattern* rest_end = nullptr;
    if (const auto* c = tree.as<ast::Pattern::Concat>(); c && !c->items.empty()) {
        lead = &c->items.front();
        rest_begin = c->items.data() + 1;
        rest_end = c->items.data() + c->items.size();
    }
    if (!lead->leads_with_resume() && lead->mentions_resume()) return false;
    // A walk per item: the loop asks for the wide reserve, and moves on to a fresh stack once an
    // item's walk has hopped, so the items' walks do not each hop.
    return stack::deep(
        [&] {
            return !stack::each_child(static_cast<size_t>(rest_end - rest_begin),
                                      [&](size_t i) { return rest_begin[i].mentions_resume(); });
        },
        stack::WIDE_RESERVE);
}

const char* written_form(ast::AltMode mode) {
    switch (mode) {
        case ast::AltMode::First: return "|";
        case ast::AltMode::Longest: return "||";
        case ast::AltMode::Committed: return "|>";
    }
    return "|";
}

// A "{" after a node starts a kind predicate, not a count, when a byte other than digits, commas
// and spaces comes before any "}".
bool brace_opens_predicate(std::string_view text, size_t brace) {
    for (size_t i = brace + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') return false;
        if (!((c >= '0' && c <= '9') || c == ',' || c == ' ')) return true;
    }
    return false;
}

bool is_name_start(uint8_t c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_byte(uint8_t c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// A class of kinds that a quantity predicate can be spread over: not negated, nothing intersected
// or removed, every member a kind of Percent, ByteSize, Duration, Quantity or Custom.
bool is_quantity_kind_class(const ast::Atom& atom) {
    const auto* c = atom.as<ast::Atom::Class>();
    if (!c || c->cls->negated || !c->cls->all.empty() || !c->cls->none.empty()) return false;
    for (const ast::Atom& m : c->cls->any) {
        const auto* k = m.as<ast::Atom::Kind>();
        if (!k) return false;
        const auto t = k->kind.tag;
        if (t != token::KindTag::Percent && t != token::KindTag::ByteSize && t != token::KindTag::Duration &&
            t != token::KindTag::Quantity && t != token::KindTag::Custom)
            return false;
    }
    return true;
}

// A count past what the engines count is more than any input holds (no input has more tokens
// than a 32-bit offset counts): as a maximum it is no limit; as a minimum it reads as the largest
// count, which only passes that take nothing can meet. Only counts past a machine word are refused.
bool beyond_any_input(const std::optional<uint64_t>& top) {
    return top && *top > ast::Pattern::Repeat::MAX_COUNT;
}

// Copies a quantity predicate onto every member kind of the class.
void spread_over_class(ast::Atom& class_atom, const ast::Pattern& predicate) {
    const auto* pa = predicate.as<ast::Pattern::Atom>();
    auto* c = std::get_if<ast::Atom::Class>(&class_atom.node);
    if (!pa || !c) return;
    for (ast::Atom& m : c->cls->any) {
        const token::TokenKind k = m.as<ast::Atom::Kind>()->kind;
        if (const auto* kp = pa->atom.as<ast::Atom::KindPred>()) {
            m = ast::Atom(ast::Atom::KindPred{k, kp->pred});
        } else if (const auto* km = pa->atom.as<ast::Atom::KindMag>()) {
            m = ast::Atom(ast::Atom::KindMag{k, km->pred});
        }
    }
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------------------

PResult<ast::Pattern> parse(std::string_view text, const typed::Names& names) {
    const size_t lead = leading_white_space(text);
    const std::string_view trimmed = text.substr(lead);
    constexpr std::string_view directive = "(?empty:";
    if (trimmed.substr(0, directive.size()) != directive) return parse_full(text, names);
    const size_t close = trimmed.find(')', directive.size());
    if (close == std::string_view::npos) return vesk::err(ParseError{text.size(), "unterminated (?empty:...) directive"});
    const std::string_view reading =
        unicode::trim(trimmed.substr(directive.size(), close - directive.size()));
    if (reading != "thompson" && reading != "perl")
        return vesk::err(ParseError{lead + directive.size(),
                              fmt::format("unknown empty-loop reading (?empty:{}); the readings are `thompson` and `perl`",
                                          reading)});
    // Both readings give the same tree; errors in the body count from the start of the whole text.
    const size_t body_at = lead + close + 1;
    auto tree = parse_full(text.substr(body_at), names);
    if (!tree) {
        ParseError e = std::move(tree).error();
        e.pos += body_at;
        return vesk::err(std::move(e));
    }
    return tree;
}

PResult<ast::Pattern> parse_full(std::string_view text, const typed::Names& names) {
    Parser p(text, names);
    auto tree = p.parse_alt();
    if (!tree) return tree;
    p.skip_spaces();
    if (!p.at_end()) return vesk::err(p.perr(p.pos, "unexpected trailing input"));
    if (!resume_well_placed(tree.value()))
        return vesk::err(p.perr(text.size(), "\\G may only begin a pattern, where it says a match abuts the previous one"));
    if (tree->mentions_reset_start() && nfa::needs_set_engine_unless(tree.value(), false))
        return vesk::err(p.perr(text.size(),
                         "\\K cannot be combined with a balanced group, a field anchor, a property anchor, a "
                         "sub-pattern assertion or a whitespace atom"));
    return ast::normalize(std::move(tree).value());
}

// ---- Alternation and sequence ----------------------------------------------------------------

std::optional<ParseError> Parser::enter() {
    if (depth + 1 > depth_limit) return perr(pos, fmt::format("pattern nests deeper than {} groups", depth_limit));
    ++depth;
    return std::nullopt;
}

// Every group's branches and items are parsed in a loop under here: it asks for the wide reserve,
// so that a long alternation or sequence deep in a pattern moves to a fresh stack once, not once
// per atom.
PResult<ast::Pattern> Parser::parse_alt() {
    return stack::deep([&] { return parse_alt_here(); }, stack::WIDE_RESERVE);
}

PResult<ast::Pattern> Parser::parse_alt_here() {
    if (auto e = enter()) return vesk::err(std::move(*e));
    std::vector<ast::Pattern> branches;
    std::optional<ast::AltMode> mode;
    auto first = parse_concat();
    if (!first) return first;
    branches.push_back(std::move(first).value());
    // A branch may be a group whose parse checks the stack below this loop.
    std::optional<ParseError> failed;
    stack::each_step([&] {
        skip_spaces();
        if (!peek_is('|')) return false;
        const size_t bar = pos++;
        ast::AltMode kind = ast::AltMode::First;
        if (peek_is('|')) {
            ++pos;
            kind = ast::AltMode::Longest;
        } else if (peek_is('>')) {
            ++pos;
            kind = ast::AltMode::Committed;
        }
        if (mode && *mode != kind) {
            failed = perr(bar, fmt::format("mixed alternation kinds ({} then {}) at one level; parenthesize to say "
                                           "which binds tighter",
                                           written_form(*mode), written_form(kind)));
            return false;
        }
        mode = kind;
        auto next = parse_concat();
        if (!next) {
            failed = std::move(next).error();
            return false;
        }
        branches.push_back(std::move(next).value());
        return true;
    });
    if (failed) return vesk::err(std::move(*failed));
    leave();
    if (branches.size() == 1) return std::move(branches.front());
    return ast::Pattern(ast::Pattern::Alt{std::move(branches), *mode});
}

PResult<ast::Pattern> Parser::parse_concat() {
    std::vector<ast::Pattern> items;
    bool done = false;
    // The next item with its quantifier and bind; `done` at the sequence's end.
    auto next_item = [&]() -> PResult<ast::Pattern> {
        skip_spaces();
        const char stop = at_end() ? ')' : text[pos];
        if (stop == ')' || stop == '|' || stop == ']' || stop == '}') {
            done = true;
            return ast::Pattern(ast::Pattern::Empty{});
        }

        auto atom = parse_atom();
        if (!atom) return atom;
        ast::Pattern node = std::move(atom).value();

        // A kind predicate in braces right after a kind, or after a class of quantity kinds.
        if (peek_is('{') && brace_opens_predicate(text, pos)) {
            if (const auto* a = node.as<ast::Pattern::Atom>()) {
                if (const auto* k = a->atom.as<ast::Atom::Kind>()) {
                    auto pred = parse_kind_predicate(k->kind);
                    if (!pred) return pred;
                    node = std::move(pred).value();
                } else if (is_quantity_kind_class(a->atom)) {
                    auto pred = parse_kind_predicate(token::TokenKind::Quantity);
                    if (!pred) return pred;
                    ast::Atom spread = a->atom;
                    spread_over_class(spread, pred.value());
                    node = ast::Pattern(ast::Pattern::Atom{std::move(spread)});
                }
            }
        }

        // One quantifier, its lazy mark and its possessive mark, with no space before any.
        if (!at_end()) {
            const char q = text[pos];
            bool quantified = true;
            if (q == '*' || q == '+' || q == '?') {
                ++pos;
                const auto greed = peek_is('?') ? (++pos, ast::Greediness::Lazy) : ast::Greediness::Greedy;
                if (q == '*') node = ast::Pattern::Star{std::move(node), greed};
                else if (q == '+') node = ast::Pattern::Plus{std::move(node), greed};
                else node = ast::Pattern::Opt{std::move(node), greed};
            } else if (q == '{') {
                ++pos;
                auto bottom = parse_number();
                if (!bottom) return vesk::err(std::move(bottom).error());
                std::optional<uint64_t> top = bottom.value();
                if (peek_is(',')) {
                    ++pos;
                    if (peek_is('}')) {
                        top.reset();
                    } else {
                        auto t = parse_number();
                        if (!t) return vesk::err(std::move(t).error());
                        top = t.value();
                    }
                }
                if (!peek_is('}')) return vesk::err(perr(pos, "expected '}' to close a quantifier"));
                ++pos;
                const auto greed = peek_is('?') ? (++pos, ast::Greediness::Lazy) : ast::Greediness::Greedy;
                node = ast::Pattern::Repeat{std::move(node), std::min(bottom.value(), ast::Pattern::Repeat::MAX_COUNT),
                                            beyond_any_input(top) ? std::nullopt : top, greed};
            } else {
                quantified = false;
            }
            if (quantified && peek_is('+')) {
                ++pos;
                node = ast::Pattern::Atomic{std::move(node)};
            }
        }

        // A bind: `:name`, or `::name` for the list form.
        if (peek_is(':')) {
            ++pos;
            const bool list = peek_is(':');
            if (list) ++pos;
            auto name = parse_name();
            if (!name) return vesk::err(std::move(name).error());
            if (node.binds_anything()) {
                std::vector<std::string> inner;
                node.collect_capture_names(inner);
                ast::rename_registers(node, inner, name.value());
            }
            node = ast::Pattern::Bind{std::move(name).value(), list, std::move(node)};
        }
        return node;
    };
    // An item may be a group whose parse checks the stack below this loop.
    std::optional<ParseError> failed;
    stack::each_step([&] {
        auto item = next_item();
        if (!item) failed = std::move(item).error();
        if (!item || done) return false;
        items.push_back(std::move(item).value());
        return true;
    });
    if (failed) return vesk::err(std::move(*failed));
    if (items.empty()) return ast::Pattern(ast::Pattern::Empty{});
    if (items.size() == 1) return std::move(items.front());
    return ast::Pattern(ast::Pattern::Concat{std::move(items)});
}

// ---- Readers ---------------------------------------------------------------------------------

PResult<size_t> Parser::parse_number() {
    const size_t start = pos;
    size_t value = 0;
    bool overflow = false;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
        const size_t d = peek() - '0';
        if (__builtin_mul_overflow(value, size_t{10}, &value) || __builtin_add_overflow(value, d, &value))
            overflow = true;
        ++pos;
    }
    if (pos == start) return vesk::err(perr(pos, "expected a number"));
    if (overflow) return vesk::err(perr(pos, "invalid number"));
    return value;
}

PResult<std::string> Parser::parse_name() {
    if (at_end() || !is_name_start(peek())) return vesk::err(perr(pos, "expected a register name"));
    const size_t start = pos;
    while (!at_end()) {
        if (is_name_byte(peek())) {
            ++pos;
        } else if (peek() == '.' && pos + 1 < text.size() && is_name_start(static_cast<uint8_t>(text[pos + 1]))) {
            pos += 2;
        } else {
            break;
        }
    }
    return std::string(text.substr(start, pos - start));
}

PResult<Unit> Parser::expect(char c) {
    skip_spaces();
    if (!peek_is(c)) return vesk::err(perr(pos, fmt::format("expected '{}'", c)));
    ++pos;
    return Unit{};
}

PResult<CountRange> Parser::parse_count_range() {
    if (!peek_is('{')) return CountRange{1, std::nullopt};
    ++pos;
    auto bottom = parse_number();
    if (!bottom) return vesk::err(std::move(bottom).error());
    CountRange range{bottom.value(), bottom.value()};
    if (peek_is(',')) {
        ++pos;
        size_t look = pos;
        while (look < text.size() && text[look] == ' ') ++look;
        if (peek_at_is(look, '}')) {
            range.at_most.reset();
            auto close = expect('}');
            if (!close) return vesk::err(std::move(close).error());
            return range;
        }
        auto top = parse_number();
        if (!top) return vesk::err(std::move(top).error());
        range.at_most = top.value();
    }
    auto close = expect('}');
    if (!close) return vesk::err(std::move(close).error());
    if (range.at_most && *range.at_most < range.at_least)
        return vesk::err(perr(pos, "a count whose top is below its bottom can never be met"));
    return range;
}

PResult<ast::Grain> Parser::gravity_grain() {
    if (!peek_is(':')) return ast::Grain::Token;
    ++pos;
    auto name = parse_name();
    if (!name) return vesk::err(std::move(name).error());
    if (name.value() == "byte") return ast::Grain::Byte;
    if (name.value() == "token") return ast::Grain::Token;
    if (name.value() == "super") return ast::Grain::Super;
    return vesk::err(perr(pos, fmt::format("unknown grain {} (use byte, token, super)", stdmsg::debug_quote(name.value()))));
}

}  // namespace vesk::parser
