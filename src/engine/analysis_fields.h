// What the set engine's atom and node tests read of the per-input analyses: a flat record of
// borrowed views, copied by value into every attempt. A view left empty (null) is an analysis
// that was not built; every test that needs it then fails.
//
// The text-structure fields are read through small views rather than their own types, so that
// the engine depends only on the few readings it takes from each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vesk::ast {
struct Pattern;
}

namespace vesk::engine {

struct AnchorFields;  // the anchor tests' views (engine/analyses.h)

// The averaged spectral frame over a byte range: 25 texture values (time scale x 5 + byte
// class: digit, word, whitespace, punctuation, other), the entropy at index 25, and the period
// of the covered frame with the greatest periodicity strength. All zeros and period 0 when no
// frame covers the range.
struct SpectralSignature {
    std::array<float, 26> values{};
    uint32_t period = 0;
};

struct SpectralView {
    const void* field = nullptr;
    SpectralSignature (*signature)(const void* field, uint32_t start, uint32_t end) = nullptr;
    std::span<const uint32_t> onsets;  // ascending byte offsets
};

// A pair field at one grain: the unit holding a byte offset, each unit's type number, and each
// type's kin class (16: none).
struct PairView {
    const void* field = nullptr;
    std::optional<size_t> (*unit_at)(const void* field, uint32_t offset) = nullptr;
    std::span<const uint32_t> unit_type;
    std::span<const uint16_t> type_kin;
};

// A context reading: the magnitude sum, the sum of squares and the number of tokens read.
struct ContextReading {
    float sum = 0;
    float sum_sq = 0;
    uint32_t count = 0;
};

// The four relation readings of one token, in layout order.
struct RelationReadings {
    ContextReading enclosing;
    ContextReading echo;
    ContextReading regime;
    ContextReading phase;
};

struct RelationView {
    std::span<const RelationReadings> per_token;
    std::span<const ContextReading> keyed;  // indexed by token
    std::span<const uint16_t> phase_column;
};

// Per node, the registers that tell states apart where they enter it: those read, less the ones
// the node binds on every way through before any atom in it reads them. Two states entering such
// a node that differ only there leave it alike (the node overwrites the difference before it
// matters), so the preferred one stands for both, and a repetition whose body binds a register
// read after the repetition runs its body once per position rather than once per binding.
// Only nodes with such registers, and a choice or repetition inside, are listed.
struct EntrySteering {
    std::unordered_map<const ast::Pattern*, uint32_t> node;  // node to index in `read`
    std::vector<std::vector<uint8_t>> read;  // per register id, as `read_registers`
};

struct AnalysisFields {
    std::span<const uint16_t> list_register_ids;
    // Whether the caller reads the bindings the states record for those registers. The capture
    // pass without lists records them all the same (it takes the roads of the pass with lists),
    // but makes no pass for their sake alone.
    bool lists_read = true;
    // Whether some atom reads a register that something binds (one nothing binds is unbound in
    // every state). When none does, a state's future depends on its position alone, and states
    // are told apart by position only (see `Steering`).
    bool registers_steer = true;
    // Per register id, nonzero when some atom reads that register and something binds it; empty:
    // every register is taken as read. Only registers read tell states apart.
    std::span<const uint8_t> read_registers;
    const EntrySteering* entry_steering = nullptr;  // none: every node steers as `read_registers`
    // The longest token text of the input, in bytes, where a register is read only by comparing
    // its text with one token's (a longer text matches no token); else as long as can be.
    size_t longest_token = SIZE_MAX;
    const SpectralView* spectral = nullptr;
    std::array<const PairView*, 3> pairs{};  // byte, token, super grain
    const std::vector<uint32_t>* field_starts = nullptr;
    const std::vector<ContextReading>* context = nullptr;  // window readings, indexed by token
    const RelationView* relation = nullptr;
    const AnchorFields* anchors = nullptr;
    int64_t now = 0;
    int32_t tz_offset = 0;
    // The pattern the fields were read for has no repetition in another's body and no count over
    // a body that takes nothing past the ones made one by one: the set engine's ordered walk
    // takes none of its attempts. False: asked at each call.
    bool walk_never = false;
};

}  // namespace vesk::engine
