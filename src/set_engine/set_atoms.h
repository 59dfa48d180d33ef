// The set engine's one-token tests: whether a token satisfies an atom with a state's registers,
// and the readings of the per-input analyses they take (set_atoms.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "set_engine/set_names.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::set_engine {

// Whether token `index` satisfies the atom, with the state's registers.
bool atom_test(const ast::Atom& atom, std::string_view bytes, std::span<const token::Token> tokens, size_t index,
               const Registers& registers, std::span<const std::string> names, const AnalysisFields& fields);

// The branches of a word list whose literal token `index` satisfies, ascending.
std::span<const uint32_t> word_list_test(const ast::WordList& words, std::string_view bytes,
                                         std::span<const token::Token> tokens, size_t index);

// The magnitude verdict and the token's magnitude.
std::pair<bool, float> magnitude_matches(const ast::MagPred& pred, std::span<const token::Token> tokens, size_t index,
                                         std::string_view text, const Registers& registers,
                                         std::span<const std::string> names, const AnalysisFields& fields);

// The texture class of a spectral signature: prose 0, code 1, math 2, data 3, none 4.
uint8_t texture_class(const SpectralSignature& sig);

// The spectral predicate over a token's signature and the field's onsets.
bool spectral_holds(const ast::SpectralPred& pred, const SpectralSignature& sig, std::span<const uint32_t> onsets,
                    uint32_t start, uint32_t end);

}  // namespace vesk::set_engine
