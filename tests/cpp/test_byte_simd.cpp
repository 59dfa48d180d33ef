/*
 * Checks the byte-scanning kernels of each instruction tier against their portable forms, and the
 * tier probe against the flags Linux reports. forms_of gathers one tier's kernels into a table of
 * function pointers; the TierForms fixture loads the table for its parameter, or skips if the CPU
 * lacks the tier, and the parameterised tests compare it with REF on seeded random and hand-built
 * inputs. GuardedBuffer places those inputs beside inaccessible pages, so a kernel that touches
 * such a page faults instead of passing unnoticed. The plain tests pin exact results through the
 * dispatching entry points and the threaded searches.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "token/byte_simd.h"
#include "token/ends_simd.h"
#include "token/isa.h"
#include "token/trace.h"

namespace test_byte_simd {

using namespace vesk;
using isa::Tier;

namespace {

// ---- What this CPU offers, read independently of the probe ----

std::set<std::string> cpu_flags() {
    // If the file cannot be opened, getline fails at once and the set stays empty, which leaves
    // only the portable tier for cpu_has to report.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        // Whole words are stored so that a lookup is exact: a substring search for "avx" would
        // also succeed on "avx2".
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w) flags.insert(w);
        // The file repeats this line for each logical processor, so the first one is enough.
        break;
    }
    return flags;
}

// Decides whether a tier's kernels can be run here. FMA and F16C are not asked for at Avx512,
// although the probe test wants both before it expects that tier, so the AVX-512 forms can be
// tested even where the library would choose a lower tier.
bool cpu_has(Tier t) {
    // Parsed on the first call and kept, since the fixture asks again for each test.
    static const std::set<std::string> flags = cpu_flags();
    auto has = [&](const char* f) { return flags.count(f) > 0; };
    switch (t) {
        case Tier::Portable: return true;
        case Tier::Sse2: return has("sse2");
        case Tier::Avx2: return has("avx2") && has("bmi2");
        case Tier::Avx512: return has("avx512f") && has("avx512bw");
    }
    return false;
}

// ---- Byte slices placed flush against an unmapped page ----

class GuardedBuffer {
public:
    // Maps the data pages with one guard page on each side. The capacity is rounded up to whole
    // pages and one page is added, which leaves room for at_offset to shift a full-size slice.
    // With 4096-byte pages, 8192 gives 2 + 1 = 3 data pages and a mapping of 5 pages.
    explicit GuardedBuffer(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_pages_ = (capacity + page_ - 1) / page_ + 1;
        total_ = (data_pages_ + 2) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<char*>(m);
        // Any read or write in the first or last page now raises a fault. Protection works on
        // whole pages, which is why the layout is computed from the page size.
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (data_pages_ + 1) * page_, page_, PROT_NONE);
    }
    // Guards and data come from a single mapping, so one call releases them together.
    ~GuardedBuffer() { munmap(base_, total_); }
    // The bytes end exactly where the unmapped page after them begins.
    std::string_view at_end(std::string_view bytes) {
        // This is the first byte of the upper guard page. The slice must fit in the data pages, or
        // the copy would start inside the lower guard. The returned view refers to the shared
        // buffer, so the next placement may overwrite it.
        char* end = base_ + (data_pages_ + 1) * page_;
        std::memcpy(end - bytes.size(), bytes.data(), bytes.size());
        return {end - bytes.size(), bytes.size()};
    }
    // The bytes begin exactly where the unmapped page before them ends.
    std::string_view at_start(std::string_view bytes) {
        char* start = base_ + page_;
        std::memcpy(start, bytes.data(), bytes.size());
        return {start, bytes.size()};
    }
    // The bytes at a given offset from a 64-byte boundary.
    std::string_view at_offset(std::string_view bytes, size_t offset) {
        // The first data page is page-aligned and therefore 64-byte aligned, so offset alone sets
        // the misalignment. Offset plus length must stay within the data pages.
        char* start = base_ + page_ + offset;
        std::memcpy(start, bytes.data(), bytes.size());
        return {start, bytes.size()};
    }

private:
    // data_pages_ leaves out the two guard pages, while total_ is in bytes and includes them, as
    // munmap needs.
    size_t page_ = 0, data_pages_ = 0, total_ = 0;
    char* base_ = nullptr;
};

// Covers each length up to 300, so that every remainder modulo 16, 32 and 64 occurs after zero or
// more whole blocks, then goes one below, at and above larger powers of two. The longest, 4097,
// still fits the fixture's buffer at any offset below 64.
std::vector<size_t> test_lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {383, 384, 385, 511, 512, 513, 1023, 1024, 1025, 4095, 4096, 4097}) lengths.push_back(n);
    return lengths;
}

// The alphabet must not be empty unless len is 0, because its size is the divisor. Repeating a
// letter in it would make that letter more frequent.
std::string random_from(std::mt19937_64& rng, size_t len, std::string_view alphabet) {
    std::string s(len, '\0');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

std::string random_bytes(std::mt19937_64& rng, size_t len) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// ---- The forms of one tier ----

struct Forms {
    // The pointers name one tier's kernels directly, so a test can run a lower tier than the
    // dispatcher would choose on this CPU.
    Tier tier;
    bool has_runs;  // the run kernels have no SSE2 form
    std::optional<size_t> (*find)(std::string_view, std::string_view);
    uint64_t (*count_byte)(std::string_view, uint8_t);
    std::optional<size_t> (*nth_byte)(std::string_view, size_t);
    std::optional<size_t> (*nth_byte_back)(std::string_view, size_t);
    size_t (*space_run)(std::string_view);
    size_t (*nonspace_run)(std::string_view);
    size_t (*word_run)(std::string_view);
    size_t (*digit_run)(std::string_view);
    std::optional<size_t> (*digit_find)(std::string_view);
    std::vector<byte_simd::Span> (*spans)(std::string_view, size_t);
    // Null for SSE2, like the run, digit and span pointers, so tests must check before they call
    // it.
    std::optional<size_t> (*next_match_from)(std::span<const int32_t>, size_t, size_t);
    std::optional<size_t> (*find_folded)(std::string_view, std::string_view);
};

// Builds the table by position, so the order of the initialisers must follow the fields of Forms.
// Several neighbours share a signature: swapping space_run and nonspace_run would compile and make
// a test compare the wrong kernels.
Forms forms_of(Tier t) {
    namespace b = byte_simd;
    switch (t) {
        case Tier::Avx512:
            return {t, true, b::find_avx512, b::count_byte_avx512, b::nth_byte_avx512, b::nth_byte_back_avx512,
                    b::space_run_avx512, b::nonspace_run_avx512, b::word_run_avx512, b::digit_run_avx512,
                    b::digit_find_avx512, b::nonspace_spans_at_least_avx512, ends_simd::next_match_from_avx512,
                    b::find_folded_avx512};
        case Tier::Avx2:
            return {t, true, b::find_avx2, b::count_byte_avx2, b::nth_byte_avx2, b::nth_byte_back_avx2,
                    b::space_run_avx2, b::nonspace_run_avx2, b::word_run_avx2, b::digit_run_avx2,
                    b::digit_find_avx2, b::nonspace_spans_at_least_avx2, ends_simd::next_match_from_avx2,
                    b::find_folded_avx2};
        case Tier::Sse2:
            // The seven nulls stand for the four runs, digit_find, spans and next_match_from.
            // has_runs is false here, and tests of those kernels skip on it or on the null
            // pointer.
            return {t, false, b::find_sse2, b::count_byte_sse2, b::nth_byte_sse2, b::nth_byte_back_sse2,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, b::find_folded_sse2};
        case Tier::Portable: break;
    }
    return {Tier::Portable, true, b::find_portable, b::count_byte_portable, b::nth_byte_portable,
            b::nth_byte_back_portable, b::space_run_portable, b::nonspace_run_portable, b::word_run_portable,
            b::digit_run_portable, b::digit_find_portable, b::nonspace_spans_at_least_portable,
            ends_simd::next_match_from_portable, b::find_folded_portable};
}

// The reference that the vector forms are measured against. Agreement with it does not show that
// both are right, which is why the later tests also state literal results.
const Forms REF = forms_of(Tier::Portable);

class TierForms : public ::testing::TestWithParam<Tier> {
protected:
    // Skipping here keeps googletest from running the test body, so no instruction of a tier the
    // CPU lacks is executed and f is never used while its pointers are still null.
    void SetUp() override {
        if (!cpu_has(GetParam())) GTEST_SKIP() << isa::name(GetParam()) << " is not available on this CPU";
        f = forms_of(GetParam());
    }
    Forms f{};
    GuardedBuffer buf{8192};
    // googletest builds a new fixture for each test, so the fixed seed gives a test the same
    // inputs whichever other tests run, and a failure can be repeated.
    std::mt19937_64 rng{0x5eed};
};

// The three placements of every slice: flush against the page after it, flush against the
// page before it, and at an odd offset.
template <class Check>
void in_every_placement(GuardedBuffer& buf, const std::string& s, Check check) {
    // Each check finishes before the next placement overwrites the buffer, so a check must not
    // keep its view. An ASSERT that fails inside a lambda check leaves only that call; the other
    // placements and the caller's loops go on.
    check(buf.at_end(s));
    check(buf.at_start(s));
    // The offset lies between 1 and 63, so the slice never starts on a 64-byte boundary. A length
    // of 100 gives 1 + 37 = 38.
    check(buf.at_offset(s, 1 + s.size() % 63));
}

// ---- The tier probe ----

TEST(Isa, ProbeAgreesWithTheProcessorsFlags) {
    // SSE2 is the floor, so the probe is never expected to answer Portable.
    Tier expected = Tier::Sse2;
    if (cpu_has(Tier::Avx2)) expected = Tier::Avx2;
    auto flags = cpu_flags();
    // Avx512 is expected only with FMA and F16C present as well; without them the expectation
    // stays at what the AVX2 check gave.
    if (cpu_has(Tier::Avx512) && flags.count("fma") && flags.count("f16c")) expected = Tier::Avx512;
    EXPECT_EQ(isa::probe(), expected);
    EXPECT_EQ(isa::tier(), expected);
}

// Starts from a processor that has everything and removes one feature at a time, so each expected
// drop in tier can be put down to that feature.
TEST(Isa, DecisionOrderAndRequiredCompanions) {
    isa::Features all;
    all.sse2 = all.avx2 = all.bmi2 = all.avx512f = all.avx512bw = all.fma = all.f16c = true;
    all.os_saves_avx = all.os_saves_avx512 = true;
    EXPECT_EQ(isa::decide(all), Tier::Avx512);

    struct Case {
        const char* what;
        // A pointer to member lets one loop clear a different flag for each row.
        bool isa::Features::*off;
        Tier expected;
    };
    const Case cases[] = {
        {"no AVX-512BW", &isa::Features::avx512bw, Tier::Avx2},
        {"no AVX-512F", &isa::Features::avx512f, Tier::Avx2},
        {"OS does not save AVX-512 state", &isa::Features::os_saves_avx512, Tier::Avx2},
        {"no FMA", &isa::Features::fma, Tier::Avx2},
        {"no F16C", &isa::Features::f16c, Tier::Avx2},
    };
    for (const auto& c : cases) {
        isa::Features f = all;
        f.*(c.off) = false;
        EXPECT_EQ(isa::decide(f), c.expected) << c.what;
    }
    isa::Features no_bmi2 = all;
    // AVX-512F has to go too, otherwise this case would not isolate what BMI2 means for the AVX2
    // decision. With AVX2 still set but BMI2 missing, the answer falls to Sse2.
    no_bmi2.avx512f = false;
    no_bmi2.bmi2 = false;
    EXPECT_EQ(isa::decide(no_bmi2), Tier::Sse2);
    // AVX2 is reported by the processor here, but the system does not save its registers, so the
    // tier must not be chosen.
    isa::Features no_os_avx = all;
    no_os_avx.os_saves_avx = no_os_avx.os_saves_avx512 = false;
    EXPECT_EQ(isa::decide(no_os_avx), Tier::Sse2);
    EXPECT_EQ(isa::decide(isa::Features{}), Tier::Sse2);
}

TEST(Isa, EveryThreadSeesTheSameTier) {
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock. The joins come before the reads.
    std::vector<Tier> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = isa::tier(); });
    for (auto& t : threads) t.join();
    for (Tier t : seen) EXPECT_EQ(t, isa::tier());
}

// ---- Each vector form against the portable form ----

TEST_P(TierForms, FindEqualsPortableOnRandomAndAdversarialInputs) {
    for (size_t len : test_lengths()) {
        // A two-letter alphabet gives many first/last-byte candidates that fail late.
        for (std::string_view alphabet : {std::string_view("ab"), std::string_view("abcdefgh")}) {
            std::string hay = random_from(rng, len, alphabet);
            // The fixed needles include the empty one and lengths of 17 and 70, which are longer
            // than a 16-byte and a 64-byte vector.
            std::vector<std::string> needles = {"", "a", "ab", "ba", "aab", std::string(17, 'a'), std::string(70, 'b')};
            for (size_t m : {1, 2, 3, 4, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
                // Cut from the haystack, so a match surely exists. The start ranges from 0 to len
                // - m: for len 10 and m 3 that is 0 to 7. The check on m keeps the unsigned
                // subtraction from wrapping.
                if (m <= len) needles.push_back(hay.substr(rng() % (len - m + 1), m));
                if (m <= len) needles.push_back(hay.substr(len - m));  // last possible start
            }
            needles.push_back(hay + "a");  // longer than the haystack
            for (const auto& needle : needles) {
                in_every_placement(buf, hay, [&](std::string_view h) {
                    ASSERT_EQ(f.find(h, needle), REF.find(h, needle)) << "len " << len << " needle " << needle;
                });
            }
        }
    }
}

TEST_P(TierForms, FindAtEveryAlignmentAndAcrossBlockBorders) {
    // Tries each position within a 64-byte line, so that loads and matches straddle block borders
    // at differing places.
    for (size_t offset = 0; offset < 64; ++offset) {
        for (size_t len : {15, 16, 31, 32, 63, 64, 65, 100, 129, 200, 300, 700}) {
            // The bound keeps all five needle bytes inside the haystack. Longer haystacks use the
            // coarser step of 11 to limit the work; it shares no factor with the block sizes, so
            // the start still drifts across them.
            for (size_t at = 0; at + 5 <= len; at += (len > 200 ? 11 : 3)) {
                std::string hay(len, 'x');
                hay.replace(at, 5, "ne\x80\xffz");
                std::string_view h = buf.at_offset(hay, offset);
                ASSERT_EQ(f.find(h, "ne\x80\xffz"), std::optional<size_t>(at));
                // Differs from the planted bytes only in the last one, so a form that accepts a
                // candidate without comparing to the end would fail here.
                ASSERT_EQ(f.find(h, "ne\x80\xffy"), std::nullopt);
            }
        }
    }
}

TEST_P(TierForms, FoldedFindEqualsPortable) {
    // Letters of both cases, their neighbours under OR 0x20 ('@' and '`', '[' and '{'), digits,
    // '_' and high bytes: a lane compare that folds more than letters shows as a difference.
    const std::string_view alphabet("eErRoO@`[{_9\xc5\xe5");
    for (size_t len : test_lengths()) {
        const std::string hay = random_from(rng, len, alphabet);
        // "Er" is deliberately left unfolded: the vector forms must agree with the portable one on
        // such a needle as well.
        std::vector<std::string> needles = {"", "e", "er", "error", "@`", "[{", "_9", "\xc5", "Er", std::string(40, 'e')};
        for (size_t m : {1, 2, 3, 5, 16, 17, 33, 64, 65}) {
            if (m > len) continue;
            std::string cut = hay.substr(rng() % (len - m + 1), m);
            // The search folds only the haystack, so a needle cut from mixed-case text has to be
            // folded first or its capitals could not match.
            for (char& c : cut) c = static_cast<char>(byte_simd::fold_byte(static_cast<uint8_t>(c)));
            needles.push_back(cut);
        }
        for (const auto& needle : needles) {
            in_every_placement(buf, hay, [&](std::string_view h) {
                ASSERT_EQ(f.find_folded(h, needle), REF.find_folded(h, needle)) << "len " << len << " needle " << needle;
            });
        }
    }
}

TEST_P(TierForms, CountAndNthLineFeedEqualPortable) {
    for (size_t len : test_lengths()) {
        // The alphabets run from line feeds alone, through about half, to one byte in eight, so
        // the nth search meets crowded blocks as well as sparse ones.
        for (std::string_view alphabet : {std::string_view("\n"), std::string_view("a\n"), std::string_view("abcdefg\n")}) {
            std::string s = random_from(rng, len, alphabet);
            in_every_placement(buf, s, [&](std::string_view v) {
                uint64_t feeds = REF.count_byte(v, '\n');
                ASSERT_EQ(f.count_byte(v, '\n'), feeds) << len;
                ASSERT_EQ(f.count_byte(v, 'a'), REF.count_byte(v, 'a')) << len;
                // Starts at 0 and ends one past the count, so both out-of-range requests are
                // compared along with each valid one.
                for (size_t n = 0; n <= feeds + 1; ++n) {
                    ASSERT_EQ(f.nth_byte(v, n), REF.nth_byte(v, n)) << len << " n " << n;
                    ASSERT_EQ(f.nth_byte_back(v, n), REF.nth_byte_back(v, n)) << len << " n " << n;
                }
            });
        }
        // Arbitrary bytes bring in values with the top bit set, where signed and unsigned
        // comparisons could part.
        std::string any = random_bytes(rng, len);
        for (int b : {0, 0x0A, 0x80, 0xFF}) {
            ASSERT_EQ(f.count_byte(any, static_cast<uint8_t>(b)), REF.count_byte(any, static_cast<uint8_t>(b)));
        }
    }
    // Past the 255-block folding of the byte-lane counters.
    std::string big(255 * 64 * 3 + 17, 'q');
    // A 'z' stands at each multiple of 7, so 'q' fills a given lane in six of seven 64-byte
    // blocks. Over 765 blocks that is about 655 hits, far more than the 255 a byte counter can
    // hold, so a missing fold would show in the total.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = 'z';
    EXPECT_EQ(f.count_byte(big, 'z'), REF.count_byte(big, 'z'));
    EXPECT_EQ(f.count_byte(big, 'q'), REF.count_byte(big, 'q'));
}

TEST_P(TierForms, RunsEqualPortableForEveryStopPosition) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    struct RunCase {
        const char* name;
        size_t (*form)(std::string_view);
        size_t (*ref)(std::string_view);
        // Bytes that belong to the class; the runs are built from these.
        std::string members;
        // Bytes that must end a run. They include close neighbours of the class, such as '/' and
        // ':' around the digits, and class bytes with the top bit set, such as 0xb0 for '0'.
        std::string stops;
    };
    // The strings with explicit lengths can hold a NUL byte, which would cut short one built from
    // the literal alone.
    const RunCase cases[] = {
        {"space", f.space_run, REF.space_run, " \t\n\f\r", std::string("a\v\x80\xa0\x1f!", 6)},
        {"nonspace", f.nonspace_run, REF.nonspace_run, std::string("a\v\x80\xff\x00_", 6), " \t\n\f\r"},
        {"word", f.word_run, REF.word_run, "azAZ09_m", std::string("@[`{/:-\x80\xc1 ", 11)},
        {"digit", f.digit_run, REF.digit_run, "0123456789", std::string("/:a\xb0 \x10", 6)},
    };
    for (const auto& c : cases) {
        for (size_t len : test_lengths()) {
            std::string s = random_from(rng, len, c.members);
            // With no stop in the slice the run has to end at the length itself, right before the
            // guard page.
            ASSERT_EQ(c.form(buf.at_end(s)), c.ref(s)) << c.name << " all members, len " << len;
            size_t step = len > 300 ? 37 : 1;
            // The bytes after the stop are members again, so a form that misses the stop returns a
            // longer run instead of the same one by chance.
            for (size_t stop = 0; stop < len; stop += step) {
                std::string t = s;
                t[stop] = c.stops[rng() % c.stops.size()];
                in_every_placement(buf, t, [&](std::string_view v) {
                    ASSERT_EQ(c.form(v), c.ref(v)) << c.name << " len " << len << " stop " << stop;
                });
            }
        }
    }
}

// Every length of a block, placed flush against a guard page so that a read past its end faults:
// the class masks of each tier's form equal the portable form's, bits past the length clear.
TEST_P(TierForms, BlockClassesEqualPortable) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    const std::string alphabet = std::string("aZ09_ \t\n\f\r\v\x80\xff\x00@[`{/:-\x1f\x20\x21", 24);
    // Length 0 is included: the slice is empty and the pointer passed at the end placement is the
    // guard page itself, so a form must not load from it.
    for (size_t len = 0; len <= 64; ++len) {
        if (GetParam() == Tier::Avx2 && len != 64) continue;  // its form takes whole blocks only
        for (int round = 0; round < 40; ++round) {
            // The first round uses NUL bytes only, a block that random draws from this alphabet
            // would hardly produce.
            const std::string s = round == 0 ? std::string(len, '\0') : random_from(rng, len, alphabet);
            const auto want = byte_simd::block_classes_portable(reinterpret_cast<const uint8_t*>(s.data()), len);
            in_every_placement(buf, s, [&](std::string_view v) {
                const auto* p = reinterpret_cast<const uint8_t*>(v.data());
                const auto got = GetParam() == Tier::Avx512 ? byte_simd::block_classes_avx512(p, len)
                                 : GetParam() == Tier::Avx2 ? byte_simd::block_classes_avx2(p)
                                                            : byte_simd::block_classes_portable(p, len);
                ASSERT_EQ(got.space, want.space) << "len " << len;
                ASSERT_EQ(got.word, want.word) << "len " << len;
                ASSERT_EQ(got.digit, want.digit) << "len " << len;
            });
            // Marks the bits at and above len; len 3 leaves bits 0 to 2 clear. Shifting a 64-bit
            // value by 64 is undefined, so the full block gets 0 explicitly.
            const uint64_t past = len == 64 ? 0 : ~uint64_t{0} << len;
            // Only the portable masks are examined here; the equalities above carry the result
            // over to the vector forms.
            ASSERT_EQ((want.space | want.word | want.digit) & past, 0u) << "len " << len;
        }
    }
}

TEST_P(TierForms, DigitFindEqualsPortable) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    for (size_t len : test_lengths()) {
        // Holds no digit but has both neighbours of the range, '/' and ':', so an off-by-one bound
        // in the compare would report a hit.
        std::string s = random_from(rng, len, std::string("ab/:\x80 ", 6));
        ASSERT_EQ(f.digit_find(buf.at_end(s)), std::nullopt);
        size_t step = len > 300 ? 41 : 1;
        for (size_t at = 0; at < len; at += step) {
            std::string t = s;
            // The digit changes with the position, so all ten are used once a slice has ten or
            // more positions.
            t[at] = static_cast<char>('0' + at % 10);
            in_every_placement(buf, t, [&](std::string_view v) { ASSERT_EQ(f.digit_find(v), REF.digit_find(v)); });
        }
    }
}

TEST_P(TierForms, NonspaceSpansEqualPortable) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    // The minimums sit around 32 and 64 because a run just under, at or over a block's width may
    // or may not cover a whole block, depending on where it starts.
    const size_t minimums[] = {0, 1, 2, 5, 16, 31, 32, 33, 48, 63, 64, 65, 100};
    for (size_t len : test_lengths()) {
        // Sparse whitespace gives long runs, dense whitespace many short ones.
        for (std::string_view alphabet :
             {std::string_view("abcdefghijklmnopqrstuvwxyz0123456789+/ "), std::string_view("ab \n\v"),
              std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=\t")}) {
            std::string s = random_from(rng, len, alphabet);
            in_every_placement(buf, s, [&](std::string_view v) {
                for (size_t m : minimums) ASSERT_EQ(f.spans(v, m), REF.spans(v, m)) << "len " << len << " min " << m;
            });
        }
    }
}

TEST_P(TierForms, NextLiveEndEqualsPortable) {
    // Tests the pointer itself, since this kernel is a separate entry in the table.
    if (!f.next_match_from) GTEST_SKIP() << "no form at this tier";
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 33, 100}) {
        std::vector<int32_t> ends(len);
        for (size_t trial = 0; trial < 20; ++trial) {
            for (size_t i = 0; i < len; ++i) {
                // Mostly dead (end at or below the index), sometimes live, sometimes negative.
                int r = static_cast<int>(rng() % 10);
                // An entry is live when its end is greater than its index. Six in ten get i, i - 1
                // or i - 2 and are dead, three get i + 1 and are live, and one gets -5. For small
                // i the subtraction also gives negative ends.
                ends[i] = r < 6 ? static_cast<int32_t>(i) - static_cast<int32_t>(rng() % 3) : r < 9 ? static_cast<int32_t>(i + 1) : -5;
            }
            // Goes through each pair with from <= to, including empty ranges, so a live entry just
            // outside the range must not be reported.
            for (size_t from = 0; from <= len; ++from) {
                for (size_t to = from; to <= len; ++to) {
                    ASSERT_EQ(f.next_match_from(ends, from, to), REF.next_match_from(ends, from, to));
                }
            }
        }
    }
}

TEST_P(TierForms, ClassRunAgreesAboutTheThreshold) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    if (GetParam() != Tier::Avx2 && GetParam() != Tier::Avx512) GTEST_SKIP();
    // Upper-case hex digits are members too, although the random text below contains none.
    const auto tables = byte_simd::ClassTables::of_ascii("0123456789abcdefABCDEF");
    for (size_t len : test_lengths()) {
        std::string s = random_from(rng, len, std::string("0123456789abcdef-x \x80\xe0", 21));
        for (size_t threshold : {1, 2, 5, 20, 31, 32, 33, 64, 65, 200}) {
            in_every_placement(buf, s, [&](std::string_view v) {
                size_t ref = tables.run_scan_portable(v, threshold);
                size_t got = tables.run_scan_avx2(v, threshold);
                // The scan is exact only below the threshold. Once a run reaches it, a form may
                // stop early and report any length from the threshold up, so the two results need
                // not be equal. With a threshold of 20, 20 and 32 agree, but 19 and 18 do not.
                if (ref >= threshold) {
                    ASSERT_GE(got, threshold) << len;
                } else {
                    ASSERT_EQ(got, ref) << len;
                }
            });
        }
    }
}

TEST_P(TierForms, PairLanesAndCursorEqualPortable) {
    if (!f.has_runs) GTEST_SKIP() << "no form at this tier";
    for (size_t trial = 0; trial < 200; ++trial) {
        std::string block = random_from(rng, 64, "\"'\nab");
        const auto* p = reinterpret_cast<const uint8_t*>(buf.at_end(block).data());
        uint64_t ref = byte_simd::pair_lanes_portable(p, 64, '"', '\'');
        // Both vector forms take a whole 64-byte block, which is why they get no length and the
        // portable form is given 64.
        uint64_t got = GetParam() == Tier::Avx512 ? byte_simd::pair_lanes_512(p, '"', '\'')
                                                  : byte_simd::pair_lanes_avx2(p, '"', '\'');
        ASSERT_EQ(got, ref);
    }
    for (size_t len : test_lengths()) {
        std::string s = random_from(rng, len, "\"'\nabcdefghijklmnop");
        std::vector<size_t> expected;
        for (size_t i = 0; i < len; ++i) {
            // The expected positions come from a plain loop and not from a portable cursor, so an
            // error shared by the cursor's tiers would still show.
            if (s[i] == '"' || s[i] == '\'') expected.push_back(i);
        }
        in_every_placement(buf, s, [&](std::string_view v) {
            auto cursor = byte_simd::QuoteApostrophePositions::make(v, GetParam());
            std::vector<size_t> got;
            // Steps one past each hit. If the last byte is a hit, the final call asks at the
            // length itself and must get nothing.
            for (auto at = cursor.next_at_or_after(0); at; at = cursor.next_at_or_after(*at + 1)) got.push_back(*at);
            ASSERT_EQ(got, expected) << len;
        });
    }
}

// Portable is left out because it is the reference. The name function puts the tier into the
// test's name, so a failure or skip can be read off directly.
INSTANTIATE_TEST_SUITE_P(Tiers, TierForms, ::testing::Values(Tier::Sse2, Tier::Avx2, Tier::Avx512),
                         [](const auto& info) { return std::string(isa::name(info.param)); });

// ---- The contracts themselves, through the dispatching entry points ----

TEST(FoldedFind, LettersMatchInEitherCaseAndNothingElseFolds) {
    struct Case {
        std::string_view hay, needle;
        std::optional<size_t> at;
    };
    const Case cases[] = {
        {"an ERROR here", "error", 3},
        {"an eRrOr here", "error", 3},
        {"an error here", "ERROR", std::nullopt},  // the needle must be given folded
        {"x@y", "`", std::nullopt},               // '@' | 0x20 is '`', yet no letter
        {"x[y", "{", std::nullopt},
        {"x\xc5y", "\xe5", std::nullopt},        // bytes from 0x80 up compare as they are
        {"a_9", "_9", 1},
        {"", "", 0},
        {"err", "error", std::nullopt},
    };
    for (const Case& c : cases) {
        // The dispatching entry point and the portable form are held to the same literal result,
        // so neither serves as the other's reference.
        EXPECT_EQ(byte_simd::find_folded(c.hay, c.needle), c.at) << c.hay << " / " << c.needle;
        EXPECT_EQ(byte_simd::find_folded_portable(c.hay, c.needle), c.at) << c.hay << " / " << c.needle;
    }
}

TEST(Find, EmptyAndOversizedNeedles) {
    EXPECT_EQ(byte_simd::find("", ""), std::optional<size_t>(0));
    // An empty needle is found at 0, even in an empty haystack, whereas the find-all searches
    // return no positions for it.
    EXPECT_EQ(byte_simd::find("abc", ""), std::optional<size_t>(0));
    EXPECT_EQ(byte_simd::find("ab", "abc"), std::nullopt);
    EXPECT_EQ(byte_simd::find("", "a"), std::nullopt);
}

TEST(FindAllOnePass, OverlappingOccurrencesAndEmptyNeedle) {
    // After a hit the search moves on by one byte and not by the needle's length, so "aa" is found
    // at 0, 1 and 2 in "aaaa".
    EXPECT_EQ(byte_simd::find_all_one_pass("aaaa", "aa"), (std::vector<size_t>{0, 1, 2}));
    EXPECT_TRUE(byte_simd::find_all_one_pass("aaaa", "").empty());
    EXPECT_TRUE(byte_simd::find_all_one_pass("abc", "abcd").empty());
    std::mt19937_64 rng(7);
    for (size_t len : {0, 5, 64, 65, 300, 1000}) {
        std::string hay = random_from(rng, len, "ab");
        for (std::string needle : {"a", "ab", "aba", "bbb"}) {
            std::vector<size_t> expected;
            // The sum avoids computing size minus needle size, which would wrap for the empty
            // haystack and make the loop run past its end.
            for (size_t s = 0; s + needle.size() <= hay.size(); ++s) {
                if (hay.compare(s, needle.size(), needle) == 0) expected.push_back(s);
            }
            EXPECT_EQ(byte_simd::find_all_one_pass(hay, needle), expected);
        }
    }
}

TEST(CountAndNth, Contracts) {
    EXPECT_EQ(byte_simd::count_byte("", 'a'), 0u);
    EXPECT_EQ(byte_simd::count_byte(std::string(64, 'a'), 'a'), 64u);
    EXPECT_EQ(byte_simd::count_byte(std::string(65, 'a'), 'a'), 65u);
    // The line feeds are at 1, 3 and 4. Counting starts at 1, so the third from the front is 4,
    // the third from the back is 1, and asking for number 0 or for a fourth gives nothing.
    std::string text = "a\nb\n\nc";
    EXPECT_EQ(byte_simd::nth_byte(text, 0), std::nullopt);
    EXPECT_EQ(byte_simd::nth_byte(text, 1), std::optional<size_t>(1));
    EXPECT_EQ(byte_simd::nth_byte(text, 3), std::optional<size_t>(4));
    EXPECT_EQ(byte_simd::nth_byte(text, 4), std::nullopt);
    EXPECT_EQ(byte_simd::nth_byte_back(text, 1), std::optional<size_t>(4));
    EXPECT_EQ(byte_simd::nth_byte_back(text, 3), std::optional<size_t>(1));
    EXPECT_EQ(byte_simd::nth_byte_back(text, 0), std::nullopt);
    EXPECT_EQ(byte_simd::nth_byte_back("no feeds", 1), std::nullopt);
}

TEST(Runs, ByteClassesAtTheirEdges) {
    EXPECT_EQ(byte_simd::space_run(" \t\n\f\r"), 5u);
    EXPECT_EQ(byte_simd::space_run(" \v "), 1u);  // vertical tab is not whitespace
    // The run goes through the vertical tab and stops at the space, giving 3.
    EXPECT_EQ(byte_simd::nonspace_run("a\vb c"), 3u);
    EXPECT_EQ(byte_simd::space_run(""), 0u);
    EXPECT_EQ(byte_simd::word_run("ab_Z9-x"), 5u);
    EXPECT_EQ(byte_simd::digit_run("0123x"), 4u);
    EXPECT_EQ(byte_simd::digit_find("abc7"), std::optional<size_t>(3));
    EXPECT_EQ(byte_simd::digit_find("abc"), std::nullopt);
    std::string spaces(200, ' ');
    EXPECT_EQ(byte_simd::space_run(spaces), 200u);
}

TEST(NonspaceSpans, Contracts) {
    using S = std::vector<byte_simd::Span>;
    // Spans are half-open: "ab" is 0 to 2 and "cd" is 3 to 5. A minimum of 0 gives the same result
    // as 1, so no empty spans appear.
    EXPECT_EQ(byte_simd::nonspace_spans_at_least("ab cd", 0), (S{{0, 2}, {3, 5}}));
    EXPECT_EQ(byte_simd::nonspace_spans_at_least("ab cd", 1), (S{{0, 2}, {3, 5}}));
    EXPECT_EQ(byte_simd::nonspace_spans_at_least("ab cde", 3), (S{{3, 6}}));
    std::string long_run(150, 'x');
    EXPECT_EQ(byte_simd::nonspace_spans_at_least(" " + long_run + " ", 48), (S{{1, 151}}));
    // A run of exactly 64 bytes filling one whole block, with whitespace as the last byte of the
    // block before and the first byte of the block after.
    std::string text(63, 'a');
    // The space lands at 63, the b's fill 64 to 127 and the next space is at 128. With a minimum
    // of 64, the 63 a's fall one short, so only the span from 64 to 128 remains.
    text += ' ';
    text += std::string(64, 'b');
    text += ' ';
    text += std::string(10, 'c');
    for (Tier t : {Tier::Portable, Tier::Avx2, Tier::Avx512}) {
        if (!cpu_has(t)) continue;
        auto spans = forms_of(t).spans(text, 64);
        EXPECT_EQ(spans, (S{{64, 128}})) << isa::name(t);
    }
}

TEST(ClassRun, ThresholdContract) {
    const auto hex = byte_simd::ClassTables::of_ascii("0123456789abcdef");
    EXPECT_TRUE(hex.contains('a'));
    EXPECT_FALSE(hex.contains('g'));
    // This is 0xb0, whose low seven bits equal '0'. A table lookup that dropped the top bit would
    // take it for a member.
    EXPECT_FALSE(hex.contains(0x80 | '0'));
    std::string all(100, 'a');
    // Only a lower bound is checked, because the scan may stop anywhere from the threshold up.
    EXPECT_GE(hex.run_scan(all, 40), 40u);
    // Two runs of 39 are parted by one 'x'. The longest is one short of 40, so the answer must be
    // exactly 39; joining the halves would give 78.
    std::string one_short = std::string(39, 'f') + "x" + std::string(39, '0');
    EXPECT_EQ(hex.run_scan(one_short, 40), 39u);
    EXPECT_EQ(hex.run_scan_portable(one_short, 40), 39u);
}

TEST(PairCursor, WalksEveryQuoteOnceAndStopsAtTheEnd) {
    // Puts quotes at 63, the last byte of the first 64-byte block, at 134 in the third, and at
    // 136, the last byte of the text.
    std::string text = std::string(63, 'x') + "\"" + std::string(70, 'y') + "'" + "z\"";
    auto cursor = byte_simd::QuoteApostrophePositions::make(text);
    EXPECT_EQ(cursor.next_at_or_after(0), std::optional<size_t>(63));
    EXPECT_EQ(cursor.next_at_or_after(64), std::optional<size_t>(134));
    EXPECT_EQ(cursor.next_at_or_after(135), std::optional<size_t>(136));
    EXPECT_EQ(cursor.next_at_or_after(137), std::nullopt);
    EXPECT_EQ(cursor.next_at_or_after(10), std::optional<size_t>(63));  // an earlier block reloads
    // A start beyond the end is allowed and gives nothing.
    EXPECT_EQ(cursor.next_at_or_after(text.size() + 5), std::nullopt);
    auto feeds = byte_simd::QuoteNewlinePositions::make("a\nb\"'");
    EXPECT_EQ(feeds.next_at_or_after(0), std::optional<size_t>(1));
    EXPECT_EQ(feeds.next_at_or_after(2), std::optional<size_t>(3));
    // The byte at 4 is an apostrophe, which this cursor's pair does not include.
    EXPECT_EQ(feeds.next_at_or_after(4), std::nullopt);
}

TEST(NextLiveEnd, Contracts) {
    // Only index 3 is live, as its end 4 is greater than 3. Index 4 holds its own index and is
    // dead, as is the -1.
    std::vector<int32_t> ends = {0, 1, 2, 4, 4, -1};
    EXPECT_EQ(ends_simd::next_match_from(ends, 0, 6), std::optional<size_t>(3));
    // The upper bound is exclusive, so the live entry at 3 is not seen.
    EXPECT_EQ(ends_simd::next_match_from(ends, 0, 3), std::nullopt);  // equal to its index: dead
    EXPECT_EQ(ends_simd::next_match_from(ends, 3, 3), std::nullopt);
}

// ---- Searches split across the worker threads ----

TEST(FindAllAcross, EqualsTheOnePassSearch) {
    EXPECT_TRUE(byte_simd::find_all_across("aaaa", "").empty());
    EXPECT_EQ(byte_simd::find_all_across("aaaa", "aa"), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(byte_simd::find_all_across("needle", "needle"), (std::vector<size_t>{0}));
    EXPECT_TRUE(byte_simd::find_all_across("need", "needle").empty());
    std::mt19937_64 rng(3);
    // The sizes go from a single byte to 3 MiB, so short inputs and ones worth splitting are both
    // compared with the one-pass search. The two-letter text puts many overlapping hits near any
    // split, where one could be lost or reported twice.
    for (size_t len : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{4096}, size_t{100000}, size_t{3} << 20}) {
        std::string hay = random_from(rng, len, "ab");
        // Needles longer than a piece raise the piece length.
        std::vector<std::string> needles = {"a", "ab", "abba", "aaaaaaaa", hay.substr(0, std::min<size_t>(len, 300))};
        for (const auto& needle : needles) {
            ASSERT_EQ(byte_simd::find_all_across(hay, needle), byte_simd::find_all_one_pass(hay, needle))
                << len << " " << needle.size();
        }
    }
}

TEST(FindAllAcross, RecordsItsPieceCount) {
    // Drops whatever earlier tests recorded, so that the count below depends on this test alone.
    trace::clear();
    {
        trace::Hold hold;
        (void)byte_simd::find_all_across(std::string(10000, 'a'), "aa");
        (void)byte_simd::find_all_across("abc", "");  // answered at once: no rung
    }
    auto rungs = trace::drain_recorded();
    ASSERT_EQ(rungs.size(), 1u);
    EXPECT_EQ(rungs[0].route, "find all across");
    EXPECT_EQ(rungs[0].detail, "leaves");
    // For this route the bytes field carries the number of pieces, not a size. It is at least 1
    // and at most four per available thread.
    EXPECT_GE(rungs[0].bytes, 1u);
    EXPECT_LE(rungs[0].bytes, 4 * threads::available());
    trace::clear();
}

TEST(CountByteAcross, SplitsFromFourMebibytesAndEqualsTheSerialCount) {
    std::mt19937_64 rng(9);
    // Exactly 4 MiB, the smallest length that is split. The view below is one byte shorter and
    // must be counted serially.
    std::string text = random_from(rng, 4194304, "ab\n");
    trace::clear();
    {
        trace::Hold hold;
        std::string_view below(text.data(), 4194303);
        EXPECT_EQ(byte_simd::count_byte_across(below, '\n'), byte_simd::count_byte_portable(below, '\n'));
        // Drained inside the hold, so the single rung expected at the end can only come from the
        // full-length call that follows.
        EXPECT_TRUE(trace::drain_recorded().empty());  // counted serially
        EXPECT_EQ(byte_simd::count_byte_across(text, '\n'), byte_simd::count_byte_portable(text, '\n'));
    }
    auto rungs = trace::drain_recorded();
    ASSERT_EQ(rungs.size(), 1u);
    EXPECT_EQ(rungs[0].route, "count byte across");
    EXPECT_EQ(rungs[0].detail, "leaves");
    trace::clear();
}

}  // namespace

}  // namespace test_byte_simd
