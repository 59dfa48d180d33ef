// The text-structure fields as the analyses reach them. None of these fields is built yet: each
// reader answers none, so its analysis stays absent and every anchor or atom reading it fails. Switching one on
// means calling the field's builder here with the parameters the analyses pass it.
#include "engine/analyses.h"

namespace vesk::engine::structure {

// Spectral field: standard parameters 16, 64, 512, 128, 64, 4, 4096, 4, 4.0, 0.05.
std::optional<SpectralHold> spectral(std::string_view, const ast::SpectralNeeds&) { return std::nullopt; }

// Seam field with the standard seam parameters, reduced to its strong cuts.
std::optional<std::vector<uint32_t>> seam_cuts_over_bytes(std::string_view) { return std::nullopt; }

// Observation field (window 32, 8, threshold 0.2), reduced to its contested points.
std::optional<std::vector<uint32_t>> contested_points(std::string_view) { return std::nullopt; }

// Echo field (parameters 1 and 0.3) under one orbit group.
std::optional<EchoField> echo(std::span<const token::Token>, std::string_view, const orbit::OrbitGroup&) {
    return std::nullopt;
}

// Template mining over the tokens.
std::optional<Mined> mined_templates(std::span<const token::Token>, std::string_view) { return std::nullopt; }

// Seam cuts over the tokens (3, 2).
std::optional<std::vector<uint32_t>> seam_cuts_over_tokens(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// Seam cuts over freshly computed supertokens (3, 2).
std::optional<std::vector<uint32_t>> seam_cuts_over_supertokens(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// Contested tokens of the observation field.
std::optional<std::vector<uint32_t>> contested_tokens(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// Contested supertokens of the observation field.
std::optional<std::vector<uint32_t>> contested_supertokens(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// Gravity readings at one grain.
std::optional<Readings> pair_field(ast::Grain, std::string_view, std::span<const token::Token>) {
    return std::nullopt;
}

// The context's live periods (their lags).
std::optional<std::vector<uint32_t>> live_periods(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// Context windows folded with parameters 32 and 8.
std::optional<std::vector<ContextReading>> context_windows(std::span<const token::Token>, std::string_view) {
    return std::nullopt;
}

// The relation context: per-token readings, keyed readings and the record period's phases.
std::optional<RelationContext> relation(std::span<const token::Token>, std::string_view, const ast::ContextUses&,
                                        const SpectralHold*, const EchoField*) {
    return std::nullopt;
}

}  // namespace vesk::engine::structure
