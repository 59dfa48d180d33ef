// The set engine: states and preference paths, the seen-table, advance over every node kind,
// the repetition fixpoint and the atom tests, over hand-built trees and state vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixtures.h"
#include "ast_build.h"
#include "base/panic.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "set_engine/set_atoms.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_vectors.h"
#include "token/lexer.h"

namespace test_set_engine {

namespace {

using fixtures::panic_of;

using namespace vesk;
using namespace astb;
using engine::AnalysisFields;
using set_engine::Ctx;
using set_engine::Rank;
using set_engine::Registers;
using set_engine::State;

Rank rank(std::vector<uint8_t> b) { return Rank::of(b); }
std::vector<uint8_t> bytes_of(const Rank& r) { return r.to_bytes(); }

// One lexed input with its call context; the context points into the fixture, which stays put.
struct Input {
    std::string text;
    std::vector<token::Token> tokens;
    std::vector<std::string> names;
    std::vector<uint16_t> list_ids;
    std::vector<uint32_t> field_starts;
    AnalysisFields fields;
    Ctx ctx;

    explicit Input(std::string t, std::vector<std::string> n = {}, std::vector<uint16_t> lists = {})
        : text(std::move(t)), tokens(lexer::lex(text)), names(std::move(n)), list_ids(std::move(lists)) {
        fields.list_register_ids = list_ids;
        ctx.bytes = text;
        ctx.tokens = tokens;
        ctx.limit = tokens.size();
        ctx.names = names;
        ctx.fields = &fields;
    }
    Input(const Input&) = delete;

    State at(size_t pos, std::vector<uint8_t> path = {}) const {
        State s;
        s.pos = pos;
        s.path = Rank::of(path);
        return s;
    }
    std::vector<State> run(const ast::Pattern& p, std::vector<State> in) const {
        std::vector<State> out;
        set_engine::advance(out, p, ctx, std::move(in));
        return out;
    }
    std::vector<State> run(const ast::Pattern& p) const { return run(p, {at(0)}); }
    // The text a register holds in a state.
    std::string reg(const State& s, const std::string& name) const {
        auto id = set_engine::register_id(names, name);
        if (!id) return "(no name)";
        auto span = s.registers.get(*id);
        if (!span) return "(unset)";
        return text.substr(span->first, span->second - span->first);
    }
    bool test(const ast::Atom& a, size_t index, const Registers& regs = Registers::empty()) const {
        return set_engine::atom_test(a, text, tokens, index, regs, names, fields);
    }
};

std::vector<size_t> positions(const std::vector<State>& v) {
    std::vector<size_t> p;
    for (const State& s : v) p.push_back(s.pos);
    return p;
}
std::vector<std::vector<uint8_t>> paths(const std::vector<State>& v) {
    std::vector<std::vector<uint8_t>> p;
    for (const State& s : v) p.push_back(bytes_of(s.path));
    return p;
}
// The preferred outcome: the smallest path, the larger end on equal paths.
const State& preferred(const std::vector<State>& v) {
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i].path < v[best].path || (v[i].path == v[best].path && v[i].pos > v[best].pos)) best = i;
    }
    return v[best];
}

// ---- Preference paths --------------------------------------------------------------------------

TEST(SetRank, PreferenceOrderIsLexicographicWithPrefixFirst) {
    // Each row is strictly preferred to the next.
    const std::vector<std::vector<uint8_t>> ordered = {
        {}, {0}, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1}, {1}, {1, 0}, {252}, {253}, {254}, {255}, {255, 0}};
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            EXPECT_EQ(rank(ordered[i]) < rank(ordered[j]), i < j) << i << " vs " << j;
            EXPECT_EQ(rank(ordered[i]) == rank(ordered[j]), i == j) << i << " vs " << j;
        }
    }
}

TEST(SetRank, InlineUpToSevenBytesThenSharedWithTheSameContent) {
    Rank r = rank({1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(r.is_inline());
    Rank seven = r.extended(7);
    EXPECT_TRUE(seven.is_inline());
    Rank eight = seven.extended(8);
    EXPECT_FALSE(eight.is_inline());
    EXPECT_EQ(bytes_of(eight), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Two forms of equal content compare equal; a shared path is not changed by extending it.
    Rank nine = eight.extended(9);
    EXPECT_EQ(bytes_of(eight).size(), 8u);
    EXPECT_EQ(nine, rank({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(eight < nine);
}

// Flat paths freed are handed out again: more of them alive at once than a thread keeps by
// default, all freed, then as many again and then a few, each batch with bytes of its own. A block
// handed out twice, or one freed while still held, would show as a path whose bytes changed.
TEST(SetRank, FlatPathsHandedOutAgainKeepTheirOwnBytes) {
    auto batch = [](size_t count, uint8_t salt) {
        std::vector<Rank> ranks;
        ranks.reserve(count);
        for (size_t i = 0; i < count; ++i) ranks.push_back(Rank().with_count(i + 1000, false).with_two(salt, 1));
        return ranks;
    };
    auto expect_bytes = [](const std::vector<Rank>& ranks, uint8_t salt) {
        for (size_t i = 0; i < ranks.size(); i += 997) {
            const Rank want = Rank().with_count(i + 1000, false).with_two(salt, 1);
            ASSERT_EQ(bytes_of(ranks[i]), bytes_of(want)) << i;
            ASSERT_FALSE(ranks[i].is_inline());
        }
    };
    for (const size_t count : {size_t{100'000}, size_t{300}, size_t{150'000}, size_t{70'000}}) {
        std::vector<Rank> first = batch(count, 3);
        std::vector<Rank> second = batch(count, 4);
        expect_bytes(first, 3);
        expect_bytes(second, 4);
        first.clear();
        std::vector<Rank> third = batch(count, 5);
        expect_bytes(second, 4);
        expect_bytes(third, 5);
    }
}

// Long paths' chunks are handed out again: once every path is gone (the pool starts over at its
// first chunk), while a few stay alive (freed chunks come back among live ones), and past the
// chunks a thread keeps. Each path grows from the one before, as a count's states do, so that the
// paths share their leading chunks. A chunk handed out twice, or one reused while a path still
// holds it, would show as a path whose bytes or order changed; a path made on a thread that has
// ended must still read and free as it was.
TEST(SetRank, LongPathChunksHandedOutAgainKeepTheirOwnBytes) {
    auto batch = [](size_t count, uint8_t salt) {
        std::vector<Rank> ranks;
        ranks.reserve(count);
        Rank spine;
        for (size_t i = 0; i < count; ++i) {
            spine = spine.extended(salt);
            ranks.push_back(spine.with_two(static_cast<uint8_t>(i % 7), salt));
        }
        return ranks;
    };
    // About 150 paths of each batch, spread over it (reading a long path's bytes costs its length).
    auto expect_bytes = [](const std::vector<Rank>& ranks, uint8_t salt) {
        const size_t every = ranks.size() / 150 + 1;
        for (size_t i = 0; i < ranks.size(); i += every) {
            std::vector<uint8_t> want(i + 1, salt);
            want.push_back(static_cast<uint8_t>(i % 7));
            want.push_back(salt);
            ASSERT_EQ(bytes_of(ranks[i]), want) << i;
            // Apart at byte i + 1, or a prefix of the later one where that byte is the salt.
            if (i + every >= ranks.size()) break;
            ASSERT_EQ(ranks[i] < ranks[i + every], i % 7 <= salt) << i;
        }
    };
    for (const size_t count : {size_t{3'000}, size_t{250'000}, size_t{200}, size_t{90'000}}) {
        std::vector<Rank> first = batch(count, 3);
        expect_bytes(first, 3);
        first.clear();
        std::vector<Rank> second = batch(count, 4);
        std::vector<Rank> kept(second.begin(), second.begin() + static_cast<ptrdiff_t>(count / 10));
        second.clear();
        std::vector<Rank> third = batch(count, 5);
        expect_bytes(kept, 4);
        expect_bytes(third, 5);
    }
    std::vector<Rank> made_there;
    std::thread([&] { made_there = batch(5'000, 6); }).join();
    expect_bytes(made_there, 6);
    made_there.clear();
    expect_bytes(batch(5'000, 7), 7);
}

// Paths grown the ways the engine grows them (one byte, a count, a count put in behind later
// choices, two bytes, or built whole from bytes), from one another so that they share their
// common bytes, and also apart with equal bytes: every order, equality and prefix answer must be
// the one of plain byte strings, across the inline width and far past it.
TEST(SetRank, SharedPathsOrderAsTheirBytes) {
    std::mt19937 rng(49);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<Rank> ranks{Rank()};
    std::vector<std::vector<uint8_t>> plain{{}};
    auto count_of = [](uint64_t c, bool up) {
        if (c < 255) return std::vector<uint8_t>{static_cast<uint8_t>(up ? c : 255 - c)};
        std::vector<uint8_t> b{static_cast<uint8_t>(up ? 255 : 0)};
        const uint64_t v = up ? c : ~c;
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(v >> (56 - 8 * k)));
        return b;
    };
    for (int step = 0; step < 3000; ++step) {
        // Mostly grow the newest paths, so that long shared lists form.
        const size_t from = ranks.size() - 1 - pick(std::min<size_t>(ranks.size(), pick(40) == 0 ? ranks.size() : 3));
        const Rank& r = ranks[from];
        std::vector<uint8_t> b = plain[from];
        Rank next;
        const uint8_t byte = static_cast<uint8_t>(pick(3) == 0 ? pick(256) : pick(3));
        switch (pick(5)) {
            case 0: {
                const uint64_t c = pick(2) == 0 ? pick(4) : 250 + pick(10) + (pick(2) ? (uint64_t{1} << 40) : 0);
                const bool up = pick(2) == 0;
                next = r.with_count(c, up);
                const auto cb = count_of(c, up);
                b.insert(b.end(), cb.begin(), cb.end());
                break;
            }
            case 1: {
                const size_t at = b.size() - pick(std::min<size_t>(b.size(), 4) + 1);
                const uint64_t c = pick(600);
                next = r.with_count_at(at, c, false);
                const auto cb = count_of(c, false);
                b.insert(b.begin() + static_cast<ptrdiff_t>(at), cb.begin(), cb.end());
                break;
            }
            case 2:
                next = r.with_two(byte, 7);
                b.push_back(byte);
                b.push_back(7);
                break;
            case 3:
                // Equal bytes built apart from any other path.
                next = Rank::of(b);
                break;
            default:
                next = r.extended(byte);
                b.push_back(byte);
                break;
        }
        ranks.push_back(std::move(next));
        plain.push_back(std::move(b));
    }
    size_t long_ones = 0;
    for (size_t i = 0; i < ranks.size(); ++i) {
        ASSERT_EQ(ranks[i].to_bytes(), plain[i]) << i;
        ASSERT_EQ(ranks[i].size(), plain[i].size());
        long_ones += plain[i].size() > 200;
    }
    EXPECT_GT(long_ones, 100u);
    for (int k = 0; k < 40000; ++k) {
        // Near pairs share most of their bytes; far pairs are mostly apart.
        const size_t i = pick(ranks.size());
        const size_t j = pick(2) == 0 ? std::min(ranks.size() - 1, i + pick(8)) : pick(ranks.size());
        const auto& a = plain[i];
        const auto& b = plain[j];
        ASSERT_EQ(ranks[i] < ranks[j], a < b) << i << " vs " << j;
        ASSERT_EQ(ranks[i] == ranks[j], a == b) << i << " vs " << j;
        const bool prefix = a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
        ASSERT_EQ(ranks[i].is_prefix_of(ranks[j]), prefix) << i << " vs " << j;
    }
}

TEST(SetRank, AVeryLongPathIsFreedAndRebuilt) {
    // Freed a node at a time without recursion; the same bytes built again compare equal.
    for (int round = 0; round < 2; ++round) {
        Rank r;
        for (int i = 0; i < 300000; ++i) r = r.extended(static_cast<uint8_t>(i % 3));
        Rank other = r.extended(1);
        EXPECT_TRUE(r < other);
        EXPECT_EQ(r.size(), 300000u);
    }
}

TEST(SetRank, ExtensionCountersCountFromTheirThresholds) {
    set_engine::RANKED = {};
    Rank r;
    for (int i = 0; i < 70; ++i) r = r.extended(0);
    EXPECT_EQ(set_engine::RANKED.extended, 70u);
    EXPECT_EQ(set_engine::RANKED.bytes, 70u * 71u / 2u);
    EXPECT_EQ(set_engine::RANKED.past4, 66u);  // new lengths 5..70
    EXPECT_EQ(set_engine::RANKED.past16, 54u);  // 17..70
    EXPECT_EQ(set_engine::RANKED.past64, 6u);  // 65..70
    EXPECT_EQ(set_engine::RANKED.compared, 0u);
    (void)set_engine::ranked_less(r, r);
    EXPECT_EQ(set_engine::RANKED.compared, 1u);
}

TEST(SetRank, CounterLabelsAreExact) {
    const auto ranked = set_engine::labelled(set_engine::RankedCounters{});
    ASSERT_EQ(ranked.size(), 6u);
    EXPECT_STREQ(ranked[0].first, "the preference path: times one was extended");
    EXPECT_STREQ(ranked[5].first, "the preference path: extensions past sixty-four bytes");
    const auto lent = set_engine::labelled(set_engine::LentCounters{});
    EXPECT_STREQ(lent[2].first, "the state vector: slots handed back");
    const auto unrolled = set_engine::labelled(set_engine::UnrolledCounters{});
    EXPECT_STREQ(unrolled[1].first, "the quantifier fixpoint: slots its frontier grew to");
    const auto map = set_engine::labelled(set_engine::FixpointMapCounters{});
    ASSERT_EQ(map.size(), 7u);
    EXPECT_STREQ(map[5].first, "the fixpoint's seen-map: those past two hundred and fifty-six");
    EXPECT_STREQ(map[6].first, "the fixpoint's seen-map: those past one thousand and twenty-four");
}

// ---- States and the seen-table -----------------------------------------------------------------

TEST(SetState, IdentityIsPositionAndRegisterMap) {
    State a;
    a.pos = 3;
    a.registers.set(1, 4, 9);
    State b = a.with_branch(7);
    b.history = std::make_shared<const set_engine::HistNode>(set_engine::HistNode{1, 4, 9, nullptr, nullptr});
    EXPECT_TRUE(a.registers.same_map(b.registers));
    EXPECT_TRUE(a == b);  // paths and histories take no part

    State c;  // built separately with equal contents
    c.pos = 3;
    c.registers.set(1, 4, 9);
    EXPECT_FALSE(a.registers.same_map(c.registers));
    EXPECT_TRUE(a == c);
    const set_engine::StateHash h;
    EXPECT_EQ(h(a), h(c));

    State d = c;
    d.registers.set(1, 4, 10);  // copy on write: c keeps its span
    EXPECT_FALSE(c == d);
    EXPECT_EQ(c.registers.get(1)->second, 9u);
    State e = c;
    e.pos = 4;
    EXPECT_FALSE(c == e);
}

TEST(SetState, OnlyRegistersSomeAtomReadsTellStatesApart) {
    // Register 0 is read where it stands, register 1 is not read, register 2 only by its text;
    // ids past the table (the \K mark, a bind's start) are never read.
    const std::string bytes = "x y x";
    const std::vector<uint8_t> read{set_engine::Steering::BY_SPAN, set_engine::Steering::UNREAD,
                                    set_engine::Steering::BY_TEXT};
    const set_engine::Steering some{true, read, bytes};
    const set_engine::Steering every{true, {}, bytes};
    const set_engine::Steering none{false, {}, bytes};
    auto st = [](std::initializer_list<set_engine::RegEntry> regs) {
        State s;
        s.pos = 4;
        for (const auto& e : regs) s.registers.set(e.id, e.start, e.end);
        return s;
    };
    const State base = st({{0, 1, 2}, {1, 3, 4}, {2, 0, 1}});
    struct Case {
        const char* what;
        State other;
        bool some, every;
    };
    const Case cases[] = {
        {"equal maps", st({{0, 1, 2}, {1, 3, 4}, {2, 0, 1}}), true, true},
        {"an unread register differs", st({{0, 1, 2}, {1, 5, 6}, {2, 0, 1}}), true, false},
        {"an unread register missing", st({{0, 1, 2}, {2, 0, 1}}), true, false},
        {"a mark past the table added", st({{0, 1, 2}, {1, 3, 4}, {2, 0, 1}, {set_engine::RESET_START_ID, 2, 2}}), true,
         false},
        {"a text register at another equal word", st({{0, 1, 2}, {1, 3, 4}, {2, 4, 5}}), true, false},
        {"a text register at another word", st({{0, 1, 2}, {1, 3, 4}, {2, 2, 3}}), false, false},
        {"a text register missing", st({{0, 1, 2}, {1, 3, 4}}), false, false},
        {"a span register at an equal word elsewhere", st({{0, 3, 4}, {1, 3, 4}, {2, 0, 1}}), false, false},
        {"the span register missing", st({{1, 3, 4}, {2, 0, 1}}), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_engine::same_identity(base, c.other, some), c.some) << c.what;
        EXPECT_EQ(set_engine::same_identity(base, c.other, every), c.every) << c.what;
        EXPECT_TRUE(set_engine::same_identity(base, c.other, none)) << c.what;
        const set_engine::StateHash hash{{}, some};
        if (c.some) {
            EXPECT_EQ(hash(base), hash(c.other)) << c.what;
        }
    }
    // A text register bound to nothing reads as one never bound: every read of it fails.
    EXPECT_TRUE(set_engine::same_identity(st({{0, 1, 2}, {2, 3, 3}}), st({{0, 1, 2}}), some));
    State moved = base;
    moved.pos = 5;
    EXPECT_FALSE(set_engine::same_identity(base, moved, none));

    // A merge keeps one of the states differing only in the unread register: the preferred.
    State worse = st({{0, 1, 2}, {1, 5, 6}});
    worse.path = rank({2});
    State better = st({{0, 1, 2}, {1, 3, 4}});
    better.path = rank({1});
    std::vector<State> out;
    set_engine::dedup(out, {worse, better}, some);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].registers.get(1)->first, 3u);
    set_engine::dedup(out, {worse, better}, every);
    EXPECT_EQ(out.size(), 2u);
}

TEST(SetState, SeenTableIsAListUntilTheSeventeenthIdentity) {
    set_engine::Seen seen;
    auto st = [](size_t pos) {
        State s;
        s.pos = pos;
        return s;
    };
    for (size_t i = 0; i < 16; ++i) seen.insert(st(i), i, rank({static_cast<uint8_t>(i)}));
    EXPECT_FALSE(seen.is_map());
    EXPECT_EQ(seen.size(), 16u);
    seen.insert(st(3), 30, rank({9}));  // an equal state replaces index and rank
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_FALSE(seen.is_map());
    EXPECT_EQ(seen.find(st(3))->first, 30u);
    seen.insert(st(16), 16, rank({16}));
    EXPECT_TRUE(seen.is_map());
    EXPECT_EQ(seen.size(), 17u);
    for (size_t i = 0; i < 17; ++i) ASSERT_NE(seen.find(st(i)), nullptr) << i;
    EXPECT_EQ(seen.find(st(3))->second, rank({9}));
    seen.insert(st(3), 31, rank({1}));
    EXPECT_EQ(seen.size(), 17u);
    EXPECT_EQ(seen.find(st(3))->first, 31u);
    seen.insert(st(40), 17, rank({}));
    EXPECT_EQ(seen.size(), 18u);
    EXPECT_EQ(seen.find(st(41)), nullptr);
}

// Paths lie apart when none is a prefix of another: sorted and reverse-sorted inputs are
// decided by neighbours in one pass, others by a sort, and either way a prefix pair that stands
// far apart in the input must be found. Long paths (shared chunks) as well as short ones.
TEST(SetState, PathsApartFindsAPrefixPairInAnyOrder) {
    std::vector<uint8_t> stem(100, 7);
    auto lng = [&](std::initializer_list<uint8_t> tail) {
        std::vector<uint8_t> b = stem;
        b.insert(b.end(), tail);
        return rank(b);
    };
    struct Case {
        const char* what;
        std::vector<Rank> paths;
        bool apart, apart_equal_ok;
    };
    const std::vector<Case> cases = {
        {"ascending, apart", {rank({0, 1}), rank({0, 2}), rank({1})}, true, true},
        {"descending, apart", {rank({1}), rank({0, 2}), rank({0, 1})}, true, true},
        {"ascending, a prefix next to its extension", {rank({0}), rank({0, 2}), rank({1})}, false, false},
        {"descending, a prefix at the far end", {rank({2}), rank({1, 5}), rank({1})}, false, false},
        {"no order, the prefix pair far apart", {rank({1}), rank({3}), rank({0}), rank({2}), rank({1, 4})}, false,
         false},
        {"no order, apart", {rank({1, 1}), rank({3}), rank({0}), rank({2}), rank({1, 4})}, true, true},
        {"equal paths, sorted", {rank({0}), rank({1}), rank({1}), rank({2})}, false, true},
        {"equal paths, no order", {rank({1}), rank({0}), rank({2}), rank({1})}, false, true},
        {"long, descending, apart", {lng({3}), lng({2, 9}), lng({2, 1}), lng({0})}, true, true},
        {"long, descending, a long prefix", {lng({3}), lng({2, 9}), lng({2})}, false, false},
        {"long, no order, prefix of the stem", {lng({3}), rank(stem), lng({4}), lng({0})}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<State> states;
        for (const Rank& r : c.paths) {
            State s;
            s.path = r;
            states.push_back(s);
        }
        EXPECT_EQ(set_engine::paths_apart(states, false), c.apart) << c.what;
        EXPECT_EQ(set_engine::paths_apart(states, true), c.apart_equal_ok) << c.what;
    }
}

// States put in order by path from the runs they come in must come out as a stable sort puts
// them: runs up, runs down, equal paths (the earlier first), prefixes, long shared paths, no
// order at all, and one state or none.
TEST(SetState, OrderByPathIsAStableSortWhateverRunsTheStatesComeIn) {
    std::mt19937 rng(515);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    std::vector<uint8_t> stem(60, 3);
    for (int round = 0; round < 400; ++round) {
        std::vector<State> states;
        const uint32_t runs = pick(6);
        for (uint32_t r = 0; r < runs; ++r) {
            const uint32_t len = pick(40), shape = pick(4);
            const uint32_t base = pick(200);
            for (uint32_t k = 0; k < len; ++k) {
                // Up, down, flat (equal paths) or anything; some under a long shared stem.
                uint32_t v = shape == 0 ? base + k : shape == 1 ? base + len - k : shape == 2 ? base : pick(300);
                std::vector<uint8_t> b;
                if (pick(3) == 0) b = stem;
                b.push_back(static_cast<uint8_t>(v / 256));
                if (pick(4) != 0) b.push_back(static_cast<uint8_t>(v % 256));
                State s;
                s.pos = states.size();
                s.path = rank(b);
                states.push_back(s);
            }
        }
        std::vector<size_t> want(states.size());
        for (size_t k = 0; k < want.size(); ++k) want[k] = k;
        std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) { return states[a].path < states[b].path; });
        std::vector<size_t> got = {99};
        set_engine::order_by_path(states, got);
        ASSERT_EQ(got, want) << "round " << round;
    }
}

TEST(SetState, DedupKeepsFirstPlaceAndSmallestPath) {
    State s1, s2, s3, other;
    s1.pos = s2.pos = s3.pos = 2;
    other.pos = 5;
    s1.path = rank({1});
    s2.path = rank({0});
    s2.registers.set(0, 1, 2);
    s1.registers.set(0, 1, 2);
    s3.registers.set(0, 1, 2);
    s3.path = rank({0});
    s2.history = std::make_shared<const set_engine::HistNode>(set_engine::HistNode{7, 0, 0, nullptr, nullptr});
    std::vector<State> out;
    set_engine::dedup(out, {s1, other, s2, s3}, set_engine::Steering{});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].path, rank({0}));
    ASSERT_TRUE(out[0].history);  // s2's contents, not s3's (equal paths: the first wins)
    EXPECT_EQ(out[0].history->id, 7u);
    EXPECT_EQ(out[1].pos, 5u);
}

// ---- Atoms and whitespace ----------------------------------------------------------------------

TEST(SetAdvance, AtomsSkipWhitespaceExceptTheWhitespaceAtoms) {
    Input in("a  b ");  // a, ws, b, ws
    ASSERT_EQ(in.tokens.size(), 4u);
    EXPECT_EQ(positions(in.run(kind(TokenKind::Word), {in.at(1)})), (std::vector<size_t>{3}));
    // Only whitespace up to the limit: the atom fails.
    EXPECT_TRUE(in.run(any(), {in.at(3)}).empty());
    // The whitespace kind atom and the space byte class consume a whitespace token unskipped.
    EXPECT_EQ(positions(in.run(kind(TokenKind::Whitespace), {in.at(1)})), (std::vector<size_t>{2}));
    EXPECT_EQ(positions(in.run(atom(Atom::Byte{ast::ByteClass::Space}), {in.at(3)})), (std::vector<size_t>{4}));
    EXPECT_TRUE(in.run(kind(TokenKind::Whitespace), {in.at(0)}).empty());
    // A state past the limit fails; several input states are each moved, in order.
    EXPECT_EQ(positions(in.run(any(), {in.at(2), in.at(0), in.at(4)})), (std::vector<size_t>{3, 1}));
}

TEST(SetAdvance, ConcatStopsOnAnEmptyVector) {
    Input in("a b c");
    EXPECT_EQ(positions(in.run(seq({lit("a"), lit("b"), lit("c")}))), (std::vector<size_t>{5}));
    EXPECT_TRUE(in.run(seq({lit("a"), lit("x"), lit("c")})).empty());
    EXPECT_EQ(positions(in.run(ast::Pattern{}, {in.at(2)})), (std::vector<size_t>{2}));
}

// ---- Alternation modes -------------------------------------------------------------------------

TEST(SetAlt, FirstMatchAppendsTheBranchIndexAndMerges) {
    Input in("a b");
    auto out = in.run(alt({any(), lit("a")}));
    ASSERT_EQ(out.size(), 1u);  // both end at 1 with equal registers: [0] survives
    EXPECT_EQ(bytes_of(out[0].path), (std::vector<uint8_t>{0}));
    out = in.run(alt({lit("b"), lit("a"), seq({any(), any()})}));
    EXPECT_EQ(positions(out), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(paths(out), (std::vector<std::vector<uint8_t>>{{1}, {2}}));
    // No branches: nothing in every mode.
    for (auto m : {ast::AltMode::First, ast::AltMode::Longest, ast::AltMode::Committed}) {
        EXPECT_TRUE(in.run(alt({}, m)).empty());
    }
}

TEST(SetAlt, FirstMatchPrefersEarlierBranchesPastTheByteRange) {
    // Branches 299 and 300 both match: the earlier wins, however far down the list it stands.
    Input in("a", {"x"});
    std::vector<ast::Pattern> branches(299, lit("z"));
    branches.push_back(bind("x", lit("a")));
    branches.push_back(lit("a"));
    auto out = in.run(alt(branches));
    ASSERT_EQ(out.size(), 2u);
    const size_t best = out[0].path < out[1].path ? 0 : 1;
    EXPECT_TRUE(out[best].registers.get(0).has_value());
}

TEST(SetAlt, LongestPrefersTheFurthestEndWhateverTheBranchChose) {
    Input in("a b c", {"x"});
    auto out = in.run(alt({any(), seq({any(), any()})}, ast::AltMode::Longest));
    EXPECT_EQ(positions(out), (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(out[1].path < out[0].path);
    // A branch whose own choices rank first does not beat a longer outcome of another branch.
    out = in.run(alt({plus(any()), any()}, ast::AltMode::Longest));
    ASSERT_FALSE(out.empty());
    size_t best = 0;
    for (size_t k = 1; k < out.size(); ++k)
        if (out[k].path < out[best].path) best = k;
    EXPECT_EQ(out[best].pos, 5u);
    // Same end, same registers: one state, the earlier branch's, though its own choice (its
    // second item) ranks after the later branch's (its first).
    out = in.run(alt({alt({lit("z"), lit("a")}), alt({lit("a")})}, ast::AltMode::Longest));
    ASSERT_EQ(out.size(), 1u);
    const auto inner = bytes_of(out[0].path);
    ASSERT_GE(inner.size(), 2u);
    EXPECT_EQ(inner[inner.size() - 2], 0);  // the first branch
    EXPECT_EQ(inner.back(), 1);             // its second item
    // With a bind in each branch, the earlier branch's binding is the preferred one.
    Input two("a", {"x", "y"});
    out = two.run(alt({bind("x", opt(lit("a"))), bind("y", lit("a"))}, ast::AltMode::Longest));
    EXPECT_EQ(two.reg(preferred(out), "x"), "a");
    EXPECT_EQ(two.reg(preferred(out), "y"), "(unset)");
    // Different registers at the same end are different outcomes.
    out = in.run(alt({bind("x", any()), any()}, ast::AltMode::Longest));
    EXPECT_EQ(out.size(), 2u);
}

TEST(SetAlt, CommittedTakesTheFirstBranchThatMatches) {
    Input in("a b c");
    // The first branch matches nothing: the second's output.
    auto out = in.run(alt({lit("z"), seq({any(), any()})}, ast::AltMode::Committed));
    EXPECT_EQ(positions(out), (std::vector<size_t>{3}));
    // The first matches: the longer later branch is never tried.
    out = in.run(alt({lit("a"), seq({any(), any(), any()})}, ast::AltMode::Committed));
    EXPECT_EQ(positions(out), (std::vector<size_t>{1}));
    EXPECT_TRUE(in.run(alt({lit("y"), lit("z")}, ast::AltMode::Committed)).empty());
}

// ---- Binds, history and balanced groups --------------------------------------------------------

TEST(SetBind, BindsSpansAndRecordsListHistory) {
    Input in("a b c", {"x", "e"}, {0});
    auto out = in.run(seq({bind("e", opt(lit("z"))), bind("x", seq({any(), any()}))}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(in.reg(out[0], "x"), "a b");
    EXPECT_EQ(out[0].registers.get(1), std::make_optional(std::make_pair(size_t{0}, size_t{0})));
    ASSERT_TRUE(out[0].history);  // x is a list register here: one entry per binding
    EXPECT_EQ(out[0].history->id, 0u);
    EXPECT_EQ(out[0].history->prev, nullptr);

    auto rep = in.run(star(bind("x", any())));
    const State& best = preferred(rep);
    EXPECT_EQ(best.pos, 5u);
    EXPECT_EQ(in.reg(best, "x"), "c");
    std::vector<std::string> seen;
    for (auto h = best.history; h; h = h->prev) seen.push_back(in.text.substr(h->start, h->end - h->start));
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(SetBind, BindOfAnUncollectedNameIsAnInvariantFailure) {
    Input in("a", {"x"});
    EXPECT_EQ(panic_of([&] { in.run(bind("y", any())); }), "bind register is collected");
    Input none("a");
    EXPECT_EQ(panic_of([&] { none.run(bind("x", seq({any()}))); }), "bind register is collected");
}

TEST(SetBalanced, ScopedBindsStayInsideTheGroup) {
    // x is bound before the group; inside, a scoped bind rebinds it and a back-reference sees
    // the new value; after the group the old value is back. y (scoped, unbound before) is gone.
    Input in("q ( a a b ) q", {"x", "y"});
    auto p = seq({bind("x", any()),
                  balanced(seq({bind("x", any(), true), reg_eq("x"), bind("y", any(), true)})), reg_eq("x")});
    auto out = in.run(p);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pos, in.tokens.size());
    EXPECT_EQ(in.reg(out[0], "x"), "q");
    EXPECT_EQ(in.reg(out[0], "y"), "(unset)");
    // An unscoped bind inside the group stays visible after it.
    auto plain = in.run(seq({any(), balanced(seq({bind("x", any()), any(), bind("y", any())}))}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(in.reg(plain[0], "y"), "b");
    // A list register's history entries remain after the group even for a scoped bind.
    Input listed("( a )", {"x"}, {0});
    auto hist = listed.run(balanced(bind("x", any(), true)));
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(listed.reg(hist[0], "x"), "(unset)");
    ASSERT_TRUE(hist[0].history);
}

TEST(SetBalanced, FailsOffABracketBeyondTheLimitOrShortOfTheClose) {
    Input in("( a b ) [ c ]");
    EXPECT_EQ(positions(in.run(balanced(seq({any(), any()})))), (std::vector<size_t>{7}));
    EXPECT_TRUE(in.run(balanced(any())).empty());  // stops short of the closing bracket
    EXPECT_TRUE(in.run(balanced(seq({any(), any()}), token::BracketKind::Square)).empty());
    EXPECT_EQ(positions(in.run(balanced(any(), token::BracketKind::Square), {in.at(7)})),
              (std::vector<size_t>{13}));
    EXPECT_TRUE(in.run(balanced(ast::Pattern{}), {in.at(2)}).empty());  // not an opening bracket
    Input cut("( a b )");
    Ctx narrow = cut.ctx.narrowed(6);  // the partner lies at the limit
    std::vector<State> out;
    set_engine::advance(out, balanced(seq({any(), any()})), narrow, {cut.at(0)});
    EXPECT_TRUE(out.empty());
    Input open("( a");  // no partner recorded
    EXPECT_TRUE(open.run(balanced(any())).empty());
}

TEST(SetBalanced, CollectsScopedIdsOnceInDiscoveryOrder) {
    const std::vector<std::string> names = {"a", "b", "c"};
    std::vector<uint16_t> ids;
    set_engine::collect_scoped_ids(seq({bind("c", any(), true), bind("a", any()),
                                        within({member(Atom::Any{}, "b", true), member(Atom::Any{}, "a", false)}, 1),
                                        star(bind("c", any(), true))}),
                                   names, ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{2, 1}));
    ids.clear();
    set_engine::collect_scoped_ids(bind("a", any(), true), {}, ids);
    EXPECT_TRUE(ids.empty());
}

// ---- Fields and atomic groups ------------------------------------------------------------------

TEST(SetField, FieldNumbersGateTheGroupAndZeroReadsAsOne) {
    Input in("a,b");  // a , b
    in.field_starts = {1, 0, 2};
    in.fields.field_starts = &in.field_starts;
    EXPECT_EQ(positions(in.run(field(1, any()))), (std::vector<size_t>{1}));
    EXPECT_EQ(positions(in.run(field(0, any()))), (std::vector<size_t>{1}));
    EXPECT_TRUE(in.run(field(2, any())).empty());
    EXPECT_EQ(positions(in.run(field(2, any()), {in.at(2)})), (std::vector<size_t>{3}));
    in.field_starts = {1};  // a token beyond the analysis fails
    EXPECT_TRUE(in.run(field(2, any()), {in.at(2)}).empty());
    in.fields.field_starts = nullptr;  // no analysis: nothing passes
    EXPECT_TRUE(in.run(field(1, any())).empty());
}

// Over a lazy repetition that may stop at once, the group keeps the exit after no pass without
// running the fixpoint: the same state and path bytes the plain repetition prefers.
TEST(SetAtomic, OverALazyRepetitionKeepsTheExitAfterNoPass) {
    Input in("a b a b");
    const auto lazy = ast::Greediness::Lazy;
    const auto group = within({member(Atom::Literal{"a", identity()}), member(Atom::Literal{"b", identity()})}, 1);
    const ast::Pattern bodies[] = {any(), alt({lit("a"), lit("b")}), group, seq({any(), opt(any())})};
    for (const ast::Pattern& body : bodies) {
        for (const ast::Pattern& rep : {star(body, lazy), opt(body, lazy), repeat(body, 0, 3, lazy)}) {
            const std::vector<State> entry = {in.at(2, {7})};
            const auto kept = in.run(atomic(rep), entry);
            ASSERT_EQ(kept.size(), 1u);
            const auto all = in.run(rep, entry);
            const State& want = preferred(all);
            EXPECT_EQ(kept[0].pos, want.pos);
            EXPECT_EQ(bytes_of(kept[0].path), bytes_of(want.path));
        }
    }
}

TEST(SetAtomic, KeepsOnlyTheOutcomeWithTheSmallestPath) {
    Input in("a b c");
    auto greedy = in.run(atomic(star(any())));
    EXPECT_EQ(positions(greedy), (std::vector<size_t>{5}));
    auto lazy = in.run(atomic(star(any(), ast::Greediness::Lazy)));
    EXPECT_EQ(positions(lazy), (std::vector<size_t>{0}));
    // A longest alternation inside keeps its longest outcome.
    auto longest = in.run(atomic(alt({any(), seq({any(), any()})}, ast::AltMode::Longest)));
    EXPECT_EQ(positions(longest), (std::vector<size_t>{3}));
    // Atomic commits: a greedy star that swallows everything leaves nothing for the atom after.
    EXPECT_TRUE(in.run(seq({atomic(star(any())), lit("c")})).empty());
    EXPECT_EQ(positions(in.run(seq({star(any()), lit("c")}))), (std::vector<size_t>{5}));
    // Several input states: one outcome each, then merged.
    auto many = in.run(atomic(star(any())), {in.at(0), in.at(2), in.at(4, {1})});
    EXPECT_EQ(positions(many), (std::vector<size_t>{5}));
    EXPECT_EQ(bytes_of(many[0].path), (std::vector<uint8_t>{1, 254}));
}

// ---- Edit groups -------------------------------------------------------------------------------

TEST(SetWithin, BandedDistanceOverCandidateTokens) {
    Input in("x b c d");
    auto g = within({member(Atom::Literal{"a", identity()}), member(Atom::Literal{"b", identity()})}, 1);
    auto out = in.run(g);
    // Candidates x, b, c (n + k = 3). Ends: after b at cost 1 (x fails "a"), after c? a,b vs
    // x,b,c costs 2 — too dear; after x alone: "a" fails and "b" missing: cost 2.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pos, 3u);
    EXPECT_EQ(bytes_of(out[0].path), (std::vector<uint8_t>{1, 1}));  // cost 1, c - j = 3 - 2
    // A leading extra token costs 1 and is allowed; ending after "a" would cost 2.
    Input lead("z a b");
    out = lead.run(g);
    EXPECT_EQ(positions(out), (std::vector<size_t>{5}));
    EXPECT_EQ(paths(out), (std::vector<std::vector<uint8_t>>{{1, 0}}));
    // A trailing extra token costs 1 too: two ends, the longer one preferred on equal cost.
    Input trail("a b q");
    out = trail.run(g);
    EXPECT_EQ(positions(out), (std::vector<size_t>{1, 3, 5}));
    EXPECT_EQ(paths(out), (std::vector<std::vector<uint8_t>>{{1, 2}, {0, 1}, {1, 0}}));
    // A group never yields a result that consumed no token; no members yields nothing.
    Input one("q");
    EXPECT_EQ(positions(one.run(within({member(Atom::Literal{"a", identity()})}, 1))), (std::vector<size_t>{1}));
    EXPECT_TRUE(one.run(within({}, 3)).empty());
}

TEST(SetWithin, BindsMatchedMembersWithoutHistory) {
    Input in("a q c", {"m", "n"}, {0, 1});
    auto g = within({member(Atom::Literal{"a", identity()}, "m"), member(Atom::Literal{"b", identity()}, "n"),
                     member(Atom::Literal{"c", identity()}, "m")},
                    1);
    auto out = in.run(g);
    const State& best = preferred(out);
    EXPECT_EQ(best.pos, 5u);
    EXPECT_EQ(in.reg(best, "m"), "c");       // the later member's binding wins
    EXPECT_EQ(in.reg(best, "n"), "(unset)");  // its test failed: not recorded
    EXPECT_FALSE(best.history);
    // The preferred outcome: lowest cost, then longest span.
    Input exact("a b", {});
    auto two = exact.run(within({member(Atom::Literal{"a", identity()}), member(Atom::Literal{"b", identity()})}, 2));
    EXPECT_EQ(preferred(two).pos, 3u);
    EXPECT_EQ(bytes_of(preferred(two).path), (std::vector<uint8_t>{0, 0}));
}

// ---- Repetition fixpoint -----------------------------------------------------------------------

TEST(SetUnroll, StopBytesOrderOutcomesByPasses) {
    Input in("a a a");
    auto greedy = in.run(star(lit("a")));
    EXPECT_EQ(positions(greedy), (std::vector<size_t>{0, 1, 3, 5}));
    EXPECT_EQ(paths(greedy), (std::vector<std::vector<uint8_t>>{{255}, {254}, {253}, {252}}));
    EXPECT_EQ(preferred(greedy).pos, 5u);
    auto lazy = in.run(star(lit("a"), ast::Greediness::Lazy));
    EXPECT_EQ(paths(lazy), (std::vector<std::vector<uint8_t>>{{0}, {1}, {2}, {3}}));
    EXPECT_EQ(preferred(lazy).pos, 0u);
    // Option: greedy prefers taking the token, lazy skipping it.
    EXPECT_EQ(preferred(in.run(opt(lit("a")))).pos, 1u);
    EXPECT_EQ(preferred(in.run(opt(lit("a"), ast::Greediness::Lazy))).pos, 0u);
    // Plus: one plain pass first.
    auto plus_out = in.run(plus(lit("a")));
    EXPECT_EQ(positions(plus_out), (std::vector<size_t>{1, 3, 5}));
    EXPECT_TRUE(in.run(plus(lit("b"))).empty());
}

TEST(SetUnroll, ChoiceInTheBodyPutsTheContinueByteFirst) {
    Input in("a b");
    auto out = in.run(star(alt({lit("a"), lit("b")})));
    EXPECT_EQ(positions(out), (std::vector<size_t>{0, 1, 3}));
    // Greedy: continue 0 then the branch byte, stop 1 at the end.
    EXPECT_EQ(paths(out), (std::vector<std::vector<uint8_t>>{{1}, {0, 0, 1}, {0, 0, 0, 1, 1}}));
    EXPECT_EQ(preferred(out).pos, 3u);
    auto lazy = in.run(star(alt({lit("a"), lit("b")}), ast::Greediness::Lazy));
    EXPECT_EQ(paths(lazy), (std::vector<std::vector<uint8_t>>{{0}, {1, 0, 0}, {1, 0, 1, 1, 0}}));
    EXPECT_EQ(preferred(lazy).pos, 0u);
}

// An edit group puts its edits and its end into the path: over one, as over any choice, the
// stop or continue byte comes first, so a lazy loop prefers no pass even where the group's first
// byte (no edit) is below the stop byte, and a greedy one more passes whatever the edits.
TEST(SetUnroll, EditGroupBodiesPutTheContinueByteFirst) {
    Input in("b 1 b 1");
    auto group = within({member(Atom::Literal{"b", identity()}), member(Atom::Literal{"1", identity()})}, 1);
    EXPECT_EQ(preferred(in.run(star(group, ast::Greediness::Lazy))).pos, 0u);
    EXPECT_EQ(preferred(in.run(opt(group, ast::Greediness::Lazy))).pos, 0u);
    EXPECT_EQ(preferred(in.run(star(group))).pos, 7u);
    // After the loop, the next item still decides among its outcomes in preference order.
    EXPECT_EQ(preferred(in.run(seq({star(group, ast::Greediness::Lazy), lit("b")}))).pos, 1u);
    // Inside a greedy loop, the lazy loop's first pass takes nothing and so ends both, whatever
    // the bytes an exact group at the input's end (no edit, no candidate left) would put in.
    Input end("b 1");
    EXPECT_EQ(preferred(end.run(star(star(group, ast::Greediness::Lazy)))).pos, 0u);
}

TEST(SetUnroll, EmptyBodiesEndAndRepeatCountsLimitPasses) {
    Input in("a a a a");
    auto empty_body = in.run(star(ast::Pattern{}));
    EXPECT_EQ(positions(empty_body), (std::vector<size_t>{0}));
    auto nested_empty = in.run(star(opt(lit("z"))));
    EXPECT_EQ(positions(nested_empty), (std::vector<size_t>{0}));
    EXPECT_EQ(positions(in.run(repeat(lit("a"), 2, 2))), (std::vector<size_t>{3}));
    EXPECT_EQ(paths(in.run(repeat(lit("a"), 2, 2))), (std::vector<std::vector<uint8_t>>{{255}}));
    EXPECT_EQ(positions(in.run(repeat(lit("a"), 3, 1))), (std::vector<size_t>{5}));  // most below least
    EXPECT_EQ(positions(in.run(repeat(lit("a"), 1, 3))), (std::vector<size_t>{1, 3, 5}));
    EXPECT_EQ(positions(in.run(repeat(lit("a"), 2, std::nullopt))), (std::vector<size_t>{3, 5, 7}));
    EXPECT_TRUE(in.run(repeat(lit("a"), 5, 9)).empty());
}

// A fixed count past its minimum merges its states without a table: states listed by position
// going up or going down are handed on as they are, and any other listing merges the ones the
// count brought to one position (whitespace between lets states at two positions take the same
// tokens), keeping each first place with the smaller path.
TEST(SetUnroll, AFixedCountMergesOnlyTheStatesItBringsTogether) {
    Input in("a a a a a");
    struct Case {
        std::vector<std::pair<size_t, uint8_t>> states;  // position and one-byte path
        std::vector<size_t> positions;
        std::vector<std::vector<uint8_t>> paths;
    };
    const Case cases[] = {
        {{{0, 1}, {2, 2}, {4, 3}}, {3, 5, 7}, {{1, 255}, {2, 255}, {3, 255}}},
        {{{4, 3}, {2, 2}, {0, 1}}, {7, 5, 3}, {{3, 255}, {2, 255}, {1, 255}}},
        {{{2, 5}, {0, 1}, {1, 3}}, {5, 3}, {{3, 255}, {1, 255}}},
        {{{1, 3}, {2, 5}}, {5}, {{3, 255}}},
        {{{4, 2}, {3, 1}, {0, 4}}, {7, 3}, {{1, 255}, {4, 255}}},
        {{{6, 1}, {0, 2}}, {9, 3}, {{1, 255}, {2, 255}}},
    };
    for (const Case& c : cases) {
        std::vector<State> states;
        for (const auto& [pos, byte] : c.states) states.push_back(in.at(pos, {byte}));
        const auto out = in.run(repeat(lit("a"), 2, 2), std::move(states));
        EXPECT_EQ(positions(out), c.positions);
        EXPECT_EQ(paths(out), c.paths);
    }
}

TEST(SetUnroll, RoutesToOneIdentityKeepTheSmallerPath) {
    // (a | a a)* over four a's reaches each position along several routes; one outcome each.
    Input in("a a a a");
    auto out = in.run(star(alt({lit("a"), seq({lit("a"), lit("a")})})));
    EXPECT_EQ(positions(out), (std::vector<size_t>{0, 1, 3, 5, 7}));
    // The route taking single a's every time is the smallest path to the end.
    EXPECT_EQ(bytes_of(preferred(out).path), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(SetUnroll, NestedRepetitionsStayPolynomial) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "a ";
    Input in(text, {"x"});
    set_engine::UNROLLED = {};
    // ((a*)*)* with a bind inside: a naive expansion would explode; the fixpoint does not.
    auto out = in.run(star(star(star(bind("x", lit("a"))))));
    EXPECT_EQ(out.size(), 301u);  // one outcome per end position (the register follows it)
    EXPECT_EQ(preferred(out).pos, 599u);
    EXPECT_LT(set_engine::UNROLLED.iterations, 5000u);
}

TEST(SetUnroll, PreferenceKeepsCountingPast255Passes) {
    std::string spaced;
    for (int i = 0; i < 600; ++i) spaced += "a ";
    Input big(spaced);
    for (const bool lazy : {false, true}) {
        auto out = big.run(star(lit("a"), lazy ? ast::Greediness::Lazy : ast::Greediness::Greedy));
        ASSERT_EQ(out.size(), 601u);
        // Outcomes come in pass order; greedy ranks every later one first, lazy every earlier one.
        for (size_t k = 1; k < out.size(); ++k) {
            ASSERT_EQ(lazy, out[k - 1].path < out[k].path) << "passes " << k - 1 << " and " << k;
        }
    }
}

TEST(SetUnroll, CountsItsPassesAndTables) {
    Input in("a a");
    set_engine::UNROLLED = {};
    set_engine::FIXPOINT_MAP = {};
    in.run(star(lit("a")));
    EXPECT_EQ(set_engine::UNROLLED.iterations, 3u);  // passes from 0, 1 and 2 tokens; the last yields nothing
    EXPECT_EQ(set_engine::FIXPOINT_MAP.built, 1u);
    EXPECT_EQ(set_engine::FIXPOINT_MAP.entries, 3u);
    EXPECT_EQ(set_engine::FIXPOINT_MAP.past4, 0u);
}

TEST(SetAdvance, DeepTreesRun) {
    Input in("( ( a ) )");
    ast::Pattern p = lit("a");
    for (int i = 0; i < 250; ++i) p = seq({alt({p, lit("zz")}), ast::Pattern{}});
    EXPECT_EQ(preferred(in.run(p, {in.at(4)})).pos, 5u);
    ast::Pattern b = lit("a");
    b = balanced(balanced(b));
    EXPECT_EQ(positions(in.run(b)), (std::vector<size_t>{in.tokens.size()}));
}

// ---- Atom tests --------------------------------------------------------------------------------

TEST(SetAtoms, KindsCompareTheirPayloads) {
    Input in("( [ a");
    EXPECT_TRUE(in.test(Atom::Kind{TokenKind::Open(token::BracketKind::Paren)}, 0));
    EXPECT_FALSE(in.test(Atom::Kind{TokenKind::Open(token::BracketKind::Paren)}, 2));
    EXPECT_TRUE(in.test(Atom::Any{}, 1));
    Input custom("x");
    custom.tokens[0].kind = TokenKind::Custom(3);
    EXPECT_TRUE(custom.test(Atom::Kind{TokenKind::Custom(3)}, 0));
    EXPECT_FALSE(custom.test(Atom::Kind{TokenKind::Custom(4)}, 0));
}

TEST(SetAtoms, ByteClassesLiteralsAndRegisters) {
    Input in("ABC abc 12 \v", {"r", "s"});
    ASSERT_GE(in.tokens.size(), 6u);
    EXPECT_TRUE(in.test(Atom::Literal{"ABC", identity()}, 0));
    EXPECT_FALSE(in.test(Atom::Literal{"ABC", identity()}, 2));
    EXPECT_TRUE(in.test(Atom::Byte{ast::ByteClass::Digit}, 4));
    EXPECT_FALSE(in.test(Atom::Byte{ast::ByteClass::Digit}, 2));
    // A token of one vertical tab is not in the space class.
    Input vt("a\vb");
    for (size_t i = 0; i < vt.tokens.size(); ++i) {
        if (vt.text.substr(vt.tokens[i].start, vt.tokens[i].end - vt.tokens[i].start) == "\v") {
            EXPECT_FALSE(vt.test(Atom::Byte{ast::ByteClass::Space}, i));
        }
    }
    Registers regs = Registers::empty();
    EXPECT_FALSE(in.test(Atom::RegisterEq{"r", identity()}, 0, regs));  // bound nowhere
    regs.set(0, 4, 7);                                                  // r = "abc"
    EXPECT_TRUE(in.test(Atom::RegisterEq{"r", identity()}, 2, regs));
    EXPECT_FALSE(in.test(Atom::RegisterEq{"r", identity()}, 0, regs));
    EXPECT_FALSE(in.test(Atom::RegisterEq{"t", identity()}, 2, regs));  // name not collected
    EXPECT_TRUE(in.test(Atom::RegisterWithin{"r", 3, identity()}, 0, regs));
    EXPECT_FALSE(in.test(Atom::RegisterWithin{"r", 2, identity()}, 0, regs));
    EXPECT_TRUE(in.test(Atom::LiteralWithin{"ABD", 1, identity()}, 0, regs));
    regs.set(0, 4, 99);  // a register span outside the input is an invariant failure
    EXPECT_NE(panic_of([&] { in.test(Atom::RegisterEq{"r", identity()}, 2, regs); }), "(no panic)");
}

TEST(SetAtoms, TokenClassesIntersectSubtractAndNegate) {
    Input in("ab 12 a1");
    const Atom word = Atom::Byte{ast::ByteClass::Word};
    const Atom alpha = Atom::Byte{ast::ByteClass::Alpha};
    const Atom digit = Atom::Byte{ast::ByteClass::Digit};
    EXPECT_TRUE(in.test(cls({}, {}, {}, true), 0));  // negation of a class that never matches
    EXPECT_FALSE(in.test(cls({}), 0));
    EXPECT_TRUE(in.test(cls({digit, alpha}, {word}), 0));
    EXPECT_FALSE(in.test(cls({digit, alpha}, {alpha}), 2));
    EXPECT_FALSE(in.test(cls({word}, {}, {digit}), 2));
    EXPECT_TRUE(in.test(cls({word}, {}, {digit}), 4));
    EXPECT_FALSE(in.test(cls({word}, {}, {digit}, true), 4));
}

TEST(SetAtoms, MagnitudesAbsoluteAndRelative) {
    Input in("1000 abcd x");
    EXPECT_TRUE(in.test(Atom::Magnitude{ast::MagPred{ast::MagPred::Ge{300}}}, 0));  // log10(1000) = 3
    EXPECT_FALSE(in.test(Atom::Magnitude{ast::MagPred{ast::MagPred::Ge{301}}}, 0));
    EXPECT_TRUE(in.test(Atom::Magnitude{ast::MagPred{ast::MagPred::Le{200}}}, 2));  // log2(4) = 2
    EXPECT_TRUE(in.test(Atom::KindMag{TokenKind::Word, ast::MagPred{ast::MagPred::Ge{200}}}, 2));
    EXPECT_FALSE(in.test(Atom::KindMag{TokenKind::Number, ast::MagPred{ast::MagPred::Ge{0}}}, 2));

    const ast::Delta sigma{ast::Delta::Sigmas{100}};
    const ast::Delta orders{ast::Delta::Orders{50}};
    auto above = [](ast::Scope s, ast::Delta d) {
        return Atom::Magnitude{ast::MagPred{ast::MagPred::Above{std::move(s), d}}};
    };
    const ast::Scope window{ast::Scope::Window{}};
    EXPECT_FALSE(in.test(above(window, orders), 2));  // no context field
    std::vector<engine::ContextReading> ctx(in.tokens.size());
    in.fields.context = &ctx;
    ctx[0] = {3.0f, 9.0f, 1};
    EXPECT_TRUE(in.test(above(window, ast::Delta{ast::Delta::Orders{-100}}), 2));  // 2 >= 3 - 1
    EXPECT_FALSE(in.test(above(window, orders), 2));                               // 2 < 3.5
    EXPECT_FALSE(in.test(above(window, sigma), 2));  // count 1: no deviation
    ctx[0] = {4.0f, 8.0f, 2};                        // variance 0
    EXPECT_FALSE(in.test(above(window, sigma), 2));
    ctx[0] = {2.0f, 4.0f, 2};  // values 0 and 2: mean 1, deviation 1
    EXPECT_TRUE(in.test(above(window, sigma), 2));
    EXPECT_FALSE(in.test(above(window, orders), 0));  // no earlier token
    // Relation scopes need the relation context.
    EXPECT_FALSE(in.test(above(ast::Scope{ast::Scope::Regime{}}, orders), 2));
    std::vector<engine::RelationReadings> rel(in.tokens.size());
    rel[2].regime = {1.0f, 1.0f, 1};
    engine::RelationView view{rel, {}, {}};
    in.fields.relation = &view;
    EXPECT_TRUE(in.test(above(ast::Scope{ast::Scope::Regime{}}, orders), 2));
    EXPECT_FALSE(in.test(above(ast::Scope{ast::Scope::Echo{}}, orders), 2));  // count 0
}

TEST(SetAtoms, SpectralTexturesAndMissingAnalyses) {
    Input in("abc");
    const Atom texture = Atom::Spectral{ast::SpectralPred{ast::SpectralPred::Texture{ast::TextureClass::Data}}};
    EXPECT_FALSE(in.test(texture, 0));  // no spectral field: false, as a missing analysis
    EXPECT_FALSE(in.test(Atom::RegisterKin{"r", ast::Grain::Token}, 0));
    engine::SpectralSignature sig;
    sig.values[14] = 0.31f;
    sig.values[11] = 0.69f;
    EXPECT_EQ(set_engine::texture_class(sig), 3);
    engine::SpectralSignature prose;
    prose.values[11] = 0.8f;
    prose.values[12] = 0.2f;
    EXPECT_EQ(set_engine::texture_class(prose), 0);
    engine::SpectralSignature space;
    space.values[12] = 1.0f;
    EXPECT_EQ(set_engine::texture_class(space), 4);
    for (auto c : {ast::TextureClass::Prose, ast::TextureClass::Code, ast::TextureClass::Math, ast::TextureClass::Data}) {
        EXPECT_FALSE(set_engine::spectral_holds(ast::SpectralPred{ast::SpectralPred::Texture{c}}, space, {}, 0, 1));
    }
    const std::vector<uint32_t> onsets = {2, 9};
    const ast::SpectralPred onset{ast::SpectralPred::Onset{}};
    EXPECT_TRUE(set_engine::spectral_holds(onset, space, onsets, 0, 3));
    EXPECT_FALSE(set_engine::spectral_holds(onset, space, onsets, 3, 9));
    sig.period = 4;
    EXPECT_TRUE(set_engine::spectral_holds(ast::SpectralPred{ast::SpectralPred::PeriodEq{4}}, sig, {}, 0, 1));
    EXPECT_TRUE(set_engine::spectral_holds(ast::SpectralPred{ast::SpectralPred::PeriodAny{}}, sig, {}, 0, 1));
    sig.values[25] = 0.5f;
    EXPECT_TRUE(set_engine::spectral_holds(ast::SpectralPred{ast::SpectralPred::EntropyGe{50}}, sig, {}, 0, 1));
    EXPECT_FALSE(set_engine::spectral_holds(ast::SpectralPred{ast::SpectralPred::EntropyLe{49}}, sig, {}, 0, 1));
}

TEST(SetAtoms, SinceComparesExactNanoseconds) {
    Input in("2024-01-02T10:00:00Z 2024-01-02T11:00:00Z 2024-01-02T11:00:00.000000001Z 10:00:00", {"t"});
    std::vector<size_t> ts;
    for (size_t i = 0; i < in.tokens.size(); ++i) {
        if (in.tokens[i].kind == TokenKind::Timestamp) ts.push_back(i);
    }
    ASSERT_EQ(ts.size(), 4u);
    Registers regs = Registers::empty();
    regs.set(0, in.tokens[ts[0]].start, in.tokens[ts[0]].end);
    auto since = [](ast::Cmp c, bool negative = false) {
        return Atom::Since{c, ast::Signed{typed::Decimal::from_i64(3'600'000'000'000), negative}, "t"};
    };
    EXPECT_FALSE(in.test(since(ast::Cmp::Gt), ts[1], regs));
    EXPECT_TRUE(in.test(since(ast::Cmp::Eq), ts[1], regs));
    EXPECT_TRUE(in.test(since(ast::Cmp::Gt), ts[2], regs));
    EXPECT_TRUE(in.test(since(ast::Cmp::Lt, true), 0, Registers::empty()) == false);  // unbound register
    // Negative differences: the register after the token.
    Registers late = Registers::empty();
    late.set(0, in.tokens[ts[1]].start, in.tokens[ts[1]].end);
    EXPECT_TRUE(in.test(since(ast::Cmp::Eq, true), ts[0], late));
    EXPECT_TRUE(in.test(since(ast::Cmp::Lt), ts[0], late));
    // A bare time has no instant.
    Registers bare = Registers::empty();
    bare.set(0, in.tokens[ts[3]].start, in.tokens[ts[3]].end);
    EXPECT_FALSE(in.test(since(ast::Cmp::Ne), ts[1], bare));
    EXPECT_FALSE(in.test(since(ast::Cmp::Ne), 1, regs));  // not a timestamp token
}

// The pair field and spectral field are read through their views; fake fields stand in here.
std::optional<size_t> unit_by_offset(const void* field, uint32_t offset) {
    const auto& starts = *static_cast<const std::vector<uint32_t>*>(field);
    for (size_t u = 0; u < starts.size(); ++u) {
        if (starts[u] == offset) return u;
    }
    return std::nullopt;
}

engine::SpectralSignature entropy_by_start(const void* field, uint32_t start, uint32_t) {
    engine::SpectralSignature sig;
    sig.values[25] = start == 0 ? 0.9f : 0.1f;
    (void)field;
    return sig;
}

TEST(SetAtoms, KinReadsUnitTypesAndKinClasses) {
    Input in("a b c d", {"r"});  // units start at the tokens a, b, c, d
    std::vector<uint32_t> starts = {0, 2, 4, 6};
    std::vector<uint32_t> types = {0, 1, 0, 2};
    std::vector<uint16_t> kin = {5, 5, 16};
    engine::PairView pair{&starts, unit_by_offset, types, kin};
    const Atom k = Atom::RegisterKin{"r", ast::Grain::Token};
    Registers regs = Registers::empty();
    regs.set(0, 0, 1);  // r = "a", type 0
    EXPECT_FALSE(in.test(k, 4, regs));  // no pair field at that grain
    in.fields.pairs[1] = &pair;
    EXPECT_TRUE(in.test(k, 4, regs));   // same type
    EXPECT_TRUE(in.test(k, 2, regs));   // types 0 and 1 share kin class 5
    EXPECT_FALSE(in.test(k, 6, regs));  // type 2 has no kin class
    EXPECT_FALSE(in.test(k, 4));        // unbound register
    regs.set(0, 1, 1);                  // a start no unit holds
    EXPECT_FALSE(in.test(k, 4, regs));
    types.pop_back();  // a unit index past the type list is an invariant failure
    engine::PairView short_types{&starts, unit_by_offset, types, kin};
    in.fields.pairs[1] = &short_types;
    regs.set(0, 0, 1);
    EXPECT_NE(panic_of([&] { in.test(k, 6, regs); }), "(no panic)");
}

TEST(SetAtoms, SpectralAtomsReadTheSignatureOfTheTokenBytes) {
    Input in("ab cd");
    const Atom high = Atom::Spectral{ast::SpectralPred{ast::SpectralPred::EntropyGe{80}}};
    engine::SpectralView view{nullptr, entropy_by_start, {}};
    in.fields.spectral = &view;
    EXPECT_TRUE(in.test(high, 0));
    EXPECT_FALSE(in.test(high, 2));
    // The atom inside a class and an edit group is the same test.
    EXPECT_EQ(positions(in.run(seq({atom(cls({high})), any()}))), (std::vector<size_t>{3}));
}

TEST(SetAtoms, KeyScopedMagnitudesReadTheKeyedReadingAtTheRegister) {
    Input in("1000 x 10", {"k"});
    std::vector<engine::RelationReadings> rel(in.tokens.size());
    std::vector<engine::ContextReading> keyed(in.tokens.size());
    keyed[2] = {1.0f, 1.0f, 1};  // at the token x
    engine::RelationView view{rel, keyed, {}};
    in.fields.relation = &view;
    const Atom above = Atom::Magnitude{ast::MagPred{ast::MagPred::Above{ast::Scope{ast::Scope::Key{"k"}},
                                                                        ast::Delta{ast::Delta::Orders{0}}}}};
    Registers regs = Registers::empty();
    EXPECT_FALSE(in.test(above, 0, regs));  // k unbound
    regs.set(0, 5, 6);                      // k = "x": its token reads mean 1
    EXPECT_TRUE(in.test(above, 0, regs));   // magnitude 3 >= 1
    EXPECT_TRUE(in.test(above, 4, regs));   // magnitude 1 >= 1
    regs.set(0, 0, 4);                      // k = "1000": no keyed reading there (count 0)
    EXPECT_FALSE(in.test(above, 0, regs));
}

// Kind predicates go through clause evaluation (engine/neighbours.h); only the kind check and the
// empty predicate are this engine's own.
TEST(SetAtoms, KindPredicateThroughClauseEvaluation) {
    Input in("abc 12");
    typed::TypedPred none{TokenKind::Word, {}};
    EXPECT_TRUE(in.test(Atom::KindPred{TokenKind::Word, none}, 0));
    EXPECT_FALSE(in.test(Atom::KindPred{TokenKind::Number, none}, 0));
}

// ---- Zero-width filters ------------------------------------------------------------------------

TEST(SetZeroWidth, LineAndInputAnchorsReadTheUpcomingToken) {
    Input in("a b\n \t c d ");
    // The text each passing state's upcoming token has, tried from every token.
    auto passing = [&](ast::AnchorKind k) {
        std::vector<State> from;
        for (size_t i = 0; i <= in.tokens.size(); ++i) from.push_back(in.at(i));
        std::vector<std::string> texts;
        for (const State& s : in.run(seq({anchor(k), any()}), std::move(from))) {
            const token::Token& t = in.tokens[s.pos - 1];
            texts.push_back(in.text.substr(t.start, t.end - t.start));
        }
        return texts;
    };
    using V = std::vector<std::string>;
    // States standing on whitespace before a token test that token, so it passes twice.
    EXPECT_EQ(passing(ast::AnchorKind::LineStart{}), (V{"a", "c", "c"}));
    EXPECT_EQ(passing(ast::AnchorKind::LineEnd{}), (V{"b", "b", "d", "d"}));
    EXPECT_EQ(passing(ast::AnchorKind::InputStart{}), (V{"a"}));
    EXPECT_EQ(passing(ast::AnchorKind::InputEnd{}), (V{"d", "d"}));
    // No significant token left: every anchor that tests a token fails; \K and \G test none
    // and hold there too, as the single-pass engine has them.
    const auto at_end = [&](ast::AnchorKind k) { return in.run(anchor(k), {in.at(in.tokens.size() - 1)}).size(); };
    EXPECT_EQ(at_end(ast::AnchorKind::LineStart{}), 0u);
    EXPECT_EQ(at_end(ast::AnchorKind::InputEnd{}), 0u);
    EXPECT_EQ(at_end(ast::AnchorKind::ResetStart{}), 1u);
    EXPECT_EQ(at_end(ast::AnchorKind::Resume{}), 1u);
    Input vt("x\v a");
    EXPECT_TRUE(vt.run(seq({any(), anchor(ast::AnchorKind::LineStart{})})).empty());
}

TEST(SetZeroWidth, GuardsAndLookarounds) {
    Input in("a b c");
    EXPECT_EQ(positions(in.run(seq({guard("c"), any()}))), (std::vector<size_t>{1}));
    EXPECT_TRUE(in.run(seq({guard("c", true), any()})).empty());
    EXPECT_TRUE(in.run(guard("a"), {in.at(2)}).empty());  // read from the upcoming token on
    std::vector<std::string> absent = {"zz"};
    in.ctx.absent = &absent;
    EXPECT_EQ(in.run(guard("zz", true), {in.at(0), in.at(2)}).size(), 2u);
    EXPECT_EQ(positions(in.run(seq({ahead(lit("a")), any()}))), (std::vector<size_t>{1}));
    EXPECT_TRUE(in.run(seq({ahead(lit("b")), any()})).empty());
    EXPECT_EQ(positions(in.run(seq({behind(lit("a")), any()}), {in.at(1)})), (std::vector<size_t>{3}));
    EXPECT_TRUE(in.run(seq({behind(lit("b")), any()}), {in.at(1)}).empty());
    EXPECT_EQ(positions(in.run(forward(lit("c"), 3))), (std::vector<size_t>{0}));
    EXPECT_TRUE(in.run(forward(lit("c"), 2)).empty());
}

}  // namespace

// ---- Differential oracle: the single-pass engine ------------------------------------------------

namespace {

// The set engine's answer for one anchored attempt: the preferred final state (smallest path,
// then the larger end), its end when it consumed something.
std::optional<size_t> set_end(const Input& in, const ast::Pattern& p, size_t start) {
    auto out = in.run(p, {in.at(start)});
    if (out.empty()) return std::nullopt;
    const State& best = preferred(out);
    if (best.pos <= start) return std::nullopt;
    return best.pos;
}

TEST(SetOracle, AgreesWithTheSinglePassEngineOnPreferredEnds) {
    Input in("a b a a b c a b b a c");
    const std::vector<size_t> sig = nfa::Stitched::significant_of(in.tokens);
    const auto lazy = ast::Greediness::Lazy;
    const std::vector<ast::Pattern> patterns = {
        seq({lit("a"), lit("b")}),
        star(lit("a")),
        seq({star(any()), lit("b")}),
        seq({star(any(), lazy), lit("b")}),
        seq({plus(alt({lit("a"), lit("b")})), opt(lit("c"))}),
        seq({opt(lit("a"), lazy), lit("b")}),
        alt({seq({lit("a"), lit("b")}), seq({lit("a"), lit("b"), lit("a")})}),
        alt({lit("a"), seq({lit("a"), lit("b")})}),
        repeat(alt({lit("a"), lit("b")}), 2, 4),
        repeat(any(), 1, 3, lazy),
        seq({star(seq({lit("a"), opt(lit("b"))})), lit("c")}),
        star(alt({lit("a"), seq({lit("a"), lit("b")}), ast::Pattern{}})),
        seq({bind("x", any()), star(any(), lazy), reg_eq("x")}),
    };
    for (const auto& p : patterns) {
        auto prog = nfa::compile_unless(p, false);
        ASSERT_TRUE(prog) << ast::debug(p);
        Input named(in.text);
        named.names.clear();
        p.collect_capture_names(named.names);
        named.ctx.names = named.names;
        for (size_t s = 0; s < sig.size(); ++s) {
            auto a = nfa::ThreadList::make(prog->insts.size(), prog->reads_registers, typed::read_clock());
            auto b = nfa::ThreadList::make(prog->insts.size(), prog->reads_registers, typed::read_clock());
            nfa::Stitched st{in.tokens, sig};
            auto r = nfa::find_leftmost_ending(*prog, in.text, st, s, {}, s + 1, a, b);
            std::optional<size_t> want;
            if (r && r->regs[1] > s) want = sig[r->regs[1] - 1] + 1;
            EXPECT_EQ(set_end(named, p, sig[s]), want) << ast::debug(p) << " from significant " << s;
        }
    }
}

}  // namespace

}  // namespace test_set_engine
