// Searches of whole inputs split into about four pieces per available thread and answered
// piece by piece on the parallel fill; the joined answer equals the serial one.
#include <vantrel/par_iter.h>

#include "base/narrow.h"
#include "base/threads.h"
#include "token/byte_simd.h"
#include "token/trace.h"

namespace vesk::byte_simd {

namespace {

constexpr size_t COUNT_SPLIT_BYTES = 4u << 20;

inline size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }

}  // namespace

std::vector<size_t> find_all_across(std::string_view haystack, std::string_view needle, bool folded) {
    const size_t n = haystack.size(), m = needle.size();
    if (m == 0 || n < m) return {};
    const size_t target = 4 * threads::pool_width();
    // A piece is never shorter than the needle, so a long needle gives fewer, longer pieces.
    const size_t piece = std::max(ceil_div(n, target), m);
    const size_t pieces = ceil_div(n, piece);
    trace::rung("find all across", "leaves", pieces);

    std::vector<std::vector<size_t>> slots(pieces);
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(pieces, "the leaves number at most four a core")),
        std::span<std::vector<size_t>>(slots), 1,
        [&](uint64_t first, std::span<std::vector<size_t>> out) {
            for (size_t i = 0; i < out.size(); ++i) {
                const size_t k = static_cast<size_t>(first) + i;
                const size_t s = k * piece;
                const size_t e = std::min(n, s + piece);
                // The window reaches needle length - 1 bytes past the piece, so an occurrence
                // that starts here and runs into the next piece is seen here, and only here.
                const size_t t = std::min(n, e + m - 1);
                std::vector<size_t> found = find_all_one_pass(haystack.substr(s, t - s), needle, folded);
                std::vector<size_t>& slot = out[i];
                slot.reserve(found.size());
                for (size_t o : found) {
                    if (s + o < e) slot.push_back(s + o);
                }
            }
        });

    size_t total = 0;
    for (const auto& slot : slots) total += slot.size();
    std::vector<size_t> all;
    all.reserve(total);
    for (auto& slot : slots) {
        all.insert(all.end(), slot.begin(), slot.end());
        std::vector<size_t>().swap(slot);
    }
    return all;
}

uint64_t count_byte_across(std::string_view bytes, uint8_t b) {
    const size_t n = bytes.size();
    if (n < COUNT_SPLIT_BYTES) return count_byte(bytes, b);
    const size_t piece = threads::leaf_items(n, 1);
    const uint32_t pieces = to_u32(ceil_div(n, piece), "the leaves number at most four a core");
    trace::rung("count byte across", "leaves", pieces);

    std::vector<uint64_t> counts(pieces, 0);
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(pieces), std::span<uint64_t>(counts), 1,
        [&](uint64_t first, std::span<uint64_t> out) {
            for (size_t i = 0; i < out.size(); ++i) {
                const size_t s = (static_cast<size_t>(first) + i) * piece;
                out[i] = count_byte(bytes.substr(s, std::min(n, s + piece) - s), b);
            }
        });
    uint64_t total = 0;
    for (uint64_t c : counts) total += c;
    return total;
}

}  // namespace vesk::byte_simd
