#include "base/threads.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vesk::threads {

namespace {

// cgroup v2 "cpu.max" ("max 100000" or "200000 100000"); v1 cfs quota and period files.
size_t cgroup_cap() {
    std::ifstream v2("/sys/fs/cgroup/cpu.max");
    std::string quota, period;
    if (v2 >> quota >> period) {
        if (quota == "max") return 0;
        try {
            long q = std::stol(quota), p = std::stol(period);
            if (q > 0 && p > 0) return static_cast<size_t>((q + p - 1) / p);
        } catch (...) {
        }
        return 0;
    }
    std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long q = -1, p = -1;
    if (q1 >> q && p1 >> p && q > 0 && p > 0) return static_cast<size_t>((q + p - 1) / p);
    return 0;
}

size_t compute() {
    size_t n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<size_t>(CPU_COUNT(&set));
    if (n == 0) {
        long c = sysconf(_SC_NPROCESSORS_ONLN);
        n = c > 0 ? static_cast<size_t>(c) : 1;
    }
    size_t cap = cgroup_cap();
    if (cap > 0 && cap < n) n = cap;
    return n == 0 ? 1 : n;
}

}  // namespace

size_t available() {
    static const size_t n = compute();
    return n;
}

}  // namespace vesk::threads
