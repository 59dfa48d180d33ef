/*
 * Pins the hash functions to fixed 64-bit results, then checks how the process-wide key behaves.
 * The fixed-value tests pass their own keys, so their results do not depend on the key a run
 * draws. The builder tests use that drawn key, so they compare hashes with each other instead of
 * with constants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "token/fxhash.h"

namespace test_fxhash {

using namespace vesk;

namespace {
constexpr uint64_t KEY = 0x0123456789abcdefull;
}

TEST(SipHash, ReferenceVectorsOfTheTwoFourVariant) {
    // The key is the bytes 00 to 0f read as two little-endian words, so byte 00 is the lowest byte
    // of k0.
    uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    std::string msg;
    // The message starts with a zero byte, so it is built as a std::string, which keeps its
    // length; a C string would end there.
    for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
    EXPECT_EQ(fxhash::siphash(2, 4, k0, k1, msg), 0xa129ca6149be45e5ull);
    EXPECT_EQ(fxhash::siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ull);
}

// Expected values computed independently from the rotate-xor-multiply definition.
TEST(FxHasher, WordsAndByteStringsFollowTheMixingRule) {
    struct Case {
        const char* what;
        uint64_t expected;
        uint64_t got;
    };
    auto word = [](uint64_t w) {
        fxhash::FxHasher h(KEY);
        h.write_u64(w);
        return h.finish();
    };
    auto bytes = [](std::string_view s) {
        fxhash::FxHasher h(KEY);
        h.write(s);
        return h.finish();
    };
    fxhash::FxHasher narrow(KEY);
    narrow.write(int32_t{-1});  // widened with zeros, not sign-extended
    const Case cases[] = {
        {"word 42", 0x2e2b1454f9c40defull, word(42)},
        {"int32 -1", 0xfe97c60cd88efa9eull, narrow.finish()},
        {"empty string", 0xe77f67bb004efacdull, bytes("")},
        {"8 bytes", 0x852cf8c5c33bf792ull, bytes("abcdefgh")},
        {"9 bytes", 0xdb576b3ec029031dull, bytes("abcdefghi")},
        {"9 bytes, avalanched", 0x64a98e1b24270882ull, fxhash::avalanche(bytes("abcdefghi"))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // The empty string writes only its length word.
    EXPECT_EQ(bytes(""), word(0));
}

TEST(FxBuild, SameValueSameHashWithinAProcessAndFinalBuildAvalanches) {
    fxhash::FxBuild a, b;
    fxhash::FxFinalBuild fa;
    EXPECT_EQ(a.key, fxhash::process_key());
    EXPECT_EQ(a(uint64_t{77}), b(uint64_t{77}));
    EXPECT_EQ(a(std::string_view("token")), b(std::string_view("token")));
    EXPECT_EQ(fa(std::string_view("token")), fxhash::avalanche(a(std::string_view("token"))));
    uint64_t seen = 0;
    std::thread t([&] { seen = fxhash::process_key(); });
    // Joining first makes the thread's write to seen visible here without a data race.
    t.join();
    EXPECT_EQ(seen, fxhash::process_key());

    std::unordered_map<std::string, int, fxhash::FxFinalBuild> texts;
    for (int i = 0; i < 1000; ++i) texts[std::to_string(i)] = i;
    EXPECT_EQ(texts.at("417"), 417);
}

TEST(FxBuild, EachProcessDrawsItsOwnKey) {
    // This style runs the test binary afresh for the child. A plain fork would inherit the key
    // already drawn for mine, and the two would match.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Padding to 16 digits matches the child's %016llx, so equal keys would give equal text.
    const std::string mine = fmt::format("{:016x}", fxhash::process_key());
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "%016llx", static_cast<unsigned long long>(fxhash::process_key()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::MatchesRegex("[0-9a-f]{16}"), ::testing::Not(::testing::HasSubstr(mine))));
}

}  // namespace test_fxhash
