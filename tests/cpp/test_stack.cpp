// Deep recursion in bounded stack: a step run where the stack is low moves to a fresh stack and
// comes back with its value or its exception; recursion past one fresh stack moves on to another;
// and a thread ended inside a moved step ends cleanly.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/stack.h"
#include "support/small_stack.h"

namespace test_stack {

namespace {

using namespace vesk;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecker = true;  // there a hop is a thread of its own
#else
constexpr bool kThreadChecker = false;
#endif


// A recursion whose every level holds `Frame` bytes of its own and passes through `deep`.
template <size_t Frame>
size_t depth_of(size_t levels) {
    if (levels == 0) return 0;
    return stack::deep([&] {
        volatile char pad[Frame];
        pad[0] = static_cast<char>(levels);
        const size_t below = depth_of<Frame>(levels - 1);
        return below + 1 + static_cast<size_t>(pad[0] != static_cast<char>(levels));
    });
}

thread_local int CALLERS_MARK = 0;

TEST(Stack, AStepWhereTheStackIsLowRunsOnAFreshStackAndReturns) {
    fixtures::on_stack_of(256 * 1024, [] {
        CALLERS_MARK = 7;
        const pthread_t caller = pthread_self();
        // Fill the caller's stack to below the reserve, then step.
        std::function<void(size_t)> low = [&](size_t left) {
            volatile char pad[1024];
            pad[0] = 1;
            if (stack::remaining() > stack::RESERVE / 2 && left > 0) return low(left - 1);
            const size_t before = stack::hops();
            const std::string got = stack::deep([&] {
                // The step runs with a whole fresh stack below it, on the caller's own thread.
                EXPECT_GT(stack::remaining(), size_t{32} << 20);
                if (!kThreadChecker) {
                    EXPECT_TRUE(pthread_equal(pthread_self(), caller));
                    EXPECT_EQ(CALLERS_MARK, 7);
                }
                return std::string("stepped");
            });
            EXPECT_EQ(got, "stepped");
            EXPECT_EQ(stack::hops(), before + 1);
            // Back on the caller's stack, exceptions cross the hop.
            EXPECT_THROW(stack::deep([]() -> int { throw std::runtime_error("from the fresh stack"); }),
                         std::runtime_error);
            pad[1] = pad[0];
        };
        low(1000);
    });
}

TEST(Stack, RecursionPastOneFreshStackMovesOnToAnother) {
    // About 100 MiB of frames: more than the caller's 256 KiB and more than one 64 MiB fresh stack.
    static constexpr size_t kLevels = 12000;
    fixtures::on_stack_of(256 * 1024, [] {
        const size_t before = stack::hops();
        EXPECT_EQ(depth_of<8192>(kLevels), kLevels);
        EXPECT_GE(stack::hops(), before + 2);
        // The cached stacks serve the next walk as well.
        EXPECT_EQ(depth_of<8192>(kLevels), kLevels);
    });
}

// A child whose own check sits 16 KiB below its loop's frame: further down than the loop's
// margin over the reserve below, even with the sanitizers' larger frames.
__attribute__((noinline)) size_t child_below(size_t i) {
    volatile char pad[16384];
    pad[0] = 1;
    const size_t got = stack::deep([&] { return i; });
    pad[1] = pad[0];
    return got;
}

// A loop just above the reserve whose every child falls short of it: the first child hops, then
// the rest of the loop runs on one fresh stack, in order, stopping where the visit says and
// carrying a child's exception back.
TEST(Stack, ALoopWhoseChildrenFallShortHopsTwiceNotOncePerChild) {
    fixtures::on_stack_of(4 * stack::RESERVE, [] {
        std::function<void(size_t)> low = [&](size_t left) {
            volatile char pad[256];
            pad[0] = 1;
            // The margin is wider than one of these frames, which the address checker enlarges.
            if (stack::remaining() > stack::RESERVE + 4096 && left > 0) return low(left - 1);
            ASSERT_GE(stack::remaining(), stack::RESERVE);
            size_t before = stack::hops_here();
            child_below(0);
            ASSERT_EQ(stack::hops_here(), before + 1);  // one child alone hops here
            before = stack::hops_here();
            std::vector<size_t> seen;
            EXPECT_FALSE(stack::each_child(1000, [&](size_t i) {
                seen.push_back(child_below(i));
                return false;
            }));
            EXPECT_LE(stack::hops_here() - before, 2u);
            ASSERT_EQ(seen.size(), 1000u);
            for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);

            seen.clear();
            EXPECT_TRUE(stack::each_child(1000, [&](size_t i) {
                seen.push_back(child_below(i));
                return i == 600;
            }));
            EXPECT_EQ(seen.size(), 601u);

            before = stack::hops_here();
            EXPECT_THROW(stack::each_child(1000, [&](size_t i) {
                if (child_below(i) == 700) throw std::runtime_error("child 700");
                return false;
            }), std::runtime_error);
            EXPECT_LE(stack::hops_here() - before, 2u);
            pad[1] = pad[0];
        };
        low(1000);
    });
}

// The thread below ends on the fresh stack and never comes back to the frames under the hop, so
// nothing there may own memory: plain recursion and flags at namespace scope.
bool ended_thread_reached = false;
bool ended_thread_went_on = false;

void recurse_then_end_the_thread(size_t left) {
    volatile char pad[1024];
    pad[0] = 1;
    if (stack::remaining() > stack::RESERVE / 2 && left > 0) {
        recurse_then_end_the_thread(left - 1);
        pad[1] = pad[0];  // not a tail call: each level keeps its frame
        return;
    }
    stack::deep([] {
        ended_thread_reached = true;
        pthread_exit(nullptr);  // as the interpreter ends a thread that takes its lock at exit
    });
    ended_thread_went_on = true;
    pad[1] = pad[0];
}

TEST(Stack, AThreadEndedInsideAMovedStepEndsCleanly) {
    if (kThreadChecker) GTEST_SKIP() << "there the step runs on a thread of its own, which is what ends";
    const size_t hops_before = stack::hops();
    fixtures::on_stack_of(256 * 1024, [] { recurse_then_end_the_thread(1000); });
    EXPECT_GT(stack::hops(), hops_before);
    EXPECT_TRUE(ended_thread_reached);
    EXPECT_FALSE(ended_thread_went_on);
}

}  // namespace

}  // namespace test_stack
