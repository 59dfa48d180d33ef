/*
 * Runs pattern texts through the parser and compares the debug text of the resulting tree, or the
 * error's byte offset and message, with an exact expected value. Large tables of cases cover the
 * grammar, and shorter tests cover nesting depth, name lookup in a shape set, tree rewrites,
 * random input and the count reader used on its own. Most cases go through parser::parse; named
 * shapes go through parse_full with a ShapeSet, and count ranges drive a Parser object directly so
 * that its final position can be read too. The tests share only constant helpers and build their
 * own inputs, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "support/parser_fixtures.h"
#include "lang/nfa_analysis.h"
#include "lang/ast_rewrite.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "shapes/library.h"

namespace test_parser {

using namespace vesk;
using parser::ParseError;

namespace {

using fixtures::lit;
using fixtures::tree_of;

// Short names for the debug text of common atoms.
const std::string A = lit("a");

// `\{qty}`: the four quantity-like kinds, then each unit kind in its fixed order, a declared shape
// of that name before the library's kind of that name.
std::string qty_class(const std::map<std::string, uint8_t>& declared) {
    // The member list is left open here, so that each unit found can append its own entry; the
    // return closes the bracket and adds the empty `all` and `none` lists.
    std::string out = "Atom(Class(TokenClass { any: [Kind(Quantity), Kind(ByteSize), Kind(Duration), Kind(Percent)";
    // The result is compared as plain text, so this order has to equal the order in which the
    // parser lists the units. Swapping two names would fail the \{qty} cases even though the set
    // of members is the same.
    for (const char* unit : {"kelvin", "inch", "meter", "second", "hour", "gram", "tonne", "ampere", "volt", "watt",
                             "newton", "joule", "calorie", "liter", "gallon", "bar"}) {
        // Stays empty when neither source knows the unit, and the unit then adds nothing to the
        // expected text.
        std::optional<uint8_t> id;
        if (auto it = declared.find(unit); it != declared.end()) id = it->second;
        else id = library::id_of(unit);
        // std::to_string promotes the uint8_t to int, so an id of 3 is written as the digit "3"
        // and not as a control character.
        if (id) out += ", Kind(Custom(" + std::to_string(*id) + "))";
    }
    return out + "], all: [], none: [], negated: false }))";
}

}  // namespace

// ---- Trees -----------------------------------------------------------------------------------

TEST(ParserTrees, FrameAlternationRepetitionAndBinds) {
    struct Case {
        std::string pattern;
        // Debug text of the whole tree, or "error at N: message" for a pattern that must fail.
        // This lets refused patterns sit beside the accepted ones they resemble, as `\N{2, 3}`
        // does after `\N{2,3}`.
        std::string tree;
    };
    // A suffix counts only when it touches its atom: `a*?` is a lazy star, while `a* ?` is a star
    // followed by a literal question mark. After a full suffix a further `*` is literal as well. A
    // dot joins a register name only if a name can follow, so `x:pair.a` is one name but `x:a.1`
    // ends the name at `a`. Naming a group prefixes the names bound inside it and references to
    // them, even earlier ones: `(=a x:a):n` uses `n.a` twice, while `=b`, not bound inside, stays
    // `b`.
    const Case cases[] = {
        {"", "Empty"},
        {"    ", "Empty"},
        {"abc", "Concat([" + A + ", " + lit("b") + ", " + lit("c") + "])"},
        {"a|", "Alt([" + A + ", Empty], First)"},
        {"|a", "Alt([Empty, " + A + "], First)"},
        {"a || b||c", "Alt([" + A + ", " + lit("b") + ", " + lit("c") + "], Longest)"},
        {"a|>b", "Alt([" + A + ", " + lit("b") + "], Committed)"},
        {"a|(b||c)", "Alt([" + A + ", Alt([" + lit("b") + ", " + lit("c") + "], Longest)], First)"},
        {"()", "Empty"},
        {"a{2}", "Repeat(" + A + ", 2, Some(2), Greedy)"},
        {"a{2,}", "Repeat(" + A + ", 2, None, Greedy)"},
        {"a{2,5}?+", "Atomic(Repeat(" + A + ", 2, Some(5), Lazy))"},
        {"a{5,3}", "Repeat(" + A + ", 5, Some(3), Greedy)"},
        // Counts past what any input holds: a maximum that large is no limit, a minimum reads as
        // the largest count; only counts past a machine word are refused.
        {"a{4294967295}", "Repeat(" + A + ", 4294967295, Some(4294967295), Greedy)"},
        {"a{4294967296}", "Repeat(" + A + ", 4294967295, None, Greedy)"},
        {"a{2,4294967296}", "Repeat(" + A + ", 2, None, Greedy)"},
        {"a{0,18446744073709551615}?", "Repeat(" + A + ", 0, None, Lazy)"},
        {"a{18446744073709551615,3}", "Repeat(" + A + ", 4294967295, Some(3), Greedy)"},
        {"a{18446744073709551616}", "error at 22: invalid number"},
        {"a*+", "Atomic(Star(" + A + ", Greedy))"},
        {"a*?", "Star(" + A + ", Lazy)"},
        {"a+", "Plus(" + A + ", Greedy)"},
        {"a??", "Opt(" + A + ", Lazy)"},
        {"a* ?", "Concat([Star(" + A + ", Greedy), " + lit("?") + "])"},
        {"a**", "Concat([Star(" + A + ", Greedy), " + lit("*") + "])"},
        {"x:n", "Bind(\"n\", false, " + lit("x") + ")"},
        {"x::n", "Bind(\"n\", true, " + lit("x") + ")"},
        {"x :n", "Concat([" + lit("x") + ", " + lit(":") + ", " + lit("n") + "])"},
        {"x*:n", "Bind(\"n\", false, Star(" + lit("x") + ", Greedy))"},
        {"x:pair.a", "Bind(\"pair.a\", false, " + lit("x") + ")"},
        {"x:a.", "Concat([Bind(\"a\", false, " + lit("x") + "), Atom(Any)])"},
        {"x:a.1", "Concat([Bind(\"a\", false, " + lit("x") + "), Atom(Any), " + lit("1") + "])"},
        {"(=a x:a):n", "Bind(\"n\", false, Concat([Atom(RegisterEq(\"n.a\", Identity)), Bind(\"n.a\", false, " +
                           lit("x") + ")]))"},
        {"(x:a =b):n", "Bind(\"n\", false, Concat([Bind(\"n.a\", false, " + lit("x") +
                           "), Atom(RegisterEq(\"b\", Identity))]))"},
        {"\\N{2,3}", "Repeat(Atom(Kind(Number)), 2, Some(3), Greedy)"},
        {"\\N{2, 3}", "error at 5: expected a number"},
        {"(?empty:perl)a", A},
        {"  (?empty: thompson )a", A},
        {"\\Ga", "Concat([Anchor(Resume), " + A + "])"},
        {"\\G:x a", "Concat([Bind(\"x\", false, Anchor(Resume)), " + A + "])"},
        {"\\G:x", "Bind(\"x\", false, Anchor(Resume))"},
        {"\\K", "Anchor(ResetStart)"},
        {"a\\Kb", "Concat([" + A + ", Anchor(ResetStart), " + lit("b") + "])"},
        // A loop whose body can match empty runs on the set engine, which moves the start too.
        {"a \\K (b? c?)*", "Concat([" + A + ", Anchor(ResetStart), Star(Concat([Opt(" + lit("b") + ", Greedy), Opt(" +
                                  lit("c") + ", Greedy)]), Greedy)])"},
        // Normalising: nested repetitions of one greediness collapse unless the body captures.
        {"((a*)*)", "Star(" + A + ", Greedy)"},
        {"(a+)*", "Star(" + A + ", Greedy)"},
        {"(a?)+", "Star(" + A + ", Greedy)"},
        {"(a+)+", "Plus(" + A + ", Greedy)"},
        {"(a?)?", "Opt(" + A + ", Greedy)"},
        {"(a+)?", "Star(" + A + ", Greedy)"},
        {"(a*?)+?", "Star(" + A + ", Lazy)"},
        {"(a?\?)+?", "Plus(Opt(" + A + ", Lazy), Lazy)"},
        {"(a*?)*", "Star(Star(" + A + ", Lazy), Greedy)"},
        {"(((a*)*)*)*", "Star(" + A + ", Greedy)"},
        {"((=r)*)*", "Star(Star(Atom(RegisterEq(\"r\", Identity)), Greedy), Greedy)"},
        {"((a:x)*)*", "Star(Star(Bind(\"x\", false, " + A + "), Greedy), Greedy)"},
        {"(([=r])*)*", "Star(Atom(Class(TokenClass { any: [RegisterEq(\"r\", Identity)], all: [], none: [], negated: false })), Greedy)"},
        {"(a*){2}", "Repeat(Star(" + A + ", Greedy), 2, Some(2), Greedy)"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // pattern tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(tree_of(c.pattern), c.tree) << c.pattern;
}

// Upper-case escapes mostly pick token kinds and lower-case ones byte classes, but `\A`, `\z` and
// `\B` do neither. A letter with no meaning of its own stands for itself, so `\n` is the letter n,
// not a newline, both bare and inside quotes.
TEST(ParserTrees, AtomsEscapesAndLiterals) {
    // The pattern text and the exact debug text it must give; unlike the table above, this one
    // holds no failing patterns.
    struct Case {
        std::string pattern;
        std::string tree;
    };
    // Entropy thresholds are kept as whole percents, rounded and clamped to 0..100: 0.85 gives 85,
    // 0.005 gives 1, 2 and inf give 100, -1 and nan give 0. `>` and `>=` give the same node. In a
    // class, `&&` moves what follows into `all` and `--` into `none`, while a single `&` or `-` is
    // a literal member. Relation words act as such only when a register name follows: `=kin a` is
    // a relation, but `=kin` alone, and `=port 1`, read the word itself as the register. `=edit`
    // also needs its number, so `=edit a` compares with a register named edit.
    const Case cases[] = {
        {".", "Atom(Any)"},
        {"^", "Anchor(LineStart)"},
        {"$", "Anchor(LineEnd)"},
        {"\"abc\"", lit("abc")},
        {"\"abc\"~2", "Atom(LiteralWithin(\"abc\", 2, Identity))"},
        {"\"a\\\"b\\\\c\\n\"", lit("a\\\"b\\\\cn")},
        {"\"\"", lit("")},
        {"#", lit("#")},
        {"#x", "Concat([" + lit("#") + ", " + lit("x") + "])"},
        {"#\"N.W\"", "Concat([Atom(Kind(Number)), Atom(Any), Atom(Kind(Word))])"},
        {"#\"A\"", "Atom(Kind(Mac))"},
        {"#\"Q I U E T V H C P x\"",
         "Concat([Atom(Kind(Quoted)), Atom(Kind(Ip)), Atom(Kind(Url)), Atom(Kind(Email)), Atom(Kind(Timestamp)), "
         "Atom(Kind(Version)), Atom(Kind(HexColor)), Atom(Kind(Cidr)), Atom(Kind(Punct)), " + lit("x") + "])"},
        {"\\N\\W\\Q\\I\\U\\E\\T\\V",
         "Concat([Atom(Kind(Number)), Atom(Kind(Word)), Atom(Kind(Quoted)), Atom(Kind(Ip)), Atom(Kind(Url)), "
         "Atom(Kind(Email)), Atom(Kind(Timestamp)), Atom(Kind(Version))])"},
        {"\\H\\C\\%\\Z\\$\\D\\R\\L\\S\\P",
         "Concat([Atom(Kind(HexColor)), Atom(Kind(Cidr)), Atom(Kind(Percent)), Atom(Kind(ByteSize)), "
         "Atom(Kind(Money)), Atom(Kind(HashDigest)), Atom(Kind(Duration)), Atom(Kind(Path)), "
         "Atom(Kind(Whitespace)), Atom(Kind(Punct))])"},
        {"\\d\\w\\s\\h\\a\\u\\l",
         "Concat([Atom(Byte(Digit)), Atom(Byte(Word)), Atom(Byte(Space)), Atom(Byte(Hex)), Atom(Byte(Alpha)), "
         "Atom(Byte(Upper)), Atom(Byte(Lower))])"},
        {"\\A\\z", "Concat([Anchor(InputStart), Anchor(InputEnd)])"},
        {"\\x\\n\\.\\(\\]\\|\\\\\\\"\\ ",
         "Concat([" + lit("x") + ", " + lit("n") + ", " + lit(".") + ", " + lit("(") + ", " + lit("]") + ", " +
             lit("|") + ", " + lit("\\\\") + ", " + lit("\\\"") + ", " + lit(" ") + "])"},
        {"\\\xC3\xA9", lit("\xC3\xA9")},
        {"\xC3\xA9", lit("\xC3\xA9")},
        {"\\B(a)", "Balanced(Some(Paren), " + A + ")"},
        {"\\B[a|b]", "Balanced(Some(Square), Alt([" + A + ", " + lit("b") + "], First))"},
        {"\\B{ }", "Balanced(Some(Brace), Empty)"},
        {"\\Bx", "Concat([Balanced(None, Star(Atom(Any), Greedy)), " + lit("x") + "])"},
        {"`a+`", "Atom(BytePattern(Plus(Byte(97))))"},
        {"``", "Atom(BytePattern(Empty))"},
        {"@3\"x\"", "Field(3, " + lit("x") + ")"},
        {"@1@2.", "Field(1, Field(2, Atom(Any)))"},
        {"\\F{entropy>0.8}", "Atom(Spectral(EntropyGe(80)))"},
        {"\\F{ entropy >= 0.85 }", "Atom(Spectral(EntropyGe(85)))"},
        {"\\F{entropy<=0.2}", "Atom(Spectral(EntropyLe(20)))"},
        {"\\F{entropy<.5}", "Atom(Spectral(EntropyLe(50)))"},
        {"\\F{entropy>2}", "Atom(Spectral(EntropyGe(100)))"},
        {"\\F{entropy>-1}", "Atom(Spectral(EntropyGe(0)))"},
        {"\\F{entropy>inf}", "Atom(Spectral(EntropyGe(100)))"},
        {"\\F{entropy>nan}", "Atom(Spectral(EntropyGe(0)))"},
        {"\\F{entropy>0.005}", "Atom(Spectral(EntropyGe(1)))"},
        {"\\F{period:=:12}", "Atom(Spectral(PeriodEq(12)))"},
        {"\\F{period=+7}", "Atom(Spectral(PeriodEq(7)))"},
        {"\\F{period}", "Atom(Spectral(PeriodAny))"},
        {"\\F{period: line}", "Atom(Spectral(PeriodAny))"},
        {"\\F{texture: code}", "Atom(Spectral(Texture(Code)))"},
        {"\\F{texture=data}", "Atom(Spectral(Texture(Data)))"},
        {"\\F{onset}", "Atom(Spectral(Onset))"},
        {"\\F {onset}", "Atom(Spectral(Onset))"},
        {"\\{number}", "Atom(Kind(Number))"},
        {"\\{card}\\{b64}\\{tel}\\{coord}\\{hash}",
         "Concat([Atom(Kind(CreditCard)), Atom(Kind(Base64)), Atom(Kind(Phone)), Atom(Kind(Geo)), "
         "Atom(Kind(HashDigest))])"},
        {"\\{qty}", qty_class({})},
        {"[\\N -- \"x\" && \\W]",
         "Atom(Class(TokenClass { any: [Kind(Number)], all: [Kind(Word)], none: [Literal(\"x\", Identity)], negated: "
         "false }))"},
        {"[^\\N]", "Atom(Class(TokenClass { any: [Kind(Number)], all: [], none: [], negated: true }))"},
        {"[ ^ a [b] `c` =r \"d\"~1 & -]",
         "Atom(Class(TokenClass { any: [Literal(\"a\", Identity), Class(TokenClass { any: [Literal(\"b\", Identity)], "
         "all: [], none: [], negated: false }), BytePattern(Byte(99)), RegisterEq(\"r\", Identity), "
         "LiteralWithin(\"d\", 1, Identity), Literal(\"&\", Identity), Literal(\"-\", Identity)], all: [], none: [], "
         "negated: true }))"},
        {"=x", "Atom(RegisterEq(\"x\", Identity))"},
        {"=case x", "Atom(RegisterEq(\"x\", Case))"},
        {"=subnet/24 a", "Atom(RegisterRelated(\"a\", Subnet(Some(24))))"},
        {"=subnet a", "Atom(RegisterRelated(\"a\", Subnet(None)))"},
        {"=day a", "Atom(RegisterRelated(\"a\", Day))"},
        {"=edit2 a", "Atom(RegisterWithin(\"a\", 2, Identity))"},
        {"=edit a", "Concat([Atom(RegisterEq(\"edit\", Identity)), " + A + "])"},
        {"=kin a", "Atom(RegisterKin(\"a\", Token))"},
        {"=kin:super a", "Atom(RegisterKin(\"a\", Super))"},
        {"=kin", "Atom(RegisterEq(\"kin\", Identity))"},
        {"=port", "Atom(RegisterEq(\"port\", Identity))"},
        {"=port 1", "Concat([Atom(RegisterEq(\"port\", Identity)), " + lit("1") + "])"},
        {"=pair.a", "Atom(RegisterEq(\"pair.a\", Identity))"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree_of(c.pattern), c.tree) << c.pattern;
}

// ---- Messages and byte offsets ---------------------------------------------------------------

TEST(ParserErrors, MessagesAtTheirByteOffsets) {
    // One refused pattern with the exact place and wording of its error; both are part of what
    // users see, so a change to either has to be made here too.
    struct Case {
        std::string pattern;
        // Counted in bytes, not characters: `é)` fails at 2 because the accented letter takes two
        // bytes in UTF-8.
        size_t pos;
        std::string msg;
    };
    // Shared by the two \K rows. Both expect the offset at the end of the text (4 for `\K\S`, 8
    // for `a\K\B(b)`) rather than at the part that clashes.
    const std::string K_MSG =
        "\\K cannot be combined with a balanced group, a field anchor, a property anchor, a sub-pattern assertion or "
        "a whitespace atom";
    // Where the offset points depends on the error. A missing piece is reported where it was
    // expected, so `a{,3}` gives 2. Mixed alternation points at the second operator: in `a|b||c`
    // the `||` starts at 3. A wrong class member is reported at its first byte, and an unknown
    // \{name} at the start of the name. A misplaced \G is reported at the end of the text, as 7
    // for `\Ga|\Gb`. An error inside backticks gives the position after the closing backtick,
    // while its message may carry an inner offset: "`a)`" reports 4 outside and 1 inside.
    const Case cases[] = {
        {"(?empty:pcre)a", 8, "unknown empty-loop reading (?empty:pcre); the readings are `thompson` and `perl`"},
        {"  (?empty: x y )a", 10, "unknown empty-loop reading (?empty:x y); the readings are `thompson` and `perl`"},
        {"(?empty:perl", 12, "unterminated (?empty:...) directive"},
        {"(?empty:perl)a)", 14, "unexpected trailing input"},
        {"(?empty:perl) \"ab", 17, "unterminated quoted literal"},
        {"a)", 1, "unexpected trailing input"},
        {"a ]", 2, "unexpected trailing input"},
        {"a}", 1, "unexpected trailing input"},
        {"\xC3\xA9)", 2, "unexpected trailing input"},
        {"a|b||c", 3, "mixed alternation kinds (| then ||) at one level; parenthesize to say which binds tighter"},
        {"a||b|>c", 4, "mixed alternation kinds (|| then |>) at one level; parenthesize to say which binds tighter"},
        {"a{ 2}", 2, "expected a number"},
        {"a{,3}", 2, "expected a number"},
        {"a{2", 3, "expected '}' to close a quantifier"},
        {"a{2,5 }", 5, "expected '}' to close a quantifier"},
        {"a{99999999999999999999}", 22, "invalid number"},
        {"a\\G", 3, "\\G may only begin a pattern, where it says a match abuts the previous one"},
        {"(\\Ga)*", 6, "\\G may only begin a pattern, where it says a match abuts the previous one"},
        {"\\Ga|\\Gb", 7, "\\G may only begin a pattern, where it says a match abuts the previous one"},
        {"\\K\\S", 4, K_MSG},
        {"a\\K\\B(b)", 8, K_MSG},
        {"x:", 2, "expected a register name"},
        {"x:1", 2, "expected a register name"},
        {"(a", 2, "expected ')'"},
        {"(a  ]", 4, "expected ')'"},
        {"\\B{a", 4, "expected '}'"},
        {"\\F", 2, "expected '{'"},
        {"!x", 1, "expected '~' after '!' for a negative assertion"},
        {"a \\", 3, "dangling backslash"},
        {"\"a\\", 3, "dangling backslash in literal"},
        {"\"ab", 3, "unterminated quoted literal"},
        {"`a", 2, "unterminated byte-pattern"},
        {"x`a{`y", 5, "expected a number in byte-pattern"},
        {"`a)`", 4, "unexpected byte at 1 in byte-pattern"},
        {"#\"\"", 3, "empty silhouette template"},
        {"#\"   \"", 6, "empty silhouette template"},
        {"[]", 2, "a token class needs at least one member before && or --"},
        {"[&& \\N]", 7, "a token class needs at least one member before && or --"},
        {"[\\N", 3, "unterminated token class"},
        {"[(\\N \\W)]", 1,
         "a token class holds single-token atoms; Concat([Atom(Kind(Number)), Atom(Kind(Word))]) is not one"},
        {"[\\N ^]", 4, "a token class holds single-token atoms; Anchor(LineStart) is not one"},
        {"=", 1, "expected a register name"},
        {"=1", 1, "expected a register name"},
        {"=subnet/129 a", 11, "a prefix length is at most 128"},
        {"=port/8 a", 7, "only =subnet takes a prefix length after a slash"},
        {"=subnet/", 8, "expected a number"},
        {"=edit300 a", 10, "an edit count fits one byte: number too large to fit in target type"},
        {"\"ab\"~256", 8, "an edit count fits one byte: number too large to fit in target type"},
        {"=kin:bogus a", 10, "unknown grain \"bogus\" (use byte, token, super)"},
        {"\\{nope}", 2,
         "unknown named atom \\{nope}; it is neither a built-in, a declared shape, kind or sub-pattern, nor a library "
         "entry"},
        {"\\{metre_x}", 2,
         "unknown named atom \\{metre_x}; it is neither a built-in, a declared shape, kind or sub-pattern, nor a "
         "library entry"},
        {"\\{abc", 2, "unterminated \\{name}"},
        {"\\F{entropy}", 11, "entropy needs a > or < threshold, e.g. entropy>0.8"},
        {"\\F{entropy>abc}", 15, "bad entropy threshold \"abc\""},
        {"\\F{entropy>}", 12, "bad entropy threshold \"\""},
        {"\\F{period -1}", 13, "bad period \"-1\""},
        {"\\F{period 65536}", 16, "bad period \"65536\""},
        {"\\F{period +}", 12, "bad period \"+\""},
        {"\\F{texture code}", 16, "unknown spectral predicate \"texture code\" (entropy|period|texture|onset)"},
        {"\\F{texture:wood}", 16, "unknown texture \"wood\" (prose|code|math|data)"},
        {"\\F{entropy>1", 12, "unterminated \\F{...} spectral predicate"},
        {"\\M{>6", 5, "unterminated \\M{...} magnitude predicate"},
        {"\\M", 2, "expected '{'"},
        {"a @1  ", 6, "expected a pattern atom"},
    };
    for (const auto& c : cases) {
        auto r = parser::parse(c.pattern);
        // Stops the test if a pattern parses, since the next line reads r.error(), which exists
        // only on failure. The streamed text is evaluated only when the assertion fails, so
        // r.value() is not touched on the expected path.
        ASSERT_FALSE(r) << c.pattern << " parsed as " << ast::debug(r.value());
        // The extra parentheses around ParseError{...} are needed: the preprocessor would
        // otherwise take the comma inside the braces as a separator between macro arguments.
        EXPECT_EQ(r.error(), (ParseError{c.pos, c.msg})) << c.pattern;
    }
}

TEST(ParserErrors, DisplayNamesTheByteOffset) {
    // Pins the wording that display() puts around the offset and message; the number is printed as
    // stored, counting from zero.
    EXPECT_EQ((ParseError{3, "expected a number"}).display(), "pattern error at byte 3: expected a number");
}

// ---- Nesting limit ---------------------------------------------------------------------------

TEST(ParserDepth, TwoHundredFiftyLevelsAndNoMore) {
    // The whole pattern is one level, so 249 groups inside it make 250.
    const std::string ok = std::string(249, '(') + "a" + std::string(249, ')');
    // The parentheses are balanced and the body is valid, so depth is the only thing that could
    // make this fail.
    EXPECT_TRUE(parser::parse(ok));
    const std::string deep = std::string(250, '(') + "a" + std::string(250, ')');
    auto r = parser::parse(deep);
    ASSERT_FALSE(r);
    // The 250 parentheses fill bytes 0 to 249, so offset 250 is the byte just after the last one,
    // where the level past the limit would begin.
    EXPECT_EQ(r.error(), (ParseError{250, "pattern nests deeper than 250 groups"}));
}

// Token classes and field atoms nest too; long runs of them are refused, never a stack overflow.
TEST(ParserDepth, ClassesAndFieldAtomsCountAsLevels) {
    // Single and mixed forms of nesting, including classes inside groups and groups inside
    // classes, which recurse through different parts of the grammar in turn.
    for (const std::string unit : {"[", "@1", "\\B(", "(", "[(", "(["}) {
        std::string text;
        // Nothing is closed, so the depth error has to be raised on the way down, before the end
        // of the text could give an "unterminated" or "expected" error instead.
        for (int i = 0; i < 100000; ++i) text += unit;
        auto r = parser::parse(text);
        ASSERT_FALSE(r) << unit;
        // Only the message is compared, because the offset depends on how many bytes one unit
        // takes and how many levels it adds.
        EXPECT_EQ(r.error().msg, "pattern nests deeper than 250 groups") << unit;
    }
    // The accepting side of the limit for classes: 249 of them plus the pattern's own level make
    // exactly 250.
    EXPECT_TRUE(parser::parse(std::string(249, '[') + "a" + std::string(249, ']')));
    std::string fields;
    // A field atom takes the atom after it as its body, so this run is a chain 249 deep and not a
    // list of 249 neighbours; the final `a` gives the innermost one its body.
    for (int i = 0; i < 249; ++i) fields += "@1";
    EXPECT_TRUE(parser::parse(fields + "a"));
}

// ---- Shape sets ------------------------------------------------------------------------------

TEST(ParserShapes, NamedAtomsResolveThroughTheShapeSet) {
    // The names collide on purpose: "sku" is both a shape and a kind, "greet" is declared twice,
    // "number" is also a built-in and "meter" is also a library unit. Each check below shows which
    // one wins.
    custom::ShapeSet set;
    // The last value is the id that shows up as Custom(3) in the tree. The ids in this set all
    // differ, so the printed number tells which entry was picked.
    set.shapes.push_back(custom::TokenShape{"meter", nullptr, 8, nullptr, false, 3});
    set.shapes.push_back(custom::TokenShape{"sku", nullptr, 8, nullptr, false, 4});
    // Same name as the shape with id 4. If the lookup order were turned round, \{sku} would print
    // Custom(9).
    set.kinds.push_back(custom::PatternKind{"sku", nullptr, std::nullopt, 9});
    set.kinds.push_back(custom::PatternKind{"pair", nullptr, std::nullopt, 5});
    // A let holds a tree that is already parsed, so using its name puts that tree in place instead
    // of a custom kind.
    set.lets.push_back(custom::Let{"greet", std::make_shared<ast::Pattern>(parser::parse("\"hi\"").value())});
    set.lets.push_back(custom::Let{"greet", std::make_shared<ast::Pattern>(parser::parse("a b").value())});
    set.lets.push_back(custom::Let{"number", std::make_shared<ast::Pattern>(parser::parse("x").value())});

    // Captures the set by reference, so the change to set.library further down is seen by the last
    // call. Errors are returned as text without their offset, which keeps both outcomes comparable
    // as strings.
    auto tree = [&](std::string_view text) {
        auto r = parser::parse_full(text, set);
        return r ? ast::debug(r.value()) : "error: " + r.error().msg;
    };
    EXPECT_EQ(tree("\\{meter}"), "Atom(Kind(Custom(3)))");
    EXPECT_EQ(tree("\\{sku}"), "Atom(Kind(Custom(4)))");  // shapes before kinds
    EXPECT_EQ(tree("\\{pair}"), "Atom(Kind(Custom(5)))");
    // The named sub-pattern goes in as one unit, so the plus repeats the whole of `a b` and not
    // just `b`.
    EXPECT_EQ(tree("\\{greet}+"), "Plus(Concat([" + A + ", " + lit("b") + "]), Greedy)");  // the later let
    EXPECT_EQ(tree("\\{number}"), "Atom(Kind(Number))");  // built-ins come first
    // Only meter is passed as declared; qty_class looks the other units up in the library, so
    // their ids are not written out here.
    EXPECT_EQ(tree("\\{qty}"), qty_class({{"meter", 3}}));  // a declared unit shape hides the library's
    set.library = true;
    // With the library switched on, a name it lacks is still an error. Thirty characters reach
    // just into the name, "\{no", so the rest of the message can change without breaking this
    // check.
    EXPECT_EQ(tree("\\{nothing}").substr(0, 30), "error: unknown named atom \\{no");
}

// ---- Rewrites --------------------------------------------------------------------------------

TEST(ParserRewrites, SetOrbitReachesLiteralsAndClassMembersOnly) {
    // The atom is copied out of the parse result, which is a temporary that dies at the end of
    // this statement; set_orbit then changes the copy in place.
    ast::Atom cls = parser::parse("[\"a\" \"b\"~1 =edit1 r =r]").value().as<ast::Pattern::Atom>()->atom;
    ast::set_orbit(cls, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case));
    // The literal, the literal within one edit and the register within one edit all become Case,
    // while the exact `=r` keeps Identity.
    EXPECT_EQ(ast::debug(cls),
              "Class(TokenClass { any: [Literal(\"a\", Case), LiteralWithin(\"b\", 1, Case), RegisterWithin(\"r\", 1, "
              "Case), RegisterEq(\"r\", Identity)], all: [], none: [], negated: false })");
}

TEST(ParserRewrites, HasCaptureLooksThroughRepetitionsButNotClassMembers) {
    // Grouping, repetition and alternation are not captures in themselves; without a register name
    // the answer is false.
    EXPECT_FALSE(ast::has_capture(parser::parse("(a b)*|c").value()));
    // Reading a register counts as much as binding one. This is why `((=r)*)*` keeps both stars in
    // the tree table.
    EXPECT_TRUE(ast::has_capture(parser::parse("(a =r)*").value()));
    EXPECT_TRUE(ast::has_capture(parser::parse("x (a:r)?").value()));
    EXPECT_TRUE(ast::has_capture(parser::parse("=kin r").value()));
    // Inside a token class the same reference does not count, which matches `(([=r])*)*`
    // collapsing to a single star.
    EXPECT_FALSE(ast::has_capture(parser::parse("[=r]").value()));
    EXPECT_FALSE(ast::has_capture(parser::parse("\\B(a) @2b").value()));
}

// ---- Robustness ------------------------------------------------------------------------------

// Random texts over the language's own characters: every parse ends in a tree or an error inside
// the text, never a crash or a hang.
TEST(ParserRobustness, RandomTextsParseOrFailInsideTheText) {
    // The fixed seed, and the plain remainder used instead of a standard distribution, give the
    // same texts on each run and platform, so a failure can be repeated.
    std::mt19937 rng(7);
    // Whole operators and openers rather than single bytes, so that short texts reach deep into
    // the grammar. The two-byte letter checks that offsets stay right past non-ASCII text, and `}`
    // is listed twice, which doubles its chance of being drawn.
    const std::string pieces[] = {"(", ")", "[", "]", "{", "}", "|", "||", "|>", "*", "+", "?", ":", "::", "\\",
                                  "\\N", "\\B", "\\F{", "\\{", "\"", "`", "#\"", "=", "=kin", "=edit3", "@1",
                                  "&&", "--", "^", "$", ".", " ", "a", "1", "2,", "\\G", "\\K", "\xC3\xA9", "}"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Gives 0 to 15 pieces, so the empty text is tried too.
        const int n = static_cast<int>(rng() % 16);
        for (int j = 0; j < n; ++j) text += pieces[rng() % std::size(pieces)];
        auto r = parser::parse(text);
        if (!r) {
            // Less than or equal, because an error at the end of the input, such as a missing `)`,
            // has an offset equal to the text's size.
            EXPECT_LE(r.error().pos, text.size()) << text;
            EXPECT_FALSE(r.error().msg.empty()) << text;
        }
    }
}

// `a{5,3}` is kept as written, and every reading of it takes exactly five repetitions.
TEST(ParserTrees, ATopBelowTheBottomReadsAsTheBottom) {
    // Must stay alive while `rep` is in use, as that pointer leads into this tree.
    const ast::Pattern tree = parser::parse("a{5,3}").value();
    const auto* rep = tree.as<ast::Pattern::Repeat>();
    // Has to be ASSERT: the next lines dereference the pointer, which is null if the tree is not a
    // Repeat.
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->max, std::optional<uint64_t>(3));
    // The stored maximum stays 3, but the effective one is raised to the minimum of 5. Code that
    // needs a length has to use this value; with the raw 3, the upper bound would fall below the
    // lower one.
    EXPECT_EQ(rep->effective_max(), std::optional<uint64_t>(5));
    // The body is one token long, so five repetitions give 5 as the minimum, the maximum and the
    // bound from the NFA analysis; all three must agree.
    EXPECT_EQ(tree.min_tokens(), 5u);
    EXPECT_EQ(tree.max_tokens(), std::optional<size_t>(5));
    EXPECT_EQ(nfa::bounded_max_len(tree), std::optional<size_t>(5));
}

// The count reader that assertion windows use.
TEST(ParserReaders, CountRanges) {
    const custom::ShapeSet none;
    struct Case {
        std::string text;
        uint64_t at_least;
        // Empty means there is no upper limit, which is not the same as a limit of zero.
        std::optional<uint64_t> at_most;
        // Where the reader must stop, so that the caller can go on with the text after the range.
        size_t end;
    };
    // Without a brace the range is one or more and nothing is consumed, so `x` ends at 0. A single
    // count sets both ends: `{3 }` is 3 to 3. Spaces are allowed before the closing brace, unlike
    // in a quantifier, where `a{2,5 }` is an error.
    const Case ok[] = {
        {"x", 1, std::nullopt, 0},  {"{2,5}x", 2, 5, 5}, {"{3 }", 3, 3, 4},
        {"{3, }", 3, std::nullopt, 5}, {"{3,}", 3, std::nullopt, 4}, {"{4,4}", 4, 4, 5},
    };
    for (const auto& c : ok) {
        // A new parser for each row, since reading moves `pos` and the end check needs it to start
        // from the beginning of the text.
        parser::Parser p(c.text, none);
        auto r = p.parse_count_range();
        ASSERT_TRUE(r) << c.text << ": " << r.error().msg;
        EXPECT_EQ(r->at_least, c.at_least) << c.text;
        EXPECT_EQ(r->at_most, c.at_most) << c.text;
        EXPECT_EQ(p.pos, c.end) << c.text;
    }
    struct Bad {
        std::string text;
        ParseError error;
    };
    // Stricter than the quantifier in one way: `{5,2}` is refused here, while `a{5,3}` parses.
    // That error comes after the closing brace, at 5, once both counts are known. In `{3 x` the
    // space is skipped first, so the missing brace is reported at 3, on the `x`.
    const Bad bad[] = {
        {"{5,2}", {5, "a count whose top is below its bottom can never be met"}},
        {"{ 3}", {1, "expected a number"}},
        {"{3,x}", {3, "expected a number"}},
        {"{3 x", {3, "expected '}'"}},
    };
    for (const auto& c : bad) {
        parser::Parser p(c.text, none);
        auto r = p.parse_count_range();
        // Stops before r.error() is read from a range that was wrongly accepted.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

}  // namespace test_parser
