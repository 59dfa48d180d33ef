// Kind predicates in braces after a kind atom (`\N{>5}`, `\V{major:1, pre=rc}`, `\I{v6}`): a typed
// predicate over the token's fields, a magnitude test on the kind, or, for timestamps, a
// comparison with an instant held in a register. Also the magnitude body of `\M{...}` and the
// small comparison and real-number readers that anchor words share.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/narrow.h"
#include "base/stdmsg.h"
#include "base/unicode.h"
#include "lang/parser.h"
#include "lang/parser_nodes.h"
#include "values/duration.h"
#include "typed/fields.h"
#include "typed/values.h"

namespace vesk::parser {

using ast::Atom;
using ast::Pattern;
using token::KindTag;
using token::TokenKind;
using typed::Field;
using typed::Op;
using typed::ValueKind;

namespace {

// The ranges are spelled out for ASCII, so the bytes of a multi-byte UTF-8 character are not word
// bytes and end a name.
bool is_word_byte(char c) {
    return c == '_' || is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Accepts one or more word bytes. A leading digit is allowed, so `1` passes, while an empty name
// or one with a space, dash or colon does not.
bool is_register_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_word_byte(c)) return false;
    return true;
}

// Folds both sides, so neither argument has to be in lower case. Adding 32 turns an ASCII capital
// into its small letter, and other bytes must match exactly.
bool eq_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The standard float reader's syntax: an optional sign, then `inf`, `infinity` or `nan` in any
// case, or digits with an optional point (at least one digit) and an optional exponent.
template <class F>
Result<F, std::string> read_float(std::string_view t) {
    // Empty text has its own reason, so the message can tell a missing number from a malformed
    // one.
    if (t.empty()) return vesk::err(std::string(stdmsg::float_empty));
    size_t i = 0;
    // One sign at most is skipped. In `+-5` the second sign stops the digit scan at once, and the
    // zero digit count refuses it.
    if (t[0] == '+' || t[0] == '-') i = 1;
    const std::string_view rest = t.substr(i);
    const bool special = eq_ascii_nocase(rest, "inf") || eq_ascii_nocase(rest, "infinity") || eq_ascii_nocase(rest, "nan");
    if (!special) {
        // The count runs across both sides of the point, so `5.` and `.5` pass with one digit each
        // and a lone `.` fails.
        size_t j = i, digits = 0;
        while (j < t.size() && is_digit(t[j])) ++j, ++digits;
        if (j < t.size() && t[j] == '.') {
            ++j;
            while (j < t.size() && is_digit(t[j])) ++j, ++digits;
        }
        if (digits == 0) return vesk::err(std::string(stdmsg::float_invalid));
        if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
            ++j;
            if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
            size_t exp_digits = 0;
            while (j < t.size() && is_digit(t[j])) ++j, ++exp_digits;
            // An exponent mark needs digits after it. Without this test `1e` would reach the C
            // conversion, which stops at the `e` and returns 1.
            if (exp_digits == 0) return vesk::err(std::string(stdmsg::float_invalid));
        }
        // The scan must end exactly at the end of the text. The C conversion ignores trailing
        // bytes, so `5x` would otherwise read as 5.
        if (j != t.size()) return vesk::err(std::string(stdmsg::float_invalid));
    }
    // A view need not end in a null byte and the C functions require one, hence the copy. A float
    // is read with strtof directly, which avoids rounding first to double and then again to float.
    const std::string z(t);
    if constexpr (std::is_same_v<F, float>) return std::strtof(z.c_str(), nullptr);
    else return std::strtod(z.c_str(), nullptr);
}

// A threshold in hundredths: rounded half away from zero, saturated, NaN as 0.
int32_t hundredths(float v) { return saturate_cast<int32_t>(std::round(v * 100.0f)); }

// Kinds whose tokens carry no field a clause could read.
bool has_no_fields(const TokenKind& kind) {
    // A kind not named here counts as having fields, so a new kind goes on to the field lookup in
    // clause_list unless it is added to this list.
    switch (kind.tag) {
        case KindTag::HexColor:
        case KindTag::Whitespace:
        case KindTag::Punct:
        case KindTag::Open:
        case KindTag::Close:
        case KindTag::Custom:
        case KindTag::Other: return true;
        default: return false;
    }
}

// Decides where a bare JWT key is looked up in clause_list: `alg` goes to the header and a name
// outside this list, such as `sub`, to the payload claims. The match is exact and case-sensitive.
bool is_registered_header(std::string_view w) {
    static constexpr std::string_view names[] = {"alg", "typ", "kid", "cty", "enc", "zip", "jku", "x5u", "crit"};
    for (std::string_view n : names)
        if (w == n) return true;
    return false;
}

// Picks how the value after a JWT key is read. The three time claims are instants, so `exp>...`
// compares times. An empty key, as in `header.`, stands for the part as text, and any other key
// takes the general claim form.
ValueKind jwt_key_kind(std::string_view key) {
    if (key.empty()) return ValueKind::Text;
    if (key == "exp" || key == "nbf" || key == "iat") return ValueKind::Instant;
    return ValueKind::Claims;
}

}  // namespace

// ---- Small readers -------------------------------------------------------------------------

std::optional<ast::Cmp> Parser::parse_cmp() {
    // Each path that returns nothing leaves pos where it was, so a caller can try another reading
    // at the same byte. That includes a `!` with no `=` behind it.
    if (at_end()) return std::nullopt;
    const char c = text[pos];
    const bool eq_next = peek_at_is(pos + 1, '=');
    switch (c) {
        case '!':
            if (!eq_next) return std::nullopt;
            pos += 2;
            return ast::Cmp::Ne;
        case '<':
            // The length follows the lookahead, so `<=` is taken whole and its `=` is not left
            // behind for the number reader.
            pos += eq_next ? 2 : 1;
            return eq_next ? ast::Cmp::Le : ast::Cmp::Lt;
        case '>':
            pos += eq_next ? 2 : 1;
            return eq_next ? ast::Cmp::Ge : ast::Cmp::Gt;
        case '=': ++pos; return ast::Cmp::Eq;
        default: return std::nullopt;
    }
}

// Takes an optional minus, digits and an optional fraction, then lets read_float judge the result.
// A leading `+` and an exponent are not taken: `1e5` reads as 1 and leaves `e5` in the text. On
// failure pos has already passed the bytes it took, and the error is placed there.
PResult<double> Parser::read_real() {
    const size_t start = pos;
    if (peek_is('-')) ++pos;
    while (!at_end() && is_digit(text[pos])) ++pos;
    if (peek_is('.')) {
        ++pos;
        while (!at_end() && is_digit(text[pos])) ++pos;
    }
    const std::string_view taken = text.substr(start, pos - start);
    auto v = read_float<double>(taken);
    if (!v) return vesk::err(perr(pos, fmt::format("expected a number, read {} ({})", stdmsg::debug_quote(taken), v.error())));
    return v.value();
}

// ---- Magnitude bodies ------------------------------------------------------------------------

Result<ast::MagPred, std::string> Parser::magnitude_pred(std::string_view body) {
    using M = ast::MagPred;
    std::string_view t = unicode::trim(body);
    // The word is optional, so `\N{mag>3}` and `\M{>3}` share this reader.
    if (t.substr(0, 3) == "mag") t = unicode::trim(t.substr(3));
    bool upper;
    // The two-byte operators are tested first, or `>=6` would leave `=6` as the number. Just the
    // direction is kept: `>` and `>=` build the same node, as do `<` and `<=`.
    if (t.substr(0, 2) == ">=") upper = true, t.remove_prefix(2);
    else if (t.substr(0, 2) == "<=") upper = false, t.remove_prefix(2);
    else if (t.substr(0, 1) == ">") upper = true, t.remove_prefix(1);
    else if (t.substr(0, 1) == "<") upper = false, t.remove_prefix(1);
    else return vesk::err(std::string("magnitude needs a > or < threshold, e.g. \\M{>6}"));
    t = unicode::trim(t);

    // A sign makes the threshold relative. `>6` is absolute and gives Ge with 600 hundredths,
    // while `>+6` goes on to the relative form below. Empty text is sent through this branch so
    // that read_float reports it.
    if (t.empty() || (t[0] != '+' && t[0] != '-')) {
        auto v = read_float<float>(t);
        if (!v) return vesk::err(fmt::format("bad magnitude threshold {}: {}", stdmsg::debug_quote(t), v.error()));
        const int32_t h = hundredths(v.value());
        return upper ? M{M::Ge{h}} : M{M::Le{h}};
    }

    std::string_view number = t;
    // A relative threshold with no `:context` is measured against the window.
    ast::Scope scope{ast::Scope::Window{}};
    if (const size_t colon = t.find(':'); colon != std::string_view::npos) {
        const std::string_view context = unicode::trim(t.substr(colon + 1));
        // The context has to be a plain word before Scope::parse sees it, so `>+2:` and `>+2:a-b`
        // are refused here with the list of choices.
        if (!is_register_name(context))
            return vesk::err(fmt::format("bad context {} after the relative threshold (use window, phase, regime, echo, "
                                         "enclosing, or a register name)",
                                         stdmsg::debug_quote(context)));
        scope = ast::Scope::parse(context);
        number = t.substr(0, colon);
    }
    number = unicode::trim(number);
    // A trailing `s` changes the unit from orders to sigmas. It has to come off before the number
    // is read, since read_float refuses trailing letters.
    const bool sigmas = !number.empty() && number.back() == 's';
    if (sigmas) number = unicode::trim(number.substr(0, number.size() - 1));
    auto v = read_float<float>(number);
    if (!v) return vesk::err(fmt::format("bad relative magnitude threshold {}: {}", stdmsg::debug_quote(number), v.error()));
    // The sign stays in the number. `<-1.5s:echo` gives -150 hundredths and becomes Below with the
    // echo scope and Sigmas of -150.
    const int32_t h = hundredths(v.value());
    ast::Delta delta = sigmas ? ast::Delta{ast::Delta::Sigmas{h}} : ast::Delta{ast::Delta::Orders{h}};
    return upper ? M{M::Above{std::move(scope), delta}} : M{M::Below{std::move(scope), delta}};
}

// Builds the comparison of a timestamp with a register's instant plus or minus a duration.
// parse_kind_predicate passes the two halves of the body: `>+1h:t` arrives as `>+1h` and `t`, and
// gives Gt, one hour, not negative, register `t`. Equality operators are refused.
Result<Atom, std::string> Parser::since_atom(std::string_view cmp_text, std::string_view register_text) {
    std::string_view t = unicode::trim(cmp_text);
    ast::Cmp cmp;
    if (t.substr(0, 2) == ">=") cmp = ast::Cmp::Ge, t.remove_prefix(2);
    else if (t.substr(0, 2) == "<=") cmp = ast::Cmp::Le, t.remove_prefix(2);
    else if (t.substr(0, 1) == "<") cmp = ast::Cmp::Lt, t.remove_prefix(1);
    else if (t.substr(0, 1) == ">") cmp = ast::Cmp::Gt, t.remove_prefix(1);
    else return vesk::err(std::string("a stream-relative instant needs an ordering: \\T{>+1h:t}"));
    t = unicode::trim(t);
    // The sign is peeled off and kept beside the duration, so parse_duration gets the text without
    // it.
    bool negative = false;
    if (!t.empty() && t[0] == '+') {
        t.remove_prefix(1);
    } else if (!t.empty() && t[0] == '-') {
        t.remove_prefix(1);
        negative = true;
    }
    auto nanos = typed::parse_duration(t);
    if (!nanos)
        return vesk::err(fmt::format("{} is not a duration; write the unit: 500ms, 2s, 1h30m", stdmsg::debug_quote(t)));
    // The register text is not trimmed here, so a space after the colon, as in `>+1h: t`, makes
    // the name invalid.
    if (!is_register_name(register_text))
        return vesk::err(fmt::format("{} is not a register name", stdmsg::debug_quote(register_text)));
    return Atom(Atom::Since{cmp, ast::Signed{std::move(*nanos), negative}, std::string(register_text)});
}

// ---- Kind predicates -------------------------------------------------------------------------

PResult<Pattern> Parser::parse_kind_predicate(TokenKind kind) {
    auto open = expect('{');
    if (!open) return vesk::err(std::move(open).error());
    const size_t body_at = pos;
    // The first closing brace ends the body. There is no nesting or escape, so a value cannot
    // contain `}`.
    const size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return vesk::err(perr(text.size(), "unterminated predicate"));
    // pos moves past the brace before the body is read. The readers below work on views and leave
    // it alone, so parsing resumes after the predicate whichever form it takes.
    pos = close + 1;
    const std::string_view raw = text.substr(body_at, close - body_at);
    const std::string_view body = unicode::trim(raw);

    // What follows a leading run of `<`, `>`, `=`.
    auto after_ops = [&](bool trimmed) {
        // The flag decides whether blanks may stand between operator and sign. For `> +2` the
        // trimmed form starts with `+` and the untrimmed one with a space, so it can be a
        // magnitude test but not a stream-relative instant.
        size_t i = 0;
        while (i < body.size() && (body[i] == '<' || body[i] == '>' || body[i] == '=')) ++i;
        const std::string_view rest = body.substr(i);
        return trimmed ? unicode::trim(rest) : rest;
    };
    auto signed_start = [](std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); };
    const bool ordered = !body.empty() && (body[0] == '<' || body[0] == '>');
    // An ordering followed by a sign means a relative magnitude, so `\N{>+2}` goes to
    // magnitude_pred while `\N{>5}` stays a value comparison for clause_list.
    const bool magnitude = body.substr(0, 3) == "mag" || (ordered && signed_start(after_ops(true)));

    // This test must come before the magnitude one, because `>+1h:t` satisfies both. On a
    // timestamp the colon tells them apart: `>+2` without one is still read as a magnitude.
    if (kind.tag == KindTag::Timestamp && ordered && signed_start(after_ops(false)) &&
        body.find(':') != std::string_view::npos) {
        // Cutting at the last colon leaves the register name whole, since such a name cannot
        // contain a colon.
        const size_t cut = body.rfind(':');
        auto atom = since_atom(body.substr(0, cut), body.substr(cut + 1));
        if (!atom) return vesk::err(perr(body_at, std::move(atom).error()));
        return Pattern(Pattern::Atom{std::move(atom).value()});
    }
    if (magnitude) {
        auto pred = magnitude_pred(raw);
        if (!pred) return vesk::err(perr(pos, std::move(pred).error()));
        return Pattern(Pattern::Atom{Atom(Atom::KindMag{kind, std::move(pred).value()})});
    }
    return clause_list(kind, body, body_at);
}

// Reads comma-separated clauses into one typed predicate. Each clause settles its field and value
// kind first, then its operator, then one value, or two for a range. The first bad clause ends the
// whole parse, and its error is placed at the start of the body rather than at the clause.
PResult<Pattern> Parser::clause_list(TokenKind kind, std::string_view body, size_t body_at) {
    auto fail = [&](std::string msg) { return vesk::err(perr(body_at, std::move(msg))); };
    const bool jwt = kind.tag == KindTag::Jwt;
    std::vector<typed::Clause> clauses;

    size_t from = 0;
    for (;;) {
        // Commas split before anything else is looked at, so a value cannot contain one.
        const size_t comma = body.find(',', from);
        const std::string_view clause =
            unicode::trim(body.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));

        // This also catches an empty body `{}` and a trailing comma, which both produce one last
        // empty clause.
        if (clause.empty()) return fail("an empty clause between the commas");
        // The family words are complete clauses with no operator, so they are handled before the
        // field and operator scan. `v6` stores true and `v4` false.
        if (clause == "v4" || clause == "v6") {
            if (kind.tag != KindTag::Ip)
                return fail(fmt::format("`{}` is an address family and this kind is not an address", clause));
            clauses.push_back(typed::Clause{Field::Family, "", Op::Eq, typed::Value::Family{clause == "v6"}});
        } else {
            if (has_no_fields(kind)) return fail("this kind has no field a predicate can read");

            // JWT keys may also hold dashes and dots, so `payload.user-id` is taken as a single
            // word. For other kinds a dot ends the word, which leaves the `..` of a range in rest.
            size_t w = 0;
            while (w < clause.size() && (is_word_byte(clause[w]) || (jwt && (clause[w] == '-' || clause[w] == '.')))) ++w;
            const std::string_view word = clause.substr(0, w);
            std::string_view rest = clause.substr(w);

            std::optional<std::pair<Field, ValueKind>> field;
            std::string key;
            bool jwt_mapped = false;
            // On a JWT the words `text` and `match` skip the key mapping and are looked up as
            // ordinary fields below.
            if (jwt && word != "text" && word != "match") {
                const size_t dot = word.find('.');
                if (dot != std::string_view::npos) {
                    const std::string_view prefix = word.substr(0, dot);
                    if (prefix == "header" || prefix == "payload") {
                        // The split is at the first dot, so `payload.a.b` gives the key `a.b`. A
                        // dotted word with another prefix is left unmapped and goes to the field
                        // lookup.
                        key = std::string(word.substr(dot + 1));
                        field = std::make_pair(prefix == "header" ? Field::Header : Field::Claim, jwt_key_kind(key));
                        jwt_mapped = true;
                    }
                } else {
                    // The bare part names leave the key empty and are compared as text.
                    if (word == "header" || word == "payload") {
                        field = std::make_pair(word == "header" ? Field::Header : Field::Claim, ValueKind::Text);
                    } else {
                        key = std::string(word);
                        field = std::make_pair(is_registered_header(word) ? Field::Header : Field::Claim, jwt_key_kind(key));
                    }
                    jwt_mapped = true;
                }
            }
            if (!jwt_mapped) {
                // A double colon does not count as a field separator, so the range
                // `fe80::1..fe80::9` is not rejected for an unknown field `fe80`.
                const bool before_colon = !rest.empty() && rest[0] == ':' && rest.substr(0, 2) != "::";
                const bool before_op = !rest.empty() && (rest[0] == '<' || rest[0] == '>' || rest[0] == '!' || rest[0] == '=');
                if (!word.empty() && (before_colon || before_op)) {
                    field = typed::field_by_name(kind, word);
                    // An unknown word is an error just before a colon. Before an operator such as
                    // `<` the clause falls through and is tried as a plain value.
                    if (!field && before_colon)
                        return fail(fmt::format("no field `{}` on this kind; its fields are {}", word, typed::field_list(kind)));
                }
                if (!field) {
                    // With no field named, the scanned word belongs to the value, so the full
                    // clause is restored: in `10..20` the scan took `10` and rest held `..20`.
                    // This path needs the kind's table to list Value first.
                    rest = clause;
                    const auto table = typed::fields_of(kind);
                    if (table.empty() || table.front().field != Field::Value)
                        return fail(fmt::format("this kind has no single value; name a field: {}", typed::field_list(kind)));
                    field = std::make_pair(table.front().field, table.front().kind);
                }
            }

            // Named, not a structured binding: the lambdas below capture them, which clang 14 refuses.
            const Field f = field->first;
            const ValueKind vk = field->second;
            auto read_value = [&](Op op, std::string_view value_text) -> PResult<typed::Value> {
                auto v = typed::parse_value(kind, vk, f, op, value_text, names);
                if (!v) return vesk::err(perr(body_at, std::move(v).error()));
                return std::move(v).value();
            };
            // Reports the other way round from most readers here: an empty result means the clause
            // was added, and a filled one is the error.
            auto push = [&](Op op, std::string_view value_text) -> std::optional<ParseError> {
                auto v = read_value(op, value_text);
                if (!v) return std::move(v).error();
                clauses.push_back(typed::Clause{f, key, op, std::move(v).value()});
                return std::nullopt;
            };

            // These fields have no order. `In` and `Contains` are included by field, whatever
            // their value kind.
            const bool text_like =
                vk == ValueKind::Text || vk == ValueKind::SubMatch || f == Field::In || f == Field::Contains;
            std::optional<std::pair<Op, size_t>> op;  // the operator and its length
            if (text_like) {
                if (rest.substr(0, 1) == ":") op = {Op::Colon, 1};
                else if (rest.substr(0, 2) == "!=") op = {Op::Ne, 2};
                else if (rest.substr(0, 1) == "=") op = {Op::Eq, 1};
                else
                    return fail(fmt::format("`{}` takes `:` (a glob), `=` or `!=`; the ordering operators need a number, a "
                                            "time, a version, a size or a quantity",
                                            typed::name(f)));
            } else if (rest.substr(0, 1) == ":") {
                // For a single-valued field a colon means equality, so `major:1` equals `major=1`.
                // Claims keep it as a separate operator.
                op = {vk == ValueKind::Claims ? Op::Colon : Op::Eq, 1};
            } else if (rest.substr(0, 2) == ">=") {
                // The two-byte operators are tested before `<`, `=` and `>`, or the value would
                // begin with a stray `=`.
                op = {Op::Ge, 2};
            } else if (rest.substr(0, 2) == "<=") {
                op = {Op::Le, 2};
            } else if (rest.substr(0, 2) == "!=") {
                op = {Op::Ne, 2};
            } else if (rest.substr(0, 1) == "<") {
                op = {Op::Lt, 1};
            } else if (rest.substr(0, 1) == "=") {
                op = {Op::Eq, 1};
            } else if (rest.substr(0, 1) == ">") {
                op = {Op::Gt, 1};
            }

            if (op) {
                // An operator wins over a range: after `major:` the text `1..3` is passed to
                // parse_value in one piece.
                if (auto e = push(op->first, rest.substr(op->second))) return vesk::err(std::move(*e));
            } else if (const size_t dots = rest.find(".."); dots != std::string_view::npos) {
                // A range becomes two clauses on the same field with both ends included: `10..20`
                // is stored as at least 10 and at most 20.
                if (auto e = push(Op::Ge, rest.substr(0, dots))) return vesk::err(std::move(*e));
                if (auto e = push(Op::Le, rest.substr(dots + 2))) return vesk::err(std::move(*e));
            } else {
                return fail(fmt::format("a clause is `field:value`, an operator and a value, or a range `a..b`; {} is none of "
                                        "those",
                                        stdmsg::debug_quote(clause)));
            }
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    // Runs once the list is complete. From here on the clauses need not be in the order the
    // pattern wrote them.
    typed::sort_by_cost(clauses);
    return Pattern(Pattern::Atom{Atom(Atom::KindPred{kind, typed::TypedPred{kind, std::move(clauses)}})});
}

}  // namespace vesk::parser
