// Settings, notices and host facts of the scheduler, read from fake values and a fake sysfs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantrel/arena.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/host_width.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"
#include "support/notice_capture.h"
#include "vantrel/numa_topology.h"
#include "vantrel/trace.h"

namespace test_vantrel_settings {

using namespace vantrel;
using namespace vantrel::sched;
namespace fs = std::filesystem;

namespace {

// Stands for a variable that is not set, which several parsers treat differently from val(""), a
// variable set to empty text.
std::optional<std::string> none() { return std::nullopt; }
std::optional<std::string> val(const char* s) { return std::string(s); }

// A folder of its own for each fake sysfs or cgroup tree, deleted with its contents at the end of
// the scope. It must not be copied, since each copy would remove the same folder.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable array and not a
        // string literal.
        char tpl[] = "/tmp/vantrel-test-XXXXXX";
        path = mkdtemp(tpl);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& rel, const std::string& text) const {
        // Creates the folders in between, so a test can write "node0/cpulist" in one call.
        fs::create_directories((path / rel).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before the code under test opens it.
        std::ofstream(path / rel) << text;
    }
};

}  // namespace

TEST(Levers, SwitchRuleTable) {
    CaptureNotices cap;
    using levers::Lever;
    // Text is trimmed and compared without case. "off", "0", "false" and empty text mean off, and
    // the other words here mean on. Only an unset variable takes the lever's own default, which is
    // off for BatchWeight and on for OncoreSpread.
    struct Case {
        Lever lever;
        std::optional<std::string> raw;
        bool want;
    } cases[] = {
        {Lever::BatchWeight, val(" On "), true},  {Lever::BatchWeight, val("OFF"), false},
        {Lever::BatchWeight, val("0"), false},    {Lever::BatchWeight, val("false"), false},
        {Lever::BatchWeight, val(""), false},     {Lever::BatchWeight, none(), false},
        {Lever::BatchWeight, val("yes"), true},   {Lever::OncoreSpread, none(), true},
        {Lever::OncoreSpread, val(""), false},    {Lever::AllowedWidth, val("\tfalse\n"), false},
        {Lever::JoinPark, val("2"), true},        {Lever::CalibrationRefusal, val("off"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levers::read_lever_value(c.lever, c.raw), c.want) << levers::lever_name(c.lever) << " "
                                                                    << c.raw.value_or("<unset>");
    // None of these values, odd as some are, is worth a notice.
    EXPECT_TRUE(captured().empty());
}

TEST(Levers, NonUtf8SwitchIsOffWithOneNotice) {
    CaptureNotices cap;
    // The byte 0xff cannot occur in UTF-8. OncoreSpread is on when unset, so a false here shows
    // that an unreadable value means off and does not fall back to the default.
    EXPECT_FALSE(levers::read_lever_value(levers::Lever::OncoreSpread, std::string("o\xffn")));
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0],
              "vantrel: VANTREL_LEVER_ONCORE_SPREAD is set to something that is not UTF-8 (\"o\\xffn\"); treating "
              "it as off, which may not be the arm you asked for");
    captured().clear();
    // 0xc3 opens a two-byte sequence that never ends. raw_value() reports such text as unset,
    // while the switch above reads it as off, and the two notices differ accordingly.
    EXPECT_FALSE(levers::raw_value("VANTREL_X", std::string("\xc3")).has_value());
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_NE(captured()[0].find("treating it as unset"), std::string::npos);
}

TEST(Levers, WholeNumbersUseTheStandardDescriptions) {
    // Each row gives either a value or an error. One leading plus is accepted; a minus sign, a
    // space or a percent sign is an invalid digit. The last two rows stand on either side of the
    // 64-bit limit.
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
        const char* error;
    } cases[] = {
        {"0", 0, nullptr},
        {"+950", 950, nullptr},
        {"", std::nullopt, levers::ERR_EMPTY},
        {"+", std::nullopt, levers::ERR_DIGIT},
        {"-", std::nullopt, levers::ERR_DIGIT},
        {"-3", std::nullopt, levers::ERR_DIGIT},
        {"95%", std::nullopt, levers::ERR_DIGIT},
        {" 5", std::nullopt, levers::ERR_DIGIT},
        {"18446744073709551615", UINT64_MAX, nullptr},
        {"18446744073709551616", std::nullopt, levers::ERR_RANGE},
    };
    for (const auto& c : cases) {
        auto p = levers::parse_whole(c.text);
        EXPECT_EQ(p.value, c.value) << c.text;
        if (c.error) {
            EXPECT_STREQ(p.error, c.error) << c.text;
        }
    }
    // The second argument lowers the limit: 4294967296 is one above UINT32_MAX, so it is out of
    // range here though it fits in 64 bits.
    EXPECT_STREQ(levers::parse_whole("4294967296", UINT32_MAX).error, levers::ERR_RANGE);
}

TEST(Levers, PoolSizingSettings) {
    // Zero and malformed text both give no explicit count. Spaces are not trimmed, so " 6" is
    // refused while "+6" is read as 6.
    struct Case {
        std::optional<std::string> raw;
        std::optional<uint32_t> want;
    } workers[] = {{val("0"), std::nullopt}, {val("-3"), std::nullopt}, {val("+"), std::nullopt},
                   {val("abc"), std::nullopt}, {val("+6"), 6u}, {val(" 6"), std::nullopt},
                   {val("\xff"), std::nullopt}, {none(), std::nullopt}};
    for (const auto& c : workers) EXPECT_EQ(levers::parse_sched_workers(c.raw), c.want) << c.raw.value_or("<unset>");
    EXPECT_TRUE(levers::parse_physical_only(val("TRUE")));
    EXPECT_TRUE(levers::parse_physical_only(val("On")));
    // These two switches ignore case but do not trim: " 1" does not turn physical-only on, and "
    // off" further down does not turn SMT off.
    EXPECT_FALSE(levers::parse_physical_only(val(" 1")));
    EXPECT_FALSE(levers::parse_smt(val("OFF")));
    EXPECT_FALSE(levers::parse_smt(val("False")));
    EXPECT_TRUE(levers::parse_smt(val(" off")));
    EXPECT_TRUE(levers::parse_smt(none()));
    EXPECT_EQ(levers::parse_spin_window_rounds(val("+64")), 64u);
    // Unreadable text and a number too large for 32 bits both fall back to 500.
    EXPECT_EQ(levers::parse_spin_window_rounds(val("x")), 500u);
    EXPECT_EQ(levers::parse_spin_window_rounds(val("4294967296")), 500u);
    // The accepted words differ from setting to setting: this one takes "1" but not "true", and
    // the latch diagnosis takes "true" in any case but not "on".
    EXPECT_TRUE(levers::parse_adaptive_spin(val("1")));
    EXPECT_FALSE(levers::parse_adaptive_spin(val("true")));
    EXPECT_TRUE(levers::parse_locklatch_diagnose(val("TrUe")));
    EXPECT_FALSE(levers::parse_locklatch_diagnose(val("on")));
    // The text is compared, not its numeric value, so "00" counts as on and only "0" as off.
    EXPECT_TRUE(levers::parse_seed_hysteresis(val("00")));
    EXPECT_FALSE(levers::parse_seed_hysteresis(val("0")));
    EXPECT_TRUE(trace::parse_trace(val("TRUE")));
    EXPECT_TRUE(trace::parse_trace(val("On")));
    EXPECT_FALSE(trace::parse_trace(val("yes")));
}

TEST(Levers, ServePolicyAndOccupancyFloor) {
    CaptureNotices cap;
    using SP = levers::ServePolicy;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(levers::parse_serve_policy(val("Spread:250")), (SP{SP::SpreadPerMille, 250}));
    EXPECT_EQ(levers::parse_serve_policy(val(" ANY ")), (SP{SP::Any, 0}));
    EXPECT_EQ(levers::parse_serve_policy(val("occupancy")), (SP{SP::Occupancy, 0}));
    // An empty value counts as unset: it gives the default policy and no notice, unlike the
    // malformed values below.
    EXPECT_EQ(levers::parse_serve_policy(val("")), SP{});
    EXPECT_EQ(levers::parse_serve_policy(none()), SP{});
    EXPECT_TRUE(captured().empty());
    // The prefix is recognised but no number follows, so the default is used and the notice names
    // the number as the problem.
    EXPECT_EQ(levers::parse_serve_policy(val("spread:")), SP{});
    EXPECT_EQ(levers::parse_serve_policy(val("Fastest")), SP{});
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(captured()[0],
              "vantrel: VANTREL_SERVE_POLICY spread: wants a whole number of parts per mille and got \"\" (cannot "
              "parse integer from empty string); running the shipped arm");
    // The notice quotes the lower-cased text the parser compared, not "Fastest" as it was given.
    EXPECT_EQ(captured()[1],
              "vantrel: VANTREL_SERVE_POLICY is \"fastest\", which is not spread, any, occupancy or "
              "spread:<per-mille>; running the shipped arm");
    captured().clear();
    EXPECT_EQ(levers::parse_occupancy_floor(val("+950")), 950u);
    EXPECT_EQ(levers::parse_occupancy_floor(val(" 10 ")), 10u);
    // A number with trailing text is refused as a whole and not read as 95; the floor falls back
    // to 900 with a notice.
    EXPECT_EQ(levers::parse_occupancy_floor(val("95%")), 900u);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0],
              "vantrel: VANTREL_OCCUPANCY_FLOOR_PER_MILLE wants a whole number and got \"95%\" (invalid digit found "
              "in string); using 900");
}

TEST(Notice, FormatsInOrderAndFallsBackToStandardError) {
    EXPECT_EQ(notice::format("a {} b {} c", 1, "x"), "a 1 b x c");
    // An optional prints as Some(value) or None, so a notice can show that a setting was absent.
    EXPECT_EQ(notice::format("{} {}", std::optional<uint32_t>(7), std::optional<uint32_t>()), "Some(7) None");
    EXPECT_EQ(notice::quote("a\"b\\c\n\xe2\x82\xac\x01"), "\"a\\\"b\\\\c\\n\xe2\x82\xac\\u{1}\"");
    // With no sink installed, emit() writes to standard error and adds the line break itself.
    notice::SINK.store(nullptr);
    testing::internal::CaptureStderr();
    notice::emit("vantrel: one line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vantrel: one line\n");
}

TEST(Trace, KeepsTheLastEventsOfThisThread) {
    trace::force_enabled(true);
    // Ten events more than are kept, which also pushes out anything this thread recorded before.
    // Values 0 to 9 drop out, so the oldest left is 10 and the newest KEEP + 9.
    for (uint32_t i = 0; i < trace::KEEP + 10; ++i) trace::emit(3, i);
    auto recs = trace::thread_records();
    ASSERT_EQ(recs.size(), trace::KEEP);
    EXPECT_EQ(recs.front().value, 10u);
    EXPECT_EQ(recs.back().value, trace::KEEP + 9);
    trace::force_enabled(false);
    trace::emit(3, 1);
    EXPECT_EQ(trace::thread_records().size(), trace::KEEP);
}

TEST(HostFacts, NumaFallbackWithoutNodeFolder) {
    // Without a node folder all four CPUs go to one node at distance 10 from itself. The source
    // field tells this case, 2, from a folder that was read, 0 in the next test.
    auto t = numa_topology::NumaTopology::detect_from("/nonexistent/node", 4);
    EXPECT_EQ(t.node_count, 1u);
    EXPECT_EQ(t.cpu_to_node, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(t.distance, (std::vector<std::vector<uint8_t>>{{10}}));
    EXPECT_EQ(t.source, 2);
}

TEST(HostFacts, NumaNodesWithAGapAndBadEntries) {
    CaptureNotices cap;
    TempDir d;
    // The reversed range "10-9" and the "x" are skipped without a notice, while the good entries
    // of the same list still count.
    d.write("node0/cpulist", "0-3, 8, 10-9, x\n");
    d.write("node0/distance", "10 21 30\n");
    d.write("node2/cpulist", "4-7\n");
    d.write("node2/distance", "30 21\n");  // fewer numbers than nodes: stays uniform
    d.write("nodeX/cpulist", "9\n");
    // Not a node folder, so it must be passed over silently, unlike nodeX.
    d.write("possible", "0-2\n");
    auto t = numa_topology::NumaTopology::detect_from(d.path.string(), 12);
    // The count is the highest node id plus one: node2 makes it 3 even though node1 has no folder.
    EXPECT_EQ(t.node_count, 3u);
    EXPECT_EQ(t.source, 0);
    // CPUs 9, 10 and 11 are in no valid list and therefore stay on node 0, next to the listed 0 to
    // 3 and 8.
    EXPECT_EQ(numa_topology::NumaTopology::cpus_in_node(t.cpu_to_node, 0),
              (std::vector<uint32_t>{0, 1, 2, 3, 8, 9, 10, 11}));
    EXPECT_EQ(numa_topology::NumaTopology::cpus_in_node(t.cpu_to_node, 2), (std::vector<uint32_t>{4, 5, 6, 7}));
    EXPECT_TRUE(numa_topology::NumaTopology::cpus_in_node(t.cpu_to_node, 1).empty());
    EXPECT_EQ(t.distance[0], (std::vector<uint8_t>{10, 21, 30}));
    // A node without a usable distance row gets the uniform one, 10 to itself and 20 to the
    // others. Node 1 has no file, and node 2's row is too short.
    EXPECT_EQ(t.distance[1], (std::vector<uint8_t>{20, 10, 20}));
    EXPECT_EQ(t.distance[2], (std::vector<uint8_t>{20, 20, 10}));
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0], "vantrel numa: " + d.path.string() +
                                 "/nodeX is not a node id (invalid digit found in string), so that entry contributes "
                                 "no node");
}

TEST(HostFacts, CgroupQuotaTable) {
    CaptureNotices cap;
    // A quota is rounded up to whole CPUs: 150000 over 100000 is 1.5 and gives 2, and 50000 over
    // 100000 gives 1. "max" and a zero period mean no limit and stay silent, while malformed text
    // means no limit with one notice.
    struct Case {
        const char* cpu_max;
        std::optional<uint64_t> want;
        size_t notices;
    } cases[] = {{"max 100000\n", std::nullopt, 0}, {"150000 100000\n", 2u, 0}, {"50000 100000", 1u, 0},
                 {"abc 100000", std::nullopt, 1},   {"", std::nullopt, 1},        {"150000", std::nullopt, 1},
                 {"100 0", std::nullopt, 0}};
    for (const auto& c : cases) {
        // The notice is given once per process, so without this reset only the first malformed row
        // would produce one.
        host_width::reset_notice_flags();
        captured().clear();
        TempDir d;
        d.write("cpu.max", c.cpu_max);
        EXPECT_EQ(host_width::quota_from(d.path.string()), c.want) << c.cpu_max;
        EXPECT_EQ(captured().size(), c.notices) << c.cpu_max;
    }
    host_width::reset_notice_flags();
    captured().clear();
    TempDir d;
    d.write("cpu.max", "abc 100000");
    (void)host_width::quota_from(d.path.string());
    (void)host_width::quota_from(d.path.string());
    ASSERT_EQ(captured().size(), 1u);  // once per process
    EXPECT_EQ(captured()[0], "vantrel: " + (d.path / "cpu.max").string() +
                                 " reads \"abc\": invalid digit found in string, which is not a quota and a period; "
                                 "the pool sizes by the affinity mask alone and ignores whatever limit that file sets");
}

TEST(HostFacts, CgroupV1Quota) {
    // These folders have no cpu.max, so the separate quota and period files are read. A quota of
    // -1 or 0 means no limit, and 250000 over 100000 is 2.5 and gives 3.
    struct Case {
        const char* quota;
        const char* period;
        std::optional<uint64_t> want;
    } cases[] = {{"-1\n", "100000\n", std::nullopt}, {"250000\n", "100000\n", 3u}, {"0", "100000", std::nullopt}};
    for (const auto& c : cases) {
        TempDir d;
        d.write("cpu/cpu.cfs_quota_us", c.quota);
        d.write("cpu/cpu.cfs_period_us", c.period);
        EXPECT_EQ(host_width::quota_from(d.path.string()), c.want) << c.quota;
    }
    // With neither layout present there is no limit.
    TempDir empty;
    EXPECT_EQ(host_width::quota_from(empty.path.string()), std::nullopt);
}

TEST(HostFacts, AllowedListWidth) {
    auto ok = host_width::allowed_from_status("Name:\tx\nCpus_allowed_list:\t0-3,6\n", std::nullopt);
    // The range 0-3 holds four CPUs and 6 adds one.
    EXPECT_EQ(ok.width, 5u);
    EXPECT_TRUE(ok.failure.empty());
    // The second argument is an upper bound, so the five listed CPUs are cut to 2.
    EXPECT_EQ(host_width::allowed_from_status("Cpus_allowed_list:\t0-3,6\n", 2u).width, 2u);
    EXPECT_EQ(host_width::allowed_from_status("Cpus:\t1\n", std::nullopt).failure,
              "/proc/self/status carries no Cpus_allowed_list");
    EXPECT_EQ(host_width::allowed_from_status("Cpus_allowed_list:\t3-1\n", std::nullopt).failure,
              "cpu list entry \"3-1\" is not a cpu or a range: its end is below its start");
    // One bad entry fails the whole list here, though the 0 before it is valid; the node lists
    // above skip such entries.
    EXPECT_EQ(host_width::allowed_from_status("Cpus_allowed_list:\t0,z\n", std::nullopt).failure,
              "cpu list entry \"z\" is not a cpu or a range: invalid digit found in string");
    EXPECT_GE(host_width::allowed_width(), 1u);
}

TEST(HostFacts, CpuInfoReadsThreadsPerCoreFromSiblings) {
    TempDir d;
    // Two siblings on core 0 mean two threads per core, so CPUs are turned into cores by a shift
    // of 1.
    d.write("devices/system/cpu/cpu0/topology/thread_siblings_list", "0,4\n");
    auto smt = cpu_info::CpuInfo::detect_with(d.path.string());
    EXPECT_EQ(smt.smt_shift, 1);
    EXPECT_EQ(smt.threads_per_core, 2);
    // On a host with one logical CPU the shift gives 0, so the core count is held at 1 or more.
    EXPECT_EQ(smt.cores, std::max<uint32_t>(1, smt.logical >> 1));
    TempDir e;
    e.write("devices/system/cpu/cpu0/topology/thread_siblings_list", "0\n");
    auto one = cpu_info::CpuInfo::detect_with(e.path.string());
    EXPECT_EQ(one.smt_shift, 0);
    EXPECT_EQ(one.cores, one.logical);
    EXPECT_LE(cpu_info::CpuInfo::detect().vendor, 2);
}

TEST(HostFacts, ClockFacts) {
    CaptureNotices cap;
    EXPECT_GE(par_iter::timer_bracket_ns(), 1u);
    uint64_t r = par_iter::tsc_per_ns_16();
    // The rate is kept in sixteenths of a tick per nanosecond, so 16 to 256 stands for 1 to 16
    // ticks.
    EXPECT_GE(r, 16u);
    EXPECT_LE(r, 256u);
    // 3 GHz: 3,000,000 ticks in 1 ms.
    EXPECT_EQ(par_iter::tsc_ratio(3000000, 1000000), 48u);
    EXPECT_EQ(par_iter::settle_tsc_rate(48), 48u);
    // 500,000 ticks in 1,000,000 ns is half a tick per nanosecond, or 8 sixteenths, below the
    // accepted range.
    EXPECT_EQ(par_iter::tsc_ratio(500000, 1000000), 8u);
    // Measuring the host's own rate above may have left a notice, so the list is emptied before
    // the exact count.
    captured().clear();
    // An implausible rate is replaced by 16, one tick per nanosecond.
    EXPECT_EQ(par_iter::settle_tsc_rate(8), 16u);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0],
              "vantrel: the timestamp counter measured 8 ticks per nanosecond in sixteenths, which is outside 1 to 16 "
              "per nanosecond; leaf times are read as nanoseconds instead");
    // A zero time span gives 0 and is never used as a divisor.
    EXPECT_EQ(par_iter::tsc_ratio(1, 0), 0u);
    // 2^61 times 16 is 2^65, which does not fit in 64 bits, so the result stops at the largest
    // value.
    EXPECT_EQ(par_iter::tsc_ratio(uint64_t(1) << 61, 1), UINT64_MAX);
    // Until a profile is published its figures read zero and waits have no monitor window.
    par_iter::publish_host_profile({0, 0, 0});
    EXPECT_EQ(par_iter::HOST_COLLAPSE_THRESHOLD_NS.load(), 0u);
    EXPECT_EQ(par_iter::host_window_ticks(), 0u);
    par_iter::publish_host_profile({1000, 5000, 0});
    // The window of 1000 ns is converted with the measured rate: at 48 sixteenths it is 3,000
    // ticks.
    EXPECT_EQ(par_iter::host_window_ticks(), 1000 * r / 16);
    // The profile is shared by the whole process, so it is returned to its unpublished state for
    // later tests.
    par_iter::publish_host_profile({0, 0, 0});
}

TEST(PoolSizing, NodesAreSizedByAllowedCpusAndCappedByQuota) {
    using arena_numa::SizingFacts;
    SizingFacts two_nodes;
    two_nodes.node_count = 2;
    for (uint32_t c = 0; c < 32; ++c) {
        two_nodes.cpu_to_node.push_back(c < 16 ? 0 : 1);
        two_nodes.allowed.push_back(c);
    }
    auto shapes = arena_numa::plan_pool(two_nodes);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].base, 16u);
    EXPECT_EQ(shapes[1].base, 16u);
    EXPECT_EQ(shapes[0].extension, 0u);

    // With SMT off and two threads per core, the 16 CPUs of a node give 16 >> 1 = 8 base workers,
    // and the other 8 become extension threads.
    SizingFacts smt_off = two_nodes;
    smt_off.smt = false;
    smt_off.smt_shift = 1;
    shapes = arena_numa::plan_pool(smt_off);
    EXPECT_EQ(shapes[0].base, 8u);
    EXPECT_EQ(shapes[0].extension, 8u);

    // The explicit 4 is the base count; two threads per core add 4 extension threads, which
    // together fill the 8 CPUs.
    SizingFacts explicit_four;
    explicit_four.explicit_workers = 4;
    explicit_four.smt_shift = 1;
    explicit_four.cpu_to_node.assign(8, 0);
    for (uint32_t c = 0; c < 8; ++c) explicit_four.allowed.push_back(c);
    shapes = arena_numa::plan_pool(explicit_four);
    EXPECT_EQ(shapes[0].base, 4u);
    EXPECT_EQ(shapes[0].extension, 4u);

    // A 2-CPU container on a 64-core host starts two workers, not 64.
    SizingFacts container;
    container.cpu_to_node.assign(64, 0);
    container.allowed = {5, 6};
    shapes = arena_numa::plan_pool(container);
    EXPECT_EQ(shapes[0].base, 2u);
    container.allowed.clear();
    for (uint32_t c = 0; c < 64; ++c) container.allowed.push_back(c);
    // All 64 CPUs are allowed again, so the 3 workers come from the quota alone.
    container.quota = 3;
    shapes = arena_numa::plan_pool(container);
    EXPECT_EQ(shapes[0].base, 3u);
    // Even a quota of 0 leaves one worker, since a pool without any could not run its jobs.
    container.quota = 0;
    EXPECT_EQ(arena_numa::plan_pool(container)[0].base, 1u);
}

// Default sizing takes node 0's CPU count for every node; the CPUs the process may run on in a
// node cap that node (SMT extension threads included) and the quota caps the nodes together.
TEST(PoolSizing, DefaultNodesTakeNodeZerosCountWithinTheAllowedCpus) {
    using arena_numa::SizingFacts;
    // A fake topology: node 0 holds CPUs 0..n0-1, node 1 the next n1.
    auto layout = [](uint32_t n0, uint32_t n1) {
        // Every CPU starts out allowed, and n1 of 0 gives a single node.
        SizingFacts f;
        f.node_count = n1 ? 2 : 1;
        for (uint32_t c = 0; c < n0 + n1; ++c) {
            f.cpu_to_node.push_back(c < n0 ? 0 : 1);
            f.allowed.push_back(c);
        }
        return f;
    };
    // Works on its own copy and narrows the allowed CPUs to from up to but not including to. The
    // CPU-to-node map stays whole, so the mask and the node sizes can disagree.
    auto only = [](SizingFacts f, uint32_t from, uint32_t to) {
        f.allowed.clear();
        for (uint32_t c = from; c < to; ++c) f.allowed.push_back(c);
        return f;
    };
    struct Case {
        const char* name;
        SizingFacts facts;
        std::vector<std::pair<uint32_t, uint32_t>> want;  // (base, extension) per node
    };
    SizingFacts uneven = layout(8, 12);
    SizingFacts uneven_smt = uneven;
    // Node 0's 8 workers already use its 8 CPUs, so no extension threads fit. Node 1 also gets 8
    // and could double to 16, but its 12 CPUs leave room for only 4 more.
    uneven_smt.smt_shift = 1;
    SizingFacts quota = layout(16, 16);
    // The quota is spent in node order: node 0 takes 16 of the 20 and node 1 gets the remaining 4.
    quota.quota = 20;
    // Only CPUs 3 and 4 are allowed. The 8 cores of the node would give 8 workers, so the mask is
    // what brings the count down to 2.
    SizingFacts physical_masked = only(layout(16, 0), 3, 5);
    physical_masked.physical_only = true;
    physical_masked.smt_shift = 1;
    SizingFacts explicit_masked = only(layout(16, 0), 0, 2);
    // Far above the two allowed CPUs, to show that a count set by the user is taken as it is.
    explicit_masked.explicit_workers = 40;
    const Case cases[] = {
        {"uneven nodes: node 1 gets node 0's 8, not its own 12", uneven, {{8, 0}, {8, 0}}},
        {"uneven SMT nodes: node 1's 8 workers and extension threads up to its 12 CPUs", uneven_smt, {{8, 0}, {8, 4}}},
        {"a 2-CPU mask on a 64-CPU node", only(layout(64, 0), 5, 7), {{2, 0}}},
        {"a mask inside node 1 leaves node 0 one thread", only(layout(16, 16), 16, 32), {{1, 0}, {16, 0}}},
        {"a mask across both nodes", only(layout(16, 16), 12, 20), {{4, 0}, {4, 0}}},
        {"a quota of 20 over two nodes of 16", quota, {{16, 0}, {4, 0}}},
        {"physical cores only, 2 CPUs allowed", physical_masked, {{2, 0}}},
        {"an explicit count is not capped", explicit_masked, {{40, 0}}},
    };
    for (const Case& k : cases) {
        auto shapes = arena_numa::plan_pool(k.facts);
        // Stops the test when the node counts differ, because the loop below uses the same index
        // for both lists.
        ASSERT_EQ(shapes.size(), k.want.size()) << k.name;
        for (size_t n = 0; n < shapes.size(); ++n) {
            EXPECT_EQ(shapes[n].base, k.want[n].first) << k.name << ", node " << n;
            EXPECT_EQ(shapes[n].extension, k.want[n].second) << k.name << ", node " << n;
        }
    }
}

}  // namespace test_vantrel_settings
