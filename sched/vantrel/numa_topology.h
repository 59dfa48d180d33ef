// The NUMA layout from sysfs, and the last-level-cache domain from CPUID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::numa_topology {

struct NumaTopology {
    std::vector<uint32_t> cpu_to_node;          // indexed by CPU number
    std::vector<std::vector<uint8_t>> distance;  // one row per node
    uint32_t node_count = 1;
    uint8_t source = 2;     // 0 sysfs, 2 fallback
    uint8_t llc_kind = 0;   // 0 none, 1 AMD cache leaf, 2 Intel topology leaf
    uint8_t llc_shift = 0;  // log2 of the hardware threads sharing the last-level cache

    static const NumaTopology& detect();
    // Uncached: reads `node_dir` (normally /sys/devices/system/node) for P CPUs; the cache
    // domain is left as none.
    static NumaTopology detect_from(const std::string& node_dir, uint32_t cpus);

    static std::vector<uint32_t> cpus_in_node(const std::vector<uint32_t>& map, uint32_t node);
};

std::vector<std::vector<uint8_t>> build_uniform_distance_matrix(uint32_t n);

// A cpulist text: entries "a" or "a-b"; bad entries and reversed ranges are skipped.
std::vector<uint32_t> parse_cpu_list(const std::string& text);

// The last-level-cache domain of this processor: (kind, shift).
std::pair<uint8_t, uint8_t> llc_domain();

}  // namespace vantrel::numa_topology
