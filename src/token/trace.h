// Trace recorder state that the lexer feeds: the holder count and the lexing totals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vesk::trace {

// Number of explanations currently recording; recording happens while it is above zero.
extern std::atomic<size_t> HELD;
// Tokens produced and nanoseconds spent by lexes that ran while recording.
extern std::atomic<uint64_t> LEXED_TOKENS;
extern std::atomic<uint64_t> LEXED_NANOS;

}  // namespace vesk::trace
