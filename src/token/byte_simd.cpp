// The portable forms, which define every kernel's result, and the dispatch by tier.
#include "token/byte_simd.h"

#include <cstring>

namespace vesk::byte_simd {

namespace {

// Plain char may be signed, so a byte such as 0xE9 could read as negative. The class tests, the
// byte comparisons and the nibble table lookups work on values from 0 to 255, which this cast
// gives them.
inline const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// ---- Portable forms ----

namespace {

// The byte-at-a-time search both portable finds share; `same` tells whether the needle starts
// at a haystack position.
template <class Same>
std::optional<size_t> find_each_start(std::string_view haystack, std::string_view needle, Same same) {
    const size_t n = haystack.size(), m = needle.size();
    // Answered before the size test, so an empty needle is found at 0 even in an empty haystack,
    // and `same` may rely on m being at least 1.
    if (m == 0) return size_t{0};
    // Must come before the loop: n - m is unsigned, and with n = 3 and m = 5 it would wrap to a
    // huge bound and read far past the haystack.
    if (n < m) return std::nullopt;
    const uint8_t* h = bytes_of(haystack);
    const uint8_t* nd = bytes_of(needle);
    // The bound is inclusive, as the last possible start is n - m: for n = 5 and m = 2 the starts
    // tried are 0 to 3.
    for (size_t s = 0; s <= n - m; ++s)
        if (same(h + s, nd, m)) return s;
    return std::nullopt;
}

}  // namespace

// Comparing the first byte inline spares a memcmp call at most starts that cannot match. Reading
// nd[0] is sound because find_each_start has already answered the empty needle.
std::optional<size_t> find_portable(std::string_view haystack, std::string_view needle) {
    return find_each_start(haystack, needle, [](const uint8_t* h, const uint8_t* nd, size_t m) {
        return h[0] == nd[0] && std::memcmp(h, nd, m) == 0;
    });
}

// Only the haystack side is folded during the comparison, so the needle must arrive in lower case;
// an upper-case letter in it equals no folded byte.
std::optional<size_t> find_folded_portable(std::string_view haystack, std::string_view needle) {
    return find_each_start(haystack, needle, same_folded);
}

uint64_t count_byte_portable(std::string_view bytes, uint8_t b) {
    uint64_t total = 0;
    for (uint8_t c : std::basic_string_view<uint8_t>(bytes_of(bytes), bytes.size())) total += c == b;
    return total;
}

std::optional<size_t> nth_byte_portable(std::string_view bytes, size_t n) {
    if (n == 0) return std::nullopt;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The short circuit lowers n at line feeds only. In "a\nb\nc" with n = 2, offset 1 brings
        // n to 1 and offset 3 brings it to 0, so 3 is returned.
        if (bytes[i] == '\n' && --n == 0) return i;
    }
    return std::nullopt;
}

std::optional<size_t> nth_byte_back_portable(std::string_view bytes, size_t n) {
    if (n == 0) return std::nullopt;
    // The test reads i before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index stops without wrapping into the loop. The offset returned still counts from the start
    // of the slice.
    for (size_t i = bytes.size(); i-- > 0;) {
        if (bytes[i] == '\n' && --n == 0) return i;
    }
    return std::nullopt;
}

namespace {

// Length of the leading stretch whose bytes all satisfy `in_class`: 0 when the first byte fails or
// the slice is empty, the full size when no byte fails.
template <class Pred>
size_t portable_run(std::string_view bytes, Pred in_class) {
    const uint8_t* p = bytes_of(bytes);
    size_t i = 0;
    while (i < bytes.size() && in_class(p[i])) ++i;
    return i;
}

}  // namespace

size_t space_run_portable(std::string_view bytes) { return portable_run(bytes, is_space); }
size_t nonspace_run_portable(std::string_view bytes) {
    return portable_run(bytes, [](uint8_t b) { return !is_space(b); });
}
size_t word_run_portable(std::string_view bytes) { return portable_run(bytes, is_word); }
size_t digit_run_portable(std::string_view bytes) { return portable_run(bytes, is_digit); }

std::optional<size_t> digit_find_portable(std::string_view bytes) {
    const uint8_t* p = bytes_of(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (is_digit(p[i])) return i;
    }
    return std::nullopt;
}

std::vector<Span> nonspace_spans_at_least_portable(std::string_view bytes, size_t min_len) {
    // A minimum of 0 would report an empty span between two adjacent blanks, so it is raised to 1.
    const size_t m = min_len < 1 ? 1 : min_len;
    const uint8_t* p = bytes_of(bytes);
    std::vector<Span> out;
    size_t run_start = 0;
    // Each blank closes the run before it and opens the next one just after itself. For "ab  cde"
    // with min_len 3, the blank at 2 closes a run of 2, the blank at 3 one of 0, and both are
    // dropped; run_start is then 4.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (is_space(p[i])) {
            if (i - run_start >= m) out.emplace_back(run_start, i);
            run_start = i + 1;
        }
    }
    // The last run has no blank to close it: in "ab  cde" this adds (4, 7). After a trailing blank
    // run_start equals the size, and the length 0 falls below m.
    if (bytes.size() - run_start >= m) out.emplace_back(run_start, bytes.size());
    return out;
}

BlockClasses block_classes_portable(const uint8_t* block, size_t len) {
    BlockClasses c{};
    // The cap at 64 keeps the shift below defined, since a 64-bit value cannot be shifted by 64 or
    // more. The classes overlap: a digit sets its bit in both `word` and `digit`.
    for (size_t i = 0; i < len && i < 64; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        if (is_space(block[i])) c.space |= bit;
        if (is_word(block[i])) c.word |= bit;
        if (is_digit(block[i])) c.digit |= bit;
    }
    return c;
}

// The low nibble picks a row in `lo`, and the high nibble picks a bit within it. 'A' (0x41) sets
// bit 4 in lo[1], and hi[4] holds just that bit, so the two meet. 'Q' (0x51) reads the same row
// but hi[5] is bit 5, so it stays out unless added itself.
ClassTables ClassTables::of_ascii(std::string_view members) {
    ClassTables t;
    for (char c : members) {
        auto b = static_cast<uint8_t>(c);
        // A row has eight bits, one for each high nibble 0 to 7. The entries hi[8] to hi[15] stay
        // zero, so `contains` is false for every byte from 0x80 up.
        if (b >= 0x80) continue;
        t.lo[b & 15] = static_cast<uint8_t>(t.lo[b & 15] | (1u << (b >> 4)));
    }
    for (unsigned h = 0; h < 8; ++h) t.hi[h] = static_cast<uint8_t>(1u << h);
    return t;
}

size_t ClassTables::run_scan_portable(std::string_view bytes, size_t threshold) const {
    size_t best = 0, cur = 0;
    for (uint8_t b : std::basic_string_view<uint8_t>(bytes_of(bytes), bytes.size())) {
        if (contains(b)) {
            // Stops at the first run that reaches the threshold, so later, longer runs go
            // unmeasured. With threshold 3, runs of 2 and 1 give 2, while a run of 10 gives 3.
            if (++cur >= threshold) return threshold;
            if (cur > best) best = cur;
        } else {
            cur = 0;
        }
    }
    return best;
}

uint64_t pair_lanes_portable(const uint8_t* block, size_t len, uint8_t a, uint8_t b) {
    uint64_t mask = 0;
    for (size_t i = 0; i < len && i < 64; ++i) {
        if (block[i] == a || block[i] == b) mask |= uint64_t{1} << i;
    }
    return mask;
}

// ---- Dispatch ----

namespace {

// The form for the CPU's tier, of the four a kernel has.
template <class F>
F for_tier(F avx512, F avx2, F sse2, F portable) {
    // Returns the function itself, not its result, so the four forms must share one signature. The
    // portable form also serves as the fallback after the switch.
    switch (isa::tier()) {
        case isa::Tier::Avx512: return avx512;
        case isa::Tier::Avx2: return avx2;
        case isa::Tier::Sse2: return sse2;
        case isa::Tier::Portable: break;
    }
    return portable;
}

}  // namespace

std::optional<size_t> find(std::string_view haystack, std::string_view needle) {
    return for_tier(find_avx512, find_avx2, find_sse2, find_portable)(haystack, needle);
}

std::optional<size_t> find_folded(std::string_view haystack, std::string_view needle) {
    return for_tier(find_folded_avx512, find_folded_avx2, find_folded_sse2, find_folded_portable)(haystack, needle);
}

std::vector<size_t> find_all_one_pass(std::string_view haystack, std::string_view needle, bool folded) {
    std::vector<size_t> out;
    // An empty needle is found at offset 0 of every suffix, so without this the loop would list
    // each position of the haystack.
    if (needle.empty()) return out;
    size_t from = 0;
    while (from < haystack.size()) {
        auto hit = folded ? find_folded(haystack.substr(from), needle) : find(haystack.substr(from), needle);
        if (!hit) break;
        // The hit is relative to the suffix searched, so `from` is added back. For "aa" in "aaa"
        // the hits are 0 and 1; the suffix left at 2 is shorter than the needle and ends the loop.
        out.push_back(from + *hit);
        from += *hit + 1;  // one past the start: overlapping occurrences count too
    }
    return out;
}

uint64_t count_byte(std::string_view bytes, uint8_t b) {
    switch (isa::tier()) {
        case isa::Tier::Avx512: return count_byte_avx512(bytes, b);
        case isa::Tier::Avx2: return count_byte_avx2(bytes, b);
        case isa::Tier::Sse2: return count_byte_sse2(bytes, b);
        case isa::Tier::Portable: break;
    }
    return count_byte_portable(bytes, b);
}

std::optional<size_t> nth_byte(std::string_view bytes, size_t n) {
    switch (isa::tier()) {
        case isa::Tier::Avx512: return nth_byte_avx512(bytes, n);
        case isa::Tier::Avx2: return nth_byte_avx2(bytes, n);
        case isa::Tier::Sse2: return nth_byte_sse2(bytes, n);
        case isa::Tier::Portable: break;
    }
    return nth_byte_portable(bytes, n);
}

std::optional<size_t> nth_byte_back(std::string_view bytes, size_t n) {
    switch (isa::tier()) {
        case isa::Tier::Avx512: return nth_byte_back_avx512(bytes, n);
        case isa::Tier::Avx2: return nth_byte_back_avx2(bytes, n);
        case isa::Tier::Sse2: return nth_byte_back_sse2(bytes, n);
        case isa::Tier::Portable: break;
    }
    return nth_byte_back_portable(bytes, n);
}

// The run kernels have no SSE2 form: below AVX2 the portable loop runs.
#define VESK_RUN_DISPATCH(ret, name, params, args)                         \
    ret name params {                                                      \
        switch (isa::tier()) {                                             \
            case isa::Tier::Avx512: return name##_avx512 args;             \
            case isa::Tier::Avx2: return name##_avx2 args;                 \
            default: return name##_portable args;                          \
        }                                                                  \
    }

// Parameters and arguments are passed in their own parentheses, so a list with commas reaches the
// macro as one argument and is pasted straight after the function name.
VESK_RUN_DISPATCH(size_t, space_run, (std::string_view bytes), (bytes))
VESK_RUN_DISPATCH(size_t, nonspace_run, (std::string_view bytes), (bytes))
VESK_RUN_DISPATCH(size_t, word_run, (std::string_view bytes), (bytes))
VESK_RUN_DISPATCH(size_t, digit_run, (std::string_view bytes), (bytes))
VESK_RUN_DISPATCH(std::optional<size_t>, digit_find, (std::string_view bytes), (bytes))
VESK_RUN_DISPATCH(std::vector<Span>, nonspace_spans_at_least, (std::string_view bytes, size_t min_len),
                  (bytes, min_len))

#undef VESK_RUN_DISPATCH

// No SSE2 form: below AVX2 the portable loop runs. A short block at AVX2 does too.
BlockClasses block_classes(const uint8_t* block, size_t len) {
    switch (isa::tier()) {
        case isa::Tier::Avx512: return block_classes_avx512(block, len);
        case isa::Tier::Avx2:
            // The AVX2 form takes no length and reads exactly 64 bytes, so a shorter block must go
            // to the byte loop to avoid a read past its end.
            if (len >= 64) return block_classes_avx2(block);
            break;
        default: break;
    }
    return block_classes_portable(block, len);
}

// The class run has one vector form, used at both upper tiers.
size_t ClassTables::run_scan(std::string_view bytes, size_t threshold) const {
    // Relies on the tiers being declared in ascending order. The two forms may return different
    // values once the threshold is reached, so callers may only compare the result with the
    // threshold.
    if (isa::tier() >= isa::Tier::Avx2) return run_scan_avx2(bytes, threshold);
    return run_scan_portable(bytes, threshold);
}

}  // namespace vesk::byte_simd
