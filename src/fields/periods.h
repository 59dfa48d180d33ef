// Token periods: the lags at which the shape classes of the significant tokens repeat clearly
// more often than chance. The phase anchors name a period by its rank or its length; the
// relation context's phase scope and the period record unit take one accepted period.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "token/token.h"

namespace vesk::context {

inline constexpr uint32_t MAX_PERIOD_LAG = 32;

// The shape class of every token that is not Whitespace, in order.
std::vector<uint32_t> period_symbols(std::span<const token::Token> tokens, std::string_view text);

// The chance that two symbols drawn at random agree: Σ (occurrences / n)²; 0 for none.
float chance_of(std::span<const uint32_t> symbols);

// (lag, agreement) for lags 2 .. 32 while 2 × lag ≤ n: the share of positions j whose symbol
// equals the one at j + lag.
struct LagAgreement {
    uint32_t lag;
    float agreement;
};
std::vector<LagAgreement> live_lags(std::span<const uint32_t> symbols);

// Every live lag (agreement at least 0.2 and, when the chance is positive, at least 1.4 times
// it), best agreement first, equal agreements smaller lag first.
std::vector<uint16_t> live_periods(std::span<const token::Token> tokens, std::string_view text);

// The best lag (the first reaching 0.2, replaced only by a strictly greater agreement),
// accepted when it beats chance by 1.4 times; `lag` means something only when accepted.
struct RecordPeriod {
    bool accepted = false;
    uint32_t lag = 0;
};
RecordPeriod best_period(std::span<const uint32_t> symbols);
RecordPeriod record_period(std::span<const token::Token> tokens, std::string_view text);

}  // namespace vesk::context
