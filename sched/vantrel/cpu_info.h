// The processor: logical CPUs, cores, vendor, family/model/stepping, threads per core, and the
// two timed-wait instruction sets.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::cpu_info {

struct CpuInfo {
    uint32_t logical = 1;
    uint32_t cores = 1;
    uint32_t family = 0;
    uint8_t model = 0;
    uint8_t threads_per_core = 1;
    uint8_t smt_shift = 0;
    uint8_t stepping = 0;
    uint8_t vendor = 2;  // 0 Intel, 1 AMD, 2 other

    // Detected once per process (cached).
    static const CpuInfo& detect();
    // Uncached, reading thread siblings under the given sysfs root (tests fake it).
    static CpuInfo detect_with(const std::string& sys_root);
};

bool monitorx_available();
bool waitpkg_available();

// The processes' usable CPU count (affinity mask), at least 1.
uint32_t available_parallelism();

// CPUID helpers shared with the topology.
struct Cpuid {
    uint32_t eax, ebx, ecx, edx;
};
Cpuid cpuid(uint32_t leaf, uint32_t subleaf = 0);
uint8_t vendor_code();

}  // namespace vantrel::cpu_info
