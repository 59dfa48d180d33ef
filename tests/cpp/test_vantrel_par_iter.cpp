// Job plans, the leaf model, call-site records and the indexed parallel-for.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vantrel/arena.h"
#include "vantrel/call_site.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/notice.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

namespace test_vantrel_par_iter {

using namespace vantrel::sched;
using plan::JobPlan;

namespace {

// Fills out[i] = i + 1 and counts how often each index was written.
void check_every_index_once(JobPlan p, uint64_t n, uint64_t min_leaf) {
    // Sized exactly n, so an n of 0 gives an empty span and the checks at the end still hold.
    std::vector<uint64_t> out(n, 0);
    // One counter per index, atomic because leaves may run on several threads. A doubled write of
    // the same value would not show in out, but it shows here as 2.
    std::vector<std::atomic<uint32_t>> writes(n);
    std::atomic<uint64_t> leaves{0};
    std::atomic<bool> short_leaf{false};
    // The body works only from first and sub, so a leaf handed the wrong start writes wrong values
    // as well as wrong counts. For first = 16 and k = 2 it writes 19, which must land in out[18].
    par_iter::fill_indexed(p, std::span<uint64_t>(out), min_leaf, [&](uint64_t first, std::span<uint64_t> sub) {
        leaves.fetch_add(1);
        // Records empty leaves only. Leaves shorter than min_leaf are not checked here, since a
        // slice with n below min_leaf cannot avoid them.
        if (sub.empty()) short_leaf.store(true);
        for (size_t k = 0; k < sub.size(); ++k) {
            sub[k] = first + k + 1;
            writes[first + k].fetch_add(1);
        }
    });
    for (uint64_t i = 0; i < n; ++i) {
        // The assertion ends this helper at the first bad index, so a broken split does not print
        // up to a million failures. The caller carries on with its next case.
        ASSERT_EQ(writes[i].load(), 1u) << "n " << n << " min_leaf " << min_leaf << " index " << i;
        ASSERT_EQ(out[i], i + 1);
    }
    EXPECT_FALSE(short_leaf.load());
    // An empty slice must return without calling the body at all, not even with an empty span.
    if (n == 0) {
        EXPECT_EQ(leaves.load(), 0u);
    }
}

}  // namespace

TEST(Plans, JobPlanNewTable) {
    // The sizes sit on both sides of each boundary: 32 and 33 separate the 600 ns coarse row from
    // the 12 ns row, 16383 and 16384 separate 12 ns from 50 ns.
    struct Case {
        uint32_t n;
        uint32_t per_item;
        uint8_t coarse;
        uint8_t exp;
    } cases[] = {{0, 600, 1, 2}, {32, 600, 1, 2}, {33, 12, 0, 1}, {16383, 12, 0, 1}, {16384, 50, 0, 1}};
    bool amd = vantrel::cpu_info::CpuInfo::detect().vendor == 1;
    for (const auto& c : cases) {
        JobPlan p = JobPlan::make(c.n);
        EXPECT_EQ(p.per_item_ns, c.per_item) << c.n;
        EXPECT_EQ(p.coarse, c.coarse) << c.n;
        EXPECT_EQ(p.split_exp, c.exp) << c.n;
        EXPECT_EQ(p.items, c.n);
        EXPECT_EQ(p.per_item_stated, 0);
        EXPECT_EQ(p.leaf_shape, 4);
        EXPECT_EQ(p.tier_hint, 255);
        EXPECT_EQ(p.slot_mark, 1);
        EXPECT_EQ(p.reserved_index, UINT32_MAX);
        // The mode depends on the machine as well as the size: with vendor 1 the sizes 33 and
        // 16383 expect mode 1, and every other combination expects mode 2.
        EXPECT_EQ(p.mode, (amd && c.n >= 33 && c.n <= 16383) ? 1 : 2) << c.n;
    }
    JobPlan f = JobPlan::fixed_split(100000);
    EXPECT_EQ(f.split_fixed, 1);
    EXPECT_EQ(f.mode, 2);
    EXPECT_EQ(f.per_item_ns, 50u);
    EXPECT_EQ(f.with_estimated_per_item_ns(5000).coarse, 0);  // split_fixed keeps the split bytes
}

TEST(Plans, BuilderTables) {
    // A leaf shape of 1 changes the split bytes to coarse with exponent 2, while the per-item
    // estimate stays at the 12 ns that make chose for 1000 items.
    JobPlan shaped = JobPlan::make(1000).with_leaf_shape(1);
    EXPECT_EQ(shaped.per_item_ns, 12u);
    EXPECT_EQ(shaped.coarse, 1);
    EXPECT_EQ(shaped.split_exp, 2);
    // What decides is the stated total, items times ns. 400 x 100 = 40,000 ns stays fine even with
    // shape 1; 1000 x 499 stays fine but 1000 x 600 turns coarse, and 1000 x 2000 also raises the
    // exponent to 2. Shapes 0 and 2 stay fine even at 5,000,000 ns.
    struct Case {
        uint32_t items;
        uint8_t shape;
        uint32_t ns;
        uint8_t coarse;
        uint8_t exp;
    } cases[] = {
        {400, 1, 100, 0, 1},  {400, 4, 100, 0, 1},  {1000, 4, 600, 1, 1}, {1000, 4, 2000, 1, 2},
        {1000, 4, 499, 0, 1}, {1000, 0, 5000, 0, 1}, {1000, 1, 5000, 1, 2}, {1000, 2, 5000, 0, 1},
    };
    for (const auto& c : cases) {
        JobPlan base = JobPlan::make(c.items);
        // make already sets shape 4, so those rows test a plan on which with_leaf_shape was never
        // called.
        if (c.shape != 4) base = base.with_leaf_shape(c.shape);
        JobPlan p = base.with_estimated_per_item_ns(c.ns);
        EXPECT_EQ(p.coarse, c.coarse) << c.items << " " << int(c.shape) << " " << c.ns;
        EXPECT_EQ(p.split_exp, c.exp) << c.items << " " << int(c.shape) << " " << c.ns;
        EXPECT_EQ(p.per_item_stated, 1);
    }
    // A stated small total keeps the split fine whatever shape follows.
    JobPlan small = JobPlan::make(100).with_estimated_per_item_ns(10).with_leaf_shape(1);
    EXPECT_EQ(small.coarse, 0);
    EXPECT_EQ(small.split_exp, 1);
}

TEST(Plans, RoutingArmNeedsAMeasuredClass) {
    call_site::CallSiteState site;
    JobPlan p = JobPlan::make(5000);
    // The second member of the result is the chosen arm, 0 or 1, and 2 means that no arm was
    // chosen.
    EXPECT_EQ(p.apply_site_class_measured().second, 2);  // no site
    // The plan holds a plain pointer to the record, so the record has to outlive every use of the
    // plan.
    p.site = &site;
    EXPECT_EQ(p.apply_site_class_measured().second, 2);  // class not measured
    site.measured_class.store(4);
    // The builder returns a new plan and leaves p unstated, which is why p can still be given an
    // arm in the next step.
    EXPECT_EQ(p.with_estimated_per_item_ns(9).apply_site_class_measured().second, 2);  // stated
    auto [shaped, arm] = p.apply_site_class_measured();
    EXPECT_EQ(arm, 0);  // both arms unsampled: arm 0 first
    // The arm replaces the estimate with 50 ns but does not mark it as stated, so later code can
    // still tell it from a figure the caller gave.
    EXPECT_EQ(shaped.per_item_ns, 50u);
    EXPECT_EQ(shaped.per_item_stated, 0);
    // Arm 0 now has one sample and arm 1 none, so the unsampled arm is next.
    site.arm_samples[0].store(1);
    EXPECT_EQ(p.apply_site_class_measured().second, 1);
}

TEST(Plans, SeedDepthAndHysteresis) {
    JobPlan p = JobPlan::make(1000);
    // With cheap items the depth is just log2 of the worker count: 8 workers give 3.
    EXPECT_EQ(par_iter::adaptive_seed_depth(p, 1000, 8), 3u);
    JobPlan heavy = JobPlan::make(1000).with_estimated_per_item_ns(5000);
    // One worker alone would need depth 0, but 1000 items at 5000 ns make 5 ms of work, and that
    // raises the depth to 3.
    EXPECT_EQ(par_iter::adaptive_seed_depth(heavy, 1000, 1), 3u);
    EXPECT_EQ(par_iter::adaptive_seed_depth(p, 1, 5), 3u);  // never below ceil(log2(w))

    call_site::CallSiteState site;
    // The record starts with a kept depth of 3. A different proposal replaces it only when it
    // comes twice in a row.
    site.seed_depth_kept.store(3);
    JobPlan h = JobPlan::make(100);
    h.site = &site;
    // Each call both reads and updates the site record, so the order and number of these calls is
    // part of the test.
    auto propose = [&](uint64_t workers) { return par_iter::adaptive_seed_depth(h, 1u << 20, workers); };
    // Worker counts whose depths are 4 and 5.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(propose(k % 2 ? 32 : 16), 3u);
    // The loop proposed 4, 5, 4, 5, never the same depth twice running. Its last proposal was 5,
    // so this 4 counts as a first one and the kept 3 is still returned.
    EXPECT_EQ(propose(16), 3u);
    EXPECT_EQ(propose(16), 4u);  // the second consecutive proposal takes effect
    EXPECT_EQ(site.seed_depth_kept.load(), 4u);
}

TEST(Plans, ModelLeafOnlyWithATaskOverhead) {
    JobPlan p = JobPlan::make(10000).with_estimated_per_item_ns(100);
    // A stated estimate is not enough: with no task overhead set the model gives no leaf size.
    EXPECT_FALSE(par_iter::model_leaf(p, 10000).has_value());
    p.task_overhead_ns = 1000;
    auto leaf = par_iter::model_leaf(p, 10000);
    ASSERT_TRUE(leaf.has_value());
    EXPECT_GE(*leaf, 1u);
    EXPECT_LE(*leaf, 10000u);
    // The reverse case: the overhead is set but the per-item time is only the table's guess, so
    // there is again no model leaf. Both inputs are needed.
    JobPlan unstated = JobPlan::make(10000);
    unstated.task_overhead_ns = 1000;
    EXPECT_FALSE(par_iter::model_leaf(unstated, 10000).has_value());
}

TEST(CallSites, SameLocationSameRecord) {
    auto* a = call_site::site_for_location("file.cpp", 10, 5);
    auto* b = call_site::site_for_location("file.cpp", 10, 5);
    auto* c = call_site::site_for_location("file.cpp", 10, 6);
    auto* d = call_site::site_for_location("other.cpp", 10, 5);
    EXPECT_EQ(a, b);
    // The column alone separates two records, so two calls on the same source line do not share
    // their measurements.
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    std::string copy = "file.cpp";
    EXPECT_EQ(call_site::site_for_location(copy.c_str(), 10, 5), a);  // keyed by content, not address
}

TEST(CallSites, PackedMeansAndPlacement) {
    // One 64-bit word holds both the count and the mean, and zero is the valid empty state. The
    // first sample therefore becomes the mean directly.
    uint64_t m = 0;
    m = call_site::packed_mean_update(m, 10);
    EXPECT_EQ(call_site::packed_mean(m), 10u);
    m = call_site::packed_mean_update(m, 20);
    EXPECT_EQ(call_site::packed_mean(m), 15u);
    m = call_site::packed_mean_update(m, 30);
    EXPECT_EQ(call_site::packed_mean(m), 20u);
    // Five more samples of 20 bring the count to 8 and leave the mean at 20, which sets up the
    // change of rule in the next update.
    for (int i = 0; i < 5; ++i) m = call_site::packed_mean_update(m, 20);
    EXPECT_EQ(call_site::packed_count(m), 8u);
    // From here each sample weighs one eighth, in integer arithmetic: 20 - 2 + 12 = 30. A plain
    // average of the nine samples would give 28.
    m = call_site::packed_mean_update(m, 100);
    EXPECT_EQ(call_site::packed_mean(m), 20u - 20u / 8 + 100u / 8);

    call_site::CallSiteState site;
    // 2 asks the caller to measure both placements. It is returned until each of the two has a
    // reading for this size.
    EXPECT_EQ(call_site::CallSiteState::choose_placement(&site, 1000), 2);
    call_site::CallSiteState::record_placement(&site, 1000, true, 500, false, 0);
    EXPECT_EQ(call_site::CallSiteState::choose_placement(&site, 1000), 2);
    // The second placement now has 300 against 500 for the first, so the cheaper one, 1, is
    // expected from here on.
    call_site::CallSiteState::record_placement(&site, 1000, false, 0, true, 300);
    int twos = 0;
    // 64 consecutive calls span exactly two periods of 32, so the count of twos is 2 wherever in
    // the period the loop starts.
    for (int i = 0; i < 64; ++i) {
        uint8_t c = call_site::CallSiteState::choose_placement(&site, 1000);
        if (c == 2) ++twos;
        else EXPECT_EQ(c, 1);
    }
    EXPECT_EQ(twos, 2);  // every 32nd call of the bucket measures both again
}

TEST(CallSites, WindowReadingsClassifySites) {
    // The sums are filled by hand instead of by running leaves, so the result does not depend on
    // timing: 480 ns over 16 items is 30 ns per item, which reads as class 5.
    call_site::CallSiteState fast;
    fast.sums.leaves.store(16);
    fast.sums.w_leaves.store(16);
    fast.sums.w_items.store(16);
    fast.sums.w_ns.store(16 * 30);
    call_site::window_reading(&fast);
    EXPECT_EQ(fast.measured_class.load(), 5);

    // Leaves of 1 us per item with no spread: class 4.
    call_site::CallSiteState steady;
    // Each leaf counts as one item. The squared times are stored divided by 65536: 16 leaves at
    // 1024 ns add 16 x 1024 x 1024 / 65536 = 256, which matches the mean exactly and so means no
    // spread. For 64 leaves at 30 ns the division truncates to 0.
    auto feed = [](call_site::CallSiteState& s, uint64_t leaves, uint64_t ns_per_item) {
        s.sums.leaves.fetch_add(leaves);
        s.sums.w_leaves.fetch_add(leaves);
        s.sums.w_items.fetch_add(leaves);
        s.sums.w_ns.fetch_add(leaves * ns_per_item);
        s.sums.w_item_sq.fetch_add(leaves * ns_per_item * ns_per_item / 65536);
    };
    feed(steady, 16, 1024);
    call_site::window_reading(&steady);
    EXPECT_EQ(steady.measured_class.load(), 4);
    // A reading of 64 leaves saying class 5 jumps at once.
    feed(steady, 64, 30);
    call_site::window_reading(&steady);
    EXPECT_EQ(steady.measured_class.load(), 5);
}

TEST(ParallelFor, EveryIndexExactlyOnce) {
    // The sizes surround 16 and 64, where a probe or a split may change shape, and include odd
    // lengths that cannot be halved evenly.
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 15ull, 16ull, 17ull, 63ull, 64ull, 65ull, 1000ull, 4097ull, 100000ull,
                       1000000ull}) {
        for (uint64_t m : {1ull, 2ull, 7ull, 16ull, 100ull}) {
            check_every_index_once(JobPlan::make(uint32_t(n)), n, m);
            if (n <= 100000) check_every_index_once(JobPlan::make(uint32_t(n)).with_leaf_shape(0), n, m);
        }
    }
    // Stated at 2000 ns per item, or 10 ms in all, so this call takes the route for costly work
    // with a known estimate.
    check_every_index_once(JobPlan::make(5000).with_estimated_per_item_ns(2000), 5000, 1);
    check_every_index_once(JobPlan::fixed_split(70000), 70000, 3);
    JobPlan eager = JobPlan::make(5000);
    // make picks mode 1 only on some processors, so it is set by hand to run the eager route on
    // every machine.
    eager.mode = 1;
    check_every_index_once(eager, 5000, 1);
    eager.exp_budget = 1;
    check_every_index_once(eager, 5000, 4);
}

TEST(ParallelFor, LeavesRespectTheMinimumAndTheCap) {
    std::vector<int> out(10000);
    std::atomic<bool> too_short{false};
    // 10000 is 156 x 64 + 16, so cutting off pieces of 64 would leave a tail of 16. The split has
    // to fold that remainder into other leaves.
    par_iter::fill_indexed(JobPlan::make(10000), std::span<int>(out), 64, [&](uint64_t, std::span<int> sub) {
        if (sub.size() < 64) too_short.store(true);
    });
    EXPECT_FALSE(too_short.load());
    JobPlan capped = JobPlan::make(10000);
    // A width of one leaves nobody to share with, so the whole range must arrive as a single leaf
    // even though the minimum is 1.
    capped.width_cap = 1;
    std::atomic<int> leaves{0};
    par_iter::fill_indexed(capped, std::span<int>(out), 1, [&](uint64_t first, std::span<int> sub) {
        leaves.fetch_add(1);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(sub.size(), 10000u);
    });
    EXPECT_EQ(leaves.load(), 1);
}

TEST(ParallelFor, ProbeShapes) {
    // m = 1 and n >= 64 with cheap items: the probe is items 0 and then 1..15 on this thread.
    std::vector<int> out(1000);
    std::vector<std::pair<uint64_t, uint64_t>> on_caller;
    auto me = std::this_thread::get_id();
    par_iter::fill_indexed(JobPlan::make(1000), std::span<int>(out), 1, [&](uint64_t first, std::span<int> sub) {
        // Only calls on this thread touch the vector, which is why it needs no lock. Leaves on
        // other threads fail the id test first.
        if (std::this_thread::get_id() == me && first < 16) on_caller.emplace_back(first, sub.size());
    });
    ASSERT_GE(on_caller.size(), 1u);
    // The first thing the caller runs must be item 0 alone.
    EXPECT_EQ(on_caller[0], (std::pair<uint64_t, uint64_t>{0, 1}));
    // n = 1: one leaf of length 1, no probe.
    std::vector<int> one(1);
    int calls = 0;
    par_iter::fill_indexed(JobPlan::make(1), std::span<int>(one), 1, [&](uint64_t, std::span<int> sub) {
        ++calls;
        EXPECT_EQ(sub.size(), 1u);
    });
    EXPECT_EQ(calls, 1);
}

TEST(ParallelFor, ExceptionsReachTheCallerAndThePoolStaysUsable) {
    for (uint64_t n : {10ull, 1000ull, 100000ull}) {
        std::vector<int> out(n);
        std::atomic<int> running{0};
        try {
            par_iter::fill_indexed(JobPlan::make(uint32_t(n)), std::span<int>(out), 1,
                                   [&](uint64_t first, std::span<int> sub) {
                                       running.fetch_add(1);
                                       // Leaves do not overlap, so only the one holding index n /
                                       // 2 throws. For n = 10 that is the leaf containing index 5.
                                       if (first <= n / 2 && n / 2 < first + sub.size()) {
                                           // The count must drop before the throw, because the
                                           // line after the if is skipped and the final check for
                                           // 0 would fail.
                                           running.fetch_sub(1);
                                           throw std::runtime_error("bad item");
                                       }
                                       running.fetch_sub(1);
                                   });
            FAIL() << n;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "bad item");
        }
        // The body refers to locals of this test, so the exception may reach the caller only after
        // the last leaf has ended. A leaf still running would use dead stack memory.
        EXPECT_EQ(running.load(), 0);  // every leaf had ended
        // A full run straight afterwards shows that the failed call left nothing behind that
        // blocks or corrupts the next one.
        check_every_index_once(JobPlan::make(uint32_t(n)), n, 1);
    }
}

TEST(ParallelFor, NestedCallsFromInsideLeavesAndManyCallers) {
    std::vector<uint64_t> outer(64);
    par_iter::fill_indexed(JobPlan::make(64).with_leaf_shape(1), std::span<uint64_t>(outer), 1,
                           [&](uint64_t first, std::span<uint64_t> sub) {
                               for (size_t k = 0; k < sub.size(); ++k) {
                                   // Each outer item has its own inner buffer, 500 to 563 elements
                                   // long, so nested calls running at the same time share no
                                   // output.
                                   std::vector<uint64_t> inner(500 + first + k);
                                   // The leaf waits here for another parallel call. If waiting
                                   // threads could block all the others, this would hang rather
                                   // than fail.
                                   par_iter::fill_indexed(JobPlan::make(uint32_t(inner.size())),
                                                          std::span<uint64_t>(inner), 1,
                                                          [](uint64_t f, std::span<uint64_t> s) {
                                                              for (size_t j = 0; j < s.size(); ++j) s[j] = f + j;
                                                          });
                                   sub[k] = std::accumulate(inner.begin(), inner.end(), uint64_t{0});
                               }
                           });
    for (uint64_t i = 0; i < 64; ++i) {
        // The inner slice holds 0 to len - 1, so its sum is len * (len - 1) / 2. For i = 0 that is
        // 500 * 499 / 2 = 124750.
        uint64_t len = 500 + i;
        EXPECT_EQ(outer[i], len * (len - 1) / 2);
    }
    // Six ordinary threads issue calls at the same time, so independent jobs overlap. A leaf
    // credited to the wrong job would leave wrong values in one of the outputs.
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                std::vector<uint32_t> out(20000);
                par_iter::fill_indexed(JobPlan::make(20000), std::span<uint32_t>(out), 1,
                                       [](uint64_t f, std::span<uint32_t> s) {
                                           for (size_t j = 0; j < s.size(); ++j) s[j] = uint32_t(f + j);
                                       });
                for (uint32_t i = 0; i < out.size(); ++i)
                    if (out[i] != i) bad.fetch_add(1);
            }
        });
    // The threads capture bad by reference, so they are joined before it is read and before it
    // goes out of scope.
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ParallelFor, EmptySliceCreatesNoRecordAndLeavesAreRecorded) {
    std::vector<int> none;
    par_iter::fill_indexed(JobPlan::make(0), std::span<int>(none), 1, [](uint64_t, std::span<int>) { FAIL(); });
    // Taken once and passed to each call, because the record is keyed by location. A call left to
    // its own location would be recorded elsewhere and the lookup below would miss it.
    auto site = std::source_location::current();
    std::vector<int> out(5000);
    for (int k = 0; k < 4; ++k)
        par_iter::fill_indexed(JobPlan::make(5000), std::span<int>(out), 1, [](uint64_t, std::span<int>) {}, site);
    auto* rec = call_site::site_for_location(site);
    EXPECT_GT(rec->sums.leaves.load(), 0u);
}

TEST(ParallelFor, EagerModeMakesAtMostTwoLeavesPerWorker) {
    // A collapse threshold of 1 ns: the stated estimates never run as one serial leaf.
    par_iter::publish_host_profile(par_iter::HostProfile{1, 1, 1});
    // The bound is relative to the width of the arena on this machine, so the test holds for any
    // number of workers.
    uint64_t w = arena_numa::NumaArena::global().width();
    for (uint64_t n : {100ull, 5000ull, 200000ull}) {
        JobPlan eager = JobPlan::make(uint32_t(n)).with_estimated_per_item_ns(100);  // stated: no probe
        eager.mode = 1;
        std::vector<int> out(n);
        std::atomic<uint64_t> leaves{0};
        par_iter::fill_indexed(eager, std::span<int>(out), 1, [&](uint64_t, std::span<int>) { leaves.fetch_add(1); });
        EXPECT_LE(leaves.load(), 2 * w) << n;
        // The lower bound rules out a collapse into one serial leaf, which would satisfy the upper
        // bound trivially.
        EXPECT_GE(leaves.load(), std::min<uint64_t>(2, n)) << n;
    }
}

TEST(ParallelFor, StatedEstimateCollapsesUntilItProvesSlow) {
    using namespace vantrel::sched::par_iter;
    // Publishes its own profile first, since an earlier test may have left other thresholds in
    // effect.
    publish_host_profile(HostProfile{1000, 50000, 1000});
    // Both calls must use the same location, because what the first one learns is kept in that
    // site's record.
    auto site = std::source_location::current();
    std::vector<int> out(100);
    auto plan = JobPlan::make(100).with_estimated_per_item_ns(10);  // 1 us in all: below 50 us
    std::atomic<int> leaves{0};
    // A leaf sleeps for at least 1 ms whatever its length, against the 1 us the plan states for
    // the whole slice, so the estimate is wrong by a factor of about 1000.
    auto slow_leaf = [&](uint64_t, std::span<int>) {
        leaves.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    par_iter::fill_indexed(plan, std::span<int>(out), 1, slow_leaf, site);
    EXPECT_EQ(leaves.load(), 1);
    // The slow run marks the site, and from then on the estimate is no longer trusted to justify a
    // single serial leaf.
    EXPECT_EQ(call_site::site_for_location(site)->no_collapse.load(), 1);
    leaves.store(0);
    // Same plan and same slice: only the mark in the record can make this call split where the
    // first did not.
    par_iter::fill_indexed(plan, std::span<int>(out), 1, slow_leaf, site);
    EXPECT_GE(leaves.load(), 2);
    // Replaces the test thresholds so that they do not stay in effect for calls made later in the
    // process.
    publish_host_profile(HostProfile{0, 0, 0});
}

}  // namespace test_vantrel_par_iter
