// Clause evaluation: the outcome table of every operator on every pair of field value and clause
// value, the glob dialect, the decoded-payload readings, JSON claims and the clock provider.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"
#include "set_engine/set_scan.h"
#include "scan/cursor.h"
#include "scan/scan.h"
#include "typed/eval.h"
#include "typed/set_data.h"
#include "typed/values.h"

namespace test_eval {

using namespace vesk;
using token::TokenKind;
using typed::Clause;
using typed::Field;
using typed::Op;
using typed::Value;

namespace {

// 2026-01-01T00:00:00Z.
constexpr int64_t kNow = 1767225600;

typed::ClockProvider clock_at(int64_t now, int32_t tz = 0) { return typed::ClockProvider(typed::ClockReading{now, tz}); }

// The one predicate atom a pattern parses to.
ast::Atom::KindPred pred_of(const std::string& pattern) {
    auto r = parser::parse(pattern);
    if (!r) ADD_FAILURE() << pattern << ": " << r.error().msg;
    if (!r) return ast::Atom::KindPred{TokenKind::Other, {TokenKind::Other, {}}};
    const auto* kp = r->as<ast::Pattern::Atom>()->atom.as<ast::Atom::KindPred>();
    if (!kp) ADD_FAILURE() << pattern << " is no predicate";
    return kp ? *kp : ast::Atom::KindPred{TokenKind::Other, {TokenKind::Other, {}}};
}

// The predicate of `pattern` against one token of the atom's kind, at a fixed clock.
bool holds(const std::string& pattern, std::string_view token, int64_t now = kNow, int32_t tz = 0) {
    const auto kp = pred_of(pattern);
    auto clock = clock_at(now, tz);
    return typed::matches_as(kp.pred, kp.kind, kp.kind, token, clock);
}

// One clause built by hand against a token text.
bool clause(TokenKind kind, Field field, Op op, Value value, std::string_view token, int64_t now = kNow) {
    auto clock = clock_at(now);
    typed::Decode decode;
    return typed::clause_holds(kind, kind, Clause{field, "", op, std::move(value)}, token, clock, decode);
}

Value num(int64_t n) { return Value::Num{typed::Decimal::from_i64(n)}; }
Value civil(std::string_view text) { return Value::Instant{*typed::parse_civil(text)}; }
Value ip(std::string_view text) { return Value::Ip{*typed::parse_ip(text)}; }
Value cidr(std::string_view text) {
    auto c = *typed::parse_cidr(text);
    return Value::Cidr{c.addr, c.prefix};
}

Value set_of(typed::SetData data, std::string spec = "@set") {
    return Value::Set{typed::SetRef{std::move(spec), std::make_shared<const typed::SetData>(std::move(data))}};
}

std::string b64url(std::string_view in, bool pad = false) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += a[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

std::string std_b64(std::string_view in) {
    std::string s = b64url(in, true);
    for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return s;
}

std::string jwt(std::string_view header, std::string_view payload) {
    return b64url(header) + "." + b64url(payload) + ".c2lnbmF0dXJl";
}

}  // namespace

// ---- Operators ---------------------------------------------------------------------------------

TEST(EvalOperators, EachOperatorOnEachOrdering) {
    using O = std::strong_ordering;
    struct Case {
        Op op;
        bool less, equal, greater;
    };
    const Case cases[] = {
        {Op::Lt, true, false, false}, {Op::Le, true, true, false},  {Op::Gt, false, false, true},
        {Op::Ge, false, true, true},  {Op::Eq, false, true, false}, {Op::Colon, false, true, false},
        {Op::Ne, true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed::apply(c.op, O::less), c.less) << typed::spelled(c.op);
        EXPECT_EQ(typed::apply(c.op, O::equal), c.equal) << typed::spelled(c.op);
        EXPECT_EQ(typed::apply(c.op, O::greater), c.greater) << typed::spelled(c.op);
    }
}

// ---- The outcome table ------------------------------------------------------------------------

TEST(EvalTable, NumbersSizesDurationsVersions) {
    struct Case {
        std::string pattern;
        std::string token;
        bool holds;
    };
    const Case cases[] = {
        {R"(\N{>5})", "6", true},        {R"(\N{>5})", "5", false},        {R"(\N{>=5})", "5", true},
        {R"(\N{<5})", "-7.5", true},     {R"(\N{=5})", "5.000", true},     {R"(\N{!=5})", "5.0", false},
        {R"(\N{1..5})", "5", true},      {R"(\N{1..5})", "5.01", false},   {R"(\N{>5})", "abc", false},
        {R"(\%{>5})", "12.5%", true},    {R"(\Z{>1kb})", "1KiB", true},    {R"(\Z{<=1kb})", "1000b", true},
        {R"(\R{<=500ms})", "0.5s", true}, {R"(\R{<500ms})", "0.5s", false},
        {R"(\V{>1.2})", "1.10", true},   {R"(\V{<1.0})", "1.0-rc1", true}, {R"(\V{major:1})", "1.9.9", true},
        {R"(\V{=1.2.0})", "1.2", true}, {R"(\W{len:3})", "d\xC3\xA9j", true},
    };
    for (const auto& c : cases) EXPECT_EQ(holds(c.pattern, c.token), c.holds) << c.pattern << " on " << c.token;
}

TEST(EvalTable, InstantsAgainstInstantsNowAndAges) {
    // A bare time against a date compares under no operator, `!=` included.
    for (Op op : {Op::Gt, Op::Lt, Op::Ne, Op::Eq})
        EXPECT_FALSE(clause(TokenKind::Timestamp, Field::Value, op, civil("2026-01-01"), "12:30")) << typed::spelled(op);
    // Times of day: seconds of the day minus the written zone, no wrap at midnight.
    EXPECT_TRUE(clause(TokenKind::Timestamp, Field::Value, Op::Gt, civil("11:00"), "12:30+01:00"));
    EXPECT_FALSE(clause(TokenKind::Timestamp, Field::Value, Op::Gt, civil("11:30"), "12:30+01:00"));
    EXPECT_TRUE(clause(TokenKind::Timestamp, Field::Value, Op::Eq, civil("11:30"), "12:30+01:00"));
    EXPECT_TRUE(clause(TokenKind::Timestamp, Field::Value, Op::Gt, civil("23:59:59.999"), "23:30-02:00"));
    // Dates placed in time with the clock.
    EXPECT_TRUE(clause(TokenKind::Timestamp, Field::Value, Op::Gt, civil("2025-12-31"), "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(clause(TokenKind::Timestamp, Field::Value, Op::Eq, civil("2026-01-01T01:00:00+01:00"),
                       "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(holds(R"(\T{>2020-01-01})", "2021-06-01 10:00:00"));
    EXPECT_FALSE(holds(R"(\T{<2020-01-01})", "2021-06-01 10:00:00"));
    // Now: one nanosecond past the current second is later.
    EXPECT_TRUE(holds(R"(\T{>now})", "2026-01-01T00:00:00.000000001Z"));
    EXPECT_FALSE(holds(R"(\T{>now})", "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(holds(R"(\T{>=now})", "2026-01-01T00:00:00Z"));
    // A zone-less token is read in the default offset the clock hands over.
    EXPECT_TRUE(holds(R"(\T{=now})", "2026-01-01 01:00:00", kNow, 3600));
    // Ages: exact, negative in the future; only the age field compares with a number.
    EXPECT_TRUE(holds(R"(\T{age>1h})", "2025-12-31T22:59:59Z"));
    EXPECT_FALSE(holds(R"(\T{age>1h})", "2025-12-31T23:00:00Z"));
    EXPECT_FALSE(holds(R"(\T{age>1h})", "2026-01-02T00:00:00Z"));
    EXPECT_TRUE(holds(R"(\T{age<0s})", "2026-01-02T00:00:00Z"));
    EXPECT_FALSE(clause(TokenKind::Timestamp, Field::Value, Op::Gt, num(1), "2026-01-01T00:00:00Z"));
    // A bare time cannot be placed in time, so it is never older or newer than now.
    EXPECT_FALSE(holds(R"(\T{<now})", "12:30"));
    EXPECT_FALSE(holds(R"(\T{!=now})", "12:30"));
}

TEST(EvalTable, AddressesBlocksAndFamilies) {
    const auto I = TokenKind::Ip;
    EXPECT_TRUE(clause(I, Field::Value, Op::Ne, ip("::1"), "10.0.0.1"));
    EXPECT_FALSE(clause(I, Field::Value, Op::Lt, ip("::1"), "10.0.0.1"));
    EXPECT_FALSE(clause(I, Field::Value, Op::Eq, ip("::1"), "10.0.0.1"));
    EXPECT_TRUE(clause(I, Field::Value, Op::Lt, ip("10.0.0.2"), "10.0.0.1"));
    EXPECT_TRUE(clause(I, Field::Value, Op::Gt, ip("9.255.255.255"), "10.0.0.1"));
    EXPECT_TRUE(clause(I, Field::Value, Op::Ge, ip("::1"), "::2"));
    EXPECT_TRUE(clause(I, Field::In, Op::Eq, cidr("10.0.0.0/8"), "10.1.2.3"));
    EXPECT_FALSE(clause(I, Field::In, Op::Ne, cidr("10.0.0.0/8"), "10.1.2.3"));
    EXPECT_TRUE(clause(I, Field::In, Op::Ne, cidr("10.0.0.0/8"), "11.1.2.3"));
    EXPECT_FALSE(holds(R"(\I{v6})", "10.1.2.3"));
    EXPECT_TRUE(holds(R"(\I{v4})", "10.1.2.3"));
    EXPECT_TRUE(clause(I, Field::Family, Op::Ne, Value::Family{true}, "10.1.2.3"));

    const auto C = TokenKind::Cidr;
    EXPECT_TRUE(clause(C, Field::In, Op::Eq, cidr("10.0.0.0/8"), "10.1.0.0/16"));
    EXPECT_FALSE(clause(C, Field::In, Op::Eq, cidr("10.1.0.0/16"), "10.0.0.0/8"));  // wider than the clause's
    EXPECT_TRUE(clause(C, Field::In, Op::Ne, cidr("10.1.0.0/16"), "10.0.0.0/8"));
    EXPECT_TRUE(clause(C, Field::Value, Op::Eq, cidr("10.0.0.0/8"), "10.0.0.0/8"));
    EXPECT_TRUE(clause(C, Field::Value, Op::Colon, cidr("10.0.0.0/8"), "10.0.0.0/8"));
    EXPECT_TRUE(clause(C, Field::Value, Op::Ne, cidr("10.0.0.0/9"), "10.0.0.0/8"));
    EXPECT_FALSE(clause(C, Field::Value, Op::Ge, cidr("10.0.0.0/8"), "10.0.0.0/8"));  // blocks have no order
    EXPECT_TRUE(clause(C, Field::Contains, Op::Eq, ip("10.9.9.9"), "10.0.0.0/8"));
    EXPECT_TRUE(clause(C, Field::Contains, Op::Ne, ip("11.9.9.9"), "10.0.0.0/8"));
    EXPECT_FALSE(clause(C, Field::Value, Op::Eq, ip("10.9.9.9"), "10.0.0.0/8"));  // only `contains` takes an address
}

TEST(EvalTable, TextsFoldOnlyForNamedFields) {
    EXPECT_TRUE(holds(R"(\U{host:DB*})", "http://db01.example/x"));
    EXPECT_TRUE(holds(R"(\U{host=DB01.EXAMPLE})", "http://db01.example/x"));
    EXPECT_TRUE(holds(R"(\U{scheme=HTTPS})", "https://a.example/"));
    EXPECT_FALSE(holds(R"(\U{path:/A*})", "http://h.example/a"));
    EXPECT_TRUE(holds(R"(\U{path:/a*})", "http://h.example/a"));
    EXPECT_TRUE(holds(R"(\U{path!=/A})", "http://h.example/a"));
    EXPECT_TRUE(holds(R"(\V{pre=rc})", "1.0-rc"));
    EXPECT_FALSE(holds(R"(\V{pre=RC})", "1.0-rc"));
    // Ordering operators never hold on texts.
    EXPECT_FALSE(clause(TokenKind::Url, Field::Host, Op::Lt, Value::Text{"zzz"}, "http://a.example/"));
    EXPECT_FALSE(clause(TokenKind::Url, Field::Host, Op::Ge, Value::Text{"a.example"}, "http://a.example/"));
}

TEST(EvalTable, QuantitiesCompareWithinOneFamily) {
    const auto Q = TokenKind::Quantity;
    auto kg = [](int64_t grams) { return Value::Quantity{quantity::Family::Mass, typed::Decimal::from_i64(grams)}; };
    EXPECT_TRUE(clause(Q, Field::Value, Op::Gt, kg(5000), "6 kg"));
    EXPECT_TRUE(clause(Q, Field::Value, Op::Eq, kg(1500), "1.5kg"));
    EXPECT_FALSE(clause(Q, Field::Value, Op::Lt, kg(5000), "6 kg"));
    // Another family: only `!=` holds.
    auto metres = Value::Quantity{quantity::Family::Length, typed::Decimal::from_i64(1)};
    EXPECT_TRUE(clause(Q, Field::Value, Op::Ne, metres, "6 kg"));
    EXPECT_FALSE(clause(Q, Field::Value, Op::Lt, metres, "6 kg"));
    EXPECT_FALSE(clause(Q, Field::Value, Op::Eq, metres, "6 kg"));
}

// A quantity predicate spread over a class holds on each member kind, read as that kind reads a
// quantity: the predicate's kind is Quantity, the token's is the member's.
TEST(EvalTable, SpreadQuantityPredicatesReadTheTokensOwnKind) {
    auto r = parser::parse(R"(\{qty}{<50%})");
    ASSERT_TRUE(r) << r.error().msg;
    const auto& members = r->as<ast::Pattern::Atom>()->atom.as<ast::Atom::Class>()->cls->any;
    const ast::Atom::KindPred* percent = nullptr;
    for (const ast::Atom& m : members)
        if (const auto* kp = m.as<ast::Atom::KindPred>(); kp && kp->kind == TokenKind::Percent) percent = kp;
    ASSERT_TRUE(percent);
    auto clock = clock_at(kNow);
    EXPECT_TRUE(typed::matches_as(percent->pred, TokenKind::Percent, TokenKind::Percent, "12.5%", clock));
    EXPECT_FALSE(typed::matches_as(percent->pred, TokenKind::Percent, TokenKind::Percent, "75%", clock));
    EXPECT_FALSE(typed::matches_as(percent->pred, TokenKind::Percent, TokenKind::Number, "12.5", clock));
}

TEST(EvalTable, SetsAndTheirNegation) {
    typed::SetData::Nums nums;
    nums.values = {typed::Decimal::from_i64(1), typed::Decimal::from_i64(5), typed::Decimal::from_i64(9)};
    const Value numbers = set_of(nums);
    EXPECT_TRUE(clause(TokenKind::Number, Field::Value, Op::Eq, numbers, "5"));
    EXPECT_FALSE(clause(TokenKind::Number, Field::Value, Op::Eq, numbers, "6"));
    EXPECT_TRUE(clause(TokenKind::Number, Field::Value, Op::Ne, numbers, "6"));
    EXPECT_TRUE(clause(TokenKind::Number, Field::Value, Op::Gt, numbers, "9"));  // only `!=` reverses

    typed::SetData::Text hosts;
    hosts.members = {"db01.example"};
    hosts.fold = true;
    const Value host_set = set_of(hosts);
    EXPECT_TRUE(clause(TokenKind::Url, Field::Host, Op::Eq, host_set, "http://DB01.example/"));
    EXPECT_FALSE(clause(TokenKind::Url, Field::Host, Op::Ne, host_set, "http://DB01.example/"));

    typed::SetData::Nets nets;
    typed::SetData::NetEntry entry;
    entry.prefix = 8;
    entry.networks.insert(typed::network_number(*typed::parse_ip("10.0.0.0"), 8));
    nets.by_prefix.push_back(entry);
    const Value net_set = set_of(nets);
    EXPECT_TRUE(clause(TokenKind::Ip, Field::Value, Op::Eq, net_set, "10.2.3.4"));
    EXPECT_TRUE(clause(TokenKind::Ip, Field::Value, Op::Ne, net_set, "11.2.3.4"));
    EXPECT_TRUE(clause(TokenKind::Cidr, Field::Value, Op::Eq, net_set, "10.2.0.0/16"));
    // A set of another variant holds nothing, so only `!=` holds.
    EXPECT_FALSE(clause(TokenKind::Ip, Field::Value, Op::Eq, numbers, "10.2.3.4"));
    EXPECT_TRUE(clause(TokenKind::Ip, Field::Value, Op::Ne, numbers, "10.2.3.4"));
    EXPECT_TRUE(clause(TokenKind::Number, Field::Value, Op::Ne, host_set, "5"));
}

// Pairs outside the table never hold, under any operator.
TEST(EvalTable, UnlistedPairsNeverHold) {
    const Op ops[] = {Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Eq, Op::Ne, Op::Colon};
    for (Op op : ops) {
        EXPECT_FALSE(clause(TokenKind::Number, Field::Value, op, Value::Text{"5"}, "5")) << typed::spelled(op);
        EXPECT_FALSE(clause(TokenKind::Number, Field::Value, op, ip("1.2.3.4"), "5")) << typed::spelled(op);
        EXPECT_FALSE(clause(TokenKind::Version, Field::Value, op, num(1), "1.0")) << typed::spelled(op);
        EXPECT_FALSE(clause(TokenKind::Ip, Field::Value, op, Value::Now{}, "1.2.3.4")) << typed::spelled(op);
        // A field the kind lacks, or a text the reader refuses, reads nothing.
        EXPECT_FALSE(clause(TokenKind::Word, Field::Port, op, num(80), "abc")) << typed::spelled(op);
        EXPECT_FALSE(clause(TokenKind::Number, Field::Value, op, num(1), "1.2.3")) << typed::spelled(op);
    }
}

// ---- Predicates ------------------------------------------------------------------------------

TEST(EvalPredicates, KindFirstThenEveryClauseInOrder) {
    const auto kp = pred_of(R"(\N{>1, <9})");
    auto clock = clock_at(kNow);
    EXPECT_TRUE(typed::matches_as(kp.pred, kp.kind, TokenKind::Number, "5", clock));
    EXPECT_FALSE(typed::matches_as(kp.pred, kp.kind, TokenKind::Word, "5", clock));
    EXPECT_FALSE(typed::matches_as(kp.pred, kp.kind, TokenKind::Number, "9", clock));
    // No clauses: the kind alone decides, brackets and shape ids included.
    typed::TypedPred open_paren{TokenKind::Open(token::BracketKind::Paren), {}};
    EXPECT_TRUE(typed::matches_as(open_paren, open_paren.kind, TokenKind::Open(token::BracketKind::Paren), "(", clock));
    EXPECT_FALSE(typed::matches_as(open_paren, open_paren.kind, TokenKind::Open(token::BracketKind::Square), "[", clock));
    typed::TypedPred shape{TokenKind::Custom(3), {}};
    EXPECT_FALSE(typed::matches_as(shape, shape.kind, TokenKind::Custom(4), "x", clock));
    // Invalid UTF-8 is mended before the fields read the text: the length counts U+FFFD once.
    EXPECT_TRUE(holds(R"(\W{len:3})", "a\xFF" "b"));
}

namespace {

struct CountingSource {
    int asked = 0;
    static typed::ClockReading read(const void* self) {
        ++const_cast<CountingSource*>(static_cast<const CountingSource*>(self))->asked;
        return typed::ClockReading{kNow, 0};
    }
};

}  // namespace

// The clock is asked only by clauses that place an instant or read now, and at most once per test.
TEST(EvalPredicates, TheClockIsAskedOnlyWhenNeededAndOnce) {
    CountingSource source;
    {
        typed::ClockProvider clock(&CountingSource::read, &source);
        const auto kp = pred_of(R"(\N{>1})");
        EXPECT_TRUE(typed::matches_as(kp.pred, kp.kind, kp.kind, "5", clock));
    }
    EXPECT_EQ(source.asked, 0);
    {
        typed::ClockProvider clock(&CountingSource::read, &source);
        const auto kp = pred_of(R"(\T{>2020-01-01, <now, age>1h})");
        EXPECT_TRUE(typed::matches_as(kp.pred, kp.kind, kp.kind, "2025-06-01T00:00:00Z", clock));
    }
    EXPECT_EQ(source.asked, 1);
    {
        // Two time-of-day values never place anything.
        typed::ClockProvider clock(&CountingSource::read, &source);
        const auto kp = pred_of(R"(\T{>11:00})");
        EXPECT_TRUE(typed::matches_as(kp.pred, kp.kind, kp.kind, "12:00", clock));
    }
    EXPECT_EQ(source.asked, 1);
}

// ---- Globs -----------------------------------------------------------------------------------

TEST(EvalGlob, Dialect) {
    struct Case {
        std::string pattern, text;
        bool fold, match;
    };
    const Case cases[] = {
        {"a*b", "ab", false, true},     {"a*b", "axxb", false, true},   {"a*b", "abx", false, false},
        {"*a", "*ba", false, false},    {"*", "", false, true},         {"**", "", false, true},
        {"", "", false, true},          {"", "a", false, false},        {"?", "", false, false},
        {"?", "\xC3\xA9", false, true}, {"??", "\xC3\xA9", false, false}, {"a?c", "abc", false, true},
        {"DB*", "db01", true, true},    {"DB*", "db01", false, false},  {"[a]", "[a]", false, true},
        {"a/*", "a/b/c", false, true},  {"*x*y", "axbxcy", false, true}, {"*\xC3\x89", "\xC3\xA9", true, false},
        {"a\\*", "a\\bc", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed::glob_match(c.pattern, c.text, c.fold), c.match) << c.pattern << " / " << c.text << " fold " << c.fold;
}

TEST(EvalGlob, TextEquality) {
    EXPECT_TRUE(typed::text_eq("Host", "hOST", true));
    EXPECT_FALSE(typed::text_eq("Host", "hOST", false));
    EXPECT_FALSE(typed::text_eq("\xC3\x89", "\xC3\xA9", true));  // only ASCII letters fold
    EXPECT_FALSE(typed::text_eq("ab", "abc", true));
}

// ---- Decoded payloads ------------------------------------------------------------------------

TEST(EvalDecoded, EntropyAndPeriodReadings) {
    EXPECT_EQ(typed::entropy_bits("abcd"), typed::Decimal::from_i64(2));
    EXPECT_EQ(typed::entropy_bits(""), typed::Decimal::from_i64(0));
    EXPECT_EQ(typed::entropy_bits("aaaa"), typed::Decimal::from_i64(0));
    EXPECT_EQ(typed::entropy_bits("ab").display(), "1");
    EXPECT_EQ(typed::entropy_bits("abc").display(), "1.584962500721156");

    EXPECT_EQ(typed::byte_period("abcabcabcabc"), 3u);
    EXPECT_EQ(typed::byte_period("abc"), 0u);
    EXPECT_EQ(typed::byte_period("aaaaaaaa"), 0u);
    EXPECT_EQ(typed::byte_period("abababab"), 2u);
    EXPECT_EQ(typed::byte_period("abcdabcdabcd"), 4u);
    // A ramp correlates with itself two steps on just enough to count.
    EXPECT_EQ(typed::byte_period("abcdefgh"), 2u);
}

TEST(EvalDecoded, TextureNamesFromReadings) {
    using R = typed::TextureReadings;
    EXPECT_EQ(typed::texture_name(R{0, 0, 0, 0, 0.31f, 0}), "data");
    EXPECT_EQ(typed::texture_name(R{0, 0.5f, 0, 0, 0, 0.86f}), "data");
    EXPECT_EQ(typed::texture_name(R{0.05f, 0.7f, 0.2f, 0.05f, 0, 0.5f}), "prose");
    EXPECT_EQ(typed::texture_name(R{0.05f, 0.4f, 0.2f, 0.35f, 0, 0.5f}), "code");
    EXPECT_EQ(typed::texture_name(R{0.5f, 0.05f, 0.2f, 0.25f, 0, 0.5f}), "math");
    EXPECT_EQ(typed::texture_name(R{0.5f, 0.3f, 0.2f, 0.0f, 0, 0.5f}), "mixed");
    EXPECT_EQ(typed::texture_name(R{}), "mixed");
}

TEST(EvalDecoded, Base64PayloadFields) {
    const std::string four = std_b64("abcd");
    EXPECT_TRUE(holds(R"(\{b64}{bits=2})", four));
    EXPECT_TRUE(holds(R"(\{b64}{bits>1.9, bits<2.1})", four));
    EXPECT_TRUE(holds(R"(\{b64}{period=3})", std_b64("abcabcabcabc")));
    EXPECT_TRUE(holds(R"(\{b64}{text:ab*})", four));
    EXPECT_FALSE(holds(R"(\{b64}{text:AB*})", four));  // decoded texts compare case-sensitively
    EXPECT_TRUE(holds(R"(\{b64}{text!=abc})", four));
    // Bytes that do not decode make every decoded clause fail, `!=` included.
    EXPECT_FALSE(holds(R"(\{b64}{text!=abc})", "@@@@"));
}

// The texture clause names the spectral signature of the decoded bytes, through the reader the
// scan floor installs; asked below that floor, the reader is installed first, as a scan would.
TEST(EvalDecoded, TextureOfTheDecodedBytes) {
    vesk::cursor::install_clause_readers();
    const std::string words = std_b64("plain words and more plain words here and then some more words");
    EXPECT_TRUE(holds(R"(\{b64}{texture=prose})", words));
    EXPECT_FALSE(holds(R"(\{b64}{texture!=prose})", words));
    EXPECT_FALSE(holds(R"(\{b64}{texture=code})", words));
    std::string noise;
    for (int i = 0; i < 200; ++i) noise += static_cast<char>((i * 97 + 13) % 256);
    EXPECT_TRUE(holds(R"(\{b64}{texture=data})", std_b64(noise)));
    const auto readings = vesk::typed::texture_readings("x = f(a[1], b[2]); y = g(c, {d: e});");
    ASSERT_TRUE(readings.has_value());
    EXPECT_EQ(vesk::typed::texture_name(*readings), "code");
}

TEST(EvalDecoded, JwtClaims) {
    const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    auto token = [&](std::string_view payload) { return jwt(header, payload); };
    const std::string past = std::to_string(kNow - 10);
    EXPECT_TRUE(holds(R"(\{jwt}{alg=HS256})", token("{}")));
    EXPECT_FALSE(holds(R"(\{jwt}{alg=hs256})", token("{}")));
    EXPECT_TRUE(holds(R"(\{jwt}{header:*HS256*})", token("{}")));
    EXPECT_TRUE(holds(R"(\{jwt}{exp<now})", token(R"({"exp":)" + past + "}")));
    EXPECT_FALSE(holds(R"(\{jwt}{exp<now})", token(R"({"exp":")" + past + R"("})")));
    EXPECT_TRUE(holds(R"(\{jwt}{exp<2026-01-01})", token(R"({"exp":)" + past + "}")));
    EXPECT_FALSE(holds(R"(\{jwt}{exp>2026-01-01})", token(R"({"exp":)" + past + "}")));
    EXPECT_TRUE(holds(R"(\{jwt}{role:admin})", token(R"({"role":"admin"})")));
    EXPECT_TRUE(holds(R"(\{jwt}{role:adm*})", token(R"({ "sub" : "x" , "role":"admin"})")));
    EXPECT_FALSE(holds(R"(\{jwt}{role:admin})", token(R"({"role":"user","role":"admin"})")));
    EXPECT_FALSE(holds(R"(\{jwt}{role:admin})", token(R"({"other":{"role":"admin"}})")));  // top level only
    EXPECT_FALSE(holds(R"(\{jwt}{n>1})", token(R"({"n":1.5e9})")));
    EXPECT_TRUE(holds(R"(\{jwt}{n=42})", token(R"({"n":"42"})")));
    EXPECT_TRUE(holds(R"(\{jwt}{n>41})", token(R"({"n":42})")));
    EXPECT_FALSE(holds(R"(\{jwt}{n>41})", token(R"({"n":true})")));
    EXPECT_TRUE(holds(R"(\{jwt}{ok:true})", token(R"({"ok":true})")));
    EXPECT_TRUE(holds(R"(\{jwt}{v:null})", token(R"({"v":null})")));
    EXPECT_FALSE(holds(R"(\{jwt}{missing!=x})", token(R"({"a":1})")));  // a missing member fails every operator
    EXPECT_FALSE(holds(R"(\{jwt}{role:admin})", "not.a.jwt"));
}

// Number tokens take a shortcut that never builds a decimal; it must agree with the general
// reader (the Percent reading of the same text, which strips no byte from these texts) on every
// operator, on well-formed and malformed texts alike.
TEST(EvalTable, NumberShortcutAgreesWithTheGeneralReader) {
    std::mt19937 rng(5);
    const char alphabet[] = {'0', '0', '1', '5', '9', '.', '-', '+', ' ', 'e', '\xC2', '\xA0'};
    const Op ops[] = {Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Eq, Op::Ne};
    const std::string values[] = {"0", "5", "-5", "0.05", "-0.5", "10", "100.001", "-100"};
    for (int i = 0; i < 20000; ++i) {
        std::string token;
        const int n = 1 + static_cast<int>(rng() % 7);
        for (int j = 0; j < n; ++j) token += alphabet[rng() % std::size(alphabet)];
        const Value v = Value::Num{*typed::Decimal::parse(values[rng() % std::size(values)])};
        const Op op = ops[rng() % std::size(ops)];
        EXPECT_EQ(clause(TokenKind::Number, Field::Value, op, v, token), clause(TokenKind::Percent, Field::Value, op, v, token))
            << "\"" << token << "\" " << typed::spelled(op) << " " << typed::debug(v);
    }
}

// End to end: the single-pass engine asks clause evaluation at each token of the predicate's kind.
TEST(EvalPredicates, TheEngineScansWithClauseEvaluation) {
    auto spans_of = [](std::string_view pattern, std::string_view text) {
        auto p = parser::parse(pattern);
        EXPECT_TRUE(p) << pattern;
        std::vector<std::string> out;
        if (!p) return out;
        auto spans = nfa::scan_nfa_over(p.value(), text, lexer::lex(text));
        EXPECT_TRUE(spans) << pattern;
        if (!spans) return out;
        for (const auto& s : *spans) out.emplace_back(text.substr(s.start, s.end - s.start));
        return out;
    };
    EXPECT_EQ(spans_of(R"(\N{>5})", "3 7 12.5 5 x 6"), (std::vector<std::string>{"7", "12.5", "6"}));
    EXPECT_EQ(spans_of(R"(\I{in:10.0.0.0/8} \N{1..3})", "10.1.1.1 2 11.1.1.1 3 10.9.9.9 4"),
              (std::vector<std::string>{"10.1.1.1 2"}));
    EXPECT_EQ(spans_of(R"(\V{major:2})", "1.2.3 2.0.1 2.7 2.7.9"), (std::vector<std::string>{"2.0.1", "2.7.9"}));
}

// The sub-pattern clause searches decoded bytes with the full scan road: a literal the bytes lack
// is ruled out by the prefilter, one they hold is found by the cursor. Clause evaluation reaches
// that search through the reference the scan floor installs, and answers as the road does.
TEST(EvalSubPattern, FindsTheSubPatternInDecodedBytes) {
    vesk::cursor::install_clause_readers();
    auto parsed = vesk::parser::parse("\"role\" \":\" \"admin\"");
    ASSERT_TRUE(parsed.is_ok());
    vesk::typed::SubRef sub{"admin", std::make_shared<const vesk::ast::Pattern>(std::move(parsed).value())};
    const std::pair<const char*, bool> cases[] = {
        {R"({"role":"admin","n":1})", false},  // quoted JSON keys lex as one Quoted token: no bare words
        {"role: admin", true},
        {"role: user", false},
        {"no such words", false},
    };
    for (const auto& [bytes, found] : cases) {
        EXPECT_EQ(vesk::cursor::sub_pattern_found(*sub.pattern, bytes), found) << bytes;
        EXPECT_EQ(vesk::typed::sub_pattern_found(sub, bytes), std::optional<bool>(found)) << bytes;
    }
}

// A `match` clause reaches the scan road from inside the engines that test it: the whole scan, the
// single-pass engine and the set engine must all find the one token whose payload holds the words.
TEST(EvalSubPattern, MatchClauseHoldsOnEveryRoad) {
    vesk::custom::ShapeSet set;
    ASSERT_TRUE(set.declare_let("admin = \"role\" \":\" \"admin\"").is_ok());
    auto p = vesk::parser::parse_full(R"(\{jwt}{match:admin})", set);
    ASSERT_TRUE(p.is_ok()) << p.error().msg;
    const std::string header = R"({"alg":"HS256"})";
    const std::string yes = jwt(header, "role: admin"), no = jwt(header, "role: user");
    const std::string input = no + " " + yes + " " + no;
    const auto start = static_cast<uint32_t>(no.size() + 1);
    const std::vector<vesk::engine::Span> want = {{start, static_cast<uint32_t>(start + yes.size())}};
    const vesk::lexer::TokenList tokens = vesk::lexer::lex(input);
    EXPECT_EQ(vesk::engine::scan(*p, input), want);
    auto single = vesk::nfa::scan_nfa_over(*p, input, tokens);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(*single, want);
    EXPECT_EQ(vesk::set_engine::scan_set_over(*p, input, tokens, false), want);
}

}  // namespace test_eval
