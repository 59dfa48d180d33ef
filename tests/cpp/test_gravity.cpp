#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fields/gravity.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_gravity {

using namespace vesk;
using ast::Grain;
using gravity::Readings;

namespace {

Readings read(Grain g, const std::string& text) { return Readings::read(g, text, lexer::lex(text)); }

// The readings over the full 256-type tables, straight from their definition.
struct Plain {
    std::vector<float> strain, bound;
};

Plain plain_bytes(std::string_view text) {
    const size_t n = text.size(), l = 64, t = 256;
    std::vector<uint32_t> counts(l * t * t), before(l * t), after(l * t);
    std::vector<uint64_t> pairs(l);
    auto ty = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    for (size_t d = 1; d <= std::min(n - 1, l); ++d) {
        for (size_t c = 0; c + d < n; ++c) {
            ++counts[((d - 1) * t + ty(c)) * t + ty(c + d)];
            ++before[(d - 1) * t + ty(c)];
            ++after[(d - 1) * t + ty(c + d)];
        }
        pairs[d - 1] = n - d;
    }
    auto surprise = [&](size_t d, size_t a, size_t b) {
        const double e = pairs[d - 1] == 0 ? 0 : double(before[(d - 1) * t + a]) * after[(d - 1) * t + b] / pairs[d - 1];
        return static_cast<float>(-std::log2((counts[((d - 1) * t + a) * t + b] + 1.0) / (e + 1.0)));
    };
    Plain p{std::vector<float>(n), std::vector<float>(n)};
    for (size_t u = 1; u < n; ++u) {
        const size_t m = std::min(l, u);
        float s = 0;
        for (size_t d = 1; d <= m; ++d) s += surprise(d, ty(u - d), ty(u));
        p.strain[u] = s / static_cast<float>(m);
        float b = 0;
        for (size_t d = 1; d <= 8; ++d)
            for (size_t i = u >= d ? u - d : 0; i < u; ++i)
                if (i + d < n) b += -surprise(d, ty(i), ty(i + d));
        p.bound[u] = b;
    }
    return p;
}

}  // namespace

TEST(Gravity, CompactTablesReadAsTheFullOnes) {
    for (const std::string& text : {std::string("ab ab abc, 12 12"), fixtures::random_text(4, 3000),
                                    fixtures::log_sample("HDFS").substr(0, 4000)}) {
        const Readings r = read(Grain::Byte, text);
        const Plain p = plain_bytes(text);
        ASSERT_EQ(r.units(), text.size());
        for (size_t u = 0; u < text.size(); ++u) {
            ASSERT_EQ(r.strain[u], p.strain[u]) << u;
            ASSERT_EQ(r.bound[u], p.bound[u]) << u;
        }
        EXPECT_TRUE(std::is_sorted(r.bound_sorted.begin(), r.bound_sorted.end()));
        EXPECT_EQ(r.classes.size(), 256u);
        EXPECT_EQ(r.type_ids.at("61"), 0x61u);
    }
}

TEST(Gravity, OneUnitAndFirstUnits) {
    const Readings one = read(Grain::Byte, "x");
    EXPECT_EQ(one.strain, std::vector<float>{0});
    EXPECT_EQ(one.bound, std::vector<float>{0});
    for (uint16_t c : one.classes) EXPECT_EQ(c, gravity::NO_CLASS);
    const Readings empty = read(Grain::Token, "");
    EXPECT_TRUE(empty.strain.empty());
    EXPECT_EQ(read(Grain::Token, "a = 1, b = 2").strain[0], 0.0f);
}

TEST(Gravity, DenseTypesKeepThe255MostFrequentKeys) {
    std::vector<std::string> keys;
    for (int i = 0; i < 255; ++i) keys.push_back("k" + std::to_string(1000 + i));
    auto exact = gravity::dense_types(keys);
    EXPECT_EQ(exact.type_count, 255u);
    keys.push_back("k0999");
    keys.push_back("zz"), keys.push_back("zz");
    auto gathered = gravity::dense_types(keys);
    EXPECT_EQ(gathered.type_count, 256u);
    EXPECT_EQ(gathered.map.at("zz"), 0u);  // the most frequent first
    EXPECT_EQ(gathered.map.at("k0999"), 1u);  // equal counts by text
    EXPECT_EQ(gathered.ids[254], 255u);   // k1254 sorts last of the singles: gathered
    EXPECT_EQ(gathered.map.count("k1254"), 0u);
    EXPECT_EQ(gravity::dense_types({}).type_count, 1u);
}

TEST(Gravity, TokenAndSuperKeysAndUnitAt) {
    const std::string text = "x = 10, y = 20; call(a, b)";
    const Readings tok = read(Grain::Token, text);
    EXPECT_EQ(tok.types[2], tok.types[6]);   // 10 and 20: both Number
    EXPECT_NE(tok.types[3], tok.types[7]);   // comma and semicolon differ
    EXPECT_TRUE(tok.type_ids.contains("Punct ,"));
    EXPECT_EQ(tok.unit_at(4), std::optional<size_t>(2));
    EXPECT_EQ(tok.unit_at(5), std::nullopt);  // inside a token
    const Readings sup = read(Grain::Super, text);
    ASSERT_FALSE(sup.spans.empty());
    EXPECT_EQ(sup.unit_at(sup.spans[0].first), std::optional<size_t>(0));
    EXPECT_EQ(sup.unit_at(text.size()), std::nullopt);
    EXPECT_EQ(read(Grain::Byte, text).unit_at(text.size()), std::nullopt);
}

TEST(Gravity, ClassesNeedSixteenMarkedTypes) {
    // A short text has no pair expected five times: no class.
    for (uint16_t c : read(Grain::Byte, "hello world").classes) EXPECT_EQ(c, gravity::NO_CLASS);
    // A long log gives classes to the types in outlying pairs, 16 to the rest, the same each run.
    const std::string logs = fixtures::log_sample("Linux").substr(0, 60000);
    const Readings a = read(Grain::Byte, logs), b = read(Grain::Byte, logs);
    EXPECT_EQ(a.classes, b.classes);
    size_t placed = 0;
    for (uint16_t c : a.classes) {
        EXPECT_LE(c, 16);
        placed += c < 16;
    }
    EXPECT_GE(placed, 16u);
    // A byte that never occurs has no class.
    EXPECT_EQ(a.classes[0x01], gravity::NO_CLASS);
}

TEST(Gravity, CompactClassesEqualTheClassesOfTheFullTables) {
    const std::string text = fixtures::log_sample("Apache").substr(0, 30000);
    gravity::Field full;
    const size_t n = text.size(), t = 256;
    full.type_count = t;
    full.span = 64;
    full.lags = 64;
    full.counts.assign(64 * t * t, 0);
    full.before.assign(64 * t, 0);
    full.after.assign(64 * t, 0);
    full.pairs.assign(64, 0);
    for (size_t d = 1; d <= 64; ++d) {
        for (size_t c = 0; c + d < n; ++c) {
            const uint8_t a = text[c], b = text[c + d];
            ++full.counts[full.at(d, a, b)];
            ++full.before[(d - 1) * t + a];
            ++full.after[(d - 1) * t + b];
        }
        full.pairs[d - 1] = n - d;
    }
    const auto classes = gravity::type_classes(full);
    EXPECT_EQ(read(Grain::Byte, text).classes, classes);
    EXPECT_GT(std::count_if(classes.begin(), classes.end(), [](uint16_t c) { return c < 16; }), 15);
}

}  // namespace test_gravity
