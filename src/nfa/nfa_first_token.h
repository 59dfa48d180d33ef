// Anchored attempts at a window's first significant token: a window lexed from where a match may
// begin answers only whether the pattern matches starting exactly there, and where that match
// ends. A program that is a straight sequence of atoms (a flat shape) is tested token against
// atom without thread lists; any other runs the one attempt of the single-pass simulation seeded
// at one position. Offsets are relative to the window's bytes; callers add the window's start.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nfa/nfa_flat.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "engine/result.h"
#include "token/token.h"

namespace vesk::nfa {

// The reusable state of anchored attempts for one program, one per worker: once its arrays have
// grown, attempts over thousands of windows allocate nothing. Its lists hold the call's clock.
struct AttemptScratch {
    ThreadList first_list;
    ThreadList second_list;
    std::vector<size_t> sig_indices;

    static AttemptScratch for_program(size_t inst_count, bool reads_registers, typed::ClockReading clock);
    static AttemptScratch for_program(const Program& program, typed::ClockReading clock) {
        return for_program(program.insts.size(), program.reads_registers, clock);
    }
};

// The attempt anchored at the window's first significant token with the scratch's parts handed
// over one by one; `sig` is refilled with the window's significant indices. None when the window
// has no significant token, the pattern does not match there, or matches only empty.
std::optional<SlotValues> attempt_at_first_token(const Program& program, std::string_view bytes,
                                                 std::span<const token::Token> tokens, std::vector<size_t>& sig,
                                                 ThreadList& a, ThreadList& b, const AbsentLiterals& absent);

std::optional<engine::Span> match_at_first_token(const Program& program, std::string_view bytes,
                                                 std::span<const token::Token> tokens, AttemptScratch& scratch,
                                                 const AbsentLiterals& absent);

// The match with its registers (names shared with the program; none when it names none).
std::optional<engine::Match> captures_at_first_token(const Program& program, std::string_view bytes,
                                                     std::span<const token::Token> tokens, AttemptScratch& scratch,
                                                     const AbsentLiterals& absent);

// The same for a program with a flat shape: atom i against significant token i. They need no
// thread lists, only the significant indices (`sig`, refilled), and the call's clock.
std::optional<engine::Span> flat_match_at_first_token(const Program& program, const FlatShape& flat,
                                                      typed::ClockReading clock, std::string_view bytes,
                                                      std::span<const token::Token> tokens, std::vector<size_t>& sig);
std::optional<engine::Match> flat_captures_at_first_token(const Program& program, const FlatShape& flat,
                                                          typed::ClockReading clock, std::string_view bytes,
                                                          std::span<const token::Token> tokens,
                                                          std::vector<size_t>& sig);

// The same for a flat shape with line checks among its atoms: the atoms, then each check on its
// token, as the single pass reads them.
std::optional<engine::Span> checked_flat_match_at_first_token(const Program& program, const CheckedFlatShape& shape,
                                                              typed::ClockReading clock, std::string_view bytes,
                                                              std::span<const token::Token> tokens,
                                                              std::vector<size_t>& sig);

}  // namespace vesk::nfa
