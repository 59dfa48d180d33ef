/*
 * Walks the tokens once with a stack of open matched brackets to give each its depth and
 * distances, then scans the depths for peaks. A closing bracket is popped before its frame is made
 * and an opening one pushed after, so both carry the depth outside the pair: "(a)" gives 0, 1, 0.
 */
#include "fields/stress.h"

namespace vesk::stress {

StressField analyze_with(std::span<const token::Token> tokens) {
    StressField field;
    const size_t n = tokens.size();
    field.count = n;
    field.frames.reserve(n);
    field.spans.reserve(n);
    std::vector<uint64_t> open;
    uint64_t open_sum = 0;
    bool prev_fell = false;
    for (size_t i = 0; i < n; ++i) {
        const token::Token& t = tokens[i];
        const bool paired = t.mate_plus_one != 0;
        if (paired && t.kind.is(token::KindTag::Close) && !open.empty()) {
            open_sum -= open.back();
            open.pop_back();
        }
        const uint64_t d = open.size();
        StressFrame fr;
        fr.depth = static_cast<uint16_t>(d);
        if (d > 0) {
            fr.distance = static_cast<float>(i - open.back());
            // Equals the sum of i - o over the open indices o, without walking the stack: opens at
            // 0 and 2 with i = 5 give 2 × 5 - 2 = 8.
            fr.distance_sum = static_cast<float>(d * i - open_sum);
        }
        if (fr.depth > field.max_depth) field.max_depth = fr.depth;
        // Only the first step of a run of falling depths is a fall.
        if (i > 0) {
            const uint16_t prev = field.frames.back().depth;
            if (prev >= 2 && prev > fr.depth && !prev_fell) field.falls.push_back(t.start);
        }
        // Whether this token's depth is below its predecessor's: what makes the next one no fall.
        prev_fell = i > 0 && fr.depth < field.frames.back().depth;
        field.frames.push_back(fr);
        field.spans.emplace_back(t.start, t.end);
        if (paired && t.kind.is(token::KindTag::Open)) {
            open.push_back(i);
            open_sum += i;
        }
    }
    for (size_t b = 0; b < n; ++b) {
        const uint16_t d = field.frames[b].depth;
        const uint16_t before = b > 0 ? field.frames[b - 1].depth : 0;
        const uint16_t after = b + 1 < n ? field.frames[b + 1].depth : 0;
        // On a plateau only the edges qualify: depths 1, 2, 2, 2, 1 mark the first and last 2.
        if (d >= 2 && d >= before && d >= after && (d > before || d > after)) field.peaks.push_back(tokens[b].start);
    }
    return field;
}

}  // namespace vesk::stress
