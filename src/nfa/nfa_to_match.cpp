// How far each instruction of a program lies from a match, in tokens.
#include <algorithm>
#include <deque>
#include <functional>

#include "nfa/nfa_program.h"

namespace vesk::nfa {

namespace {

// Calls `visit(next, tokens)` for each instruction control may pass to from `pc`: an Atom's next
// costs a token, every other step none.
template <class Visit>
void each_successor(std::span<const Inst> insts, size_t pc, Visit&& visit) {
    const Inst& inst = insts[pc];
    switch (inst.op()) {
        case Inst::Op::Match: break;
        case Inst::Op::Split: {
            const auto& s = std::get<Inst::Split>(inst.v);
            visit(s.x, 0u);
            visit(s.y, 0u);
            break;
        }
        case Inst::Op::Jmp: visit(std::get<Inst::Jmp>(inst.v).to, 0u); break;
        case Inst::Op::Atom: visit(pc + 1, 1u); break;
        default: visit(pc + 1, 0u); break;
    }
}

}  // namespace

std::vector<uint32_t> tokens_to_match(std::span<const Inst> insts) {
    // Shortest ways backwards from every Match: an Atom costs a token, every other step none, so a
    // double-ended queue keeps the frontier in order (zero-cost steps in front).
    const size_t n = insts.size();
    std::vector<uint32_t> into_count(n + 1, 0);
    auto each_next = [&](size_t pc, auto&& visit) { each_successor(insts, pc, visit); };
    for (size_t pc = 0; pc < n; ++pc) {
        each_next(pc, [&](size_t to, uint32_t) {
            if (to < n) into_count[to + 1] += 1;
        });
    }
    for (size_t pc = 0; pc < n; ++pc) into_count[pc + 1] += into_count[pc];
    std::vector<uint32_t> from(into_count[n]);
    std::vector<uint8_t> cost(into_count[n]);
    {
        std::vector<uint32_t> fill(into_count.begin(), into_count.end() - 1);
        for (size_t pc = 0; pc < n; ++pc) {
            each_next(pc, [&](size_t to, uint32_t c) {
                if (to >= n) return;
                from[fill[to]] = static_cast<uint32_t>(pc);
                cost[fill[to]++] = static_cast<uint8_t>(c);
            });
        }
    }
    std::vector<uint32_t> least(n, NO_MATCH_AHEAD);
    std::deque<uint32_t> frontier;
    for (size_t pc = 0; pc < n; ++pc) {
        if (insts[pc].op() == Inst::Op::Match) {
            least[pc] = 0;
            frontier.push_back(static_cast<uint32_t>(pc));
        }
    }
    while (!frontier.empty()) {
        const uint32_t at = frontier.front();
        frontier.pop_front();
        for (uint32_t k = into_count[at]; k < into_count[at + 1]; ++k) {
            const uint32_t d = std::min(least[at] + cost[k], NO_MATCH_AHEAD - 1);
            if (d >= least[from[k]]) continue;
            least[from[k]] = d;
            if (cost[k] == 0) {
                frontier.push_front(from[k]);
            } else {
                frontier.push_back(from[k]);
            }
        }
    }
    return least;
}

std::vector<uint32_t> registers_read_ahead(std::span<const Inst> insts, uint32_t all,
                                           const std::function<uint32_t(size_t)>& reads) {
    // The greatest solution, found from above: every bit set but at a Match, then each
    // instruction lowered to what its successors allow until nothing moves. A value only loses
    // bits, so each instruction is revisited at most once per bit lost by a successor.
    const size_t n = insts.size();
    std::vector<uint32_t> need(n, all);
    std::vector<std::vector<uint32_t>> into(n);
    auto each_next = [&](size_t pc, auto&& visit) {
        each_successor(insts, pc, [&](size_t to, uint32_t) { visit(to); });
    };
    for (size_t pc = 0; pc < n; ++pc) {
        each_next(pc, [&](size_t to) {
            if (to < n) into[to].push_back(static_cast<uint32_t>(pc));
        });
    }
    auto value = [&](size_t pc) -> uint32_t {
        const Inst& inst = insts[pc];
        switch (inst.op()) {
            case Inst::Op::Match: return 0;
            case Inst::Op::Split: {
                const auto& s = std::get<Inst::Split>(inst.v);
                return (s.x < n ? need[s.x] : 0) & (s.y < n ? need[s.y] : 0);
            }
            case Inst::Op::Jmp: {
                const size_t to = std::get<Inst::Jmp>(inst.v).to;
                return to < n ? need[to] : 0;
            }
            case Inst::Op::Save: {
                const size_t slot = std::get<Inst::Save>(inst.v).slot;
                const uint32_t fresh = slot < 32 ? uint32_t{1} << slot : 0;
                return (pc + 1 < n ? need[pc + 1] : 0) & ~fresh;
            }
            case Inst::Op::Atom: return ((pc + 1 < n ? need[pc + 1] : 0) | reads(pc)) & all;
            default: return pc + 1 < n ? need[pc + 1] : 0;
        }
    };
    std::vector<uint32_t> work;
    for (size_t pc = n; pc-- > 0;) work.push_back(static_cast<uint32_t>(pc));
    while (!work.empty()) {
        const uint32_t pc = work.back();
        work.pop_back();
        const uint32_t v = value(pc);
        if (v == need[pc]) continue;
        need[pc] = v;
        for (uint32_t from : into[pc]) work.push_back(from);
    }
    return need;
}

}  // namespace vesk::nfa
