/*
 * Checks the two outputs of tracing: the line printed to stderr under an environment setting, and
 * the in-process recorder that keeps items while a Hold is alive. The setting cases run in child
 * processes and report through exit status and stderr. Recorder state outlives a single test, so
 * tests that expect recorded items call clear() first, record under a Hold, then drain and
 * compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "token/trace.h"

namespace test_trace {

using namespace vesk;

namespace {

// The setting is read once per process, so each case that depends on it runs in a fresh one.
class TraceSetting : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary again for the child, where a plain fork would
    // inherit a setting the parent had already read.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TraceSetting, EmptyValueTurnsTracingOnAndTheLineHasItsFixedShape) {
    // The child's memory is lost when it exits, so the exit status carries the answer of on(),
    // while StrEq demands that stderr hold this one line and nothing else.
    EXPECT_EXIT(
        {
            setenv("VESK_TRACE", "", 1);
            trace::rung("R", "D", 4096);
            std::exit(trace::on() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::StrEq("vesk route: R over 4096 bytes -> D\n"));
}

TEST_F(TraceSetting, SettingItAfterTheFirstRungChangesNothing) {
    // The first rung fixes the setting as off. Here status 0 means on() is still false, the
    // reverse of the case above.
    EXPECT_EXIT(
        {
            unsetenv("VESK_TRACE");
            trace::rung("before", "x", 1);
            setenv("VESK_TRACE", "1", 1);
            trace::rung("after", "y", 2);
            std::exit(trace::on() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), ::testing::StrEq(""));
}

TEST(TraceRecorder, RungsAreRecordedOnceInEachQueueOnlyWhileHeld) {
    trace::clear();
    trace::rung("scan", "ignored: nobody holds the recorder", 1);
    {
        trace::Hold hold;
        trace::rung("scan", "one pass", 4096);
    }
    trace::rung("scan", "ignored again", 1);
    // One rung lands in two queues, and draining this one leaves the other filled.
    auto recorded = trace::drain_recorded();
    auto answered = trace::drain_answered();
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(recorded[0].route, "scan");
    EXPECT_EQ(recorded[0].detail, "one pass");
    EXPECT_EQ(recorded[0].bytes, 4096u);
    EXPECT_EQ(answered[0].detail, "one pass");
}

TEST(TraceRecorder, CountersOnlyWhileHeld) {
    trace::clear();
    trace::counted("windows", 3);
    EXPECT_TRUE(trace::drain_counts().empty());
    {
        trace::Hold hold;
        trace::counted("windows", 7);
    }
    auto counts = trace::drain_counts();
    ASSERT_EQ(counts.size(), 1u);
    // Compares the characters; EXPECT_EQ on C strings would compare pointers.
    EXPECT_STREQ(counts[0].label, "windows");
    EXPECT_EQ(counts[0].value, 7u);
}

TEST(TraceRecorder, PhaseStartedWhileHeldIsRecordedAfterTheHoldEnds) {
    trace::clear();
    {
        auto idle = trace::Phase::begin("not recorded");
        EXPECT_FALSE(idle.active());
    }
    // The optional lets the phase outlive the Hold's block, and reset() below ends it at a chosen
    // moment.
    std::optional<trace::Phase> phase;
    {
        trace::Hold hold;
        phase.emplace(trace::Phase::begin("lexing"));
        EXPECT_TRUE(phase->active());
    }
    // Nothing is queued while the phase is still running; its destructor adds the entry. Whether
    // it records at all was settled in begin().
    EXPECT_TRUE(trace::drain_phases().empty());
    phase.reset();
    auto phases = trace::drain_phases();
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_STREQ(phases[0].name, "lexing");
    // Zero is allowed, since the clock may not advance over so short a phase.
    EXPECT_GE(phases[0].duration.count(), 0);
}

TEST(TraceRecorder, ClearDiscardsEarlierItemsAndZeroesTheLexingTotals) {
    {
        trace::Hold hold;
        trace::rung("scan", "old", 1);
        trace::counted("old", 1);
        // Non-zero amounts, so the zeroes expected below are not merely the starting values.
        trace::add_lexed(10, 20);
    }
    trace::clear();
    EXPECT_TRUE(trace::drain_recorded().empty());
    EXPECT_TRUE(trace::drain_answered().empty());
    EXPECT_TRUE(trace::drain_counts().empty());
    EXPECT_EQ(trace::LEXED_TOKENS.load(), 0u);
    EXPECT_EQ(trace::LEXED_NANOS.load(), 0u);
}

TEST(TraceRecorder, EachProducersItemsArriveInOrder) {
    trace::clear();
    constexpr int THREADS = 4, PER_THREAD = 500;
    {
        // One Hold on this thread covers rungs from the producers too. They are joined inside the
        // block, because a rung sent after the Hold ends would be dropped.
        trace::Hold hold;
        std::vector<std::thread> producers;
        for (int t = 0; t < THREADS; ++t) {
            producers.emplace_back([t] {
                for (int i = 0; i < PER_THREAD; ++i) trace::rung("scan", std::to_string(t), static_cast<uint64_t>(i));
            });
        }
        for (auto& p : producers) p.join();
    }
    auto recorded = trace::drain_recorded();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(THREADS * PER_THREAD));
    // Holds the next number due from each producer. Producers may interleave: 0:0, 1:0, 0:1
    // passes, but 0:1 ahead of 0:0 fails.
    std::vector<uint64_t> next(THREADS, 0);
    for (const auto& r : recorded) {
        int t = std::stoi(r.detail);
        ASSERT_EQ(r.bytes, next[t]) << "producer " << t;
        next[t]++;
    }
    // Only the recorded queue was drained, so this also discards the 2000 rungs left in the
    // answered one.
    trace::clear();
}

TEST(TraceRecorder, ScanRouteIsTheLastScanRung) {
    std::vector<trace::Rung> rungs = {{"scan", "first", 1}, {"find all", "one pass", 2}, {"scan", "second", 3},
                                      {"windows", "x", 4}};
    // Rungs of other routes are skipped wherever they stand, so the later "windows" entry does not
    // hide "second".
    EXPECT_EQ(trace::scan_route(rungs), "second");
    EXPECT_EQ(trace::scan_route({{"windows", "x", 4}}), "no route recorded");
}

}  // namespace

}  // namespace test_trace
