// Byte kernels per tier in GB/s at 4 KiB, 1 MiB and 256 MiB, beside glibc's memmem for the
// substring search; blob-run detection per core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "token/blob_runs.h"
#include "token/byte_simd.h"
#include "token/ends_simd.h"
#include "token/isa.h"

using namespace vesk;
using isa::Tier;

namespace {

// Log-like text: words, numbers, spaces and line feeds; no byte of the rare needle.
const std::string& corpus() {
    // Built once, on the first call, and shared by every row that reads it. The fixed seed gives
    // the same bytes on each run, so rows of different tiers and sizes can be compared.
    static const std::string text = [] {
        std::mt19937_64 rng(42);
        const char* words[] = {"error", "user", "GET", "/api/v1/items", "200", "0.153", "session=ab12cd",
                               "INFO", "2024-05-01T10:00:00Z", "connection", "timeout", "retry"};
        std::string t;
        // The loop may overshoot by one word and its separator, at most 21 bytes, so the 64 spare
        // bytes rule out a reallocation of this large buffer.
        t.reserve((256u << 20) + 64);
        while (t.size() < (256u << 20)) {
            t += words[rng() % 12];
            t += (rng() % 9 == 0) ? '\n' : ' ';
        }
        // The length must not fall below the largest entry of SIZES, because views of that size
        // are taken from the data pointer with no bounds check.
        t.resize(256u << 20);
        return t;
    }();
    return text;
}

const std::string& base64_text() {
    // Alternates a run of 40 to 239 random base64 characters with five plain words, so long dense
    // spans and short ordinary ones are mixed. The last round is not trimmed, so the text ends
    // slightly above 1 MiB and callers must use its real size.
    static const std::string text = [] {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937_64 rng(7);
        std::string t;
        while (t.size() < (1u << 20)) {
            size_t len = 40 + rng() % 200;
            for (size_t i = 0; i < len; ++i) t += alphabet[rng() % 64];
            t += ' ';
            for (int i = 0; i < 5; ++i) t += "word ";
        }
        return t;
    }();
    return text;
}

// Guards every tiered row: running a kernel whose instructions the processor lacks would end the
// process. The comparison relies on the Tier values rising with capability, so a new tier has to
// be placed in order.
bool tier_present(Tier t) { return t == Tier::Portable || isa::tier() >= t; }

using Kernel = std::function<void(std::string_view)>;

// The size must not exceed the corpus length. Fetching the corpus before the loop keeps its
// construction out of the timing. Each iteration makes one std::function call, a cost that weighs
// most on the 4 KiB rows.
void run(benchmark::State& state, const Kernel& kernel, size_t size) {
    std::string_view text(corpus().data(), size);
    for (auto _ : state) kernel(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// One kernel under its row name, with a callable for each tier it is timed at. A kernel may list
// fewer tiers than another.
struct Forms {
    const char* name;
    std::vector<std::pair<Tier, Kernel>> tiers;
};

// Makes the result count as used, so that the compiler cannot drop the kernel call that produced
// it. The forwarding reference lets callers pass a temporary directly.
template <class T>
void keep(T&& v) {
    benchmark::DoNotOptimize(v);
}

constexpr std::string_view RARE = "Qz#~";
// The timestamps in the corpus do contain "Z", which matches the folded "z", but there is no "q"
// in either case, so the whole needle is still absent.
constexpr std::string_view RARE_FOLDED = "qz#~";

// The tables are built on first use and then shared by the portable and AVX2 rows, so later calls
// pay only for the scan.
const byte_simd::ClassTables& hex_class() {
    static const byte_simd::ClassTables t = byte_simd::ClassTables::of_ascii("0123456789abcdefABCDEF");
    return t;
}

// Asking again from one past each hit is what moves the walk forward. The corpus has neither
// quotes nor apostrophes, so the first query runs through the whole text and returns nothing: the
// row shows the speed of covering text without hits, not the cost per hit.
void walk_quotes(std::string_view s, Tier t) {
    auto cursor = byte_simd::QuoteApostrophePositions::make(s, t);
    size_t found = 0;
    for (auto at = cursor.next_at_or_after(0); at; at = cursor.next_at_or_after(*at + 1)) ++found;
    benchmark::DoNotOptimize(found);
}

// Inputs are chosen so that the kernels cannot stop early: needles are absent, counts are out of
// reach and minimum lengths are too long for the corpus. Each rate can therefore be worked out
// from the full text size. A changed corpus word could break this for one of the rows.
std::vector<Forms> all_forms() {
    namespace b = byte_simd;
    std::vector<Forms> f;
    f.push_back({"find_rare4",
                 {{Tier::Portable, [](auto s) { keep(b::find_portable(s, RARE)); }},
                  {Tier::Sse2, [](auto s) { keep(b::find_sse2(s, RARE)); }},
                  {Tier::Avx2, [](auto s) { keep(b::find_avx2(s, RARE)); }},
                  {Tier::Avx512, [](auto s) { keep(b::find_avx512(s, RARE)); }}}});
    // The same absent needle with letters folded: "qz" takes both cases of each letter.
    f.push_back({"find_folded_rare4",
                 {{Tier::Portable, [](auto s) { keep(b::find_folded_portable(s, RARE_FOLDED)); }},
                  {Tier::Sse2, [](auto s) { keep(b::find_folded_sse2(s, RARE_FOLDED)); }},
                  {Tier::Avx2, [](auto s) { keep(b::find_folded_avx2(s, RARE_FOLDED)); }},
                  {Tier::Avx512, [](auto s) { keep(b::find_folded_avx512(s, RARE_FOLDED)); }}}});
    f.push_back({"count_byte",
                 {{Tier::Portable, [](auto s) { keep(b::count_byte_portable(s, '\n')); }},
                  {Tier::Sse2, [](auto s) { keep(b::count_byte_sse2(s, '\n')); }},
                  {Tier::Avx2, [](auto s) { keep(b::count_byte_avx2(s, '\n')); }},
                  {Tier::Avx512, [](auto s) { keep(b::count_byte_avx512(s, '\n')); }}}});
    // Asks for as many matches as the text has bytes, for example 4096 in 4 KiB. Mixed text cannot
    // hold that many, so the scan runs to the end.
    f.push_back({"nth_byte_last",
                 {{Tier::Portable, [](auto s) { keep(b::nth_byte_portable(s, s.size())); }},
                  {Tier::Sse2, [](auto s) { keep(b::nth_byte_sse2(s, s.size())); }},
                  {Tier::Avx2, [](auto s) { keep(b::nth_byte_avx2(s, s.size())); }},
                  {Tier::Avx512, [](auto s) { keep(b::nth_byte_avx512(s, s.size())); }}}});
    // The same unreachable count taken from the back, so the scan has to go all the way to the
    // first byte.
    f.push_back({"nth_byte_back_first",
                 {{Tier::Portable, [](auto s) { keep(b::nth_byte_back_portable(s, s.size())); }},
                  {Tier::Sse2, [](auto s) { keep(b::nth_byte_back_sse2(s, s.size())); }},
                  {Tier::Avx2, [](auto s) { keep(b::nth_byte_back_avx2(s, s.size())); }},
                  {Tier::Avx512, [](auto s) { keep(b::nth_byte_back_avx512(s, s.size())); }}}});
    // The longest hex run in the corpus is the six characters of "ab12cd", far below 32, so no run
    // ends the scan early.
    f.push_back({"class_run_hex_32",
                 {{Tier::Portable, [](auto s) { keep(hex_class().run_scan_portable(s, 32)); }},
                  {Tier::Avx2, [](auto s) { keep(hex_class().run_scan_avx2(s, 32)); }}}});
    f.push_back({"quote_apostrophe_cursor",
                 {{Tier::Portable, [](auto s) { walk_quotes(s, Tier::Portable); }},
                  {Tier::Avx2, [](auto s) { walk_quotes(s, Tier::Avx2); }},
                  {Tier::Avx512, [](auto s) { walk_quotes(s, Tier::Avx512); }}}});
    // Corpus words have at most 20 bytes and are split by a space or line feed, so no span reaches
    // 48. The result stays empty and the row times scanning rather than collecting.
    f.push_back({"nonspace_spans_48",
                 {{Tier::Portable, [](auto s) { keep(b::nonspace_spans_at_least_portable(s, 48)); }},
                  {Tier::Avx2, [](auto s) { keep(b::nonspace_spans_at_least_avx2(s, 48)); }},
                  {Tier::Avx512, [](auto s) { keep(b::nonspace_spans_at_least_avx512(s, 48)); }}}});
    return f;
}

// Full-length runs: slices where the class never stops.
void run_full(benchmark::State& state, size_t (*kernel)(std::string_view), char fill, size_t size) {
    std::string text(size, fill);
    for (auto _ : state) benchmark::DoNotOptimize(kernel(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Both arrays are read with the same index and must stay in step. Loops that stop at two use the
// first two entries, so the order matters as well.
const size_t SIZES[] = {4u << 10, 1u << 20, 256u << 20};
const char* SIZE_NAMES[] = {"4KiB", "1MiB", "256MiB"};

// Adds one benchmark per kernel, tier and size, named like "count_byte/<tier>/1MiB". Tiers the
// machine lacks are skipped here, so they never appear as rows. The registered lambdas run only
// after this function has returned, so they must capture by value whatever they need from it.
void register_all() {
    for (const Forms& forms : all_forms()) {
        for (const auto& [tier, kernel] : forms.tiers) {
            if (!tier_present(tier)) continue;
            for (size_t i = 0; i < 3; ++i) {
                std::string name = std::string(forms.name) + "/" + isa::name(tier) + "/" + SIZE_NAMES[i];
                size_t size = SIZES[i];
                // The vector from all_forms() is gone once the loop ends, so the benchmark needs
                // its own copy of the callable.
                Kernel k = kernel;
                benchmark::RegisterBenchmark(name.c_str(), [k, size](benchmark::State& st) { run(st, k, size); });
            }
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        size_t size = SIZES[i];
        std::string name = std::string("find_rare4/memmem/") + SIZE_NAMES[i];
        // Uses the same text, needle and sizes as the find_rare4 rows, so the figures can be
        // compared directly. It needs no tier check, as the C library is called the same way on
        // every machine.
        benchmark::RegisterBenchmark(name.c_str(), [size](benchmark::State& st) {
            const std::string& c = corpus();
            for (auto _ : st) benchmark::DoNotOptimize(memmem(c.data(), size, RARE.data(), RARE.size()));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * size));
        });
    }

    // Describes one run kernel by plain function pointers. The fill byte must belong to the
    // kernel's class; otherwise the run would end at once while the rate still counted the full
    // size.
    struct Run {
        const char* name;
        char fill;
        size_t (*portable)(std::string_view);
        size_t (*avx2)(std::string_view);
        size_t (*avx512)(std::string_view);
    };
    namespace b = byte_simd;
    const Run runs[] = {
        {"space_run", ' ', b::space_run_portable, b::space_run_avx2, b::space_run_avx512},
        {"nonspace_run", 'x', b::nonspace_run_portable, b::nonspace_run_avx2, b::nonspace_run_avx512},
        {"word_run", 'w', b::word_run_portable, b::word_run_avx2, b::word_run_avx512},
        {"digit_run", '7', b::digit_run_portable, b::digit_run_avx2, b::digit_run_avx512},
    };
    for (const Run& r : runs) {
        const std::pair<Tier, size_t (*)(std::string_view)> tiers[] = {
            {Tier::Portable, r.portable}, {Tier::Avx2, r.avx2}, {Tier::Avx512, r.avx512}};
        for (auto [tier, fn] : tiers) {
            if (!tier_present(tier)) continue;
            for (size_t i = 0; i < 2; ++i) {  // a 256 MiB run of one byte says nothing more
                std::string name = std::string(r.name) + "/" + isa::name(tier) + "/" + SIZE_NAMES[i];
                size_t size = SIZES[i];
                char fill = r.fill;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [fn, fill, size](benchmark::State& st) { run_full(st, fn, fill, size); });
            }
        }
    }

    // These rows search a text made only of "q", so there is no digit to find and every byte has
    // to be passed.
    const std::pair<Tier, std::optional<size_t> (*)(std::string_view)> digit_tiers[] = {
        {Tier::Portable, b::digit_find_portable}, {Tier::Avx2, b::digit_find_avx2}, {Tier::Avx512, b::digit_find_avx512}};
    for (auto [tier, fn] : digit_tiers) {
        if (!tier_present(tier)) continue;
        for (size_t i = 0; i < 2; ++i) {
            std::string name = std::string("digit_find_none/") + isa::name(tier) + "/" + SIZE_NAMES[i];
            size_t size = SIZES[i];
            benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State& st) {
                std::string text(size, 'q');
                for (auto _ : st) benchmark::DoNotOptimize(fn(text));
                st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * size));
            });
        }
    }
    using NextFn = std::optional<size_t> (*)(std::span<const int32_t>, size_t, size_t);
    // All three share one signature: the array of ends, then the first and last bounds of the
    // indexes to search.
    const std::pair<Tier, NextFn> next_tiers[] = {{Tier::Portable, ends_simd::next_match_from_portable},
                                                  {Tier::Avx2, ends_simd::next_match_from_avx2},
                                                  {Tier::Avx512, ends_simd::next_match_from_avx512}};
    for (auto [tier, fn] : next_tiers) {
        if (!tier_present(tier)) continue;
        std::string name = std::string("next_match_from_dead/") + isa::name(tier) + "/1M_ends";
        benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& st) {
            std::vector<int32_t> ends(1u << 20);
            // Each entry equals its own index, for example ends[5] is 5, so the search has to go
            // through all 1,048,576 entries. The largest index fits in int32_t.
            for (size_t i = 0; i < ends.size(); ++i) ends[i] = static_cast<int32_t>(i);  // no live end
            for (auto _ : st) benchmark::DoNotOptimize(fn(ends, 0, ends.size()));
            // Counts four bytes per entry, 4 MiB per iteration, so the rate is in bytes like the
            // other rows.
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * ends.size() * sizeof(int32_t)));
        });
    }

    const std::pair<Tier, bool (*)(std::string_view, size_t, size_t, uint8_t, size_t)> blob_tiers[] = {
        {Tier::Portable, spectral::holds_a_run_portable},
        {Tier::Avx2, spectral::entropy_flags_avx2},
        {Tier::Avx512, spectral::entropy_flags_avx512}};
    for (auto [tier, fn] : blob_tiers) {
        if (!tier_present(tier)) continue;
        std::string name = std::string("holds_a_run/") + isa::name(tier) + "/1MiB_base64";
        benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& st) {
            const std::string& t = base64_text();
            std::string dense(t.size(), 'A');
            // Replacing each space with a letter joins the runs and words into a single unbroken
            // span of the same length. The text is prepared before the loop and is not timed.
            for (size_t i = 0; i < t.size(); ++i) dense[i] = t[i] == ' ' ? 'Z' : t[i];
            // The whole text as one span: every position is examined.
            for (auto _ : st) benchmark::DoNotOptimize(fn(dense, 0, dense.size(), 85, dense.size()));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * dense.size()));
        });
    }
    // Long low-entropy spans (hex digests, paths): turned away by their few distinct bytes.
    benchmark::RegisterBenchmark("high_entropy_runs/dispatch/1MiB_hex_and_paths", [](benchmark::State& st) {
        std::mt19937_64 rng(3);
        std::string t;
        // Each round adds 64 random hex digits, a space, a 61-byte path and a space, 127 bytes in
        // all, so the text ends just above 1 MiB.
        while (t.size() < (1u << 20)) {
            for (int i = 0; i < 64; ++i) t += "0123456789abcdef"[rng() % 16];
            t += " /usr/local/lib/python3/site-packages/module/submodule/file.py ";
        }
        // This entry takes no tier argument, so the row is registered on every machine without a
        // tier check.
        for (auto _ : st) benchmark::DoNotOptimize(spectral::high_entropy_runs(t));
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.size()));
    });
    // Here the base64 text keeps its spaces, so the call has to separate the long runs from the
    // ordinary words between them.
    benchmark::RegisterBenchmark("high_entropy_runs/dispatch/1MiB_mixed", [](benchmark::State& st) {
        const std::string& t = base64_text();
        for (auto _ : st) benchmark::DoNotOptimize(spectral::high_entropy_runs(t));
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.size()));
    });
}

}  // namespace

// Registration happens at run time because the rows depend on the processor, so the library's
// ready-made main does not fit. It must come before RunSpecifiedBenchmarks, which runs only what
// is registered by then, and Initialize must come before that too so that command-line flags such
// as a name filter take effect.
int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
