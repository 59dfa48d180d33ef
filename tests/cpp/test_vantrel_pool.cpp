// Jobs, latches, waits, the pool and joins: results, exceptions, nesting, contention from many
// outside threads, sleep and wake, shutdown and fork.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/arena.h"
#include "vantrel/join.h"
#include "vantrel/latch.h"
#include "vantrel/plan.h"
#include "vantrel/sleep.h"
#include "vantrel/trace.h"

namespace test_vantrel_pool {

using namespace vantrel;
using namespace vantrel::sched;

namespace {

// fib and the throwing joins share this plan; the serial case in ResultsFromOutsideAndFromWorkers
// makes the same one and changes only width_cap.
plan::JobPlan forking_plan() { return plan::JobPlan::make(1000); }

// Each call with n of 2 or more opens one join, so a single call builds a deep tree of nested
// joins: fib(20) opens 10,945 of them. A lost or doubled half changes the sum.
uint64_t fib(uint64_t n) {
    if (n < 2) return n;
    // Both lambdas capture n by reference, so the join must not return before both halves have
    // finished.
    auto [a, b] = arena::local_join_context(forking_plan(), [&] { return fib(n - 1); }, [&] { return fib(n - 2); });
    return a + b;
}

// The atomic makes Counter non-copyable, so a job built from one has to refer to the original
// object. That is why runs can be read from the test's own variable afterwards, even when several
// workers add to it at once.
struct Counter {
    std::atomic<int> runs{0};
    void operator()() { runs.fetch_add(1); }
};

}  // namespace

TEST(Jobs, StackJobStoresResultOrExceptionAndSetsItsLatch) {
    trace::force_enabled(true);
    // Records belong to the calling thread and are limited to the last KEEP, so the growth check
    // below needs this thread to hold fewer than KEEP records here.
    size_t before = trace::thread_records().size();
    auto boom = [] { throw std::runtime_error("leaf failed"); };
    job::StackJob<latch::LockLatch> j(job::thunk_of(boom));
    job::JobRef r = j.as_job_ref();
    // run() keeps the exception inside the job instead of letting it out; into_result() rethrows
    // it further down.
    r.run();
    // The latch has to be set even though the closure threw, or a thread waiting for this job
    // would never go on.
    EXPECT_TRUE(j.latch.probe());
    auto recs = trace::thread_records();
    ASSERT_GT(recs.size(), before);
    EXPECT_EQ(recs.back().kind, 20);
    trace::force_enabled(false);
    try {
        j.into_result();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "leaf failed");
    }
    // The first run consumed the closure. A second run through the same ref has nothing to call
    // and throws Panic straight to the caller, not into the stored result.
    try {
        r.run();
        FAIL();
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "closure already taken");
    }
    Counter c;
    job::StackJob<latch::LockLatch> never(job::thunk_of(c));
    try {
        never.into_result();
        FAIL();
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "JobResult was never written");
    }
    // The failed into_result() must leave the closure in place, so the job can still run
    // afterwards and the count reaches exactly 1.
    never.run_inline();
    EXPECT_EQ(c.runs.load(), 1);
    try {
        job::CompactJobRef::null().run();
        FAIL();
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "CompactJobRef::null() must never be executed");
    }
}

// An owner goes to sleep in two steps, UNSET to SLEEPY and SLEEPY to SLEEPING. A set() that lands
// between them changes the state, so the second step fails and the owner knows not to park. Both
// latch types are walked through this by hand on one thread.
TEST(Latches, SetBetweenOwnerTransitionsStopsTheOwnerFromSleeping) {
    auto parker = sleep::make_parker(0, sleep::NO_STRATEGY);
    latch::SpinLatch spin(parker);
    uint8_t s = latch::UNSET;
    ASSERT_TRUE(spin.state.compare_exchange_strong(s, latch::SLEEPY));
    spin.set();
    // compare_exchange_strong writes the value it found into s when it fails, so the expected
    // state is set anew before each attempt.
    s = latch::SLEEPY;
    EXPECT_FALSE(spin.state.compare_exchange_strong(s, latch::SLEEPING));
    EXPECT_EQ(parker->wake_counter.load(), 0u);  // no wake was sent

    sleep::Parker owner;
    owner.thread = sleep::current_thread();
    latch::JoinLatch join(&owner);
    ASSERT_TRUE(join.transition(latch::UNSET, latch::SLEEPY));
    join.set();
    EXPECT_FALSE(join.transition(latch::SLEEPY, latch::SLEEPING));
    EXPECT_TRUE(join.probe());
    // Moving through the states must leave the owner pointer readable and unchanged.
    EXPECT_EQ(join.owner(), &owner);
    // The owner never reached SLEEPING, so set() had nobody to wake and the counter stays at zero.
    EXPECT_EQ(owner.wake_counter.load(), 0u);
}

TEST(Latches, SleepingOwnersAreWoken) {
    for (int round = 0; round < 100; ++round) {
        auto parker = sleep::make_parker(0, sleep::NO_STRATEGY);
        latch::SpinLatch spin(parker);
        // Holds the setter back until the owner has reached SLEEPING. Without it set() could land
        // earlier, the exchanges below would fail, and the wake count would not be fixed at 1.
        std::atomic<bool> ready{false};
        std::thread setter([&] {
            while (!ready.load()) std::this_thread::yield();
            spin.set();
        });
        uint8_t s = latch::UNSET;
        ASSERT_TRUE(spin.state.compare_exchange_strong(s, latch::SLEEPY));
        // A successful exchange leaves s at UNSET, so the next expected state has to be written
        // in.
        s = latch::SLEEPY;
        ASSERT_TRUE(spin.state.compare_exchange_strong(s, latch::SLEEPING));
        ready.store(true);
        while (!spin.probe()) sleep::park();
        // Joining first makes sure set() has returned before its wake is counted.
        setter.join();
        EXPECT_EQ(parker->wake_counter.load(), 1u);
    }
    // No handshake here: set() may land before, during or after the start of the wait, and wait()
    // must return in each case.
    for (int round = 0; round < 100; ++round) {
        latch::LockLatch lock;
        std::thread setter([&] { lock.set(); });
        lock.wait();
        // The latch dies at the end of the round, and wait() may return while the setter is still
        // inside set(), so the thread is joined first.
        setter.join();
        EXPECT_TRUE(lock.probe());
    }
    // No later set() will come for this latch, so both kinds of wait must notice by themselves
    // that it is already set; a mistake shows up as a hang.
    latch::LockLatch early;
    early.set();
    early.wait();  // fast exit without parking
    early.wait_spin_then_monitor(1000);
}

TEST(Sleep, JobsEventCounterWakesOnlyWhenNeeded) {
    // No worker threads exist in this test. The cells and the counter word are moved by hand, so
    // each count below follows from the calls alone.
    jec_sleep::Sleep s(4);
    // Does the bookkeeping of a worker that falls asleep: its cell becomes 1, and the word gains
    // one sleeper in the low field and one idle thread in the field at bit 16. A sleeper counts in
    // both fields, so three calls give 3 sleeping and 3 idle.
    auto put_to_sleep = [&](uint32_t i) {
        s.cells[i].state.store(1);
        s.counters.fetch_add(1 + (uint64_t(1) << 16));
    };
    put_to_sleep(0);
    put_to_sleep(1);
    put_to_sleep(2);
    // Now 4 are idle and 3 asleep; the difference of one is the awake thread that makes a wake
    // unnecessary in the next call.
    s.counters.fetch_add(uint64_t(1) << 16);  // one idle thread still awake
    s.new_internal_jobs(true);                // it will find the job
    EXPECT_EQ(jec_sleep::Sleep::sleeping(s.counters.load()), 3u);
    // Posting a job leaves the event counter odd.
    EXPECT_EQ(jec_sleep::Sleep::jec(s.counters.load()) % 2, 1u);
    s.new_internal_jobs(false);  // queue held work: wake one
    EXPECT_EQ(jec_sleep::Sleep::sleeping(s.counters.load()), 2u);
    // The waker clears the cell and lowers the sleeper count itself, since there is no woken
    // thread here to do it.
    EXPECT_EQ(s.cells[0].state.load(), 0u);
    s.work_found(40, 0);  // a late find wakes up to two more
    EXPECT_EQ(jec_sleep::Sleep::sleeping(s.counters.load()), 0u);
    EXPECT_EQ(s.cells[1].state.load(), 0u);
    EXPECT_EQ(s.cells[2].state.load(), 0u);
}

// The window and the two event counters are globals that adapt_spin_window() reads and writes, so
// each step stores its inputs first.
TEST(Sleep, AdaptiveSpinWindowHalvesAndGrows) {
    // 240 parks against 16 rescues: parks prevail, so the window is halved from 500 to 250 and the
    // park count starts again from zero.
    jec_sleep::SPIN_WINDOW.store(500);
    jec_sleep::PARK_EVENTS.store(240);
    jec_sleep::RESCUE_EVENTS.store(16);
    jec_sleep::adapt_spin_window();
    EXPECT_EQ(jec_sleep::SPIN_WINDOW.load(), 250u);
    EXPECT_EQ(jec_sleep::PARK_EVENTS.load(), 0u);
    // Half of 10 would be 5, but the window does not go below 8.
    jec_sleep::SPIN_WINDOW.store(10);
    jec_sleep::PARK_EVENTS.store(256);
    jec_sleep::adapt_spin_window();
    EXPECT_EQ(jec_sleep::SPIN_WINDOW.load(), 8u);
    // With 156 rescues against 100 parks the window grows instead, from 400 to 500.
    jec_sleep::SPIN_WINDOW.store(400);
    jec_sleep::PARK_EVENTS.store(100);
    jec_sleep::RESCUE_EVENTS.store(156);
    jec_sleep::adapt_spin_window();
    EXPECT_EQ(jec_sleep::SPIN_WINDOW.load(), 500u);
    jec_sleep::PARK_EVENTS.store(10);
    jec_sleep::adapt_spin_window();  // too few events: unchanged
    EXPECT_EQ(jec_sleep::PARK_EVENTS.load(), 10u);
    // These globals are shared by the whole process, so they are put back for whatever runs next.
    jec_sleep::SPIN_WINDOW.store(500);
    jec_sleep::PARK_EVENTS.store(0);
}

TEST(Waits, ControllerVotesForTheFasterWait) {
    sleep::reset_thread_probe();
    // Each pair records two samples but moves the score by one, so 24 pairs and 48 samples give a
    // score of 24.
    for (int pair = 0; pair < 24; ++pair) {
        for (int half = 0; half < 2; ++half) {
            bool sampled = false;
            std::pair<sleep::WaitStrategy, uint8_t> plan;
            // A step may return without a sample. Only a sampled plan is recorded, so the loop
            // repeats until the flag is set.
            do plan = sleep::WaitController::sample_plan_ungated_step(sampled);
            while (!sampled);
            // Arm 1 costs 70 and the other 100, so every pair votes the same way.
            sleep::WaitController::record(plan.second, plan.second == 1 ? 70 : 100);
        }
    }
    EXPECT_EQ(sleep::WAIT_CONTROLLER.score.load(), 24);
    EXPECT_EQ(sleep::WAIT_CONTROLLER.mode.load(), 1u);
    EXPECT_EQ(sleep::WAIT_CONTROLLER.period.load(), 64u);
    // One long yield is enough to mark the thread as recently oversubscribed.
    sleep::note_yield_duration(2000000);
    EXPECT_TRUE(sleep::recently_oversubscribed());
}

// A fake MONITORX: each TSC read advances the clock by `TSC_STEP` ticks, a wait by `WAIT_TICKS`
// (or by what it was allowed when that is less), and parking only counts.
namespace fake_monitor {
// The lambdas in OPS capture nothing, so their state lives in these variables.
uint64_t NOW = 0, TSC_STEP = 0, WAIT_TICKS = 0;
int ARMS = 0, WAITS = 0, PARKS = 0;
std::atomic<uint64_t>* WAKE_ON_WAIT = nullptr;  // a wake that lands during the wait, when set
int WAKE_AT_WAIT = 0;

// Clears the pending wake as well, so a case that wants one must set WAKE_ON_WAIT and WAKE_AT_WAIT
// after this call.
void reset(uint64_t step, uint64_t wait_ticks) {
    NOW = 1000;
    TSC_STEP = step;
    WAIT_TICKS = wait_ticks;
    ARMS = WAITS = PARKS = 0;
    WAKE_ON_WAIT = nullptr;
    WAKE_AT_WAIT = 0;
}
// The four hooks go in by position: arm on an address, wait for at most some ticks, read the
// clock, park. Arming ignores the address, because a wake is simulated inside the wait hook.
const sleep::MonitorxOps OPS{
    [](const void*) { ++ARMS; },
    [](uint32_t ticks) {
        NOW += std::min<uint64_t>(ticks, WAIT_TICKS);
        // The count is raised before it is compared, so WAKE_AT_WAIT of 3 fires during the third
        // wait and 0 never fires.
        if (++WAITS == WAKE_AT_WAIT && WAKE_ON_WAIT) WAKE_ON_WAIT->fetch_add(1);
    },
    [] { return NOW += TSC_STEP; },
    [] { ++PARKS; },
};
}  // namespace fake_monitor

TEST(Waits, MonitorxWatchdogParksOnEveryDoubtAndGivesUpOnTheEighth) {
    namespace fm = fake_monitor;
    sleep::MONITOR_HOLDS.store(true);
    sleep::MONITOR_DOUBTS.store(0);
    sleep::Parker p;
    // The counter value at which no wake has come. Nothing changes it in the loop below, so those
    // waits can end only by a doubt.
    const uint64_t seen = p.wake_counter.load();
    // MWAITX that returns at once: from the fourth round on each wait is a doubt, and every doubt
    // parks; the eighth turns the monitor off for good.
    for (uint32_t doubt = 1; doubt <= 8; ++doubt) {
        // Waiting takes no time here and only the clock reads advance it, by 10 each. The reset
        // makes WAITS and PARKS count per call, while MONITOR_DOUBTS adds up over the eight calls.
        fm::reset(10, 0);
        sleep::wait_via_monitorx_with(p, seen, fm::OPS);
        EXPECT_EQ(fm::WAITS, 4) << "doubt " << doubt;
        EXPECT_EQ(fm::PARKS, 1) << "doubt " << doubt;
        EXPECT_EQ(sleep::MONITOR_DOUBTS.load(), doubt);
        EXPECT_EQ(sleep::MONITOR_HOLDS.load(), doubt < 8) << "doubt " << doubt;
    }
    // From then on every wait parks without arming the monitor.
    fm::reset(10, 0);
    sleep::wait_via_monitorx_with(p, seen, fm::OPS);
    EXPECT_EQ(fm::ARMS, 0);
    EXPECT_EQ(fm::PARKS, 1);
    // A wait that skips the monitor adds no further doubt.
    EXPECT_EQ(sleep::MONITOR_DOUBTS.load(), 8u);

    struct Case {
        const char* name;
        uint64_t step, wait_ticks;
        int wake_at_wait;
        int waits;
    } cases[] = {
        // 20,000 ticks a wait: the fourth round ends at 80,000 ticks, no doubt; the rounds end
        // when the 20,000,000-tick budget is spent.
        {"waits that wait", 10, 20000, 0, 256},
        {"a budget spent in long waits", 10, 6000000, 0, 4},
        // Early waits before the fourth round are no doubt, and a wake ends the wait at once.
        {"a wake on the third wait", 10, 0, 3, 3},
    };
    for (const Case& k : cases) {
        sleep::MONITOR_HOLDS.store(true);
        sleep::MONITOR_DOUBTS.store(0);
        fm::reset(k.step, k.wait_ticks);
        // Has to follow reset(), which clears both wake fields.
        fm::WAKE_ON_WAIT = &p.wake_counter;
        fm::WAKE_AT_WAIT = k.wake_at_wait;
        // Read again for each case, since the wake case raises the counter and a stale value would
        // look like a wake that has already come.
        const uint64_t expected = p.wake_counter.load();
        sleep::wait_via_monitorx_with(p, expected, fm::OPS);
        EXPECT_EQ(fm::WAITS, k.waits) << k.name;
        // A spent budget or a wake returns to the caller without parking.
        EXPECT_EQ(fm::PARKS, 0) << k.name;
        EXPECT_EQ(sleep::MONITOR_DOUBTS.load(), 0u) << k.name;
        EXPECT_TRUE(sleep::MONITOR_HOLDS.load()) << k.name;
    }
    sleep::MONITOR_HOLDS.store(true);
    sleep::MONITOR_DOUBTS.store(0);
}

TEST(Pool, PrivateArenaRunsSubmissionsAndShutsDown) {
    // One node with 2 base workers and no extension threads, hence a width of 2.
    auto pool = arena_numa::NumaArena::build({arena_numa::NodeShape{2, 0, {}}}, {0}, 1);
    EXPECT_EQ(pool->width(), 2u);
    constexpr int JOBS = 200;
    // Each job has its own heap block, so the refs already handed to the pool stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<job::StackJob<latch::LockLatch>>> jobs;
    Counter c;
    for (int i = 0; i < JOBS; ++i) {
        jobs.push_back(std::make_unique<job::StackJob<latch::LockLatch>>(job::thunk_of(c)));
        pool->submit(job::QueuedJob{jobs.back()->as_job_ref(), {}}, true, 7);  // hint beyond the nodes
    }
    for (auto& j : jobs) {
        // The latch must be waited for first: into_result() on a job that has not run throws
        // Panic.
        j->latch.wait();
        j->into_result();
    }
    EXPECT_EQ(c.runs.load(), JOBS);
    // Let the workers fall asleep, then wake one with a fresh submission.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job::StackJob<latch::LockLatch> late(job::thunk_of(c));
    pool->submit(job::QueuedJob{late.as_job_ref(), {}}, false, 0);
    // If the wake were lost, this wait would hang. It also keeps the stack job alive until a
    // worker has finished with it.
    late.latch.wait();
    EXPECT_EQ(c.runs.load(), JOBS + 1);
    // Locals are destroyed in reverse order, so without this reset the workers would outlive late,
    // c and jobs.
    pool.reset();  // joins every worker
}

TEST(Joins, ResultsFromOutsideAndFromWorkers) {
    auto [a, b] = arena::join_context(forking_plan(), [] { return 1; }, [] { return std::string("two"); });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, "two");
    EXPECT_EQ(fib(20), 6765u);
    // A half that returns void still fills its place in the pair, so the binding needs two names.
    auto [u, v] = arena::local_join_context(forking_plan(), [] {}, [] { return 3; });
    (void)u;
    EXPECT_EQ(v, 3);
    // A plan capped at width 1 runs both halves here.
    auto serial = plan::JobPlan::make(1000);
    serial.width_cap = 1;
    auto me = std::this_thread::get_id();
    auto [ida, idb] = arena::join_context(serial, [] { return std::this_thread::get_id(); },
                                          [] { return std::this_thread::get_id(); });
    // Equal thread ids show that neither half was handed to a worker.
    EXPECT_EQ(ida, me);
    EXPECT_EQ(idb, me);
}

TEST(Joins, ExceptionsAreRaisedAfterBothHalvesAndBWins) {
    // Repeated because the thread that runs B can differ from round to round, and the outcome must
    // not.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> b_done{false};
        try {
            arena::local_join_context(
                forking_plan(), [] { throw std::runtime_error("A"); },
                [&] {
                    // Keeps B running after A has thrown. B writes to b_done in this frame, so the
                    // join must wait for B before it rethrows.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    b_done.store(true);
                });
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "A");
            EXPECT_TRUE(b_done.load());
        }
        try {
            arena::local_join_context(
                forking_plan(), [] { throw std::runtime_error("A"); }, [] { throw std::logic_error("B"); });
            FAIL();
        } catch (const std::logic_error& e) {
            // runtime_error and logic_error are siblings, so an escaping A would miss this handler
            // and reach the catch-all below.
            EXPECT_STREQ(e.what(), "B");
        } catch (...) {
            FAIL() << "A's exception escaped";
        }
        // The same inside the pool, nested one level down.
        try {
            arena::local_join_context(
                forking_plan(),
                [] {
                    // The inner join picks "inner B", which then becomes the outer A half's
                    // exception. The outer B returns normally, so "inner B" has to come through
                    // unchanged.
                    arena::local_join_context(
                        forking_plan(), [] { throw std::runtime_error("inner A"); }, [] { throw std::logic_error("inner B"); });
                },
                [] {});
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "inner B");
        }
    }
    EXPECT_EQ(fib(15), 610u);  // the pool is still usable
}

TEST(Joins, ManyOutsideThreadsAtOnce) {
    // More threads than a node has external slots, so some joins go through the injector.
    constexpr int THREADS = 40;
    std::atomic<uint64_t> sum{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; ++t)
        ts.emplace_back([&] {
            for (int k = 0; k < 20; ++k) sum.fetch_add(fib(10));
        });
    for (auto& t : ts) t.join();
    // fib(10) is 55, so 40 threads with 20 calls each add up to 44,000.
    EXPECT_EQ(sum.load(), uint64_t(THREADS) * 20 * 55);
}

TEST(Pool, WorkerThreadsAreNamedWithTheirIndex) {
    (void)fib(5);
    // The fib call above makes sure the global pool has started before its threads are counted.
    int named = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            // A thread that ends during the scan leaves a file that cannot be read, and it is
            // simply not counted.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // rfind with position 0 is a starts-with test. The prefix takes 14 of the 15
            // characters Linux keeps of a thread name, so the index is not compared.
            if (std::getline(comm, name) && name.rfind("vantrel-sched-", 0) == 0) ++named;
        }
        closedir(d);
    }
    EXPECT_EQ(uint32_t(named), arena_numa::NumaArena::global().width());
}

TEST(Pool, ForkedChildBuildsItsOwnPool) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot start threads after a multi-threaded fork";
#endif
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's allocator lock can be inherited held by a parent worker at fork time, so
    // the child's new workers would wait on it forever.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe while other threads allocate";
#endif
    // Starts the parent's pool before the fork. The child inherits its memory but only the forking
    // thread, so joins in the child cannot rely on the parent's workers.
    EXPECT_EQ(fib(12), 144u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = fib(12) == 144;
        // _exit skips static destructors and exit handlers, which in the child would act on state
        // copied from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace test_vantrel_pool
