#include "nfa/nfa_settle.h"

#include <algorithm>

#include "nfa/nfa_sim_impl.h"
#include "nfa/sig_stream.h"
#include "values/civil.h"

namespace vesk::nfa {

namespace {

std::array<size_t, MAX_SLOTS> fresh_slots() {
    std::array<size_t, MAX_SLOTS> fresh;
    fresh.fill(UNSET);
    return fresh;
}

}  // namespace

SettleWalk SettleWalk::make(const Program& prog, typed::ClockReading clock) {
    return SettleWalk{ThreadList::make(prog.insts.size(), prog.reads_registers, clock),
                      ThreadList::make(prog.insts.size(), prog.reads_registers, clock),
                      {},
                      0,
                      0};
}

Unsettled earliest_unsettled(const ast::Pattern& pattern, std::string_view bytes,
                             std::span<const token::Token> tokens) {
    std::optional<Program> program = compile_unless(pattern, false);
    if (!program || program->slots > MAX_SLOTS) return {};
    SettleWalk walk = SettleWalk::make(*program, typed::read_clock());
    return walk_on(walk, *program, bytes, tokens, bytes.size());
}

Unsettled walk_on(SettleWalk& w, const Program& prog, std::string_view bytes, std::span<const token::Token> tokens,
                  size_t end_offset, size_t hold_back) {
    if (prog.slots > MAX_SLOTS) return {};
    for (; w.tokens_seen < tokens.size(); ++w.tokens_seen)
        if (tokens[w.tokens_seen].kind.tag != token::KindTag::Whitespace) w.significant.push_back(w.tokens_seen);
    const Stitched stream{tokens, w.significant};
    // Guards make a pattern depend on more than its lines, so a stream never settles one here;
    // with no literal known to be absent every guard searches the buffer itself.
    const AbsentLiterals absent;
    const std::array<size_t, MAX_SLOTS> fresh = fresh_slots();
    const size_t n = stream.len() > hold_back ? stream.len() - hold_back : 0;
    if (n < stream.len()) end_offset = stream.span(n).first;
    for (; w.position < n; ++w.position) {
        if (!w.matched && prog.opening && w.cur.threads.empty()) {
            // Nothing alive: as the scan's sweep does, the tokens no opening atom accepts are
            // passed over unseeded, for an attempt there dies at its first step.
            const size_t here = w.position;
            while (w.position < n && !opening_accepts(prog, w.cur.clock, bytes, stream, w.position)) ++w.position;
            if (w.position == n) break;
            // The list's marks answered for the token where the last thread died.
            if (w.position != here) w.cur.clear();
        }
        const size_t p = w.position;
        // Seeded behind the survivors, so an earlier start keeps its place at a shared instruction;
        // none while the attempt that found a match may still find a preferred one.
        if (!w.matched) w.cur.add(prog, 0, fresh.data(), prog.slots, p, bytes, stream, absent);
        w.next.clear();
        for (const Thread& t : w.cur.threads) {
            const auto* at = std::get_if<Inst::Atom>(&prog.insts[t.pc].v);
            if (!at) {
                // The first Match wins and cuts every less preferred thread, as a scan does.
                w.matched = true;
                w.matched_start = t.regs[0];
                w.matched_end = t.regs[1] == UNSET ? p : t.regs[1];
                break;
            }
            if (atom_matches(at->atom, prog, w.cur.clock, bytes, stream, p, t.regs.data(), t.nregs))
                w.next.add(prog, t.pc + 1, t.regs.data(), t.nregs, p + 1, bytes, stream, absent);
        }
        std::swap(w.cur, w.next);
        if (w.matched && w.cur.threads.empty()) {
            // The match is decided: the scan goes on at its end, or a token past an empty one.
            const size_t resume = w.matched_end > w.matched_start ? w.matched_end : w.matched_start + 1;
            w.matched = false;
            w.cur.clear();
            w.position = resume - 1;  // the loop steps on to `resume`
        }
    }
    // The survivors at the end started before it; the seed there only matters when none did.
    if (!w.cur.threads.empty() || w.matched) {
        size_t earliest = w.matched ? w.matched_start : n;
        for (const Thread& t : w.cur.threads) earliest = std::min(earliest, t.regs[0] == UNSET ? n : t.regs[0]);
        if (earliest < n) return Unsettled{Unsettled::Kind::At, stream.span(earliest).first};
        return Unsettled{Unsettled::Kind::At, end_offset};
    }
    w.next.clear();
    w.next.add(prog, 0, fresh.data(), prog.slots, n, bytes, stream, absent);
    const bool seed_alive = !w.next.threads.empty();
    w.next.clear();
    // The tokens held back are not walked: an attempt may begin at the first of them.
    if (!seed_alive && n == stream.len()) return Unsettled{Unsettled::Kind::Nothing, 0};
    return Unsettled{Unsettled::Kind::At, end_offset};
}

}  // namespace vesk::nfa
