// Host facts: CPUID, sysfs NUMA nodes, cgroup quota, the allowed CPU list and the clocks.
#include <cpuid.h>
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vantrel/base.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/host_width.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"
#include "vantrel/numa_topology.h"

namespace {

// Reads what the host offers (CPU identity, core and NUMA layout, affinity width, cgroup CPU
// quota, clock rates) and hands it on as small values for sizing and timing. The text comes from
// sysfs, procfs and cgroup files through one reader, is cut up by small parsers, and falls back to
// a usable default when a source is absent or malformed. CPU facts, topology, quota and timer cost
// are computed once in function statics, while the allowed width is re-read at intervals. The
// atomics near the end hold the tick rate and the published host profile, where the collapse
// threshold doubles as the flag that the profile is ready.
std::optional<std::string> read_text(const std::string& path, int* err = nullptr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (err) *err = errno;
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The error flag has to be taken before the file is closed. A read that fails midway discards
    // the text gathered so far, so a caller never parses half a file.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        if (err) *err = EIO;
        return std::nullopt;
    }
    return out;
}

// Keeps empty pieces and returns at least one element: "1,,2" gives three pieces, and an empty
// text gives one empty piece. Callers decide whether an empty piece is skipped.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

// Zero is handled apart because __builtin_clzll(0) is undefined. The result rounds down, so 6
// gives 2 and 8 gives 3.
uint32_t floor_log2(uint64_t v) { return v <= 1 ? 0 : 63 - __builtin_clzll(v); }

}  // namespace

namespace vantrel::cpu_info {

Cpuid cpuid(uint32_t leaf, uint32_t subleaf) {
    Cpuid r{0, 0, 0, 0};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

namespace {
uint32_t max_leaf() { return cpuid(0).eax; }
uint32_t max_ext_leaf() { return cpuid(0x80000000u).eax; }
}  // namespace

// CPUID leaf 0 spells the vendor name across EBX, EDX, ECX in that order, so the copies must not
// be put in register order. llc_domain branches on the codes 0 and 1 returned here.
uint8_t vendor_code() {
    Cpuid r = cpuid(0);
    char v[13];
    std::memcpy(v, &r.ebx, 4);
    std::memcpy(v + 4, &r.edx, 4);
    std::memcpy(v + 8, &r.ecx, 4);
    v[12] = 0;
    if (std::strcmp(v, "GenuineIntel") == 0) return 0;
    if (std::strcmp(v, "AuthenticAMD") == 0) return 1;
    return 2;
}

// Counts the CPUs in the calling thread's affinity mask, not those installed. A failed call or an
// empty mask counts as one, so callers can divide by or shift the result without meeting zero.
uint32_t available_parallelism() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? uint32_t(n) : 1;
}

// sys_root stands in for /sys, so the sibling list can be read from another tree; CPUID and the
// affinity mask still come from the running machine.
CpuInfo CpuInfo::detect_with(const std::string& sys_root) {
    CpuInfo c;
    c.logical = available_parallelism();
    c.vendor = vendor_code();
    if (max_leaf() >= 1) {
        uint32_t eax = cpuid(1).eax;
        c.stepping = uint8_t(eax & 0xF);
        uint32_t family = (eax >> 8) & 0xF;
        uint32_t model = (eax >> 4) & 0xF;
        // The base model field has only four bits. For these families the extended bits go above
        // it: model 0xA with extended model 9 gives 0x9A. This tests the base family, so it must
        // come before the extended family is added on the next line.
        if (family == 6 || family == 15) model |= ((eax >> 16) & 0xF) << 4;
        if (family == 15) family += (eax >> 20) & 0xFF;
        c.family = family;
        c.model = uint8_t(model);
    }
    // Threads per core from the siblings of CPU 0: the CPUID hyper-threading flag is a package
    // capability and is set on machines with one thread per core.
    uint32_t tpc = 1;
    if (auto text = read_text(sys_root + "/devices/system/cpu/cpu0/topology/thread_siblings_list")) {
        auto cpus = numa_topology::parse_cpu_list(*text);
        if (!cpus.empty()) tpc = uint32_t(cpus.size());
    }
    // Threads per core are rounded down to a power of two so that they can be used as a shift.
    // With 8 allowed CPUs and siblings "0,4", the shift is 1 and cores is 4; a sibling list of
    // three CPUs would also give shift 1.
    c.smt_shift = uint8_t(floor_log2(tpc));
    c.threads_per_core = uint8_t(std::min<uint32_t>(1u << c.smt_shift, 255));
    // One allowed CPU on a two-thread core shifts down to 0, hence the floor of one core.
    c.cores = std::max<uint32_t>(1, c.logical >> c.smt_shift);
    return c;
}

const CpuInfo& CpuInfo::detect() {
    static const CpuInfo info = detect_with("/sys");
    return info;
}

bool monitorx_available() {
    // The highest extended leaf is checked first, since a query beyond the supported range does
    // not return meaningful feature bits. The answer is kept in a static because CPUID is slow,
    // particularly under virtualization.
    static const bool v = max_ext_leaf() >= 0x80000001u && ((cpuid(0x80000001u).ecx >> 29) & 1);
    return v;
}

bool waitpkg_available() {
    static const bool v = max_leaf() >= 7 && ((cpuid(7, 0).ecx >> 5) & 1);
    return v;
}

}  // namespace vantrel::cpu_info

namespace vantrel::numa_topology {

using vantrel::sched::levers::parse_whole;
using vantrel::sched::levers::trim_ascii;

// Builds an n by n matrix with 10 on the diagonal and 20 elsewhere, the usual values for local and
// remote memory. Zero nodes is treated as one, so the matrix is never empty.
std::vector<std::vector<uint8_t>> build_uniform_distance_matrix(uint32_t n) {
    n = std::max<uint32_t>(n, 1);
    std::vector<std::vector<uint8_t>> m(n, std::vector<uint8_t>(n, 20));
    for (uint32_t i = 0; i < n; ++i) m[i][i] = 10;
    return m;
}

// Expands a kernel CPU list: "0-3,8" gives 0, 1, 2, 3, 8. Malformed entries and reversed ranges
// are skipped and the rest still count, unlike allowed_from_status, which rejects the whole list.
// Order and duplicates are kept as written.
std::vector<uint32_t> parse_cpu_list(const std::string& text) {
    std::vector<uint32_t> out;
    for (const std::string& raw_entry : split(trim_ascii(text), ',')) {
        std::string e = trim_ascii(raw_entry);
        if (e.empty()) continue;
        size_t dash = e.find('-');
        if (dash == std::string::npos) {
            auto a = parse_whole(e, UINT32_MAX);
            if (a.value) out.push_back(uint32_t(*a.value));
            continue;
        }
        auto a = parse_whole(e.substr(0, dash), UINT32_MAX);
        auto b = parse_whole(e.substr(dash + 1), UINT32_MAX);
        if (!a.value || !b.value || *b.value < *a.value) continue;
        // The counter is 64 bits wide so that a range ending at UINT32_MAX still terminates. The
        // size limit stops a huge range from filling memory: no range grows the list past 1048576
        // entries.
        for (uint64_t c = *a.value; c <= *b.value && out.size() < (1u << 20); ++c) out.push_back(uint32_t(c));
    }
    return out;
}

std::vector<uint32_t> NumaTopology::cpus_in_node(const std::vector<uint32_t>& map, uint32_t node) {
    std::vector<uint32_t> out;
    for (uint32_t c = 0; c < map.size(); ++c)
        if (map[c] == node) out.push_back(c);
    return out;
}

// Builds the topology in two passes over the node directories: first the CPU map, then the
// distances. cpus sets the length of the map, and CPUs at or beyond it are dropped, so the caller
// must pass a count that reaches the highest CPU it will look up.
NumaTopology NumaTopology::detect_from(const std::string& node_dir, uint32_t cpus) {
    NumaTopology t;
    uint32_t p = std::max<uint32_t>(cpus, 1);
    std::vector<uint32_t> ids;
    if (DIR* d = opendir(node_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("node", 0) != 0) continue;
            std::string rest = name.substr(4);
            auto id = parse_whole(rest, UINT32_MAX);
            if (!id.value) {
                notice::emit(notice::format(
                    "vantrel numa: {}/node{} is not a node id ({}), so that entry contributes no node",
                    node_dir, rest, id.error));
                continue;
            }
            ids.push_back(uint32_t(*id.value));
        }
        closedir(d);
    }
    // CPUs that no node lists stay on node 0, so a lookup within the map always finds a node.
    t.cpu_to_node.assign(p, 0);
    // An unreadable directory ends here too, since it yields no ids. The result is one node at
    // distance 10, and source 2 tells this fallback from the 0 set after a sysfs read.
    if (ids.empty()) {
        t.node_count = 1;
        t.distance = {{10}};
        t.source = 2;
        return t;
    }
    // readdir promises no order, and the node count below takes the last id as the largest.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t id : ids) {
        auto text = read_text(node_dir + "/node" + std::to_string(id) + "/cpulist");
        if (!text) continue;
        for (uint32_t c : parse_cpu_list(*text))
            if (c < p) t.cpu_to_node[c] = id;
    }
    // Node ids index the matrix directly, so the count is the highest id plus one and includes
    // gaps: nodes 0 and 2 give a count of 3, with a default row for node 1.
    uint32_t n = ids.back() + 1;
    t.node_count = n;
    t.distance = build_uniform_distance_matrix(n);
    for (uint32_t id : ids) {
        auto text = read_text(node_dir + "/node" + std::to_string(id) + "/distance");
        if (!text) continue;
        std::vector<uint8_t> row;
        std::istringstream in(*text);
        std::string tok;
        while (in >> tok) {
            auto v = parse_whole(tok, 255);
            if (v.value) row.push_back(uint8_t(*v.value));
        }
        // A row too short to cover the ids keeps its 10 and 20 defaults. With nodes 0 and 2, n is
        // 3, so a distance file holding two values is ignored; a longer row is cut to n.
        if (row.size() >= n) {
            row.resize(n);
            t.distance[id] = row;
        }
    }
    bool square = t.distance.size() == n;
    for (auto& r : t.distance) square = square && r.size() == n;
    if (!square) t.distance = build_uniform_distance_matrix(n);
    t.source = 0;
    return t;
}

// Returns a kind and a shift, where CPUs whose ids agree after the shift are taken to share a
// domain. A domain of 16 logical CPUs gives shift 4. Shift 0 means nothing is shared, so the kind
// is then 0 as well, the same answer as when no matching leaf entry is found.
std::pair<uint8_t, uint8_t> llc_domain() {
    using cpu_info::cpuid;
    uint8_t vendor = cpu_info::vendor_code();
    if (vendor == 1 && cpuid(0x80000000u).eax >= 0x8000001Du) {
        for (uint32_t sub = 0; sub < 15; ++sub) {
            uint32_t eax = cpuid(0x8000001Du, sub).eax;
            // An empty entry ends the list of caches; the fixed bound on the loop keeps it finite
            // should no such entry appear.
            if ((eax & 0x1F) == 0) break;
            if (((eax >> 5) & 7) == 3) {
                uint32_t sharing = ((eax >> 14) & 0xFFF) + 1;
                uint8_t shift = uint8_t(floor_log2(sharing));
                return {shift ? 1 : 0, shift};
            }
        }
    } else if (vendor == 0 && cpuid(0).eax >= 0x1F) {
        for (uint32_t sub = 0; sub < 32; ++sub) {
            auto r = cpuid(0x1F, sub);
            uint32_t logical = r.ebx & 0xFFFF;
            if (logical == 0) break;
            if (((r.ecx >> 8) & 0xFF) == 3) {
                uint8_t shift = uint8_t(floor_log2(logical));
                return {shift ? 2 : 0, shift};
            }
        }
    }
    return {0, 0};
}

const NumaTopology& NumaTopology::detect() {
    // Never destroyed: the thread that builds the pool behind the first parallel call may still
    // read it while the process exits.
    static const NumaTopology& topo = *new NumaTopology([] {
        NumaTopology t = detect_from("/sys/devices/system/node", cpu_info::available_parallelism());
        // The map is indexed by CPU number, so it must reach the highest allowed CPU.
        auto allowed = sched::host_width::allowed_cpus();
        // The first pass sizes the map by how many CPUs are allowed, which falls short when they
        // do not start at 0. A process limited to CPUs 8-15 counts 8 but needs 16 entries, so
        // detection is run again at that length. back() is the highest because allowed_cpus
        // returns ascending numbers.
        if (!allowed.empty() && allowed.back() + 1 > t.cpu_to_node.size()) {
            NumaTopology wide = detect_from("/sys/devices/system/node", allowed.back() + 1);
            t = wide;
        }
        auto [kind, shift] = llc_domain();
        t.llc_kind = kind;
        t.llc_shift = shift;
        return t;
    }());
    return topo;
}

}  // namespace vantrel::numa_topology

namespace vantrel::sched::host_width {

// Last width read successfully, 0 until there is one. allowed_width returns it while it is fresh
// and falls back on it when a later read fails.
std::atomic<uint64_t> ALLOWED{0};
std::atomic<uint64_t> LAST_READ_MS{0};

namespace {
std::atomic<bool> QUOTA_SAID{false};
std::atomic<bool> PROBE_SAID{false};

void report_quota_unreadable(const std::string& path, const std::string& problem) {
    // The exchange lets one caller through even when several threads fail together, so the notice
    // appears once until reset_notice_flags clears the flag.
    if (QUOTA_SAID.exchange(true)) return;
    notice::emit(notice::format(
        "vantrel: {} reads {}, which is not a quota and a period; the pool sizes by the affinity mask "
        "alone and ignores whatever limit that file sets",
        path, problem));
}

void report_probe_failure(const std::string& failure, uint64_t width) {
    if (PROBE_SAID.exchange(true)) return;
    notice::emit(notice::format(
        "vantrel: this host does not report how many CPUs the process may use ({}); the pool keeps a "
        "width of {} and will retry",
        failure, width));
}

// Rounds up without forming a + b - 1, which could overflow. The divisor must not be zero;
// quota_from checks the period before calling.
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }
}  // namespace

void reset_notice_flags() {
    QUOTA_SAID = false;
    PROBE_SAID = false;
}

std::optional<std::string> read_cgroup_file(const std::string& path) {
    int err = 0;
    auto text = read_text(path, &err);
    if (text) return text;
    // A missing file is normal, since a host may have only one of the two cgroup layouts, so it
    // yields no value without a notice. Other errors may hide a real limit and are reported.
    if (err != ENOENT && err != ENOTDIR) report_quota_unreadable(path, std::strerror(err));
    return std::nullopt;
}

std::optional<uint64_t> cgroup_number(const std::string& path, const std::string& text) {
    auto p = levers::parse_whole(text);
    if (p.value) return p.value;
    report_quota_unreadable(path, notice::quote(text) + ": " + p.error);
    return std::nullopt;
}

// Turns a CPU quota into a whole number of CPUs, rounded up and at least 1: "150000 100000" gives
// 2. None means that no limit is applied. When cpu.max can be read it settles the answer alone,
// and the older pair of files is tried only otherwise.
std::optional<uint64_t> quota_from(const std::string& root) {
    std::string v2 = root + "/cpu.max";
    if (auto text = read_cgroup_file(v2)) {
        std::string t = levers::trim_ascii(*text);
        if (t.empty()) {
            report_quota_unreadable(v2, "the file is empty");
            return std::nullopt;
        }
        std::istringstream in(t);
        std::string quota, period;
        in >> quota >> period;
        // This is tested before the period because an unlimited group needs no number from either
        // field.
        if (quota == "max") return std::nullopt;
        if (period.empty()) {
            report_quota_unreadable(v2, notice::format("{} names no period", t));
            return std::nullopt;
        }
        auto q = cgroup_number(v2, quota);
        if (!q) return std::nullopt;
        auto p = cgroup_number(v2, period);
        if (!p || *p == 0) return std::nullopt;
        return std::max<uint64_t>(1, ceil_div(*q, *p));
    }
    std::string qpath = root + "/cpu/cpu.cfs_quota_us";
    std::string ppath = root + "/cpu/cpu.cfs_period_us";
    auto qtext = read_cgroup_file(qpath);
    if (!qtext) return std::nullopt;
    std::string qt = levers::trim_ascii(*qtext);
    // A negative quota in this layout means unlimited, commonly -1. The sign is removed so that
    // the digits are still checked: -1 quietly means no limit, while a minus sign before something
    // unparsable is reported.
    bool negative = !qt.empty() && qt[0] == '-';
    auto q = levers::parse_whole(negative ? qt.substr(1) : qt);
    if (!q.value) {
        report_quota_unreadable(qpath, notice::quote(qt) + ": " + q.error);
        return std::nullopt;
    }
    if (negative || *q.value == 0) return std::nullopt;
    auto ptext = read_cgroup_file(ppath);
    if (!ptext) return std::nullopt;
    auto p = cgroup_number(ppath, levers::trim_ascii(*ptext));
    if (!p || *p == 0) return std::nullopt;
    return std::max<uint64_t>(1, ceil_div(*q.value, *p));
}

std::optional<uint64_t> read_cgroup_quota_cpus() {
    // Read once for the life of the process, so a quota changed later is not seen, although the
    // affinity list it is combined with is read again.
    static const std::optional<uint64_t> QUOTA = quota_from("/sys/fs/cgroup");
    return QUOTA;
}

// Counts the CPUs named on the affinity line without expanding them, then caps the count by the
// quota: "0-3,8" is 5, and a quota of 2 makes it 2. One bad entry fails the whole reading, because
// a partial count would pass for a real width. A non-empty failure text marks the width as
// unusable.
WidthReading allowed_from_status(const std::string& status, std::optional<uint64_t> quota) {
    std::istringstream in(status);
    std::string line;
    const std::string key = "Cpus_allowed_list:";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        uint64_t count = 0;
        for (const std::string& raw_entry : split(levers::trim_ascii(line.substr(key.size())), ',')) {
            std::string e = levers::trim_ascii(raw_entry);
            size_t dash = e.find('-');
            auto bad = [&](const char* why) {
                return WidthReading{0, notice::format("cpu list entry {} is not a cpu or a range: {}",
                                                      notice::quote(e), why)};
            };
            if (dash == std::string::npos) {
                auto a = levers::parse_whole(e, UINT32_MAX);
                if (!a.value) return bad(a.error);
                count += 1;
            } else {
                auto a = levers::parse_whole(e.substr(0, dash), UINT32_MAX);
                if (!a.value) return bad(a.error);
                auto b = levers::parse_whole(e.substr(dash + 1), UINT32_MAX);
                if (!b.value) return bad(b.error);
                if (*b.value < *a.value) return bad("its end is below its start");
                count += *b.value - *a.value + 1;
            }
        }
        if (quota) count = std::min(count, *quota);
        if (count == 0) return {0, "the process affinity mask names no cpu"};
        return {count, ""};
    }
    return {0, "/proc/self/status carries no Cpus_allowed_list"};
}

uint64_t now_ms() {
    // The origin is fixed by the first call, so times start near 0 and have meaning only within
    // this process.
    static const uint64_t origin = mono_ns();
    return (mono_ns() - origin) / 1000000;
}

uint64_t allowed_width() {
    uint64_t now = now_ms();
    uint64_t cached = ALLOWED.load(std::memory_order_relaxed);
    // Reuses the cached width for up to 249 ms. If another thread has stored a later time than
    // now, the subtraction wraps to a huge age and merely causes one more read.
    if (cached != 0 && now - LAST_READ_MS.load(std::memory_order_relaxed) <= 249) return cached;
    WidthReading r;
    if (auto text = read_text("/proc/self/status")) {
        r = allowed_from_status(*text, read_cgroup_quota_cpus());
    } else {
        r.failure = "/proc/self/status carries no Cpus_allowed_list";
    }
    if (r.failure.empty()) {
        ALLOWED.store(r.width, std::memory_order_relaxed);
        LAST_READ_MS.store(now, std::memory_order_relaxed);
        return r.width;
    }
    // A failed read leaves both the cache and its time untouched, so once the cached value is
    // stale each call tries again. The last good width is kept meanwhile, or 1 if there has been
    // none.
    uint64_t keep = std::max<uint64_t>(1, cached);
    report_probe_failure(r.failure, keep);
    return keep;
}

// Lists CPU numbers in ascending order, which NumaTopology::detect relies on. An empty list means
// the mask could not be read or names none of the CPUs scanned.
std::vector<uint32_t> allowed_cpus() {
    std::vector<uint32_t> out;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (uint32_t c = 0; c < 1024 && c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

}  // namespace vantrel::sched::host_width

namespace vantrel::sched::par_iter {

// Timestamp ticks per nanosecond in sixteenths, so that fractional rates survive integer
// arithmetic; 0 means not measured yet.
std::atomic<uint64_t> TSC_PER_NS_16{0};
std::atomic<uint64_t> HOST_DISPATCH_COST_NS{0};
std::atomic<uint64_t> HOST_COLLAPSE_THRESHOLD_NS{0};
std::atomic<uint64_t> HOST_JEC_WAKE_THRESHOLD_NS{0};

// Measures what a pair of clock reads costs, averaged over 4096 pairs. The volatile sink keeps the
// loop's results in use, and the result is at least 1 ns even when the clock is too coarse to show
// a difference.
uint64_t timer_bracket_ns() {
    static const uint64_t bracket = [] {
        uint64_t t0 = mono_ns();
        volatile uint64_t sink = 0;
        for (int i = 0; i < 4096; ++i) {
            uint64_t a = mono_ns();
            uint64_t b = mono_ns();
            sink = sink + (b - a);
        }
        uint64_t t1 = mono_ns();
        if (t1 < t0) return uint64_t{1};
        return std::max<uint64_t>(1, (t1 - t0) / 4096);
    }();
    return bracket;
}

uint64_t tsc_ratio(uint64_t ticks, uint64_t elapsed_ns) {
    if (elapsed_ns == 0) return 0;
    // From 2^60 ticks on, multiplying by 16 would overflow, so the largest product stands in for
    // it. In the normal case 3000000 ticks over 1000000 ns give 48, or 3 ticks per nanosecond.
    if (ticks >= (uint64_t(1) << 60)) return UINT64_MAX / elapsed_ns;
    return ticks * 16 / elapsed_ns;
}

uint64_t settle_tsc_rate(uint64_t r) {
    // Accepts 16 to 256 inclusive. A rate of 8, half a tick per nanosecond, is refused and
    // replaced by 16, which makes ticks_to_ns return its input unchanged.
    if (r < 16 || r > 256) {
        notice::emit(notice::format(
            "vantrel: the timestamp counter measured {} ticks per nanosecond in sixteenths, which is "
            "outside 1 to 16 per nanosecond; leaf times are read as nanoseconds instead",
            r));
        return 16;
    }
    return r;
}

// Busy-waits about 3 ms on first use, then serves the stored rate. Threads that arrive together
// may each measure and store a rate, which costs time but needs no lock.
uint64_t tsc_per_ns_16() {
    uint64_t cached = TSC_PER_NS_16.load(std::memory_order_relaxed);
    if (cached != 0) return cached;
    uint64_t best = 0;
    for (int k = 0; k < 3; ++k) {
        uint64_t t0 = mono_ns();
        uint64_t c0 = rdtsc();
        uint64_t t = t0;
        while (t - t0 < 1000000) {
            cpu_relax();
            t = mono_ns();
        }
        uint64_t c1 = rdtsc();
        uint64_t e = mono_ns() - t0;
        // The clock reads enclose the counter reads, so a delay between them lengthens the time
        // without adding ticks and lowers the ratio. The largest of the three rounds is therefore
        // the least disturbed.
        best = std::max(best, tsc_ratio(c1 - c0, e));
    }
    uint64_t r = settle_tsc_rate(best);
    TSC_PER_NS_16.store(r, std::memory_order_relaxed);
    return r;
}

uint64_t ticks_to_ns(uint64_t ticks) {
    uint64_t t = tsc_per_ns_16();
    // Multiplying first keeps the precision: at a rate of 48, 4800 ticks are 1600 ns. The product
    // saturates, so very large tick counts give a capped time and do not wrap to a small one.
    return sat_mul(ticks, 16) / std::max<uint64_t>(1, t);
}

void publish_host_profile(HostProfile p) {
    HOST_DISPATCH_COST_NS.store(p.dispatch_ns, std::memory_order_relaxed);
    HOST_JEC_WAKE_THRESHOLD_NS.store(p.wake_ns, std::memory_order_relaxed);
    // Must stay the last store. Its release pairs with the acquire load in readers, so whoever
    // sees a non-zero collapse threshold also sees the two values stored before it. A profile with
    // a zero here still reads as unpublished.
    HOST_COLLAPSE_THRESHOLD_NS.store(p.collapse_ns, std::memory_order_release);
}

// Converts the published dispatch cost to ticks: 2000 ns at a rate of 48 is 6000. It returns 0
// before a profile is published, and that early return also avoids starting the rate measurement.
uint64_t host_window_ticks() {
    if (HOST_COLLAPSE_THRESHOLD_NS.load(std::memory_order_acquire) == 0) return 0;
    return sat_mul(HOST_DISPATCH_COST_NS.load(std::memory_order_relaxed), tsc_per_ns_16()) / 16;
}

}  // namespace vantrel::sched::par_iter
