// Atoms of the pattern language: the leaf at the cursor and the constructs decided by their first
// character (groups, token classes, quoted literals, register references, field atoms,
// silhouettes, escapes, byte patterns, spectral and named atoms).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/stack.h"
#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lang/ast_rewrite.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "lang/parser_nodes.h"

namespace vesk::parser {

using ast::Atom;
using ast::Pattern;
using token::TokenKind;

namespace {

Pattern byte_node(ast::ByteClass c) { return atom_node(Atom(Atom::Byte{c})); }

// The test is plain ASCII and leaves out digits. Register references use it to decide whether a
// name follows a word such as `kin`, so widening it changes how those words are read.
bool is_name_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the character at `at` (a maximal invalid subpart counts as one character).
size_t char_len(std::string_view text, size_t at) { return utf8::decode_one_lossy(text, at).len; }

// The kind a kind escape `\c` names.
std::optional<TokenKind> escape_kind(char c) {
    // Case matters: `\W` is the Word kind, while `\w` is a byte class from the next table.
    // atom_from_escape asks this table first, so a letter added here hides any meaning the same
    // letter has in the byte classes or in that function's own switch.
    switch (c) {
        case 'N': return TokenKind::Number;
        case 'W': return TokenKind::Word;
        case 'Q': return TokenKind::Quoted;
        case 'I': return TokenKind::Ip;
        case 'U': return TokenKind::Url;
        case 'E': return TokenKind::Email;
        case 'T': return TokenKind::Timestamp;
        case 'V': return TokenKind::Version;
        case 'H': return TokenKind::HexColor;
        case 'C': return TokenKind::Cidr;
        case '%': return TokenKind::Percent;
        case 'Z': return TokenKind::ByteSize;
        case '$': return TokenKind::Money;
        case 'D': return TokenKind::HashDigest;
        case 'R': return TokenKind::Duration;
        case 'L': return TokenKind::Path;
        case 'S': return TokenKind::Whitespace;
        case 'P': return TokenKind::Punct;
        default: return std::nullopt;
    }
}

std::optional<ast::ByteClass> escape_byte_class(char c) {
    switch (c) {
        case 'd': return ast::ByteClass::Digit;
        case 'w': return ast::ByteClass::Word;
        case 's': return ast::ByteClass::Space;
        case 'h': return ast::ByteClass::Hex;
        case 'a': return ast::ByteClass::Alpha;
        case 'u': return ast::ByteClass::Upper;
        case 'l': return ast::ByteClass::Lower;
        default: return std::nullopt;
    }
}

// The built-in names of `\{name}`, which the shape set also refuses to declare.
std::optional<TokenKind> builtin_named_kind(std::string_view name) {
    struct Entry {
        std::string_view name;
        const TokenKind* kind;
    };
    // Matching is exact and case-sensitive, and several names may lead to one kind, as `hash` and
    // `hashdigest` do. The table holds addresses, so a kind is copied only once its name has
    // matched.
    static const Entry table[] = {
        {"number", &TokenKind::Number},       {"word", &TokenKind::Word},
        {"quoted", &TokenKind::Quoted},       {"ip", &TokenKind::Ip},
        {"url", &TokenKind::Url},             {"email", &TokenKind::Email},
        {"timestamp", &TokenKind::Timestamp}, {"punct", &TokenKind::Punct},
        {"whitespace", &TokenKind::Whitespace}, {"version", &TokenKind::Version},
        {"uuid", &TokenKind::Uuid},           {"mac", &TokenKind::Mac},
        {"hexcolor", &TokenKind::HexColor},   {"cidr", &TokenKind::Cidr},
        {"bytesize", &TokenKind::ByteSize},   {"percent", &TokenKind::Percent},
        {"money", &TokenKind::Money},         {"hash", &TokenKind::HashDigest},
        {"hashdigest", &TokenKind::HashDigest}, {"duration", &TokenKind::Duration},
        {"path", &TokenKind::Path},           {"jwt", &TokenKind::Jwt},
        {"creditcard", &TokenKind::CreditCard}, {"card", &TokenKind::CreditCard},
        {"base64", &TokenKind::Base64},       {"b64", &TokenKind::Base64},
        {"geo", &TokenKind::Geo},             {"coord", &TokenKind::Geo},
        {"phone", &TokenKind::Phone},         {"tel", &TokenKind::Phone},
        {"quantity", &TokenKind::Quantity},
    };
    for (const auto& e : table)
        if (e.name == name) return *e.kind;
    return std::nullopt;
}

// Rust-style float text: an optional sign, digits with an optional fraction and exponent, or
// inf, infinity, nan in any case. No white space.
std::optional<float> read_f32(std::string_view t) {
    // The grammar is checked by hand before strtof runs, because strtof alone would skip leading
    // white space, accept hexadecimal floats and stop quietly at trailing text.
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::string rest;
    for (size_t j = i; j < t.size(); ++j) rest.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(t[j]))));
    const bool neg = i > 0 && t[0] == '-';
    if (rest == "inf" || rest == "infinity") return neg ? -INFINITY : INFINITY;
    if (rest == "nan") return NAN;
    // Digits on both sides of the point go into one count, so `.5` and `5.` pass while a lone `.`
    // has none and is refused.
    size_t digits = 0;
    size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j, ++digits;
    if (j < t.size() && t[j] == '.') {
        ++j;
        while (j < t.size() && is_digit(t[j])) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        ++j;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        size_t exp_digits = 0;
        while (j < t.size() && is_digit(t[j])) ++j, ++exp_digits;
        // An exponent mark must bring digits: `1e` and `1e+` are refused.
        if (exp_digits == 0) return std::nullopt;
    }
    // The scan must have used up the whole text; `0.8x` stops at the `x` and is refused here.
    if (j != t.size()) return std::nullopt;
    return std::strtof(std::string(t).c_str(), nullptr);
}

// Trims ASCII and Unicode white space at both ends.
std::string_view trim_ws(std::string_view t) { return unicode::trim(t); }

std::string_view trim_start_ws(std::string_view t) {
    const std::string_view trimmed = unicode::trim(t);
    if (trimmed.empty()) return trimmed;
    // The offset is the distance between the two views' starts, which has a meaning only because
    // the trimmed view points into `t`. Cutting `t` there keeps its trailing white space.
    return t.substr(static_cast<size_t>(trimmed.data() - t.data()));
}

// The body of `\F{...}`, already trimmed.
Result<ast::SpectralPred, std::string> spectral_pred(std::string_view body) {
    using SP = ast::SpectralPred;
    // Taking a prefix with substr is well defined on a shorter body, since the count is cut to
    // what is there, so no length test is needed before these comparisons.
    if (body.substr(0, 7) == "entropy") {
        std::string_view rest = trim_start_ws(body.substr(7));
        bool ge;
        // The two-character signs are tried first; otherwise `>=0.8` would match `>` and leave
        // `=0.8` to be read as a number. The strict and the inclusive sign lead to the same
        // predicate, so `entropy>0.8` and `entropy>=0.8` mean the same.
        if (rest.substr(0, 2) == ">=" || rest.substr(0, 2) == "<=") {
            ge = rest[0] == '>';
            rest.remove_prefix(2);
        } else if (!rest.empty() && (rest[0] == '>' || rest[0] == '<')) {
            ge = rest[0] == '>';
            rest.remove_prefix(1);
        } else {
            return vesk::err(std::string("entropy needs a > or < threshold, e.g. entropy>0.8"));
        }
        const std::string_view number = trim_ws(rest);
        auto value = read_f32(number);
        if (!value) return vesk::err(fmt::format("bad entropy threshold {}", stdmsg::debug_quote(number)));
        // The threshold is kept in whole hundredths: 0.8 becomes 80 and 0.126 becomes 13. Clamping
        // before the cast keeps it in range, so 3 or inf gives 100 and a negative number gives 0.
        // A NaN must skip the cast, whose result would be undefined, and leaves the threshold at
        // 0.
        const float scaled = *value * 100.0f;
        uint8_t threshold = 0;
        if (!std::isnan(scaled)) threshold = static_cast<uint8_t>(std::clamp(std::round(scaled), 0.0f, 100.0f));
        if (ge) return SP{SP::EntropyGe{threshold}};
        return SP{SP::EntropyLe{threshold}};
    }
    if (body.substr(0, 6) == "period") {
        std::string_view rest = body.substr(6);
        while (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest.remove_prefix(1);
        const std::string_view value = trim_ws(rest);
        // A bare `period`, or one with only a separator after it, asks for any period, just as
        // `period=any` does. Past this test the value has at least one character, which the read
        // of its first character below relies on.
        if (value.empty() || value == "any" || value == "line") return SP{SP::PeriodAny{}};
        std::string_view digits = value;
        if (digits[0] == '+') digits.remove_prefix(1);
        uint32_t n = 0;
        bool ok = !digits.empty();
        for (char c : digits) {
            // The limit is tested after each digit, so `n` is at most 65535 before the next step
            // and at most 655359 after it, far inside 32 bits however long the text is. For
            // `65536` the last step gives 6553 * 10 + 6 and fails. What passes fits the 16-bit
            // field below. A lone `+` never enters the loop and fails as empty.
            if (!is_digit(c) || (n = n * 10 + static_cast<uint32_t>(c - '0')) > 65535) {
                ok = false;
                break;
            }
        }
        if (!ok) return vesk::err(fmt::format("bad period {}", stdmsg::debug_quote(value)));
        return SP{SP::PeriodEq{static_cast<uint16_t>(n)}};
    }
    // The separator is part of the test, so `texture` alone or with a space before the sign falls
    // through to the unknown-predicate error.
    if (body.substr(0, 8) == "texture:" || body.substr(0, 8) == "texture=") {
        const std::string_view word = trim_ws(body.substr(8));
        if (word == "prose") return SP{SP::Texture{ast::TextureClass::Prose}};
        if (word == "code") return SP{SP::Texture{ast::TextureClass::Code}};
        if (word == "math") return SP{SP::Texture{ast::TextureClass::Math}};
        if (word == "data") return SP{SP::Texture{ast::TextureClass::Data}};
        return vesk::err(fmt::format("unknown texture {} (prose|code|math|data)", stdmsg::debug_quote(word)));
    }
    if (body == "onset") return SP{SP::Onset{}};
    return vesk::err(fmt::format("unknown spectral predicate {} (entropy|period|texture|onset)", stdmsg::debug_quote(body)));
}

}  // namespace

// ---- The atom at the cursor ------------------------------------------------------------------

// Every nesting of the language (groups, field atoms, token classes) recurses through here, so
// this one step is where a deep pattern moves on to a fresh stack when the caller's runs low.
PResult<Pattern> Parser::parse_atom() {
    return stack::deep([&] { return parse_atom_here(); });
}

PResult<Pattern> Parser::parse_atom_here() {
    skip_spaces();
    if (at_end()) return vesk::err(perr(text.size(), "expected a pattern atom"));
    // Spaces are already skipped, so `start` is the atom's first character; an edit group needs it
    // as the position of its `(`.
    const size_t start = pos;
    const char c = text[pos];
    switch (c) {
        case '!':
            ++pos;
            // A bare `!` has no meaning of its own. A literal one is written `\!` or in quotes.
            if (!peek_is('~')) return vesk::err(perr(pos, "expected '~' after '!' for a negative assertion"));
            ++pos;
            return parse_assertion(true);
        case '~':
            ++pos;
            return parse_assertion(false);
        case '(': {
            ++pos;
            if (peek_is('?')) return parse_modifier_group();
            auto group = parse_alt();
            if (!group) return group;
            auto close = expect(')');
            if (!close) return vesk::err(std::move(close).error());
            // The `~` is taken as an edit count only when a digit comes directly after it. In
            // `(a)~(b)` it is left in place, and the next call reads it as a forward assertion.
            if (peek_is('~') && pos + 1 < text.size() && is_digit(text[pos + 1])) {
                ++pos;
                auto k = edit_count();
                if (!k) return vesk::err(std::move(k).error());
                return edit_group(start, std::move(group).value(), k.value());
            }
            // A plain group leaves no node of its own: the caller gets the inner pattern as it is.
            return group;
        }
        case '.': ++pos; return atom_node(Atom(Atom::Any{}));
        case '^': ++pos; return anchor_node(ast::AnchorKind::LineStart{});
        case '$': ++pos; return anchor_node(ast::AnchorKind::LineEnd{});
        case '[': return token_class();
        case '`': {
            // The byte pattern ends at the very next backtick; a backslash before it does not
            // protect it.
            const size_t close = text.find('`', pos + 1);
            if (close == std::string_view::npos) return vesk::err(perr(text.size(), "unterminated byte-pattern"));
            auto pat = bytepat::parse(text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            // The cursor has already moved past the closing backtick, so an error in the byte
            // pattern is reported just after it, not inside it.
            if (!pat) return vesk::err(perr(pos, std::move(pat).error()));
            return atom_node(Atom(Atom::BytePattern{std::move(pat).value()}));
        }
        case '"': {
            auto lit = read_quoted();
            if (!lit) return vesk::err(std::move(lit).error());
            // This is the same digit rule as for groups: `"abc"~2` allows two edits, while
            // `"abc"~(x)` is a literal followed by an assertion. The orbit group starts at its
            // default here.
            if (peek_is('~') && pos + 1 < text.size() && is_digit(text[pos + 1])) {
                ++pos;
                auto k = edit_count();
                if (!k) return vesk::err(std::move(k).error());
                return atom_node(Atom(Atom::LiteralWithin{std::move(lit).value(), k.value(), orbit::OrbitGroup{}}));
            }
            return atom_node(ast::literal(std::move(lit).value()));
        }
        case '#': {
            // Only a quote directly after `#` opens a silhouette; in any other place `#` is an
            // ordinary literal.
            if (!peek_at_is(pos + 1, '"')) {
                ++pos;
                return atom_node(ast::literal("#"));
            }
            ++pos;
            auto tmpl = read_quoted();
            if (!tmpl) return vesk::err(std::move(tmpl).error());
            return expand_silhouette(tmpl.value(), pos);
        }
        case '=': ++pos; return register_reference();
        case '@': {
            ++pos;
            // A digit decides between the two uses of `@`: `@2` starts a field atom, and anything
            // else, the end of the text included, goes to the lens parser.
            if (at_end() || !is_digit(text[pos])) return parse_lens();
            auto field = parse_number();
            if (!field) return vesk::err(std::move(field).error());
            // A field atom opens a level of its own: `@1@1@1...` must not run the stack out.
            if (auto e = enter()) return vesk::err(std::move(*e));
            // A field number governs exactly one atom: in `@2\N\W` the field holds `\N`, and `\W`
            // is left for the next item. A longer body needs a group.
            auto sub = parse_atom();
            if (!sub) return sub;
            leave();
            return Pattern(Pattern::Field{field.value(), std::move(sub).value()});
        }
        case '\\': {
            ++pos;
            if (at_end()) return vesk::err(perr(text.size(), "dangling backslash"));
            // The escaped character is taken whole, so a multi-byte one is not cut after its first
            // byte.
            const size_t len = char_len(text, pos);
            const std::string_view escaped = text.substr(pos, len);
            pos += len;
            return atom_from_escape(escaped);
        }
        default: {
            // Any other character becomes a literal by itself, so two bare letters are two atoms.
            // This includes closers such as `)` and `]`: a caller has to test for its own end
            // before it asks for an atom, as the token class loop does.
            const size_t len = char_len(text, pos);
            const std::string_view ch = text.substr(pos, len);
            pos += len;
            return atom_node(ast::literal(std::string(ch)));
        }
    }
}

PResult<uint8_t> Parser::edit_count() {
    auto n = parse_number();
    if (!n) return vesk::err(std::move(n).error());
    // The test comes before the narrowing, which would otherwise turn 256 into 0.
    if (n.value() > 255) return vesk::err(perr(pos, fmt::format("an edit count fits one byte: {}", stdmsg::int_too_large)));
    return static_cast<uint8_t>(n.value());
}

// ---- Escapes ---------------------------------------------------------------------------------

PResult<Pattern> Parser::atom_from_escape(std::string_view escaped) {
    // A multi-byte character leaves `c` at zero and skips the block below, so it can only become a
    // literal.
    const char c = escaped.size() == 1 ? escaped[0] : '\0';
    if (escaped.size() == 1) {
        // The order is kinds, byte classes, then the constructs of the switch. Each letter has one
        // meaning because the first table that knows it wins.
        if (auto k = escape_kind(c)) return kind_node(*k);
        if (auto b = escape_byte_class(c)) return byte_node(*b);
        switch (c) {
            case 'A': return anchor_node(ast::AnchorKind::InputStart{});
            case 'z': return anchor_node(ast::AnchorKind::InputEnd{});
            case 'G': return anchor_node(ast::AnchorKind::Resume{});
            case 'K': return anchor_node(ast::AnchorKind::ResetStart{});
            case 'B': {
                char closer = 0;
                std::optional<token::BracketKind> bracket;
                // The bracket must follow `\B` directly, as no spaces are skipped here. `closer`
                // doubles as the flag for whether one was found.
                if (peek_is('(')) closer = ')', bracket = token::BracketKind::Paren;
                else if (peek_is('[')) closer = ']', bracket = token::BracketKind::Square;
                else if (peek_is('{')) closer = '}', bracket = token::BracketKind::Brace;
                if (!closer) {
                    // Any balanced bracket group; the next character is left for the next item.
                    return Pattern(Pattern::Balanced{std::nullopt, Pattern(Pattern::Star{atom_node(Atom(Atom::Any{})),
                                                                                         ast::Greediness::Greedy})});
                }
                ++pos;
                // The body is a whole alternation, so `\B(\N|\W)` needs no inner group. Its
                // closing bracket is consumed here and belongs to the syntax of the atom, not to
                // the body.
                auto body = parse_alt();
                if (!body) return body;
                auto close = expect(closer);
                if (!close) return vesk::err(std::move(close).error());
                return Pattern(Pattern::Balanced{bracket, std::move(body).value()});
            }
            case 'F': return spectral_atom();
            case 'M': return magnitude_atom();
            case '{': return named_atom();
            default: break;
        }
    }
    // An escape with no meaning of its own stands for its character: `\.` and `\(` give the plain
    // signs, and so does an unclaimed letter such as `\q`.
    return atom_node(ast::literal(std::string(escaped)));
}

PResult<Pattern> Parser::spectral_atom() {
    auto open = expect('{');
    if (!open) return vesk::err(std::move(open).error());
    // The body runs to the first `}`, so it can't contain one. It is trimmed before it is read,
    // because the keyword tests start at its first character.
    const size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return vesk::err(perr(text.size(), "unterminated \\F{...} spectral predicate"));
    const std::string_view body = trim_ws(text.substr(pos, close - pos));
    pos = close + 1;
    auto pred = spectral_pred(body);
    // Errors carry the cursor's place just after the closing brace, unlike magnitude errors, which
    // point at the start of the body.
    if (!pred) return vesk::err(perr(pos, std::move(pred).error()));
    return atom_node(Atom(Atom::Spectral{std::move(pred).value()}));
}

PResult<Pattern> Parser::magnitude_atom() {
    auto open = expect('{');
    if (!open) return vesk::err(std::move(open).error());
    const size_t body_at = pos;
    const size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return vesk::err(perr(text.size(), "unterminated \\M{...} magnitude predicate"));
    pos = close + 1;
    // The body is handed over untrimmed, and magnitude_pred knows no position, so the message it
    // returns gets the start of the body as its place.
    auto pred = magnitude_pred(text.substr(body_at, close - body_at));
    if (!pred) return vesk::err(perr(body_at, std::move(pred).error()));
    return atom_node(Atom(Atom::Magnitude{std::move(pred).value()}));
}

// ---- Named atoms -----------------------------------------------------------------------------

PResult<Pattern> Parser::named_atom() {
    // The name is taken exactly as written between the braces, without trimming, so `\{ ip }` is
    // not `\{ip}`. Lookups go from the fixed names to the shape set's own and then to the library,
    // which lets a set replace a library entry but never a built-in or `qty`.
    const size_t name_at = pos;
    const size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return vesk::err(perr(name_at, "unterminated \\{name}"));
    const std::string_view name = text.substr(name_at, close - name_at);
    pos = close + 1;
    if (auto k = builtin_named_kind(name)) return kind_node(*k);
    if (name == "qty") return atom_node(Atom(Atom::Class{quantity_class(names)}));
    if (auto id = names.own_id_of(name)) return kind_node(TokenKind::Custom(*id));
    // An entry may be found and still be empty, hence the second test: it then counts as not
    // found, and the search goes on to the library.
    if (const auto* let = names.own_let_of(name); let != nullptr && *let) return let_copy(**let, name_at, name);
    // Among library entries a let is asked before a kind, while among the set's own names the kind
    // comes first. Swapping either pair changes what a name held by both means.
    if (const auto* let = names.library_let_of(name); let != nullptr && *let) return let_copy(**let, name_at, name);
    if (auto id = names.library_id_of(name)) return kind_node(TokenKind::Custom(*id));
    std::string msg = "unknown named atom \\{";
    msg += name;
    msg += "}; it is neither a built-in, a declared shape, kind or sub-pattern, nor a library entry";
    return vesk::err(perr(name_at, std::move(msg)));
}

namespace {

// The nodes of the standard walk in `p`, counting no further than `cap` + 1.
size_t nodes_up_to(const Pattern& p, size_t cap) {
    // The walk keeps its own list instead of recursing, so a deep let costs heap rather than call
    // stack. It stops as soon as the count passes `cap`, which bounds the work on a huge let; a
    // result above `cap` means only that there are too many, not how many.
    std::vector<const Pattern*> todo{&p};
    size_t n = 0;
    while (!todo.empty() && n <= cap) {
        const Pattern* q = todo.back();
        todo.pop_back();
        ++n;
        ast::detail::any_child(*q, [&](const Pattern& c) {
            todo.push_back(&c);
            // Returning false tells any_child to go on, so every child is listed.
            return false;
        });
    }
    return n;
}

}  // namespace

PResult<Pattern> Parser::let_copy(const Pattern& let, size_t name_at, std::string_view name) {
    // The subtraction can't wrap, since `let_nodes` grows only below and by no more than `room`.
    // With 240,000 nodes already copied, a let of 10,000 still fits, while one of 10,001 is
    // refused.
    const size_t room = LET_NODE_LIMIT - let_nodes;
    const size_t n = nodes_up_to(let, room);
    if (n > room)
        return vesk::err(perr(name_at, fmt::format("\\{{{}}} would make this pattern more than {} nodes of lets; "
                                                   "a let is copied wherever it is named",
                                                   name, LET_NODE_LIMIT)));
    // The nodes are counted before the copy is made, so a let that is too large is refused without
    // being copied.
    let_nodes += n;
    return Pattern(let);
}

ast::TokenClass Parser::quantity_class(const typed::Names& names) {
    static constexpr std::string_view units[] = {"kelvin", "inch",   "meter", "second", "hour",    "gram",
                                                 "tonne",  "ampere", "volt",  "watt",   "newton",  "joule",
                                                 "calorie", "liter", "gallon", "bar"};
    ast::TokenClass cls;
    // These four kinds are put in unconditionally, so the class has members even when no unit name
    // resolves.
    for (const TokenKind* k : {&TokenKind::Quantity, &TokenKind::ByteSize, &TokenKind::Duration, &TokenKind::Percent})
        cls.any.push_back(Atom(Atom::Kind{*k}));
    for (std::string_view unit : units) {
        // The set's own shape of that name wins over the library's. A unit that neither knows is
        // left out without an error.
        std::optional<uint8_t> id = names.own_id_of(unit);
        if (!id) id = names.library_id_of(unit);
        if (id) cls.any.push_back(Atom(Atom::Kind{TokenKind::Custom(*id)}));
    }
    return cls;
}

// ---- Quoted literals and silhouettes ---------------------------------------------------------

PResult<std::string> Parser::read_quoted() {
    if (!peek_is('"')) return vesk::err(perr(pos, "expected a quoted literal"));
    ++pos;
    std::string out;
    for (;;) {
        if (at_end()) return vesk::err(perr(text.size(), "unterminated quoted literal"));
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            ++pos;
            if (at_end()) return vesk::err(perr(text.size(), "dangling backslash in literal"));
            const size_t len = char_len(text, pos);
            // A backslash only protects the next character and has no codes of its own: `\"` gives
            // a quote, and `\n` gives the letter n, not a line break.
            out.append(text.substr(pos, len));
            pos += len;
            continue;
        }
        // Copying byte by byte keeps multi-byte characters whole, because no byte inside one can
        // equal the quote or the backslash in UTF-8.
        out.push_back(c);
        ++pos;
    }
}

// Each character of the template becomes one atom: `#"[T] W"` gives a literal `[`, a Timestamp, a
// literal `]` and a Word. The template has already lost its backslashes in read_quoted, so `\N`
// inside it still means Number. A literal capital from the table below can't be written this way.
PResult<Pattern> Parser::expand_silhouette(std::string_view tmpl, size_t after) {
    std::vector<Pattern> atoms;
    for (size_t i = 0; i < tmpl.size();) {
        const size_t len = char_len(tmpl, i);
        const std::string_view ch = tmpl.substr(i, len);
        i += len;
        if (ch == " ") continue;
        std::optional<TokenKind> kind;
        if (ch.size() == 1) {
            // These letters are a table of their own, not the escapes: `A` is a Mac here, while
            // `\A` is the start of the input.
            switch (ch[0]) {
                case 'N': kind = TokenKind::Number; break;
                case 'W': kind = TokenKind::Word; break;
                case 'Q': kind = TokenKind::Quoted; break;
                case 'I': kind = TokenKind::Ip; break;
                case 'U': kind = TokenKind::Url; break;
                case 'E': kind = TokenKind::Email; break;
                case 'T': kind = TokenKind::Timestamp; break;
                case 'V': kind = TokenKind::Version; break;
                case 'A': kind = TokenKind::Mac; break;
                case 'H': kind = TokenKind::HexColor; break;
                case 'C': kind = TokenKind::Cidr; break;
                case 'P': kind = TokenKind::Punct; break;
                default: break;
            }
        }
        if (ch == ".") atoms.push_back(atom_node(Atom(Atom::Any{})));
        else if (kind) atoms.push_back(kind_node(*kind));
        else atoms.push_back(atom_node(ast::literal(std::string(ch))));
    }
    // A template of spaces alone also ends here, since spaces add no atom.
    if (atoms.empty()) return vesk::err(perr(after, "empty silhouette template"));
    // A single atom is returned bare rather than in a sequence of one, so `#"N"` can be a member
    // of a token class; `#"N W"` can't.
    if (atoms.size() == 1) return std::move(atoms.front());
    return Pattern(Pattern::Concat{std::move(atoms)});
}

// ---- Token classes ---------------------------------------------------------------------------

// A class's members are parsed in a loop: the wide reserve, as for a group's branches.
PResult<Pattern> Parser::token_class() {
    return stack::deep([&] { return token_class_here(); }, stack::WIDE_RESERVE);
}

PResult<Pattern> Parser::token_class_here() {
    ++pos;  // the "["
    // Nested classes count as levels: a run of "[" must not run the stack out.
    if (auto e = enter()) return vesk::err(std::move(*e));
    ast::TokenClass cls;
    skip_spaces();
    // The `^` negates only as the first thing in the class. Further on it is read by parse_atom as
    // the line-start anchor and refused as a member.
    if (peek_is('^')) {
        cls.negated = true;
        ++pos;
    }
    // `dest` names the list that new members go to, and `&&` and `--` only move it. In `[\N && \d
    // -- \s]` the lists get `\N`, `\d` and `\s` in turn. A marker may come again, and members then
    // join the list it names.
    std::vector<Atom>* dest = &cls.any;
    for (;;) {
        skip_spaces();
        if (at_end()) return vesk::err(perr(text.size(), "unterminated token class"));
        if (peek_is(']')) {
            ++pos;
            // An empty `any` list is refused, so `[]` and `[&& \N]` both fail even though the
            // second has a member.
            if (cls.any.empty()) return vesk::err(perr(pos, "a token class needs at least one member before && or --"));
            leave();
            return atom_node(Atom(Atom::Class{std::move(cls)}));
        }
        // Only the doubled sign is a marker; a single `&` or `-` goes on to parse_atom and becomes
        // a literal member.
        if (text.substr(pos, 2) == "&&") {
            pos += 2;
            dest = &cls.all;
            continue;
        }
        if (text.substr(pos, 2) == "--") {
            pos += 2;
            dest = &cls.none;
            continue;
        }
        const size_t member_at = pos;
        auto member = parse_atom();
        if (!member) return member;
        // The member must be one Atom node. A nested class is such a node and passes, while
        // anchors, assertions and sequences are refused with the place where they began.
        auto* single = member->as<Pattern::Atom>();
        if (!single)
            return vesk::err(perr(member_at, fmt::format("a token class holds single-token atoms; {} is not one",
                                                  ast::debug_for_message(member.value()))));
        dest->push_back(std::move(single->atom));
    }
}

// ---- Register references ---------------------------------------------------------------------

PResult<Pattern> Parser::register_reference() {
    // Entered just after the `=`. The special readings below are tried in order, and each holds
    // only if a register name follows; otherwise the cursor goes back to the end of the word and
    // the next reading is tried. So `=kin x` compares with `x` by type, while `=kin` alone is a
    // back-reference to a register named `kin`. Such registers stay usable because of these
    // resets.
    auto word = parse_name();
    if (!word) return vesk::err(std::move(word).error());
    const std::string w = std::move(word).value();
    const size_t after_word = pos;
    // Whether a register name follows (after spaces); the cursor is left at it when it does.
    auto name_follows = [&]() {
        // The search runs on a copy of the cursor, so a failed look leaves the skipped spaces
        // unread.
        size_t at = pos;
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && is_name_start(text[at])) {
            pos = at;
            return true;
        }
        return false;
    };

    // 1. `=kin` with an optional grain.
    if (w == "kin") {
        auto grain = gravity_grain();
        if (!grain) return vesk::err(std::move(grain).error());
        if (name_follows()) {
            auto name = parse_name();
            if (!name) return vesk::err(std::move(name).error());
            return atom_node(Atom(Atom::RegisterKin{std::move(name).value(), grain.value()}));
        }
        // The grain may have been consumed as well, so the reset goes to the end of the word and
        // not merely to before the spaces.
        pos = after_word;
    }
    // 2. `=editN name`.
    if (w.size() > 4 && w.compare(0, 4, "edit") == 0 &&
        std::all_of(w.begin() + 4, w.end(), [](char ch) { return is_digit(ch); })) {
        if (name_follows()) {
            auto name = parse_name();
            if (!name) return vesk::err(std::move(name).error());
            // The digits are already part of the word, so they are read from it rather than from
            // the text. The loop ends at the first value above 255, so a long run can't overflow:
            // `edit300` goes 3, 30, 300 and stops.
            uint64_t count = 0;
            bool fits = true;
            for (size_t i = 4; i < w.size() && fits; ++i) {
                count = count * 10 + static_cast<uint64_t>(w[i] - '0');
                fits = count <= 255;
            }
            if (!fits) return vesk::err(perr(pos, fmt::format("an edit count fits one byte: {}", stdmsg::int_too_large)));
            return atom_node(Atom(Atom::RegisterWithin{std::move(name).value(), static_cast<uint8_t>(count),
                                                       orbit::OrbitGroup{}}));
        }
        pos = after_word;
    }
    // 3. A relation, with a prefix length after a slash for subnet.
    if (auto relation = typed::Relation::parse(w)) {
        if (peek_is('/')) {
            ++pos;
            auto prefix = parse_number();
            if (!prefix) return vesk::err(std::move(prefix).error());
            // The prefix is checked against 128 before the relation is looked at and before it is
            // narrowed to one byte. These errors are final: once a relation word has a slash after
            // it, a bad prefix fails the parse even if no register name follows.
            if (prefix.value() > 128) return vesk::err(perr(pos, "a prefix length is at most 128"));
            if (relation->tag != typed::Relation::Tag::Subnet)
                return vesk::err(perr(pos, "only =subnet takes a prefix length after a slash"));
            // The parsed relation is replaced by one that carries the prefix, so `=subnet/24 net`
            // compares with register `net` under a prefix of 24.
            relation = typed::Relation::subnet(static_cast<uint8_t>(prefix.value()));
        }
        if (name_follows()) {
            auto name = parse_name();
            if (!name) return vesk::err(std::move(name).error());
            return atom_node(Atom(Atom::RegisterRelated{std::move(name).value(), *relation}));
        }
        pos = after_word;
    }
    // 4. An orbit group.
    if (auto group = orbit::OrbitGroup::parse(w)) {
        if (name_follows()) {
            auto name = parse_name();
            if (!name) return vesk::err(std::move(name).error());
            // A group written in the reference is used as it stands, even inside an orbit scope;
            // the enclosing scope is asked only for the plain back-reference below.
            return atom_node(Atom(Atom::RegisterEq{std::move(name).value(), *group}));
        }
        pos = after_word;
    }
    // 5. A back-reference under the current orbit scope.
    return atom_node(Atom(Atom::RegisterEq{w, orbit_scope.value_or(orbit::OrbitGroup{})}));
}

}  // namespace vesk::parser
