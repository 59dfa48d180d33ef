// How much of the host the process may use: the cgroup CPU quota and the allowed CPU list.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sched::host_width {

// The cgroup quota in CPUs, read once from /sys/fs/cgroup.
std::optional<uint64_t> read_cgroup_quota_cpus();
// Uncached form over a cgroup root (tests fake it).
std::optional<uint64_t> quota_from(const std::string& cgroup_root);

std::optional<std::string> read_cgroup_file(const std::string& path);
std::optional<uint64_t> cgroup_number(const std::string& path, const std::string& text);

// The "Cpus_allowed_list:" count of a status text, or the failure text.
struct WidthReading {
    uint64_t width = 0;
    std::string failure;  // empty on success
};
WidthReading allowed_from_status(const std::string& status_text, std::optional<uint64_t> quota);

// The allowed width, re-read at most every 250 ms (only meaningful with the allowed-width lever).
uint64_t allowed_width();

extern std::atomic<uint64_t> ALLOWED;
extern std::atomic<uint64_t> LAST_READ_MS;
uint64_t now_ms();

// The process affinity mask as a list of CPU numbers (the first 1024 CPUs).
std::vector<uint32_t> allowed_cpus();

// Tests: forget that the once-per-process notices were sent.
void reset_notice_flags();

}  // namespace vantrel::sched::host_width
