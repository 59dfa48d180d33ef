#include "nfa/nfa_union.h"

#include <algorithm>
#include <variant>

#include "base/panic.h"
#include "nfa/sig_stream.h"
#include "values/civil.h"

namespace vesk::nfa {

bool same_step(const Inst& a, const Inst& b) {
    if (a.op() != b.op()) return false;
    switch (a.op()) {
        case Inst::Op::Atom: return std::get<Inst::Atom>(a.v).atom == std::get<Inst::Atom>(b.v).atom;
        case Inst::Op::Save: return std::get<Inst::Save>(a.v).slot == std::get<Inst::Save>(b.v).slot;
        case Inst::Op::Guard: {
            const auto& x = std::get<Inst::Guard>(a.v);
            const auto& y = std::get<Inst::Guard>(b.v);
            return x.literal == y.literal && x.negated == y.negated;
        }
        case Inst::Op::Assert: {
            const auto& x = std::get<Inst::Assert>(a.v);
            const auto& y = std::get<Inst::Assert>(b.v);
            return x.kind == y.kind && x.negated == y.negated;
        }
        case Inst::Op::Split: {
            const auto& x = std::get<Inst::Split>(a.v);
            const auto& y = std::get<Inst::Split>(b.v);
            return x.x == y.x && x.y == y.y;
        }
        case Inst::Op::Jmp: return std::get<Inst::Jmp>(a.v).to == std::get<Inst::Jmp>(b.v).to;
        case Inst::Op::Match: return true;
    }
    return false;
}

void emit_rest(uint32_t m, std::vector<Inst>& insts, std::vector<std::optional<uint32_t>>& owners,
               std::span<const Rest> rests) {
    if (m >= rests.size()) fatal(UNION_MEMBERS_MSG);
    const Rest& rest = rests[m];
    const size_t e = rest.from;
    const size_t base = insts.size();
    for (const Inst& inst : rest.insts) {
        Inst out = inst;
        if (auto* s = std::get_if<Inst::Split>(&out.v)) {
            if (s->x < e || s->y < e) fatal(UNION_JUMP_MSG);
            s->x = s->x - e + base;
            s->y = s->y - e + base;
        } else if (auto* j = std::get_if<Inst::Jmp>(&out.v)) {
            if (j->to < e) fatal(UNION_JUMP_MSG);
            j->to = j->to - e + base;
        }
        insts.push_back(std::move(out));
        owners.push_back(m);
    }
}

namespace {

// The text of an instruction that reads one exact word; none for any other step.
std::optional<std::string_view> exact_word(const Inst& inst) {
    const auto* a = std::get_if<Inst::Atom>(&inst.v);
    const auto* lit = a ? a->atom.as<ast::Atom::Literal>() : nullptr;
    if (!lit || lit->group.tag != orbit::OrbitGroup::Tag::Identity) return std::nullopt;
    return std::string_view(lit->text);
}

}  // namespace

void emit_trie(const Trie& node, std::vector<Inst>& insts, std::vector<std::optional<uint32_t>>& owners,
               std::span<const Rest> rests, WordListsOut* words) {
    insts.push_back(node.inst);
    owners.push_back(std::nullopt);
    // A chain of single children is laid out straight, without Splits.
    const Trie* at = &node;
    for (;;) {
        const size_t k = at->children.size() + at->ends.size();
        if (k == 0) return;
        if (k > 1) break;
        if (at->ends.size() == 1) {
            emit_rest(at->ends.front(), insts, owners, rests);
            return;
        }
        at = &at->children.front();
        insts.push_back(at->inst);
        owners.push_back(std::nullopt);
    }
    // The children that read an exact word go into one word list when there are enough of them.
    // Their order among the other branches is free: each branch leads to members of its own, and
    // a member's answer depends only on the order of its own threads.
    std::vector<const Trie*> listed, others;
    for (const Trie& child : at->children) {
        if (words && exact_word(child.inst))
            listed.push_back(&child);
        else
            others.push_back(&child);
    }
    if (listed.size() < WORD_LIST_FROM) {
        others.clear();
        listed.clear();
        for (const Trie& child : at->children) others.push_back(&child);
    }
    const size_t k = (listed.empty() ? 0 : 1) + others.size() + at->ends.size();
    const size_t splits = insts.size();
    for (size_t j = 0; j + 1 < k; ++j) {
        insts.push_back(Inst{Inst::Split{}});
        owners.push_back(std::nullopt);
    }
    // The word list first, then the other children in trie order, then the members that end here:
    // the earlier is preferred.
    std::vector<size_t> alt;
    alt.reserve(k);
    if (!listed.empty()) {
        const size_t list_pc = insts.size();
        alt.push_back(list_pc);
        const auto index = static_cast<uint32_t>(words->lists.size());
        words->lists.emplace_back();
        words->at.emplace_back(list_pc, index);
        // The list waits for a token as an Atom does; only the union's run reads it, as a list.
        insts.push_back(listed.front()->inst);
        owners.push_back(std::nullopt);
        for (const Trie* child : listed) {
            const size_t word_pc = insts.size();
            emit_trie(*child, insts, owners, rests, words);
            // The word's own Atom is never reached: the list goes on right after it.
            words->lists[index].next.emplace(std::string(*exact_word(child->inst)), word_pc + 1);
        }
    }
    for (const Trie* child : others) {
        alt.push_back(insts.size());
        emit_trie(*child, insts, owners, rests, words);
    }
    for (uint32_t m : at->ends) {
        alt.push_back(insts.size());
        emit_rest(m, insts, owners, rests);
    }
    for (size_t j = 0; j + 1 < k; ++j) {
        const size_t other = j + 2 < k ? splits + j + 1 : alt[j + 1];
        insts[splits + j].v = Inst::Split{alt[j], other};
    }
}

namespace {

void add_once(std::vector<uint32_t>& list, uint32_t e) {
    if (list.empty() || list.back() != e) list.push_back(e);
}

// The Atom instructions reachable from `start` without consuming a token, in the order a walk
// preferring each Split's first branch meets them.
std::vector<size_t> openings_from(const std::vector<Inst>& insts, size_t start, std::vector<uint32_t>& seen,
                                  uint32_t stamp) {
    std::vector<size_t> out, stack{start};
    while (!stack.empty()) {
        const size_t pc = stack.back();
        stack.pop_back();
        if (seen[pc] == stamp) continue;
        seen[pc] = stamp;
        const Inst& inst = insts[pc];
        switch (inst.op()) {
            case Inst::Op::Atom: out.push_back(pc); break;
            case Inst::Op::Match: break;
            case Inst::Op::Split: {
                const auto& s = std::get<Inst::Split>(inst.v);
                stack.push_back(s.y);
                stack.push_back(s.x);
                break;
            }
            case Inst::Op::Jmp: stack.push_back(std::get<Inst::Jmp>(inst.v).to); break;
            case Inst::Op::Save:
            case Inst::Op::Guard:
            case Inst::Op::Assert: stack.push_back(pc + 1); break;
        }
    }
    return out;
}

void index_entry(Union& u, uint32_t e) {
    bool always = false;
    for (size_t pc : u.openings[e]) {
        if (const uint32_t list = u.word_list_at[pc]) {
            for (const auto& [text, next] : u.word_lists[list - 1].next) add_once(u.by_literal[text], e);
            continue;
        }
        const ast::Atom& atom = std::get<Inst::Atom>(u.program.insts[pc].v).atom;
        if (const auto* k = atom.as<ast::Atom::Kind>()) {
            add_once(u.by_kind[k->kind.code()], e);
        } else if (const auto* km = atom.as<ast::Atom::KindMag>()) {
            add_once(u.by_kind[km->kind.code()], e);
        } else if (const auto* kp = atom.as<ast::Atom::KindPred>()) {
            add_once(u.by_kind[kp->kind.code()], e);
        } else if (const auto* lit = atom.as<ast::Atom::Literal>();
                   lit && lit->group.tag == orbit::OrbitGroup::Tag::Identity) {
            add_once(u.by_literal[lit->text], e);
        } else {
            always = true;
        }
    }
    if (always) u.always.push_back(e);
}

}  // namespace

Union build_union(std::span<const Program* const> programs, bool word_lists) {
    if (programs.size() > UINT32_MAX) fatal(UNION_MEMBERS_MSG);
    Union u;
    u.members = static_cast<uint32_t>(programs.size());
    Trie root;
    std::vector<Rest> rests(programs.size());
    size_t slots = 2;
    std::vector<bool> target;
    for (uint32_t m = 0; m < u.members; ++m) {
        const Program& prog = *programs[m];
        slots = std::max(slots, prog.slots);
        const size_t n = prog.insts.size();
        target.assign(n + 1, false);
        for (const Inst& inst : prog.insts) {
            if (const auto* s = std::get_if<Inst::Split>(&inst.v)) {
                target[std::min(s->x, n)] = true;
                target[std::min(s->y, n)] = true;
            } else if (const auto* j = std::get_if<Inst::Jmp>(&inst.v)) {
                target[std::min(j->to, n)] = true;
            }
        }
        // The straight-line prefix stops before the first jump target, Split, Jmp or Match, so
        // every jump of the rest lands inside the rest.
        size_t r = 1;
        while (r < n && !target[r]) {
            const Inst::Op op = prog.insts[r].op();
            if (op == Inst::Op::Split || op == Inst::Op::Jmp || op == Inst::Op::Match) break;
            ++r;
        }
        Trie* node = &root;
        for (size_t i = 1; i < r; ++i) {
            auto same = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const Trie& c) { return same_step(c.inst, prog.insts[i]); });
            if (same == node->children.end()) {
                node->children.push_back(Trie{{}, {}, prog.insts[i]});
                node = &node->children.back();
            } else {
                node = &*same;
            }
        }
        node->ends.push_back(m);
        rests[m].from = r;
        rests[m].insts.assign(prog.insts.begin() + static_cast<std::ptrdiff_t>(std::min(r, n)), prog.insts.end());
    }

    std::vector<Inst>& insts = u.program.insts;
    WordListsOut words;
    WordListsOut* lists = word_lists ? &words : nullptr;
    auto open_entry = [&] {
        u.entries.push_back(insts.size());
        insts.push_back(Inst{Inst::Save{0}});
        u.owners.push_back(std::nullopt);
    };
    for (const Trie& child : root.children) {
        open_entry();
        emit_trie(child, insts, u.owners, rests, lists);
    }
    for (uint32_t m : root.ends) {
        open_entry();
        emit_rest(m, insts, u.owners, rests);
    }
    u.word_lists = std::move(words.lists);
    u.word_list_at.assign(insts.size(), 0);
    for (const auto& [pc, list] : words.at) u.word_list_at[pc] = list + 1;
    u.program.slots = slots;
    u.program.names = std::make_shared<const std::vector<std::string>>();
    u.program.reads_registers = false;

    if (u.entries.size() > UINT32_MAX) fatal(UNION_ENTRIES_MSG);
    std::vector<uint32_t> seen(insts.size(), 0);
    u.openings.resize(u.entries.size());
    for (uint32_t e = 0; e < u.entries.size(); ++e) {
        u.openings[e] = openings_from(insts, u.entries[e], seen, e + 1);
        index_entry(u, e);
    }
    for (const auto& [code, list] : u.by_kind) {
        if (code >= u.kind_entries.size()) u.kind_entries.resize(code + 1);
        u.kind_entries[code] = list;
    }
    for (const auto& [text, list] : u.by_literal) {
        const size_t bit = literal_head(text);
        u.literal_heads[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    return u;
}

namespace {

// Per union member, what one run knows of it.
struct MemberRun {
    bool done = true;
    bool pending = false;  // has a best match not yet settled
    size_t matched_at = SIZE_MAX;
    SlotValues best;
    std::optional<engine::Span> span;
};

// What one run keeps between calls on its thread, so that a call costs nothing in the members it
// does not ask about: the runs, of which only the wanted ones are touched and set back, and the
// thread lists, whose marks a new generation clears.
struct RunScratch {
    std::vector<MemberRun> runs;
    ThreadList cur, next;
};

struct HeldScratch {
    RunScratch scratch;
    std::vector<RunScratch>* pool = nullptr;
    HeldScratch(const Union& u, size_t insts, typed::ClockReading clock) {
        thread_local std::vector<RunScratch> held;
        pool = &held;
        if (!held.empty()) {
            scratch = std::move(held.back());
            held.pop_back();
        }
        if (scratch.runs.size() < u.members) scratch.runs.resize(u.members);
        for (ThreadList* l : {&scratch.cur, &scratch.next}) {
            if (l->marks.size() < insts) *l = ThreadList::make(insts, false, clock);
            l->clock = clock;  // the lists outlive the call that made them
            l->clear();
        }
    }
    ~HeldScratch() { pool->push_back(std::move(scratch)); }
    HeldScratch(const HeldScratch&) = delete;
    HeldScratch& operator=(const HeldScratch&) = delete;
};

}  // namespace

namespace {

// Whether a thread waiting at `pc` takes token p: a word list by its text, any other Atom as the
// program says. `next` is where it goes on.
template <SigStream S>
bool takes(const Union& u, size_t pc, typed::ClockReading clock, std::string_view bytes, S& stream, size_t p,
           const size_t* regs, size_t nregs, size_t& next) {
    if (const uint32_t list = u.word_list_at[pc]) {
        const auto [start, end] = stream.span(p);
        const WordList& words = u.word_lists[list - 1];
        const auto it = words.next.find(bytes.substr(start, end - start));
        if (it == words.next.end()) return false;
        next = it->second;
        return true;
    }
    next = pc + 1;
    const ast::Atom& atom = std::get<Inst::Atom>(u.program.insts[pc].v).atom;
    return atom_matches(atom, u.program, clock, bytes, stream, p, regs, nregs);
}

template <SigStream S>
std::vector<std::optional<engine::Span>> run_union(const Union& u, typed::ClockReading clock,
                                                   std::span<const uint32_t> wanted, std::string_view bytes, S& stream,
                                                   const AbsentLiterals& absent, size_t from = 0) {
    std::vector<std::optional<engine::Span>> answer(wanted.size());
    if (wanted.empty() || u.members == 0) return answer;

    const Program* prog = &u.program;

    HeldScratch held(u, prog->insts.size(), clock);
    std::vector<MemberRun>& runs = held.scratch.runs;
    size_t remaining = 0;
    for (uint32_t slot : wanted) {
        if (slot >= u.members) fatal(UNION_MEMBERS_MSG);
        if (runs[slot].done) ++remaining;
        runs[slot].done = false;
    }
    std::vector<uint32_t> pending;  // members with a best match not yet settled

    const size_t n = stream.len();
    const size_t nregs = prog->slots;
    // Swapped by pointer at every step: moving the lists themselves costs a call per token.
    ThreadList* cur = &held.scratch.cur;
    ThreadList* next = &held.scratch.next;
    std::array<size_t, MAX_SLOTS> unset;
    unset.fill(UNSET);

    auto seed = [&](uint32_t e, size_t p) {
        size_t ignored = 0;
        for (size_t pc : u.openings[e]) {
            if (takes(u, pc, clock, bytes, stream, p, unset.data(), nregs, ignored)) {
                cur->add(*prog, u.entries[e], unset.data(), nregs, p, bytes, stream, absent);
                return;
            }
        }
    };

    for (size_t p = from; p <= n && remaining > 0; ++p) {
        if (p < n) {
            for (uint32_t e : u.always) seed(e, p);
            if (const uint32_t code = stream.kind(p).code(); code < u.kind_entries.size())
                for (uint32_t e : u.kind_entries[code]) seed(e, p);
            const auto [start, end] = stream.span(p);
            const std::string_view text = bytes.substr(start, end - start);
            if (const size_t bit = literal_head(text); u.literal_heads[bit >> 6] >> (bit & 63) & 1) {
                if (auto it = u.by_literal.find(text); it != u.by_literal.end())
                    for (uint32_t e : it->second) seed(e, p);
            }
        }
        next->clear();
        for (const Thread& t : cur->threads) {
            const std::optional<uint32_t> owner = u.owners[t.pc];
            if (owner) {
                const MemberRun& r = runs[*owner];
                if (r.done || r.matched_at == p || (r.pending && r.best.regs[0] < t.regs[0])) continue;
            }
            const Inst& inst = prog->insts[t.pc];
            if (inst.op() == Inst::Op::Match) {
                if (!owner) continue;  // every Match lies in a member's own run
                MemberRun& r = runs[*owner];
                if (!r.pending) pending.push_back(*owner);
                r.pending = true;
                std::copy(t.regs.begin(), t.regs.end(), r.best.regs.begin());
                r.best.count = t.nregs;
                r.matched_at = p;
            } else if (p < n) {
                size_t to = 0;
                if (takes(u, t.pc, clock, bytes, stream, p, t.regs.data(), t.nregs, to))
                    next->add(*prog, to, t.regs.data(), t.nregs, p + 1, bytes, stream, absent);
            }
        }
        // A best match is final once no thread alive started at or before it.
        size_t least = SIZE_MAX;
        for (const Thread& t : next->threads) least = std::min(least, t.regs[0]);
        for (size_t i = 0; i < pending.size();) {
            MemberRun& r = runs[pending[i]];
            if (next->threads.empty() || least > r.best.regs[0]) {
                r.span = span_between(stream, r.best.regs[0], r.best.regs[1]);
                r.done = true;
                r.pending = false;
                --remaining;
                pending[i] = pending.back();
                pending.pop_back();
            } else {
                ++i;
            }
        }
        std::swap(cur, next);
    }
    for (size_t i = 0; i < wanted.size(); ++i) answer[i] = runs[wanted[i]].span;
    for (uint32_t slot : wanted) runs[slot] = MemberRun{};
    return answer;
}

}  // namespace

std::vector<std::optional<engine::Span>> union_first_spans(const Union& u, typed::ClockReading clock,
                                                           std::span<const uint32_t> wanted, std::string_view bytes,
                                                           std::span<const token::Token> tokens, size_t first,
                                                           const AbsentLiterals& absent) {
    if (wanted.empty() || u.members == 0) return std::vector<std::optional<engine::Span>>(wanted.size());
    // Over the whole lex, seeded from `first` on: an anchor on the input's start holds at the
    // input's first token, not at the first one the run seeds at.
    const std::vector<size_t> significant = Stitched::significant_of(tokens);
    const Stitched stream{tokens, significant};
    const size_t from =
        static_cast<size_t>(std::lower_bound(significant.begin(), significant.end(), first) - significant.begin());
    return run_union(u, clock, wanted, bytes, stream, absent, from);
}

std::vector<std::optional<engine::Span>> union_first_spans(const Union& u, typed::ClockReading clock,
                                                           std::span<const uint32_t> wanted, std::string_view bytes,
                                                           const Parts& parts, const AbsentLiterals& absent) {
    PartsCursor stream{&parts};
    return run_union(u, clock, wanted, bytes, stream, absent);
}

}  // namespace vesk::nfa
