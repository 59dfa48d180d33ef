/*
 * Checks the decimal value type and the arithmetic around it against fixed tables and seeded
 * random values. Texts go in through the strict reader or the lenient one, pass through shift,
 * multiplication, addition or comparison, and come out as plain text or as a value to compare. The
 * thread through the tests is one canonical form: no leading zeros in the integer digits except a
 * lone "0", no trailing zeros in the fraction, and no negative zero. Because of it, two values are
 * equal exactly when their fields are, and the random tests lean on that when they compare results
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "values/decimal.h"

namespace test_decimal {

using vesk::typed::add_positive;
using vesk::typed::add_signed;
using vesk::typed::Decimal;
using vesk::typed::lenient_decimal;
using vesk::typed::sub_magnitude;
using vesk::typed::u128;

namespace {

// "none" for a rejected text, else the plain text of the value.
std::string shown(const std::optional<Decimal>& d) { return d ? d->display() : "none"; }

// Throws on a rejected text, so a mistyped test value is reported by name instead of an empty
// optional being dereferenced.
Decimal dec(const char* text) {
    std::optional<Decimal> d = Decimal::parse(text);
    if (!d) throw std::runtime_error(std::string("test value does not parse: ") + text);
    return *d;
}

}  // namespace

TEST(DecimalParse, CanonicalFormsAndRejections) {
    struct Case {
        const char* text;
        const char* expect;
    };
    const Case cases[] = {
        {"-0", "0"},         {"+0.000", "0"},     {"000", "0"},         {"0.", "0"},
        {"-0.5", "-0.5"},    {" 12.50 ", "12.5"}, {"01.5", "1.5"},      {"+1.50", "1.5"},
        {".5", "0.5"},       {"5.", "5"},         {"\t\u00a07\u2003", "7"}, {"-007.0100", "-7.01"},
        {"1 2", "none"},     {"1,000", "none"},   {"1e5", "none"},      {"1.2.3", "none"},
        {"+-5", "none"},     {".", "none"},       {"-", "none"},        {"", "none"},
        {"-.", "none"},      {"--5", "none"},     {"\u0665", "none"},   {"5 .", "none"},
        {"0x10", "none"},    {"   ", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.expect) << c.text;
}

TEST(DecimalParse, FieldsOfTheCanonicalForm) {
    Decimal d = dec("-0.5");
    EXPECT_TRUE(d.neg);
    EXPECT_EQ(d.integer, "0");
    EXPECT_EQ(d.frac, "5");
    // A zero loses its sign and its fraction digits, which leaves one representation of zero for
    // field equality to match.
    Decimal z = dec("-0.000");
    EXPECT_FALSE(z.neg);
    EXPECT_EQ(z.integer, "0");
    EXPECT_EQ(z.frac, "");
    // Field equality is value equality.
    EXPECT_EQ(dec("1.50"), dec("01.5"));
    EXPECT_EQ(dec("+1.5"), dec("1.5"));
}

TEST(DecimalDebug, StructureForm) {
    EXPECT_EQ(dec("12.5").debug(), R"(Decimal { neg: false, int: "12", frac: "5" })");
    EXPECT_EQ(dec("-0.25").debug(), R"(Decimal { neg: true, int: "0", frac: "25" })");
    EXPECT_EQ(dec("0").debug(), R"(Decimal { neg: false, int: "0", frac: "" })");
}

TEST(DecimalLenient, Table) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // The 0x prefix decides the reading before any exponent is looked for, so in "0x1e5" the e is
    // a digit: 256 + 224 + 5 = 485. Exponents too large for 64 bits must be refused rather than
    // wrap, and the last row uses the lowest int64_t, whose negation would overflow. A zero
    // mantissa gives "0" even with a large exponent, since no zeros need to be written out.
    const Case cases[] = {
        {"1,000", "1000"},       {"$1_000", "1000"},    {"1.5e3", "1500"},      {"2E-2", "0.02"},
        {"12%", "12"},           {" -3.5 ", "-3.5"},    {"1e+2", "100"},        {"1e", "none"},
        {"1e+", "none"},         {"1e-", "none"},       {"e5", "none"},         {"1e5.0", "none"},
        {"1e1000001", "none"},   {"1e-1000001", "none"}, {"1e99999999999999999999", "none"},
        {"0x1F", "31"},          {"0xff_ff", "65535"},  {"0x1e5", "485"},       {"0X10", "16"},
        {"0x", "none"},          {"0xg", "none"},       {"-0x10", "none"},      {"0x1.5", "none"},
        {"0x-1", "none"},        {"-1.5e-1", "-0.15"},  {"1.2.3", "none"},      {"0e1000000", "0"},
        {"-1e-9223372036854775808", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(lenient_decimal(c.text)), c.expect) << c.text;
}

TEST(DecimalLenient, HexadecimalUpTo128Bits) {
    // Thirty-two f digits are 2^128 - 1, the largest value that fits.
    EXPECT_EQ(shown(lenient_decimal("0xffffffffffffffffffffffffffffffff")),
              "340282366920938463463374607431768211455");
    // Leading zeros keep a longer text within 128 bits.
    EXPECT_EQ(shown(lenient_decimal("0x000ffffffffffffffffffffffffffffffff")),
              "340282366920938463463374607431768211455");
    // A 33rd significant digit needs a 129th bit, so the text is refused instead of losing its top
    // bits.
    EXPECT_EQ(shown(lenient_decimal("0x1ffffffffffffffffffffffffffffffff")), "none");
    EXPECT_EQ(shown(lenient_decimal("0x100000000000000000000000000000000")), "none");
}

TEST(DecimalLenient, HugeReadingsAreRefused) {
    // 1e999999 would be a million-digit string; scanned data must not be able to ask for that.
    EXPECT_FALSE(lenient_decimal("1e999999").has_value());
    EXPECT_FALSE(lenient_decimal("1e1000000").has_value());
    EXPECT_FALSE(lenient_decimal("1e-5000").has_value());
    // The cap also holds for digits written out in full, without an exponent.
    EXPECT_FALSE(lenient_decimal(std::string(5000, '7')).has_value());
    // At the cap exactly: 4096 digits.
    std::optional<Decimal> at_cap = lenient_decimal("1e4095");
    ASSERT_TRUE(at_cap.has_value());
    // One digit and 4095 appended zeros make 4096, the last size accepted; 1e4096 would need 4097.
    EXPECT_EQ(at_cap->digit_count(), 4096u);
    EXPECT_FALSE(lenient_decimal("1e4096").has_value());
    std::optional<Decimal> small = lenient_decimal("1e-4095");  // "0." and 4095 fraction digits
    ASSERT_TRUE(small.has_value());
    // The "0" before the point is counted too: 1 + 4095 = 4096. That is why 1e-4096 is already one
    // digit over.
    EXPECT_EQ(small->digit_count(), 4096u);
    EXPECT_FALSE(lenient_decimal("1e-4096").has_value());
    // Zeros of the mantissa do not count as digits of the result.
    EXPECT_EQ(shown(lenient_decimal("000000.000001e6")), "1");
    EXPECT_EQ(shown(lenient_decimal("1000000e-6")), "1");
}

TEST(DecimalShiftAtItsBounds, MillionDigitShiftIsExact) {
    // The strict operations keep their own rules: no cap on shift.
    Decimal big = Decimal::shift(dec("1"), 1000000);
    EXPECT_EQ(big.integer.size(), 1000001u);
    EXPECT_EQ(big.integer.front(), '1');
    // Searching from index 1 for something other than '0' and finding nothing shows that the
    // leading 1 is followed by zeros alone.
    EXPECT_EQ(big.integer.find_first_not_of('0', 1), std::string::npos);
    Decimal tiny = Decimal::shift(dec("-1"), -1000000);
    EXPECT_TRUE(tiny.neg);
    EXPECT_EQ(tiny.frac.size(), 1000000u);
    EXPECT_EQ(tiny.frac.back(), '1');
}

TEST(DecimalCompare, OrderAndEquality) {
    // The neighbours are chosen to catch comparison by text or by digit count: "0.05" comes before
    // "0.5" although its fraction is longer, and the order of magnitudes reverses below zero, so
    // "-1.5" precedes "-1.05".
    const char* ascending[] = {"-100", "-2", "-1.5", "-1.05", "-0.001", "0", "0.05", "0.5", "1", "1.000001", "10", "99.9"};
    const size_t n = std::size(ascending);
    // The list is strictly ascending, so the order of two indices is the expected order of their
    // values, with i == j covering equality.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(Decimal::compare(dec(ascending[i]), dec(ascending[j])), i <=> j)
                << ascending[i] << " vs " << ascending[j];
    EXPECT_EQ(Decimal::compare(dec("1.50"), dec("1.5")), std::strong_ordering::equal);
}

TEST(DecimalCompare, TotalOrderAgreesWithIntegerOrderOnRandomTexts) {
    // Random values written with padding zeros: compare must agree with the order of the
    // scaled 64-bit integers they stand for, and parse must ignore the padding.
    std::mt19937_64 rng(12345);
    std::vector<std::pair<int64_t, Decimal>> values;
    for (int i = 0; i < 400; ++i) {
        // The remainder is at most 2000000, so the cast keeps its value and the result lies
        // between -1000000 and 1000000, that is -1000 to 1000 in units.
        const int64_t scaled = static_cast<int64_t>(rng() % 2000001) - 1000000;  // in thousandths
        const uint64_t mag = static_cast<uint64_t>(scaled < 0 ? -scaled : scaled);
        std::string text = scaled < 0 ? "-" : (rng() % 2 ? "+" : "");
        text += std::string(rng() % 3, '0') + std::to_string(mag / 1000) + "." ;
        // Adding 1000 and dropping the first character pads the fraction to three digits: a
        // magnitude of 1005 leaves 5, then "1005", then "005", for the text 1.005.
        std::string frac = std::to_string(1000 + mag % 1000).substr(1);
        text += frac + std::string(rng() % 3, '0');
        std::optional<Decimal> d = Decimal::parse(text);
        ASSERT_TRUE(d.has_value()) << text;
        values.emplace_back(scaled, *d);
    }
    for (const auto& [x, dx] : values)
        for (const auto& [y, dy] : values) {
            ASSERT_EQ(Decimal::compare(dx, dy), x <=> y) << dx.display() << " vs " << dy.display();
            // Field equality must agree with compare as well, which fails if padding zeros survive
            // parsing.
            ASSERT_EQ(dx == dy, x == y);
        }
}

TEST(DecimalFromIntegers, AllRanges) {
    EXPECT_EQ(Decimal::from_i64(0).display(), "0");
    EXPECT_FALSE(Decimal::from_i64(0).neg);
    EXPECT_EQ(Decimal::from_i64(-42).display(), "-42");
    // The magnitude here is 2^63, one more than int64_t can hold, so negating the argument in its
    // own type would overflow.
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<int64_t>::min()).display(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<int64_t>::max()).display(), "9223372036854775807");
    EXPECT_EQ(Decimal::from_u128(~u128{0}).display(), "340282366920938463463374607431768211455");
    EXPECT_EQ(Decimal::from_u128(0).debug(), R"(Decimal { neg: false, int: "0", frac: "" })");
}

TEST(DecimalShift, Table) {
    struct Case {
        const char* value;
        int32_t k;
        const char* expect;
    };
    // Shifting by k multiplies by 10^k and the result is made canonical again: 100 by -2 would be
    // 1.00 and shows as "1", while 0.001 by 3 sheds its leading zeros.
    const Case cases[] = {
        {"1.5", 2, "150"},  {"1.5", -3, "0.0015"}, {"0", 7, "0"},       {"0", -7, "0"},
        {"-12.34", 1, "-123.4"}, {"-12.34", 2, "-1234"}, {"-12.34", 5, "-1234000"},
        {"12.34", -2, "0.1234"}, {"12.34", -1, "1.234"}, {"100", -2, "1"}, {"100", -3, "0.1"},
        {"0.001", 3, "1"}, {"0.001", 0, "0.001"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decimal::shift(dec(c.value), c.k).display(), c.expect) << c.value << " " << c.k;
}

TEST(DecimalTimes, Table) {
    struct Case {
        const char* value;
        u128 n;
        const char* expect;
    };
    const u128 max = ~u128{0};
    // The products with max exceed 128 bits, so the digits must carry beyond the width of the
    // multiplier. Fraction zeros created by the product are dropped: 0.25 times 4 is 1.00, shown
    // as "1".
    const Case cases[] = {
        {"0.25", 4, "1"},
        {"-1.5", 0, "0"},
        {"1.5", 3, "4.5"},
        {"0.001", 7, "0.007"},
        {"0.0001", 25, "0.0025"},
        {"-2", 1000000007, "-2000000014"},
        {"9", max, "3062541302288446171170371466885913903095"},
        {"99.99", max, "34024833868424636961702826997102503463385.45"},
        {"1", max, "340282366920938463463374607431768211455"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decimal::times(dec(c.value), c.n).display(), c.expect) << c.value;
    EXPECT_FALSE(Decimal::times(dec("-1.5"), 0).neg);
}

TEST(DecimalTimes, AgreesWithRepeatedAddition) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        // Gives a non-negative value with up to seven fraction digits, for example 1234 shifted by
        // -3 is 1.234. add_positive ignores signs, so the sum below is a fair reference only for
        // such values.
        Decimal d = Decimal::shift(Decimal::from_u128(rng() % 1000000), -static_cast<int32_t>(rng() % 8));
        const unsigned n = static_cast<unsigned>(rng() % 40);
        Decimal sum = Decimal::from_i64(0);
        // With n equal to 0 the loop does not run, and times must then return the same canonical
        // zero.
        for (unsigned j = 0; j < n; ++j) sum = add_positive(sum, d);
        EXPECT_EQ(Decimal::times(d, n), sum) << d.display() << " x " << n;
    }
}

TEST(DecimalAddSub, Table) {
    EXPECT_EQ(add_positive(dec("0.5"), dec("0.75")).display(), "1.25");
    EXPECT_EQ(add_positive(dec("9.9"), dec("0.1")).display(), "10");
    // The carry runs through all the digits and lengthens the integer part.
    EXPECT_EQ(add_positive(dec("999"), dec("1")).display(), "1000");
    EXPECT_EQ(add_positive(dec("-2"), dec("-3")).display(), "5");  // signs ignored
    EXPECT_EQ(add_positive(dec("0"), dec("0")).display(), "0");
    // The shorter fraction counts as padded with zeros, so 10.000 - 0.001 borrows across the
    // point. Each sub_magnitude call here passes the larger or equal magnitude first.
    EXPECT_EQ(sub_magnitude(dec("10"), dec("0.001")).display(), "9.999");
    EXPECT_EQ(sub_magnitude(dec("1.25"), dec("1.25")).display(), "0");
    EXPECT_EQ(sub_magnitude(dec("-5"), dec("3")).display(), "2");
    EXPECT_EQ(sub_magnitude(dec("1000"), dec("999.5")).display(), "0.5");
    // With unlike signs the magnitudes are subtracted and the larger one gives its sign: 40 - 32 =
    // 8, hence -8.
    EXPECT_EQ(add_signed(dec("-40"), dec("32")).display(), "-8");
    EXPECT_EQ(add_signed(dec("3"), dec("-3")).display(), "0");
    EXPECT_FALSE(add_signed(dec("3"), dec("-3")).neg);
    EXPECT_EQ(add_signed(dec("-1.5"), dec("-2.25")).display(), "-3.75");
    EXPECT_EQ(add_signed(dec("0.5"), dec("-459.67")).display(), "-459.17");
}

TEST(DecimalAddSub, SignedSumAgreesWithIntegers) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 2000; ++i) {
        const int64_t a = static_cast<int64_t>(rng() % 200001) - 100000;
        const int64_t b = static_cast<int64_t>(rng() % 200001) - 100000;
        const int32_t scale = static_cast<int32_t>(rng() % 5);
        // Both terms are divided by the same power of ten, so their sum must be a + b divided by
        // it: -150 and 25 at scale 2 are -1.5 + 0.25 = -1.25.
        Decimal da = Decimal::shift(Decimal::from_i64(a), -scale);
        Decimal db = Decimal::shift(Decimal::from_i64(b), -scale);
        EXPECT_EQ(add_signed(da, db), Decimal::shift(Decimal::from_i64(a + b), -scale));
    }
}

TEST(DecimalReaders, RandomTextsGiveCanonicalValuesOrNone) {
    // Texts over the characters the readers care about: whatever reads is canonical and reads
    // back from its own text.
    const std::string alphabet = "0123456789.+-eExX_,$% \t09af";
    std::mt19937_64 rng(2024);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Lengths run from 0 to 13, so the empty text is tried too.
        const size_t len = rng() % 14;
        for (size_t k = 0; k < len; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
        for (const std::optional<Decimal>& d : {Decimal::parse(text), lenient_decimal(text)}) {
            // Rejection is a valid answer for a random text; only values that were read have to
            // meet the rules below.
            if (!d) continue;
            ASSERT_FALSE(d->integer.empty()) << text;
            ASSERT_TRUE(d->integer == "0" || d->integer[0] != '0') << text;
            ASSERT_TRUE(d->frac.empty() || d->frac.back() != '0') << text;
            ASSERT_FALSE(d->neg && d->is_zero()) << text;
            // The strict parser must take back what either reader produced: "0x1f" read leniently
            // displays as "31", which has to parse to an equal value.
            ASSERT_EQ(Decimal::parse(d->display()), d) << text;
        }
    }
}

}  // namespace test_decimal
