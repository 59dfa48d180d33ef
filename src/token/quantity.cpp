/*
 * Finds quantities in text and converts them to exact values in a base unit. A lookup table built
 * once from UNITS serves both sides: recognize walks its trie to find where a quantity ends, while
 * the readers use its map to find a unit by its full text. The readers share one path: trim, split
 * into number and unit, parse the number, then scale it or hand the whole text to the duration or
 * byte-size reader. Scanning is stricter than reading, for it accepts one separator at most and
 * applies each symbol's reach.
 */
#include "token/quantity.h"

#include <algorithm>

#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "values/duration.h"

namespace vesk::quantity {

using typed::Decimal;

namespace {

// Indexed by the numeric value of Family, so the order must match the enumerators exactly. Adding
// a family means changing the enum, FAMILY_COUNT and this list together.
constexpr const char* FAMILY_NAMES[FAMILY_COUNT] = {
    "Mass",        "Length",       "Area",        "Volume",      "Temperature", "Time",
    "Frequency",   "Data",         "DataRate",    "Ratio",       "Voltage",     "Current",
    "Power",       "Resistance",   "Energy",      "Charge",      "Capacitance", "Inductance",
    "Pressure",    "Force",        "Torque",      "Speed",       "Throughput",  "Angle",
    "LuminousFlux", "Illuminance", "Amount",      "Level",       "PowerLevel",  "Resolution",
};

bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";  // U+2212

// The length of the sign at p ("+", "-" or U+2212), or 0.
size_t sign_len(std::string_view s, size_t p) {
    if (p >= s.size()) return 0;
    if (s[p] == '+' || s[p] == '-') return 1;
    if (s.substr(p, 3) == MINUS_SIGN) return 3;
    return 0;
}

// The length of one separator at p: space, U+00A0, U+2009 or U+202F; or 0.
size_t separator_len(std::string_view s, size_t p) {
    if (p >= s.size()) return 0;
    if (s[p] == ' ') return 1;
    const std::string_view rest = s.substr(p);
    if (rest.starts_with("\xC2\xA0")) return 2;
    if (rest.starts_with("\xE2\x80\x89") || rest.starts_with("\xE2\x80\xAF")) return 3;
    return 0;
}

// The end of the number (digits, then "." and digits when a digit follows the full stop) at p,
// or p when no digit stands there.
size_t number_end(std::string_view s, size_t p) {
    size_t q = p;
    while (q < s.size() && is_digit(s[q])) ++q;
    if (q == p) return p;
    // The full stop belongs to the number only when a digit follows, so in "5. " the number ends
    // after the 5 and a sentence's full stop is left alone.
    if (q + 1 < s.size() && s[q] == '.' && is_digit(s[q + 1])) {
        q += 1;
        while (q < s.size() && is_digit(s[q])) ++q;
    }
    return q;
}

// A word byte or a Unicode alphabetic character (U+00AA and above) starts at p.
bool word_continues(std::string_view s, size_t p) {
    if (p >= s.size()) return false;
    const unsigned char c = static_cast<unsigned char>(s[p]);
    if (c < 0x80) return is_word_byte(c);
    const utf8::Decoded d = utf8::decode_one_lossy(s, p);
    // U+FFFD is excluded so that bytes which decode to the replacement character do not count as
    // continuing a word.
    return d.cp >= 0xAA && d.cp != 0xFFFD && unicode::is_alphabetic(d.cp);
}

// The number text with U+2212 read as "-".
std::optional<Decimal> read_number(std::string_view number) {
    // Only the sign is rewritten: "−40" with U+2212 is parsed as "-40", and other text goes to the
    // parser unchanged.
    if (number.starts_with(MINUS_SIGN)) {
        std::string ascii = "-";
        ascii += number.substr(MINUS_SIGN.size());
        return Decimal::parse(ascii);
    }
    return Decimal::parse(number);
}

// The match is exact and case-sensitive, and null means the symbol is not in the table. Row
// numbers index UNITS, so this holds only for the table built from UNITS.
const UnitDef* unit_by_symbol(std::string_view symbol) {
    const Table& t = *table::TABLE;
    const auto it = t.by_symbol.find(symbol);
    return it == t.by_symbol.end() ? nullptr : &UNITS[it->second];
}

}  // namespace

const char* family_name(Family f) { return FAMILY_NAMES[static_cast<unsigned>(f)]; }

// Single ASCII letters are Glued apart from the four that are Never. A single byte that is not a
// letter, such as "%", falls through to Free, as do longer symbols outside the list above.
Reach reach_of(std::string_view symbol) {
    if (symbol == "bar" || symbol == "cal" || symbol == "gal" || symbol == "in" || symbol == "us") return Reach::Glued;
    if (symbol.size() == 1) {
        const char c = symbol[0];
        if (c == 'C' || c == 'F' || c == 'H' || c == 'K') return Reach::Never;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Reach::Glued;
    }
    return Reach::Free;
}

// The map keys are views into the rows' symbols, so that text must outlive the table. Row numbers
// are stored in 16 bits with the top value reserved as NO_ROW, which limits how many rows can be
// passed.
Table build_table(std::span<const UnitDef> rows) {
    Table t;
    // At most a node per symbol byte: the nodes never move while the trie grows.
    size_t bytes = 0;
    for (const UnitDef& u : rows) bytes += u.symbol.size();
    // The extra node is the root. Shared prefixes use fewer: "kg" and "km" reserve five nodes but
    // need four, the root, k, g and m.
    t.trie.reserve(bytes + 1);
    t.by_symbol.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const UnitDef& u = rows[i];
        if (u.symbol.empty()) fatal("a unit symbol is never empty");
        // symbol_len records at most one symbol end per byte in an array of MAX_SYMBOL_BYTES, so a
        // longer symbol could overrun it.
        if (u.symbol.size() > Table::MAX_SYMBOL_BYTES) fatal("a unit symbol fits the symbol walk");
        if (!t.by_symbol.emplace(u.symbol, static_cast<uint16_t>(i)).second)
            fatal("one unit per symbol: " + std::string(u.symbol));
        t.by_first[static_cast<unsigned char>(u.symbol[0])].emplace_back(static_cast<uint16_t>(i), reach_of(u.symbol));
        uint32_t node = 0;
        for (const char c : u.symbol) {
            auto& next = t.trie[node].next;
            const unsigned char b = static_cast<unsigned char>(c);
            // Inserting at the lower bound keeps the edges sorted by byte, which the binary search
            // in symbol_len depends on.
            auto it = std::lower_bound(next.begin(), next.end(), b,
                                       [](const auto& edge, unsigned char key) { return edge.first < key; });
            if (it == next.end() || it->first != b) {
                // The child's index is the trie's size before the append, so the edge must be
                // given this number before emplace_back adds the node.
                const auto child = static_cast<uint32_t>(t.trie.size());
                it = next.insert(it, {b, child});
                t.trie.emplace_back();
            }
            node = it->second;
        }
        t.trie[node].row = static_cast<uint16_t>(i);
        t.trie[node].reach = reach_of(u.symbol);
        const auto b0 = static_cast<unsigned char>(u.symbol[0]);
        if (u.symbol.size() == 1) {
            t.one_byte[b0] = true;
        } else {
            // The two bytes form a 16-bit number whose high ten bits pick the word and low six the
            // bit. For "kg" that is 0x6B67, or 27495: word 429, bit 39. may_begin must split the
            // pair in the same way.
            const size_t pair = size_t{b0} << 8 | static_cast<unsigned char>(u.symbol[1]);
            t.two_bytes[pair >> 6] |= uint64_t{1} << (pair & 63);
        }
        t.longest = std::max(t.longest, u.symbol.size());
    }
    // Sorting must be stable, since rows were appended in table order and symbols of equal length
    // are to stay in it.
    for (auto& list : t.by_first)
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return rows[a.first].symbol.size() > rows[b.first].symbol.size();
        });
    return t;
}

const Table& LazyTable::operator*() const {
    // A function-local static is initialised once even when several threads arrive together; after
    // that the table is only read.
    static const Table built = build_table(UNITS);
    return built;
}

std::string Quantity::debug() const {
    std::string out = "Quantity { number: " + number.debug();
    out += ", base: " + base.debug();
    out += ", unit: " + stdmsg::debug_quote(unit);
    out += ", family: ";
    out += family_name(family);
    out += " }";
    return out;
}

std::optional<size_t> symbol_len(std::string_view input, size_t p, bool spaced) {
    if (p >= input.size()) return std::nullopt;
    const Table& t = *table::TABLE;
    // Most words after a number start no symbol at all ("123 INFO"): no walk for them.
    const int second = p + 1 < input.size() ? static_cast<unsigned char>(input[p + 1]) : -1;
    // At the end of the input second is -1, and then only a one-byte symbol can pass.
    if (!t.may_begin(static_cast<unsigned char>(input[p]), second)) return std::nullopt;
    // The symbols standing at p, shortest first, found in one walk down the trie; the longest
    // one the reach admits and no word character continues is the answer.
    std::array<uint32_t, Table::MAX_SYMBOL_BYTES> ends;  // trie nodes where a symbol ends
    size_t found = 0;
    uint32_t node = 0;
    // Stopping at t.longest bounds the walk, and as build_table caps symbol lengths, found cannot
    // exceed the size of ends.
    for (size_t k = p; k < input.size() && k - p < t.longest; ++k) {
        const auto& next = t.trie[node].next;
        const unsigned char b = static_cast<unsigned char>(input[k]);
        const auto it = std::lower_bound(next.begin(), next.end(), b,
                                         [](const auto& edge, unsigned char key) { return edge.first < key; });
        if (it == next.end() || it->first != b) break;
        node = it->second;
        if (t.trie[node].row != Table::NO_ROW) ends[found++] = node;
    }
    // Going backwards tries the longest symbol first. A rejected one does not end the search,
    // because a shorter symbol at the same place may have a different reach.
    while (found > 0) {
        const Table::TrieNode& end = t.trie[ends[--found]];
        if (end.reach == Reach::Never || (end.reach == Reach::Glued && spaced)) continue;
        const std::string_view symbol = UNITS[end.row].symbol;
        // In "5 kgs" the symbol "kg" is dropped because the s carries the word on. The test
        // applies to symbols that are not letters too.
        if (word_continues(input, p + symbol.size())) continue;
        return symbol.size();
    }
    return std::nullopt;
}

std::optional<size_t> recognize(std::string_view input, size_t p) {
    const size_t sign = sign_len(input, p);
    if (sign != 0 && p > 0) {
        // A sign glued to a word is a hyphen.
        const unsigned char before = static_cast<unsigned char>(input[p - 1]);
        // Any byte from 0x80 up counts as part of a word here, without decoding, so a sign after a
        // non-ASCII character starts no quantity.
        if (is_word_byte(before) || before >= 0x80) return std::nullopt;
    }
    const size_t digits = p + sign;
    const size_t end = number_end(input, digits);
    if (end == digits) return std::nullopt;
    // The glued reading comes first, with every reach but Never allowed. Otherwise exactly one
    // separator is skipped: "-40 °C" ends its number at 3, adds 1 for the space and 3 bytes for
    // the symbol, and answers 7.
    if (std::optional<size_t> len = symbol_len(input, end, false)) return end + *len;
    const size_t sep = separator_len(input, end);
    if (sep == 0) return std::nullopt;
    if (std::optional<size_t> len = symbol_len(input, end + sep, true)) return end + sep + *len;
    return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text) {
    const size_t sign = sign_len(text, 0);
    const size_t end = number_end(text, sign);
    if (end == sign || end == text.size()) return std::nullopt;
    size_t unit = end;
    while (size_t sep = separator_len(text, unit)) unit += sep;
    if (unit == text.size()) return std::nullopt;
    return std::make_pair(text.substr(0, end), text.substr(unit));
}

Decimal unit_value(const Decimal& x, const UnitDef& unit) {
    // Scaling comes before the offset, which is already in the base unit. With mantissa 5,
    // exponent 3 and offset 7, x = 2 gives 10000 and then 10007.
    Decimal v = Decimal::shift(Decimal::times(x, unit.mantissa), unit.exponent);
    if (std::optional<Decimal> offset = Decimal::parse(unit.offset); offset && !offset->is_zero())
        v = typed::add_signed(v, *offset);
    return v;
}

std::optional<Quantity> parse(std::string_view text) {
    text = unicode::trim(text);
    const auto parts = split(text);
    if (!parts) return std::nullopt;
    std::optional<Decimal> number = read_number(parts->first);
    if (!number) return std::nullopt;
    // Mass is a placeholder: each branch below either sets the family and base or returns nothing.
    Quantity q{*number, Decimal{}, std::string(parts->second), Family::Mass};
    // The table is asked first, so a unit found there wins even if the duration or byte-size
    // reader would also take the text.
    if (const UnitDef* u = unit_by_symbol(parts->second)) {
        q.base = unit_value(*number, *u);
        q.family = u->family;
    } else if (std::optional<Decimal> nanos = typed::parse_duration(text)) {
        // The base comes from the whole trimmed text, while number and unit keep what split found,
        // so for a text of several parts number is only the first of them.
        q.base = std::move(*nanos);
        q.family = Family::Time;
    } else if (std::optional<Decimal> bytes = typed::parse_bytes(text)) {
        q.base = std::move(*bytes);
        q.family = Family::Data;
    } else {
        return std::nullopt;
    }
    return q;
}

std::optional<Quantity> parse_read_as(ReadAs how, std::string_view text) {
    text = unicode::trim(text);
    if (how == ReadAs::Quantity) return parse(text);
    const auto parts = split(text);
    if (!parts) return std::nullopt;
    std::optional<Decimal> number = read_number(parts->first);
    if (!number) return std::nullopt;
    Quantity q{*number, Decimal{}, std::string(parts->second), Family::Ratio};
    switch (how) {
        case ReadAs::Percent: {
            // The pointer is used directly, so UNITS must keep a row for "%". The number is scaled
            // by that row whatever unit text was written.
            q.base = unit_value(*number, *unit_by_symbol("%"));
            q.family = Family::Ratio;
            return q;
        }
        case ReadAs::ByteSize: {
            // The unit table is not consulted here, so a text this reader refuses gives no
            // quantity even if parse would accept it. Durations below work the same way.
            std::optional<Decimal> bytes = typed::parse_bytes(text);
            if (!bytes) return std::nullopt;
            q.base = std::move(*bytes);
            q.family = Family::Data;
            return q;
        }
        case ReadAs::Duration: {
            std::optional<Decimal> nanos = typed::parse_duration(text);
            if (!nanos) return std::nullopt;
            q.base = std::move(*nanos);
            q.family = Family::Time;
            return q;
        }
        case ReadAs::Quantity:
            break;
    }
    return parse(text);
}

// Only the kind's tag matters; the choice of reader is kept apart in ReadAs so that callers
// without a token kind can use parse_read_as directly.
std::optional<Quantity> parse_as(token::TokenKind kind, std::string_view text) {
    switch (kind.tag) {
        case token::KindTag::Percent:
            return parse_read_as(ReadAs::Percent, text);
        case token::KindTag::ByteSize:
            return parse_read_as(ReadAs::ByteSize, text);
        case token::KindTag::Duration:
            return parse_read_as(ReadAs::Duration, text);
        default:
            return parse_read_as(ReadAs::Quantity, text);
    }
}

}  // namespace vesk::quantity
