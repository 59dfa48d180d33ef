// Per-anchor parallel attempts over a contiguous lex or over the parts of a parallel lex.
#include "nfa/nfa_anchor.h"

#include <algorithm>
#include <optional>
#include <vantrel/par_iter.h>

#include "base/narrow.h"
#include "base/threads.h"
#include "token/byte_simd.h"
#include "token/trace.h"

namespace vesk::nfa {

namespace {

thread_local std::vector<uint32_t> HELD_ENDS;

constexpr size_t SPLIT_SEARCH_BYTES = 2097152;

constexpr size_t MAX_SEARCHED_OPENINGS = 16;

// A contiguous lex: every leaf reads the same view.
struct StitchedSource {
    const Stitched& stream;
    Stitched reader() const { return stream; }
    size_t total() const { return stream.len(); }
    size_t first_at_or_after(uint32_t offset) const {
        const auto it = std::partition_point(stream.significant.begin(), stream.significant.end(),
                                             [&](size_t t) { return stream.tokens[t].start < offset; });
        return static_cast<size_t>(it - stream.significant.begin());
    }
};

// Parts: every leaf makes its own cursor.
struct PartsSource {
    const Parts& parts;
    PartsCursor reader() const { return PartsCursor{&parts}; }
    size_t total() const { return parts.len(); }
    size_t first_at_or_after(uint32_t offset) const { return first_at_or_after_over_parts(parts, offset); }
};

template <class Reader>
bool admitted(const std::optional<std::vector<const ast::Atom*>>& atoms, const Program& prog, typed::ClockReading clock,
              std::string_view bytes, Reader& r, size_t a) {
    if (!atoms) return true;
    if (a >= r.len()) return false;
    return opening_accepts(prog, clock, bytes, r, a);
}

// Whether the anchors are found by one byte search per opening literal. A long list of words
// opens through the program's word index instead: a lookup per token costs the same whatever
// the list's length, where a search per word reads the input once per word.
bool searches_each_opening(const Program& prog, size_t literals) {
    return literals <= MAX_SEARCHED_OPENINGS || prog.opening_words.empty();
}

// The end of the anchored attempt's match at a, 0 when it finds none or only an empty one.
template <class Reader>
uint32_t attempt_at(const Program& prog, std::string_view bytes, Reader& r, size_t a, const AbsentLiterals& absent,
                    ThreadList& x, ThreadList& y) {
    const auto m = find_leftmost_ending(prog, bytes, r, a, absent, a + 1, x, y);
    if (!m || !(m->regs[0] < m->regs[1])) return 0;
    return to_u32(m->regs[1], "a token index within the stored width");
}

template <class Source>
void fill_at_literal_hits(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Source& src,
                          const std::optional<std::vector<const ast::Atom*>>& atoms,
                          const std::vector<OpeningLiteral>& literals, const AbsentLiterals& absent, size_t f, size_t t,
                          std::span<uint32_t> ends) {
    if (f >= t) return;
    std::vector<size_t> hits;
    {
        auto phase = trace::Phase::begin("the single pass: the search for the opening literals");
        auto r = src.reader();
        const size_t from = r.span(f).first;
        const std::string_view hay = bytes.substr(from, r.span(t - 1).second - from);
        for (const OpeningLiteral& lit : literals) {
            std::vector<size_t> found;
            if (hay.size() >= SPLIT_SEARCH_BYTES) {
                trace::rung("find all", "split across the cores", hay.size());
                found = byte_simd::find_all_across(hay, lit.needle, lit.folded);
            } else {
                trace::rung("find all", "one pass, under the split's size", hay.size());
                found = byte_simd::find_all_one_pass(hay, lit.needle, lit.folded);
            }
            for (size_t o : found) hits.push_back(from + o);
        }
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
    trace::counted("the single pass: hits of the opening literals", hits.size());

    struct Hit {
        uint32_t anchor = 0;
        uint32_t end = 0;
        bool present = false;
    };
    std::vector<Hit> results(hits.size());
    if (!hits.empty()) {
        auto phase = trace::Phase::begin("the single pass: the attempts at the hits");
        const size_t total = src.total();
        vantrel::sched::par_iter::fill_indexed(
            vantrel::sched::plan::JobPlan::make(to_u32(hits.size(), "a hit count within the stored width"))
                .with_leaf_shape(0),
            std::span<Hit>(results), threads::leaf_items(hits.size(), 64), [&](uint64_t first, std::span<Hit> out) {
                auto r = src.reader();
                auto x = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
                auto y = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
                for (size_t k = 0; k < out.size(); ++k) {
                    const size_t hit = hits[first + k];
                    const size_t a = src.first_at_or_after(static_cast<uint32_t>(hit));
                    if (a < f || a >= t || a >= total || r.span(a).first != hit) continue;
                    if (!admitted(atoms, prog, clock, bytes, r, a)) continue;
                    out[k] = Hit{static_cast<uint32_t>(a), attempt_at(prog, bytes, r, a, absent, x, y), true};
                }
            });
    }
    uint64_t admitted_count = 0;
    for (const Hit& h : results) {
        if (!h.present) continue;
        ++admitted_count;
        if (h.end != 0) ends[h.anchor - f] = h.end;
    }
    trace::counted("the single pass: anchors the hits admit", admitted_count);
}

template <class Source>
void fill_ends(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Source& src,
               const AbsentLiterals& absent, size_t f, std::span<uint32_t> ends) {
    const size_t total = src.total();
    if (f + ends.size() > total) fatal(STREAM_INDEX_MSG);
    const auto atoms = opening_atoms(prog);
    if (atoms) {
        if (const auto literals = opening_needles(*atoms); literals && searches_each_opening(prog, literals->size())) {
            fill_at_literal_hits(prog, clock, bytes, src, atoms, *literals, absent, f, std::min(total, f + ends.size()),
                                 ends);
            return;
        }
    }
    if (ends.empty()) return;
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(ends.size(), "a token index within the stored width")), ends,
        threads::leaf_items(ends.size(), 64), [&](uint64_t first, std::span<uint32_t> out) {
            auto r = src.reader();
            auto x = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
            auto y = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
            for (size_t k = 0; k < out.size(); ++k) {
                const size_t a = f + static_cast<size_t>(first) + k;
                out[k] = admitted(atoms, prog, clock, bytes, r, a) ? attempt_at(prog, bytes, r, a, absent, x, y) : 0;
            }
        });
}

}  // namespace

void anchor_ends_across(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                        const AbsentLiterals& absent, size_t first, std::span<uint32_t> ends) {
    fill_ends(prog, clock, bytes, PartsSource{parts}, absent, first, ends);
}

void anchor_ends_stitched(const Program& prog, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, const AbsentLiterals& absent, size_t first,
                          std::span<uint32_t> ends) {
    fill_ends(prog, clock, bytes, StitchedSource{stream}, absent, first, ends);
}

std::vector<uint32_t> take_held_ends() { return std::exchange(HELD_ENDS, {}); }
void put_held_ends(std::vector<uint32_t>&& ends) { HELD_ENDS = std::move(ends); }

}  // namespace vesk::nfa
