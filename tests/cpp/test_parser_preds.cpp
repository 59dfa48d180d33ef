// Kind predicates in braces: choosing the field, the operator, ranges, JWT keys, the cost order of
// clauses, and every message at its byte offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/parser_fixtures.h"
#include "lang/parser.h"
#include "shapes/custom.h"

namespace test_parser_preds {

using namespace vesk;

namespace {

using fixtures::tree_of;

// The clauses of the one predicate atom a pattern parses to, as (field op value) debug texts.
std::vector<std::string> clauses_of(std::string_view text) {
    auto r = parser::parse(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().msg);
    if (!r) return {};
    const auto* a = r->as<ast::Pattern::Atom>();
    const auto* kp = a ? a->atom.as<ast::Atom::KindPred>() : nullptr;
    EXPECT_TRUE(kp) << text;
    if (!kp) return {};
    EXPECT_EQ(kp->pred.kind, kp->kind);
    std::vector<std::string> out;
    for (const typed::Clause& c : kp->pred.clauses) {
        std::string s{typed::name(c.field)};
        if (!c.key.empty()) s += "." + c.key;
        s += " ";
        s += typed::spelled(c.op);
        s += " " + typed::debug(c.value);
        out.push_back(std::move(s));
    }
    return out;
}

std::string num(std::string_view n) { return "Num(Decimal { neg: false, int: \"" + std::string(n) + "\", frac: \"\" })"; }
std::string text(std::string_view t) { return "Text(\"" + std::string(t) + "\")"; }

}  // namespace

TEST(ParserKindPredicates, FieldsOperatorsAndRanges) {
    struct Case {
        std::string pattern;
        std::vector<std::string> clauses;
    };
    const Case cases[] = {
        {R"(\N{>5})", {"value > " + num("5")}},
        {R"(\N{ >= 1 })", {"value >= Num(Decimal { neg: false, int: \"1\", frac: \"\" })"}},
        {R"(\N{1..5})", {"value >= " + num("1"), "value <= " + num("5")}},
        {R"(\N{!=3, <9})", {"value != " + num("3"), "value < " + num("9")}},
        {R"(\W{len>3})", {"len > " + num("3")}},
        {R"(\W{len:3})", {"len = " + num("3")}},
        {R"(\W{len<=3})", {"len <= " + num("3")}},
        {R"(\I{v6})", {"family = Family(true)"}},
        {R"(\I{v4, v6})", {"family = Family(false)", "family = Family(true)"}},
        {R"(\V{major:1, pre=rc})", {"major = " + num("1"), "pre = " + text("rc")}},
        {R"(\U{host:DB*})", {"host : " + text("DB*")}},
        {R"(\U{host!=x})", {"host != " + text("x")}},
        {R"(\Z{>1kb})", {"value > " + num("1000")}},
        {R"(\R{<=500ms})", {"value <= " + num("500000000")}},
        {R"(\T{>now})", {"value > Now"}},
        // JWT keys: registered header names read the header, any other word the payload; exp, nbf
        // and iat read instants; the cheap text clause sorts after the payload read.
        {R"(\{jwt}{alg=HS256})", {"header.alg = " + text("HS256")}},
        {R"(\{jwt}{header.kid=a})", {"header.kid = " + text("a")}},
        {R"(\{jwt}{header:*x*})", {"header : " + text("*x*")}},
        {R"(\{jwt}{payload.role:admin})", {"payload.role : " + text("admin")}},
        {R"(\{jwt}{role:admin})", {"payload.role : " + text("admin")}},
        {R"(\{jwt}{text:*x*, payload.sub:bob})", {"payload.sub : " + text("bob"), "text : " + text("*x*")}},
        {R"(\{jwt}{x-y=1})", {"payload.x-y = " + num("1")}},
    };
    for (const auto& c : cases) EXPECT_EQ(clauses_of(c.pattern), c.clauses) << c.pattern;

    // Clause values keep the JWT instant reading of exp.
    EXPECT_EQ(tree_of(R"(\{jwt}{exp>2020-01-01})"),
              R"(Atom(KindPred(Jwt, TypedPred { kind: Jwt, clauses: [Clause { field: Claim, key: "exp", op: Gt, value: Instant(Civil { year: Some(2020), month: 1, day: 1, hour: 0, minute: 0, second: 0, nanos: 0, has_date: true, has_time: false, zone: None }) }] })))");
}

// The sort is by cost class only: equal classes keep their written order, a range stays Ge, Le.
TEST(ParserKindPredicates, ClausesSortCheapFirstAndStably) {
    const auto sorted = clauses_of(R"(\{b64}{texture=code, text:a*, period:3, bits>4, text:*b})");
    EXPECT_EQ(sorted, (std::vector<std::string>{"text : " + text("a*"), "text : " + text("*b"), "bits > " + num("4"),
                                                "texture = " + text("code"), "period = " + num("3")}));
}

TEST(ParserKindPredicates, Errors) {
    struct Case {
        std::string pattern;
        size_t pos;
        std::string msg;
    };
    const std::string range_msg = "a clause is `field:value`, an operator and a value, or a range `a..b`; ";
    const Case cases[] = {
        {R"(\N{5x})", 3, range_msg + "\"5x\" is none of those"},
        {R"(\N{value >5})", 3, range_msg + "\"value >5\" is none of those"},
        {R"(\N{a>1})", 3, range_msg + "\"a>1\" is none of those"},
        {R"(\N{!5})", 3, range_msg + "\"!5\" is none of those"},
        {R"(x \N{>1,})", 5, "an empty clause between the commas"},
        {R"(\N{,>1})", 3, "an empty clause between the commas"},
        {R"(\N{>1, ,>2})", 3, "an empty clause between the commas"},
        {R"(\W{>3})", 3, "this kind has no single value; name a field: len, in"},
        {R"(\W{size>3})", 3, "this kind has no single value; name a field: len, in"},
        {R"(\W{size:3})", 3, "no field `size` on this kind; its fields are len, in"},
        {R"(\C{v6})", 3, "`v6` is an address family and this kind is not an address"},
        {R"(\H{x})", 3, "this kind has no field a predicate can read"},
        {R"(\P{len>1})", 3, "this kind has no field a predicate can read"},
        {R"(\U{host>3})", 3,
         "`host` takes `:` (a glob), `=` or `!=`; the ordering operators need a number, a time, a version, a size or a "
         "quantity"},
        {R"(\{jwt}{>5})", 7,
         "`payload` takes `:` (a glob), `=` or `!=`; the ordering operators need a number, a time, a version, a size or a "
         "quantity"},
        {R"(\{jwt}{foo.bar:x})", 7, "no field `foo.bar` on this kind; its fields are payload, header, text, match"},
        {R"(\{jwt}{x-y.z:1})", 7, "no field `x-y.z` on this kind; its fields are payload, header, text, match"},
        {R"(\N{>5)", 5, "unterminated predicate"},
        // The value reader's own messages pass through at the body's first byte.
        {R"(\N{==5})", 3, "\"=5\" is not a number"},
    };
    for (const auto& c : cases) {
        auto r = parser::parse(c.pattern);
        ASSERT_FALSE(r) << c.pattern;
        EXPECT_EQ(r.error().msg, c.msg) << c.pattern;
        EXPECT_EQ(r.error().pos, c.pos) << c.pattern;
    }
}

// A predicate after a class of quantity kinds is spread over every member, each keeping the
// quantity predicate.
TEST(ParserKindPredicates, QuantityPredicateSpreadsOverTheClass) {
    auto r = parser::parse(R"(\{qty}{>5kg})");
    ASSERT_TRUE(r) << r.error().msg;
    const auto* cls = r->as<ast::Pattern::Atom>()->atom.as<ast::Atom::Class>();
    ASSERT_TRUE(cls);
    ASSERT_FALSE(cls->cls->any.empty());
    for (const ast::Atom& m : cls->cls->any) {
        const auto* kp = m.as<ast::Atom::KindPred>();
        ASSERT_TRUE(kp);
        EXPECT_EQ(kp->pred.kind, token::TokenKind::Quantity);
        ASSERT_EQ(kp->pred.clauses.size(), 1u);
        EXPECT_EQ(kp->pred.clauses[0].field, typed::Field::Value);
    }
}

}  // namespace test_parser_preds
