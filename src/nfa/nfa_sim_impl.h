// Definitions of the single-pass core's templates. Included only by the translation units that
// instantiate them for a stream form (nfa_sim.cpp for Stitched); everyone else sees the extern
// declarations in nfa_sim.h.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/interrupt.h"
#include "base/work.h"
#include "nfa/nfa_sim.h"
#include "engine/leaf_test.h"
#include "token/byte_simd.h"
#include "token/fxhash.h"
#include "token/magnitude.h"
#include "typed/eval.h"

namespace vesk::nfa {

namespace detail {

inline constexpr const char* SLOT_COUNT_MSG = "index out of range: a thread holds at most eight register slots";
inline constexpr const char* SLOT_INDEX_MSG = "index out of range: a register slot past the slot count";
inline constexpr const char* TOKEN_SPAN_MSG = "a token span lies within the input";

inline std::string_view token_text(std::string_view bytes, std::pair<uint32_t, uint32_t> span) {
    if (span.first > span.second || span.second > bytes.size()) fatal(TOKEN_SPAN_MSG);
    return bytes.substr(span.first, span.second - span.first);
}

// The bytes a register holds, or none when it is unset or bound to no token.
template <SigStream S>
std::optional<std::string_view> register_bytes(const Program& prog, std::string_view name, std::string_view bytes,
                                               S& stream, const size_t* regs, size_t nregs) {
    const auto it = prog.name_slots.find(name);
    if (it == prog.name_slots.end()) return std::nullopt;
    const size_t s = it->second;
    if (s + 1 >= nregs) fatal(SLOT_INDEX_MSG);
    if (regs[s + 1] == UNSET || regs[s] >= regs[s + 1]) return std::nullopt;
    return bytes_between(bytes, stream, regs[s], regs[s + 1]);
}

}  // namespace detail

template <class SameText>
bool RegisterSeen::insert_keyed(size_t pc, const size_t* key_in, const size_t* raw_in, size_t nregs,
                                SameText&& same_text) {
    if (nregs > MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
    if ((count + 1) * 4 > 3 * table.size()) {
        // Every entry of this generation is distinct already: re-placed without comparing.
        std::vector<Entry> old = std::move(table);
        table.assign(std::max<size_t>(old.size() * 2, 64), Entry{});
        count = 0;
        for (const Entry& e : old) {
            if (e.stamp != generation) continue;
            fxhash::FxHasher h(seed);
            h.write(e.pc);
            h.write(e.count);
            for (size_t r : e.regs) h.write(r);
            const size_t mask = table.size() - 1;
            size_t at = h.finish() & mask;
            while (table[at].stamp == generation) at = (at + 1) & mask;
            table[at] = e;
            ++count;
        }
    }
    std::array<size_t, MAX_SLOTS> key;
    key.fill(0);
    std::copy(key_in, key_in + nregs, key.begin());
    fxhash::FxHasher h(seed);
    h.write(pc);
    h.write(nregs);
    for (size_t r : key) h.write(r);
    const size_t mask = table.size() - 1;
    for (size_t at = h.finish() & mask;; at = (at + 1) & mask) {
        Entry& e = table[at];
        if (e.stamp != generation) {
            e.regs = key;
            e.raw.fill(0);
            std::copy(raw_in, raw_in + nregs, e.raw.begin());
            e.count = nregs;
            e.pc = static_cast<uint32_t>(pc);
            e.stamp = generation;
            ++count;
            return true;
        }
        if (e.pc != pc || e.count != nregs || e.regs != key) continue;
        bool same = true;
        for (size_t s = 2; s + 1 < nregs && same; s += 2) {
            if (key[s + 1] == TEXT_KEY) same = same_text(e.raw.data(), raw_in, s);
        }
        if (same) return false;
    }
}

template <SigStream S>
std::string_view bytes_between(std::string_view bytes, S& stream, size_t i, size_t j) {
    if (!(i < j && j <= stream.len())) fatal(STREAM_INDEX_MSG);
    return detail::token_text(bytes, {stream.span(i).first, stream.span(j - 1).second});
}

// What a leaf reads besides its token on this engine: registers from the thread's slots and the
// call's clock; the per-input analyses do not exist here, so the leaves that need them never pass.
template <SigStream S>
struct SlotReader {
    const Program& prog;
    typed::ClockReading call_clock;
    std::string_view bytes;
    S& stream;
    const size_t* regs;
    size_t nregs;

    std::optional<std::string_view> register_text(std::string_view name) {
        return detail::register_bytes(prog, name, bytes, stream, regs, nregs);
    }
    bool relative_magnitude(const ast::MagPred&, float) { return false; }
    bool register_kin(const ast::Atom::RegisterKin&) { return false; }
    bool spectral(const ast::Atom::Spectral&) { return false; }
    bool since(const ast::Atom::Since&, std::string_view, std::string_view) { return false; }
    typed::ClockReading clock() const { return call_clock; }
};

template <SigStream S>
bool atom_matches(const ast::Atom& atom, const Program& prog, typed::ClockReading clock, std::string_view bytes,
                  S& stream, size_t p, const size_t* regs, size_t nregs) {
    using A = ast::Atom;
    if (p >= stream.len()) fatal(STREAM_INDEX_MSG);
    if (nregs > MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
    // The two commonest atoms first, without reading the token's bytes.
    if (const auto* k = atom.as<A::Kind>()) return stream.kind(p) == k->kind;
    if (atom.is<A::Any>()) return true;
    SlotReader<S> reader{prog, clock, bytes, stream, regs, nregs};
    return engine::leaf_matches(atom, engine::LeafToken{stream.kind(p), detail::token_text(bytes, stream.span(p))},
                                reader);
}

template <SigStream S>
size_t ThreadList::longest_token(std::string_view bytes, S& stream) {
    const size_t n = stream.len();
    if (longest && longest->bytes == bytes.data() && longest->size == bytes.size() && longest->tokens == n) {
        return longest->len;
    }
    size_t most = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto [from, to] = stream.span(i);
        most = std::max<size_t>(most, to - from);
    }
    work::add(n);
    longest = Longest{bytes.data(), bytes.size(), n, most};
    return most;
}

// Whether the register at slot s of a thread at position p fails every read under `bounded_slots`
// until bound afresh: its start is set and the tokens from there to its end (bound), or to p (still
// open, or bound to no token), span more bytes than the longest token plus the slack. An end set
// later without a fresh start only lengthens the text.
template <SigStream S>
bool ThreadList::spent_register(const Program& prog, const size_t* regs, size_t s, size_t p, std::string_view bytes,
                                S& stream) {
    // Texts this short are kept by their value: the longest token is looked for only where a
    // text grows past it.
    constexpr size_t SHORT_TEXT = 16;
    const size_t from = regs[s];
    const size_t to = regs[s + 1] != UNSET && regs[s + 1] > from ? regs[s + 1] : p;
    if (from == UNSET || from >= to || to > stream.len()) return false;
    const size_t length = stream.span(to - 1).second - stream.span(from).first;
    if (length <= SHORT_TEXT + prog.bounded_slack) return false;
    return length > longest_token(bytes, stream) + prog.bounded_slack;
}

template <SigStream S>
void ThreadList::add(const Program& prog, size_t pc0, const size_t* regs0, size_t nregs, size_t p,
                     std::string_view bytes, S& stream, const AbsentLiterals& absent) {
    if (nregs > MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
    // The common case after a step: the next instruction waits for a token.
    if (!reads_registers && std::holds_alternative<Inst::Atom>(prog.insts[pc0].v)) {
        if (marks[pc0] == generation) return;
        marks[pc0] = generation;
        if (runs_on && prog.run_len[pc0] != 0) {
            enter_run(prog, pc0, regs0, nregs, p);
            return;
        }
        Thread& t = threads.emplace_back();
        t.pc = pc0;
        t.nregs = nregs;
        copy_slots(t.regs.data(), regs0);
        return;
    }
    const size_t n = stream.len();
    // A depth-first walk with an explicit stack: a Split's preferred branch, with everything it
    // reaches, is added before its other branch, so list order is preference order.
    stack.clear();
    Thread cur;
    cur.pc = pc0;
    cur.nregs = nregs;
    copy_slots(cur.regs.data(), regs0);
    for (bool more = true; more;) {
        for (;;) {
            const size_t pc = cur.pc;
            if (reads_registers) {
                // Where a match started takes no part: of two threads differing only there,
                // the one added first survives.
                // Nor do registers no atom reads; a register bound for good (its text fixed)
                // counts by its text, not by where it was bound: threads that differ only there
                // have the same future, and the one added first is the preferred one.
                std::array<size_t, MAX_SLOTS> key = cur.regs;
                key[0] = 0;
                key[1] = 0;
                bool doomed = false;
                // A register read only for equality with one token (`bounded_slots`) whose text,
                // bound or still growing, is longer than every token fails each read until it is
                // bound afresh, as does the same register of any other thread in that state:
                // those threads count as one. Without this an unbounded run bound and then read
                // back keeps a thread per start alive through the run, quadratic in its length.
                for (size_t s = 2; s + 1 < cur.nregs; s += 2) {
                    if (!(prog.read_slots >> s & 1)) {
                        key[s] = key[s + 1] = 0;
                    } else if (prog.bounded_slots >> s & 1 &&
                               spent_register(prog, cur.regs.data(), s, p, bytes, stream)) {
                        key[s] = key[s + 1] = RegisterSeen::SPENT_KEY;
                        // And where every way on reads it, the thread can never match.
                        doomed = doomed || (!prog.must_read.empty() && (prog.must_read[pc] >> s & 1));
                    } else if (cur.regs[s + 1] != UNSET && cur.regs[s] < cur.regs[s + 1]) {
                        const std::string_view text = bytes_between(bytes, stream, cur.regs[s], cur.regs[s + 1]);
                        fxhash::FxHasher th(seen.seed);
                        th.write(text);
                        key[s] = static_cast<size_t>(th.finish());
                        key[s + 1] = RegisterSeen::TEXT_KEY;
                    }
                }
                auto same_text = [&](const size_t* a, const size_t* b, size_t s) {
                    return bytes_between(bytes, stream, a[s], a[s + 1]) == bytes_between(bytes, stream, b[s], b[s + 1]);
                };
                if (doomed || !seen.insert_keyed(pc, key.data(), cur.regs.data(), cur.nregs, same_text)) break;
            } else {
                if (marks[pc] == generation) break;
                marks[pc] = generation;
            }
            const Inst& inst = prog.insts[pc];
            bool stop = false;
            switch (inst.op()) {
                case Inst::Op::Atom:
                case Inst::Op::Match: {
                    if (runs_on && prog.run_len[pc] != 0) {
                        enter_run(prog, pc, cur.regs.data(), cur.nregs, p);
                        stop = true;
                        break;
                    }
                    Thread& t = threads.emplace_back();
                    t.pc = cur.pc;
                    t.nregs = cur.nregs;
                    copy_slots(t.regs.data(), cur.regs.data());
                    stop = true;
                    break;
                }
                case Inst::Op::Split: {
                    if (!prog.word_jumps.empty() && p < n) {
                        if (const WordJump* w = prog.word_jump_at(pc)) {
                            // Only the branches whose literal accepts this token, in branch order:
                            // the others' threads would die at this token and change nothing.
                            const auto hits =
                                engine::word_list_accepts(*w->words, detail::token_text(bytes, stream.span(p)));
                            if (hits.empty()) {
                                stop = true;
                                break;
                            }
                            for (size_t k = hits.size(); k-- > 1;) {
                                Thread& other = stack.emplace_back();
                                other.pc = w->atoms.at(hits[k]);
                                other.nregs = cur.nregs;
                                copy_slots(other.regs.data(), cur.regs.data());
                            }
                            cur.pc = w->atoms.at(hits[0]);
                            break;
                        }
                    }
                    const auto& s = *std::get_if<Inst::Split>(&inst.v);
                    Thread& other = stack.emplace_back();
                    other.pc = s.y;
                    other.nregs = cur.nregs;
                    copy_slots(other.regs.data(), cur.regs.data());
                    cur.pc = s.x;
                    break;
                }
                case Inst::Op::Jmp: cur.pc = std::get_if<Inst::Jmp>(&inst.v)->to; break;
                case Inst::Op::Save: {
                    const size_t slot = std::get_if<Inst::Save>(&inst.v)->slot;
                    if (slot >= MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
                    cur.regs[slot] = p;
                    cur.pc = pc + 1;
                    break;
                }
                case Inst::Op::Guard: {
                    const auto& g = std::get<Inst::Guard>(inst.v);
                    bool present;
                    if (!absent.empty() && absent.count(g.literal) != 0) {
                        present = false;
                    } else {
                        const size_t from = p < n ? stream.span(p).first : bytes.size();
                        present = byte_simd::find(bytes.substr(std::min(from, bytes.size())), g.literal).has_value();
                    }
                    if (present != g.negated) {
                        cur.pc = pc + 1;
                    } else {
                        stop = true;
                    }
                    break;
                }
                case Inst::Op::Assert: {
                    using K = ast::AnchorKind;
                    const Inst::Assert& a = std::get<Inst::Assert>(inst.v);
                    const K& k = a.kind;
                    bool pass = false;
                    if (p < n) {  // at the end of the stream every anchor fails
                        if (k.is<K::LineStart>()) {
                            pass = line_start_before(bytes, stream.span(p).first);
                        } else if (k.is<K::LineEnd>()) {
                            pass = line_end_after(bytes, stream.span(p).second);
                        } else if (k.is<K::InputStart>()) {
                            pass = p == 0;
                        } else if (k.is<K::InputEnd>()) {
                            pass = p + 1 == n;
                        } else if (k.is<K::Resume>() || k.is<K::ResetStart>()) {
                            pass = true;  // the serial walk applies \G; \K compiles to a Save
                        }
                    }
                    if (a.negated) pass = !pass;
                    if (pass) {
                        cur.pc = pc + 1;
                    } else {
                        stop = true;
                    }
                    break;
                }
            }
            if (stop) break;
        }
        more = !stack.empty();
        if (more) {
            const Thread& top = stack.back();
            cur.pc = top.pc;
            cur.nregs = top.nregs;
            copy_slots(cur.regs.data(), top.regs.data());
            stack.pop_back();
        }
    }
}

// Whether some opening atom accepts the token at p (opening atoms never read registers).
template <SigStream S>
bool opening_accepts(const Program& prog, typed::ClockReading clock, std::string_view bytes, S& stream, size_t p) {
    static constexpr size_t no_regs[2] = {UNSET, UNSET};
    if (prog.opening_by_codes) {
        uint32_t code = 0;
        if constexpr (requires { stream.code(p); }) {
            code = stream.code(p);
        } else {
            code = stream.kind(p).code();
        }
        return code < token::KIND_CODE_COUNT && prog.opening_codes[code];
    }
    if (!prog.opening_words.empty()) {
        const std::string_view text = detail::token_text(bytes, stream.span(p));
        for (size_t w : prog.opening_words)
            if (!engine::word_list_accepts(*prog.word_jumps[w].words, text).empty()) return true;
        for (size_t pc : prog.opening_rest) {
            if (atom_matches(std::get<Inst::Atom>(prog.insts[pc].v).atom, prog, clock, bytes, stream, p, no_regs, 0))
                return true;
        }
        return false;
    }
    for (size_t pc : *prog.opening) {
        if (atom_matches(std::get<Inst::Atom>(prog.insts[pc].v).atom, prog, clock, bytes, stream, p, no_regs, 0))
            return true;
    }
    return false;
}

template <SigStream S>
std::optional<SlotValues> find_leftmost_ending(const Program& prog, std::string_view bytes, S& stream, size_t from,
                                               const AbsentLiterals& absent, size_t last_start, ThreadList& a,
                                               ThreadList& b, DeadRuns* dead, size_t settle_byte) {
    if (prog.slots > MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
    // Only a program that reads no register has futures that depend on pc and position alone.
    if (prog.reads_registers) dead = nullptr;
    if (dead != nullptr) dead->begin();
    a.clear();
    b.clear();
    std::optional<SlotValues> result;
    auto finish = [&]() -> std::optional<SlotValues> {
        if (dead != nullptr && result && result->regs[1] != UNSET) dead->end_with(result->regs[1]);
        return result;
    };
    bool found = false;
    const size_t n = stream.len();
    size_t p = from;
    ThreadList* cur = &a;
    ThreadList* next = &b;
    std::array<size_t, MAX_SLOTS> fresh;
    fresh.fill(UNSET);
    // Runs of one atom step as blocks where no register steers a thread (see `RunBlock`); the
    // lists hand back plain threads to every other caller.
    const bool runs = !prog.reads_registers && prog.run_len.size() == prog.insts.size() && !atom_runs_off();
    struct RunsOn {
        ThreadList& a;
        ThreadList& b;
        bool on;
        RunsOn(ThreadList& x, ThreadList& y, bool o) : a(x), b(y), on(o) { a.runs_on = b.runs_on = on; }
        ~RunsOn() {
            if (!on) return;
            a.runs_on = b.runs_on = false;
            a.clear();
            b.clear();
        }
    } runs_scope(a, b, runs);
    const bool direct_seed = !prog.reads_registers && prog.insts.size() > 1 && !(runs && prog.run_len[1] != 0) &&
                             std::holds_alternative<Inst::Atom>(prog.insts[1].v) &&
                             std::holds_alternative<Inst::Save>(prog.insts[0].v) &&
                             std::get_if<Inst::Save>(&prog.insts[0].v)->slot == 0;
    auto take = [&](const Thread& t) {
        SlotValues v;
        v.regs = t.regs;
        v.count = t.nregs;
        result = v;
    };
    // A thread needs at least `to_match[pc]` more tokens: with fewer left it can never match, and
    // no start is seeded where the entry's figure does not fit in the tokens left.
    const uint32_t* to_match = prog.to_match.size() == prog.insts.size() ? prog.to_match.data() : nullptr;
    if (to_match != nullptr) {
        const size_t need = to_match[0];
        last_start = need > n ? 0 : std::min(last_start, n - need + 1);
    }
    work::Tally tally;
    for (;;) {
        interrupt::poll();
        tally.steps += cur->threads.size() + 1;
        if (!found && cur->threads.empty() && p >= last_start) return finish();
        if (!found && prog.opening && cur->threads.empty()) {
            // Nothing alive: a start here survives its first step only if an opening atom
            // accepts the token, so the tokens none accepts are passed over unseeded.
            const size_t here = p;
            while (p < n && p < last_start && !opening_accepts(prog, a.clock, bytes, stream, p)) ++p;
            if (p >= last_start) return finish();
            // The list's marks are those of the threads that died at `here`: a word list's head
            // marked there answered for that token, not for the one a start is seeded at now.
            if (p != here) cur->clear();
        }
        // Seeded after the threads already there, so earlier starts keep priority.
        if (!found && p < last_start) {
            if (direct_seed) {
                // Save 0 then an Atom: what `add` would do, without its walk. Nothing jumps to
                // instruction 0, so only instruction 1 can be taken already.
                cur->marks[0] = cur->generation;
                if (cur->marks[1] != cur->generation) {
                    cur->marks[1] = cur->generation;
                    Thread& t = cur->threads.emplace_back();
                    t.pc = 1;
                    t.nregs = prog.slots;
                    copy_slots(t.regs.data(), fresh.data());
                    t.regs[0] = p;
                }
            } else {
                cur->add(prog, 0, fresh.data(), prog.slots, p, bytes, stream, absent);
            }
        } else if (cur->threads.empty()) {
            return finish();
        }
        next->clear();
        if (p < n) {
            const token::TokenKind kind_here = stream.kind(p);
            for (const Thread& t : cur->threads) {
                if (t.pc == RUN_BLOCK_PC) {
                    RunBlock& block = cur->blocks[t.regs[0]];
                    // The newest members need the most tokens: those without room go first.
                    while (to_match != nullptr && !block.empty() &&
                           n - p < to_match[block.head + (p - block.newest().entered)]) {
                        block.members.pop_back();
                    }
                    if (block.empty()) continue;
                    const RunMember& lead = block.oldest();
                    const auto& atom = std::get_if<Inst::Atom>(&prog.insts[block.head].v)->atom;
                    const auto* k = atom.as<ast::Atom::Kind>();
                    if (!(k != nullptr
                              ? kind_here == k->kind
                              : atom_matches(atom, prog, a.clock, bytes, stream, p, lead.regs.data(), lead.nregs))) {
                        continue;
                    }
                    // The oldest member, the block's most preferred, leaves at the run's last copy.
                    if (p - lead.entered + 1 == block.len) {
                        next->add(prog, block.head + block.len, lead.regs.data(), lead.nregs, p + 1, bytes, stream,
                                  absent);
                        block.drop_oldest();
                        if (block.empty()) continue;
                    }
                    Thread& moved = next->threads.emplace_back();
                    moved.pc = RUN_BLOCK_PC;
                    moved.nregs = 0;
                    moved.regs[0] = next->blocks.size();
                    next->blocks.push_back(std::move(block));
                    continue;
                }
                const Inst& inst = prog.insts[t.pc];
                if (const auto* at = std::get_if<Inst::Atom>(&inst.v)) {
                    if (to_match != nullptr && n - p < to_match[t.pc]) continue;
                    if (dead != nullptr) {
                        if (dead->dead(t.pc, p)) continue;
                        dead->note(t.pc, p);
                    }
                    // Kind atoms, the commonest, are answered here from the kind read once a step.
                    const auto* k = at->atom.as<ast::Atom::Kind>();
                    if (k != nullptr
                            ? kind_here == k->kind
                            : atom_matches(at->atom, prog, a.clock, bytes, stream, p, t.regs.data(), t.nregs)) {
                        next->add(prog, t.pc + 1, t.regs.data(), t.nregs, p + 1, bytes, stream, absent);
                    }
                } else {
                    // The first Match wins and cuts every less preferred thread.
                    take(t);
                    found = true;
                    if (settle_byte != SIZE_MAX && p > from && stream.span(p - 1).second == settle_byte) {
                        return finish();
                    }
                    break;
                }
            }
        } else {
            for (const Thread& t : cur->threads) {
                if (t.pc != RUN_BLOCK_PC && std::holds_alternative<Inst::Match>(prog.insts[t.pc].v)) {
                    take(t);
                    break;
                }
            }
            return finish();
        }
        ++p;
        std::swap(cur, next);
    }
}

template <SigStream S>
engine::Regs resolve_captures(const Program& prog, const size_t* v, size_t count, S& stream) {
    std::array<engine::Span, MAX_SLOTS> spans{};
    size_t k = 0;
    for (const auto& [name, s] : prog.name_slots) {  // ascending name order
        if (s + 1 >= count) fatal(detail::SLOT_INDEX_MSG);
        if (k >= spans.size()) fatal(detail::SLOT_COUNT_MSG);
        if (v[s + 1] == UNSET || v[s] >= v[s + 1]) {
            spans[k++] = engine::Span{0, 0};
        } else {
            spans[k++] = span_between(stream, v[s], v[s + 1]);
        }
    }
    const std::span<const engine::Span> out(spans.data(), k);
    return k <= 2 ? engine::Regs::inline_of(out) : engine::Regs::shared_of(out);
}

}  // namespace vesk::nfa
