// The device form's analyses and which patterns the device backend takes: reachable sets,
// fixed look-back of register reads, the longest-run test, and eligibility from the tree.
#include <gtest/gtest.h>

#include "nfa/nfa_device.h"
#include "gpu/backend.h"
#include "support/engine_fixtures.h"

namespace test_device_form {

namespace {

using namespace vesk;
using nfa::Inst;
using token::TokenKind;

Inst save(size_t s) { return Inst{Inst::Save{s}}; }
Inst kind(TokenKind k) { return Inst{Inst::Atom{ast::Atom(ast::Atom::Kind{k})}}; }
Inst any() { return Inst{Inst::Atom{ast::Atom(ast::Atom::Any{})}}; }
Inst split(size_t x, size_t y) { return Inst{Inst::Split{x, y}}; }
Inst jmp(size_t to) { return Inst{Inst::Jmp{to}}; }
Inst match() { return Inst{Inst::Match{}}; }
Inst literal(const char* text, orbit::OrbitGroup g = {}) {
    return Inst{Inst::Atom{ast::Atom(ast::Atom::Literal{text, g})}};
}
Inst reads(const char* name) { return Inst{Inst::Atom{ast::Atom(ast::Atom::RegisterEq{name, {}})}}; }

uint64_t bits(std::initializer_list<size_t> is) {
    uint64_t m = 0;
    for (size_t i : is) m |= uint64_t{1} << i;
    return m;
}

nfa::Program program_of(std::vector<Inst> insts, std::map<std::string, size_t, std::less<>> names = {}) {
    nfa::Program p;
    p.insts = std::move(insts);
    p.name_slots = std::move(names);
    p.slots = 2 + 2 * p.name_slots.size();
    return p;
}

TEST(EpsilonClosure, ReachesAtomsAndMatchThroughSplitsJumpsAndSaves) {
    const std::vector<Inst> simple{save(0), kind(TokenKind::Word), save(1), match()};
    EXPECT_EQ(nfa::epsilon_closure(simple, 0), bits({1}));
    EXPECT_EQ(nfa::epsilon_closure(simple, 1), bits({1}));
    EXPECT_EQ(nfa::epsilon_closure(simple, 2), bits({3}));
    EXPECT_EQ(nfa::epsilon_closure(simple, 4), 0u);
    EXPECT_EQ(nfa::epsilon_closure(simple, 99), 0u);

    // Both arms of a split lead to the same atom; it is reached once.
    const std::vector<Inst> joined{split(1, 2), jmp(2), kind(TokenKind::Word), match()};
    EXPECT_EQ(nfa::epsilon_closure(joined, 0), bits({2}));
    // A loop of splits and jumps with no atom ends, and yields what it leaves by.
    const std::vector<Inst> loop{split(1, 3), jmp(0), jmp(0), match()};
    EXPECT_EQ(nfa::epsilon_closure(loop, 0), bits({3}));
    // A zero-width test hides everything behind it.
    const std::vector<Inst> asserted{save(0), Inst{Inst::Assert{ast::AnchorKind{ast::AnchorKind::LineStart{}}}},
                                     kind(TokenKind::Word), save(1), match()};
    EXPECT_EQ(nfa::epsilon_closure(asserted, 0), 0u);
}

TEST(FixedBindOffsets, ResolvesOneTokenBindingsReadAtAFixedDistance) {
    // (x) . \x: the register's token lies two tokens before the read.
    const auto two_back = nfa::fixed_bind_offsets(program_of(
        {save(0), save(2), kind(TokenKind::Word), save(3), any(), reads("x"), save(1), match()}, {{"x", 2}}));
    ASSERT_TRUE(two_back);
    EXPECT_EQ(two_back->offsets, (std::vector<int32_t>{0, 0, 0, 0, 0, 2, 0, 0}));
    EXPECT_TRUE(two_back->group);

    const auto none = nfa::fixed_bind_offsets(program_of({save(0), kind(TokenKind::Word), save(1), match()}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->offsets, (std::vector<int32_t>(4, 0)));
    EXPECT_FALSE(none->group);
    const auto empty = nfa::fixed_bind_offsets(program_of({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->offsets.empty());

    const auto one_group = nfa::fixed_bind_offsets(
        program_of({save(0), literal("a", orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case)),
                    literal("b", orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case)), save(1), match()}));
    ASSERT_TRUE(one_group);
    EXPECT_EQ(*one_group->group, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case));
}

TEST(FixedBindOffsets, RefusesReadsThatAreNotOneTokenAtOneDistance) {
    const std::map<std::string, size_t, std::less<>> x{{"x", 2}};
    const Inst w = kind(TokenKind::Word);
    const struct {
        const char* why;
        std::vector<Inst> insts;
    } cases[] = {
        {"read inside its own binding", {save(0), save(2), w, reads("x"), save(3), save(1), match()}},
        {"binding two tokens wide", {save(0), save(2), w, w, save(3), reads("x"), save(1), match()}},
        // (x) .? \x: one token back on one path, two on the other.
        {"distance differs by path", {save(0), save(2), w, save(3), split(5, 6), any(), reads("x"), save(1), match()}},
        // ((x))? \x: a path skips the binding.
        {"binding skipped", {save(0), split(2, 5), save(2), w, save(3), reads("x"), save(1), match()}},
        {"read right after the start", {save(0), save(2), reads("x"), save(3), save(1), match()}},
        {"unknown register", {save(0), save(2), w, save(3), reads("y"), save(1), match()}},
        {"literal groups differ",
         {save(0), literal("a"), literal("b", orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case)), save(1), match()}},
    };
    for (const auto& c : cases) EXPECT_FALSE(nfa::fixed_bind_offsets(program_of(c.insts, x))) << c.why;

    // A read 65 tokens after the binding is too far back; 64 is not.
    for (const size_t gap : {63u, 64u}) {
        std::vector<Inst> insts{save(0), save(2), w, save(3)};
        for (size_t i = 0; i < gap; ++i) insts.push_back(any());
        insts.push_back(reads("x"));
        insts.push_back(save(1));
        insts.push_back(match());
        const auto got = nfa::fixed_bind_offsets(program_of(insts, x));
        if (gap == 63) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->offsets[4 + gap], 64);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

nfa::Program compiled_program(const char* text) {
    auto p = nfa::compile_unless(fixtures::parsed(text), true);
    EXPECT_TRUE(p) << text;
    return p ? std::move(*p) : nfa::Program{};
}

TEST(LongestRunIsPreferred, HoldsOnlyWhereNoOptionalPartCompetesWithWhatFollows) {
    const struct {
        const char* pattern;
        bool holds;
    } cases[] = {
        {"\\W \\N", true},
        {"\\W? \\N", true},
        {"\\W{1,3} \\N", true},
        {"(\\W \\N)? \\P", true},
        {"\\W{2} .", true},
        {"", true},
        {"\\W? \\W", false},           // the option and what follows read the same kind
        {"\\W? .", false},             // anything follows the option
        {".? \\N", false},             // the option reads anything
        {"\\W? (\\W \\N){0,2}", false},  // the option could lend its token to a longer run
        {"\\N{0,2} \\N", false},
        {"\\W? \\N?", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nfa::longest_run_is_preferred(compiled_program(c.pattern)), c.holds) << c.pattern;
}

TEST(DeviceCandidate, TakesKindsAndAnyUnderGreedyBoundedRepetitionOnly) {
    const struct {
        const char* pattern;
        bool taken;
    } cases[] = {
        {"\\W \\N", true},
        {"\\W? . \\P{2,3}", true},
        {"", true},
        {"\\W | \\N", false},      // alternation
        {"\\W?? \\N", false},      // lazy
        {"(\\W:x) \\N", false},    // a register
        {"\"GET\" \\N", false},    // a literal
        {"\\S \\W", false},        // whitespace kind
        {"^ \\W", false},          // an anchor
        {"\\W+ \\N", false},       // unbounded: every anchor would read to the end
        {"\\W*", false},
        {"\\W{65}", false},        // a run longer than the device takes
        {"\\W{64}", true},
    };
    for (const auto& c : cases) {
        const ast::Pattern p = fixtures::parsed(c.pattern);
        EXPECT_EQ(gpu::device_candidate(p), c.taken) << c.pattern;
    }
    EXPECT_TRUE(gpu::compares_classes(fixtures::parsed("(\\W:x)")));
    EXPECT_TRUE(gpu::compares_classes(fixtures::parsed("\\W \"a\"")));
    EXPECT_FALSE(gpu::compares_classes(fixtures::parsed("\\W .")));
    EXPECT_TRUE(gpu::reads_token_properties(fixtures::parsed("\\W \"a\"")));
    EXPECT_FALSE(gpu::reads_token_properties(fixtures::parsed("\\W . \\N?")));
}

TEST(FormOf, ReadsKindsAndAnyAndMarksTheMatch) {
    // Save(0) Split(2,3) Atom(W) Atom(any) Save(1) Match: \W? .
    const auto form = gpu::form_of(compiled_program("\\W? ."));
    ASSERT_TRUE(form);
    ASSERT_EQ(form->states, 6u);
    EXPECT_EQ(form->start, bits({2, 3}));
    EXPECT_EQ(form->accept, bits({5}));
    EXPECT_EQ(form->consumes, (std::vector<uint32_t>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(form->kind[2], TokenKind::Word.code());
    EXPECT_EQ(form->kind[3], nfa::ANY_KIND);
    EXPECT_EQ(form->next[2], bits({3}));
    EXPECT_EQ(form->next[3], bits({5}));

    // 64 instructions fit, 65 do not.
    EXPECT_TRUE(gpu::form_of(compiled_program("\\W{61}")));
    EXPECT_FALSE(gpu::form_of(compiled_program("\\W{62}")));
    EXPECT_FALSE(gpu::form_of(compiled_program("\"a\"")));
}

}  // namespace

}  // namespace test_device_form
