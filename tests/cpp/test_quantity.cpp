/*
 * Tests how a number with a unit is found in text and turned into an exact value in its family's
 * base unit. The checks go up in layers: the unit table, matching a symbol, recognising a quantity
 * at an offset, splitting it, and converting it. The shared `UNITS` rows and `table::TABLE` are
 * only read, and the table's lookups lead to row indexes in `UNITS`. Several tests reach one
 * answer by two routes, such as the trie against the first-byte lists or `unit_value` against
 * repeated addition. Random texts come from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "token/quantity.h"

namespace test_quantity {

using namespace vesk;
using namespace vesk::quantity;

namespace {

// `recognize` returns the offset where the quantity ends, counted from the start of the input and
// not from `p`, hence the subtraction.
std::string recognized(std::string_view input, size_t p = 0) {
    std::optional<size_t> end = recognize(input, p);
    return end ? std::string(input.substr(p, *end - p)) : "none";
}

// "base family" or none.
std::string reading(const std::optional<Quantity>& q) {
    return q ? q->base.display() + " " + family_name(q->family) : "none";
}

// Throws with the symbol's name when there is no such row, so a failed lookup names the unit
// instead of reading past the map's end.
const UnitDef& row(std::string_view symbol) {
    const auto it = table::TABLE->by_symbol.find(symbol);
    if (it == table::TABLE->by_symbol.end()) throw std::runtime_error("no unit " + std::string(symbol));
    return UNITS[it->second];
}

}  // namespace

TEST(UnitTable, RowsFamiliesAndSymbols) {
    EXPECT_EQ(UNITS.size(), 273u);
    // The map has one entry per distinct symbol, so having as many entries as rows means that no
    // symbol was lost to a duplicate.
    EXPECT_EQ(table::TABLE->by_symbol.size(), 273u);
    // Every family has rows, and rows come grouped by family in family order.
    std::set<Family> seen;
    for (size_t i = 0; i < UNITS.size(); ++i) {
        seen.insert(UNITS[i].family);
        if (i > 0) {
            // Comparing neighbours as integers is enough to prove the grouping: if the family
            // number never falls, a family's rows cannot be split by another's.
            EXPECT_LE(static_cast<int>(UNITS[i - 1].family), static_cast<int>(UNITS[i].family)) << UNITS[i].symbol;
        }
    }
    EXPECT_EQ(seen.size(), FAMILY_COUNT);
    EXPECT_STREQ(family_name(Family::Mass), "Mass");
    EXPECT_STREQ(family_name(Family::DataRate), "DataRate");
    EXPECT_STREQ(family_name(Family::Resolution), "Resolution");
    // Both code points of micro and ohm, the sign first.
    for (const char* s : {"\u00b5g", "\u03bcg", "\u00b5s", "\u03bcmol", "\u03a9", "\u2126", "k\u03a9", "k\u2126", "N\u00b7m",
                          "m\u00b2", "cm\u00b3", "\u00b0C", "\u2103", "\u2109", "\u2030", "\u00b0"})
        EXPECT_TRUE(table::TABLE->by_symbol.count(s)) << s;
    EXPECT_LT(table::TABLE->by_symbol.at("\u00b5g"), table::TABLE->by_symbol.at("\u03bcg"));
    // For ohm, the row of the Greek letter U+03A9 comes before the row of the ohm sign U+2126.
    EXPECT_LT(table::TABLE->by_symbol.at("\u03a9"), table::TABLE->by_symbol.at("\u2126"));
    // The offsets show that the temperature base is Fahrenheit: 0 K becomes -459.67 and 0 °C
    // becomes 32.
    EXPECT_EQ(row("K").offset, "-459.67");
    EXPECT_EQ(row("\u00b0C").offset, "32");
    EXPECT_EQ(row("kg").family, Family::Mass);
    EXPECT_EQ(row("rpm").family, Family::Frequency);
    EXPECT_EQ(row("dBm").family, Family::PowerLevel);
}

// A reader that takes the first fitting entry gets the longest symbol only if the lists keep this
// order. Among symbols of equal length, the earlier row comes first.
TEST(UnitTable, FirstByteListsAreLongestFirstInTableOrder) {
    const Table& t = *table::TABLE;
    size_t total = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const auto& list = t.by_first[b];
        total += list.size();
        // Starts at 1 to compare each entry with the one before it, so lists with no entry or one
        // entry pass without a check.
        for (size_t i = 1; i < list.size(); ++i) {
            const UnitDef& prev = UNITS[list[i - 1].first];
            const UnitDef& cur = UNITS[list[i].first];
            EXPECT_GE(prev.symbol.size(), cur.symbol.size());
            if (prev.symbol.size() == cur.symbol.size()) {
                EXPECT_LT(list[i - 1].first, list[i].first);
            }
        }
        for (const auto& [r, reach] : list) {
            // Each entry must be filed under its own first byte, and the reach stored beside it
            // must equal what `reach_of` computes, since readers of the list use the stored one.
            EXPECT_EQ(static_cast<unsigned char>(UNITS[r].symbol[0]), b);
            EXPECT_EQ(reach, reach_of(UNITS[r].symbol));
        }
    }
    // The order check rules out repeats within a list, and the first-byte check rules out the same
    // row in two lists. A total of 273 therefore means that each row is listed exactly once.
    EXPECT_EQ(total, 273u);
}

// The first-byte lists read in their order, longest first: the plain road the trie walk of
// `symbol_len` must agree with.
std::optional<size_t> symbol_len_by_lists(std::string_view input, size_t p, bool spaced) {
    if (p >= input.size()) return std::nullopt;
    // Tells whether the text goes on as a word after the symbol, in which case the symbol does not
    // count. The end of the input does not continue a word.
    auto continues = [&](size_t at) {
        if (at >= input.size()) return false;
        const unsigned char c = static_cast<unsigned char>(input[at]);
        if (c < 0x80) return std::isalnum(c) != 0 || c == '_';
        const utf8::Decoded d = utf8::decode_one_lossy(input, at);
        // U+00AA is the first alphabetic code point beyond ASCII, so lower ones need no lookup.
        // U+FFFD stands for invalid bytes and does not continue a word, which is why "kg" followed
        // by 0xFF still reads as "kg".
        return d.cp >= 0xAA && d.cp != 0xFFFD && unicode::is_alphabetic(d.cp);
    };
    for (const auto& [row, reach] : table::TABLE->by_first[static_cast<unsigned char>(input[p])]) {
        // `Never` rows are skipped outright, and `Glued` rows are skipped when a blank stands
        // between number and unit.
        if (reach == Reach::Never || (reach == Reach::Glued && spaced)) continue;
        const std::string_view symbol = UNITS[row].symbol;
        // A symbol that runs into a word is passed over rather than ending the search, so a
        // shorter one may still fit. In "m²x" the "x" rejects "m²", and then "m" is accepted with
        // length 1, because a superscript two is not alphabetic.
        if (input.substr(p, symbol.size()) != symbol || continues(p + symbol.size())) continue;
        return symbol.size();
    }
    return std::nullopt;
}

TEST(UnitTable, TrieWalkFindsWhatTheFirstByteListsFind) {
    std::vector<std::string> pieces = {" ", "5", "s", "x", "_", ".", "\u00e9", "\u00b2", "\xff"};
    for (const UnitDef& u : UNITS) {
        pieces.emplace_back(u.symbol);
        // Dropping the last byte can cut a multi-byte character in half and leaves nothing of a
        // one-byte symbol. Both are useful: the walk meets broken UTF-8 and partial symbols.
        pieces.emplace_back(u.symbol.substr(0, u.symbol.size() - 1));  // a prefix of a symbol
    }
    std::mt19937 rng(1110);
    size_t found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int k = 0; k < 6; ++k) text += pieces[rng() % pieces.size()];
        // Goes up to and including the text's size, where nothing can be found, and also lands
        // inside multi-byte characters.
        for (size_t p = 0; p <= text.size(); ++p) {
            for (bool spaced : {false, true}) {
                const auto want = symbol_len_by_lists(text, p, spaced);
                ASSERT_EQ(symbol_len(text, p, spaced), want) << text << " at " << p << (spaced ? " spaced" : "");
                found += want.has_value();
            }
        }
    }
    // Guards against a hollow pass: two readers that never find anything would agree as well.
    EXPECT_GT(found, 5000u);
    // Every byte alone and every pair of bytes, at the end and before a space: the filter on a
    // symbol's first two bytes turns away only texts where the lists find no symbol either.
    size_t pairs_found = 0;
    for (int a = 0; a < 256; ++a) {
        // -1 stands for no second byte, so each first byte is also tried alone.
        for (int b = -1; b < 256; ++b) {
            std::string text(1, static_cast<char>(a));
            if (b >= 0) text += static_cast<char>(b);
            for (const std::string& tail : {std::string(), std::string(" ")}) {
                const std::string in = text + tail;
                for (bool spaced : {false, true}) {
                    const auto want = symbol_len_by_lists(in, 0, spaced);
                    ASSERT_EQ(symbol_len(in, 0, spaced), want) << in << (spaced ? " spaced" : "");
                    pairs_found += want.has_value();
                }
            }
        }
    }
    EXPECT_GT(pairs_found, 100u);
}

TEST(UnitTable, ReachRules) {
    // `Glued` symbols count only directly after the number, so "5m" is recognised and "5 m" is
    // not. `Free` ones may also follow a blank. `Never` ones are not recognised in running text at
    // all, though `parse` still reads "5 C" as a charge.
    for (const char* s : {"bar", "cal", "gal", "in", "us", "g", "t", "m", "L", "l", "s", "h", "d", "w", "y", "B", "V",
                          "A", "W", "J", "N"})
        EXPECT_EQ(reach_of(s), Reach::Glued) << s;
    for (const char* s : {"C", "F", "H", "K"}) EXPECT_EQ(reach_of(s), Reach::Never) << s;
    for (const char* s : {"kg", "min", "mbar", "kcal", "%", "\u00b0", "\u03a9", "sec", "ms"})
        EXPECT_EQ(reach_of(s), Reach::Free) << s;
}

TEST(UnitTable, DuplicateSymbolIsAnInvariantFailure) {
    // The fields are symbol, offset, mantissa, exponent and family. The two "kg" rows are not
    // neighbours and have different factors, so the duplicate has to be caught by symbol alone.
    const UnitDef rows[] = {{"kg", "0", 1000, 0, Family::Mass}, {"g", "0", 1, 0, Family::Mass},
                            {"kg", "0", 1, 0, Family::Mass}};
    try {
        (void)build_table(rows);
        FAIL() << "a duplicate symbol must not build";
    } catch (const Panic& p) {
        // The message has to name the repeated symbol, so that whoever edits the table can find
        // the row.
        EXPECT_STREQ(p.what(), "one unit per symbol: kg");
    }
}

// The length is in bytes, and the last argument says whether a blank came before the unit. "mins"
// gives 4 rather than the 3 of "min", while "kgs" gives nothing, since "kg" would end inside a
// word.
TEST(SymbolLen, LongestFirstAndNotIntoAWord) {
    EXPECT_EQ(symbol_len("min", 0, false), 3u);
    EXPECT_EQ(symbol_len("mins", 0, false), 4u);
    EXPECT_EQ(symbol_len("kgs", 0, false), std::nullopt);
    EXPECT_EQ(symbol_len("kg.", 0, false), 2u);
    EXPECT_EQ(symbol_len("kg\u00e9", 0, false), std::nullopt);  // an alphabetic letter follows
    EXPECT_EQ(symbol_len("kg\u00b2", 0, false), 2u);            // superscript two is not alphabetic
    EXPECT_EQ(symbol_len("kg\xff", 0, false), 2u);              // invalid UTF-8 is not alphabetic
    EXPECT_EQ(symbol_len("m", 0, true), std::nullopt);          // glued only
    EXPECT_EQ(symbol_len("m", 0, false), 1u);
    EXPECT_EQ(symbol_len("C", 0, false), std::nullopt);         // never
    EXPECT_EQ(symbol_len("", 0, false), std::nullopt);
    EXPECT_EQ(symbol_len("kg", 2, false), std::nullopt);
    EXPECT_EQ(symbol_len("mbar", 0, true), 4u);
    EXPECT_EQ(symbol_len("bar", 0, true), std::nullopt);
}

TEST(Recognize, Table) {
    // `at` is a byte offset, and `expect` is the exact text taken from there, separator included.
    struct Case {
        const char* input;
        size_t at;
        const char* expect;
    };
    // A sign counts only where a number can start: in "a-5kg" the "-" follows a letter, so offset
    // 1 fails, but offset 2 reads "5kg". "é" takes two bytes, so offset 2 in that row is its "-".
    // "1h30m" fails because the digit after "h" continues the word. The last row starts beyond the
    // end of a 4-byte text and must simply find nothing.
    const Case cases[] = {
        {"5kg", 0, "5kg"},
        {"5 kg", 0, "5 kg"},
        {"5\u00a0kg", 0, "5\u00a0kg"},
        {"5\u2009kg", 0, "5\u2009kg"},
        {"5\u202fkg", 0, "5\u202fkg"},
        {"3.5GHz", 0, "3.5GHz"},
        {"5 m", 0, "none"},
        {"5 s", 0, "none"},
        {"5 in", 0, "none"},
        {"10 bar", 0, "none"},
        {"5m", 0, "5m"},
        {"5s", 0, "5s"},
        {"5in", 0, "5in"},
        {"10bar", 0, "10bar"},
        {"5 min", 0, "5 min"},
        {"5 sec", 0, "5 sec"},
        {"10 mbar", 0, "10 mbar"},
        {"5C", 0, "none"},
        {"5 C", 0, "none"},
        {"5F", 0, "none"},
        {"300K", 0, "none"},
        {"a-5kg", 1, "none"},
        {"a-5kg", 2, "5kg"},
        {"(-5kg)", 1, "-5kg"},
        {"\u22125kg", 0, "\u22125kg"},
        {"\u00e9-5kg", 2, "none"},  // a sign after a non-ASCII byte
        {"5kgs", 0, "none"},
        {"5 kg.", 0, "5 kg"},
        {"5  kg", 0, "none"},  // exactly one separator
        {"5.kg", 0, "none"},
        {"5.5.5kg", 0, "none"},
        {".5kg", 0, "none"},
        {"-kg", 0, "none"},
        {"+5 %", 0, "+5 %"},
        {"12.5%", 0, "12.5%"},
        {"40 \u00b0C", 0, "40 \u00b0C"},
        {"40\u00b0", 0, "40\u00b0"},
        {"1h30m", 0, "none"},
        {"5 kg", 5, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognized(c.input, c.at), c.expect) << c.input << " @" << c.at;
}

TEST(Split, Table) {
    // The brackets make stray blanks in either part visible in the comparison.
    auto show = [](const char* text) -> std::string {
        auto s = split(text);
        return s ? "[" + std::string(s->first) + "][" + std::string(s->second) + "]" : "none";
    };
    EXPECT_EQ(show("\u22122.5 km"), "[\u22122.5][km]");
    EXPECT_EQ(show("5"), "none");
    EXPECT_EQ(show(".5 kg"), "none");
    // `split` only cuts after the number and does not judge the unit, so a dot with no digit after
    // it goes to the unit side.
    EXPECT_EQ(show("5. kg"), "[5][. kg]");
    // Any run of blanks between the parts is dropped here, unlike in `recognize`, which allows one
    // separator. If nothing follows the blanks, there is no unit and the result is none.
    EXPECT_EQ(show("5 \u00a0 kg"), "[5][kg]");
    EXPECT_EQ(show("5   "), "none");
    EXPECT_EQ(show("+5kg x"), "[+5][kg x]");
    EXPECT_EQ(show(""), "none");
    EXPECT_EQ(show(" 5kg"), "none");  // not trimmed here
}

TEST(Parse, ExactBaseValues) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // The rows show the base units at work: 2 h is 7200000000000, so time counts nanoseconds, 12
    // kg is 12000 grams, and 1 Hz is 60 per minute. Temperature scales first and then adds the
    // offset: -40 °C gives -40 × 1.8 + 32 = -40. Unlike `recognize`, this accepts "5 C" and
    // "1h30m".
    const Case cases[] = {
        {"100 \u00b0C", "212 Temperature"},
        {"0 K", "-459.67 Temperature"},
        {"\u221240 \u00b0C", "-40 Temperature"},
        {"-40 \u2103", "-40 Temperature"},
        {"1 Hz", "60 Frequency"},
        {"2 h", "7200000000000 Time"},
        {"1 psi", "444822161.52605 Pressure"},
        {"3 hp", "2237.09961474681066 Power"},
        {"5 C", "5 Charge"},
        {"1h30m", "5400000000000 Time"},
        {"1.5 GiB", "1610612736 Data"},
        {"2 kib", "2048 Data"},  // not a symbol: the byte-size reader
        {" 12 kg ", "12000 Mass"},
        {"1 eV", "0.0000000000000000001602176634 Energy"},
        {"0.5 mmHg", "4300713.57323307 Pressure"},
        {"1 atm", "6537083700 Pressure"},
        {"1 \u2126", "1 Resistance"},
        {"2 k\u03a9", "2000 Resistance"},
        {"1 \u00b5s", "1000 Time"},
        {"1.5 %", "15000000 Ratio"},
        {"1 N\u00b7m", "1 Torque"},
        {"1 mi\u00b2", "2589988.110336 Area"},
        {"5 kgs", "none"},
        {"5", "none"},
        {"kg", "none"},
        {"1.2.3 kg", "none"},
        {"5 parsecs", "none"},
        {"", "none"},
    };
    // The values are compared as text to the last digit, so any rounding on the way would show.
    for (const Case& c : cases) EXPECT_EQ(reading(parse(c.text)), c.expect) << c.text;
}

TEST(Parse, NumberAndUnitAsWritten) {
    std::optional<Quantity> q = parse("1h30m");
    ASSERT_TRUE(q.has_value());
    // For a compound duration the number is only the leading part and the rest is kept as the
    // unit, while the base covers the whole: 90 minutes.
    EXPECT_EQ(q->number.display(), "1");
    EXPECT_EQ(q->unit, "h30m");
    std::optional<Quantity> k = parse("\u22122.50 km");
    ASSERT_TRUE(k.has_value());
    // The number is normalised while the unit stays as written: U+2212 becomes the `neg` flag,
    // "2.50" loses its last zero, and the base is -2500 metres.
    EXPECT_EQ(k->debug(),
              R"(Quantity { number: Decimal { neg: true, int: "2", frac: "5" }, base: Decimal { neg: true, int: "2500", frac: "" }, unit: "km", family: Length })");
}

TEST(Parse, UnitValueIsExactForEveryRow) {
    // x * factor computed two ways: through unit_value, and by building the factor as a decimal
    // and multiplying digit strings by repeated addition of a small integer x.
    for (const UnitDef& u : UNITS) {
        // The factor is the mantissa shifted by the decimal exponent.
        typed::Decimal factor = typed::Decimal::shift(typed::Decimal::from_u128(u.mantissa), u.exponent);
        typed::Decimal offset = *typed::Decimal::parse(u.offset);
        typed::Decimal sum = typed::Decimal::from_i64(0);
        for (int x = 1; x <= 7; ++x) {
            // After step x the sum is x times the factor, and the offset is added for the
            // comparison only, so it never accumulates. For °C and x = 2 this gives 1.8 + 1.8 + 32
            // = 35.6.
            sum = typed::add_positive(sum, factor);
            EXPECT_EQ(unit_value(typed::Decimal::from_i64(x), u), typed::add_signed(sum, offset)) << u.symbol;
        }
    }
}

TEST(ParseAs, ByTokenKind) {
    using token::TokenKind;
    std::optional<Quantity> pct = parse_as(TokenKind::Percent, "12.5%");
    ASSERT_TRUE(pct.has_value());
    EXPECT_EQ(reading(pct), "125000000 Ratio");
    EXPECT_EQ(pct->unit, "%");
    EXPECT_EQ(reading(parse_as(TokenKind::ByteSize, " 2 GiB ")), "2147483648 Data");
    EXPECT_EQ(reading(parse_as(TokenKind::Duration, "1h30m")), "5400000000000 Time");
    EXPECT_EQ(reading(parse_as(TokenKind::Quantity, "100 \u00b0C")), "212 Temperature");
    // Any other kind reads as a quantity text.
    EXPECT_EQ(reading(parse_as(TokenKind::Word, "5kg")), "5000 Mass");
    EXPECT_EQ(reading(parse_as(TokenKind::Custom(3), "1 Hz")), "60 Frequency");
    // A Percent token reads through the percent row whatever its unit text says.
    EXPECT_EQ(reading(parse_as(TokenKind::Percent, "50 pct")), "500000000 Ratio");
    // The duration and byte-size readers do not fall back to the general one: "5 kg" is a valid
    // mass, yet both return none for it.
    EXPECT_EQ(reading(parse_as(TokenKind::Duration, "5 kg")), "none");
    EXPECT_EQ(reading(parse_as(TokenKind::ByteSize, "5 kg")), "none");
    // The kind-specific reader and the generic one agree where both read.
    for (const char* text : {"1.5KB", "1KiB", "3 GB", "7 B"}) {
        // Each text must be readable on both sides, since the results are dereferenced directly.
        // Only the base values are compared.
        EXPECT_EQ(parse_as(TokenKind::ByteSize, text)->base, parse(text)->base) << text;
    }
    for (const char* text : {"250ms", "2h", "1.5s", "3d"}) {
        EXPECT_EQ(parse_as(TokenKind::Duration, text)->base, parse(text)->base) << text;
    }
}

TEST(ParseReadAs, TokenKindReaders) {
    EXPECT_EQ(reading(parse_read_as(ReadAs::Percent, "12.5%")), "125000000 Ratio");
    EXPECT_EQ(parse_read_as(ReadAs::Percent, "12.5%")->unit, "%");
    // A percent sign with no number in front of it is not read as zero.
    EXPECT_EQ(reading(parse_read_as(ReadAs::Percent, "%")), "none");
    EXPECT_EQ(reading(parse_read_as(ReadAs::ByteSize, " 1.5KB ")), "1500 Data");
    EXPECT_EQ(parse_read_as(ReadAs::ByteSize, "1.5KB")->unit, "KB");
    // The byte-size reader accepts blanks around the text, but not a unit spelling it does not
    // know.
    EXPECT_EQ(reading(parse_read_as(ReadAs::ByteSize, "1.5 KBytes")), "none");
    EXPECT_EQ(reading(parse_read_as(ReadAs::Duration, "1h30m")), "5400000000000 Time");
    EXPECT_EQ(parse_read_as(ReadAs::Duration, "1h30m")->unit, "h30m");
    EXPECT_EQ(reading(parse_read_as(ReadAs::Duration, "1 h")), "none");  // the duration reader refuses blanks
    // 3.5 GHz is 3,500,000,000 per second, times 60 for the base of one per minute.
    EXPECT_EQ(reading(parse_read_as(ReadAs::Quantity, "3.5GHz")), "210000000000 Frequency");
}

TEST(QuantityReaders, RandomTextsStayInBounds) {
    // The pieces mix signs, separators, units and a stray 0xFF byte, so numbers and units come out
    // both whole and broken.
    const std::vector<std::string> pieces = {"5", "0", ".", "-", "+", "\u2212", " ", "\u00a0", "\u202f", "k", "g", "m", "s",
                                             "in", "bar", "\u00b0", "C", "%", "\u03a9", "\u00e9", "\xff", "x", "/", "h"};
    std::mt19937_64 rng(8);
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        const size_t n = rng() % 8;
        for (size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
        // Offsets move by bytes, so many of them start inside a multi-byte character, and the last
        // one is the end of the text.
        for (size_t at = 0; at <= text.size(); ++at) {
            if (std::optional<size_t> end = recognize(text, at)) {
                // A recognised quantity must be at least one byte long, or a caller that continues
                // from its end would not move forward.
                ASSERT_GT(*end, at) << text;
                ASSERT_LE(*end, text.size()) << text;
            }
            if (std::optional<size_t> len = symbol_len(text, at, rng() % 2)) {
                ASSERT_LE(at + *len, text.size());
            }
        }
        // If there is a split at all, its unit is not empty. The two calls after it check no
        // value: they only have to get through any text.
        if (auto s = split(text)) {
            ASSERT_FALSE(s->second.empty()) << text;
        }
        (void)parse(text);
        (void)parse_read_as(static_cast<ReadAs>(rng() % 4), text);
    }
}

}  // namespace test_quantity
