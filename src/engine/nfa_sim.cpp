/*
 * Holds the line-edge tests of the thread simulation and the bookkeeping that empties its tables
 * between uses. `RegisterSeen` is an open-addressing set of program positions with their
 * registers, and `ThreadList` clears it along with its own marks when registers are read. Both
 * clear by raising a generation number, so older stamps count as absent and no table is swept
 * until the number wraps.
 */
#include "engine/nfa_sim_impl.h"
#include "token/fxhash.h"

namespace vesk::nfa {

namespace {

bool blank(unsigned char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// Walks back over blanks to a newline or the start of the input. In "a\n  b", the b at offset 4
// passes two spaces and meets the newline, so it holds.
bool line_start_before(std::string_view bytes, uint32_t token_start) {
    for (size_t i = std::min<size_t>(token_start, bytes.size()); i > 0; --i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i - 1]);
        if (c == '\n') return true;
        if (!blank(c)) return false;
    }
    return true;
}

// A carriage return counts as blank, so "\r\n" also ends a line; a token ending at the end of the
// input holds at once.
bool line_end_after(std::string_view bytes, uint32_t token_end) {
    for (size_t i = token_end; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') return true;
        if (!blank(c)) return false;
    }
    return true;
}

RegisterSeen::RegisterSeen() : seed(fxhash::process_key()) {}

void RegisterSeen::clear() {
    count = 0;
    // After a wrap, old stamps could match a coming generation, so they are zeroed and counting
    // restarts at 1, leaving 0 to mean unused.
    if (++generation == 0) {
        for (Entry& e : table) e.stamp = 0;
        generation = 1;
    }
}

bool RegisterSeen::insert(size_t pc, const size_t* regs, size_t nregs) {
    // Keeps the load at three quarters or less, since probing ends only at an unused slot or an
    // equal key: 64 slots take 48 entries before doubling. Doubling also preserves the
    // power-of-two size the mask needs.
    if ((count + 1) * 4 > 3 * table.size()) {
        std::vector<Entry> old = std::move(table);
        table.assign(old.size() * 2, Entry{});
        count = 0;
        for (const Entry& e : old) {
            // Stale entries are dropped here, and these inserts rebuild `count`.
            if (e.stamp == generation) insert(e.pc, e.regs.data(), e.count);
        }
    }
    if (nregs > MAX_SLOTS) fatal(detail::SLOT_COUNT_MSG);
    // Zero padding lets whole arrays be hashed and compared; `nregs` is part of the key so that a
    // shorter set differs from one ending in zeros.
    std::array<size_t, MAX_SLOTS> key;
    key.fill(0);
    std::copy(regs, regs + nregs, key.begin());
    fxhash::FxHasher h(seed);
    h.write(pc);
    h.write(nregs);
    for (size_t r : key) h.write(r);
    const size_t mask = table.size() - 1;
    for (size_t at = h.finish() & mask;; at = (at + 1) & mask) {
        Entry& e = table[at];
        // A stale slot ends the probe like an empty one: entries are never removed singly, so no
        // live match lies beyond it.
        if (e.stamp != generation) {
            e.regs = key;
            e.count = nregs;
            e.pc = static_cast<uint32_t>(pc);
            e.stamp = generation;
            ++count;
            return true;
        }
        if (e.pc == pc && e.count == nregs && e.regs == key) return false;
    }
}

ThreadList ThreadList::make(size_t inst_count, bool reads_registers) {
    ThreadList l;
    l.marks.assign(inst_count, 0);
    l.reads_registers = reads_registers;
    return l;
}

void ThreadList::clear() {
    threads.clear();
    if (++generation == 0) {
        std::fill(marks.begin(), marks.end(), 0);
        generation = 1;
    }
    if (reads_registers) seen.clear();
}

// Callers that see only the declarations link against these instantiations, so a changed template
// signature must be changed here too.
template void ThreadList::add<Stitched>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                        Stitched&, const AbsentLiterals&);
template void ThreadList::add<const Stitched>(const Program&, size_t, const size_t*, size_t, size_t,
                                              std::string_view, const Stitched&, const AbsentLiterals&);
template std::optional<SlotValues> find_leftmost_ending<Stitched>(const Program&, std::string_view, Stitched&,
                                                                  size_t, const AbsentLiterals&, size_t,
                                                                  ThreadList&, ThreadList&);
template std::optional<SlotValues> find_leftmost_ending<const Stitched>(const Program&, std::string_view,
                                                                        const Stitched&, size_t,
                                                                        const AbsentLiterals&, size_t, ThreadList&,
                                                                        ThreadList&);
template bool atom_matches<Stitched>(const ast::Atom&, const Program&, std::string_view, Stitched&, size_t,
                                     const size_t*, size_t);
template bool atom_matches<const Stitched>(const ast::Atom&, const Program&, std::string_view, const Stitched&,
                                           size_t, const size_t*, size_t);
template std::string_view bytes_between<Stitched>(std::string_view, Stitched&, size_t, size_t);
template std::string_view bytes_between<const Stitched>(std::string_view, const Stitched&, size_t, size_t);
template engine::Regs resolve_captures<Stitched>(const Program&, const size_t*, size_t, Stitched&);
template engine::Regs resolve_captures<const Stitched>(const Program&, const size_t*, size_t, const Stitched&);

}  // namespace vesk::nfa
