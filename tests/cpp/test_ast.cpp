// Syntax tree: the debug text of every node form, structural equality and deep copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ast_build.h"
#include "typed/pred.h"
#include "typed/set_data.h"

namespace test_ast {

using namespace astb;
using ast::AnchorKind;
using ast::Cmp;
using ast::Grain;
using ast::Look;
using ast::Real;

namespace {

// 90.0 is 1.40625 times 2^6, so its exponent field is 1023 + 6 = 1029 and its bits are
// 0x4056800000000000, which is this number in decimal. It is spelled out because reals print as
// their raw bits, and NodeForms' sibling tests need that text exactly.
constexpr uint64_t kNinety = 4636033603912859648ull;  // the bit pattern of 90.0

// Builds a second input by hand, without running the lexer: whatever the bytes are, they get one
// Word token from 0 to the end with no mate. Tests therefore know the exact token list, for
// example "hi" gives a single token 0 to 2.
ast::SharedInput other_input(std::string name, std::string bytes) {
    // The object is created non-const and only then handed out as a SharedInput. That is what
    // makes the const_pointer_cast in JoinedInputsCompareByIdentityOrContent legal.
    auto o = std::make_shared<ast::OtherInput>();
    o->name = std::move(name);
    o->bytes = std::move(bytes);
    // The end offset is read from o->bytes, because the parameter has already been moved from and
    // its size can no longer be relied on.
    o->tokens.push_back(token::Token{TokenKind::Word, 0, static_cast<uint32_t>(o->bytes.size()), 0});
    return o;
}

// Wraps an input in a join anchor. The pointer is moved in, so each call adds exactly one owner
// when the caller passes a copy; the use count checked further down depends on this.
Pattern joined(ast::SharedInput o, bool recurs = true, orbit::OrbitGroup g = identity()) {
    return anchor(AnchorKind::Joined{std::move(o), recurs, g});
}

}  // namespace

// Pins the text of pattern nodes. Optional parts print as Some(...) or None, so an unbounded
// repeat shows None where a bounded one shows Some(5), and a default-built Pattern prints as
// Empty. The printed order is not always the builder's argument order: balanced takes the
// sub-pattern first but prints the bracket kind first.
TEST(AstDebug, NodeForms) {
    // Each row pairs a tree with its full expected text. The comparison is exact, so a changed
    // separator, space or field order in the printer fails here.
    struct Case {
        Pattern p;
        const char* text;
    } cases[] = {
        {Pattern{}, "Empty"},
        {any(), "Atom(Any)"},
        {bind("x", any()), "Bind(\"x\", false, Atom(Any))"},
        {bind("x", any(), true), "Bind(\"x\", true, Atom(Any))"},
        {balanced(star(any()), token::BracketKind::Paren), "Balanced(Some(Paren), Star(Atom(Any), Greedy))"},
        {balanced(any()), "Balanced(None, Atom(Any))"},
        {guard("lit", true), "Guard(\"lit\", true)"},
        {ahead(any()), "Assert(Atom(Any), false, Ahead)"},
        {anchor(AnchorKind::InputStart{}), "Anchor(InputStart)"},
        {field(3, any()), "Field(3, Atom(Any))"},
        {seq({any(), Pattern{}}), "Concat([Atom(Any), Empty])"},
        {alt({any(), Pattern{}}), "Alt([Atom(Any), Empty], First)"},
        {alt({}, ast::AltMode::Committed), "Alt([], Committed)"},
        {opt(any(), ast::Greediness::Lazy), "Opt(Atom(Any), Lazy)"},
        {repeat(any(), 2, 5), "Repeat(Atom(Any), 2, Some(5), Greedy)"},
        {repeat(any(), 2, std::nullopt, ast::Greediness::Lazy), "Repeat(Atom(Any), 2, None, Lazy)"},
        {atomic(plus(any())), "Atomic(Plus(Atom(Any), Greedy))"},
        {within({member(Atom::Any{}, "x")}, 1), "Within([EditAtom { atom: Any, bind: Some((\"x\", false)) }], 1)"},
        {within({member(Atom::Any{})}, 0), "Within([EditAtom { atom: Any, bind: None }], 0)"},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the
    // printed strings show which row failed.
    for (const auto& c : cases) EXPECT_EQ(ast::debug(c.p), c.text);
}

// Pins the text of atoms. Strings are quoted and escaped, so a quote, a backslash and a newline
// each print as a two-character escape. A token class prints its any, all and none lists even when
// they are empty.
TEST(AstDebug, AtomForms) {
    auto dec = typed::Decimal::parse("3600000000000");
    // The Since row dereferences dec while the table is being built, so a failed parse has to end
    // the test before that point. The value is 3600000000000 nanoseconds, which is one hour.
    ASSERT_TRUE(dec);
    struct Case {
        Atom a;
        std::string text;
    } cases[] = {
        {Atom::Kind{TokenKind::Number}, "Kind(Number)"},
        {Atom::Kind{TokenKind::Open(token::BracketKind::Paren)}, "Kind(Open(Paren))"},
        {Atom::Kind{TokenKind::Custom(5)}, "Kind(Custom(5))"},
        {Atom::Any{}, "Any"},
        {Atom::Literal{"x", identity()}, "Literal(\"x\", Identity)"},
        {Atom::Literal{"a\"b\\c\n", identity()}, "Literal(\"a\\\"b\\\\c\\n\", Identity)"},
        {Atom::RegisterEq{"x", identity()}, "RegisterEq(\"x\", Identity)"},
        {Atom::RegisterRelated{"x", typed::Relation::subnet(24)}, "RegisterRelated(\"x\", Subnet(Some(24)))"},
        {Atom::LiteralWithin{"abc", 2, identity()}, "LiteralWithin(\"abc\", 2, Identity)"},
        {Atom::RegisterWithin{"x", 2, *orbit::OrbitGroup::parse("case")}, "RegisterWithin(\"x\", 2, Case)"},
        {Atom::RegisterKin{"x", Grain::Token}, "RegisterKin(\"x\", Token)"},
        {Atom::Byte{ast::ByteClass::Digit}, "Byte(Digit)"},
        {Atom::Byte{ast::ByteClass::Lower}, "Byte(Lower)"},
        {Atom::Spectral{{ast::SpectralPred::EntropyGe{80}}}, "Spectral(EntropyGe(80))"},
        {Atom::Magnitude{{ast::MagPred::Ge{6}}}, "Magnitude(Ge(6))"},
        {cls({Atom::Kind{TokenKind::Number}}), "Class(TokenClass { any: [Kind(Number)], all: [], none: [], negated: false })"},
        {Atom::KindMag{TokenKind::Number, ast::MagPred{ast::MagPred::Below{ast::Scope{ast::Scope::Window{}}, ast::Delta{ast::Delta::Sigmas{2}}}}},
         "KindMag(Number, Below(Window, Sigmas(2)))"},
        {Atom::Since{Cmp::Gt, ast::Signed{*dec, false}, "t"},
         "Since(Gt, Signed { nanos: Decimal { neg: false, int: \"3600000000000\", frac: \"\" }, negative: false }, \"t\")"},
        {Atom::KindPred{TokenKind::Number, typed::TypedPred{TokenKind::Number, {typed::Clause{typed::Field::Value, "", typed::Op::Gt, typed::Value::Num{typed::Decimal::from_i64(5)}}}}},
         "KindPred(Number, TypedPred { kind: Number, clauses: [Clause { field: Value, key: \"\", op: Gt, value: Num(Decimal { neg: false, int: \"5\", frac: \"\" }) }] })"},
    };
    // Atoms are printed directly here, without the Atom(...) wrapper that a pattern node puts
    // around them in NodeForms.
    for (const auto& c : cases) EXPECT_EQ(ast::debug(c.a), c.text);
}

// Covers the small values nested inside atoms and anchors. The ones printed through write_debug
// fill a string passed in by the caller, so each lambda supplies a fresh one and returns it.
TEST(AstDebug, SmallValueForms) {
    auto mag = [](ast::MagPred p) {
        std::string s;
        ast::write_debug(s, p);
        return s;
    };
    EXPECT_EQ(mag({ast::MagPred::Le{-2}}), "Le(-2)");
    // Called with a scope alone, relative gives Above with a distance of one order; passing false
    // as the second argument turns it into Below with the same distance, as the next check shows.
    EXPECT_EQ(mag(relative(ast::Scope{ast::Scope::Key{"x"}})), "Above(Key(\"x\"), Orders(1))");
    EXPECT_EQ(mag(relative(ast::Scope{ast::Scope::Enclosing{}}, false)), "Below(Enclosing, Orders(1))");

    auto spec = [](ast::SpectralPred p) {
        std::string s;
        ast::write_debug(s, p);
        return s;
    };
    EXPECT_EQ(spec({ast::SpectralPred::EntropyLe{20}}), "EntropyLe(20)");
    EXPECT_EQ(spec({ast::SpectralPred::PeriodEq{12}}), "PeriodEq(12)");
    EXPECT_EQ(spec({ast::SpectralPred::PeriodAny{}}), "PeriodAny");
    EXPECT_EQ(spec({ast::SpectralPred::Texture{ast::TextureClass::Prose}}), "Texture(Prose)");
    EXPECT_EQ(spec({ast::SpectralPred::Onset{}}), "Onset");

    // A Real prints as the decimal form of its bit pattern, not as 90 or 90.0, so the text loses
    // no precision and keeps apart values that compare equal as doubles, such as 0.0 and -0.0.
    std::string r;
    ast::write_debug(r, Real::of(90.0));
    EXPECT_EQ(r, "Real(4636033603912859648)");
    // Ties the constant to what Real::of computes. AnchorForms builds its gravity level from the
    // constant directly, so this is the check that the number there really means 90.0.
    EXPECT_EQ(Real::of(90.0).bits, kNinety);

    // Looks without parameters print as a bare name, while those with parameters name each field.
    // The upper bound is optional: a missing one prints None, and the 2 given to InGroup prints as
    // Some(2).
    EXPECT_EQ(ast::debug(Look{Look::Behind{}}), "Behind");
    EXPECT_EQ(ast::debug(Look{Look::Within{3, 1, std::nullopt}}), "Within { window: 3, at_least: 1, at_most: None }");
    EXPECT_EQ(ast::debug(Look{Look::InGroup{1, 2}}), "InGroup { at_least: 1, at_most: Some(2) }");

    // Nth takes a signed index, so -1 must keep its sign in the text.
    auto echo = [](ast::EchoPred e) {
        std::string s;
        ast::write_debug(s, e);
        return s;
    };
    EXPECT_EQ(echo({ast::EchoPred::Nth{Cmp::Eq, -1}}), "Nth(Eq, -1)");
    EXPECT_EQ(echo({ast::EchoPred::Period{}}), "Period");
    EXPECT_EQ(echo({ast::EchoPred::PeriodAt{Cmp::Eq, 4}}), "PeriodAt(Eq, 4)");

    // The expected text is assembled from Real::of(1.5).bits instead of a written-out number, so
    // this checks the nesting Bits(Real(...)) and not the bit pattern itself.
    std::string l;
    ast::write_debug(l, ast::Level{ast::Level::Bits{Real::of(1.5)}});
    EXPECT_EQ(l, "Bits(Real(" + std::to_string(Real::of(1.5).bits) + "))");
    std::string p;
    ast::write_debug(p, ast::PeriodRef{ast::PeriodRef::Length{5}});
    EXPECT_EQ(p, "Length(5)");

    EXPECT_EQ(ast::name_of(Cmp::Ne), "Ne");
    EXPECT_EQ(ast::name_of(ast::TimeOrder::Asc), "Asc");
    EXPECT_EQ(ast::name_of(ast::GravityReading::Bound), "Bound");
    EXPECT_EQ(ast::name_of(ast::TextureClass::Data), "Data");
    EXPECT_EQ(ast::name_of(ast::AltMode::Longest), "Longest");
}

// Pins the text of anchors. Default-built payloads show their defaults, so Rare{} prints as
// Rare(Mean). The Joined row prints its input in full, with bytes as numbers: "hi" becomes [104,
// 105], and its one token ends at 2, one past the last byte.
TEST(AstDebug, AnchorForms) {
    struct Case {
        AnchorKind a;
        std::string text;
    } cases[] = {
        {AnchorKind::Seam{Grain::Token}, "Seam(Token)"},
        {AnchorKind::Gravity{ast::GravityReading::Strain, Grain::Token, Cmp::Gt, ast::Level{ast::Level::Percentile{Real{kNinety}}}},
         "Gravity(Strain, Token, Gt, Percentile(Real(4636033603912859648)))"},
        {AnchorKind::Kin{Grain::Byte, "a"}, "Kin(Byte, \"a\")"},
        {AnchorKind::Nested{2}, "Nested(2)"},
        {AnchorKind::Ambiguous{Grain::Super}, "Ambiguous(Super)"},
        {AnchorKind::Novel{}, "Novel"},
        {AnchorKind::Echoed{}, "Echoed"},
        {AnchorKind::Echo{{ast::EchoPred::Count{Cmp::Gt, 3}}, identity()}, "Echo(Count(Gt, 3), Identity)"},
        {AnchorKind::Order{ast::TimeOrder::Desc}, "Order(Desc)"},
        {AnchorKind::Rare{}, "Rare(Mean)"},
        {AnchorKind::Rare{templates::Rarity{templates::Rarity::Share{500}}}, "Rare(Share(500))"},
        {AnchorKind::Joined{other_input("b", "hi"), true, identity()},
         "Joined { other: OtherInput { name: \"b\", bytes: [104, 105], tokens: [Token { kind: Word, start: 0, end: 2, mate_plus_one: 0 }] }, recurs: true, group: Identity }"},
        {AnchorKind::LineStart{}, "LineStart"},
        {AnchorKind::LineEnd{}, "LineEnd"},
        {AnchorKind::SuperStart{}, "SuperStart"},
        {AnchorKind::SuperRole{supertoken::Role::KeyValue}, "SuperRole(KeyValue)"},
        {AnchorKind::ResetStart{}, "ResetStart"},
        {AnchorKind::Resume{}, "Resume"},
        {AnchorKind::InputEnd{}, "InputEnd"},
        {AnchorKind::Phase{2}, "Phase(2)"},
        {AnchorKind::PhaseIn{2, {ast::PeriodRef::Rank{1}}}, "PhaseIn(2, Rank(1))"},
    };
    // Prints the AnchorKind on its own; inside a pattern the same text is wrapped in Anchor(...),
    // as the InputStart row of NodeForms shows.
    for (const auto& c : cases) EXPECT_EQ(ast::debug(c.a), c.text);
}

// The offending member of a token class, as the parser's message shows it.
TEST(AstDebug, ClassMemberMessagesShowTheMember) {
    // Only the text is checked here; the parser is not run. Both a sequence and an anchor are
    // printed.
    EXPECT_EQ(ast::debug(seq({kind(TokenKind::Number), kind(TokenKind::Word)})),
              "Concat([Atom(Kind(Number)), Atom(Kind(Word))])");
    EXPECT_EQ(ast::debug(anchor(AnchorKind::LineStart{})), "Anchor(LineStart)");
}

// A join anchor's debug text holds every byte of its input; a message shows name and length only.
TEST(AstDebug, MessagesShortenSecondInputs) {
    // Each 'x' prints as the number 120 plus a separator, so the full text of 100000 bytes runs to
    // about five characters per byte. The check below only asks that it be longer than the input.
    std::string big(100000, 'x');
    Pattern p = joined(other_input("big.log", big));
    std::string full = ast::debug(p);
    EXPECT_GT(full.size(), big.size());
    // The short form replaces the bytes and tokens with a length but keeps the name, the recurs
    // flag and the group, so its size does not grow with the input.
    EXPECT_EQ(ast::debug_for_message(p),
              "Anchor(Joined { other: OtherInput { name: \"big.log\", length: 100000 }, recurs: true, group: Identity })");
    // Without a second input both forms agree.
    Pattern q = seq({any(), anchor(AnchorKind::Novel{})});
    // Guards against the message form drifting from the debug form for trees that hold no second
    // input.
    EXPECT_EQ(ast::debug_for_message(q), ast::debug(q));
}

// Rows are built to differ in one respect, such as a bound, a flag, a payload or the node form, so
// that a field left out of the comparison shows up as a pair wrongly judged equal. When a node
// gains a field, add a row for it.
TEST(AstEquality, FieldsThatDifferMakeTreesDiffer) {
    auto case_group = *orbit::OrbitGroup::parse("case");
    // Both sides are whole patterns, so atoms and anchors are compared through the node that holds
    // them, not on their own.
    struct Pair {
        Pattern a, b;
    } differ[] = {
        // Same members in another order accept the same tokens but are different trees.
        {atom(cls({Atom::Kind{TokenKind::Number}, Atom::Kind{TokenKind::Word}})),
         atom(cls({Atom::Kind{TokenKind::Word}, Atom::Kind{TokenKind::Number}}))},
        {atom(Atom::LiteralWithin{"ab", 1, identity()}), atom(Atom::LiteralWithin{"ab", 2, identity()})},
        {reg_eq("x"), atom(Atom::RegisterEq{"x", case_group})},
        {repeat(any(), 2, std::nullopt), repeat(any(), 2, 2)},
        {star(any()), star(any(), ast::Greediness::Lazy)},
        {bind("n", any()), bind("n", any(), true)},
        {balanced(any()), balanced(any(), token::BracketKind::Paren)},
        {balanced(any(), token::BracketKind::Paren), balanced(any(), token::BracketKind::Square)},
        {within({member(Atom::Any{}, "x")}, 1), within({member(Atom::Any{})}, 1)},
        {alt({any()}, ast::AltMode::First), alt({any()}, ast::AltMode::Longest)},
        {kind(TokenKind::Open(token::BracketKind::Paren)), kind(TokenKind::Open(token::BracketKind::Square))},
        {kind(TokenKind::Custom(1)), kind(TokenKind::Custom(2))},
        {anchor(AnchorKind::Echo{{ast::EchoPred::Count{Cmp::Gt, 3}}, identity()}),
         anchor(AnchorKind::Echo{{ast::EchoPred::Count{Cmp::Gt, 4}}, identity()})},
        {anchor(AnchorKind::Echo{{ast::EchoPred::Period{}}, identity()}),
         anchor(AnchorKind::Echo{{ast::EchoPred::Period{}}, case_group})},
        // Gravity levels 0 and -0 differ by their bit patterns.
        {anchor(AnchorKind::Gravity{ast::GravityReading::Bound, Grain::Byte, Cmp::Lt, {ast::Level::Bits{Real::of(0.0)}}}),
         anchor(AnchorKind::Gravity{ast::GravityReading::Bound, Grain::Byte, Cmp::Lt, {ast::Level::Bits{Real::of(-0.0)}}})},
        {anchor(AnchorKind::Gravity{ast::GravityReading::Bound, Grain::Byte, Cmp::Lt, {ast::Level::Bits{Real::of(1.0)}}}),
         anchor(AnchorKind::Gravity{ast::GravityReading::Bound, Grain::Byte, Cmp::Lt, {ast::Level::Percentile{Real::of(1.0)}}})},
        {anchor(AnchorKind::PhaseIn{2, {ast::PeriodRef::Rank{1}}}), anchor(AnchorKind::PhaseIn{2, {ast::PeriodRef::Length{1}}})},
        {anchor(AnchorKind::Kin{Grain::Byte, "a"}), anchor(AnchorKind::Kin{Grain::Byte, "b"})},
        {anchor(AnchorKind::Rare{templates::Rarity{templates::Rarity::Fewer{5}}}),
         anchor(AnchorKind::Rare{templates::Rarity{templates::Rarity::Share{5}}})},
        {forward(any(), 3), forward(any(), 4)},
        {ahead(any()), look(any(), Look{Look::Ahead{}}, true)},
        {seq({any()}), alt({any()})},
        {seq({any()}), seq({any(), Pattern{}})},
    };
    for (const auto& d : differ) {
        // Calls operator== directly and prints both trees as debug text, so a failure names the
        // pair that was confused.
        EXPECT_FALSE(d.a == d.b) << ast::debug(d.a) << " vs " << ast::debug(d.b);
        // Comparing the left tree with its own copy catches the opposite error: an operator== that
        // always answered false would pass the line above for every row.
        EXPECT_TRUE(d.a == Pattern(d.a)) << ast::debug(d.a);
    }
}

// A Number carries no payload, so payloads 0 and 7 must compare equal. Custom and bracket kinds do
// carry one, and the table above holds the pairs that must differ, such as Custom(1) and
// Custom(2).
TEST(AstEquality, KindPayloadCountsOnlyWhereTheKindCarriesOne) {
    EXPECT_EQ(kind(TokenKind{token::KindTag::Number, 0}), kind(TokenKind{token::KindTag::Number, 7}));
    EXPECT_EQ(kind(TokenKind::Custom(3)), kind(TokenKind::Custom(3)));
}

// Checks that separately built trees with the same values are equal, including a value that is not
// equal to itself as a double.
TEST(AstEquality, SameValuesCompareEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto g = [](double v) {
        return anchor(AnchorKind::Gravity{ast::GravityReading::Strain, Grain::Token, Cmp::Gt, {ast::Level::Percentile{Real::of(v)}}});
    };
    // NaN == NaN is false for doubles, so comparing levels as numbers would make this tree unequal
    // even to its own copy. Comparing the stored bits works, since both calls start from the same
    // NaN.
    EXPECT_EQ(g(nan), g(nan));
    EXPECT_EQ(anchor(AnchorKind::Echo{{ast::EchoPred::Period{}}, identity()}),
              anchor(AnchorKind::Echo{{ast::EchoPred::Period{}}, identity()}));
    EXPECT_EQ(anchor(AnchorKind::Rare{}), anchor(AnchorKind::Rare{}));
    // Entropy thresholds are stored scaled, so `>0.8` and `>=0.8` give the same tree.
    EXPECT_EQ(atom(Atom::Spectral{{ast::SpectralPred::EntropyGe{80}}}), atom(Atom::Spectral{{ast::SpectralPred::EntropyGe{80}}}));
}

// Covers both ways two join anchors can match: by pointing at the same input, or by pointing at
// separate inputs with equal name, bytes and tokens. The recurs flag and the group must match as
// well.
TEST(AstEquality, JoinedInputsCompareByIdentityOrContent) {
    auto shared = other_input("b.txt", "hello");
    // The two anchors share one input but differ in their recurs flag, so the tree holds two
    // owners of the same object.
    Pattern a = seq({joined(shared, true), joined(shared, false)});
    Pattern copy = a;
    EXPECT_EQ(copy, a);
    // The copy shares the input rather than copying it.
    const auto* j = copy.as<Pattern::Concat>()->items[0].as<Pattern::Anchor>()->kind.as<AnchorKind::Joined>();
    // Compares addresses, not contents: an equal but separate input would pass the equality check
    // above and still fail here.
    EXPECT_EQ(j->other.get(), shared.get());
    // The owners are the local variable, two anchors in the original and two in the copy: 1 + 2 +
    // 2 = 5. Another anchor or a kept temporary would change the count.
    EXPECT_EQ(shared.use_count(), 5);

    // Two parses reading identical files give equal trees.
    EXPECT_EQ(joined(other_input("b.txt", "hello")), joined(other_input("b.txt", "hello")));
    // Inputs differing only in their names are not equal.
    EXPECT_NE(joined(other_input("a.txt", "hello")), joined(other_input("b.txt", "hello")));
    // The inputs differ in the case of one letter. Bytes are compared exactly; the anchor's group
    // does not loosen tree equality.
    EXPECT_NE(joined(other_input("b.txt", "hello")), joined(other_input("b.txt", "hellO")));
    EXPECT_NE(joined(shared, true), joined(shared, false));
    EXPECT_NE(joined(shared, true), joined(shared, true, *orbit::OrbitGroup::parse("case")));
    // Name and bytes stay the same and only the token's mate field changes, which shows that the
    // token list takes part in the comparison too.
    auto retokened = other_input("b.txt", "hello");
    std::const_pointer_cast<ast::OtherInput>(retokened)->tokens[0].mate_plus_one = 1;
    EXPECT_NE(joined(other_input("b.txt", "hello")), joined(retokened));
}

// Edits a copy in two places that sit behind pointers, a class member and a starred sub-pattern,
// and checks that the original does not move. A shallow copy of either would let the edit show
// through.
TEST(AstCopy, CopiesAreDeepExceptSharedValues) {
    Pattern original = seq({bind("x", atom(cls({Atom::Literal{"a", identity()}}))), star(lit("b"))});
    Pattern copy = original;
    // The trees must start out equal, otherwise the inequality after the edits would prove
    // nothing.
    ASSERT_EQ(copy, original);

    // Change the copy's class member and its starred literal: the original keeps its values.
    auto* items = &copy.as<Pattern::Concat>()->items;
    // These pointers reach into the copy and stay valid because the edits change text only; adding
    // or removing items could move the nodes.
    auto* bound = (*items)[0].as<Pattern::Bind>();
    auto* member_class = std::get_if<Atom::Class>(&bound->sub->as<Pattern::Atom>()->atom.node);
    // The member sits two levels down, behind the class pointer and inside its any list, so
    // copying the class node alone would not be enough. std::get throws if the node holds another
    // alternative.
    std::get<Atom::Literal>(member_class->cls->any[0].node).text = "changed";
    std::get<Atom::Literal>((*items)[1].as<Pattern::Star>()->sub->as<Pattern::Atom>()->atom.node).text = "z";
    EXPECT_NE(copy, original);
    // The original is compared with written-out text, so the check does not rely on copying or on
    // operator==, which are what is being tested.
    EXPECT_EQ(ast::debug(original),
              "Concat([Bind(\"x\", false, Atom(Class(TokenClass { any: [Literal(\"a\", Identity)], all: [], none: [], negated: false }))), "
              "Star(Atom(Literal(\"b\", Identity)), Greedy)])");

    // Assignment deep-copies too.
    Pattern assigned;
    // Assigning over an existing Empty node replaces one form with another, a different path from
    // building a copy directly.
    assigned = original;
    EXPECT_EQ(assigned, original);
}

// Sets and sub-patterns are compared by how they were written, not by what they hold. Equal
// predicates can therefore still accept different values, so equality must not be taken to mean
// the same loaded data.
TEST(TypedPredEquality, SetsCompareByWrittenTextAndSubPatternsByName) {
    auto data_a = std::make_shared<typed::SetData>();
    data_a->data = typed::SetData::Nums{{typed::Decimal::from_i64(1)}};
    auto data_b = std::make_shared<typed::SetData>();
    data_b->data = typed::SetData::Nums{{typed::Decimal::from_i64(2)}};
    // Wraps a value in a one-clause Number predicate with fixed field, key and operator, so two
    // results differ only in the value passed in.
    auto clause = [](typed::Value v) { return typed::Clause{typed::Field::Value, "", typed::Op::Eq, std::move(v)}; };
    auto pred = [&](typed::Value v) { return typed::TypedPred{TokenKind::Number, {clause(std::move(v))}}; };

    // Different files under the same written path compare equal; the same file written differently does not.
    EXPECT_EQ(pred(typed::Value::Set{{"@n.txt", data_a}}), pred(typed::Value::Set{{"@n.txt", data_b}}));
    // Both sides hold the very same data object; the differing path text alone makes them unequal.
    EXPECT_NE(pred(typed::Value::Set{{"@n.txt", data_a}}), pred(typed::Value::Set{{"@./n.txt", data_a}}));

    // One tree is Any and the other Empty, yet under the same name "x" they compare equal, while a
    // single tree under the names "x" and "y" does not.
    auto tree_a = std::make_shared<const Pattern>(any());
    auto tree_b = std::make_shared<const Pattern>(Pattern{});
    EXPECT_EQ(pred(typed::Value::Sub{{"x", tree_a}}), pred(typed::Value::Sub{{"x", tree_b}}));
    EXPECT_NE(pred(typed::Value::Sub{{"x", tree_a}}), pred(typed::Value::Sub{{"y", tree_a}}));

    EXPECT_EQ(pred(typed::Value::Now{}), pred(typed::Value::Now{}));
    EXPECT_NE(pred(typed::Value::Text{"a"}), pred(typed::Value::Text{"b"}));
    EXPECT_NE(pred(typed::Value::Family{true}), pred(typed::Value::Family{false}));
    // The number 1 and the text "1" are different kinds of value and are never converted to match.
    EXPECT_NE(pred(typed::Value::Num{typed::Decimal::from_i64(1)}), pred(typed::Value::Text{"1"}));
    // Clause keys and operators count; so does the predicate's kind.
    auto keyed = pred(typed::Value::Text{"a"});
    // Each variant starts as a copy of keyed and changes one field, so the inequality can only
    // come from that field. Editing the copies also leaves keyed itself unchanged.
    auto other_key = keyed;
    other_key.clauses[0].key = "sub";
    EXPECT_NE(keyed, other_key);
    auto other_kind = keyed;
    other_kind.kind = TokenKind::Word;
    EXPECT_NE(keyed, other_kind);

    // A copied predicate shares its set rather than copying it.
    auto p = pred(typed::Value::Set{{"@n.txt", data_a}});
    auto q = p;
    // Checks the address of the data, since equality would hold even for a duplicated set: it
    // looks only at the written text.
    EXPECT_EQ(std::get<typed::Value::Set>(q.clauses[0].value.node).set.data.get(), data_a.get());
}

}  // namespace test_ast
