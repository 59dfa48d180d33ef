// The per-input analyses of a set-engine scan: everything its atoms and zero-width anchors read
// about one input, built once after the lex and only as far as the pattern asks. `fields()`
// lends the engine a flat record of borrowed views; a view left null is an analysis that was
// not built, and every anchor that needs it fails.
//
// The text-structure fields (spectral, seam, observation, echo, gravity, templates, context)
// are reached through the readers of `structure` (analyses_structure.cpp), one per field; each
// answers none until its field exists, which leaves the analysis absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis_fields.h"
#include "fields/byte_frames.h"
#include "lang/ast.h"
#include "lang/supertoken.h"
#include "token/token.h"

namespace vesk::engine {

// One token's frame of a recurrence field.
struct EchoFrame {
    bool present = false;
    uint32_t count = 0;    // occurrences of the token's key
    uint32_t earlier = 0;  // occurrences before this one
    float period = 0;      // 0 or below: none
    uint32_t nth = 0;      // 1-based occurrence number
    uint32_t gap_before = 0;  // bytes back to the previous occurrence's start; 0 for the first
};

struct EchoField {
    std::vector<EchoFrame> frames;  // one per token
};

struct Recurrence {
    orbit::OrbitGroup group;
    EchoField field;
};

// Per token of this input: 2 not a content token, 1 its canonical text occurs among the content
// tokens of the second input, 0 it does not.
struct JoinMarks {
    std::vector<uint8_t> marks;
    ast::SharedInput input;
    orbit::OrbitGroup group;
};

struct KinExample {
    std::string text;
    ast::Grain grain = ast::Grain::Token;
    std::optional<uint32_t> type;
};

// The mined templates as the rarity anchor reads them.
struct Mined {
    std::vector<uint32_t> template_of;  // per token, 1-based; 0 none
    std::vector<uint32_t> lines;        // per template, its count of lines
    uint32_t covered = 0;               // lines covered
};

// A pair field at one grain (the gravity readings as the anchors read them).
struct Readings {
    ast::Grain grain = ast::Grain::Token;
    std::vector<uint32_t> starts, ends;  // per unit at the token and super grains; empty for bytes
    std::vector<float> strain, bound;
    std::vector<uint32_t> cls;  // per unit: its type
    std::vector<float> strain_sorted, bound_sorted;
    std::vector<uint16_t> family;  // per type: its class; 16 none
    std::vector<std::pair<std::string, uint32_t>> keys;  // key text -> type

    // The unit at a byte offset: the byte itself; the token starting exactly there; the
    // supertoken holding it.
    std::optional<size_t> unit_at(uint32_t offset) const;
    size_t units() const { return strain.size(); }
};

struct LivePeriods {
    std::vector<uint32_t> periods;
    std::vector<uint32_t> significant_index;  // per token; all ones for whitespace
};

struct RelationContext {
    std::vector<RelationReadings> per_token;
    std::vector<ContextReading> keyed;
    std::vector<uint16_t> phase_column;
};

struct SpectralHold {
    spectral::SpectralField field;
    std::vector<uint32_t> onsets;  // the field's onsets as 32-bit offsets
};

// The anchor tests' share of the analysis record (the rest is AnalysisFields itself).
struct AnchorFields {
    std::span<const Recurrence> recurrence;
    std::span<const JoinMarks> joins;
    std::span<const KinExample> kin;
    const std::vector<uint32_t>* seam_bytes = nullptr;
    const std::vector<uint16_t>* depths = nullptr;
    const std::vector<uint32_t>* contested_points = nullptr;
    const supertoken::SuperContext* supers = nullptr;
    const std::vector<uint8_t>* order = nullptr;
    const Mined* mined = nullptr;
    const std::vector<uint32_t>* seam_tokens = nullptr;
    const std::vector<uint32_t>* seam_supers = nullptr;
    const std::vector<uint32_t>* contested_tokens = nullptr;
    const std::vector<uint32_t>* contested_supers = nullptr;
    std::array<const Readings*, 3> pairs{};  // byte, token, super grain
    const LivePeriods* live = nullptr;
    const RelationContext* relation = nullptr;
};

// What a pattern asks of the per-input analyses, read off its tree once. A caller that scans
// the same pattern over many inputs keeps one and builds each input's analyses without walking
// the tree again, which for a large pattern costs more than the scan of a short input.
struct AnalysisNeeds {
    std::vector<std::string> guards;  // guard literals, whose absence from an input is looked up
    std::vector<std::string> names;   // register names; id = index
    bool registers_steer = true;      // some atom reads a register something binds
    std::vector<uint8_t> read_registers;  // per register id: 0 unread, else as `Steering::how`
    std::shared_ptr<const EntrySteering> entry_steering;  // none where no node has registers it rebinds
    std::vector<uint16_t> list_register_ids;
    std::optional<ast::SpectralNeeds> spectral;
    std::array<bool, 3> seam{}, observation{}, gravity{};  // byte, token, super grain
    bool stress = false;
    bool super = false;
    bool order = false;
    bool rare = false;
    bool phase_in = false;
    bool field_anchor = false;
    bool reset_start = false;  // the pattern holds \K
    // No attempt can take the set engine's ordered walk: read off the tree once by the floor that
    // runs it, so that a call over a short line does not ask again (`AnalysisFields::walk_never`).
    bool walk_never = false;
    std::vector<orbit::OrbitGroup> echo_orbits;
    std::vector<std::pair<ast::SharedInput, orbit::OrbitGroup>> joins;
    std::vector<std::pair<ast::Grain, std::string>> kin;
    ast::ContextUses context;

    static AnalysisNeeds of(const ast::Pattern& pattern);
};

struct Analyses {
    std::vector<std::string> absent;  // guard literals the input lacks, sorted
    std::vector<std::string> names;   // register names; id = index
    std::vector<uint16_t> list_register_ids;
    bool registers_steer = true;  // some atom reads a register something binds
    std::vector<uint8_t> read_registers;  // per register id: 0 unread, else as `Steering::how`
    std::shared_ptr<const EntrySteering> entry_steering;
    size_t longest_token = SIZE_MAX;  // see `AnalysisFields::longest_token`
    bool walk_never = false;  // see `AnalysisFields::walk_never`

    std::optional<SpectralHold> spectral;
    std::optional<std::vector<uint32_t>> seam_bytes;
    std::optional<std::vector<uint16_t>> depths;
    std::optional<std::vector<uint32_t>> contested_points;
    std::vector<Recurrence> recurrence;
    std::optional<supertoken::SuperContext> supers;
    int64_t now = 0;
    int32_t tz_offset = 0;
    std::optional<std::vector<uint8_t>> order;
    std::optional<Mined> mined;
    std::vector<JoinMarks> joins;
    std::optional<std::vector<uint32_t>> seam_tokens;
    std::optional<std::vector<uint32_t>> seam_supers;
    std::optional<std::vector<uint32_t>> contested_tokens;
    std::optional<std::vector<uint32_t>> contested_supers;
    std::array<std::optional<Readings>, 3> pairs;
    std::vector<KinExample> kin;
    std::optional<LivePeriods> live;
    std::optional<std::vector<uint32_t>> field_starts;
    std::optional<std::vector<ContextReading>> context;
    std::optional<RelationContext> relation;

    // Backing storage of the record `fields()` lends.
    SpectralView spectral_view;
    std::array<PairView, 3> pair_views;
    RelationView relation_view;
    AnchorFields anchor_fields;

    static Analyses build(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens);
    static Analyses build(const AnalysisNeeds& needs, std::string_view bytes, std::span<const token::Token> tokens);

    // The borrowed record; valid while this Analyses lives and is not moved.
    AnalysisFields fields();
    // The same for a road that answers spans alone: only captures read the bindings a list
    // register keeps, so none are kept (no state carries a history, and the repetitions that
    // would record them need not run every pass in full).
    AnalysisFields span_fields();
};

namespace collect_registers {
// Depth first; a name is appended unless already listed.
void walk(const ast::Pattern& pattern, std::vector<std::string>& names);
}  // namespace collect_registers

// "Now" in whole seconds since the Unix epoch (the process-wide override when one is set, else the
// wall clock) and the process-wide zone offset.
std::pair<int64_t, int32_t> read_clock();

// Per token: 2 no mark, 1 not earlier than the previous readable timestamp, 0 earlier.
std::vector<uint8_t> timestamp_order(std::span<const token::Token> tokens, std::string_view bytes, int64_t now,
                                     int32_t tz_offset);

// Per token: the 1-based number of the comma-separated field it opens (whitespace before the
// field's first token included), 0 for the rest.
std::vector<uint32_t> field_start_index(std::string_view bytes, std::span<const token::Token> tokens);

// Per token: the number of paired brackets open around it.
std::vector<uint16_t> nesting_depths(std::span<const token::Token> tokens);

// Per token: all ones for whitespace, else the count of non-whitespace tokens before it.
std::vector<uint32_t> significant_index_map(std::span<const token::Token> tokens);

// The join marks of this input against a second input under an orbit group.
std::vector<uint8_t> join_marks(std::string_view bytes, std::span<const token::Token> tokens,
                                const ast::OtherInput& other, const orbit::OrbitGroup& group);

// The anchors that read an analysis (everything but the line, input, reset and resume anchors)
// on the upcoming token q; a missing analysis fails.
bool anchor_on_fields(const ast::AnchorKind& kind, const AnchorFields* fields, std::span<const token::Token> tokens,
                      size_t q);

// ---- Readers of the text-structure fields: each answers none until its field exists. -------
namespace structure {
std::optional<SpectralHold> spectral(std::string_view bytes, const ast::SpectralNeeds& needs);
std::optional<std::vector<uint32_t>> seam_cuts_over_bytes(std::string_view bytes);
std::optional<std::vector<uint32_t>> contested_points(std::string_view bytes);
std::optional<EchoField> echo(std::span<const token::Token> tokens, std::string_view bytes,
                              const orbit::OrbitGroup& group);
std::optional<Mined> mined_templates(std::span<const token::Token> tokens, std::string_view bytes);
std::optional<std::vector<uint32_t>> seam_cuts_over_tokens(std::span<const token::Token> tokens, std::string_view bytes);
std::optional<std::vector<uint32_t>> seam_cuts_over_supertokens(std::span<const token::Token> tokens,
                                                                std::string_view bytes);
std::optional<std::vector<uint32_t>> contested_tokens(std::span<const token::Token> tokens, std::string_view bytes);
std::optional<std::vector<uint32_t>> contested_supertokens(std::span<const token::Token> tokens,
                                                           std::string_view bytes);
std::optional<Readings> pair_field(ast::Grain grain, std::string_view bytes, std::span<const token::Token> tokens);
std::optional<std::vector<uint32_t>> live_periods(std::span<const token::Token> tokens, std::string_view bytes);
std::optional<std::vector<ContextReading>> context_windows(std::span<const token::Token> tokens,
                                                           std::string_view bytes);
std::optional<RelationContext> relation(std::span<const token::Token> tokens, std::string_view bytes,
                                        const ast::ContextUses& uses, const SpectralHold* spectral,
                                        const EchoField* echo);
}  // namespace structure

}  // namespace vesk::engine
