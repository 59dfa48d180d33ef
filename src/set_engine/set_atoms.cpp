// The set engine's one-token tests: every atom kind against one token of the whole lex, with
// the state's registers and the per-input analyses. A missing register or analysis makes the
// atom false; nothing here raises on input.
#include <algorithm>
#include <cmath>

#include "base/panic.h"
#include "base/utf8.h"
#include "engine/neighbours.h"
#include "set_engine/set_names.h"
#include "set_engine/set_atoms.h"
#include "set_engine/set_engine.h"
#include "token/magnitude.h"
#include "values/civil.h"
#include "values/decimal.h"

namespace vesk::set_engine {

namespace {

// Judges a single token against one atom. Control enters mainly through atom_test, which checks
// the index, cuts the token's text and passes both to leaf_matches together with a StateReader,
// the one source of register and analysis answers. Relative magnitudes go through three steps: a
// scope picks a reading, the reading and a delta give a threshold, and the token's magnitude is
// compared with it. Absent data travels back as nullopt or a null view and ends as false, while a
// token index or a span out of bounds goes to fatal. No state is kept between calls.
constexpr const char* TOKEN_INDEX_MSG = "a token index within the token list";
constexpr const char* TOKEN_SPAN_MSG = "a token span lies within the input";
constexpr const char* REGISTER_SPAN_MSG = "a register span lies within the input";
constexpr const char* UNIT_INDEX_MSG = "a unit index within the pair field's units";

// Both bounds are tested before the subtraction: with start 5 and end 3 it would wrap to a huge
// length, and substr would quietly clip an end past the input instead of reporting it. An empty
// span is accepted.
std::string_view slice(std::string_view bytes, size_t start, size_t end, const char* msg) {
    if (start > end || end > bytes.size()) fatal(msg);
    return bytes.substr(start, end - start);
}

// The register's bound span, when its name is collected and the map holds it.
std::optional<std::pair<size_t, size_t>> register_span(std::string_view name, const Registers& regs,
                                                       std::span<const std::string> names) {
    auto id = register_id(names, name);
    if (!id) return std::nullopt;
    return regs.get(*id);
}

// Compares the unit at the register's first byte with the unit at the token's first byte; where
// either span ends plays no part. The grain picks the pair field, so its numeric value must be an
// index into f.pairs.
bool kin_holds(ast::Grain grain, size_t reg_start, const token::Token& tok, const AnalysisFields& f) {
    const PairView* pair = f.pairs[static_cast<size_t>(grain)];
    if (pair == nullptr || pair->unit_at == nullptr) return false;
    // The cast below would wrap a larger offset onto an unrelated position near the start of the
    // input.
    if (reg_start > UINT32_MAX) return false;
    auto a = pair->unit_at(pair->field, static_cast<uint32_t>(reg_start));
    auto b = pair->unit_at(pair->field, tok.start);
    if (!a || !b) return false;
    // A unit index past the table means the pair field disagrees with itself, so it is fatal,
    // while a position with no unit is an ordinary false.
    if (*a >= pair->unit_type.size() || *b >= pair->unit_type.size()) fatal(UNIT_INDEX_MSG);
    const uint32_t ta = pair->unit_type[*a];
    const uint32_t tb = pair->unit_type[*b];
    // Equal types hold before kin is looked at, so they match even when their kin is 16 or the
    // type has no kin entry.
    if (ta == tb) return true;
    if (ta >= pair->type_kin.size() || tb >= pair->type_kin.size()) return false;
    const uint16_t ka = pair->type_kin[ta];
    // Different types hold through a shared kin, except 16: types 3 and 7 match when both have kin
    // 5, but not when both have kin 16.
    return ka == pair->type_kin[tb] && ka != 16;
}

// Exact: d = (token - register) in nanoseconds, against the signed bound.
bool since_holds(const ast::Atom::Since& a, std::string_view reg_text, std::string_view tok_text,
                 const AnalysisFields& f) {
    auto rc = typed::parse_civil(utf8::decode_lossy(reg_text));
    auto tc = typed::parse_civil(utf8::decode_lossy(tok_text));
    if (!rc || !tc) return false;
    // Both sides are resolved with the same now and offset, so the difference doesn't depend on
    // when each one is read.
    auto ri = rc->epoch(f.now, f.tz_offset);
    auto ti = tc->epoch(f.now, f.tz_offset);
    if (!ri || !ti) return false;
    // Widened before subtracting and scaling, since nanoseconds overflow 64 bits after about 292
    // years. A register at 10 s + 500,000,000 ns and a token at 12 s + 250,000,000 ns give
    // 2,000,000,000 - 250,000,000 = 1,750,000,000.
    const __int128 d = (static_cast<__int128>(ti->first) - static_cast<__int128>(ri->first)) * 1'000'000'000 +
                       (static_cast<__int128>(ti->second) - static_cast<__int128>(ri->second));
    const bool neg = d < 0;
    // Decimal is built from an unsigned magnitude, so the sign is taken off here and put back
    // after: -5 becomes 5, then the negated 5. A token earlier than the register thus gives a
    // negative difference.
    const typed::u128 mag = neg ? static_cast<typed::u128>(-d) : static_cast<typed::u128>(d);
    typed::Decimal diff = typed::Decimal::from_u128(mag);
    if (neg) diff = typed::negated(diff);
    const typed::Decimal bound = a.shift.negative ? typed::negated(a.shift.nanos) : a.shift.nanos;
    const auto c = typed::Decimal::compare(diff, bound);
    switch (a.cmp) {
        case ast::Cmp::Lt: return c < 0;
        case ast::Cmp::Le: return c <= 0;
        case ast::Cmp::Gt: return c > 0;
        case ast::Cmp::Ge: return c >= 0;
        case ast::Cmp::Eq: return c == 0;
        case ast::Cmp::Ne: return c != 0;
    }
    return false;
}

// The context reading a relative magnitude compares against, or none.
std::optional<ContextReading> pick_reading(const ast::Scope& scope, std::span<const token::Token> tokens, size_t index,
                                           const Registers& regs, std::span<const std::string> names,
                                           const AnalysisFields& f) {
    // The scope's type selects the source: Window reads f.context, while the others read
    // f.relation, either by the register's token or by the current one.
    return std::visit(
        [&](const auto& s) -> std::optional<ContextReading> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ast::Scope::Window>) {
                if (f.context == nullptr) return std::nullopt;
                size_t i = index;
                // Steps back to the nearest token that isn't whitespace and takes its entry, never
                // the current token's own. With a word, a space and a word, index 2 passes over
                // index 1 and reads entry 0; index 0 has nothing before it and gets none.
                while (i > 0) {
                    --i;
                    if (!tokens[i].kind.is(token::KindTag::Whitespace)) {
                        if (i >= f.context->size()) return std::nullopt;
                        return (*f.context)[i];
                    }
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, ast::Scope::Key>) {
                if (f.relation == nullptr || names.empty()) return std::nullopt;
                auto span = register_span(s.name, regs, names);
                if (!span) return std::nullopt;
                // Binary search for the first token that starts at or after the register's start,
                // which needs tokens in ascending start order. With starts 0, 3, 4, 9 and a
                // register at 4, the index is 2. A register past the last start yields
                // tokens.size(), so the bound check below must come before the lookup.
                const size_t at = static_cast<size_t>(
                    std::partition_point(tokens.begin(), tokens.end(),
                                         [&](const token::Token& t) { return t.start < span->first; }) -
                    tokens.begin());
                if (at >= f.relation->keyed.size()) return std::nullopt;
                return f.relation->keyed[at];
            } else {
                if (f.relation == nullptr || index >= f.relation->per_token.size()) return std::nullopt;
                const RelationReadings& r = f.relation->per_token[index];
                if constexpr (std::is_same_v<S, ast::Scope::Phase>) return r.phase;
                if constexpr (std::is_same_v<S, ast::Scope::Regime>) return r.regime;
                if constexpr (std::is_same_v<S, ast::Scope::Echo>) return r.echo;
                if constexpr (std::is_same_v<S, ast::Scope::Enclosing>) return r.enclosing;
                return std::nullopt;
            }
        },
        scope.scope);
}

// The threshold mean + delta, in 32-bit float arithmetic; none when undefined.
std::optional<float> relative_threshold(const ContextReading& r, const ast::Delta& delta) {
    // An empty reading has no mean, and dividing by its count would give NaN or infinity.
    if (r.count == 0) return std::nullopt;
    const float count = static_cast<float>(r.count);
    const float mean = r.sum / count;
    // Steps are hundredths added straight to the mean: mean 2.0 and 150 steps give 3.5. Negative
    // steps lower the threshold.
    if (const auto* o = std::get_if<ast::Delta::Orders>(&delta.step)) {
        return mean + static_cast<float>(o->steps) / 100.0f;
    }
    const auto& sg = std::get<ast::Delta::Sigmas>(delta.step);
    // One sample has no spread to scale by, though it does serve the Orders form above.
    if (r.count == 1) return std::nullopt;
    // Mean of squares less square of mean. Samples 1 and 3 give count 2, sum 4 and sum_sq 10, so
    // mean 2 and variance 5 - 4 = 1; 200 steps then put the threshold at 2 + 2 * 1 = 4. Rounding
    // can push a tiny variance below zero, which the next test catches before the square root.
    float variance = r.sum_sq / count - mean * mean;
    if (!(variance > 0.0f)) return std::nullopt;  // zero, negative (floored) or undefined
    return mean + (static_cast<float>(sg.steps) / 100.0f) * std::sqrt(variance);
}

}  // namespace

// The id is the name's index in the list, so the order of names must stay fixed while any
// Registers keyed by it is in use. The first of two equal names wins, and the scan stops after
// index 65535, the largest id a uint16_t can carry.
std::optional<uint16_t> register_id(std::span<const std::string> names, std::string_view name) {
    for (size_t i = 0; i < names.size() && i <= UINT16_MAX; ++i) {
        if (names[i] == name) return static_cast<uint16_t>(i);
    }
    return std::nullopt;
}

namespace {

// The verdict of a relative magnitude predicate on a token measured `mag`.
bool relative_magnitude_holds(const ast::MagPred& pred, float mag, std::span<const token::Token> tokens, size_t index,
                              const Registers& registers, std::span<const std::string> names,
                              const AnalysisFields& fields) {
    return std::visit(
        [&](const auto& p) -> bool {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ast::MagPred::Ge> || std::is_same_v<P, ast::MagPred::Le>) {
                return false;  // the absolute forms are the leaf test's own
            } else {
                auto reading = pick_reading(p.scope, tokens, index, registers, names, fields);
                if (!reading) return false;
                auto threshold = relative_threshold(*reading, p.delta);
                if (!threshold) return false;
                // Both directions include equality: with a threshold of 3.5, a magnitude of 3.5
                // passes Above and the opposite form alike. A NaN magnitude passes neither.
                if constexpr (std::is_same_v<P, ast::MagPred::Above>) return mag >= *threshold;
                return *threshold >= mag;
            }
        },
        pred.pred);
}

}  // namespace

// The caller supplies the text, which isn't checked against the token's span; only the kind comes
// from the token list. The magnitude is returned whatever the verdict, so a caller can use it
// after a failed match too.
std::pair<bool, float> magnitude_matches(const ast::MagPred& pred, std::span<const token::Token> tokens, size_t index,
                                         std::string_view text, const Registers& registers,
                                         std::span<const std::string> names, const AnalysisFields& fields) {
    if (index >= tokens.size()) fatal(TOKEN_INDEX_MSG);
    const LeafToken tok{tokens[index].kind, text};
    // A narrow reader that offers leaf_magnitude_holds the relative forms alone. It borrows its
    // arguments by reference and must not outlive this call.
    struct Relative {
        std::span<const token::Token> tokens;
        size_t index;
        const Registers& registers;
        std::span<const std::string> names;
        const AnalysisFields& fields;
        bool relative_magnitude(const ast::MagPred& p, float m) {
            return relative_magnitude_holds(p, m, tokens, index, registers, names, fields);
        }
    } reader{tokens, index, registers, names, fields};
    return {leaf_magnitude_holds(pred, tok, reader), leaf_magnitude(tok)};
}

// The order of the tests decides overlaps. Shares of 0.25 for s13, 0.2 for s11 and 0.15 for s10
// meet the last two tests both, and the earlier one answers 1. The signature needs at least 26
// values, as index 25 is read.
uint8_t texture_class(const SpectralSignature& sig) {
    const auto& v = sig.values;
    const float entropy = v[25];
    const float s10 = v[10], s11 = v[11], s12 = v[12], s13 = v[13], s14 = v[14];
    if (s14 > 0.3f || entropy > 0.85f) return 3;
    // The small term keeps the division defined when all five values are zero; every share is then
    // 0 and the answer is 4, unless the entropy test has already returned 3.
    const float total = s10 + s11 + s12 + s13 + s14 + 0.000001f;
    if (s11 / total > 0.55f && s13 / total < 0.12f) return 0;
    if (s13 / total > 0.2f && s11 / total > 0.12f) return 1;
    if (s13 / total > 0.12f && s10 / total > 0.1f) return 2;
    return 4;
}

bool spectral_holds(const ast::SpectralPred& pred, const SpectralSignature& sig, std::span<const uint32_t> onsets,
                    uint32_t start, uint32_t end) {
    const float entropy = sig.values[25];
    return std::visit(
        [&](const auto& p) -> bool {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ast::SpectralPred::EntropyGe>) {
                // Thresholds are in hundredths and inclusive on both sides: an entropy of 0.5
                // scales to 50 and meets a threshold of 50 in either form.
                return entropy * 100.0f >= static_cast<float>(p.threshold);
            } else if constexpr (std::is_same_v<P, ast::SpectralPred::EntropyLe>) {
                return static_cast<float>(p.threshold) >= entropy * 100.0f;
            } else if constexpr (std::is_same_v<P, ast::SpectralPred::PeriodEq>) {
                return sig.period == p.period;
            } else if constexpr (std::is_same_v<P, ast::SpectralPred::PeriodAny>) {
                return sig.period != 0;
            } else if constexpr (std::is_same_v<P, ast::SpectralPred::Texture>) {
                return texture_class(sig) == static_cast<uint8_t>(p.cls);
            } else {
                // Onsets must be sorted ascending. The first one at or past start decides, and end
                // is exclusive: with onsets 4 and 10, the token [4, 8) holds, while [5, 10) finds
                // 10 and fails.
                auto it = std::lower_bound(onsets.begin(), onsets.end(), start);
                return it != onsets.end() && *it < end;
            }
        },
        pred.pred);
}

namespace {

// What a leaf reads besides its token on this engine: the state's register map and the
// per-input analyses.
struct StateReader {
    // Views and references borrowed from atom_test's caller; the reader lives for one call and
    // owns none of them.
    std::string_view bytes;
    std::span<const token::Token> tokens;
    size_t index;
    const Registers& registers;
    std::span<const std::string> names;
    const AnalysisFields& fields;

    // A register bound to no token fails every leaf that reads it, as on the single-pass road.
    std::optional<std::string_view> register_text(std::string_view name) const {
        auto span = register_span(name, registers, names);
        if (!span || span->first >= span->second) return std::nullopt;
        return slice(bytes, span->first, span->second, REGISTER_SPAN_MSG);
    }
    bool relative_magnitude(const ast::MagPred& pred, float mag) const {
        return relative_magnitude_holds(pred, mag, tokens, index, registers, names, fields);
    }
    bool register_kin(const ast::Atom::RegisterKin& a) const {
        auto span = register_span(a.name, registers, names);
        if (!span) return false;
        // Called for its bounds check alone, the text being dropped. Unlike register_text, an
        // empty span passes, because kin needs just the start position.
        slice(bytes, span->first, span->second, REGISTER_SPAN_MSG);
        return kin_holds(a.grain, span->first, tokens[index], fields);
    }
    bool spectral(const ast::Atom::Spectral& a) const {
        const SpectralView* sv = fields.spectral;
        if (sv == nullptr || sv->signature == nullptr) return false;
        const token::Token& tok = tokens[index];
        return spectral_holds(a.pred, sv->signature(sv->field, tok.start, tok.end), sv->onsets, tok.start, tok.end);
    }
    bool since(const ast::Atom::Since& a, std::string_view reg, std::string_view text) const {
        return since_holds(a, reg, text, fields);
    }
    typed::ClockReading clock() const { return typed::ClockReading{fields.now, fields.tz_offset}; }
};

}  // namespace

bool atom_test(const ast::Atom& atom, std::string_view bytes, std::span<const token::Token> tokens, size_t index,
               const Registers& registers, std::span<const std::string> names, const AnalysisFields& fields) {
    // Comes before any use of the index, since StateReader's methods read tokens[index] without a
    // check of their own.
    if (index >= tokens.size()) fatal(TOKEN_INDEX_MSG);
    const token::Token& tok = tokens[index];
    StateReader reader{bytes, tokens, index, registers, names, fields};
    return leaf_matches(atom, LeafToken{tok.kind, slice(bytes, tok.start, tok.end, TOKEN_SPAN_MSG)}, reader);
}

// Needs no registers or analyses, because a literal depends on the token's text alone. The
// returned span owns nothing, so it is good only while the storage behind it lives.
std::span<const uint32_t> word_list_test(const ast::WordList& words, std::string_view bytes,
                                         std::span<const token::Token> tokens, size_t index) {
    if (index >= tokens.size()) fatal(TOKEN_INDEX_MSG);
    const token::Token& tok = tokens[index];
    return word_list_accepts(words, slice(bytes, tok.start, tok.end, TOKEN_SPAN_MSG));
}

}  // namespace vesk::set_engine
