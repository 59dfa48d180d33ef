// Modifier groups, edit groups, assertions and guards, lenses, anchor words and second inputs;
// magnitude bodies, since atoms and the comparison and real-number readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/parser_fixtures.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace test_parser_groups {

using namespace vesk;

namespace {

using fixtures::lit;
using fixtures::tree_of;

// One pattern and the whole text tree_of must give for it. The comparison is on complete strings,
// so a change in how a tree prints fails these cases just as a change in how it parses does.
struct TreeCase {
    std::string pattern;
    std::string tree;
};

// A pattern that must be refused, with the exact place and wording of the refusal.
struct ErrorCase {
    std::string pattern;
    // Zero-based byte offset into the pattern as parsed, so "\\N" in the source counts as two
    // bytes. It may equal the length when the text ran out: "(?orbit:case x" is 14 bytes long and
    // its missing ')' is reported at 14.
    size_t pos;
    std::string msg;
};

// A mismatch here is non-fatal, so one run reports every wrong tree in the table. The pattern is
// streamed after each check because the failure line alone would not tell which row it was.
void check_trees(const std::vector<TreeCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(tree_of(c.pattern), c.tree) << c.pattern;
}

// Unlike check_trees, this stops at the first pattern that parses after all, since there is then
// no error to read. The fatal assertion returns from this helper, which is why it has to return
// void.
void check_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        auto r = parser::parse(c.pattern);
        // The streamed text is evaluated on failure alone, that is when r does hold a tree, so
        // taking r.value() here is valid.
        ASSERT_FALSE(r) << c.pattern << " gave " << ast::debug(r.value());
        EXPECT_EQ(r.error().msg, c.msg) << c.pattern;
        EXPECT_EQ(r.error().pos, c.pos) << c.pattern;
    }
}

// The two commonest subtrees, spliced into the expected texts below. They are std::string rather
// than char arrays so that a literal can be joined to them with +.
const std::string N = "Atom(Kind(Number))";
const std::string W = "Atom(Kind(Word))";

}  // namespace

// ---- Groups, edit groups, assertions ---------------------------------------------------------

TEST(ParserGroups, Trees) {
    // Counts that are left out get defaults: `~#(\N)` and `~>3 (x)` both give at_least 1 and
    // at_most None, while `~>5{1,2}` gives window 5, at least 1 and Some(2). In an edit group the
    // number after `)~` becomes the second part of Within and may be 0. The flag beside a bound
    // name is false for `:x` and true for `::x`. An orbit reaches through nested plain groups, as
    // `(y)*` inside the fold scope shows.
    check_trees({
        {R"((?>\N+))", "Atomic(Plus(" + N + ", Greedy))"},
        {R"((?orbit:case "a" =x))", R"(Concat([Atom(Literal("a", Case)), Atom(RegisterEq("x", Case))]))"},
        {R"((?orbit:subnet/24 =a))", R"(Atom(RegisterEq("a", Typed(Subnet(Some(24))))))"},
        {R"((?orbit:fold x (y)*))", R"(Concat([Atom(Literal("x", Fold)), Star(Atom(Literal("y", Fold)), Greedy)]))"},
        // Register equality outside the scope keeps its own group; relations and kin refs keep theirs.
        {R"((?orbit:case =x) =y)", R"(Concat([Atom(RegisterEq("x", Case)), Atom(RegisterEq("y", Identity))]))"},
        {R"(("a" "b" \N)~1)",
         R"(Within([EditAtom { atom: Literal("a", Identity), bind: None }, EditAtom { atom: Literal("b", Identity), bind: None }, EditAtom { atom: Kind(Number), bind: None }], 1))"},
        {R"((\N:x \W)~1)",
         R"(Within([EditAtom { atom: Kind(Number), bind: Some(("x", false)) }, EditAtom { atom: Kind(Word), bind: None }], 1))"},
        {R"((\N::x \W)~0)",
         R"(Within([EditAtom { atom: Kind(Number), bind: Some(("x", true)) }, EditAtom { atom: Kind(Word), bind: None }], 0))"},
        {R"(~"err")", R"(Guard("err", false))"},
        {R"(!~"err")", R"(Guard("err", true))"},
        {R"(~(\N))", "Assert(" + N + ", false, Ahead)"},
        {R"(!~(\N))", "Assert(" + N + ", true, Ahead)"},
        {R"(~<(\N \W))", "Assert(Concat([" + N + ", " + W + "]), false, Behind)"},
        {R"(~#{2,}(\N))", "Assert(" + N + ", false, InGroup { at_least: 2, at_most: None })"},
        {R"(~#(\N))", "Assert(" + N + ", false, InGroup { at_least: 1, at_most: None })"},
        {R"(~>5{1,2}(\N))", "Assert(" + N + ", false, Within { window: 5, at_least: 1, at_most: Some(2) })"},
        {R"(!~>3 (x))", "Assert(" + lit("x") + ", true, Within { window: 3, at_least: 1, at_most: None })"},
        // The scope reaches into edit groups, echo and join anchors.
        {R"((?orbit:case @echo "x"~1 [a b] (\W "q")~1))",
         R"(Concat([Anchor(Echo(Count(Ge, 2), Case)), Atom(LiteralWithin("x", 1, Case)), Atom(Class(TokenClass { any: [Literal("a", Case), Literal("b", Case)], all: [], none: [], negated: false })), Within([EditAtom { atom: Kind(Word), bind: None }, EditAtom { atom: Literal("q", Case), bind: None }], 1)]))"},
    });
}

TEST(ParserGroups, Errors) {
    // Shared by the two rows whose group holds something other than single-token atoms, a
    // repetition and an anchor. Both report at the end of the text (10 and 12), after the count
    // has been read, not at the offending item.
    const std::string runs = "a ~k group holds single-token atoms - a kind, a literal, a class, a predicate or a byte pattern, "
                             "each optionally bound - and this one holds something that matches a run";
    // Several rows sit just past a limit. An edit count must stay below the number of atoms, so
    // two atoms accept ~1 and refuse ~2; a prefix length stops at 128, so 129 fails; a window of 2
    // tokens cannot be asked for 3 occurrences. Most offsets stand after the part that was read:
    // the nested scope is reported at 25, which is 13 bytes of outer text plus the 12 bytes of
    // `(?orbit:fold`.
    check_errors({
        {"(?i)x", 3, "unknown group modifier (?i...); the modifier axis is `orbit`"},
        {"(?=x)", 2, "expected a register name"},
        {"(?orbit:case (?orbit:fold x))", 25, "an orbit scope cannot stand inside another"},
        {"(?orbit:case/3 x)", 14, "only the subnet rung takes a prefix length after a slash"},
        {"(?orbit:subnet/129 x)", 18, "a prefix length is at most 128"},
        {"(?orbit:bogus x)", 13, "unknown orbit group \"bogus\""},
        {"(?orbit case)", 8, "expected ':'"},
        {"(?orbit:case x", 14, "expected ')'"},
        {"(\\N)~1", 6, "~1 over 1 atom(s) matches a run that resembles none of them; the count stands under the number of atoms"},
        {"(\"a\" \"b\")~2", 11,
         "~2 over 2 atom(s) matches a run that resembles none of them; the count stands under the number of atoms"},
        {"(\\N+ \\W)~1", 10, runs},
        {"(@seam \\W)~1", 12, runs},
        {"~<\"err\"", 2, "a literal guard reads the forward window; use ~<(\"lit\") for a backward assertion"},
        {"~>3{2}\"err\"", 6, "a counted assertion takes a parenthesised sub-pattern; write ~>3{2}(\"lit\"), not ~>3{2}\"lit\""},
        {"~#\"err\"", 2, "a counted assertion takes a parenthesised sub-pattern; write ~>3{2}(\"lit\"), not ~>3{2}\"lit\""},
        {"~>0(\"x\")", 3, "a proximity window of zero tokens can never hold a match"},
        {"~>2{3}(\"x\")", 6, "a window cannot hold more occurrences than it holds tokens"},
        {"~>(x)", 2, "expected a number"},
        {"~<(\\N+)", 7, "a backward assertion needs a bounded sub-pattern; `*`, `+` and `{m,}` have no fixed length"},
        {"~<(\\N{2,})", 10, "a backward assertion needs a bounded sub-pattern; `*`, `+` and `{m,}` have no fixed length"},
        {"~x", 1, "expected '('"},
        {"~(x", 3, "expected ')'"},
    });
}

// The scope is cleared when the scoped body fails, and a scope only covers its own body.
TEST(ParserGroups, OrbitScopeEndsWithItsBody) {
    const custom::ShapeSet shapes{};
    // The parser is built by hand because parser::parse does not expose orbit_scope. The text
    // opens a scope, reads x and then breaks off inside an inner group, so the failure comes while
    // the scope is active.
    parser::Parser p("(?orbit:case x (", shapes);
    ASSERT_FALSE(p.parse_alt());
    // The failing path must reset the scope just as the normal end of the group does; a reset
    // placed after the body's error return would be skipped here.
    EXPECT_FALSE(p.orbit_scope.has_value());
    // Two scopes side by side are legal, and each literal takes the orbit of its own group. A
    // scope left over from the first would make the second look nested, which is an error.
    EXPECT_EQ(tree_of("(?orbit:case x) (?orbit:fold y)"),
              R"(Concat([Atom(Literal("x", Case)), Atom(Literal("y", Fold))]))");
}

// ---- Lenses and anchors ----------------------------------------------------------------------

TEST(ParserLenses, EveryLensBuildsItsTree) {
    // The tree of one arbitrary token, used by the lenses that take any content.
    const std::string any = "Atom(Any)";
    // Each lens expands to ordinary pattern nodes. @list needs at least one comma, because its
    // repeated part is a Plus of a comma and an item. @flag takes one or two hyphens through an
    // optional second one. @range spells `..` as two separate dot literals, since it is matched as
    // two tokens.
    check_trees({
        {"@call", "Concat([" + W + ", Balanced(Some(Paren), Star(" + any + ", Greedy))])"},
        {"@block", "Balanced(Some(Brace), Star(" + any + ", Greedy))"},
        {"@nesting", "Balanced(None, Star(" + any + ", Greedy))"},
        {"@string", "Atom(Kind(Quoted))"},
        {"@number", N},
        {"@ident", W},
        {"@assignment", "Concat([" + W + ", " + lit("=") + "])"},
        {"@kv", "Concat([" + W + ", Alt([" + lit(":") + ", " + lit("=") + "], First)])"},
        {"@flag", "Concat([" + lit("-") + ", Opt(" + lit("-") + ", Greedy), " + W + "])"},
        {"@list", "Concat([" + any + ", Plus(Concat([" + lit(",") + ", " + any + "]), Greedy)])"},
        {"@range", "Concat([" + N + ", Alt([Concat([" + lit(".") + ", " + lit(".") + "]), " + lit("-") + ", " + lit(":") +
                       "], First), " + N + "])"},
        // A lens is a whole sub-pattern: a quantifier applies to all of it.
        {"@kv+", "Plus(Concat([" + W + ", Alt([" + lit(":") + ", " + lit("=") + "], First)]), Greedy)"},
    });
}

// Rows without a grain pin the defaults, which differ: @seam, @strain, @bound and @kin work on
// tokens, @ambiguous on bytes. A bare @echo means a count of at least 2.
TEST(ParserAnchors, Trees) {
    // Real prints the bit pattern of a double, not its value: 90.0 shows as 4636033603912859648
    // and 1.5 as 4609434218613702656. A strict depth is stored as the next inclusive one, so
    // `@nested>2` gives 3 and `@nested>=2` gives 2; at 65535 the step up saturates instead of
    // wrapping to 0. A rare share is kept in hundredths of a percent, so 5% becomes 500.
    check_trees({
        {"@seam", "Anchor(Seam(Token))"},
        {"@ambiguous", "Anchor(Ambiguous(Byte))"},
        {"@seam:super", "Anchor(Seam(Super))"},
        {"@ambiguous:token", "Anchor(Ambiguous(Token))"},
        {"@strain>90", "Anchor(Gravity(Strain, Token, Gt, Percentile(Real(4636033603912859648))))"},
        {"@strain:byte<1.5b", "Anchor(Gravity(Strain, Byte, Lt, Bits(Real(4609434218613702656))))"},
        {"@bound!=0", "Anchor(Gravity(Bound, Token, Ne, Percentile(Real(0))))"},
        {"@bound:super>=100", "Anchor(Gravity(Bound, Super, Ge, Percentile(Real(4636737291354636288))))"},
        {"@kin(\"x\")", "Anchor(Kin(Token, \"x\"))"},
        {"@kin:byte (\"a\")", "Anchor(Kin(Byte, \"a\"))"},
        {"@nested>2", "Anchor(Nested(3))"},
        {"@nested>=2", "Anchor(Nested(2))"},
        {"@nested>65535", "Anchor(Nested(65535))"},
        {"@novel", "Anchor(Novel)"},
        {"@echoed", "Anchor(Echoed)"},
        {"@echo", "Anchor(Echo(Count(Ge, 2), Identity))"},
        {"@echo>3", "Anchor(Echo(Count(Gt, 3), Identity))"},
        {"@echo:nth=-1", "Anchor(Echo(Nth(Eq, -1), Identity))"},
        {"@echo:nth>=2", "Anchor(Echo(Nth(Ge, 2), Identity))"},
        {"@echo:period", "Anchor(Echo(Period, Identity))"},
        {"@echo:period<=4", "Anchor(Echo(PeriodAt(Le, 4), Identity))"},
        {"@order:asc", "Anchor(Order(Asc))"},
        {"@order:desc", "Anchor(Order(Desc))"},
        {"@phase:3", "Anchor(Phase(3))"},
        {"@phase:3/8", "Anchor(PhaseIn(3, Length(8)))"},
        {"@phase:3#2", "Anchor(PhaseIn(3, Rank(2)))"},
        {"@shape:rare", "Anchor(Rare(Mean))"},
        {"@shape:rare<5%", "Anchor(Rare(Share(500)))"},
        {"@shape:rare<12", "Anchor(Rare(Fewer(12)))"},
        {"@super", "Anchor(SuperStart)"},
        {"@super:kv", "Anchor(SuperRole(KeyValue))"},
        {"@super:numeric", "Anchor(SuperRole(Numeric))"},
    });
}

TEST(ParserAnchors, Errors) {
    // The list of names is compared word for word, so a change to the parser's list has to be made
    // here too.
    const std::string unknown_lens_tail =
        " (use call, block, nesting, string, number, ident, assignment, kv, flag, list, range, seam, nested, ambiguous, "
        "novel, echoed, super, phase)";
    // Appended to the pattern's own `@phase:c/p` text. It covers both a period outside 2 to 32
    // (3/1 and 3/33) and a column not below its period (8/8, whose columns end at 7).
    const std::string no_column = " names no column: a period runs 2 to 32 tokens and its columns 0 to one less";
    // The overflow rows use the first value that no longer fits: 65536 for a depth or a period,
    // 4294967296 for an echo count, and 2147483648 for an occurrence index, which is signed
    // because -1 counts from the end. In `@bound!3` the lone `!` is not an operator and is not
    // consumed, so the error stands at 6, directly after the name.
    check_errors({
        {"@bogus", 6, "unknown lens @bogus" + unknown_lens_tail},
        // The word reader takes the digits too, so this is an unknown word, not a missing `>`.
        {"@nested2", 8, "unknown lens @nested2" + unknown_lens_tail},
        {"@", 1, "expected a register name"},
        {"@seam:line", 10, "unknown grain \"line\" (use byte, token, super)"},
        {"@ambiguous:", 11, "expected a register name"},
        {"@strain:lines>3", 13, "unknown grain \"lines\" (use byte, token, super)"},
        {"@strain", 7, "@strain needs a comparison: a percentile of the input, e.g. @strain>90, or bits, e.g. @strain<1.5b"},
        {"@bound!3", 6, "@bound needs a comparison: a percentile of the input, e.g. @bound>90, or bits, e.g. @bound<1.5b"},
        {"@bound>150", 10, "150 is not a percentile, which runs 0 to 100; write b after a value in bits, e.g. @bound>150b"},
        {"@strain>=100.5", 14,
         "100.5 is not a percentile, which runs 0 to 100; write b after a value in bits, e.g. @strain>100.5b"},
        {"@strain>-", 9, "expected a number, read \"-\" (invalid float literal)"},
        {"@strain>x", 8, "expected a number, read \"\" (cannot parse float from empty string)"},
        {"@kin:byte(\"ab\")", 15, "@kin example \"ab\" names no type at this grain: one byte at :byte, a token otherwise"},
        {"@kin(\"  \")", 10, "@kin example \"  \" names no type at this grain: one byte at :byte, a token otherwise"},
        {"@kin( \"a\")", 5, "expected a quoted literal"},
        {"@kin(\"a\"", 8, "expected ')'"},
        {"@nested", 7, "@nested needs a > threshold, e.g. @nested>2"},
        {"@nested<2", 7, "@nested needs a > threshold, e.g. @nested>2"},
        {"@nested>", 8, "expected a number"},
        {"@nested>=65536", 14, "@nested threshold 65536 names no depth (number too large to fit in target type)"},
        {"@echo:nth=0", 11, "@echo:nth counts from one, or from the last backwards as -1; there is no zeroth occurrence"},
        {"@echo:nth", 9, "@echo:nth needs an operator, e.g. @echo:nth=3"},
        {"@echo:nth=2147483648", 20, "an occurrence index fits four bytes: number too large to fit in target type"},
        {"@echo:bogus", 11, "unknown echo reading \"bogus\" (use @echo, @echo>k, @echo:nth=k, @echo:period)"},
        {"@echo>4294967296", 16, "an echo count 4294967296 does not fit four bytes (number too large to fit in target type)"},
        {"@echo:period=4294967296", 23,
         "an echo period 4294967296 does not fit four bytes (number too large to fit in target type)"},
        {"@order", 6, "@order needs a direction, e.g. @order:desc"},
        {"@order:up", 9, "unknown order \"up\" (use asc, desc)"},
        {"@phase", 6, "@phase needs a column, e.g. @phase:2"},
        {"@phase:40", 9, "@phase:40 names no column: a period is at most 32 tokens"},
        {"@phase:70000", 12, "@phase:70000 names no column (number too large to fit in target type)"},
        {"@phase:8/8", 10, "@phase:8/8" + no_column},
        {"@phase:3/1", 10, "@phase:3/1" + no_column},
        {"@phase:3/33", 11, "@phase:3/33" + no_column},
        {"@phase:3/65536", 14, "@phase:3/65536 names no period (number too large to fit in target type)"},
        {"@phase:3#0", 10, "@phase:3#0 names no period: the strongest is #1"},
        {"@phase:3#70000", 14, "@phase:3#70000 names no period (number too large to fit in target type)"},
        {"@shape", 6, "@shape needs a reading, e.g. @shape:rare"},
        {"@shape:common", 13, "unknown shape reading \"common\" (use rare)"},
        {"@shape:rare<0", 13, "a cut of 0 lines holds of nothing; write the count a rare template stays under"},
        {"@shape:rare<", 12, "\"\" is not a count of lines or a share; write 5 or 1%"},
        {"@super:bogus", 12, "unknown supertoken role \"bogus\" (use call, assign, kv, list, numeric, plain)"},
        {"@echoed:x", 7, "a second input is named after the colon: @echoed:@other.log"},
        {"@novel:@)", 8, "a second input needs a name: @echoed:@other.log"},
        {"@novel:@", 8, "a second input needs a name: @echoed:@other.log"},
    });
}

// ---- Second inputs ---------------------------------------------------------------------------

namespace {

// A scratch directory that lives as long as the object. Its destructor also runs when a fatal
// assertion returns early from the test, so the files are removed on that path too.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        path = std::filesystem::temp_directory_path() / ("vesk-parser-groups-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // This overload reports filesystem errors through ec instead of throwing. A throw would
        // end the process, because destructors are noexcept by default.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // The stream is a temporary destroyed at the end of the statement, which flushes and closes
    // the file, so a parse on the next line sees all the bytes.
    void write(const std::string& name, const std::string& bytes) const { std::ofstream(path / name) << bytes; }
};

// Null when p is not an anchor, or is an anchor of another kind. The pointer reaches into p, so
// the pattern has to outlive it.
const ast::AnchorKind::Joined* joined(const ast::Pattern& p) {
    const auto* a = p.as<ast::Pattern::Anchor>();
    return a ? a->kind.as<ast::AnchorKind::Joined>() : nullptr;
}

}  // namespace

// Every anchor of one parse naming the same input shares one read and one lex; quoted names may
// hold spaces; relative names resolve against the shape set's base directory.
TEST(ParserSecondInputs, ReadAndLexedOncePerParse) {
    TempDir dir;
    // The newline at the end matters: the checks below expect it in both the stored bytes and the
    // lexed tokens.
    dir.write("a.log", "GET /x 200\n");
    dir.write("with space.log", "b\n");
    custom::ShapeSet shapes{};
    shapes.base_dir = dir.path;

    // Two anchors of different kinds name a.log, which exercises the sharing; the third needs
    // quotes because its name holds a space.
    auto r = parser::parse_full("@echoed:@a.log @novel:@a.log @echoed:@\"with space.log\"", shapes);
    ASSERT_TRUE(r) << r.error().msg;
    const auto* c = r->as<ast::Pattern::Concat>();
    ASSERT_TRUE(c);
    // Fatal, since the indexing that follows would otherwise run past the end of a shorter list.
    ASSERT_EQ(c->items.size(), 3u);
    const auto* first = joined(c->items[0]);
    const auto* second = joined(c->items[1]);
    const auto* third = joined(c->items[2]);
    ASSERT_TRUE(first && second && third);
    // recurs is what separates the two spellings: true for @echoed, false for @novel.
    EXPECT_TRUE(first->recurs);
    EXPECT_FALSE(second->recurs);
    // Addresses are compared, not contents, because two separate reads of the same file would have
    // equal bytes and tokens and would pass a value comparison.
    EXPECT_EQ(first->other.get(), second->other.get());  // one shared read
    EXPECT_EQ(first->other->name, "a.log");
    EXPECT_EQ(first->other->bytes, "GET /x 200\n");
    // The stored tokens must equal a fresh lex of the same bytes.
    EXPECT_EQ(first->other->tokens, lexer::lex("GET /x 200\n"));
    EXPECT_EQ(third->other->name, "with space.log");
    EXPECT_EQ(third->other->bytes, "b\n");

    // An absolute name ignores the base directory.
    const std::string abs = (dir.path / "a.log").string();
    // base_dir is still set in shapes, so this also shows that it is not put in front of an
    // absolute name.
    auto r2 = parser::parse_full("@novel:@" + abs, shapes);
    ASSERT_TRUE(r2);
    EXPECT_EQ(joined(r2.value())->other->bytes, "GET /x 200\n");

    // A failed read names the joined path, at the colon.
    auto missing = parser::parse_full("x @novel:@missing.log", shapes);
    ASSERT_FALSE(missing);
    // "x @novel" takes bytes 0 to 7, which puts the colon at 8.
    EXPECT_EQ(missing.error().pos, 8u);
    // The path in the message is the one joined with base_dir, so the reader can see where the
    // file was looked for.
    EXPECT_EQ(missing.error().msg,
              "cannot read the second input " + (dir.path / "missing.log").string() +
                  ": No such file or directory (os error 2)");
    // A directory is not a readable input either.
    dir.write("sub.keep", "");
    std::filesystem::create_directories(dir.path / "d");
    auto directory = parser::parse_full("@novel:@d", shapes);
    ASSERT_FALSE(directory);
    // The error number alone is checked; 21 is EISDIR on Linux.
    EXPECT_NE(directory.error().msg.find("(os error 21)"), std::string::npos) << directory.error().msg;
    // Nor is anything but a regular file: a FIFO would block the parse, a device never end.
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    // Each path comes with the words the message must use for that kind of file. The pipe is
    // created just above, and /dev/zero is expected to exist on the system.
    const std::pair<std::string, std::string> refusals[] = {{(dir.path / "pipe").string(), "a named pipe"},
                                                            {"/dev/zero", "a character device"}};
    for (const auto& [name, what] : refusals) {
        // Both names are absolute, so the message repeats them unchanged.
        auto refused = parser::parse_full("@echoed:@" + name, shapes);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().msg, "cannot read the second input " + name + ": not a regular file (" + what + ")");
    }
}

// ---- Magnitude bodies, since atoms and the small readers -------------------------------------

TEST(ParserPredicates, MagnitudeAndSinceTrees) {
    // Thresholds are stored as hundredths in 32 bits: 3 gives 300, 2.345 rounds to 235, 1e12 and
    // the infinities clamp to the integer limits, and NaN gives 0. `>` and `>=` both become Ge. A
    // sign makes the threshold relative, in Sigmas with an `s` suffix and in Orders without,
    // against Window unless a context follows the colon. On \T, a signed duration with a register
    // is a Since atom in nanoseconds: 1h is 3600 times 1000000000. Its sign is kept in `negative`,
    // outside the Decimal.
    check_trees({
        {R"(\N{mag>3})", "Atom(KindMag(Number, Ge(300)))"},
        {R"(\N{>+1s})", "Atom(KindMag(Number, Above(Window, Sigmas(100))))"},
        {R"(\N{ < -0.5 : regime })", "Atom(KindMag(Number, Below(Regime, Orders(-50))))"},
        {R"(\M{>6})", "Atom(Magnitude(Ge(600)))"},
        {R"(\M{>=6})", "Atom(Magnitude(Ge(600)))"},
        {R"(\M{<=0.5})", "Atom(Magnitude(Le(50)))"},
        {R"(\M{>+1.5s:phase})", "Atom(Magnitude(Above(Phase, Sigmas(150))))"},
        {R"(\M{<-2:key_1})", R"(Atom(Magnitude(Below(Key("key_1"), Orders(-200)))))"},
        {R"(\M{>+1:echo})", "Atom(Magnitude(Above(Echo, Orders(100))))"},
        {R"(\M{>-1 s:enclosing})", "Atom(Magnitude(Above(Enclosing, Sigmas(-100))))"},
        {R"(\M{ mag >= 2.345 })", "Atom(Magnitude(Ge(235)))"},
        {R"(\M{>1e12})", "Atom(Magnitude(Ge(2147483647)))"},
        {R"(\M{<-inf})", "Atom(Magnitude(Below(Window, Orders(-2147483648))))"},
        {R"(\M{<inf})", "Atom(Magnitude(Le(2147483647)))"},
        {R"(\M{>NaN})", "Atom(Magnitude(Ge(0)))"},
        {R"(\T{>+1h:t})",
         R"(Atom(Since(Gt, Signed { nanos: Decimal { neg: false, int: "3600000000000", frac: "" }, negative: false }, "t")))"},
        {R"(\T{<=-30m:start})",
         R"(Atom(Since(Le, Signed { nanos: Decimal { neg: false, int: "1800000000000", frac: "" }, negative: true }, "start")))"},
        {R"(\T{ >=+1s:b })",
         R"(Atom(Since(Ge, Signed { nanos: Decimal { neg: false, int: "1000000000", frac: "" }, negative: false }, "b")))"},
        // Not a timestamp: the same body is a relative magnitude keyed by the register.
        {R"(\N{>+1:t})", R"(Atom(KindMag(Number, Above(Key("t"), Orders(100)))))"},
    });
}

TEST(ParserPredicates, MagnitudeAndSinceErrors) {
    // The common ending of the two bad-context messages; the quoted context before it differs, one
    // empty and one `a-b`.
    const std::string ctx = " after the relative threshold (use window, phase, regime, echo, enclosing, or a register name)";
    // The quoted pieces show how a body is cut up. A trailing `s` is removed before the number is
    // read, so `+xs` is reported as "+x". A since body splits at its last colon, so `+1s:a:b`
    // leaves "1s:a" as the duration. Without a colon, `\T{>+1h}` is read as a magnitude and fails
    // on "+1h". `\N{mag}` reports at 7, after its brace, where \M reports at 3, the start of the
    // body.
    check_errors({
        {R"(\M{>+1:})", 3, "bad context \"\"" + ctx},
        {R"(\M{>+1:a-b})", 3, "bad context \"a-b\"" + ctx},
        {R"(\M{6})", 3, R"(magnitude needs a > or < threshold, e.g. \M{>6})"},
        {R"(\M{})", 3, R"(magnitude needs a > or < threshold, e.g. \M{>6})"},
        {R"(\M{>})", 3, "bad magnitude threshold \"\": cannot parse float from empty string"},
        {R"(\M{>x})", 3, "bad magnitude threshold \"x\": invalid float literal"},
        {R"(\M{>1.2.3})", 3, "bad magnitude threshold \"1.2.3\": invalid float literal"},
        {R"(\M{>+xs})", 3, "bad relative magnitude threshold \"+x\": invalid float literal"},
        {R"(\M{>+s})", 3, "bad relative magnitude threshold \"+\": invalid float literal"},
        // In magnitude mode the errors stand just after the closing brace.
        {R"(\N{mag} x)", 7, R"(magnitude needs a > or < threshold, e.g. \M{>6})"},
        {R"(\N{>+q})", 7, "bad relative magnitude threshold \"+q\": invalid float literal"},
        {R"(\T{>+1h})", 8, "bad relative magnitude threshold \"+1h\": invalid float literal"},
        // Since atoms report at the body's first byte.
        {R"(\T{>+1h: t})", 3, "\" t\" is not a register name"},
        {R"(\T{>+1h:})", 3, "\"\" is not a register name"},
        {R"(\T{>+1:phase})", 3, "\"1\" is not a duration; write the unit: 500ms, 2s, 1h30m"},
        {R"(\T{>+1s:a:b})", 3, "\"1s:a\" is not a duration; write the unit: 500ms, 2s, 1h30m"},
        {R"(\T{>+:t})", 3, "\"\" is not a duration; write the unit: 500ms, 2s, 1h30m"},
        {R"(\N{>5)", 5, "unterminated predicate"},
    });
}

TEST(ParserReaders, ComparisonOperators) {
    const custom::ShapeSet shapes{};
    struct Case {
        std::string text;
        // Empty when the text does not start with an operator.
        std::optional<ast::Cmp> cmp;
        // Where the parser must stand afterwards; 0 means nothing was taken and the caller can
        // still report at that byte.
        size_t consumed;
    };
    // The longer operators have to win over their first character, so "<=1" consumes 2 bytes and
    // "<1" consumes 1. Equality is a single `=`: "==1" consumes 1 and leaves "=1" for whoever
    // reads the value. A `!` without `=` after it consumes nothing.
    const Case cases[] = {
        {"!=1", ast::Cmp::Ne, 2}, {"<=1", ast::Cmp::Le, 2}, {"<1", ast::Cmp::Lt, 1},  {">=1", ast::Cmp::Ge, 2},
        {">1", ast::Cmp::Gt, 1},  {"==1", ast::Cmp::Eq, 1}, {"!1", std::nullopt, 0}, {"", std::nullopt, 0},
        {"1", std::nullopt, 0},   {"!", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // A new parser for each text, so pos starts at 0 and equals the number of bytes consumed.
        parser::Parser p(c.text, shapes);
        EXPECT_EQ(p.parse_cmp(), c.cmp) << c.text;
        EXPECT_EQ(p.pos, c.consumed) << c.text;
    }
}

TEST(ParserReaders, RealNumbers) {
    const custom::ShapeSet shapes{};
    struct Case {
        std::string text;
        std::optional<double> value;  // none: an error
        // On success the parser's position after the number, on failure the position carried by
        // the error.
        size_t pos;
        std::string msg;
    };
    // Reading stops at the first byte that cannot belong to the number and leaves it unread:
    // "-2.25b" ends at 5, before the unit, and "12x" at 2. A dot needs digits on one side only, so
    // ".5" and "7." are numbers and "." is not. A failed read has still consumed what it quotes,
    // which is why "-" reports at 1 and "x" at 0.
    const Case cases[] = {
        {".5", 0.5, 2, ""},
        {"-2.25b", -2.25, 5, ""},
        {"7.", 7.0, 2, ""},
        {"12x", 12.0, 2, ""},
        {"-", std::nullopt, 1, "expected a number, read \"-\" (invalid float literal)"},
        {".", std::nullopt, 1, "expected a number, read \".\" (invalid float literal)"},
        {"x", std::nullopt, 0, "expected a number, read \"\" (cannot parse float from empty string)"},
    };
    for (const auto& c : cases) {
        parser::Parser p(c.text, shapes);
        auto r = p.read_real();
        if (c.value) {
            ASSERT_TRUE(r) << c.text;
            // Exact comparison is sound because 0.5, -2.25, 7 and 12 all have exact binary
            // representations.
            EXPECT_EQ(r.value(), *c.value) << c.text;
            EXPECT_EQ(p.pos, c.pos) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().pos, c.pos) << c.text;
            EXPECT_EQ(r.error().msg, c.msg) << c.text;
        }
    }
}

// ---- Robustness ------------------------------------------------------------------------------

// Random texts built from every construct's pieces: each parse ends in a tree or in an error
// inside the text, never a crash; a tree prints and copies equal to itself.
TEST(ParserRobustness, WholeLanguageNeverCrashes) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated. The engine's
    // output is set by the standard, and the plain % below keeps it free of library-dependent
    // distributions.
    std::mt19937 rng(11);
    // Openers and closers are separate pieces, so most texts are unbalanced. The list also holds a
    // number too large for 32 bits, a two-byte UTF-8 character and the byte 0xFF, which cannot
    // occur in valid UTF-8.
    const std::string pieces[] = {
        "(", ")", "(?", "(?>", "(?orbit:", "case", "subnet/", "24", "~", "!~", "~<", "~>", "~#", "{", "}", "{2,}",
        "\"", "\"x\"", "@", "@kv", "@seam", ":", "byte", "@strain", "@kin", "@nested>", "@echo", ":nth", "=", "-",
        "@phase:", "/", "#", "@shape:rare<", "%", "@super:", "@novel:@", "@echoed:", "\\N{", "\\T{", "\\M{", "\\I{",
        "\\V{", "\\W{", "mag", ">", "<", "+", "1.5", "s", "v6", "len", "..", ",", "0", "9", "99999999999", " ", "|",
        "*", "\\", "a", "\xC3\xA9", "\xFF", "`a`", "[", "]",
    };
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        // Between 0 and 13 pieces, so the empty text is tried as well.
        const int n = static_cast<int>(rng() % 14);
        for (int j = 0; j < n; ++j) text += pieces[rng() % std::size(pieces)];
        auto r = parser::parse(text);
        if (!r) {
            // Equality is allowed, because an error about something missing stands at the end of
            // the text.
            EXPECT_LE(r.error().pos, text.size()) << text;
            EXPECT_FALSE(r.error().msg.empty()) << text;
        } else {
            // Copying and then comparing exercises the copy and the equality of whatever node
            // types the random text produced.
            const ast::Pattern copy = r.value();
            EXPECT_EQ(copy, r.value()) << text;
            // Printing walks the copied tree, so a node that was copied badly would show here too.
            EXPECT_FALSE(ast::debug(copy).empty());
        }
    }
}

}  // namespace test_parser_groups
