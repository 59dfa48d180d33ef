// Window profiles and the context field. A profile summarises a token, or a run of tokens, on
// every axis at once (magnitude, spectral entropy and periodicity, seam readings, bracket
// depth, echo flags, observation entropies, magnitude trend); profiles combine associatively,
// so sliding windows over tokens stay up to date in amortised constant time. The context field
// holds each token's window of the last 32 significant tokens and each supertoken's profile and
// window of the last 8 supertokens.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/supertoken.h"
#include "token/token.h"

namespace vesk::spectral {
struct SpectralField;
}
namespace vesk::stress {
struct StressField;
}
namespace vesk::echo {
struct EchoField;
struct EchoFrame;
}
namespace vesk::observation {
struct ObservationField;
}
namespace vesk::seam {
struct SeamField;
}

namespace vesk::context {

// One token's magnitude trend as the explainer measures it.
struct TrendRecord {
    float slope = 0;
    uint16_t run = 0;
    int8_t direction = 0;  // -1, 0 or 1
};

struct MagnitudeTrend {
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // per token, ascending by start
    std::vector<TrendRecord> records;
};

// The inputs a profile reads; every one but the text may be absent (null).
struct AxisFields {
    std::string_view text;
    const spectral::SpectralField* spectral = nullptr;
    const stress::StressField* stress = nullptr;
    const echo::EchoField* echo = nullptr;  // under the identity group
    const observation::ObservationField* observation = nullptr;
    const seam::SeamField* seam = nullptr;
    const MagnitudeTrend* magnitude = nullptr;
};

struct WindowProfile {
    float magnitude_sum = 0;
    float magnitude_squares = 0;
    float magnitude_max = -std::numeric_limits<float>::infinity();
    uint32_t tokens = 0;
    float entropy_sum = 0;
    uint32_t spectral_count = 0;
    float periodicity_max = 0;
    uint16_t period = 0;
    float forward_sum = 0;
    float backward_sum = 0;
    float strength_sum = 0;
    float strength_max = 0;
    uint32_t cuts = 0;
    uint32_t seam_count = 0;
    uint32_t depth_sum = 0;
    uint32_t depth_count = 0;
    uint16_t depth_max = 0;
    uint32_t novel = 0;
    uint32_t echoed = 0;
    uint32_t echo_count = 0;
    float behind_sum = 0, ahead_sum = 0, centred_sum = 0, contrast_sum = 0;
    float contrast_max = 0;
    uint32_t contested = 0;
    uint32_t observation_count = 0;
    float slope_sum = 0;
    uint32_t rising = 0, falling = 0, flat = 0, turns = 0, trend_count = 0;
    uint16_t run_max = 0;
    int8_t first_direction = 0, last_direction = 0;

    // The profile of token i alone.
    static WindowProfile of_token(size_t index, const token::Token& token, const AxisFields& axes);
    // Both, older first.
    static WindowProfile combine(const WindowProfile& older, const WindowProfile& newer);

    bool operator==(const WindowProfile&) const = default;
};

// A sliding-window total over the latest `capacity` profiles (two stacks: suffix totals of the
// older part, a running total of the newer).
class Window {
public:
    explicit Window(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    void push(const WindowProfile& x);
    WindowProfile total() const;

private:
    std::vector<WindowProfile> back_, front_;
    size_t capacity_;
    WindowProfile back_total_;
};

struct ContextField {
    std::vector<WindowProfile> token_windows;   // one per token, whitespace included
    std::vector<WindowProfile> super_profiles;  // one per supertoken group
    std::vector<WindowProfile> super_windows;   // the window of supertoken profiles at each
};

struct WindowLengths {
    size_t tokens = 32;
    size_t supers = 8;
};

// The field over tokens [lo, hi), its windows primed from the tokens before `lo` and from the
// supertoken groups the fold closed before it.
ContextField fold_range(std::span<const token::Token> tokens, const AxisFields& axes,
                        const supertoken::SuperContext& supers, WindowLengths lengths, size_t lo, size_t hi);

// The whole field, folded in pieces on the parallel fill; equal to fold_range over everything.
ContextField fold_windows_parallel(std::span<const token::Token> tokens, const AxisFields& axes,
                                   const supertoken::SuperContext& supers, WindowLengths lengths);
// The same with the width given, so that tests can vary the piece layout.
ContextField fold_windows_parallel_with(std::span<const token::Token> tokens, const AxisFields& axes,
                                        const supertoken::SuperContext& supers, WindowLengths lengths,
                                        size_t threads);

struct RelationReading {
    WindowProfile enclosing, echo, regime, phase;
    bool operator==(const RelationReading&) const = default;
};

struct RelationContext {
    std::vector<RelationReading> readings;  // per token
    std::vector<uint16_t> phases;           // per token; 65535 none
    std::vector<WindowProfile> keys;        // per token: what earlier occurrences as a key carried
    uint16_t period_accepted = 0;
    uint16_t period_lag = 0;
};

// Every significant token's own profile (whitespace entries empty), filled in parallel.
std::vector<WindowProfile> token_readings(std::span<const token::Token> tokens, const AxisFields& axes);

// The relations of each token to the groups of earlier tokens it is compared with: the words
// before its enclosing brackets, earlier occurrences of its text, its regime (since the last
// boundary) and its phase of the accepted period.
RelationContext relate(std::span<const token::Token> tokens, const AxisFields& axes,
                       std::span<const uint64_t> regime_boundaries, std::span<const echo::EchoFrame> echo_frames,
                       bool period_accepted, uint32_t period_lag);

}  // namespace vesk::context
