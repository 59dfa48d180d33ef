// Per-input analyses: which ones a pattern builds, the analyses computed by the engine itself
// (nesting depths, timestamp order, field starts, join marks, the significant-index map), the
// register walk, and the opening kinds the sweep filters start tokens with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accel/opening_kinds.h"
#include "ast_build.h"
#include "engine/analyses.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "values/civil.h"

namespace test_analyses {

namespace {

using namespace vesk;
using namespace astb;
using kind_route::OpeningKinds;

uint64_t bit(TokenKind k) { return uint64_t{1} << k.code(); }

std::vector<std::string> texts(const std::string& text, const std::vector<token::Token>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(text.substr(t.start, t.end - t.start));
    return out;
}

TEST(Analyses, RegisterNamesInTreeOrderOnceAndListIds) {
    std::vector<std::string> names;
    // y first bound, then x bound, y bound again and read back: each listed once, first place.
    const auto p = seq({bind("y", any()), plus(bind("x", any(), true)), bind("y", any()), reg_eq("y"),
                        reg_eq("z")});
    engine::collect_registers::walk(p, names);
    EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "z"}));

    const std::string text = "a b c";
    const auto tokens = lexer::lex(text);
    auto a = engine::Analyses::build(p, text, tokens);
    EXPECT_EQ(a.names, names);
    EXPECT_EQ(a.list_register_ids, (std::vector<uint16_t>{1}));

    auto none = engine::Analyses::build(lit("a"), text, tokens);
    EXPECT_TRUE(none.names.empty());
    EXPECT_TRUE(none.list_register_ids.empty());
}

// Which registers tell states apart: those an atom reads and something binds (one nothing binds
// is unbound in every state); and how many nodes merge their entering states because they bind a
// register afresh, on every way through, before reading it.
TEST(Analyses, RegistersThatSteerAndNodesThatRebindThem) {
    struct Case {
        const char* pattern;
        std::vector<uint8_t> read;  // per register, in name order, as `Steering::how`
        size_t rebinding;           // nodes listed for merging on entry
    };
    const std::vector<Case> cases = {
        {"(a | =z)* b", {0}, 0},                       // z is never bound
        {"(.):z =edit1 z", {2}, 0},                    // its text read, not only matched whole
        {"(.):z =z ~(=edit1 z)", {2}, 0},              // the wider read outweighs
        {"(a):z =z", {1}, 0},                          // nothing inside that multiplies states
        {"(.+):z =z", {1}, 2},                         // the bind, and the whole
        {"((.+):z)* =z", {1}, 1},                      // a pass of the star may bind nothing
        {"((.+)::z)* =z", {1}, 1},                     // a list bind sets the register too
        {"((.+):z | a)* =z", {1}, 1},                  // one way of the choice binds
        {"((=z .+):z)* =z", {1}, 0},                   // read before it is bound
        {"((.+):z | (a b):z) =z", {1}, 3},             // both ways bind: the choice, the whole
        {"(((.+):z | (a b):z) b)+ =z", {1}, 5},        // and the sequence, the repetition
        {"(((.+):z){2,3})* =z", {1}, 2},               // the count binds on every way
        {"(((.+):z)?)* =z", {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto parsed = parser::parse(c.pattern);
        ASSERT_TRUE(parsed.is_ok());
        const auto needs = engine::AnalysisNeeds::of(parsed.value());
        EXPECT_EQ(needs.read_registers, c.read);
        EXPECT_EQ(needs.registers_steer, c.read != std::vector<uint8_t>(c.read.size(), 0));
        EXPECT_EQ(needs.entry_steering ? needs.entry_steering->node.size() : 0, c.rebinding);
    }
}

TEST(Analyses, OnlyWhatThePatternAsksForIsBuilt) {
    const std::string text = "(a (b)) 2024-01-02 10:00, x";
    const auto tokens = lexer::lex(text);
    auto plain = engine::Analyses::build(lit("a"), text, tokens);
    EXPECT_FALSE(plain.depths);
    EXPECT_FALSE(plain.order);
    EXPECT_FALSE(plain.supers);
    EXPECT_FALSE(plain.field_starts);
    EXPECT_FALSE(plain.live);
    EXPECT_TRUE(plain.recurrence.empty());
    EXPECT_TRUE(plain.joins.empty());
    const auto f = plain.fields();
    ASSERT_NE(f.anchors, nullptr);
    EXPECT_EQ(f.anchors->depths, nullptr);
    EXPECT_EQ(f.field_starts, nullptr);

    auto nested = engine::Analyses::build(seq({anchor(ast::AnchorKind::Nested{1}), any()}), text, tokens);
    ASSERT_TRUE(nested.depths);
    EXPECT_EQ(nested.fields().anchors->depths, &*nested.depths);
    auto order = engine::Analyses::build(seq({anchor(ast::AnchorKind::Order{}), any()}), text, tokens);
    EXPECT_TRUE(order.order);
    auto supers = engine::Analyses::build(seq({anchor(ast::AnchorKind::SuperStart{}), any()}), text, tokens);
    EXPECT_TRUE(supers.supers);
    auto seam = engine::Analyses::build(seq({anchor(ast::AnchorKind::Seam{ast::Grain::Token}), any()}), text, tokens);
    ASSERT_TRUE(seam.seam_tokens);
    EXPECT_FALSE(seam.seam_bytes);
    EXPECT_EQ(seam.seam_tokens->front(), 0u);  // the first significant token always opens a segment
}

TEST(Analyses, PhaseLabelsOfTheBuiltSteps) {
    const std::string text = "(a) b";
    const auto tokens = lexer::lex(text);
    trace::clear();
    {
        trace::Hold hold;
        (void)engine::Analyses::build(
            seq({anchor(ast::AnchorKind::Nested{1}), anchor(ast::AnchorKind::Order{}),
                 anchor(ast::AnchorKind::SuperStart{}), any()}),
            text, tokens);
    }
    std::vector<std::string> got;
    for (const auto& p : trace::drain_phases()) got.push_back(p.name);
    EXPECT_EQ(got, (std::vector<std::string>{"the nesting depths", "the supertoken tower", "the timestamp order"}));
    trace::clear();
}

TEST(Analyses, NestingDepths) {
    const std::string text = "(a(b))";
    EXPECT_EQ(engine::nesting_depths(lexer::lex(text)), (std::vector<uint16_t>{0, 1, 1, 2, 1, 0}));
    // Unpaired brackets change nothing.
    EXPECT_EQ(engine::nesting_depths(lexer::lex("( a")), (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(engine::nesting_depths(lexer::lex("a ]")), (std::vector<uint16_t>{0, 0, 0}));
}

TEST(Analyses, TimestampOrderComparesWithTheOneJustBefore) {
    struct Case {
        std::string text;
        std::vector<uint8_t> marks;  // over the Timestamp tokens only
    } cases[] = {
        {"2024-03-01T10:00:00 2024-03-01T09:00:00 2024-03-01T09:30:00", {2, 0, 1}},
        {"2024-03-01T10:00:00 10:30:00 2024-03-01T11:00:00", {2, 2, 1}},
        {"2024-03-01T10:00:00 2024-03-01T10:00:00", {2, 1}},
    };
    for (const auto& c : cases) {
        const auto tokens = lexer::lex(c.text);
        const auto marks = engine::timestamp_order(tokens, c.text, 1'700'000'000, 0);
        std::vector<uint8_t> stamped;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind.is(token::KindTag::Timestamp)) {
                stamped.push_back(marks[i]);
            } else {
                EXPECT_EQ(marks[i], 2) << c.text;
            }
        }
        EXPECT_EQ(stamped, c.marks) << c.text;
    }
}

TEST(Analyses, FieldStartsNumberTheFirstTokenOfEachField) {
    struct Case {
        std::string text;
        std::vector<uint32_t> starts;
    } cases[] = {
        {"a,b", {1, 0, 2}},
        {",x", {1, 2}},
        {"a, b", {1, 0, 2, 2}},  // the whitespace before a field's first token carries its number
        {"a,,b", {1, 0, 2, 3}},  // a comma that opens an empty field
    };
    for (const auto& c : cases) {
        const auto tokens = lexer::lex(c.text);
        EXPECT_EQ(engine::field_start_index(c.text, tokens), c.starts) << c.text;
    }
    // A longer punctuation token never opens a field, even when it begins with a comma.
    const std::string text = "a ,, b";
    const auto tokens = lexer::lex(text);
    bool has_long_comma = false;
    for (const auto& t : tokens) has_long_comma |= t.kind.is(token::KindTag::Punct) && t.end - t.start > 1;
    if (has_long_comma) {
        const auto starts = engine::field_start_index(text, tokens);
        EXPECT_EQ(starts.back(), 0u);
    }
}

TEST(Analyses, SignificantIndexMapAndJoinMarks) {
    const std::string text = "alpha, beta gamma";
    const auto tokens = lexer::lex(text);
    const auto map = engine::significant_index_map(tokens);
    ASSERT_EQ(texts(text, tokens), (std::vector<std::string>{"alpha", ",", " ", "beta", " ", "gamma"}));
    EXPECT_EQ(map, (std::vector<uint32_t>{0, 1, UINT32_MAX, 2, UINT32_MAX, 3}));

    ast::OtherInput other{"other", "beta, delta", {}};
    other.tokens = lexer::lex(other.bytes);
    EXPECT_EQ(engine::join_marks(text, tokens, other, identity()), (std::vector<uint8_t>{0, 2, 2, 1, 2, 0}));
    ast::OtherInput empty{"empty", "", {}};
    EXPECT_EQ(engine::join_marks(text, tokens, empty, identity()), (std::vector<uint8_t>{0, 2, 2, 0, 2, 0}));
}

TEST(Analyses, TheClockFollowsTheOverride) {
    const int64_t saved = typed::NOW_OVERRIDE.load();
    typed::NOW_OVERRIDE.store(1234);
    typed::TZ_OFFSET.store(3600);
    auto a = engine::Analyses::build(lit("a"), "a", lexer::lex("a"));
    EXPECT_EQ(a.now, 1234);
    EXPECT_EQ(a.tz_offset, 3600);
    EXPECT_EQ(a.fields().now, 1234);
    typed::NOW_OVERRIDE.store(saved);
    typed::TZ_OFFSET.store(0);
}

// ---- Opening kinds ----------------------------------------------------------------------------

TEST(OpeningKinds, LiteralKindIsOneWholeToken) {
    EXPECT_EQ(kind_route::literal_kind("hello"), TokenKind::Word);
    EXPECT_EQ(kind_route::literal_kind("10.0.0.1"), TokenKind::Ip);
    EXPECT_FALSE(kind_route::literal_kind("42 "));                  // must end at the text's end
    EXPECT_FALSE(kind_route::literal_kind(" 42"));                  // must start at byte 0
    EXPECT_FALSE(kind_route::literal_kind("a b"));
    EXPECT_FALSE(kind_route::literal_kind("   "));
    EXPECT_FALSE(kind_route::literal_kind(""));
}

TEST(OpeningKinds, DerivedFromThePatternShape) {
    const uint64_t lit_bit = OpeningKinds::FROM_LITERAL;
    struct Case {
        const char* what;
        ast::Pattern p;
        std::optional<uint64_t> bits;
    } cases[] = {
        {"word", kind(TokenKind::Word), bit(TokenKind::Word)},
        {"anchor then word", seq({anchor(ast::AnchorKind::LineStart{}), kind(TokenKind::Word)}), bit(TokenKind::Word)},
        {"number or ip literal", alt({kind(TokenKind::Number), lit("10.0.0.1")}),
         bit(TokenKind::Number) | bit(TokenKind::Ip) | lit_bit},
        {"optional number then word", seq({opt(kind(TokenKind::Number)), kind(TokenKind::Word)}),
         bit(TokenKind::Number) | bit(TokenKind::Word)},
        {"leading space literal", lit(" 42"), std::nullopt},
        {"two-token literal", seq({lit("a b"), any()}), std::nullopt},
        {"whitespace kind", kind(TokenKind::Whitespace), std::nullopt},
        {"any", any(), std::nullopt},
        {"paren group", balanced(any(), token::BracketKind::Paren), uint64_t{1} << 10},
        {"any group", balanced(any()), (uint64_t{1} << 10) | (uint64_t{1} << 11) | (uint64_t{1} << 12)},
        {"only optional parts", seq({opt(kind(TokenKind::Word))}), std::nullopt},
        {"empty alternation", alt({}), std::nullopt},
        {"bind and star", bind("x", star(kind(TokenKind::Number))), bit(TokenKind::Number)},
    };
    for (const auto& c : cases) {
        auto got = kind_route::kinds_when_consuming(c.p);
        if (c.bits) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->bits, *c.bits) << c.what;
        } else {
            EXPECT_FALSE(got) << c.what;
        }
    }
}

TEST(OpeningKinds, AdmitsItsKindsAndCustomOnlyFromLiterals) {
    const auto word = *OpeningKinds::just(TokenKind::Word);
    EXPECT_TRUE(word.admits(TokenKind::Word));
    EXPECT_FALSE(word.admits(TokenKind::Number));
    EXPECT_FALSE(word.admits(TokenKind::Custom(0)));
    EXPECT_FALSE(OpeningKinds::just(TokenKind::Custom(2)));
    const auto from_lit = *kind_route::kinds_when_consuming(lit("hello"));
    EXPECT_TRUE(from_lit.admits(TokenKind::Custom(5)));
    EXPECT_TRUE(from_lit.admits(TokenKind::Word));
    const auto close = *OpeningKinds::just(TokenKind::Close(token::BracketKind::Brace));
    EXPECT_TRUE(close.admits(TokenKind::Close(token::BracketKind::Brace)));
    EXPECT_FALSE(close.admits(TokenKind::Close(token::BracketKind::Paren)));
}

}  // namespace

}  // namespace test_analyses
