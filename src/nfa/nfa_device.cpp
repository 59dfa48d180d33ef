#include "nfa/nfa_device.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <variant>

namespace vesk::nfa {

uint64_t epsilon_closure(std::span<const Inst> insts, size_t origin) {
    uint64_t visited = 0, reached = 0;
    // Every index pushed is below the list's end (at most 64), so the stack never holds more
    // than two entries per instruction.
    std::vector<size_t> stack{origin};
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        if (i >= insts.size() || i >= DEVICE_STATES) continue;
        const uint64_t bit = uint64_t{1} << i;
        if (visited & bit) continue;
        visited |= bit;
        switch (insts[i].op()) {
            case Inst::Op::Atom:
            case Inst::Op::Match: reached |= bit; break;
            case Inst::Op::Split: {
                const auto& s = std::get<Inst::Split>(insts[i].v);
                stack.push_back(s.y);
                stack.push_back(s.x);
                break;
            }
            case Inst::Op::Jmp: stack.push_back(std::get<Inst::Jmp>(insts[i].v).to); break;
            case Inst::Op::Save: stack.push_back(i + 1); break;
            case Inst::Op::Guard:
            case Inst::Op::Assert: break;  // a zero-width test blocks the walk
        }
    }
    return reached;
}

namespace {

constexpr uint8_t UNSET = 65;  // not saved on this path, or more than 64 tokens ago

struct PathState {
    size_t index;
    uint8_t since;
    uint8_t width;
};

// The (since, width) pairs seen at each instruction while walking every path from instruction 0
// with one register's start slot `slot`. Keys are index * 66 * 66 + since * 66 + width.
std::unordered_set<uint64_t> walk_register(const Program& program, size_t slot) {
    std::unordered_set<uint64_t> seen;
    std::vector<PathState> work{{0, UNSET, UNSET}};
    const auto& insts = program.insts;
    while (!work.empty()) {
        const PathState st = work.back();
        work.pop_back();
        if (st.index >= insts.size()) continue;
        if (!seen.insert(uint64_t(st.index) * 66 * 66 + st.since * 66u + st.width).second) continue;
        const Inst& inst = insts[st.index];
        switch (inst.op()) {
            case Inst::Op::Atom:
                work.push_back({st.index + 1, uint8_t(std::min<int>(st.since + 1, UNSET)), st.width});
                break;
            case Inst::Op::Split: {
                const auto& s = std::get<Inst::Split>(inst.v);
                work.push_back({s.x, st.since, st.width});
                work.push_back({s.y, st.since, st.width});
                break;
            }
            case Inst::Op::Jmp: work.push_back({std::get<Inst::Jmp>(inst.v).to, st.since, st.width}); break;
            case Inst::Op::Save: {
                const size_t saved = std::get<Inst::Save>(inst.v).slot;
                if (saved == slot)
                    work.push_back({st.index + 1, 0, UNSET});
                else if (saved == slot + 1)
                    work.push_back({st.index + 1, st.since, st.since});
                else
                    work.push_back({st.index + 1, st.since, st.width});
                break;
            }
            case Inst::Op::Guard:
            case Inst::Op::Assert: work.push_back({st.index + 1, st.since, st.width}); break;
            case Inst::Op::Match: break;
        }
    }
    return seen;
}

// The one distance at which every path reaching `index` last saw the register bound to exactly
// one token; none when paths disagree, the binding is wider or unfinished, or too far back.
std::optional<int32_t> fixed_distance(const std::unordered_set<uint64_t>& seen, size_t index) {
    std::optional<int32_t> since;
    for (uint32_t s = 0; s <= UNSET; ++s)
        for (uint32_t w = 0; w <= UNSET; ++w) {
            if (!seen.count(uint64_t(index) * 66 * 66 + s * 66 + w)) continue;
            if (w != 1 || (since && *since != int32_t(s))) return std::nullopt;
            since = int32_t(s);
        }
    if (!since || *since < 1 || *since > 64) return std::nullopt;
    return since;
}

}  // namespace

std::optional<BindOffsets> fixed_bind_offsets(const Program& program) {
    BindOffsets out;
    if (program.insts.empty()) return out;
    std::vector<std::pair<size_t, size_t>> reads;  // (instruction, start slot)
    for (size_t i = 0; i < program.insts.size(); ++i) {
        const auto* a = std::get_if<Inst::Atom>(&program.insts[i].v);
        if (!a) continue;
        const orbit::OrbitGroup* group = nullptr;
        if (const auto* lit = a->atom.as<ast::Atom::Literal>()) {
            group = &lit->group;
        } else if (const auto* eq = a->atom.as<ast::Atom::RegisterEq>()) {
            const auto it = program.name_slots.find(eq->name);
            if (it == program.name_slots.end()) return std::nullopt;
            reads.emplace_back(i, it->second);
            group = &eq->group;
        } else {
            continue;
        }
        if (!out.group)
            out.group = *group;
        else if (!(*out.group == *group))
            return std::nullopt;
    }
    out.offsets.assign(program.insts.size(), 0);
    std::set<size_t> slots;
    for (const auto& r : reads) slots.insert(r.second);
    for (size_t slot : slots) {
        const auto seen = walk_register(program, slot);
        for (const auto& [index, s] : reads) {
            if (s != slot) continue;
            const auto since = fixed_distance(seen, index);
            if (!since) return std::nullopt;
            out.offsets[index] = *since;
        }
    }
    return out;
}

namespace {

// The kind code an Atom instruction requires (ANY_KIND for any token); none for an atom that
// tests more than the kind.
std::optional<uint32_t> kind_test(const Inst& inst) {
    const auto& atom = std::get<Inst::Atom>(inst.v).atom;
    if (atom.is<ast::Atom::Any>()) return ANY_KIND;
    if (const auto* k = atom.as<ast::Atom::Kind>()) return k->kind.code();
    return std::nullopt;
}

// The kind tests of the Atom states in a set, and whether it holds a Match; none when one of its
// atoms tests more than the kind.
struct Reach {
    std::vector<uint32_t> kinds;
    bool accepts = false;
};

std::optional<Reach> reach_of(std::span<const Inst> insts, uint64_t set) {
    Reach r;
    for (uint64_t s = set; s; s &= s - 1) {
        const size_t i = size_t(__builtin_ctzll(s));
        if (insts[i].op() == Inst::Op::Match) {
            r.accepts = true;
            continue;
        }
        const auto k = kind_test(insts[i]);
        if (!k) return std::nullopt;
        r.kinds.push_back(*k);
    }
    return r;
}

bool may_share_a_token(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    for (uint32_t x : a)
        for (uint32_t y : b)
            if (x == ANY_KIND || y == ANY_KIND || x == y) return true;
    return false;
}

}  // namespace

bool longest_run_is_preferred(const Program& program) {
    const std::span<const Inst> insts(program.insts);
    if (insts.size() > DEVICE_STATES) return false;
    for (const Inst& inst : insts) {
        if (inst.op() == Inst::Op::Guard || inst.op() == Inst::Op::Assert) return false;
        if (inst.op() == Inst::Op::Atom && !kind_test(inst)) return false;
    }
    for (const Inst& inst : insts) {
        const auto* split = std::get_if<Inst::Split>(&inst.v);
        if (!split) continue;
        const auto preferred = reach_of(insts, epsilon_closure(insts, split->x));
        const auto other = reach_of(insts, epsilon_closure(insts, split->y));
        if (!preferred || !other) return false;
        // Accepting on the preferred arm would end the engine's match before a longer run the
        // other arm could still make.
        if (preferred->accepts) return false;
        if (may_share_a_token(preferred->kinds, other->kinds)) return false;
    }
    return true;
}

}  // namespace vesk::nfa
