// The set engine: vectors of states moved through the syntax tree node by node. `advance` is
// the whole of it; repetitions go through the fixpoint `unroll`, one-token leaves through
// `match_atom` and `atom_test`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/set_fields.h"
#include "engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::engine {

// The same for every node of one attempt; a balanced group and a look-behind narrow the limit.
struct Ctx {
    std::string_view bytes;
    std::span<const token::Token> tokens;  // the whole lex, whitespace included
    size_t limit = 0;                       // no state consumes the token at the limit or beyond
    const std::vector<std::string>* absent = nullptr;  // guard literals that occur nowhere
    std::span<const std::string> names;                // register names in id order
    const AnalysisFields* fields = nullptr;

    // The registers that tell this attempt's states apart.
    Steering steering() const { return Steering{fields->registers_steer, fields->read_registers, bytes}; }

    Ctx narrowed(size_t new_limit) const {
        Ctx c = *this;
        c.limit = new_limit;
        return c;
    }
};

inline constexpr const char* BIND_COLLECTED_MSG = "bind register is collected";
inline constexpr const char* WORD_LIST_BRANCHES_MSG = "word list indexes its own alternation";

// The states after the node, each one way of matching it from one of the input states.
void advance(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// One state through a one-token atom; none when it fails.
std::optional<State> match_atom(const ast::Atom& atom, const Ctx& ctx, const State& state);

// `words`, when given, indexes the branches (all literals): only the branches it names for a
// state's next token are run with that state.
void alt(std::vector<State>& out, std::span<const ast::Pattern> branches, ast::AltMode mode, const Ctx& ctx,
         std::vector<State>&& in, const ast::WordList* words = nullptr);

// Merges duplicates: first appearance order, the smallest path kept (the first of equal ones).
// Duplicates by `same_identity`.
void dedup(std::vector<State>& out, std::vector<State>&& states, const Steering& steering);

// The ids of registers bound with the scoped form inside the subtree, once each.
void collect_scoped_ids(const ast::Pattern& node, std::span<const std::string> names, std::vector<uint16_t>& ids);

// The repetition fixpoint over a body; `limit` caps the further passes.
void unroll(std::vector<State>& out, const ast::Pattern& body, bool lazy, std::optional<uint64_t> limit,
            const Ctx& ctx, std::vector<State>&& in);

// Guard, Assert and Anchor nodes: filters that keep or drop states without moving them.
void zero_width(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// The id of a register name, none when the name is not collected.
std::optional<uint16_t> register_id(std::span<const std::string> names, std::string_view name);

// ---- Atom tests --------------------------------------------------------------------------------

// Whether token `index` satisfies the atom, with the state's registers.
bool atom_test(const ast::Atom& atom, std::string_view bytes, std::span<const token::Token> tokens, size_t index,
               const Registers& registers, std::span<const std::string> names, const AnalysisFields& fields);

// The branches of a word list whose literal token `index` satisfies, ascending.
std::span<const uint32_t> word_list_test(const ast::WordList& words, std::string_view bytes,
                                         std::span<const token::Token> tokens, size_t index);

// The magnitude verdict and the token's magnitude.
std::pair<bool, float> magnitude_matches(const ast::MagPred& pred, std::span<const token::Token> tokens,
                                         size_t index, std::string_view text, const Registers& registers,
                                         std::span<const std::string> names, const AnalysisFields& fields);

// The texture class of a spectral signature: prose 0, code 1, math 2, data 3, none 4.
uint8_t texture_class(const SpectralSignature& sig);

// The spectral predicate over a token's signature and the field's onsets.
bool spectral_holds(const ast::SpectralPred& pred, const SpectralSignature& sig, std::span<const uint32_t> onsets,
                    uint32_t start, uint32_t end);

}  // namespace vesk::engine
