// The pool's lock-free containers against simple oracles: single-threaded differential runs
// against a std::deque, and multi-threaded runs in which every job must come out exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "vantrel/arena.h"
#include "vantrel/deque.h"

namespace test_vantrel_queues {

using namespace vantrel::sched;

namespace {

// Gives each JobRef a real function pointer; these tests only move jobs around and never run them.
void dummy(void*) {}

// The id travels in the data pointer, which is never dereferenced, so a job can be recognised
// after any number of moves without owning memory.
job::QueuedJob make_job(uint64_t id, uint8_t hint = 0) {
    return job::QueuedJob{job::JobRef{&dummy, reinterpret_cast<void*>(id)}, job::Hints{hint, 255, 1}};
}
uint64_t id_of(const job::QueuedJob& j) { return reinterpret_cast<uint64_t>(j.job.data); }

// Owner pushes and pops at the back, thieves take from the front: a mutex-protected deque
// gives the same answers in a single thread.
template <class Deque>
void differential_single_thread(Deque& d, size_t capacity) {
    std::deque<uint64_t> oracle;
    // A fixed seed gives the same sequence of operations on every run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(7);
    uint64_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        // Removals come up twice as often as pushes, so the run passes through the empty state
        // again and again.
        int op = int(rng() % 3);
        if (op == 0) {
            bool pushed = d.push(make_job(next, uint8_t(next % 7)));
            // In one thread a push may be refused only when the deque is really full, so the
            // answer must match the oracle exactly.
            EXPECT_EQ(pushed, oracle.size() < capacity);
            if (pushed) oracle.push_back(next);
            // The id advances even after a refused push. A job that was refused but stored anyway
            // would later surface under an id the oracle does not hold.
            ++next;
        } else if (op == 1) {
            auto j = d.pop();
            if (oracle.empty()) {
                EXPECT_FALSE(j.has_value());
            } else {
                ASSERT_TRUE(j.has_value());
                EXPECT_EQ(id_of(*j), oracle.back());
                // Shows that the hints move together with the job: id 10 was pushed with hint 3
                // and must come back with 3.
                EXPECT_EQ(j->hints.hint_b, oracle.back() % 7);
                oracle.pop_back();
            }
        } else {
            StealResult r = d.steal();
            if (oracle.empty()) {
                // Without a competing thread a steal must give a definite answer; Retry fails the
                // check here and in the branch below.
                EXPECT_EQ(r.kind, Steal::Empty);
            } else {
                ASSERT_EQ(r.kind, Steal::Success);
                EXPECT_EQ(id_of(r.job), oracle.front());
                oracle.pop_front();
            }
        }
    }
}

// One owner pushing and popping, several thieves stealing: every job is taken exactly once.
template <class Deque>
void stress_owner_and_thieves(Deque& d, int thieves, uint64_t jobs) {
    // Ids start at 1, so there is one slot more than there are jobs and slot 0 stays unused.
    std::vector<std::atomic<uint32_t>> seen(jobs + 1);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> taken{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < thieves; ++t) {
        ts.emplace_back([&] {
            // Both conditions are needed: an empty deque may fill again while the owner is
            // pushing, and jobs may remain when the flag is seen.
            while (!done.load() || !d.empty()) {
                StealResult r = d.steal();
                if (r.kind == Steal::Success) {
                    seen[id_of(r.job)].fetch_add(1);
                    taken.fetch_add(1);
                }
            }
        });
    }
    std::mt19937 rng(11);
    for (uint64_t id = 1; id <= jobs;) {
        // When the deque is full the same id is tried again on the next pass. The owner also pops
        // on about a third of the passes, so it makes room even if no thief gets to run.
        if (d.push(make_job(id))) ++id;
        if (rng() % 3 == 0) {
            if (auto j = d.pop()) {
                seen[id_of(*j)].fetch_add(1);
                taken.fetch_add(1);
            }
        }
    }
    // The owner takes what the thieves have left before it raises done, so no job depends on a
    // thief still being active.
    while (auto j = d.pop()) {
        seen[id_of(*j)].fetch_add(1);
        taken.fetch_add(1);
    }
    done.store(true);
    for (auto& t : ts) t.join();
    EXPECT_EQ(taken.load(), jobs);
    // The total alone would miss one job lost and another taken twice, since the two errors cancel
    // out; the count per id finds both.
    for (uint64_t id = 1; id <= jobs; ++id) ASSERT_EQ(seen[id].load(), 1u) << "job " << id;
}

}  // namespace

TEST(Deques, FclMatchesTheOracleInOneThread) {
    FclDeque d(8);
    // The oracle's limit must equal the capacity given to the deque, or the check on refused
    // pushes compares different sizes.
    differential_single_thread(d, 8);
}

TEST(Deques, KhlMatchesTheOracleInOneThread) {
    KhlDeque d(8);
    differential_single_thread(d, 8);
}

TEST(Deques, FclEveryJobOnceUnderThieves) {
    // Small on purpose for the load: 200,000 jobs through 64 cells reuse each cell about 3,125
    // times, so wrap-around is tested under contention.
    FclDeque d(64);
    stress_owner_and_thieves(d, 3, 200000);
}

TEST(Deques, KhlEveryJobOnceUnderThieves) {
    KhlDeque d(64);
    stress_owner_and_thieves(d, 3, 200000);
}

TEST(Deques, LastElementGoesToOwnerOrThiefNotBoth) {
    for (int flavour = 0; flavour < 2; ++flavour) {
        FclDeque f(4);
        KhlDeque k(4);
        // The deques are kept between rounds, so the indices go on rising and the contested job
        // moves through all four cells.
        for (int round = 0; round < 1000; ++round) {
            std::atomic<int> got{0};
            bool pushed = flavour ? k.push(make_job(1)) : f.push(make_job(1));
            ASSERT_TRUE(pushed);
            std::thread thief([&] {
                // Retry says neither that a job was taken nor that the deque is empty, so the
                // thief repeats until it has one of those answers.
                StealResult r = flavour ? k.steal() : f.steal();
                while (r.kind == Steal::Retry) r = flavour ? k.steal() : f.steal();
                if (r.kind == Steal::Success) got.fetch_add(1);
            });
            // The owner pops while the thief steals, and both want the only job. A count of 2
            // would mean it was handed out twice, 0 that it was lost.
            if (flavour ? k.pop().has_value() : f.pop().has_value()) got.fetch_add(1);
            thief.join();
            ASSERT_EQ(got.load(), 1) << "round " << round;
        }
    }
}

// Push has two conditions: the indices must show room, and the cell itself must have been
// released. The test satisfies them one after the other.
TEST(Deques, KhlPushRefusesACellAThiefStillCopies) {
    KhlDeque d(4);
    for (uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(d.push(make_job(i)));
    EXPECT_FALSE(d.push(make_job(5)));  // full
    // A thief has claimed index 0 but not yet released its cell.
    d.head.fetch_add(1);
    // The indices now show three jobs in four cells, yet the push must fail, since writing would
    // overwrite a cell that is still being read.
    EXPECT_FALSE(d.push(make_job(5)));
    // Releasing the cell (what the thief does after copying) makes room.
    d.buf[0].w[0].store(4);
    EXPECT_TRUE(d.push(make_job(5)));
}

TEST(Rings, MatchTheOracleAndRejectWhenFull) {
    VantrelRing mailbox(16);
    for (uint64_t i = 1; i <= 16; ++i) ASSERT_TRUE(mailbox.push(make_job(i)));
    EXPECT_FALSE(mailbox.push(make_job(17)));
    // Filled with the same 16 ids, so the random run begins at the full edge. Id 17 was refused
    // above and can be used again.
    std::deque<uint64_t> oracle;
    for (uint64_t i = 1; i <= 16; ++i) oracle.push_back(i);
    std::mt19937 rng(3);
    uint64_t next = 17;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            bool ok = mailbox.push(make_job(next, 3));
            EXPECT_EQ(ok, oracle.size() < 16);
            if (ok) oracle.push_back(next);
            ++next;
        } else {
            auto j = mailbox.pop();
            // Stops the test on a mismatch, because reading the front of an empty oracle would be
            // undefined.
            ASSERT_EQ(j.has_value(), !oracle.empty());
            if (j) {
                EXPECT_EQ(id_of(*j), oracle.front());
                oracle.pop_front();
            }
        }
    }
}

TEST(Rings, ManyProducersAndConsumersTakeEveryJobOnce) {
    VantrelRing ring(64);
    constexpr int PRODUCERS = 3, CONSUMERS = 3;
    constexpr uint64_t PER = 50000;
    std::vector<std::atomic<uint32_t>> seen(PRODUCERS * PER + 1);
    std::atomic<uint64_t> consumed{0};
    std::vector<std::thread> ts;
    for (int p = 0; p < PRODUCERS; ++p)
        ts.emplace_back([&, p] {
            // Each producer has its own range of ids: 1 to 50,000, then 50,001 to 100,000, then
            // 100,001 to 150,000. A doubled id can therefore only come from the ring.
            for (uint64_t i = 0; i < PER; ++i)
                while (!ring.push(make_job(p * PER + i + 1))) std::this_thread::yield();
        });
    for (int c = 0; c < CONSUMERS; ++c)
        ts.emplace_back([&] {
            // Consumers stop on the shared count, not on an empty ring, since the ring can run
            // empty while producers are still working. A lost job would keep them looping.
            while (consumed.load() < PRODUCERS * PER) {
                if (auto j = ring.pop()) {
                    seen[id_of(*j)].fetch_add(1);
                    consumed.fetch_add(1);
                }
            }
        });
    for (auto& t : ts) t.join();
    for (uint64_t id = 1; id <= PRODUCERS * PER; ++id) ASSERT_EQ(seen[id].load(), 1u);
}

TEST(Deques, KGatingVerdictIsTakenOnceAndCanBePinned) {
    auto t = k_gating::run_calibration();
    EXPECT_EQ(t.verdict, t.ring_ns < t.deque_ns);
    bool v = k_gating::verdict();
    EXPECT_EQ(k_gating::verdict(), v);
    // The flavour is chosen when an AdaptiveDeque is built, so the pin has to be set before each
    // constructor.
    k_gating::force_verdict(true);
    AdaptiveDeque khl(8);
    EXPECT_FALSE(khl.fcl_active());
    k_gating::force_verdict(false);
    AdaptiveDeque fcl(8);
    EXPECT_TRUE(fcl.fcl_active());
    // Lifting the pin must not touch deques that exist already: khl still stores its job outside
    // its fcl member.
    k_gating::force_verdict(std::nullopt);
    ASSERT_TRUE(khl.push(make_job(1)));
    EXPECT_TRUE(khl.fcl.empty());
    EXPECT_EQ(id_of(*khl.pop()), 1u);
}

TEST(Stealing, StartTierFollowsBuddiesAndGroups) {
    arena_local::ArenaShared arena(0, 12, 12, 4);
    arena_local::WorkerCtx thief;
    thief.arena = &arena;
    thief.index = 5;
    thief.group = 4;
    // The context is filled in by hand, and its tier pointers are borrowed from the arena, which
    // therefore has to outlive it.
    for (int t = 0; t < 4; ++t) thief.tiers[t] = arena.tiers[5][t].get();
    struct Case {
        uint32_t victim;
        uint32_t first_visible_tier;
    } cases[] = {{4, 0}, {6, 1}, {9, 3}};
    // For thief 5, victim 4 is the other half of its pair and shows every tier. Victim 6 is in the
    // same block of four, 4 to 7, and shows tiers 1 to 3. Victim 9 is in the next block and shows
    // only tier 3.
    for (const auto& c : cases) {
        for (uint32_t tier = 0; tier < 4; ++tier) {
            // The id names the tier, so a job taken from the wrong one is noticed.
            ASSERT_TRUE(arena.tiers[c.victim][tier]->push(make_job(100 + tier)));
            auto got = thief.steal_from_peer_tiered(c.victim);
            if (tier >= c.first_visible_tier) {
                ASSERT_TRUE(got.has_value()) << "victim " << c.victim << " tier " << tier;
                EXPECT_EQ(id_of(*got), 100 + tier);
            } else {
                EXPECT_FALSE(got.has_value()) << "victim " << c.victim << " tier " << tier;
                // The refused job must still lie where it was pushed; popping it also leaves the
                // tier empty again.
                ASSERT_TRUE(arena.tiers[c.victim][tier]->pop().has_value());
            }
        }
    }
    // Only successful steals count: four tiers from victim 4, one from victim 9.
    EXPECT_EQ(arena.stats[4].stolen_from.load(), 4u);
    EXPECT_EQ(arena.stats[9].stolen_from.load(), 1u);
    EXPECT_EQ(thief.last_victim, 9u);
    EXPECT_FALSE(thief.steal_from_peer_tiered(5).has_value());  // never itself
    // An index beyond the table must give no job instead of reading past its end.
    EXPECT_FALSE(thief.steal_from_peer_tiered(999).has_value());
}

TEST(Stealing, MailboxWithSixteenJobsRejectsTheSeventeenth) {
    arena_local::ArenaShared arena(0, 2, 2, 1);
    arena_local::WorkerCtx ctx;
    ctx.arena = &arena;
    ctx.index = 0;
    for (uint64_t i = 1; i <= 16; ++i) ASSERT_TRUE(ctx.push_to_mailbox(1, make_job(i)));
    EXPECT_FALSE(ctx.push_to_mailbox(1, make_job(17)));
    // table_size() is the first index out of range, so this push has no mailbox to go to and must
    // be refused.
    EXPECT_FALSE(ctx.push_to_mailbox(arena.table_size(), make_job(18)));
    EXPECT_TRUE(MAILBOX_EVER_USED.load());
}

}  // namespace test_vantrel_queues
