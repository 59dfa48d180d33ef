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

// The fewest tokens a stretch of a parallel sweep takes.
constexpr size_t MIN_STRETCH_TOKENS = 2048;

// The match one search of a sweep found.
struct Found {
    size_t start = 0;
    size_t end = 0;
};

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

// Where a serial sweep goes on after a search from `from` found a match at start..end: past it,
// or one token past an empty one (no \K or \G reaches here).
size_t next_after(size_t start, size_t end) { return start < end ? end : start + 1; }

// One search of the sweep from p, seeding starts before `stop` only: the match of the leftmost
// start in p..stop that has one, which is the unrestricted search's whenever one starts there.
template <class Reader>
std::optional<Found> search_before(const Program& prog, std::string_view bytes, Reader& r, size_t p, size_t stop,
                                   const AbsentLiterals& absent, ThreadList& x, ThreadList& y, DeadRuns& dead) {
    const auto m = find_leftmost_ending(prog, bytes, r, p, absent, stop, x, y, &dead);
    if (!m) return std::nullopt;
    return Found{m->regs[0], m->regs[1]};
}

// The sweep's searches from f with starts before t, every one of them (empty matches too: they
// tell where the sweep went on).
template <class Reader>
void sweep_chunk(const Program& prog, typed::ClockReading clock, std::string_view bytes, Reader& r,
                 const AbsentLiterals& absent, size_t f, size_t t, std::vector<Found>& out) {
    auto x = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    auto y = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    auto dead = DeadRuns::make(prog.insts.size());
    for (size_t p = f; p < t;) {
        const auto found = search_before(prog, bytes, r, p, t, absent, x, y, dead);
        if (!found) return;
        out.push_back(*found);
        p = next_after(found->start, found->end);
    }
}

// The serial sweep over starts f..t cut into `chunks` stretches, each swept on the scheduler from
// its own first token. A stretch's sweep agrees with the whole sweep from the first search whose
// start the whole sweep also searches from: the whole sweep enters a stretch at q, and where q
// lies between a search's origin and its match's start, that search and every later one are the
// whole sweep's. Where q falls inside a match the stretch's sweep took, the searches from q are
// run here, one by one, until one lands on such a place again (or leaves the stretch).
template <class Source>
size_t sweep_stretches(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Source& src,
                       const AbsentLiterals& absent, size_t f, size_t t, size_t chunks,
                       std::vector<std::pair<size_t, size_t>>& out) {
    if (f >= t) return f;
    chunks = std::clamp<size_t>(chunks, 1, t - f);
    auto cut = [&](size_t k) { return f + (t - f) * k / chunks; };
    std::vector<std::vector<Found>> found(chunks);
    if (chunks == 1) {
        auto r = src.reader();
        sweep_chunk(prog, clock, bytes, r, absent, f, t, found[0]);
    } else {
        vantrel::sched::par_iter::fill_indexed(
            vantrel::sched::plan::JobPlan::make(to_u32(chunks, "a stretch count within the stored width"))
                .with_leaf_shape(0),
            std::span<std::vector<Found>>(found), 1, [&](uint64_t first, std::span<std::vector<Found>> slice) {
                auto r = src.reader();
                for (size_t k = 0; k < slice.size(); ++k) {
                    const size_t c = static_cast<size_t>(first) + k;
                    sweep_chunk(prog, clock, bytes, r, absent, cut(c), cut(c + 1), slice[k]);
                }
            });
    }
    std::optional<ThreadList> x, y;
    std::optional<DeadRuns> dead;
    auto r = src.reader();
    size_t q = f;
    for (size_t k = 0; k < chunks; ++k) {
        const size_t lo = cut(k);
        const size_t hi = cut(k + 1);
        q = std::max(q, lo);
        const std::vector<Found>& mine = found[k];
        size_t i = 0;
        while (q < hi) {
            while (i < mine.size() && mine[i].start < q) ++i;
            const size_t origin = i == 0 ? lo : next_after(mine[i - 1].start, mine[i - 1].end);
            if (origin <= q) {
                // In step with the stretch's sweep: its searches from i on are the whole sweep's.
                for (; i < mine.size(); ++i) {
                    if (mine[i].start < mine[i].end) out.emplace_back(mine[i].start, mine[i].end);
                    q = next_after(mine[i].start, mine[i].end);
                }
                break;
            }
            if (!x) {
                x = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
                y = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
                dead = DeadRuns::make(prog.insts.size());
            }
            const auto m = search_before(prog, bytes, r, q, hi, absent, *x, *y, *dead);
            if (!m) {
                q = hi;
                break;
            }
            if (m->start < m->end) out.emplace_back(m->start, m->end);
            q = next_after(m->start, m->end);
        }
    }
    return std::max(q, t);
}

// Stretches for the workers: about four a worker, so that one that finishes early takes more, and
// none so short that setting up its sweep and mending its seam outweigh it. One worker sweeps the
// whole range in one stretch: the serial sweep itself.
size_t stretch_count(size_t tokens) {
    const size_t width = threads::pool_width();
    if (width <= 1) return 1;
    return std::max<size_t>(1, std::min(4 * width, tokens / MIN_STRETCH_TOKENS));
}

template <class Source>
size_t leftmost_over(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Source& src,
                     const AbsentLiterals& absent, size_t f, size_t t, std::vector<std::pair<size_t, size_t>>& out) {
    const size_t total = src.total();
    if (f > t || t > total) fatal(STREAM_INDEX_MSG);
    const auto atoms = opening_atoms(prog);
    if (atoms) {
        if (const auto literals = opening_needles(*atoms); literals && searches_each_opening(prog, literals->size())) {
            // An attempt at each hit of a literal: the hits are found by a byte search, far
            // fewer than the tokens a sweep would step over.
            std::vector<uint32_t> ends = take_held_ends();
            ends.assign(t - f, 0);
            fill_at_literal_hits(prog, clock, bytes, src, atoms, *literals, absent, f, t, ends);
            const size_t next = select_leftmost(ends, f, [&](size_t s, size_t e) { out.emplace_back(s, e); });
            put_held_ends(std::move(ends));
            return next;
        }
    }
    return sweep_stretches(prog, clock, bytes, src, absent, f, t, stretch_count(t - f), out);
}

}  // namespace

size_t leftmost_across(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                       const AbsentLiterals& absent, size_t first, size_t last,
                       std::vector<std::pair<size_t, size_t>>& out) {
    return leftmost_over(prog, clock, bytes, PartsSource{parts}, absent, first, last, out);
}

size_t leftmost_stitched(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Stitched& stream,
                         const AbsentLiterals& absent, size_t first, size_t last,
                         std::vector<std::pair<size_t, size_t>>& out) {
    return leftmost_over(prog, clock, bytes, StitchedSource{stream}, absent, first, last, out);
}

size_t sweep_in_stretches(const Program& prog, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, const AbsentLiterals& absent, size_t first, size_t last,
                          size_t stretches, std::vector<std::pair<size_t, size_t>>& out) {
    return sweep_stretches(prog, clock, bytes, StitchedSource{stream}, absent, first, last, stretches, out);
}

size_t sweep_in_stretches(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                          const AbsentLiterals& absent, size_t first, size_t last, size_t stretches,
                          std::vector<std::pair<size_t, size_t>>& out) {
    return sweep_stretches(prog, clock, bytes, PartsSource{parts}, absent, first, last, stretches, out);
}

std::vector<uint32_t> take_held_ends() { return std::exchange(HELD_ENDS, {}); }
void put_held_ends(std::vector<uint32_t>&& ends) { HELD_ENDS = std::move(ends); }

}  // namespace vesk::nfa
