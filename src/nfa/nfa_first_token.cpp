/*
 * Answers whether a program matches from a window's first significant token, by one of two paths.
 * The general path runs the simulation on the two thread lists and turns its slots into a byte
 * span or a full match; the flat path compares atom i with significant token i and derives the
 * slots from the step numbers. Both first rebuild the list of non-whitespace token indices, and
 * slot values are positions in that list, not byte offsets or raw token indices. Slots therefore
 * mean something only with the view over the same list, which the next attempt overwrites.
 */
#include "nfa/nfa_first_token.h"

#include "nfa/sig_stream.h"

namespace vesk::nfa {

namespace {

// Tokens word, whitespace, number give {0, 2}: position 1 in `sig` is token 2. Clearing first
// drops the previous window's indices while keeping the vector's capacity.
void fill_significant(std::span<const token::Token> tokens, std::vector<size_t>& sig) {
    sig.clear();
    for (size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].kind.tag != token::KindTag::Whitespace) sig.push_back(i);
}

engine::Match match_of(const Program& program, const SlotValues& slots, const Stitched& view) {
    engine::Match m;
    const engine::Span span = span_between(view, slots.regs[0], slots.regs[1]);
    m.regs = resolve_captures(program, slots.regs.data(), slots.count, view);
    m.start = span.start;
    m.end = span.end;
    // An empty name list is treated like an absent one, so `m.names` is left as constructed.
    if (program.names && !program.names->empty()) m.names = program.names;
    return m;
}

// Whether the first atoms of the flat shape hold at the window's first significant tokens.
bool flat_holds(const Program& program, const FlatShape& flat, typed::ClockReading clock, std::string_view bytes,
                const Stitched& view) {
    // Must precede the loop, which reads token i for atom i. A longer window passes: tokens after
    // the last atom do not matter, since only the start is anchored.
    if (view.len() < flat.steps.size()) return false;
    // No registers are handed to the atoms: `flat_shape_taking` refuses any program that reads
    // one.
    for (size_t i = 0; i < flat.steps.size(); ++i)
        if (!atom_matches(flat.steps[i].atom, program, clock, bytes, view, i, nullptr, 0)) return false;
    return true;
}

}  // namespace

AttemptScratch AttemptScratch::for_program(size_t inst_count, bool reads_registers, typed::ClockReading clock) {
    return AttemptScratch{
        ThreadList::make(inst_count, reads_registers, clock), ThreadList::make(inst_count, reads_registers, clock), {}};
}

std::optional<SlotValues> attempt_at_first_token(const Program& program, std::string_view bytes,
                                                 std::span<const token::Token> tokens, std::vector<size_t>& sig,
                                                 ThreadList& a, ThreadList& b, const AbsentLiterals& absent) {
    fill_significant(tokens, sig);
    if (sig.empty()) return std::nullopt;
    Stitched view{tokens, sig};
    std::optional<SlotValues> r = find_leftmost_ending(program, bytes, view, 0, absent, 1, a, b);
    // Slots 0 and 1 bound the match, end exclusive, so equal values mean no token was taken. Under
    // \K the start can lie past 0: slots 2 and 2 are refused just as 0 and 0 are.
    if (!r || r->regs[0] == UNSET || r->regs[1] == UNSET || r->regs[0] >= r->regs[1]) return std::nullopt;
    return r;
}

namespace {

// The attempt with the scratch's own parts, and the window's view it ran over.
template <class Make>
auto with_attempt(const Program& program, std::string_view bytes, std::span<const token::Token> tokens,
                  AttemptScratch& scratch, const AbsentLiterals& absent, Make&& make)
    -> std::optional<decltype(make(std::declval<const SlotValues&>(), std::declval<const Stitched&>()))> {
    // Runs the attempt, then lets `make` shape the result, so both callers share one failure path.
    const std::optional<SlotValues> r = attempt_at_first_token(program, bytes, tokens, scratch.sig_indices,
                                                               scratch.first_list, scratch.second_list, absent);
    if (!r) return std::nullopt;
    // Built only after the attempt, which refills `sig_indices`; the slots in `r` index this list.
    const Stitched view{tokens, scratch.sig_indices};
    return make(*r, view);
}

}  // namespace

std::optional<engine::Span> match_at_first_token(const Program& program, std::string_view bytes,
                                                 std::span<const token::Token> tokens, AttemptScratch& scratch,
                                                 const AbsentLiterals& absent) {
    return with_attempt(program, bytes, tokens, scratch, absent, [](const SlotValues& r, const Stitched& view) {
        return span_between(view, r.regs[0], r.regs[1]);
    });
}

std::optional<engine::Match> captures_at_first_token(const Program& program, std::string_view bytes,
                                                     std::span<const token::Token> tokens, AttemptScratch& scratch,
                                                     const AbsentLiterals& absent) {
    return with_attempt(program, bytes, tokens, scratch, absent,
                        [&](const SlotValues& r, const Stitched& view) { return match_of(program, r, view); });
}

std::optional<engine::Span> flat_match_at_first_token(const Program& program, const FlatShape& flat,
                                                      typed::ClockReading clock, std::string_view bytes,
                                                      std::span<const token::Token> tokens, std::vector<size_t>& sig) {
    fill_significant(tokens, sig);
    const Stitched view{tokens, sig};
    // An empty window fails here without a test of its own, because a flat shape has at least one
    // step.
    if (!flat_holds(program, flat, clock, bytes, view)) return std::nullopt;
    return span_between(view, 0, flat.steps.size());
}

std::optional<engine::Span> checked_flat_match_at_first_token(const Program& program, const CheckedFlatShape& shape,
                                                              typed::ClockReading clock, std::string_view bytes,
                                                              std::span<const token::Token> tokens,
                                                              std::vector<size_t>& sig) {
    fill_significant(tokens, sig);
    const Stitched view{tokens, sig};
    if (!flat_holds(program, shape.flat, clock, bytes, view)) return std::nullopt;
    for (const LineCheck& c : shape.checks) {
        // At the end of the stream every anchor fails, as in the single pass.
        bool holds = false;
        // `c.at` may equal the number of steps, the token after the match, which the window need
        // not have.
        if (c.at < view.len()) {
            const auto [start, end] = view.span(c.at);
            holds = c.line_end ? line_end_after(bytes, end) : line_start_before(bytes, start);
        }
        // With no token, `holds` stays false: a plain check gives false == false and fails the
        // match, a negated one gives false == true and passes.
        if (holds == c.negated) return std::nullopt;
    }
    return span_between(view, 0, shape.flat.steps.size());
}

std::optional<engine::Match> flat_captures_at_first_token(const Program& program, const FlatShape& flat,
                                                          typed::ClockReading clock, std::string_view bytes,
                                                          std::span<const token::Token> tokens,
                                                          std::vector<size_t>& sig) {
    fill_significant(tokens, sig);
    const Stitched view{tokens, sig};
    if (!flat_holds(program, flat, clock, bytes, view)) return std::nullopt;
    SlotValues slots;
    // Slots that no step binds must read as unset when the captures are resolved.
    slots.regs.fill(UNSET);
    slots.count = program.slots;
    slots.regs[0] = 0;
    slots.regs[1] = flat.steps.size();
    for (size_t i = 0; i < flat.steps.size(); ++i) {
        const std::optional<size_t> place = flat.steps[i].reg;
        if (!place) continue;
        // `place` counts in the sorted names while slots follow `name_slots`, so the name links
        // the two. `flat` must come from this same program, or the lookup may throw or hit another
        // register.
        const size_t k = program.name_slots.at((*program.names)[*place]);
        // If step 1 binds the register at slot 2, slots 2 and 3 become 1 and 2, exactly one token.
        // A later step binding the same register overwrites the earlier one.
        slots.regs[k] = i;
        slots.regs[k + 1] = i + 1;
    }
    return match_of(program, slots, view);
}

}  // namespace vesk::nfa
