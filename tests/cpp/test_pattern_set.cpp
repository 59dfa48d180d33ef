// Pattern sets: the union's layout, one run of it, member plans, and every set request against
// one scan per member over the public log samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "nfa/nfa_union.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/pattern_set.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "values/civil.h"

namespace test_pattern_set {

// Under the sanitizers, whose checks make each member's own questions slow, the tests of members
// with many names ask fewer inputs: their roads are their copies', which the other tests take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

namespace {

using vesk::engine::Span;
namespace ps = vesk::pattern_set;
namespace nfa = vesk::nfa;

ps::PatternSet set_of(const std::vector<std::string>& sources, bool fuse = true, bool bloom = false) {
    std::vector<ps::Member> members;
    for (const std::string& s : sources) members.push_back(vesk::compiled::compile(fixtures::parsed(s), {}));
    ps::PatternSet set = ps::make(std::move(members), {}, {});
    set.fuse = fuse;
    set.bloom = bloom;
    return set;
}

size_t owned_by(const nfa::Union& u, uint32_t m) {
    return static_cast<size_t>(std::count(u.owners.begin(), u.owners.end(), std::optional<uint32_t>(m)));
}

// ---- The union's layout ----------------------------------------------------------------------

TEST(PatternSetUnion, SharedPrefixesAreLaidOutOnceAndOwnRunsAreTagged) {
    const ps::PatternSet set = set_of({R"("a" "b" "c")", R"("a" "b" "d")"});
    const ps::Together& t = ps::together(set);
    ASSERT_TRUE(t.fused);
    const nfa::Union& u = *t.fused;
    ASSERT_EQ(u.entries.size(), 1u);  // one trie child of the root: one entry
    size_t literal_a = 0, literal_b = 0;
    for (const nfa::Inst& inst : u.program.insts) {
        const auto* a = std::get_if<nfa::Inst::Atom>(&inst.v);
        const auto* lit = a ? a->atom.as<vesk::ast::Atom::Literal>() : nullptr;
        if (!lit) continue;
        literal_a += lit->text == "a";
        literal_b += lit->text == "b";
    }
    EXPECT_EQ(literal_a, 1u);
    EXPECT_EQ(literal_b, 1u);
    // Each member owns only what follows the branch: its own literal, Save 1 and Match.
    EXPECT_GT(owned_by(u, 0), 0u);
    EXPECT_EQ(owned_by(u, 0), owned_by(u, 1));
    for (size_t pc = 0; pc < u.program.insts.size(); ++pc) {
        if (u.program.insts[pc].op() == nfa::Inst::Op::Match) {
            EXPECT_TRUE(u.owners[pc].has_value());
        }
    }
    EXPECT_EQ(u.by_literal.count("a"), 1u);
    EXPECT_TRUE(u.always.empty());
}

TEST(PatternSetUnion, EligibilityAndIndexesFollowHowAMemberStarts) {
    // Members that start with \G, hold \K, name a library shape, bind four registers, or can
    // match without a token get no slot; an optional first element before a required one does.
    const ps::PatternSet set = set_of({
        R"(\G "x")", R"("a" \K "b")", R"(\{iban})", R"(\W:a \W:b \W:c \W:d)", R"("x"?)", R"(\N*)",
        R"("x"? "y")", R"((?orbit:case "error"))", R"(\N "s")",
    });
    const ps::Together& t = ps::together(set);
    for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(t.slots[i].has_value()) << i;
    for (size_t i = 6; i < 9; ++i) EXPECT_TRUE(t.slots[i].has_value()) << i;
    const nfa::Union& u = *t.fused;
    EXPECT_EQ(u.members, 3u);
    EXPECT_EQ(u.always.size(), 1u);  // the case-folded literal is seeded everywhere
    EXPECT_EQ(u.by_kind.count(vesk::token::TokenKind::Number.code()), 1u);
    EXPECT_EQ(u.by_literal.count("x"), 1u);
    EXPECT_EQ(u.by_literal.count("y"), 1u);
}

TEST(PatternSetUnion, LoopsOfAMemberStayInItsOwnRun) {
    // Member 0's star begins right after "a", so "a" is shared and the Split there prefers
    // member 1's path (children before members that end at the node).
    const ps::PatternSet set = set_of({R"("a" "b"*)", R"("a" "c")", R"("a" "b"*)"});
    const nfa::Union& u = *ps::together(set).fused;
    for (size_t pc = 0; pc < u.program.insts.size(); ++pc) {
        const nfa::Inst& inst = u.program.insts[pc];
        std::vector<size_t> targets;
        if (const auto* s = std::get_if<nfa::Inst::Split>(&inst.v)) targets = {s->x, s->y};
        if (const auto* j = std::get_if<nfa::Inst::Jmp>(&inst.v)) targets = {j->to};
        if (!u.owners[pc]) continue;
        for (size_t to : targets) EXPECT_EQ(u.owners[to], u.owners[pc]) << "pc " << pc;
    }
    EXPECT_EQ(ps::matching(set, "a b b"), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(ps::matching(set, "a c"), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(PatternSetUnion, EmitRestRefusesAJumpIntoTheSharedRun) {
    std::vector<nfa::Rest> rests(1);
    rests[0].from = 3;
    rests[0].insts = {nfa::Inst{nfa::Inst::Jmp{1}}};
    std::vector<nfa::Inst> insts;
    std::vector<std::optional<uint32_t>> owners;
    EXPECT_EQ(fixtures::panic_of([&] { nfa::emit_rest(0, insts, owners, rests); }), nfa::UNION_JUMP_MSG);
}

// ---- One run ---------------------------------------------------------------------------------

TEST(PatternSetUnion, ARunReportsEachWantedMembersFirstMatch) {
    const ps::PatternSet set = set_of({R"("x")", R"("y" "z")", R"("q")"});
    const nfa::Union& u = *ps::together(set).fused;
    const std::string text = "y z x y z";
    const auto tokens = vesk::lexer::lex(text);
    const std::vector<uint32_t> wanted = {0, 1, 2};
    const auto firsts = nfa::union_first_spans(u, vesk::typed::read_clock(), wanted, text, tokens, 0, {});
    ASSERT_EQ(firsts.size(), 3u);
    EXPECT_EQ(firsts[0], (Span{4, 5}));
    EXPECT_EQ(firsts[1], (Span{0, 3}));
    EXPECT_FALSE(firsts[2].has_value());
    // From a later token the run starts there; an unwanted member is never reported.
    const std::vector<uint32_t> only_second = {1};
    EXPECT_EQ(nfa::union_first_spans(u, vesk::typed::read_clock(), only_second, text, tokens, 3, {}).front(),
              (Span{6, 9}));
}

// Members that branch after one shared step on many exact words, taken from each log (frequent
// and rare), some words leading on to further branches or to members of other shapes: the union
// with its word lists gives every member the first match the same union laid out as a chain of
// Splits gives, from the first token and from a later one, and over the parts of a parallel lex.
TEST(PatternSetUnion, WordListsAgreeWithTheChainOfSplitsOverLogs) {
    for (const std::string& system : fixtures::log_systems()) {
        const std::string text = fixtures::log_sample(system);
        const vesk::lexer::TokenList tokens = vesk::lexer::lex(text);
        std::vector<std::string> words;
        for (const vesk::token::Token& t : tokens) {
            const std::string w = text.substr(t.start, t.end - t.start);
            if (t.kind != vesk::token::TokenKind::Word || w.size() < 2 || w.find('"') != std::string::npos) continue;
            if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
            if (words.size() == 40) break;
        }
        ASSERT_GE(words.size(), 8u) << system;
        std::vector<std::string> sources = {R"(\N)", R"(\W "=" \N)", R"(\N (?orbit:case "ERROR"))"};
        for (const std::string& w : words) sources.push_back("\\N \"" + w + "\"");
        for (size_t k = 0; k < 8; ++k) sources.push_back("\\W \"" + words[k] + "\"");
        sources.push_back("\\N \"" + words[0] + "\" \\N");
        sources.push_back("\\N \"" + words[0] + "\" \"" + words[1] + "\"");
        sources.push_back("\\N \"" + words[1] + "\" \\W+");
        const ps::PatternSet set = set_of(sources);
        const ps::Together& t = ps::together(set);
        ASSERT_TRUE(t.fused);
        EXPECT_FALSE(t.fused->word_lists.empty()) << system;
        std::vector<const nfa::Program*> programs;
        for (size_t i = 0; i < sources.size(); ++i)
            if (t.slots[i]) programs.push_back(&*set.patterns[i]->program);
        const nfa::Union chain = nfa::build_union(programs, false);
        ASSERT_TRUE(chain.word_lists.empty());
        std::vector<uint32_t> wanted(programs.size());
        for (uint32_t k = 0; k < wanted.size(); ++k) wanted[k] = k;
        const auto clock = vesk::typed::read_clock();
        for (const size_t first : {size_t{0}, tokens.size() / 3}) {
            const auto listed = nfa::union_first_spans(*t.fused, clock, wanted, text, tokens, first, {});
            EXPECT_EQ(listed, nfa::union_first_spans(chain, clock, wanted, text, tokens, first, {}))
                << system << " from token " << first;
            // From the first token the word members find matches, so the lists are read, not skipped.
            const auto found = std::count_if(listed.begin(), listed.end(), [](const auto& s) { return s.has_value(); });
            if (first == 0) { EXPECT_GE(found, 4) << system; }
        }
        vesk::parallel_lex::Cutting cutting;
        cutting.workers = 4;
        cutting.threshold = 1024;
        const nfa::OwnedStream lexed = nfa::OwnedStream::over(text, cutting);
        EXPECT_GT(lexed.part_count(), 1u) << system;
        const nfa::Parts parts = lexed.view();
        EXPECT_EQ(nfa::union_first_spans(*t.fused, clock, wanted, text, parts, {}),
                  nfa::union_first_spans(chain, clock, wanted, text, tokens, 0, {}))
            << system << " over parts";
    }
}

// ---- Roads over the shared lex ----------------------------------------------------------------

TEST(PatternSetRoads, EachMemberGetsTheFirstRoadThatAppliesAndTheLiteralIndexComesFirst) {
    const ps::PatternSet set = set_of({
        R"(\{iban} "zzz")",  // library shape: its own ladder, even with its literal absent
        R"("zzz" \K \N)",  // \K: its own ladder, but the absent literal rules it out first
        R"(\G \N)",  // leading \G: its own ladder
        R"(\N "s" \N)",  // union, bounded at 3
        R"(\N "s" \N+)",  // union, unbounded: bound 1
        R"(\W:a \W:b \W:c \W:d)",  // four registers: its own ladder
        R"("s")",  // a word literal its own routes decide
    });
    using Kind = ps::SharedLexRoad::Kind;
    const std::vector<std::pair<Kind, size_t>> expected = {
        {Kind::OwnLadder, 1}, {Kind::OwnLadder, 1}, {Kind::OwnLadder, 1}, {Kind::InUnion, 3},
        {Kind::InUnion, 1},   {Kind::OwnLadder, 1}, {Kind::InUnion, 1},
    };
    const ps::Together& t = ps::together(set);
    ASSERT_EQ(t.roads.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(t.roads[i].kind, expected[i].first) << i;
        if (t.roads[i].kind != Kind::OwnLadder) { EXPECT_EQ(t.roads[i].bound, expected[i].second) << i; }
    }
    const std::string text = "1 s 2 s 3 DE89370400440532013000";
    EXPECT_EQ(ps::candidates(set, text), (std::vector<uint32_t>{0, 2, 3, 4, 5, 6}));
    // Whichever road a member takes, the set answers as the member asked alone.
    std::vector<uint32_t> alone;
    for (uint32_t i = 0; i < set.patterns.size(); ++i)
        if (vesk::compiled::any(*set.patterns[i], text)) alone.push_back(i);
    EXPECT_EQ(ps::matching(set, text), alone);
    EXPECT_TRUE(std::find(alone.begin(), alone.end(), 6u) != alone.end());
}

// ---- Requests against one scan per member ------------------------------------------------------

// Literal-led, typed, repeated, alternating, registered, guarded and anchored members, the kinds
// of members a set over logs holds.
const std::vector<std::string>& member_bank() {
    static const std::vector<std::string> bank = {
        R"("error")", R"("Failed" "password")", R"(\I)", R"("port" \N)", R"("user" \W)",
        R"("session" "opened" "for" "user" \W:who)", R"(\T)", R"("connection" .)", R"("from" \I:addr "port" \N:port)",
        R"(\N{>1000})", R"("a" | "the" \W)", R"("INFO" .{1,3})", R"(\W:w =w)", R"(^ \W)", R"($ \N)",
        R"("failed" | "failure")", R"("block" \W+)", R"(\N ("." \N)*)", R"(\W "=" \N)", R"("x"? "root")",
        R"((?orbit:case "error"))", R"("[" \N "]")", R"(\L)", R"("closed" "." )", R"(\V)", R"("pid" "=" \N:p)",
        R"(`blk_.*`)", R"(\N \N \N \N)", R"("Received" "block" \W "of" "size" \N)", R"(\Q)", R"(\{log_level})",
        R"(\W{2} "from")", R"("no" "such" "member")", R"(\G \W)", R"(\N:a \N:b \N:c \N:d)",
    };
    return bank;
}

struct Expected {
    std::vector<ps::MemberSpan> all;  // by (start, end, member)
    std::vector<uint32_t> matching;
    std::vector<ps::MemberSpan> firsts;
};

Expected one_scan_per_member(const ps::PatternSet& set, std::string_view text) {
    Expected e;
    for (uint32_t i = 0; i < set.patterns.size(); ++i) {
        const std::vector<Span> spans = vesk::compiled::spans(*set.patterns[i], text);
        for (const Span& s : spans) e.all.push_back({i, s});
        if (!spans.empty()) {
            e.matching.push_back(i);
            e.firsts.push_back({i, spans.front()});
        }
    }
    std::stable_sort(e.all.begin(), e.all.end(), [](const ps::MemberSpan& a, const ps::MemberSpan& b) {
        if (a.second.start != b.second.start) return a.second.start < b.second.start;
        if (a.second.end != b.second.end) return a.second.end < b.second.end;
        return a.first < b.first;
    });
    std::stable_sort(e.firsts.begin(), e.firsts.end(), [](const ps::MemberSpan& a, const ps::MemberSpan& b) {
        if (a.second.start != b.second.start) return a.second.start < b.second.start;
        if (a.second.end != b.second.end) return a.second.end < b.second.end;
        return a.first < b.first;
    });
    return e;
}

std::vector<ps::MemberSpan> spans_of(const std::vector<ps::MemberMatch>& matches) {
    std::vector<ps::MemberSpan> out;
    for (const auto& [i, m] : matches)
        out.push_back({i, Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)}});
    return out;
}

TEST(PatternSetRequests, EveryRequestAgreesWithOneScanPerMemberOverLogs) {
    // Every switch setting must give the same answers: union or none, Bloom filter or none; the
    // settings the system never builds are checked over two of the logs. The filter is built only
    // past 1,024 required literals, so its setting adds members whose literals no log holds.
    const std::vector<std::pair<bool, bool>> every = {{true, false}, {false, false}, {true, true}};
    const std::vector<std::pair<bool, bool>> built = {{true, false}};
    for (const std::string& system : fixtures::log_systems()) {
        const std::string text = fixtures::log_sample(system);
        ASSERT_FALSE(text.empty()) << system;
        const bool all_settings = system == "OpenSSH" || system == "Apache";
        for (const auto& [fuse, bloom] : all_settings ? every : built) {
            std::vector<std::string> members = member_bank();
            for (size_t k = 0; bloom && k < 1100; ++k) members.push_back("\"nowhere" + std::to_string(k) + "\" \\N");
            const ps::PatternSet set = set_of(members, fuse, bloom);
            const Expected e = one_scan_per_member(set, text);
            const std::string where = system + (fuse ? " fused" : " apart") + (bloom ? " bloom" : "");
            EXPECT_EQ(ps::resolved_spans(set, text), e.all) << where;
            EXPECT_EQ(ps::matching(set, text), e.matching) << where;
            EXPECT_EQ(ps::any(set, text), !e.matching.empty()) << where;
            EXPECT_EQ(spans_of(ps::first_matches(set, text)), e.firsts) << where;
        }
    }
}

// ---- Each question against its members asked alone, over long inputs ------------------------------

// A match as the comparisons read it: its span, its registers and its lists.
struct Seen {
    uint32_t member = 0;
    size_t start = 0, end = 0;
    std::vector<Span> regs;
    // The lists held apart from whether there are any: an optional vector here draws a false
    // maybe-uninitialized warning from g++ 12 once the file is batched with its neighbours.
    bool has_lists = false;
    vesk::engine::RegisterLists lists;
    bool operator==(const Seen&) const = default;
};

Seen seen_of(uint32_t member, const vesk::engine::Match& m) {
    const auto regs = m.regs.as_slice();
    return Seen{member,
                m.start,
                m.end,
                std::vector<Span>(regs.begin(), regs.end()),
                m.lists.has_value(),
                m.lists ? *m.lists : vesk::engine::RegisterLists{}};
}

std::vector<Seen> seen_all(const std::vector<ps::MemberMatch>& matches) {
    std::vector<Seen> out;
    for (const auto& [i, m] : matches) out.push_back(seen_of(i, m));
    return out;
}

// Every question of the set against each member asked alone as its own compiled pattern: which
// members match, whether any does, every match with its registers in (start, end, member) order,
// and each member's first match with its registers.
void expect_questions_agree(const ps::PatternSet& set, const std::string& text, const std::string& where) {
    std::vector<uint32_t> matching;
    std::vector<Seen> all, firsts;
    for (uint32_t i = 0; i < set.patterns.size(); ++i) {
        const vesk::compiled::CompiledPattern& p = *set.patterns[i];
        if (vesk::compiled::any(p, text)) matching.push_back(i);
        for (const vesk::engine::Match& m : vesk::compiled::all(p, text)) all.push_back(seen_of(i, m));
        if (const std::optional<vesk::engine::Match> first = vesk::compiled::first(p, text))
            firsts.push_back(seen_of(i, *first));
    }
    auto by_position = [](const Seen& a, const Seen& b) {
        return std::tie(a.start, a.end, a.member) < std::tie(b.start, b.end, b.member);
    };
    std::stable_sort(all.begin(), all.end(), by_position);
    std::stable_sort(firsts.begin(), firsts.end(), by_position);
    EXPECT_EQ(ps::matching(set, text), matching) << where;
    EXPECT_EQ(ps::any(set, text), !matching.empty()) << where;
    EXPECT_EQ(seen_all(ps::resolved(set, text)), all) << where;
    EXPECT_EQ(seen_all(ps::first_matches(set, text)), firsts) << where;
}

// Long inputs, past the parallel lex's threshold and the windows' least length: several logs end
// to end; a frequent literal on every line with the typed members' only matches at the very end;
// a match across the shared prefix's 64 KiB cut; strings quoted across lines, and across escaped
// line ends.
std::vector<std::pair<std::string, std::string>> long_inputs() {
    std::vector<std::pair<std::string, std::string>> out;
    std::string logs;
    for (const char* system : {"OpenSSH", "Apache", "HDFS", "Linux"}) logs += fixtures::log_sample(system);
    out.emplace_back("logs", logs);
    std::string frequent;
    while (frequent.size() < 300000) frequent += "error port user session closed for root from host\n";
    frequent += "12 error 7 closed port 22 user admin pid = 41\n";
    out.emplace_back("frequent literals, matches at the end", frequent);
    std::string across;
    while (across.size() < 65536 - 40) across += "filler words on a line\n";
    across += "3 session opened for user bob port 8080 error\n";
    while (across.size() < 200000) across += "more filler \"quoted\nacross\" lines\n";
    out.emplace_back("a match across the first piece's cut", across);
    // A backslash before a line end lets a string run over it, so the cuts read the strings: a
    // prefix cut inside one would end on an open string whose words read as a match.
    std::string escaped;
    while (escaped.size() < 300000) escaped += "7 filler \"9 error x y \\\nmore\" words\n";
    escaped += "9 error at the end\n";
    out.emplace_back("strings running over escaped line ends", escaped);
    // The members' windows read the strings through one reader: words quoted and not, a member
    // whose only match is at the very end read first, and past the middle an apostrophe after
    // "://" that no reader reads strings past.
    std::string strings;
    while (strings.size() < 40000) strings += "error \"user alice\" session 'port 9' closed\nuser bob port 22\n";
    strings += "see http://host/'x1 \"error x\" user' carol\n";
    while (strings.size() < 80000) strings += "port \"22\" \"session y\" user dave error 'z'\n";
    strings += "session end\n";
    out.emplace_back("strings read once for every member", strings);
    return out;
}

const std::vector<std::string>& named_members() { return fixtures::many_named_patterns(); }

// Members a set over logs holds, and members of one kind alone so that each road a set takes is
// taken: literal-led members answered by routes, typed members by windows, prefixes or the shared
// lex (where the scan runs each member's single pass over one lex), and members that bind.
const std::vector<std::vector<std::string>>& member_sets() {
    static const std::vector<std::vector<std::string>> sets = {
        member_bank(),
        {R"(\N "error")", R"(\N "closed")", R"(\N "session")", R"(\N:n "user" \W:who)", R"(\N "nowhere")",
         R"(\N "port" \N)", R"(\N "pid")"},
        {R"("error" \W)", R"("session" \W)", R"("port" \N:p)", R"("user" \W:who)", R"("nowhere" \W)"},
        {R"(\N "closed" "port")"},
        {R"("user" \W:who)"},
        // Members with many names beside literal-led and typed members.
        [] {
            std::vector<std::string> set = named_members();
            set.push_back(R"("error" \W)");
            set.push_back(R"(\N "closed")");
            return set;
        }(),
    };
    return sets;
}

TEST(PatternSetRequests, EveryQuestionAgreesWithItsMembersAskedAloneOverLongInputs) {
    // The set of many names is the last.
    const size_t NAMED_INPUTS = SANITIZED ? 1 : SIZE_MAX;
    size_t input = 0;
    for (const auto& [name, text] : long_inputs()) {
        ASSERT_GT(text.size(), 65536u) << name;
        for (size_t k = 0; k < member_sets().size(); ++k) {
            if (k + 1 == member_sets().size() && input >= NAMED_INPUTS) continue;
            for (const bool fuse : {true, false}) {
                const ps::PatternSet set = set_of(member_sets()[k], fuse);
                expect_questions_agree(set, text, name + ", set " + std::to_string(k) + (fuse ? " fused" : " apart"));
            }
        }
        ++input;
    }
}

// Random small sets asked of single lines and of pieces of each log on either side of the length
// from which the members' windows and prefixes answer: whichever rung answers a member (its routes,
// its windows, the union, the shared lex or its own whole ladder), each question agrees with the
// members asked alone.
TEST(PatternSetRequests, RandomSmallSetsAgreeWithTheirMembersOnLinesAndPiecesOfLogs) {
    std::vector<std::string> pool = member_bank();
    for (const std::vector<std::string>& set : member_sets()) pool.insert(pool.end(), set.begin(), set.end());
    std::mt19937 rng(20261215);
    for (const std::string& system : fixtures::log_systems()) {
        const std::string text = fixtures::log_sample(system);
        std::vector<std::string> inputs;
        for (size_t at = 0, n = 0; at < text.size() && n < 12; ++n) {
            const size_t end = std::min(text.find('\n', at), text.size());
            inputs.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        for (const size_t length : {size_t{4095}, size_t{4096}, size_t{9000}})
            if (text.size() >= length) inputs.push_back(text.substr(text.size() - length));
        for (size_t round = 0; round < 6; ++round) {
            std::vector<std::string> members;
            const size_t n = 1 + rng() % 6;
            for (size_t k = 0; k < n; ++k) members.push_back(pool[rng() % pool.size()]);
            const ps::PatternSet set = set_of(members, rng() % 4 != 0);
            for (size_t k = 0; k < inputs.size(); ++k)
                expect_questions_agree(set, inputs[k],
                                       system + ", round " + std::to_string(round) + ", input " + std::to_string(k));
        }
    }
}

// The rungs recorded while `f` runs, as "question: rung", each once, sorted.
std::vector<std::string> rungs_taken(const std::function<void()>& f) {
    vesk::trace::clear();
    {
        const vesk::trace::Hold hold;
        f();
    }
    std::vector<std::string> out;
    for (const vesk::trace::Rung& r : vesk::trace::drain_recorded()) out.push_back(r.route + ": " + r.detail);
    vesk::trace::clear();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A member the single pass refuses for its names alone takes the road it takes asked alone (that
// of its copy without bindings, the capture pass reading its registers after), never the set
// engine over the whole lex: the rungs it climbs in a set are those of the same set holding its
// copy without bindings, with the capture rungs of its own scan, and its spans are the set
// engine's own. Over whole logs (the shared lex's single passes) and over their first lines (the
// walks of a short input).
TEST(PatternSetRequests, NamesNeverChangeTheRoadAMemberTakes) {
    std::vector<std::string> systems = fixtures::log_systems();
    if (SANITIZED) systems.resize(std::min<size_t>(systems.size(), 3));
    for (const std::string& system : systems) {
        const std::string log = fixtures::log_sample(system);
        for (const std::string& text : {log, log.substr(0, std::min(log.find('\n', 1500), log.size()))}) {
            for (const std::string& source : named_members()) {
                const ps::PatternSet set = set_of({source, R"("error" \W)"});
                const vesk::compiled::CompiledPattern& p = *set.patterns[0];
                ASSERT_TRUE(vesk::compiled::plain_road(p, vesk::typed::read_clock())) << source;
                const std::string where = system + " (" + std::to_string(text.size()) + " bytes): " + source;
                std::vector<ps::MemberMatch> found;
                const std::vector<std::string> in_set = rungs_taken([&] { found = ps::resolved(set, text); });
                std::vector<vesk::engine::Match> alone;
                const std::vector<std::string> by_itself = rungs_taken([&] { alone = vesk::compiled::all(p, text); });
                std::vector<ps::Member> plain_members = {
                    vesk::compiled::compile(p.tree.without_bindings(), vesk::custom::ShapeSet{}), set.patterns[1]};
                const ps::PatternSet plain_set = ps::make(std::move(plain_members), {}, {});
                const std::vector<std::string> plain_rungs = rungs_taken([&] { ps::resolved(plain_set, text); });
                auto of = [](const std::vector<std::string>& rungs, std::string_view question) {
                    std::vector<std::string> out;
                    for (const std::string& r : rungs)
                        if (r.starts_with(question)) out.push_back(r);
                    return out;
                };
                EXPECT_EQ(of(in_set, "scan: "), of(plain_rungs, "scan: ")) << where;
                std::vector<Span> spans;
                for (const auto& [i, m] : found)
                    if (i == 0) spans.push_back(Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)});
                // A set reads no registers of a member without matches.
                if (!spans.empty()) { EXPECT_EQ(of(in_set, "captures: "), of(by_itself, "captures: ")) << where; }
                EXPECT_EQ(spans, vesk::engine::set_road::scan_whole(p.tree, text)) << where;
                EXPECT_EQ(spans.size(), alone.size()) << where;
            }
        }
    }
}

// The members the literal index leaves hold its required literals, and their routes take that
// as known; what else keeps them from matching (a second literal, a bare kind's run, a library
// kind, the order of the literals) still decides, as when each is asked alone. A lone member is
// taken without the index and searches for its literals itself.
TEST(PatternSetRequests, MembersTheIndexLeavesAnswerAsWhenAskedAlone) {
    const std::vector<std::vector<std::string>> sets = {
        {R"("sshd" "[" \N "]")", R"("session" "opened" \W)", R"(\{mac})", R"("port" \{qty})", R"("error" \W)",
         R"("opened" "session")"},
        {R"("session" "opened" \W)"},
        {R"(\{mac})", R"("port" \N)"},
    };
    const std::vector<std::string> lines = {
        "sshd[42]: session opened for root",
        "sshd: session closed, no pid",
        "opened session later",
        "port 22 mac 00:1a:2b:3c:4d:5e error here",
        "port 5 ms, mac 00:1a:2b",
        "error",
        "",
        "session opened",
        "sshd[ x ] port",
    };
    for (size_t k = 0; k < sets.size(); ++k)
        for (const bool fuse : {true, false}) {
            const ps::PatternSet set = set_of(sets[k], fuse);
            for (size_t i = 0; i < lines.size(); ++i)
                expect_questions_agree(set, lines[i], "set " + std::to_string(k) + ", line " + std::to_string(i));
        }
}

TEST(PatternSetRequests, MatchingAtAgreesWithAScanFromTheOffset) {
    const std::string text = fixtures::log_sample("OpenSSH");
    ASSERT_GT(text.size(), 1000u);
    const auto tokens = vesk::lexer::lex(text);
    // The bank, and members with many names, which walk the shared lex as their copies without bindings.
    for (const bool named : {false, true}) {
        const std::vector<std::string>& members = named ? named_members() : member_bank();
        const ps::PatternSet set = set_of(members);
        std::vector<size_t> offsets = {0, 1, text.size() / 3, text.size() - 200, text.size()};
        if (SANITIZED && named) offsets = {1, text.size() - 200};
        for (size_t offset : offsets) {
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i < set.patterns.size(); ++i) {
                const std::vector<Span> all = vesk::compiled::spans(*set.patterns[i], text);
                const bool routed = set.patterns[i]->routes.word_literals(false) != nullptr;
                bool hit = false;
                if (routed) {
                    hit = std::any_of(all.begin(), all.end(), [&](const Span& s) { return s.start >= offset; });
                } else {
                    hit = !vesk::engine::scan_over_tokens_from(set.patterns[i]->tree, text, tokens,
                                                               static_cast<uint32_t>(offset))
                               .empty();
                }
                if (hit) expected.push_back(i);
            }
            EXPECT_EQ(ps::matching_at(set, text, offset), expected) << offset << " of " << members.front();
        }
        EXPECT_TRUE(ps::matching_at(set, text, text.size()).empty());
    }
}

TEST(PatternSetRequests, APartialPrefixKeepsAMatchOnlyWithBoundTokensAfterIt) {
    // A 2-token member whose only match ends just past the 64 KiB cut's last token but one:
    // it must be found, and found once, whichever piece settles it.
    std::string text;
    while (text.size() < 70000) text += "filler line with words\n";
    const size_t at = text.size();
    text += "alpha beta\n";
    while (text.size() < 200 * 1024) text += "more filler words here\n";
    const ps::PatternSet set = set_of({R"("alpha" "beta")", R"("beta" \W)", R"("nowhere" "at" "all")"});
    EXPECT_EQ(ps::matching(set, text), (std::vector<uint32_t>{0, 1}));
    const auto firsts = ps::first_matches(set, text);
    ASSERT_EQ(firsts.size(), 2u);
    EXPECT_EQ(firsts[0].second.start, at);
    EXPECT_TRUE(ps::any(set, text));
}

TEST(PatternSetRequests, ASharedPrefixNeverEndsInsideAStringThatRunsOverALineEnd) {
    // Every line opens a string that a backslash carries over the line end: a prefix cut at the
    // line start inside it would end on an open string whose words read as a match. The members
    // run over the shared prefixes directly, so no window or route of theirs answers first.
    std::string text;
    while (text.size() < 300000) text += "7 filler \"9 error x y \\\nmore\" words\n";
    text += "9 error at the end 4 more\n";
    const ps::PatternSet set = set_of({R"(\N "error")", R"(\N "more")", R"(\N "x")", R"(\N "words")"});
    const ps::Together& t = ps::together(set);
    std::vector<ps::UnionRun> fused;
    std::vector<ps::MemberSpan> expected;
    for (uint32_t i = 0; i < set.patterns.size(); ++i) {
        ASSERT_TRUE(t.slots[i]) << i;
        fused.push_back({i, *t.slots[i], t.facts[i].bound});
        const std::vector<Span> spans = vesk::compiled::spans(*set.patterns[i], text);
        if (!spans.empty()) expected.push_back({i, spans.front()});
    }
    ASSERT_EQ(expected.size(), 2u);  // "x" stands only inside the strings, "words" after no number
    std::vector<ps::MemberSpan> found =
        ps::over_a_shared_prefix(set, vesk::typed::read_clock(), text, {}, fused, false);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(found, expected);
}

TEST(PatternSetRequests, EqualSpansComeOutInMemberOrder) {
    const ps::PatternSet set = set_of({R"(\N)", R"(\N)"});
    const auto all = ps::resolved_spans(set, "1 2");
    const std::vector<ps::MemberSpan> expected = {{0, {0, 1}}, {1, {0, 1}}, {0, {2, 3}}, {1, {2, 3}}};
    EXPECT_EQ(all, expected);
    EXPECT_EQ(ps::matching(set_of({}), "1 2"), std::vector<uint32_t>{});
    EXPECT_FALSE(ps::any(set_of({}), "1 2"));
}

TEST(PatternSetRequests, ThreadsAskingAFreshSetBuildOneUnionAndAgree) {
    const std::string text = fixtures::log_sample("Linux");
    const ps::PatternSet reference = set_of(member_bank());
    const std::vector<uint32_t> expected = ps::matching(reference, text);
    const ps::PatternSet fresh = set_of(member_bank());
    std::vector<std::vector<uint32_t>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = ps::matching(fresh, text); });
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

// ---- The clock of a call -----------------------------------------------------------------------

// Members with time clauses, over a stamp at 10:30 read at clocks either side of it.
constexpr int64_t TEN_UTC = 1714557600;  // 2024-05-01T10:00:00Z
const std::vector<std::string> CLOCK_MEMBERS = {R"(\T{> now})", R"("at" \T{> now})", R"("job")", R"(\T{age>1h})",
                                                R"("at" \T{< now} "ok")"};

// Each member compiled once, asked at three clocks by threads side by side: every answer is the one
// its call's clock gives, whatever the other threads' clocks.
TEST(PatternSetClock, SharedProgramsAnswerEachCallAtItsOwnClock) {
    const ps::PatternSet set = set_of(CLOCK_MEMBERS);
    const std::string line = "job ran at 2024-05-01 10:30:00 ok\n";
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "nothing to see here at all\n";
    long_text += line;
    // The stamp ahead; five hours later, behind and old; the same now with the stamp read an hour
    // east, behind.
    const vesk::typed::ClockReading early{TEN_UTC, 0};
    const vesk::typed::ClockReading late{TEN_UTC + 18000, 0};
    const vesk::typed::ClockReading east{TEN_UTC, 3600};
    const vesk::typed::ClockReading clocks[] = {early, late, east};
    // The plain road: each member asked alone, one clock after another on this thread.
    std::vector<std::vector<bool>> want(3);
    for (size_t c = 0; c < 3; ++c)
        for (const ps::Member& m : set.patterns)
            want[c].push_back(vesk::compiled::first_span(*m, clocks[c], line).has_value());
    ASSERT_NE(want[0], want[1]);
    ASSERT_NE(want[0], want[2]);
    std::vector<std::vector<std::string>> faults(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < faults.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const size_t c = (t + static_cast<size_t>(round)) % 3;
                for (size_t i = 0; i < set.patterns.size(); ++i) {
                    const vesk::compiled::CompiledPattern& p = *set.patterns[i];
                    for (const std::string& text : {std::cref(line), std::cref(long_text)}) {
                        if (vesk::compiled::any(p, clocks[c], text) != want[c][i] ||
                            vesk::compiled::first_span(p, clocks[c], text).has_value() != want[c][i])
                            faults[t].push_back("member " + std::to_string(i) + " at clock " + std::to_string(c));
                    }
                }
            }
        });
    for (std::thread& t : threads) t.join();
    for (const auto& f : faults) EXPECT_TRUE(f.empty()) << f.front();
}

// A set's call takes one reading for all its members: with the clock moved back and forth while
// calls run, each answer is the whole answer at one of the two clocks, never a mix of both.
TEST(PatternSetClock, ASetsCallReadsTheClockOnce) {
    const ps::PatternSet set = set_of(CLOCK_MEMBERS);
    const std::string line = "job ran at 2024-05-01T10:30:00Z ok\n";
    auto at = [&](int64_t now) {
        vesk::typed::NOW_OVERRIDE.store(now, std::memory_order_relaxed);
        return ps::matching(set, line);
    };
    const std::vector<uint32_t> want_early = at(TEN_UTC);
    const std::vector<uint32_t> want_late = at(TEN_UTC + 18000);
    ASSERT_NE(want_early, want_late);
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (int i = 0; !done.load(); ++i)
            vesk::typed::NOW_OVERRIDE.store(i % 2 ? TEN_UTC : TEN_UTC + 18000, std::memory_order_relaxed);
    });
    std::vector<size_t> mixed(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mixed.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::vector<uint32_t> got = ps::matching(set, line);
                if (got != want_early && got != want_late) ++mixed[t];
            }
        });
    for (std::thread& t : threads) t.join();
    done.store(true);
    flipper.join();
    vesk::typed::NOW_OVERRIDE.store(vesk::typed::NOW_UNSET, std::memory_order_relaxed);
    for (size_t m : mixed) EXPECT_EQ(m, 0u);
}

}  // namespace

}  // namespace test_pattern_set
