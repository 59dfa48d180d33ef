// High-entropy blob runs: stretches of non-whitespace bytes of high byte entropy, each of which
// the lexer makes one token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::spectral {

// A byte range, end exclusive.
struct Span {
    size_t start;
    size_t end;
    bool operator==(const Span&) const = default;
};

// Every maximal run of non-whitespace bytes of at least max(min_len, 1) bytes that meets
// [from, to), clipped to it, ascending.
std::vector<Span> long_spans(std::string_view text, size_t from, size_t to, size_t min_len);

// The spans that hold a run of hot positions at least `min_run` long at the given entropy
// threshold (hundredths), widened to whole non-whitespace runs and merged.
std::vector<Span> runs_over_spans(std::string_view text, const std::vector<Span>& spans, uint8_t threshold,
                                  size_t min_run);

}  // namespace vesk::spectral
