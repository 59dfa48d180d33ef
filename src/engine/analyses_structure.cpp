// The text-structure fields as the analyses reach them. A field not built yet answers none, so
// its analysis stays absent and every anchor or atom reading it fails; a built one is called here
// with the parameters the analyses pass it.
#include "engine/analyses.h"

#include "base/narrow.h"
#include "fields/context.h"
#include "fields/echo.h"
#include "fields/gravity.h"
#include "fields/observation.h"
#include "fields/periods.h"
#include "fields/seam.h"
#include "fields/byte_frames.h"
#include "fields/templates.h"

namespace vesk::engine::structure {

namespace {

std::vector<uint32_t> narrowed(const std::vector<uint64_t>& offsets) {
    std::vector<uint32_t> out;
    out.reserve(offsets.size());
    for (uint64_t o : offsets) out.push_back(to_u32(o));
    return out;
}

ContextReading reading_of(const context::WindowProfile& p) {
    return {p.magnitude_sum, p.magnitude_squares, p.tokens};
}

std::vector<supertoken::Supertoken> supertokens_of(std::span<const token::Token> tokens, std::string_view bytes) {
    return supertoken::supertokens_from(std::vector<token::Token>(tokens.begin(), tokens.end()), bytes);
}

}  // namespace

// Spectral field with the standard parameters and the parts the atoms read.
std::optional<SpectralHold> spectral(std::string_view bytes, const ast::SpectralNeeds& needs) {
    SpectralHold hold;
    hold.field = spectral::analyze(bytes, {needs.entropy, needs.period, needs.texture, needs.onset, false});
    hold.onsets.reserve(hold.field.onsets.size());
    for (uint64_t o : hold.field.onsets) hold.onsets.push_back(to_u32(o));
    return hold;
}

// Seam field with the standard seam parameters, reduced to its strong cuts.
std::optional<std::vector<uint32_t>> seam_cuts_over_bytes(std::string_view bytes) {
    return narrowed(seam::analyze_with(bytes, seam::SeamParams::standard()).strong_cuts());
}

// Observation field (window 32, 8, threshold 0.2), reduced to its contested points.
std::optional<std::vector<uint32_t>> contested_points(std::string_view bytes) {
    return narrowed(observation::analyze_with(bytes, observation::ObservationParams::standard()).contested);
}

// Echo field (parameters 1 and 0.3) under one orbit group.
std::optional<EchoField> echo(std::span<const token::Token> tokens, std::string_view bytes,
                              const orbit::OrbitGroup& group) {
    const echo::EchoField field = echo::analyze_with(tokens, bytes, echo::EchoParams::standard(group));
    EchoField out;
    out.frames.reserve(field.frames.size());
    for (const echo::EchoFrame& f : field.frames)
        out.frames.push_back({f.keyed, f.count, f.nth > 0 ? f.nth - 1 : 0, f.period, f.nth, f.gap_before});
    return out;
}

// Template mining over the tokens.
std::optional<Mined> mined_templates(std::span<const token::Token> tokens, std::string_view bytes) {
    templates::Mining mining = templates::Mining::mine_tokens(tokens, bytes);
    Mined out;
    out.template_of = std::move(mining.token_templates);
    out.lines.reserve(mining.templates.size());
    for (const templates::Template& t : mining.templates) out.lines.push_back(static_cast<uint32_t>(t.count()));
    out.covered = static_cast<uint32_t>(std::min<uint64_t>(mining.covered, UINT32_MAX));
    return out;
}

// Seam cuts over the tokens (3, 2).
std::optional<std::vector<uint32_t>> seam_cuts_over_tokens(std::span<const token::Token> tokens, std::string_view) {
    return narrowed(seam::analyze_tokens(tokens, 3, 2));
}

// Seam cuts over freshly computed supertokens (3, 2).
std::optional<std::vector<uint32_t>> seam_cuts_over_supertokens(std::span<const token::Token> tokens,
                                                                std::string_view bytes) {
    return narrowed(seam::analyze_supertokens(supertokens_of(tokens, bytes), 3, 2));
}

// Contested tokens of the observation field.
std::optional<std::vector<uint32_t>> contested_tokens(std::span<const token::Token> tokens, std::string_view) {
    return narrowed(observation::contested_tokens(tokens));
}

// Contested supertokens of the observation field.
std::optional<std::vector<uint32_t>> contested_supertokens(std::span<const token::Token> tokens,
                                                           std::string_view bytes) {
    return narrowed(observation::contested_supertokens(supertokens_of(tokens, bytes)));
}

// Gravity readings at one grain.
std::optional<Readings> pair_field(ast::Grain grain, std::string_view bytes, std::span<const token::Token> tokens) {
    gravity::Readings g = gravity::Readings::read(grain, bytes, tokens);
    Readings r;
    r.grain = grain;
    for (const auto& [start, end] : g.spans) {
        r.starts.push_back(to_u32(start));
        r.ends.push_back(to_u32(end));
    }
    r.strain = std::move(g.strain);
    r.bound = std::move(g.bound);
    r.cls = std::move(g.types);
    r.strain_sorted = std::move(g.strain_sorted);
    r.bound_sorted = std::move(g.bound_sorted);
    r.family = std::move(g.classes);
    for (auto& [key, id] : g.type_ids) r.keys.emplace_back(key, id);
    return r;
}

// The context's live periods (their lags).
std::optional<std::vector<uint32_t>> live_periods(std::span<const token::Token> tokens, std::string_view bytes) {
    const std::vector<uint16_t> lags = context::live_periods(tokens, bytes);
    return std::vector<uint32_t>(lags.begin(), lags.end());
}

// Context windows folded with parameters 32 and 8.
std::optional<std::vector<ContextReading>> context_windows(std::span<const token::Token> tokens,
                                                           std::string_view bytes) {
    const auto supers = supertoken::SuperContext::build(std::vector<token::Token>(tokens.begin(), tokens.end()), bytes);
    const context::ContextField field = context::fold_windows_parallel(tokens, context::AxisFields{bytes}, supers, {32, 8});
    std::vector<ContextReading> out;
    out.reserve(field.token_windows.size());
    for (const context::WindowProfile& p : field.token_windows) out.push_back(reading_of(p));
    return out;
}

// The relation context: per-token readings, keyed readings and the record period's phases.
std::optional<RelationContext> relation(std::span<const token::Token> tokens, std::string_view bytes,
                                        const ast::ContextUses& uses, const SpectralHold* spectral,
                                        const EchoField* echo) {
    std::vector<echo::EchoFrame> frames;
    if (echo) {
        frames.reserve(echo->frames.size());
        for (const EchoFrame& f : echo->frames) {
            echo::EchoFrame e;
            e.keyed = f.present;
            e.count = f.count;
            e.gap_before = f.gap_before;
            e.nth = f.nth;
            frames.push_back(e);
        }
    }
    context::RecordPeriod period;
    if (uses.phase || uses.phase_anchor) period = context::record_period(tokens, bytes);
    const std::span<const uint64_t> boundaries =
        spectral ? std::span<const uint64_t>(spectral->field.onsets) : std::span<const uint64_t>();
    const context::RelationContext rc =
        context::relate(tokens, context::AxisFields{bytes}, boundaries, frames, period.accepted, period.lag);
    RelationContext out;
    out.per_token.reserve(rc.readings.size());
    for (const context::RelationReading& r : rc.readings)
        out.per_token.push_back({reading_of(r.enclosing), reading_of(r.echo), reading_of(r.regime), reading_of(r.phase)});
    out.keyed.reserve(rc.keys.size());
    for (const context::WindowProfile& k : rc.keys) out.keyed.push_back(reading_of(k));
    out.phase_column = rc.phases;
    return out;
}

}  // namespace vesk::engine::structure
