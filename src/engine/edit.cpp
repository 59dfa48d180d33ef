/*
 * Decodes both texts to code points, then fills a Levenshtein table while keeping two rows, `prev`
 * and `cur`, and working out just the cells near the diagonal. Values are capped at k + 1, which
 * stands for every larger distance.
 */
#include "engine/edit.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace vesk::edit {

namespace {

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode_one_lossy(text, pos);
        out.push_back(d.cp);
        pos += d.len;
    }
    return out;
}

}  // namespace

bool within(std::string_view a_text, std::string_view b_text, uint8_t k8) {
    const std::vector<char32_t> a = scalars(a_text);
    const std::vector<char32_t> b = scalars(b_text);
    const size_t n = a.size();
    const size_t m = b.size();
    const size_t k = k8;
    if ((n > m ? n - m : m - n) > k) return false;
    if (k == 0) return a == b;

    const uint32_t cap = static_cast<uint32_t>(k) + 1;
    std::vector<uint32_t> prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j <= k ? static_cast<uint32_t>(j) : cap;
    for (size_t i = 0; i < n; ++i) {
        // The next row reads one cell past this row's band, so cells left over from two rows ago
        // must not remain there.
        std::fill(cur.begin(), cur.end(), cap);
        if (i + 1 <= k) cur[0] = static_cast<uint32_t>(i + 1);
        // With k = 2 and i = 4, j runs from 3 to 7, or to m if smaller.
        const size_t lo = std::max<size_t>(1, i + 1 > k ? i + 1 - k : 0);
        const size_t hi = std::min(m, i + 1 + k);
        for (size_t j = lo; j <= hi; ++j) {
            const uint32_t sub = prev[j - 1] + (a[i] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub, cap});
        }
        // Unlike `lo`, this may be column 0, where deletions alone can still keep the row alive.
        const size_t band_lo = i + 1 > k ? i + 1 - k : 0;
        bool alive = false;
        for (size_t j = band_lo; j <= hi; ++j) {
            if (cur[j] <= k) {
                alive = true;
                break;
            }
        }
        if (!alive) return false;
        std::swap(prev, cur);
    }
    return prev[m] <= k;
}

}  // namespace vesk::edit
