#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "token/magnitude.h"

namespace test_magnitude {

using namespace vesk;

TEST(TokenMagnitude, ByLength) {
    struct Case {
        std::string text;
        float expected;
    };
    const Case cases[] = {
        {"", 0.0f}, {"a", 0.0f}, {"abcd", 2.0f}, {std::string(256, 'x'), 8.0f}, {std::string(1024, 'x'), 10.0f},
        {std::string(3, 'x'), std::log2(3.0f)}, {std::string(257, 'x'), std::log2(257.0f)},
    };
    for (const auto& c : cases) EXPECT_EQ(magnitude::token_magnitude(true, c.text), c.expected) << c.text.size();
    const auto& table = magnitude::log2_of_length();
    EXPECT_EQ(table[0], 0.0f);
    for (size_t n = 1; n <= 256; ++n) ASSERT_EQ(table[n], std::log2(static_cast<float>(n))) << n;
}

TEST(TokenMagnitude, ByValue) {
    struct Case {
        std::string text;
        float expected;
    };
    const Case cases[] = {
        {"1000", 3.0f},
        {"1_000", 3.0f},
        {"-1000", 3.0f},
        {"0x100", static_cast<float>(std::log10(256.0))},
        {"0X+ff", static_cast<float>(std::log10(255.0))},
        {"0x", 0.0f},
        {"0x-1", 0.0f},
        {"0x1g", 0.0f},
        {"0x1_0", static_cast<float>(std::log10(16.0))},  // separators go before the prefix is read
        {"0x10000000000000000", 0.0f},                    // overflow
        {"1e-3", -3.0f},
        {".5", static_cast<float>(std::log10(0.5))},
        {"5.", static_cast<float>(std::log10(5.0))},
        {".", 0.0f},
        {"1e", 0.0f},
        {"0", 0.0f},
        {"0.0", 0.0f},
        {"abc", 0.0f},
        {"$5", 0.0f},
        {"5%", 0.0f},
        {" 42 ", static_cast<float>(std::log10(42.0))},
        {"\xC2\xA0" "42\xE2\x80\x83", static_cast<float>(std::log10(42.0))},  // Unicode white space
        {"NaN", 0.0f},
        {"18446744073709551615", static_cast<float>(std::log10(18446744073709551615.0))},
    };
    for (const auto& c : cases) EXPECT_EQ(magnitude::token_magnitude(false, c.text), c.expected) << c.text;

    EXPECT_TRUE(std::isinf(magnitude::token_magnitude(false, "-Infinity")));
    EXPECT_TRUE(std::isinf(magnitude::token_magnitude(false, "inf")));
    // A run of 25 digits does not fit 64 bits and is read as a float.
    float big = magnitude::token_magnitude(false, std::string(25, '9'));
    EXPECT_GT(big, 24.0f);
    EXPECT_LE(big, 25.0f);
    // A long decimal text reads the same way as a short one.
    EXPECT_EQ(magnitude::token_magnitude(false, "0." + std::string(100, '0') + "1"), -101.0f);
    // Invalid UTF-8 is read lossily: the replacement character spells no number.
    EXPECT_EQ(magnitude::token_magnitude(false, "4\xFF"), 0.0f);
}

}  // namespace test_magnitude
