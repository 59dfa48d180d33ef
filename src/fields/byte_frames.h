// The spectral field: a reading of a text's bytes at a fixed stride. Each frame holds the
// recent mix of five byte classes at five time scales (the texture), the entropy of a trailing
// window, the strongest periodicity of a trailing window and how rare the latest byte n-gram
// is; besides the frames the field lists the onsets, where texture or entropy shift abruptly.
// Only the parts a caller asks for are computed; the others read 0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::spectral {

struct SpectralParams {
    uint64_t stride = 16;               // bytes per frame (0 counts as 1)
    uint64_t entropy_window = 64;       // trailing entropy window (0 counts as 1)
    uint64_t period_window = 512;       // periodicity window (below 9 counts as 8)
    uint64_t max_lag = 128;             // clamped to 2 .. half the periodicity window
    uint64_t min_period_interval = 64;  // least distance between two periodicity evaluations
    uint64_t ngram = 4;                 // n-gram length (0 counts as 1)
    uint64_t ngram_memory = 4096;       // how many of the latest n-grams are remembered
    int64_t min_onset_gap = 4;
    float onset_spread = 4.0f;  // multiple of the novelty's mean deviation an onset exceeds
    float onset_level = 0.05f;  // multiple of the novelty's mean an onset exceeds, when positive

    // What every caller in the system passes; the defaults above.
    static SpectralParams standard() { return {}; }
};

// Which parts to compute. The onset test reads the entropy and the texture, so a caller that
// asks for onsets asks for those too.
struct SpectralNeeds {
    bool entropy = false;
    bool period = false;
    bool texture = false;
    bool onset = false;
    bool rarity = false;

    static constexpr SpectralNeeds all() { return {true, true, true, true, true}; }
    // One flag per byte, entropy lowest: 0x0101010101 asks for all five.
    static SpectralNeeds unpack(uint64_t packed);
    uint64_t packed() const;
};

inline constexpr size_t BYTE_CLASSES = 5;
inline constexpr size_t TIME_SCALES = 5;
inline constexpr size_t TEXTURE_ENTRIES = BYTE_CLASSES * TIME_SCALES;

// 0 digits, 1 letters and underscore, 2 whitespace (not 0x0B), 3 other printable ASCII,
// 4 everything else.
uint8_t byte_class(uint8_t b);

struct SpectralFrame {
    // Entry 5 × scale + class: the exponential moving share of the class at that time scale.
    std::array<float, TEXTURE_ENTRIES> texture{};
    float entropy = 0;      // normalised entropy of the trailing window, 0..1
    float periodicity = 0;  // strength of the latest periodicity evaluation
    float rarity = 0;       // 1 / (1 + earlier occurrences of the latest n-gram)
    uint16_t period = 0;    // lag of that periodicity, 0 when none

    bool operator==(const SpectralFrame&) const = default;
};

struct SpectralField {
    std::vector<SpectralFrame> frames;  // frame i ends at byte min((i + 1) × stride, len) − 1
    std::vector<uint64_t> onsets;       // ascending byte positions
    uint64_t len = 0;
    uint64_t stride = 1;
    SpectralNeeds needs;

    // The reading of bytes [start, end): texture, entropy and rarity averaged over the frames
    // that cover them; the strongest periodicity among those frames with its period. All zeros
    // when the field is empty or start ≥ end; offsets past the text read the last frame.
    SpectralFrame signature(uint64_t start, uint64_t end) const;
};

SpectralField analyze_needing(std::string_view text, const SpectralParams& params, const SpectralNeeds& needs);

// The field with the standard parameters.
inline SpectralField analyze(std::string_view text, const SpectralNeeds& needs) {
    return analyze_needing(text, SpectralParams::standard(), needs);
}

}  // namespace vesk::spectral
