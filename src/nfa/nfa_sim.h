// One attempt of a single-pass program over a significant-token stream: every live alternative
// runs in lock step as a thread, at most one per instruction (per distinct register values when
// the program reads registers), and the order of threads in a list carries the preference, so
// the attempt never backtracks and costs tokens x instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "nfa/sig_stream.h"
#include "values/civil.h"

namespace vesk::nfa {

// A slot value that was never set.
inline constexpr size_t UNSET = std::numeric_limits<size_t>::max();

struct Thread {
    size_t pc;  // an Atom or Match instruction once in a list
    std::array<size_t, MAX_SLOTS> regs;
    size_t nregs;
    // Left unset on purpose: every thread is written whole before it is read, and lists grow
    // on the hot path.
    Thread() {}
};

// Copies the slot values one machine word at a time. A slot was usually written just before
// (a Save), and a wide copy would read it back across two narrower stores, which the CPU
// cannot forward: that stall once cost more than the rest of adding a thread.
inline void copy_slots(size_t* dst, const size_t* src) {
    for (size_t i = 0; i < MAX_SLOTS; ++i) {
        size_t v = src[i];
        asm("" : "+r"(v));  // keeps the copy word by word
        dst[i] = v;
    }
}

// The slot values of the winning thread; regs[0] is the match's start position, regs[1] its end.
struct SlotValues {
    std::array<size_t, MAX_SLOTS> regs;
    size_t count = 0;
};

// Literals the caller established do not occur in the input; guards consult it before searching.
using AbsentLiterals = std::unordered_set<std::string>;

// Open-addressing set of (pc, register values), cleared by bumping its generation.
struct RegisterSeen {
    struct Entry {
        std::array<size_t, MAX_SLOTS> regs{};
        std::array<size_t, MAX_SLOTS> raw{};  // the slot values the key was made from
        size_t count = 0;
        uint32_t stamp = 0;
        uint32_t pc = 0;
    };
    // Made on the first insert: most programs read no register and never insert, and a list is
    // made per attempt on the short-input road.
    std::vector<Entry> table;
    size_t count = 0;
    uint64_t seed;
    uint32_t generation = 1;

    RegisterSeen();
    // True when the pair was not yet in the set for this generation (and is now).
    bool insert(size_t pc, const size_t* regs, size_t nregs);
    // The same over a key whose slot pairs marked TEXT_KEY stand for a register's text: two
    // entries with equal keys are the same only when `same_text` (raw slots of each, slot s)
    // says those texts are byte-equal.
    template <class SameText>
    bool insert_keyed(size_t pc, const size_t* key, const size_t* raw, size_t nregs, SameText&& same_text);
    static constexpr size_t TEXT_KEY = SIZE_MAX - 1;
    // Both slots of a register that fails every read until bound afresh (`bounded_slots`).
    static constexpr size_t SPENT_KEY = SIZE_MAX - 2;
    void clear();
};

// The threads waiting in one run of one atom (`Program::run_len`) that sit side by side in a
// list, oldest first. In a program that reads no register the atom passes or fails a token for
// all of them at once, each moves to the copy after its own, and none can meet another (one
// thread per instruction, and nothing enters the run past its head), so they keep their order and
// step as one: a thread's copy is `head + (p - entered)` at position p, the oldest leaves at the
// run's end and the newest joins at its head. A count of ten thousand copies thus costs a step
// for all the starts inside it, not one per start.
struct RunMember {
    size_t entered;  // the position whose token the member waited for at the run's head
    size_t nregs;
    std::array<size_t, MAX_SLOTS> regs;
};
struct RunBlock {
    size_t head = 0;
    size_t len = 0;
    std::vector<RunMember> members;  // live from `first` on, oldest first
    size_t first = 0;
    bool empty() const { return first == members.size(); }
    RunMember& oldest() { return members[first]; }
    const RunMember& newest() const { return members.back(); }
    void drop_oldest() {
        ++first;
        // The members left move down once half the room is dead, so a run a thread enters at
        // every token holds no more than twice its live members.
        if (first > 32 && 2 * first > members.size()) {
            members.erase(members.begin(), members.begin() + static_cast<ptrdiff_t>(first));
            first = 0;
        }
    }
};
// For tests: the threads of a run of one atom step one by one, as lists without blocks do.
bool atom_runs_off();
void set_atom_runs_off(bool off);

// A list entry standing for `blocks[regs[0]]`.
inline constexpr size_t RUN_BLOCK_PC = SIZE_MAX;

struct ThreadList {
    std::vector<Thread> threads;
    // Runs of one atom stepped as blocks: only `find_leftmost_ending` turns them on, over a program
    // that reads no register; the other loops over a list see plain threads alone.
    std::vector<RunBlock> blocks;
    bool runs_on = false;
    // The clock of the call the attempts run for: a program is shared by every call and fixes no
    // time of its own, so the typed clauses it tests read the reading their call took.
    typed::ClockReading clock;
    std::vector<uint32_t> marks;  // an instruction is taken this step when its mark is `generation`
    RegisterSeen seen;
    uint32_t generation = 1;
    bool reads_registers = false;
    std::vector<Thread> stack;  // pending continuations of `add`, reused
    // The byte length of the longest token of the stream last asked about, found on the first
    // register text long enough to need it and kept across attempts over that stream.
    struct Longest {
        const char* bytes = nullptr;
        size_t size = 0;
        size_t tokens = 0;
        size_t len = 0;
    };
    std::optional<Longest> longest;
    template <SigStream S>
    size_t longest_token(std::string_view bytes, S& stream);
    template <SigStream S>
    bool spent_register(const Program& prog, const size_t* regs, size_t s, size_t p, std::string_view bytes, S& stream);

    static ThreadList make(size_t inst_count, bool reads_registers, typed::ClockReading clock);
    void clear();
    // A thread at the head of a run (runs on) joins the list's last entry where that is a block
    // of the same run, else starts one.
    void enter_run(const Program& prog, size_t pc, const size_t* regs, size_t nregs, size_t p);
    // Adds a thread at pc and everything it reaches without consuming a token. `regs` holds
    // MAX_SLOTS values, the first `nregs` in use.
    template <SigStream S>
    void add(const Program& prog, size_t pc, const size_t* regs, size_t nregs, size_t p, std::string_view bytes,
             S& stream, const AbsentLiterals& absent);
};

// What a serial sweep learns from one attempt for the next ones. A thread still alive past the
// end of the match an attempt returned can never reach Match (had it, the match would end
// later); in a program that reads no register its future depends only on its instruction and
// position, so a later attempt that reaches that instruction at that position can drop it. Per
// instruction one run of such positions is kept (the latest), which is enough to make a sweep
// linear where every attempt would otherwise walk the same long run to the end of the input.
struct DeadRuns {
    std::vector<size_t> lo, hi;  // per instruction: positions lo..hi known dead (lo > hi: none)
    std::vector<size_t> run_lo, run_hi;  // per instruction: the current attempt's latest run alive
    std::vector<uint32_t> stamp;  // the attempt that wrote run_lo/run_hi
    std::vector<uint32_t> touched;  // instructions noted in the current attempt
    uint32_t attempt = 0;

    static DeadRuns make(size_t inst_count);
    bool dead(size_t pc, size_t p) const { return lo[pc] <= p && p <= hi[pc]; }
    void begin();
    void note(size_t pc, size_t p);
    // The attempt returned a match ending at `end`: what was alive past it is dead.
    void end_with(size_t end);
};

// `settle_byte`: a caller that already knows where the match ends (a capture pass over a scan's
// span) passes its end byte; the attempt returns as soon as it takes a match ending there, since
// every thread still alive then dies without matching (the scan's attempt showed it), and an
// attempt at each span no longer walks on to the end of a long run.
// One attempt: threads are seeded at every position from `from` up to, not including,
// `last_start`, until a match is found. `last_start = from + 1` anchors the attempt at `from`;
// unanchored sweeps pass len() + 1 so that the end of the stream is tried as a start too.
// Whether some opening atom accepts the token at p: one lookup for each word list that opens a
// match, then the other opening atoms one by one. Needs `prog.opening`.
template <SigStream S>
bool opening_accepts(const Program& prog, typed::ClockReading clock, std::string_view bytes, S& stream, size_t p);

template <SigStream S>
std::optional<SlotValues> find_leftmost_ending(const Program& prog, std::string_view bytes, S& stream, size_t from,
                                               const AbsentLiterals& absent, size_t last_start, ThreadList& a,
                                               ThreadList& b, DeadRuns* dead = nullptr, size_t settle_byte = SIZE_MAX);

// One search of a serial sweep from position p: the match it reports (empty or not) and where
// the sweep goes on: at the match's end when that lies past the start of the attempt that made
// it, else one token past that start (an empty match where its attempt began). \K can leave an
// empty match further on, whose end then lies past its attempt's start. A chained sweep (a
// leading \G) seeds p alone: a match must come from an attempt at p, though \K may report it
// from further on.
struct SweepFind {
    SlotValues match;
    size_t next = 0;
};

template <SigStream S>
std::optional<SweepFind> sweep_find(const Program& prog, std::string_view bytes, S& stream, size_t p,
                                    const AbsentLiterals& absent, bool chained, ThreadList& a, ThreadList& b,
                                    DeadRuns* dead = nullptr) {
    const size_t last_start = chained ? p + 1 : stream.len() + 1;
    const auto r = find_leftmost_ending(prog, bytes, stream, p, absent, last_start, a, b, dead);
    if (!r) return std::nullopt;
    const size_t s = r->regs[0];
    const size_t e = r->regs[1];
    if (s < e) return SweepFind{*r, e};
    if (e == p || (!chained && !prog.resets_start)) return SweepFind{*r, s + 1};
    if (chained) return SweepFind{*r, e};
    // The attempt began at the earliest start from p on that has a match, at or before e: past
    // p's side of e exactly when some start before e matches.
    const bool began_before = find_leftmost_ending(prog, bytes, stream, p, absent, e, a, b).has_value();
    return SweepFind{*r, began_before ? e : e + 1};
}

// Whether the token at position p (below len()) passes the atom; a typed clause reads `clock`.
template <SigStream S>
bool atom_matches(const ast::Atom& atom, const Program& prog, typed::ClockReading clock, std::string_view bytes,
                  S& stream, size_t p, const size_t* regs, size_t nregs);

// The input from the first byte of token i to the last byte of token j - 1 (i < j <= len()).
template <SigStream S>
std::string_view bytes_between(std::string_view bytes, S& stream, size_t i, size_t j);

// The byte span of the significant range i..j (i < j), whitespace between the tokens included.
template <SigStream S>
engine::Span span_between(S& stream, size_t i, size_t j) {
    return engine::Span{stream.span(i).first, stream.span(j - 1).second};
}

// The byte spans of the program's named registers, in name order: Inline for up to two names,
// Shared for three. An unset register, or one bound to no token, reads (0, 0).
template <SigStream S>
engine::Regs resolve_captures(const Program& prog, const size_t* v, size_t count, S& stream);

// Zero-width anchors test the next token to be consumed (position p < len()).
bool line_start_before(std::string_view bytes, uint32_t token_start);
bool line_end_after(std::string_view bytes, uint32_t token_end);

extern template void ThreadList::add<Stitched>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                               Stitched&, const AbsentLiterals&);
extern template void ThreadList::add<const Stitched>(const Program&, size_t, const size_t*, size_t, size_t,
                                                     std::string_view, const Stitched&, const AbsentLiterals&);
extern template std::optional<SlotValues> find_leftmost_ending<Stitched>(const Program&, std::string_view, Stitched&,
                                                                         size_t, const AbsentLiterals&, size_t,
                                                                         ThreadList&, ThreadList&, DeadRuns*, size_t);
extern template std::optional<SlotValues> find_leftmost_ending<const Stitched>(const Program&, std::string_view,
                                                                               const Stitched&, size_t,
                                                                               const AbsentLiterals&, size_t,
                                                                               ThreadList&, ThreadList&, DeadRuns*,
                                                                               size_t);
extern template bool opening_accepts<Stitched>(const Program&, typed::ClockReading, std::string_view, Stitched&,
                                               size_t);
extern template bool atom_matches<Stitched>(const ast::Atom&, const Program&, typed::ClockReading, std::string_view,
                                            Stitched&, size_t, const size_t*, size_t);
extern template bool atom_matches<const Stitched>(const ast::Atom&, const Program&, typed::ClockReading,
                                                  std::string_view, const Stitched&, size_t, const size_t*, size_t);
extern template std::string_view bytes_between<Stitched>(std::string_view, Stitched&, size_t, size_t);
extern template std::string_view bytes_between<const Stitched>(std::string_view, const Stitched&, size_t, size_t);
extern template engine::Regs resolve_captures<Stitched>(const Program&, const size_t*, size_t, Stitched&);
extern template engine::Regs resolve_captures<const Stitched>(const Program&, const size_t*, size_t, const Stitched&);

}  // namespace vesk::nfa
