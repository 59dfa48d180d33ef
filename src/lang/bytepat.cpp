// Byte patterns: the types, the parser with its messages, the debug text and the two analyses
// (longest match, literal prefix). Matching is in bytepat_reach.cpp, the position automaton in
// bytepat_positions.cpp.
#include "lang/bytepat.h"

#include <fmt/format.h>

#include <limits>

#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lang/bytepat_decode.h"

namespace vesk::bytepat {

bool BytePat::Concat::operator==(const Concat& o) const { return items == o.items; }
// Equality compares the trees item by item, not what they match: a|b and b|a differ.
bool BytePat::Alt::operator==(const Alt& o) const { return items == o.items; }
bool BytePat::Star::operator==(const Star& o) const { return item == o.item; }
bool BytePat::Plus::operator==(const Plus& o) const { return item == o.item; }
bool BytePat::Opt::operator==(const Opt& o) const { return item == o.item; }
bool BytePat::Repeat::operator==(const Repeat& o) const {
    return item == o.item && min == o.min && max == o.max;
}

// The final return is reached only by a value outside the enumerators. Control is tested here by
// its two inclusive ranges, 0 to 0x1F and 0x7F to 0x9F; the other classes go to the Unicode
// helpers.
bool holds(UnicodeClass cls, char32_t c) {
    switch (cls) {
        case UnicodeClass::Letter: return unicode::is_alphabetic(c);
        case UnicodeClass::Number: return unicode::is_numeric(c);
        case UnicodeClass::Alphanumeric: return unicode::is_alphanumeric(c);
        case UnicodeClass::Uppercase: return unicode::is_uppercase(c);
        case UnicodeClass::Lowercase: return unicode::is_lowercase(c);
        case UnicodeClass::Whitespace: return unicode::is_white_space(c);
        case UnicodeClass::Control: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
    return false;
}

// Works on single bytes with ASCII ranges, independent of locale. A byte from 0x80 up is in none
// of the positive classes and so in all the negated ones: 0xC3 is NotDigit, NotWord and NotSpace.
// Byte 11 is not counted as a space.
bool byte_in_class(ByteClassKind kind, uint8_t b) {
    const bool digit = b >= '0' && b <= '9';
    const bool word = digit || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
    const bool space = b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
    switch (kind) {
        case ByteClassKind::Digit: return digit;
        case ByteClassKind::NotDigit: return !digit;
        case ByteClassKind::Word: return word;
        case ByteClassKind::NotWord: return !word;
        case ByteClassKind::Space: return space;
        case ByteClassKind::NotSpace: return !space;
    }
    return false;
}

// The enum value is the array index, so the strings must stay in the order of the enumerators, and
// a new enumerator needs its string here too.
const char* name_of(ByteClassKind kind) {
    static const char* const names[] = {"Digit", "NotDigit", "Word", "NotWord", "Space", "NotSpace"};
    return names[static_cast<int>(kind)];
}

const char* name_of(UnicodeClass cls) {
    static const char* const names[] = {"Letter", "Number", "Alphanumeric", "Uppercase",
                                        "Lowercase", "Whitespace", "Control"};
    return names[static_cast<int>(cls)];
}

// ---- Parser --------------------------------------------------------------------------------

namespace {

// Group nesting is bounded so that neither the parser nor any later walk over the tree can run
// the stack out on hostile input.
constexpr int kDepthLimit = 250;

// Recursive descent over one shared cursor: alt calls concat, concat calls atom, and atom calls
// alt again for a group. On success a method leaves pos just past what it read; after an error the
// position has no further use, because the whole parse is given up. The text is only viewed, so it
// must outlive the parser.
struct BParser {
    std::string_view text;
    size_t pos = 0;
    int depth = 0;

    bool at_end() const { return pos >= text.size(); }
    // Has no bounds check, so at_end must be tested first. The cast keeps bytes above 0x7F from
    // turning negative in comparisons where char is signed.
    uint8_t peek() const { return static_cast<uint8_t>(text[pos]); }

    Result<BytePat, std::string> alt();
    Result<BytePat, std::string> concat();
    Result<BytePat, std::string> atom();
    Result<BytePat, std::string> klass();
    Result<BytePat, std::string> escape();
    Result<BytePat, std::string> property(bool negated);
    Result<size_t, std::string> number();
};

// Stops at the end or at a ')', which is left for the caller to judge. An empty branch is allowed:
// "a|" gives an Alt of Byte a and Empty.
Result<BytePat, std::string> BParser::alt() {
    std::vector<BytePat> branches;
    auto first = concat();
    if (!first) return err(std::move(first).error());
    branches.push_back(std::move(first).value());
    while (!at_end() && peek() == '|') {
        ++pos;
        auto next = concat();
        if (!next) return err(std::move(next).error());
        branches.push_back(std::move(next).value());
    }
    // A lone branch is returned bare, so an Alt made here has at least two.
    if (branches.size() == 1) return std::move(branches[0]);
    return BytePat(BytePat::Alt{std::move(branches)});
}

// Each atom takes at most one quantifier. In "a**" the first star wraps the a, and the second is
// read by atom as the plain byte '*', as is a star at the very start.
Result<BytePat, std::string> BParser::concat() {
    std::vector<BytePat> items;
    while (!at_end() && peek() != ')' && peek() != '|') {
        auto a = atom();
        if (!a) return err(std::move(a).error());
        BytePat item = std::move(a).value();
        if (!at_end()) {
            const uint8_t q = peek();
            if (q == '*') {
                ++pos;
                item = BytePat::Star{std::move(item)};
            } else if (q == '+') {
                ++pos;
                item = BytePat::Plus{std::move(item)};
            } else if (q == '?') {
                ++pos;
                item = BytePat::Opt{std::move(item)};
            } else if (q == '{') {
                ++pos;
                auto lo = number();
                if (!lo) return err(std::move(lo).error());
                // An exact count is stored with both bounds set: {3} gives 3 and 3, the same as
                // {3,3}. A comma right before the brace clears the upper bound, so {3,} has none.
                std::optional<size_t> hi = lo.value();
                if (!at_end() && peek() == ',') {
                    ++pos;
                    if (!at_end() && peek() == '}') {
                        hi.reset();
                    } else {
                        auto m = number();
                        if (!m) return err(std::move(m).error());
                        hi = m.value();
                    }
                }
                if (at_end() || peek() != '}') return err(std::string("expected '}' in byte-pattern quantifier"));
                ++pos;
                item = BytePat::Repeat{std::move(item), lo.value(), hi};
            }
        }
        items.push_back(std::move(item));
    }
    // Both an empty pattern and "()" end up here as Empty, and a single item is returned without a
    // Concat around it.
    if (items.empty()) return BytePat(BytePat::Empty{});
    if (items.size() == 1) return std::move(items[0]);
    return BytePat(BytePat::Concat{std::move(items)});
}

// Needs at least one byte left, which the loop in concat has checked, since the first byte is read
// and consumed at once.
Result<BytePat, std::string> BParser::atom() {
    const uint8_t c = peek();
    ++pos;
    switch (c) {
        case '(': {
            // The depth is raised before the test, so 250 open groups are accepted and the next
            // one is refused. It is lowered after the group's content, so groups side by side do
            // not add up.
            if (++depth > kDepthLimit) return err(fmt::format("byte-pattern nests deeper than {} groups", kDepthLimit));
            auto inner = alt();
            --depth;
            if (!inner) return inner;
            if (at_end() || peek() != ')') return err(std::string("expected ')' in byte-pattern"));
            ++pos;
            return inner;
        }
        case '.': return BytePat(BytePat::Any{});
        case '[': return klass();
        case '\\': return escape();
        // Other bytes stand for themselves one at a time, so a two-byte character such as C3 A9
        // becomes two Byte items and a following quantifier applies to the second alone.
        default: return BytePat(BytePat::Byte{c});
    }
}

// Starts after the '[' has been consumed. A ']' closes the class wherever an item could start, so
// "[]" is a class with no ranges. The '^' negates only in first place.
Result<BytePat, std::string> BParser::klass() {
    BytePat::Class cls;
    if (!at_end() && peek() == '^') {
        cls.negated = true;
        ++pos;
    }
    for (;;) {
        if (at_end()) return err(std::string("unterminated character class in byte-pattern"));
        if (peek() == ']') {
            ++pos;
            return BytePat(std::move(cls));
        }
        // Members are decoded as whole characters, so ranges hold code points, and pos advances by
        // the encoded length rather than by one.
        auto lo = decode_char(text, pos);
        if (!lo) return err(std::string("malformed character in byte-pattern class"));
        pos += lo->len;
        char32_t first = lo->cp, last = lo->cp;
        // A '-' followed by ']' or the end stands for itself and is read as the next item.
        if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
            // The upper end starts one past the '-'. For "a-z" pos is on the '-', the z is decoded
            // behind it, and pos moves on by 1 + 1.
            auto hi = decode_char(text, pos + 1);
            if (!hi) return err(std::string("malformed character in byte-pattern class"));
            pos += 1 + hi->len;
            last = hi->cp;
            // Reversed ends are accepted: "z-a" is stored as a to z, so a stored range never has
            // its first above its second.
            if (last < first) std::swap(first, last);
        }
        cls.ranges.emplace_back(first, last);
    }
}

// Letters without a case below lose any special sense: "\." is the byte '.', and "\n" is the
// letter n, not a line feed.
Result<BytePat, std::string> BParser::escape() {
    if (at_end()) return err(std::string("dangling backslash in byte-pattern"));
    const uint8_t c = peek();
    ++pos;
    switch (c) {
        case 'd': return BytePat(BytePat::Builtin{ByteClassKind::Digit});
        case 'D': return BytePat(BytePat::Builtin{ByteClassKind::NotDigit});
        case 'w': return BytePat(BytePat::Builtin{ByteClassKind::Word});
        case 'W': return BytePat(BytePat::Builtin{ByteClassKind::NotWord});
        case 's': return BytePat(BytePat::Builtin{ByteClassKind::Space});
        case 'S': return BytePat(BytePat::Builtin{ByteClassKind::NotSpace});
        case 'p': return property(false);
        case 'P': return property(true);
        default: return BytePat(BytePat::Byte{c});
    }
}

// Entered with the p or P already consumed; negated tells which of them it was. The name runs to
// the first '}' and is compared exactly, so "letter" is not found although "Letter" is.
Result<BytePat, std::string> BParser::property(bool negated) {
    if (at_end() || peek() != '{') return err(std::string("expected '{' after \\p in byte-pattern"));
    ++pos;
    const size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return err(std::string("unterminated \\p{...} in byte-pattern"));
    const std::string_view name = text.substr(pos, close - pos);
    pos = close + 1;
    // Byte patterns may hold arbitrary bytes, so the name is checked before the unknown-class
    // message below quotes it as text.
    if (auto bad = utf8::validate(name)) return err(fmt::format("\\p{{...}} name is not UTF-8: {}", bad->display()));
    struct Alias {
        std::string_view name;
        UnicodeClass cls;
    };
    // Several spellings map to one class, so the tree keeps only the class: L, Letter and
    // Alphabetic give equal nodes.
    static constexpr Alias aliases[] = {
        {"L", UnicodeClass::Letter},         {"Letter", UnicodeClass::Letter},
        {"Alphabetic", UnicodeClass::Letter}, {"N", UnicodeClass::Number},
        {"Number", UnicodeClass::Number},     {"Numeric", UnicodeClass::Number},
        {"Alnum", UnicodeClass::Alphanumeric}, {"Alphanumeric", UnicodeClass::Alphanumeric},
        {"Lu", UnicodeClass::Uppercase},      {"Uppercase", UnicodeClass::Uppercase},
        {"Ll", UnicodeClass::Lowercase},      {"Lowercase", UnicodeClass::Lowercase},
        {"Z", UnicodeClass::Whitespace},      {"White_Space", UnicodeClass::Whitespace},
        {"Whitespace", UnicodeClass::Whitespace}, {"C", UnicodeClass::Control},
        {"Control", UnicodeClass::Control},
    };
    for (const auto& a : aliases)
        if (a.name == name) return BytePat(BytePat::Property{a.cls, negated});
    return err(fmt::format("unknown Unicode class {} in byte-pattern (known: {})", name,
                           "L, N, Alnum, Lu, Ll, White_Space, C (with long aliases)"));
}

// Reads the longest run of digits and fails on none, so "{,3}" is an error, not a lower bound of
// zero.
Result<size_t, std::string> BParser::number() {
    const size_t start = pos;
    uint64_t value = 0;
    bool overflow = false;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
        const uint64_t d = peek() - '0';
        // The builtins store the wrapped result and report the overflow. The flag is kept while
        // the remaining digits are consumed, because the wrapped value could look valid again.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, d, &value)) overflow = true;
        ++pos;
    }
    if (pos == start) return err(std::string("expected a number in byte-pattern"));
    // The second test matters where size_t is narrower than 64 bits; there it stops the cast from
    // cutting the value down.
    if (overflow || value > std::numeric_limits<size_t>::max()) return err(std::string("invalid number in byte-pattern"));
    return static_cast<size_t>(value);
}

}  // namespace

Result<BytePat, std::string> parse(std::string_view text) {
    BParser p{text};
    auto pat = p.alt();
    if (!pat) return pat;
    // alt stops early only at a ')' that no group opened, so that is the byte reported: "a)b"
    // fails at 1.
    if (!p.at_end()) return err(fmt::format("unexpected byte at {} in byte-pattern", p.pos));
    return pat;
}

// ---- Analyses ------------------------------------------------------------------------------

std::optional<size_t> BytePat::max_len() const {
    using R = std::optional<size_t>;
    // Gives an upper bound in bytes, with nullopt for no bound. A sum or product that overflows is
    // also reported as nullopt, so a wrapped small number never passes for a limit.
    return std::visit(
        [](const auto& n) -> R {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Empty>) {
                return size_t{0};
            } else if constexpr (std::is_same_v<T, Byte> || std::is_same_v<T, Builtin>) {
                return size_t{1};
            } else if constexpr (std::is_same_v<T, Any> || std::is_same_v<T, Class> || std::is_same_v<T, Property>) {
                // Four bytes is the longest UTF-8 encoding of one code point. The figure is not
                // narrowed by content, so [a-z] also counts 4.
                return size_t{4};
            } else if constexpr (std::is_same_v<T, Concat>) {
                size_t sum = 0;
                for (const auto& item : n.items) {
                    R m = item.max_len();
                    // One unbounded item makes the whole Concat unbounded; otherwise lengths add
                    // up, so "ab?." gives 1 + 1 + 4 = 6.
                    if (!m || __builtin_add_overflow(sum, *m, &sum)) return std::nullopt;
                }
                return sum;
            } else if constexpr (std::is_same_v<T, Alt>) {
                size_t best = 0;
                for (const auto& item : n.items) {
                    R m = item.max_len();
                    if (!m) return std::nullopt;
                    best = std::max(best, *m);
                }
                return best;
            } else if constexpr (std::is_same_v<T, Star> || std::is_same_v<T, Plus>) {
                // The body is not looked at, so even a Star over Empty counts as unbounded.
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, Opt>) {
                return n.item->max_len();
            } else {
                // A new node kind without its own branch above fails to compile here instead of
                // getting a wrong length.
                static_assert(std::is_same_v<T, Repeat>);
                if (!n.max) return std::nullopt;
                R m = n.item->max_len();
                size_t product = 0;
                // concat accepts the two bounds in either order, hence the larger one: {5,2} over
                // a byte gives 5, and ".{2,3}" gives 4 * 3 = 12.
                if (!m || __builtin_mul_overflow(*m, std::max(n.min, *n.max), &product)) return std::nullopt;
                return product;
            }
        },
        node);
}

// Returns true when the node was literal throughout, which tells an enclosing Concat to go on to
// its next item. On false, out keeps what was already appended: "ab*c" leaves "a", while "a(bc)d"
// gives all of "abcd". Text is added to out without clearing it first.
bool BytePat::push_literal_prefix(std::string& out) const {
    if (const auto* b = std::get_if<Byte>(&node)) {
        out.push_back(static_cast<char>(b->byte));
        return true;
    }
    if (std::holds_alternative<Empty>(node)) return true;
    if (const auto* c = std::get_if<Concat>(&node)) {
        for (const auto& item : c->items)
            if (!item.push_literal_prefix(out)) return false;
        return true;
    }
    // Stops without looking inside, so "a+" adds nothing although a match must start with a. The
    // prefix may be shorter than it could be.
    return false;
}

// ---- Debug text ----------------------------------------------------------------------------

namespace {

void append_char(std::string& out, char32_t c) { out += stdmsg::debug_quote_char(c); }

void append_debug(std::string& out, const BytePat& p);

void append_list(std::string& out, const std::vector<BytePat>& items) {
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_debug(out, items[i]);
    }
    out.push_back(']');
}

// Writes the tree as nested constructor calls with bytes as decimal numbers: "ab*" becomes
// Concat([Byte(97), Star(Byte(98))]). It recurses with the tree, through append_list for item
// lists.
void append_debug(std::string& out, const BytePat& p) {
    std::visit(
        [&out](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, BytePat::Empty>) {
                out += "Empty";
            } else if constexpr (std::is_same_v<T, BytePat::Byte>) {
                out += fmt::format("Byte({})", n.byte);
            } else if constexpr (std::is_same_v<T, BytePat::Any>) {
                out += "Any";
            } else if constexpr (std::is_same_v<T, BytePat::Class>) {
                out += "Class([";
                for (size_t i = 0; i < n.ranges.size(); ++i) {
                    if (i) out += ", ";
                    out.push_back('(');
                    append_char(out, n.ranges[i].first);
                    out += ", ";
                    append_char(out, n.ranges[i].second);
                    out.push_back(')');
                }
                out += n.negated ? "], true)" : "], false)";
            } else if constexpr (std::is_same_v<T, BytePat::Property>) {
                out += fmt::format("Property({}, {})", name_of(n.cls), n.negated);
            } else if constexpr (std::is_same_v<T, BytePat::Builtin>) {
                out += fmt::format("Builtin({})", name_of(n.kind));
            } else if constexpr (std::is_same_v<T, BytePat::Concat> || std::is_same_v<T, BytePat::Alt>) {
                out += std::is_same_v<T, BytePat::Concat> ? "Concat(" : "Alt(";
                append_list(out, n.items);
                out.push_back(')');
            } else if constexpr (std::is_same_v<T, BytePat::Repeat>) {
                out += "Repeat(";
                append_debug(out, *n.item);
                out += fmt::format(", {}, ", n.min);
                // "a{2}" prints as Repeat(Byte(97), 2, Some(2)) and "a{2,}" as Repeat(Byte(97), 2,
                // None).
                out += n.max ? fmt::format("Some({}))", *n.max) : std::string("None)");
            } else {
                // Opt is the fallback name here, so a new node kind with an item would print as
                // Opt unless it gets a branch of its own.
                out += std::is_same_v<T, BytePat::Star> ? "Star(" : std::is_same_v<T, BytePat::Plus> ? "Plus(" : "Opt(";
                append_debug(out, *n.item);
                out.push_back(')');
            }
        },
        p.node);
}

}  // namespace

std::string BytePat::debug() const {
    std::string out;
    append_debug(out, *this);
    return out;
}

}  // namespace vesk::bytepat
