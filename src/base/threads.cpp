#include "base/threads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vantrel/arena.h>
#include <vector>

namespace vesk::threads {

namespace {

// The first whitespace-separated words of a small file, read with plain POSIX calls: the first
// iostream of a process builds its locale, which costs the first parallel call most of a
// millisecond.
std::vector<std::string> words_of(const char* path, size_t most) {
    std::vector<std::string> words;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return words;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return words;
    std::string_view text(buf, static_cast<size_t>(n));
    size_t i = 0;
    while (words.size() < most) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j == i) break;
        words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::optional<long> number_in(const char* path) {
    auto w = words_of(path, 1);
    if (w.empty()) return std::nullopt;
    long v = 0;
    auto [end, ec] = std::from_chars(w[0].data(), w[0].data() + w[0].size(), v);
    if (ec != std::errc() || end != w[0].data() + w[0].size()) return std::nullopt;
    return v;
}

// cgroup v2 "cpu.max" ("max 100000" or "200000 100000"); v1 cfs quota and period files.
size_t cgroup_cap() {
    auto v2 = words_of("/sys/fs/cgroup/cpu.max", 2);
    if (v2.size() == 2) {
        const std::string& quota = v2[0];
        const std::string& period = v2[1];
        if (quota == "max") return 0;
        try {
            long q = std::stol(quota), p = std::stol(period);
            if (q > 0 && p > 0) return static_cast<size_t>((q + p - 1) / p);
        } catch (...) {
        }
        return 0;
    }
    auto q = number_in("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p = number_in("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (q && p && *q > 0 && *p > 0) return static_cast<size_t>((*q + *p - 1) / *p);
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

namespace {
thread_local bool ONE_WORKER = false;
}  // namespace

OneWorker::OneWorker() : was_(std::exchange(ONE_WORKER, true)) {}
OneWorker::~OneWorker() { ONE_WORKER = was_; }

size_t pool_width() {
    if (ONE_WORKER) return 1;
    // The same plan the pool is built from (its facts are read once per process), so the width
    // is the pool's whether or not it stands yet.
    static const size_t n = [] {
        size_t w = 0;
        for (const auto& shape : vantrel::sched::arena_numa::plan_pool(vantrel::sched::arena_numa::read_sizing_facts()))
            w += std::max<size_t>(1, shape.base) + shape.extension;
        return std::clamp<size_t>(w, 1, available());
    }();
    return n;
}

size_t leaf_items(size_t items, size_t least) {
    const size_t leaves = 4 * pool_width();
    return std::max(least, items / leaves + (items % leaves != 0));
}

}  // namespace vesk::threads
