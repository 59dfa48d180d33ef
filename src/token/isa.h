// The vector instruction tier of the process: probed once, fixed for the life of the process,
// read by every byte kernel's dispatch.
#pragma once

#include <cstdint>

namespace vesk::isa {

// Ordered: a higher tier can run every lower tier's forms.
enum class Tier : uint8_t {
    Portable = 0,  // plain byte loops
    Sse2 = 1,      // 16-byte blocks
    Avx2 = 2,      // 32-byte blocks; BMI2 required too
    Avx512 = 3,    // 64-byte blocks; AVX-512F with AVX-512BW
};

// What the processor and the operating system report.
struct Features {
    bool sse2 = false;
    bool avx2 = false;
    bool bmi2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool fma = false;
    bool f16c = false;
    bool os_saves_avx = false;     // XCR0 holds the SSE and AVX state
    bool os_saves_avx512 = false;  // XCR0 holds the opmask and upper ZMM state too
};

// CPUID leaves 1 and 7 with XGETBV.
Features read_features();

// The tier the features allow: AVX-512 (with OS state, FMA and F16C), else AVX2 with BMI2,
// else SSE2.
Tier decide(const Features& f);

// Reads the features and decides; never fails.
Tier probe();

// The process's tier, probing on the first call from any thread.
Tier tier();

const char* name(Tier t);

}  // namespace vesk::isa
