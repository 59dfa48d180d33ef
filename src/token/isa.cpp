/*
 * Works out which vector instructions the process may use. Processor bits and operating system
 * state are gathered into one feature record, a pure function turns that record into a tier, and
 * the first request caches the result for later callers.
 */
#include "token/isa.h"

#include <cpuid.h>

namespace vesk::isa {

namespace {

// XGETBV may only run when the OS has enabled it (CPUID.1:ECX.OSXSAVE); the caller checks.
uint64_t read_xcr0() {
    uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}

}  // namespace

Features read_features() {
    Features f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // With every feature still false, `decide` falls through to Sse2.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.sse2 = (edx >> 26) & 1;
    f.fma = (ecx >> 12) & 1;
    f.f16c = (ecx >> 29) & 1;
    bool osxsave = (ecx >> 27) & 1;
    bool avx = (ecx >> 28) & 1;
    if (osxsave && avx) {
        uint64_t xcr0 = read_xcr0();
        // Each test needs all its mask bits: an XCR0 of 0x7 passes only the AVX test, while 0xE7
        // passes both.
        f.os_saves_avx = (xcr0 & 0x6) == 0x6;
        f.os_saves_avx512 = f.os_saves_avx && (xcr0 & 0xE0) == 0xE0;
    }
    // Leaf 7 is read only if the processor reports it; otherwise its feature bits stay false.
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx >> 5) & 1;
        f.bmi2 = (ebx >> 8) & 1;
        f.avx512f = (ebx >> 16) & 1;
        f.avx512bw = (ebx >> 30) & 1;
    }
    return f;
}

Tier decide(const Features& f) {
    bool avx512 = f.avx512f && f.avx512bw && f.os_saves_avx512 && f.fma && f.f16c;
    if (avx512) return Tier::Avx512;
    if (f.avx2 && f.bmi2 && f.os_saves_avx) return Tier::Avx2;
    return Tier::Sse2;  // always present on x86-64
}

Tier probe() { return decide(read_features()); }

Tier tier() {
    static const Tier TIER = probe();
    return TIER;
}

const char* name(Tier t) {
    switch (t) {
        case Tier::Portable: return "portable";
        case Tier::Sse2: return "sse2";
        case Tier::Avx2: return "avx2";
        case Tier::Avx512: return "avx512";
    }
    return "portable";
}

}  // namespace vesk::isa
