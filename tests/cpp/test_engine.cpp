// The single-pass engine: results, the compiler and its analyses, one attempt, token tests and
// the bounded edit distance.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/engine_fixtures.h"
#include "ast_build.h"
#include "engine/edit.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "nfa/sig_parts.h"
#include "engine/result.h"
#include "engine/token_tests.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace test_engine {

namespace {

using fixtures::parsed;
using fixtures::panic_of;

using namespace vesk;
using namespace astb;
using engine::Match;
using engine::Regs;
using engine::Span;

// An input lexed once, with its significant stream.
struct Lexed {
    // Declared before tokens because members are initialised in declaration order: lex reads this
    // member, so it must already hold the string moved out of the constructor's argument.
    std::string text;
    lexer::TokenList tokens;
    // Match positions in these tests index this list, not bytes or raw tokens: over "a b" a match
    // of both words is (0, 2), the blank between them taking no position.
    std::vector<size_t> sig;
    explicit Lexed(std::string t) : text(std::move(t)), tokens(lexer::lex(text)) {
        sig = nfa::Stitched::significant_of(tokens);
    }
    nfa::Stitched stream() const { return nfa::Stitched{tokens, sig}; }
};

// One unanchored attempt from `from`: the winning thread's (start, end) positions.
std::optional<std::pair<size_t, size_t>> attempt(const nfa::Program& prog, const Lexed& in, size_t from = 0,
                                                 std::optional<size_t> last_start = std::nullopt,
                                                 const nfa::AbsentLiterals& absent = {},
                                                 std::optional<nfa::SlotValues>* slots = nullptr) {
    // The second argument sets how threads at one instruction are merged. A program that reads
    // registers must keep threads whose registers differ, since a later back-reference can tell
    // them apart; otherwise the first thread at an instruction is enough.
    auto a = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, typed::read_clock());
    auto b = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, typed::read_clock());
    nfa::Stitched st = in.stream();
    // The last_start bound is exclusive, so the default of len() + 1 lets an attempt begin at
    // every position, the end of the stream included, where an empty pattern still matches.
    auto r = nfa::find_leftmost_ending(prog, in.text, st, from, absent, last_start.value_or(st.len() + 1), a, b);
    // Stored before the early return, so a failed attempt clears the caller's slots instead of
    // leaving those of a previous attempt.
    if (slots != nullptr) *slots = r;
    if (!r) return std::nullopt;
    // Slots 0 and 1 hold the match's start and its exclusive end. Registers take the slots from 2
    // on.
    return std::pair{r->regs[0], r->regs[1]};
}

nfa::Program compiled(const ast::Pattern& p) {
    auto prog = nfa::compile_unless(p, false);
    if (!prog) {
        // ADD_FAILURE marks the test as failed but does not leave it, so a default program is
        // returned and the caller goes on with no instructions.
        ADD_FAILURE() << "refused: " << ast::debug(p);
        return nfa::Program{};
    }
    return *prog;
}

std::optional<std::pair<size_t, size_t>> run(const std::string& pattern, const std::string& text) {
    return attempt(compiled(parsed(pattern)), Lexed(text));
}

// A magnitude measured against a window instead of a fixed bound. The compiler refuses it, and the
// single-token test answers false for it, so both tests share this one predicate.
ast::MagPred relative_pred() {
    return ast::MagPred{ast::MagPred::Above{ast::Scope{ast::Scope::Window{}}, ast::Delta{ast::Delta::Orders{1}}}};
}

using Pos = std::optional<std::pair<size_t, size_t>>;
Pos at(size_t s, size_t e) { return std::pair{s, e}; }

// ---- Results -----------------------------------------------------------------------------------

Match match_with(Regs regs, size_t start, size_t end) {
    Match m;
    m.regs = std::move(regs);
    m.start = start;
    m.end = end;
    return m;
}

TEST(EngineMatch, ShiftMovesStartEndRegistersAndLists) {
    // The second span, {0, 0}, stands for a register that was never bound. Shifting moves both its
    // ends alike, so it becomes {10, 10}: still empty, but no longer at zero.
    const Span two[] = {{1, 3}, {0, 0}};
    Match m = match_with(Regs::inline_of(two), 1, 5);
    m.lists = engine::RegisterLists{{0, {{1, 2}, {2, 3}}}};
    Match s = std::move(m).shifted(10);
    EXPECT_EQ(s.start, 11u);
    EXPECT_EQ(s.end, 15u);
    ASSERT_EQ(s.regs.as_slice().size(), 2u);
    EXPECT_EQ(s.regs.as_slice()[0], (Span{11, 13}));
    EXPECT_EQ(s.regs.as_slice()[1], (Span{10, 10}));  // an unset register stays empty
    EXPECT_EQ((*s.lists)[0].second, (std::vector<Span>{{11, 12}, {12, 13}}));

    Match none = std::move(match_with(Regs::none(), 2, 4)).shifted(0);
    EXPECT_TRUE(none.regs.is_none());
    EXPECT_EQ(none.start, 2u);
    EXPECT_TRUE(none.regs.as_slice().empty());
}

TEST(EngineMatch, ShiftLimitsAndTheirMessages) {
    const Span empty[] = {{0, 0}};
    // The register at {0, 0} lands exactly on 4294967295, the largest 32-bit offset. The match's
    // own end becomes 4294967296 and does not stop the shift: the limit concerns the shift itself
    // and the register spans.
    Match top = std::move(match_with(Regs::inline_of(empty), 0, 1)).shifted(4294967295u);
    EXPECT_EQ(top.regs.as_slice()[0], (Span{4294967295u, 4294967295u}));

    const Span edge[] = {{5, 10}};
    // The register's end decides: 10 + 4294967285 is 4294967295 and just fits, while the same
    // register shifted by one more is refused below.
    Match fits = std::move(match_with(Regs::inline_of(edge), 5, 10)).shifted(4294967285u);
    EXPECT_EQ(fits.regs.as_slice()[0].end, 4294967295u);

    // With no registers at all, the shift alone is tested, and 4294967296 is one past what a span
    // can hold.
    EXPECT_EQ(panic_of([&] { (void)std::move(match_with(Regs::none(), 0, 1)).shifted(4294967296u); }),
              "a window begins within the widest offset a span holds");
    EXPECT_EQ(panic_of([&] { (void)std::move(match_with(Regs::inline_of(edge), 5, 10)).shifted(4294967286u); }),
              "a register ends within the widest offset a span holds");
    // The spans in the lists have the same limit as the registers. Here the match carries no plain
    // register, so only the list entry ending at 4294967295 can overflow when shifted by one.
    Match listed = match_with(Regs::none(), 0, 1);
    listed.lists = engine::RegisterLists{{0, {{0, 4294967295u}}}};
    EXPECT_EQ(panic_of([&] { (void)std::move(listed).shifted(1); }),
              "a register ends within the widest offset a span holds");
}

TEST(EngineMatch, ShiftingOneHolderOfASharedArrayLeavesTheOther) {
    const Span three[] = {{1, 2}, {3, 4}, {5, 6}};
    Match a = match_with(Regs::shared_of(three), 1, 6);
    Match b = a;  // shares the array
    // While b still holds the array, shifting in place would move b's registers too. The shift
    // therefore has to give the moved match an array of its own, which is still of the shared
    // form.
    Match moved = std::move(a).shifted(100);
    EXPECT_EQ(moved.regs.as_slice()[2], (Span{105, 106}));
    EXPECT_EQ(b.regs.as_slice()[2], (Span{5, 6}));
    EXPECT_TRUE(moved.regs.is_shared());
}

// ---- Compiler ----------------------------------------------------------------------------------

TEST(EngineCompile, RefusedPatternsGoToTheSetEngine) {
    using K = ast::AnchorKind;
    const std::vector<ast::Pattern> refused = {
        alt({lit("a"), lit("b")}, ast::AltMode::Longest),
        alt({lit("a"), lit("b")}, ast::AltMode::Committed),
        anchor(K::Seam{}),
        anchor(K::Novel{}),
        anchor(K::SuperStart{}),
        kind(TokenKind::Whitespace),
        atom(Atom::Byte{ast::ByteClass::Space}),
        atom(Atom::RegisterKin{"r", ast::Grain::Token}),
        atom(Atom::Since{}),
        atom(Atom::Magnitude{relative_pred()}),
        ahead(lit("a")),
        field(1, lit("a")),
        balanced(any()),
        atomic(lit("a")),
        Pattern(Pattern::Within{{ast::EditAtom{Atom::Any{}, std::nullopt}}, 1}),
        seq({lit("a"), star(kind(TokenKind::Whitespace))}),
    };
    for (const auto& p : refused) EXPECT_FALSE(nfa::compile_unless(p, false)) << ast::debug(p);
    // The second argument is true here, unlike in the rest of this test, and a spectral atom
    // compiles under it.
    EXPECT_TRUE(nfa::compile_unless(atom(Atom::Spectral{ast::SpectralPred{ast::SpectralPred::Onset{}}}), true));
    for (const char* text : {"a b", "\\W+ \\N", "^ x $", "\\A x \\z", "x \\K y", "(a:r) =r", "[a b && c]"}) {
        EXPECT_TRUE(nfa::compile_unless(parsed(text), false)) << text;
    }
}

TEST(EngineCompile, SlotsFollowFirstAppearanceNamesAreSorted) {
    // The register zeta appears first and takes slots 2 and 3, alpha takes 4 and 5, and the second
    // zeta reuses the first one's pair. With slots 0 and 1 for the match, that makes 6, whatever
    // the sorted order of the names.
    auto prog = compiled(seq({bind("zeta", lit("a")), bind("alpha", lit("b")), bind("zeta", lit("c"))}));
    EXPECT_EQ(*prog.names, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(prog.name_slots.at("zeta"), 2u);
    EXPECT_EQ(prog.name_slots.at("alpha"), 4u);
    EXPECT_EQ(prog.slots, 6u);
    EXPECT_TRUE(prog.runnable());

    // Four names need 2 + 2 * 4 = 10 slots, which is more than a runnable program may have. Three
    // names, with 8 slots, are run in ResolveCapturesInNameOrder.
    auto four = compiled(seq({bind("a", any()), bind("b", any()), bind("c", any()), bind("d", any())}));
    EXPECT_EQ(four.slots, 10u);
    EXPECT_FALSE(four.runnable());

    // The empty pattern is Save 0, Save 1, Match.
    auto empty = compiled(Pattern{});
    ASSERT_EQ(empty.insts.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<nfa::Inst::Match>(empty.insts[2].v));
}

// Leaves out the three instructions that frame every compiled pattern: Save 0, Save 1 and Match.
size_t body_size(const ast::Pattern& p) { return compiled(p).insts.size() - 3; }

TEST(EngineCompile, CountedRepeatShapes) {
    const auto x = lit("x");
    EXPECT_EQ(body_size(repeat(x, 0, 0)), 0u);
    EXPECT_EQ(body_size(repeat(x, 0, std::nullopt)), body_size(star(x)));
    EXPECT_EQ(body_size(repeat(x, 1, std::nullopt)), body_size(plus(x)));
    // An open repeat with a minimum of three is two plain copies followed by a plus, which
    // supplies the third copy and the loop.
    EXPECT_EQ(body_size(repeat(x, 3, std::nullopt)), 2u + body_size(plus(x)));
    // Two required copies take one instruction each, and each of the two optional ones takes a
    // Split and an atom: 2 + 2 * 2 = 6.
    EXPECT_EQ(body_size(repeat(x, 2, 4)), 2u + 2u * 2u);
    // A top below the bottom reads as the bottom: exactly five copies, no Split.
    EXPECT_EQ(body_size(repeat(x, 5, 3)), 5u);
    // (x*)*: both Splits prefer entering the child when greedy.
    auto nested = compiled(star(star(x)));
    // Instruction 0 is Save 0, so the outer star's Split is instruction 1. Its preferred branch x
    // being 2 means it goes straight on into the child.
    const auto& outer = std::get<nfa::Inst::Split>(nested.insts[1].v);
    EXPECT_EQ(outer.x, 2u);
    size_t splits = 0;
    for (const auto& i : nested.insts) splits += std::holds_alternative<nfa::Inst::Split>(i.v);
    EXPECT_EQ(splits, 3u);  // the inner star's and the outer star's two
    // \K becomes a Save of slot 0.
    auto reset = compiled(parsed("x \\K y"));
    // The program is Save 0, x, Save 0, y, Save 1, Match. The second Save 0 overwrites the start,
    // which is why the same pattern over "x y" reports (1, 2) in the attempt table.
    EXPECT_EQ(std::get<nfa::Inst::Save>(reset.insts[2].v).slot, 0u);
}

TEST(EngineCompile, Analyses) {
    EXPECT_TRUE(nfa::nullable(Pattern{}));
    EXPECT_TRUE(nfa::nullable(star(lit("a"))));
    EXPECT_FALSE(nfa::nullable(plus(lit("a"))));
    // One branch that can be empty makes the whole alternation nullable, whereas a sequence needs
    // all its parts to be so, as the last case of this group shows.
    EXPECT_TRUE(nfa::nullable(alt({lit("a"), opt(lit("b"))})));
    EXPECT_TRUE(nfa::nullable(repeat(lit("a"), 0, 2)));
    EXPECT_FALSE(nfa::nullable(seq({lit("a"), star(lit("b"))})));

    // The result pairs the repeated kind with the length of what follows the star, here two
    // one-token atoms. A second open repeat, no open repeat, or a repeat of a literal instead of a
    // kind gives no result.
    auto k = nfa::open_repeat_kind(seq({star(kind(TokenKind::Word)), lit("a"), any()}));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->first, TokenKind::Word);
    EXPECT_EQ(k->second, 2u);
    EXPECT_FALSE(nfa::open_repeat_kind(seq({star(kind(TokenKind::Word)), star(kind(TokenKind::Number))})));
    EXPECT_FALSE(nfa::open_repeat_kind(seq({lit("a"), lit("b")})));
    EXPECT_FALSE(nfa::open_repeat_kind(star(lit("a"))));

    EXPECT_FALSE(nfa::opening_counters(compiled(star(lit("a")))));
    EXPECT_FALSE(nfa::opening_counters(compiled(parsed("(a:r) =r"))));
    const auto methods = compiled(parsed("(\"GET\" | \"PUT\") \\W"));  // the atoms point into it
    auto atoms = nfa::opening_atoms(methods);
    ASSERT_TRUE(atoms);
    // The walk takes a Split's second branch first.
    using Opening = nfa::OpeningLiteral;
    EXPECT_EQ(nfa::opening_literals(*atoms), (std::vector<std::string>{"PUT", "GET"}));
    EXPECT_EQ(nfa::opening_needles(*atoms), (std::vector<Opening>{{"PUT", false}, {"GET", false}}));
    // Under Case, the lower-case form for a folded search; a 'k' (the Kelvin sign's lower case)
    // or text beyond ASCII leaves the opening to every anchor.
    const auto folded = compiled(parsed("(?orbit:case \"Put\") \\W"));
    EXPECT_EQ(nfa::opening_needles(*nfa::opening_atoms(folded)), (std::vector<Opening>{{"put", true}}));
    EXPECT_FALSE(nfa::opening_literals(*nfa::opening_atoms(folded)));
    for (const char* unsearchable : {"(?orbit:case \"kill\") \\W", "(?orbit:case \"caf\u00e9\") \\W"})
        EXPECT_FALSE(nfa::opening_needles(*nfa::opening_atoms(compiled(parsed(unsearchable))))) << unsearchable;
    const auto optional_word = compiled(parsed("\\W? \\N"));
    auto kinds = nfa::opening_atoms(optional_word);
    ASSERT_TRUE(kinds);
    // The word is optional, so a match can open with either atom, and both are returned. Neither
    // has a text to search for, so no opening literals come from them.
    EXPECT_EQ(kinds->size(), 2u);
    EXPECT_FALSE(nfa::opening_literals(*kinds));
}

TEST(EngineCompile, ProgramFixesNoClockOfItsCompilation) {
    // Compiled under one clock, a program's typed comparisons answer at the clock its attempt is
    // handed: an hour-old stamp is "older than 30 minutes" at the later clock only.
    Lexed in("at 2026-01-01T00:00:00Z");
    // The override is process-wide and is set only around the compilation, one hour after the
    // stamp in the text. If the program had captured this clock, both checks at the end would give
    // the same answer.
    typed::NOW_OVERRIDE.store(1767225600 + 3600, std::memory_order_relaxed);
    const nfa::Program prog = compiled(parsed("\\T{age>30m}"));
    // Restored before anything is tested, so that the checks below depend on the clock reading
    // passed to them and later tests do not inherit the override.
    typed::NOW_OVERRIDE.store(typed::NOW_UNSET, std::memory_order_relaxed);
    const size_t ts = 1;  // the timestamp's significant position
    nfa::Stitched st = in.stream();
    const size_t regs[2] = {nfa::UNSET, nfa::UNSET};
    const auto opening = nfa::opening_atoms(prog);
    ASSERT_TRUE(opening && opening->size() == 1u);
    const ast::Atom& atom = *opening->front();
    // At this reading the stamp is 3600 seconds, or 60 minutes, old and passes the 30-minute
    // bound. At the next it is 600 seconds, or 10 minutes, old and does not.
    EXPECT_TRUE(nfa::atom_matches(atom, prog, typed::ClockReading{1767225600 + 3600, 0}, in.text, st, ts, regs, 2));
    EXPECT_FALSE(nfa::atom_matches(atom, prog, typed::ClockReading{1767225600 + 600, 0}, in.text, st, ts, regs, 2));
}

// ---- One attempt -------------------------------------------------------------------------------

struct AttemptCase {
    const char* pattern;
    const char* text;
    Pos want;
};

TEST(EngineAttempt, LeftmostFirstPreferenceTable) {
    // The wanted pairs count tokens, not bytes. For "(a:r) =r" over "b a a", a start at 0 fails on
    // b; a start at 1 binds r to the token there and reads it again at 2, giving (1, 3).
    const AttemptCase cases[] = {
        {"a|a b", "a b", at(0, 1)},  // the first alternative is preferred
        {"a b|a", "a b", at(0, 2)},
        {"a*", "a a a", at(0, 3)},
        {"a*?", "a a a", at(0, 0)},  // lazy: the empty match
        {"a+?", "a a a", at(0, 1)},
        {"x{2,4}", "x x x x x", at(0, 4)},
        {"x{2,4}?", "x x x x x", at(0, 2)},
        {"a{5,3}", "a a a a a a a", at(0, 5)},  // top read as the bottom: exactly five
        {"a{5,3}", "a a a a", std::nullopt},
        {"b c d e|d", "x b c d e", at(1, 5)},  // the earlier start wins though the later completes first
        {"", "a b", at(0, 0)},
        {"q", "a b", std::nullopt},
        {"x \\K y", "x y", at(1, 2)},
        {"\\W \\N \\W", "GET 200 ok", at(0, 3)},
        {"(x*)*", "x x", at(0, 2)},
        {"(a:r) =r", "b a a", at(1, 3)},
        {"(a:r)? =r", "a", std::nullopt},  // a back-reference to an unset register fails
        {"[a b && b]", "a b", at(1, 2)},
        {"[^a b]", "a b c", at(2, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.pattern, c.text), c.want) << c.pattern << " over " << c.text;
}

// Where every opening atom is a token kind, tokens no match can begin at are passed over by their
// kind codes. From every start, over a lex cut in two parts and over the whole lex, that skip finds
// what testing each opening atom finds; patterns that open otherwise keep the atom-by-atom test.
TEST(EngineAttempt, TheSkipByKindCodesFindsWhatTheOpeningAtomsFind) {
    const std::string text =
        "GET /a 10.0.0.1 200 x=5 3d2f0c1a-11b2-4c3d-9e8f-0a1b2c3d4e5f 2017-05-16 00:00:01.5 \"q\" "
        "(b) 404 ok 7 ms 10.1.1.2 end";
    const auto tokens = lexer::lex(text);
    lexer::Significant first, second;
    size_t seen = 0;
    for (const token::Token& t : tokens) {
        // Whitespace is left out so that positions in the two parts agree with those in the
        // significant stream of the whole lex, against which they are compared.
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        // The counter is tested before it is incremented, so tokens 0 to 8 go to the first part
        // and the second begins at position 9. Matches that cross this boundary are found by the
        // same search.
        lexer::Significant& part = seen++ < 9 ? first : second;
        part.codes.push_back(t.kind.code());
        part.spans.emplace_back(t.start, t.end);
    }
    const std::vector<lexer::Significant> two{first, second};
    const std::vector<size_t> bases = nfa::Parts::bases_of(two);
    const nfa::Parts parts{two, bases};
    const Lexed whole(text);

    struct Case {
        const char* pattern;
        bool by_codes;
    };
    // The flag holds when each atom a match can open with is tied to token kinds. A literal, the
    // any atom, a negated set or an intersection turns it off. A value bound such as \N{400..499}
    // keeps it: the code only rules tokens out, and the atom still checks the number.
    const Case cases[] = {
        {"\\I", true},
        {"\\N", true},
        {"\\W \\N", true},
        {"(\\I | \\N) \\W", true},
        {"\\W? \\N", true},
        {"\\I \\W* \\N{400..499}", true},
        {"\"ok\"", false},
        {". \\N", false},
        {"(\\W | \"x\") \\N", false},
        {"\\N{400..499}", true},
        {"\\N{>5} \\W", true},
        {"(\\N{>5} | \"x\") \\W", false},
        {"\\{qty}", true},
        {"\\{qty}{>1 s}", true},
        {"[\\W \\N] \\I", true},
        {"[^\\W \\N]", false},
        {"[\\W \\N && \\W]", false},
        {"[\\W \"ok\"]", false},
    };
    for (const Case& c : cases) {
        const nfa::Program prog = compiled(parsed(c.pattern));
        EXPECT_EQ(prog.opening_by_codes, c.by_codes) << c.pattern;
        // A copy with only the flag cleared serves as the reference. Instructions and registers
        // are the same, so a different result can come only from the skip.
        nfa::Program atom_by_atom = prog;
        atom_by_atom.opening_by_codes = false;
        // The upper bound is inclusive, so the search is also started at the end of the stream,
        // where no token is left to skip.
        for (size_t from = 0; from <= whole.sig.size(); ++from) {
            // The stream parameter is generic so that one lambda runs over both a cursor into the
            // parts and the stitched list. Both thread lists are made anew for each run, so no
            // thread is carried over.
            auto run_over = [&](const nfa::Program& p, auto& stream) -> Pos {
                auto a = nfa::ThreadList::make(p.insts.size(), p.reads_registers, typed::read_clock());
                auto b = nfa::ThreadList::make(p.insts.size(), p.reads_registers, typed::read_clock());
                auto r = nfa::find_leftmost_ending(p, text, stream, from, {}, stream.len() + 1, a, b);
                if (!r) return std::nullopt;
                return std::pair{r->regs[0], r->regs[1]};
            };
            // Each run gets its own cursor, since a cursor remembers where it read last and one
            // run must not influence the next.
            nfa::PartsCursor cursor{&parts};
            nfa::PartsCursor plain_cursor{&parts};
            nfa::Stitched stitched = whole.stream();
            const Pos want = run_over(atom_by_atom, plain_cursor);
            EXPECT_EQ(run_over(prog, cursor), want) << c.pattern << " from " << from;
            EXPECT_EQ(run_over(prog, stitched), want) << c.pattern << " from " << from;
        }
    }
}

// A cursor over the parts of a parallel lex reads each token where it lies whatever it read
// before: in order, backwards, to a register's token far behind and back at every step, and at
// random, over parts of many sizes, empty ones among them, against the tokens in one list.
TEST(EngineParts, ACursorReadsEveryTokenWhereverItReadLast) {
    std::string text;
    for (int i = 0; i < 90; ++i) text += (i % 3 == 0 ? "w " : i % 3 == 1 ? "12 " : "ok, ");
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> flat;
    for (const token::Token& t : lexer::lex(text)) {
        if (!t.kind.is(token::KindTag::Whitespace)) flat.emplace_back(t.kind.code(), std::pair{t.start, t.end});
    }
    // The zeros make empty parts, two of them adjacent, which a cursor has to step over in either
    // direction. The ten sizes cover 69 tokens, and what remains is cut into parts of 11.
    const size_t sizes[] = {5, 0, 7, 1, 0, 0, 20, 2, 33, 1};
    std::vector<lexer::Significant> pieces;
    size_t taken = 0;
    for (size_t k = 0; taken < flat.size(); ++k) {
        const size_t want = k < std::size(sizes) ? sizes[k] : 11;
        // Added before the inner loop, so a size of zero still leaves an empty part in the list.
        // The reference is used only within this round, because the next emplace_back may move the
        // elements.
        lexer::Significant& part = pieces.emplace_back();
        for (size_t j = 0; j < want && taken < flat.size(); ++j, ++taken) {
            part.codes.push_back(flat[taken].first);
            part.spans.push_back(flat[taken].second);
        }
    }
    const std::vector<size_t> bases = nfa::Parts::bases_of(pieces);
    const nfa::Parts parts{pieces, bases};
    const size_t n = flat.size();
    ASSERT_EQ(parts.len(), n);
    std::vector<std::vector<size_t>> orders(4);
    // A fixed seed makes the random order the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) {
        orders[0].push_back(i);
        orders[1].push_back(n - 1 - i);
        orders[2].push_back(i);
        // Follows each forward read with one far behind it, as a back-reference does: after token
        // 100 comes token 25, then token 101.
        orders[2].push_back(i / 4);
        orders[3].push_back(rng() % n);
    }
    for (size_t o = 0; o < orders.size(); ++o) {
        // One cursor serves a whole order, because what it remembers from the previous read is the
        // thing under test. A new cursor for each token would hide a wrong jump.
        nfa::PartsCursor cursor{&parts};
        for (size_t i : orders[o]) {
            ASSERT_EQ(cursor.span(i), flat[i].second) << "order " << o << ", token " << i;
            ASSERT_EQ(cursor.code(i), flat[i].first) << "order " << o << ", token " << i;
        }
    }
}

TEST(EngineAttempt, AnchorsTestTheNextToken) {
    const AttemptCase cases[] = {
        {"^ b", "a b\n \tb", at(2, 3)},         // the second b starts its line after blanks
        {"^ a", "a", at(0, 1)},                 // the input's first token
        {"^ b", "a b", std::nullopt},           // preceded on its line by another token
        {"a $ b", "x a b  \ny", at(1, 3)},      // line end tests the end of the next token
        {"a $", "a", std::nullopt},             // no next token: every anchor fails
        {"a \\z b", "a b", at(0, 2)},           // input end holds before the last token
        {"a b \\z", "a b", std::nullopt},
        {"\\A b", "a b", std::nullopt},
        {"\\A a", "a b", at(0, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.pattern, c.text), c.want) << c.pattern << " over " << c.text;
}

TEST(EngineAttempt, AnchoredAttemptNeverStartsLater) {
    Lexed in("x b c");
    auto prog = compiled(parsed("b"));
    // The bound is exclusive: from 0 with bound 1 only position 0 may start, and the token there
    // is x. From 1 with bound 2 only position 1 may start, and that is b.
    EXPECT_EQ(attempt(prog, in, 0, 1), std::nullopt);
    EXPECT_EQ(attempt(prog, in, 1, 2), at(1, 2));
    EXPECT_EQ(attempt(prog, in, 0), at(1, 2));
    // The end of the stream is a start too.
    EXPECT_EQ(attempt(compiled(Pattern{}), in, 3), at(3, 3));
}

TEST(EngineAttempt, GuardsSearchUnlessTheLiteralIsKnownAbsent) {
    Lexed in("a b needle");
    auto prog = compiled(seq({guard("needle"), lit("a")}));
    EXPECT_EQ(attempt(prog, in), at(0, 1));
    // The text does contain the literal, but the set of absent literals is believed without a
    // search. The guard therefore fails here, and its negated form below succeeds.
    EXPECT_EQ(attempt(prog, in, 0, std::nullopt, {"needle"}), std::nullopt);
    auto negated = compiled(seq({guard("needle", true), lit("a")}));
    EXPECT_EQ(attempt(negated, in), std::nullopt);
    EXPECT_EQ(attempt(negated, in, 0, std::nullopt, {"needle"}), at(0, 1));
    // Searched from the current token on: past the needle it is not found.
    auto late = compiled(seq({lit("needle"), guard("needle")}));
    EXPECT_EQ(attempt(late, in), std::nullopt);
}

TEST(EngineAttempt, RegisterDedupMergesOnlyEqualNamedRegisters) {
    // Reads registers: threads differing only in their start merge, the earlier survives; a
    // register bound to the same text elsewhere is the same register to what follows.
    nfa::ThreadList l = nfa::ThreadList::make(8, true, typed::read_clock());
    auto prog = compiled(parsed("(\\W:r) =r"));
    Lexed in("a b a");
    nfa::Stitched st = in.stream();
    // Slots 0 and 1 are the match's start and its still unset end, and 2 and 3 are the bounds of
    // r. The program uses only these four; the rest fills the array to eight.
    size_t r1[8] = {0, nfa::UNSET, 0, 1, 0, 0, 0, 0};
    size_t r2[8] = {1, nfa::UNSET, 0, 1, 0, 0, 0, 0};
    size_t r3[8] = {1, nfa::UNSET, 1, 2, 0, 0, 0, 0};
    size_t r4[8] = {2, nfa::UNSET, 2, 3, 0, 0, 0, 0};
    const size_t atom_pc = 4;  // the back-reference
    ASSERT_TRUE(std::holds_alternative<nfa::Inst::Atom>(prog.insts[atom_pc].v));
    // The first and second threads differ only in their start, so the second is dropped. The third
    // binds token 1, "b", and stays. The fourth binds token 2, whose text "a" equals that of token
    // 0 in the first, so it is dropped as well.
    l.add(prog, atom_pc, r1, prog.slots, 1, in.text, st, {});
    l.add(prog, atom_pc, r2, prog.slots, 1, in.text, st, {});
    l.add(prog, atom_pc, r3, prog.slots, 1, in.text, st, {});
    l.add(prog, atom_pc, r4, prog.slots, 1, in.text, st, {});
    ASSERT_EQ(l.threads.size(), 2u);
    EXPECT_EQ(l.threads[0].regs[0], 0u);
    EXPECT_EQ(l.threads[1].regs[2], 1u);
    // Without register reads, the second thread at an instruction is dropped whatever it holds.
    nfa::ThreadList plain = nfa::ThreadList::make(8, false, typed::read_clock());
    plain.add(prog, atom_pc, r1, prog.slots, 1, in.text, st, {});
    plain.add(prog, atom_pc, r3, prog.slots, 1, in.text, st, {});
    EXPECT_EQ(plain.threads.size(), 1u);
}

TEST(EngineAttempt, ResolveCapturesInNameOrder) {
    Lexed in("x a y");
    // The register b appears first and owns slots 2 and 3, but results come in name order, so a is
    // at index 0. The optional part is skipped, which leaves b's slots unset.
    auto prog = compiled(seq({lit("x"), opt(bind("b", lit("q"))), bind("a", lit("a"))}));
    std::optional<nfa::SlotValues> slots;
    ASSERT_EQ(attempt(prog, in, 0, std::nullopt, {}, &slots), at(0, 2));
    nfa::Stitched st = in.stream();
    // Turns token positions into byte offsets: a was bound at token 1 of "x a y", which is bytes 2
    // to 3. Two registers fit the inline form; the three further down need the shared one.
    Regs r = nfa::resolve_captures(prog, slots->regs.data(), slots->count, st);
    ASSERT_TRUE(r.is_inline());
    ASSERT_EQ(r.as_slice().size(), 2u);
    EXPECT_EQ(r.as_slice()[0], (Span{2, 3}));  // a
    EXPECT_EQ(r.as_slice()[1], (Span{0, 0}));  // b, never bound

    auto none = compiled(lit("x"));
    ASSERT_TRUE(attempt(none, in, 0, std::nullopt, {}, &slots));
    Regs empty = nfa::resolve_captures(none, slots->regs.data(), slots->count, st);
    EXPECT_TRUE(empty.is_inline());
    EXPECT_TRUE(empty.as_slice().empty());

    auto three = compiled(parsed("(x:c) (a:b) (y:a)"));
    ASSERT_TRUE(attempt(three, in, 0, std::nullopt, {}, &slots));
    Regs shared = nfa::resolve_captures(three, slots->regs.data(), slots->count, st);
    ASSERT_TRUE(shared.is_shared());
    // In name order: a holds "y" at bytes 4 to 5, b holds "a" at 2 to 3 and c holds "x" at 0 to 1,
    // the reverse of the order in which they were bound.
    EXPECT_EQ(std::vector<Span>(shared.as_slice().begin(), shared.as_slice().end()),
              (std::vector<Span>{{4, 5}, {2, 3}, {0, 1}}));
}

TEST(EngineAttempt, AtomTests) {
    Lexed in("1024 abc");
    nfa::Stitched st = in.stream();
    // A default program is enough, because none of the atoms tested here reads a register.
    nfa::Program prog;
    size_t regs[2] = {nfa::UNSET, nfa::UNSET};
    auto test = [&](const Atom& a, size_t p) {
        return nfa::atom_matches(a, prog, typed::read_clock(), in.text, st, p, regs, 2);
    };
    // Bounds are in hundredths: 1024 has a logarithm of about 3.01, or 301, which reaches 300 but
    // not 400.
    EXPECT_TRUE(test(Atom::Magnitude{ast::MagPred{ast::MagPred::Ge{300}}}, 0));   // log10 1024 ~ 3.01
    EXPECT_FALSE(test(Atom::Magnitude{ast::MagPred{ast::MagPred::Ge{400}}}, 0));
    EXPECT_TRUE(test(Atom::Magnitude{ast::MagPred{ast::MagPred::Le{159}}}, 1));   // log2 3 ~ 1.58
    EXPECT_FALSE(test(Atom::Magnitude{relative_pred()}, 0));  // relative: never here
    EXPECT_TRUE(test(Atom::LiteralWithin{"abd", 1, identity()}, 1));
    EXPECT_FALSE(test(Atom::LiteralWithin{"xyz", 2, identity()}, 1));
    EXPECT_TRUE(test(Atom::Byte{ast::ByteClass::Digit}, 0));
    EXPECT_FALSE(test(Atom::Byte{ast::ByteClass::Digit}, 1));
    EXPECT_TRUE(test(Atom::KindMag{TokenKind::Number, ast::MagPred{ast::MagPred::Ge{300}}}, 0));
    // The number meets the bound of 0, so it is the kind alone that fails: both conditions must
    // hold.
    EXPECT_FALSE(test(Atom::KindMag{TokenKind::Word, ast::MagPred{ast::MagPred::Ge{0}}}, 0));
    EXPECT_EQ(panic_of([&] { test(Atom::Any{}, 2); }), nfa::STREAM_INDEX_MSG);
}

TEST(EngineAttempt, OrbitGroupsRelationsAndKindPredicates) {
    const auto case_group = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case);
    EXPECT_EQ(attempt(compiled(atom(Atom::Literal{"error", case_group})), Lexed("ok ERROR")), at(1, 2));
    // One inserted r turns eror into error, and the case group makes up the difference to ERROR
    // without using any of the single edit allowed.
    EXPECT_EQ(attempt(compiled(atom(Atom::LiteralWithin{"eror", 1, case_group})), Lexed("ok ERROR")), at(1, 2));
    EXPECT_EQ(attempt(compiled(lit("error")), Lexed("ok ERROR")), std::nullopt);
    // The last two addresses share their first 24 bits, 10.0.1, while the first address differs in
    // the third octet. The earliest start that works is therefore position 1.
    const auto same_net = seq({bind("r", kind(TokenKind::Ip)), atom(Atom::RegisterRelated{"r", typed::Relation::subnet(24)})});
    EXPECT_EQ(attempt(compiled(same_net), Lexed("10.0.0.1 10.0.1.7 10.0.1.9")), at(1, 3));
    EXPECT_EQ(run("\\N{>100}", "5 200 7"), at(1, 2));
    EXPECT_EQ(run("\\N{>100}", "5 20 7"), std::nullopt);
}

// ---- Token tests and edit distance -------------------------------------------------------------

TEST(EngineEdit, WithinTable) {
    struct Case {
        std::string a, b;
        uint8_t k;
        bool want;
    };
    // Edits count characters, not bytes: \xc3\xa9 against e is one replacement. Two different
    // invalid bytes compare as equal. Swapped neighbours are not a single edit: abcdef and badcfe
    // contain three swaps but are 4 apart.
    const Case cases[] = {
        {"flaw", "lawn", 2, true},  {"flaw", "lawn", 1, false}, {"same", "same", 0, true},
        {"same", "sane", 0, false}, {"", "", 0, true},          {"", "ab", 2, true},
        {"", "abc", 2, false},      {"caf\xc3\xa9", "cafe", 1, true}, {"caf\xc3\xa9", "cafe", 0, false},
        {"\xff", "\xfe", 0, true},  {"kitten", "sitting", 3, true},   {"kitten", "sitting", 2, false},
        {"abc", "", 255, true},     {"abcdef", "badcfe", 4, true},    {"abcdef", "badcfe", 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit::within(c.a, c.b, c.k), c.want) << c.a << " / " << c.b << " k=" << int(c.k);
        EXPECT_EQ(edit::within(c.b, c.a, c.k), c.want) << "symmetric: " << c.a << " / " << c.b;
    }
}

// Full-matrix distance as the oracle for the banded test.
size_t full_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Turning an empty prefix into the first j characters takes j insertions. Likewise cur[0] = i
    // below stands for i deletions.
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of deleting from a, inserting from b, and replacing, the last being
            // free when the characters are equal.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        // Two rows are enough, as each cell needs only the row above and its left neighbour. After
        // the swap prev holds the finished row, so the return reads prev, which is also right for
        // an empty a, when the loop never runs.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

TEST(EngineEdit, BandAgreesWithTheFullMatrix) {
    uint32_t seed = 7;
    // The comma operator advances the seed first and then yields 15 of its upper bits. Unsigned
    // arithmetic wraps, so the sequence is the same on every run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 3000; ++round) {
        std::string a, b;
        std::u32string ua, ub;
        const size_t la = next() % 8, lb = next() % 8;
        // With only three letters and at most seven characters, equal letters and small distances
        // are frequent, so both answers occur for limits of 0 to 4.
        for (size_t i = 0; i < la; ++i) a.push_back(static_cast<char>('a' + next() % 3));
        for (size_t i = 0; i < lb; ++i) b.push_back(static_cast<char>('a' + next() % 3));
        // Copying byte by byte gives the right characters only because the generated letters are
        // ASCII.
        ua.assign(a.begin(), a.end());
        ub.assign(b.begin(), b.end());
        const uint8_t k = static_cast<uint8_t>(next() % 5);
        ASSERT_EQ(edit::within(a, b, k), full_distance(ua, ub) <= k) << a << " / " << b << " k=" << int(k);
    }
}

TEST(EngineTokenTests, ByteClassesAndEquality) {
    using C = ast::ByteClass;
    // An empty text does not count as all digits, so the test cannot be a bare check that no byte
    // falls outside the class.
    EXPECT_FALSE(engine::byte_class_matches(C::Digit, ""));
    EXPECT_TRUE(engine::byte_class_matches(C::Word, "a_9Z"));
    EXPECT_FALSE(engine::byte_class_matches(C::Word, "a-b"));
    EXPECT_TRUE(engine::byte_class_matches(C::Space, " \t\r\n\f"));
    // The vertical tab is not in this class, unlike in the C library's isspace.
    EXPECT_FALSE(engine::byte_class_matches(C::Space, "\v"));
    EXPECT_TRUE(engine::byte_class_matches(C::Hex, "09afAF"));
    EXPECT_FALSE(engine::byte_class_matches(C::Hex, "g"));
    EXPECT_TRUE(engine::byte_class_matches(C::Upper, "AZ"));
    EXPECT_FALSE(engine::byte_class_matches(C::Lower, "aZ"));
    // The letter classes cover ASCII only: the two bytes of an accented e are not letters here.
    EXPECT_FALSE(engine::byte_class_matches(C::Alpha, "\xc3\xa9"));
    EXPECT_TRUE(engine::register_eq_matches("abc", "abc", identity()));
    EXPECT_FALSE(engine::register_eq_matches("abc", "abC", identity()));
    EXPECT_TRUE(engine::within_edits("abc", "abd", 1, identity()));
}

}  // namespace

}  // namespace test_engine
