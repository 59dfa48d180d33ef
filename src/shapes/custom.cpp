#include "shapes/custom.h"

#include <algorithm>

#include "lang/bytepat.h"

namespace vesk::custom {

std::vector<size_t> shape_ends(const TokenShape& shape, std::string_view window) {
    std::vector<size_t> ends;
    if (!shape.pattern) return ends;
    // Short windows take the 128-bit mask form of the matcher; both give the same ends.
    if (window.size() < 128) {
        bytepat::Mask128 bits = bytepat::reach_bits(*shape.pattern, window, bytepat::Mask128{1});
        for (size_t e = 0; bits != 0; ++e, bits >>= 1) {
            if (bits & 1) ends.push_back(e);
        }
        return ends;
    }
    for (uint32_t e : bytepat::reach(*shape.pattern, window, {0})) ends.push_back(e);
    return ends;
}

std::optional<std::pair<uint8_t, size_t>> ShapeSet::longest_at(const std::vector<TokenShape>& shapes,
                                                               std::string_view input, size_t offset,
                                                               bool after) {
    std::optional<std::pair<uint8_t, size_t>> best;
    if (offset >= input.size()) return best;
    for (const TokenShape& shape : shapes) {
        if (shape.after != after) continue;
        const size_t room = input.size() - offset;
        const std::string_view window = input.substr(offset, std::min(room, shape.max_len));
        const std::vector<size_t> ends = shape_ends(shape, window);
        // Furthest end first: without a check it is the answer, with one the furthest it accepts.
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            const size_t e = *it;
            if (e == 0) break;
            if (shape.check && !shape.check(window.substr(0, e))) continue;
            if (!best || offset + e > best->second) best = std::make_pair(shape.id, offset + e);
            break;
        }
    }
    return best;
}

}  // namespace vesk::custom
