/*
 * Steps the bookkeeping that keeps an attempt cheap: which instructions or register states a step
 * has already taken, which threads wait together in a run, and which positions are known dead for
 * later attempts. Each of the three sets is emptied by raising a counter instead of wiping its
 * arrays, so a clear costs little however large the program is. The stepping loop itself is made
 * of templates, instantiated here for Stitched and const Stitched.
 */
#include <algorithm>
#include <atomic>

#include "base/ascii.h"
#include "nfa/nfa_sim_impl.h"
#include "token/fxhash.h"

namespace vesk::nfa {

bool line_start_before(std::string_view bytes, uint32_t token_start) {
    return ascii::line_start_before(bytes, token_start);
}

bool line_end_after(std::string_view bytes, uint32_t token_end) { return ascii::line_end_after(bytes, token_end); }

// The seed has to stay fixed while entries live: growing the table places them again by it, and
// `add` hashes register texts with it.
RegisterSeen::RegisterSeen() : seed(fxhash::process_key()) {}

void RegisterSeen::clear() {
    count = 0;
    // Stamp 0 marks an entry never written, so a wrapped counter resets all stamps and skips 0;
    // otherwise entries of an old generation could read as present.
    if (++generation == 0) {
        for (Entry& e : table) e.stamp = 0;
        generation = 1;
    }
}

// Key and raw slots are the same here, so equal values alone make a duplicate.
bool RegisterSeen::insert(size_t pc, const size_t* regs, size_t nregs) {
    return insert_keyed(pc, regs, regs, nregs, [](const size_t*, const size_t*, size_t) { return true; });
}

namespace {
std::atomic<bool> ATOM_RUNS_OFF{false};
}  // namespace

// Relaxed order is enough, as no other data hangs on the flag; an attempt reads it once at its
// start.
bool atom_runs_off() { return ATOM_RUNS_OFF.load(std::memory_order_relaxed); }
void set_atom_runs_off(bool off) { ATOM_RUNS_OFF.store(off, std::memory_order_relaxed); }

ThreadList ThreadList::make(size_t inst_count, bool reads_registers, typed::ClockReading clock) {
    ThreadList l;
    l.clock = clock;
    l.marks.assign(inst_count, 0);
    l.reads_registers = reads_registers;
    return l;
}

void ThreadList::enter_run(const Program& prog, size_t pc, const size_t* regs, size_t nregs, size_t p) {
    // Only the last entry may be joined, since list order is preference order.
    if (!threads.empty() && threads.back().pc == RUN_BLOCK_PC) {
        RunBlock& last = blocks[threads.back().regs[0]];
        if (last.head == pc) {
            RunMember& m = last.members.emplace_back();
            m.entered = p;
            m.nregs = nregs;
            copy_slots(m.regs.data(), regs);
            return;
        }
    }
    Thread& t = threads.emplace_back();
    t.pc = RUN_BLOCK_PC;
    t.nregs = 0;
    // Taken before the block is appended, so it is the index the new block gets.
    t.regs[0] = blocks.size();
    RunBlock& b = blocks.emplace_back();
    b.head = pc;
    // With head 5 and length 3, a member entered at position 10 waits at instruction 7 at position
    // 12, and leaves for 8 if that token passes.
    b.len = prog.run_len[pc];
    RunMember& m = b.members.emplace_back();
    m.entered = p;
    m.nregs = nregs;
    copy_slots(m.regs.data(), regs);
}

void ThreadList::clear() {
    threads.clear();
    blocks.clear();
    if (++generation == 0) {
        std::fill(marks.begin(), marks.end(), 0);
        generation = 1;
    }
    if (reads_registers) seen.clear();
}

template void ThreadList::add<Stitched>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                        Stitched&, const AbsentLiterals&);
template void ThreadList::add<const Stitched>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                              const Stitched&, const AbsentLiterals&);
DeadRuns DeadRuns::make(size_t inst_count) {
    DeadRuns d;
    // 1..0 is an empty range, so `dead` answers false for every position.
    d.lo.assign(inst_count, 1);
    d.hi.assign(inst_count, 0);
    d.run_lo.assign(inst_count, 0);
    d.run_hi.assign(inst_count, 0);
    d.stamp.assign(inst_count, 0);
    return d;
}

// Must run before the first `note`: stamps start at 0 like `attempt`, and an equal stamp would
// keep an instruction out of `touched`. The ranges lo..hi survive, being what later attempts use.
void DeadRuns::begin() {
    touched.clear();
    if (++attempt == 0) {  // wrapped: forget every stamp
        std::fill(stamp.begin(), stamp.end(), 0);
        attempt = 1;
    }
}

void DeadRuns::note(size_t pc, size_t p) {
    // Positions 10, 11, 12 grow one run; a jump to 15 starts it over as 15..15.
    if (stamp[pc] == attempt && run_hi[pc] + 1 >= p) {
        run_hi[pc] = p;
        return;
    }
    if (stamp[pc] != attempt) touched.push_back(static_cast<uint32_t>(pc));
    stamp[pc] = attempt;
    run_lo[pc] = p;
    run_hi[pc] = p;
}

void DeadRuns::end_with(size_t end) {
    for (const uint32_t pc : touched) {
        // A run 10..20 with a match ending at 12 leaves 13..20 dead.
        const size_t from = std::max(run_lo[pc], end + 1);
        // Skipped when nothing was alive past the match, or when the known range already reaches
        // as far.
        if (from > run_hi[pc] || run_hi[pc] <= hi[pc]) continue;
        // Extend the known run when the two touch, else keep the later one.
        if (lo[pc] <= hi[pc] && from <= hi[pc] + 1) {
            // Known 13..20 and a new 21..30 become 13..30.
            hi[pc] = run_hi[pc];
        } else {
            lo[pc] = from;
            hi[pc] = run_hi[pc];
        }
    }
}

template std::optional<SlotValues> find_leftmost_ending<Stitched>(const Program&, std::string_view, Stitched&, size_t,
                                                                  const AbsentLiterals&, size_t, ThreadList&,
                                                                  ThreadList&, DeadRuns*, size_t);
template std::optional<SlotValues> find_leftmost_ending<const Stitched>(const Program&, std::string_view,
                                                                        const Stitched&, size_t, const AbsentLiterals&,
                                                                        size_t, ThreadList&, ThreadList&, DeadRuns*,
                                                                        size_t);
template bool opening_accepts<Stitched>(const Program&, typed::ClockReading, std::string_view, Stitched&, size_t);
template bool atom_matches<Stitched>(const ast::Atom&, const Program&, typed::ClockReading, std::string_view, Stitched&,
                                     size_t, const size_t*, size_t);
template bool atom_matches<const Stitched>(const ast::Atom&, const Program&, typed::ClockReading, std::string_view,
                                           const Stitched&, size_t, const size_t*, size_t);
template std::string_view bytes_between<Stitched>(std::string_view, Stitched&, size_t, size_t);
template std::string_view bytes_between<const Stitched>(std::string_view, const Stitched&, size_t, size_t);
template engine::Regs resolve_captures<Stitched>(const Program&, const size_t*, size_t, Stitched&);
template engine::Regs resolve_captures<const Stitched>(const Program&, const size_t*, size_t, const Stitched&);

}  // namespace vesk::nfa
