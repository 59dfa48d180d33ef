// The parts streams: running bases, the first token at or after a byte offset, and the owned
// stream's lex.
#include "nfa/sig_parts.h"

namespace vesk::nfa {

std::vector<size_t> Parts::bases_of(std::span<const lexer::Significant> parts) {
    std::vector<size_t> bases;
    bases.reserve(parts.size() + 1);
    size_t sum = 0;
    for (const lexer::Significant& p : parts) {
        bases.push_back(sum);
        sum += p.codes.size();
    }
    bases.push_back(sum);
    return bases;
}

size_t first_at_or_after_over_parts(const Parts& parts, uint32_t offset) {
    // Token starts ascend over the whole sequence, so a bisection over global indices finds it.
    size_t lo = 0, hi = parts.len();
    size_t current = 0;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const auto [k, l] = locate_part(parts.bases, current, mid);
        if (parts.parts[k].spans[l].first < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

OwnedStream OwnedStream::over(std::string_view bytes) { return over(bytes, parallel_lex::Cutting::of_process()); }

OwnedStream OwnedStream::over(std::string_view bytes, const parallel_lex::Cutting& cutting) {
    parallel_lex::OwnedParts owned(parallel_lex::take_held_significant());
    const size_t filled = parallel_lex::fill_significant_parts(bytes, owned.workspace().parts, cutting);
    return of_parts(std::move(owned), filled);
}

OwnedStream OwnedStream::of_parts(parallel_lex::OwnedParts parts, size_t filled) {
    if (filled == 0 || filled > parts.workspace().parts.size()) fatal("a stream holds at least one part it owns");
    std::vector<size_t> bases =
        Parts::bases_of(std::span<const lexer::Significant>(parts.workspace().parts.data(), filled));
    return OwnedStream(std::move(parts), filled, std::move(bases));
}

}  // namespace vesk::nfa
