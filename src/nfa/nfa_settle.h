// Where a streaming scan may hand matches over: the single-pass simulation run over a retained
// buffer as a scan runs it (the first match of an attempt cuts the less preferred threads, and
// the next attempt begins where a decided match ends) tells where the earliest attempt still
// undecided at the buffer's end began. Matches that start before it cannot change with more input.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::nfa {

struct Unsettled {
    enum class Kind : uint8_t {
        CannotTell,  // the single-pass compiler refuses the pattern, or it needs more than eight slots
        Nothing,  // no attempt is alive at the end of the buffer
        At,  // the earliest live attempt began at `offset`
    };
    Kind kind = Kind::CannotTell;
    size_t offset = 0;

    bool operator==(const Unsettled&) const = default;
};

// The earliest unsettled offset of the pattern over a buffer and its lex: the start of the
// significant token where the earliest live attempt began, or the buffer's length when it began
// at the end position.
Unsettled earliest_unsettled(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens);

// The walk, kept between calls so that a buffer that only grows is walked once: the threads
// alive after the tokens walked so far, not yet seeded at the position after them.
struct SettleWalk {
    ThreadList cur;
    ThreadList next;
    std::vector<size_t> significant;  // indices of the significant tokens seen so far
    size_t tokens_seen = 0;
    size_t position = 0;  // significant tokens walked
    // The match the current attempt has found while more preferred threads of it are alive
    // (significant positions, start and end); no attempt is seeded meanwhile.
    bool matched = false;
    size_t matched_start = 0;
    size_t matched_end = 0;

    // Its lists hold `clock`, the reading every step of the walk tests typed clauses against.
    static SettleWalk make(const Program& program, typed::ClockReading clock);
};

// Walks on over the tokens from `walk.tokens_seen` on (`tokens` holds the earlier ones unchanged)
// and answers for the buffer they end: `end_offset` is the answer for an attempt that began
// after the last of them. `program` is runnable. `hold_back` significant tokens at the end are
// read by anchors and windows but not walked: a step reads that many tokens past its own, and
// the end of the known tokens is not the end of the input.
Unsettled walk_on(SettleWalk& walk, const Program& program, std::string_view bytes,
                  std::span<const token::Token> tokens, size_t end_offset, size_t hold_back = 0);

}  // namespace vesk::nfa
