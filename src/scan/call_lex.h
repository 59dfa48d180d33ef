// The lex of one call: serial below the parallel-lex threshold, in pieces on the scheduler from
// it on (VESK_PARALLEL_LEX_THRESHOLD, 65,536 bytes unless set). Every road of the ladder that
// needs a whole lex of the call's input gets it here, so the choice is made in one place.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/parallel_lex.h"
#include "engine/nfa_program.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::engine::call_lex {

// Whether this input is lexed in pieces.
bool in_parts(std::string_view input);

// The single-pass engine's spans over the input: a serial lex and one stitched stream below the
// threshold, the significant parts of a parallel lex from it on.
std::vector<Span> single_pass_spans(const nfa::Program& program, const ast::Pattern& pattern, std::string_view input);

// The single-pass capture pass over the same lex; none when the pattern is refused.
std::optional<std::vector<Match>> single_pass_captures(const ast::Pattern& pattern, std::string_view input,
                                                       std::span<const Span> spans);

// f(tokens) over the input's whole token array (whitespace and partners included).
template <class F>
auto with_tokens(std::string_view input, F&& f) {
    return parallel_lex::lex_parallel_held(input, std::forward<F>(f));
}

}  // namespace vesk::engine::call_lex
