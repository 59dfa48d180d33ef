#include "scan/pattern_set.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "accel/byte_reader.h"
#include "accel/byte_routes.h"
#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_sim.h"
#include "nfa/nfa_walk.h"
#include "nfa/sig_stream.h"
#include "token/trace.h"
#include "lang/nfa_analysis.h"
#include "scan/routes.h"
#include "scan/scan.h"
#include "scan/settle_point.h"
#include "scan/shaping.h"
#include "scan/strategy.h"
#include "values/civil.h"

namespace vesk::pattern_set {

using engine::Match;
using engine::Span;

namespace {

constexpr size_t FIRST_PIECE = 65536;
constexpr uint64_t BLOOM_FROM_LITERALS = 1024;
// The union members a scan's single passes must share before one union run asks which match.
constexpr size_t UNION_ASKED_FROM = 4;
constexpr uint8_t FIRST_LIBRARY_ID = 128;

bool names_library(const ast::Pattern& p) {
    std::vector<uint8_t> ids;
    p.custom_kinds(ids);
    return std::any_of(ids.begin(), ids.end(), [](uint8_t id) { return id >= FIRST_LIBRARY_ID; });
}

// The significant tokens a prefix must keep after a match: the most a match takes, at least one.
size_t bound_of(const ast::Pattern& p) {
    const std::optional<size_t> n = nfa::bounded_max_len(p);
    return n && *n > 0 ? *n : 1;
}

bool union_eligible(const compiled::CompiledPattern& p) {
    if (nfa::chained(p.tree) || p.tree.mentions_reset_start() || names_library(p.tree)) return false;
    if (!p.program || p.program->reads_registers) return false;
    return nfa::opening_counters(*p.program).has_value();
}

LiteralNeeds build_needs(const std::vector<Member>& members) {
    LiteralNeeds n;
    n.members.resize(members.size());
    n.library.resize(members.size());
    std::vector<std::vector<uint32_t>> keys(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const compiled::CompiledPattern& p = *members[i];
        n.lists = n.lists || p.has_list_registers;
        n.library[i] = names_library(p.tree);
        // A library member is lexed under the library's shapes and never asks its routes.
        if (p.library || n.library[i]) continue;
        LiteralNeeds::Needs& needs = n.members[i];
        const std::string* longest = nullptr;
        for (const std::string& lit : p.routes.required.literals) {
            if (lit.empty()) continue;
            needs.all_of.push_back(n.index.add(lit, false));
            if (!longest || lit.size() > longest->size()) longest = &lit;
        }
        for (const std::string& needle : p.routes.required.folded) needs.all_of.push_back(n.index.add(needle, true));
        for (const bool folded : {false, true}) {
            const engine::routes::WordLiteralRoute* route = p.routes.word_literals(folded);
            if (!route || route->literals.list.empty()) continue;
            const std::vector<std::string>& words = route->literals.list;
            // An empty word makes the route decline, so its absence rules nothing out.
            if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); })) continue;
            std::vector<uint32_t> group;
            for (const std::string& w : words) group.push_back(n.index.add(w, folded));
            needs.any_of.push_back(std::move(group));
        }
        if (longest) {
            keys[i].push_back(n.index.add(*longest, false));
        } else if (!needs.any_of.empty()) {
            keys[i] = *std::min_element(needs.any_of.begin(), needs.any_of.end(),
                                        [](const auto& a, const auto& b) { return a.size() < b.size(); });
        }
    }
    n.index.seal();
    n.keyed.resize(n.index.size());
    for (uint32_t i = 0; i < members.size(); ++i) {
        if (keys[i].empty()) n.unkeyed.push_back(i);
        for (uint32_t id : keys[i])
            if (n.keyed[id].empty() || n.keyed[id].back() != i) n.keyed[id].push_back(i);
    }
    return n;
}

// Each thread keeps the hits of its calls' literal searches, reset after use, so a call neither
// allocates them nor clears more than it found.
struct HeldHits {
    prefilter::LiteralHits hits;
    HeldHits() {
        thread_local std::vector<prefilter::LiteralHits> held;
        if (!held.empty()) {
            hits = std::move(held.back());
            held.pop_back();
        }
        pool = &held;
    }
    ~HeldHits() {
        hits.reset();
        pool->push_back(std::move(hits));
    }
    HeldHits(const HeldHits&) = delete;
    HeldHits& operator=(const HeldHits&) = delete;
    std::vector<prefilter::LiteralHits>* pool = nullptr;
};

bool needs_met(const LiteralNeeds::Needs& needs, const prefilter::LiteralHits& hits) {
    for (uint32_t id : needs.all_of)
        if (!hits.has(id)) return false;
    for (const std::vector<uint32_t>& group : needs.any_of)
        if (std::none_of(group.begin(), group.end(), [&](uint32_t id) { return hits.has(id); })) return false;
    return true;
}

// The tree and program that walk a member's spans over a lex: its own, or, where the single pass
// refuses it for its names alone, those of its copy without bindings, whose spans are its own (the
// registers are read after, as before). A null program: the set engine walks the tree.
struct SpanWalker {
    const ast::Pattern& tree;
    const nfa::Program* program;
};
SpanWalker span_walker(const compiled::CompiledPattern& p, typed::ClockReading clock) {
    if (p.program) return {p.tree, &*p.program};
    if (const std::optional<compiled::PlainRoad> plain = compiled::plain_road(p, clock))
        return {plain->subject.tree, plain->subject.runnable};
    return {p.tree, nullptr};
}

// The union of the members that can run fused, their slots filled in; none when none can.
std::optional<nfa::Union> fuse_members(const PatternSet& set, std::vector<std::optional<uint32_t>>& slots) {
    std::vector<const nfa::Program*> programs;
    for (size_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        if (!union_eligible(p)) continue;
        if (programs.size() >= std::numeric_limits<uint32_t>::max()) fatal(SET_SIZE_MSG);
        slots[i] = static_cast<uint32_t>(programs.size());
        programs.push_back(&*p.program);
    }
    if (programs.empty()) return std::nullopt;
    return nfa::build_union(programs);
}

Together build_together(const PatternSet& set) {
    Together t;
    t.slots.assign(set.patterns.size(), std::nullopt);
    for (const Member& m : set.patterns) t.required_literals += m->routes.required.literals.size();
    t.window_plans.resize(set.patterns.size());
    t.facts.reserve(set.patterns.size());
    for (const Member& m : set.patterns) {
        const ast::Pattern& tree = m->tree;
        t.facts.push_back(Together::MemberFacts{nfa::chained(tree) || tree.mentions_reset_start() ||
                                                    tree.mentions_stream_end_anchor() || tree.depends_on_whole_input(),
                                                bound_of(tree)});
    }
    t.guards.resize(set.patterns.size());
    t.opening_texts.resize(set.patterns.size());
    for (size_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        prefilter::collect_guard_literals(p.tree, t.guards[i]);
        // No clause of the walker is read here: any clock reading serves.
        const SpanWalker walker = span_walker(p, typed::ClockReading{});
        if (!walker.program || nfa::chained(p.tree) || p.tree.mentions_reset_start()) continue;
        const std::optional<std::vector<const ast::Atom*>> atoms = nfa::opening_atoms(*walker.program);
        if (atoms) t.opening_texts[i] = nfa::opening_literals(*atoms);
    }
    if (!set.shaped)
        for (size_t i = 0; i < set.patterns.size(); ++i)
            if (!set.needs->library[i]) t.window_plans[i] = prefilter::literal_window_plan(set.patterns[i]->tree);
    if (set.fuse) t.fused = fuse_members(set, t.slots);
    t.roads.reserve(set.patterns.size());
    for (size_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        const Together::MemberFacts& facts = t.facts[i];
        SharedLexRoad road;
        road.bound = facts.bound;
        if (p.library || set.needs->library[i] || facts.general) {
            road.kind = SharedLexRoad::Kind::OwnLadder;
        } else if (t.slots[i]) {
            road.kind = SharedLexRoad::Kind::InUnion;
            road.slot = *t.slots[i];
        } else if (p.program) {
            road.kind = SharedLexRoad::Kind::OwnProgram;
        }
        t.roads.push_back(road);
    }
    t.settles_in_slabs.assign(set.patterns.size(), false);
    for (size_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        if (set.shaped || !p.slab_reach || p.library || p.working || set.needs->library[i]) continue;
        t.settles_in_slabs[i] = true;
        t.slab_reach = std::max(t.slab_reach.value_or(0), *p.slab_reach);
        t.largest_slab = std::min(t.largest_slab, compiled::largest_slab(p));
    }
    return t;
}

std::optional<prefilter::BloomFilter> bloom_for(const PatternSet& set, std::string_view input) {
    if (!set.bloom || together(set).required_literals <= BLOOM_FROM_LITERALS) return std::nullopt;
    return prefilter::BloomFilter::build(input);
}

// The matches of one member with no registers to resolve: bare spans.
void append_bare(std::vector<MemberMatch>& out, uint32_t i, std::span<const Span> spans) {
    for (const Span& s : spans) out.push_back({i, Match{engine::Regs::none(), s.start, s.end, nullptr, std::nullopt}});
}

// Room for `more` entries, growing geometrically: many members each appending their few would
// otherwise reallocate the whole list once per member.
void make_room(std::vector<HeldMatches::Entry>& entries, size_t more) {
    const size_t need = entries.size() + more;
    if (need > entries.capacity()) entries.reserve(std::max(need, 2 * entries.capacity()));
}

void append_bare(HeldMatches& out, uint32_t i, std::span<const Span> spans) {
    make_room(out.entries, spans.size());
    for (const Span& s : spans) out.entries.push_back({i, s, HeldMatches::BARE});
}

void append_all(HeldMatches& out, uint32_t i, std::vector<Match> matches) {
    make_room(out.entries, matches.size());
    for (Match& m : matches) {
        out.entries.push_back({i, Span{to_u32(m.start), to_u32(m.end)}, to_u32(out.full.size())});
        out.full.push_back(std::move(m));
    }
}

// By (start, end, member), each member's own order kept among equal keys. A set whose one member
// found everything is in that order already, and is left as it is.
void sort_by_position(HeldMatches& held) {
    using Entry = HeldMatches::Entry;
    auto before = [](const Entry& a, const Entry& b) {
        return std::tie(a.span.start, a.span.end, a.member) < std::tie(b.span.start, b.span.end, b.member);
    };
    if (std::is_sorted(held.entries.begin(), held.entries.end(), before)) return;
    std::stable_sort(held.entries.begin(), held.entries.end(), before);
}

template <class Pair>
void sort_by_position(std::vector<Pair>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        const size_t as = a.second.start, ae = a.second.end, bs = b.second.start, be = b.second.end;
        if (as != bs) return as < bs;
        if (ae != be) return ae < be;
        return a.first < b.first;
    });
}

// One lex of the whole input for every member that walks it: plain, or under the set's shapes.
lexer::TokenList lex_piece(std::string_view input, size_t start, size_t end);

lexer::TokenList shared_lex(const PatternSet& set, std::string_view input) {
    if (set.shaped) return engine::shaping::lex_under(input, set.shapes);
    return lex_piece(input, 0, input.size());
}

// The tokens of input[start, end) lexed alone (in parallel when large), offsets into the input.
lexer::TokenList lex_piece(std::string_view input, size_t start, size_t end) {
    parallel_lex::TokenWorkspace ws = parallel_lex::take_held_tokens();
    parallel_lex::lex_parallel_into(input.substr(start, end - start), ws);
    lexer::TokenList tokens = std::move(ws.tokens);
    ws.tokens = {};
    parallel_lex::put_held_tokens(std::move(ws));
    const uint32_t by = to_u32(start);
    for (token::Token& t : tokens) {
        t.start += by;
        t.end += by;
    }
    return tokens;
}

// The member's walk over the shared lex from significant index `from`: every span, or the first.
std::vector<Span> walk_spans(const compiled::CompiledPattern& p, typed::ClockReading clock, std::string_view input,
                             std::span<const token::Token> tokens, const nfa::Stitched& stream, size_t from_sig,
                             size_t from_token, bool first_only) {
    const SpanWalker walker = span_walker(p, clock);
    if (!walker.program) {
        // The member's looser copy over the same lex: where it finds nothing from here, neither
        // does the set engine's walk from every start.
        if (p.relaxed) {
            auto loose = nfa::SerialWalk<nfa::Stitched>::over_stream_program(p.relaxed->tree, p.relaxed->program, clock,
                                                                             input, stream);
            loose.position = from_sig;
            if (!loose.next_span(input)) return {};
        }
        std::vector<Span> spans = engine::scan_tokens_from(p.tree, input, tokens, from_token);
        if (first_only && spans.size() > 1) spans.resize(1);
        return spans;
    }
    auto walk = nfa::SerialWalk<nfa::Stitched>::over_stream_program(walker.tree, *walker.program, clock, input, stream);
    walk.position = from_sig;
    std::vector<Span> spans;
    while (std::optional<Span> s = walk.next_span(input)) {
        spans.push_back(*s);
        if (first_only) break;
    }
    return spans;
}

// The starts of every match of members whose matches all begin with one of a few literal
// tokens, from one pass over the shared lex: each such member is then tried only where one of its
// literals stands, as a sweep of its own would find nothing anywhere else. Other members get none.
struct LiteralStarts {
    // By place in the walk.
    std::vector<std::optional<std::vector<size_t>>> per_member;
};

LiteralStarts literal_starts(const PatternSet& set, const std::vector<uint32_t>& walk, std::string_view input,
                             const nfa::Stitched& stream) {
    LiteralStarts out;
    out.per_member.resize(walk.size());
    const Together& together_facts = together(set);
    std::unordered_map<std::string_view, std::vector<uint32_t>, nfa::TextHash, std::equal_to<>> by_text;
    std::array<uint64_t, 64 * 256 / 64> heads{};
    for (uint32_t k = 0; k < walk.size(); ++k) {
        const std::optional<std::vector<std::string>>& texts = together_facts.opening_texts[walk[k]];
        if (!texts) continue;
        out.per_member[k].emplace();
        for (const std::string& t : *texts) {
            std::vector<uint32_t>& list = by_text[t];
            if (list.empty() || list.back() != k) list.push_back(k);
            const size_t bit = nfa::literal_head(t);
            heads[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
    }
    if (by_text.empty()) return out;
    for (size_t pos = 0; pos < stream.len(); ++pos) {
        const auto [start, end] = stream.span(pos);
        const std::string_view text = input.substr(start, end - start);
        const size_t bit = nfa::literal_head(text);
        if (!(heads[bit >> 6] >> (bit & 63) & 1)) continue;
        const auto it = by_text.find(text);
        if (it == by_text.end()) continue;
        for (uint32_t i : it->second) out.per_member[i]->push_back(pos);
    }
    return out;
}

// Every match of a member tried only at the given starts (ascending), leftmost and
// non-overlapping as its sweep gives them.
std::vector<Span> spans_from_starts(const compiled::CompiledPattern& p, typed::ClockReading clock,
                                    std::string_view input, const nfa::Stitched& stream,
                                    const std::vector<size_t>& starts, const prefilter::LiteralList& guards) {
    std::vector<Span> spans;
    if (starts.empty()) return spans;
    const nfa::Program& program = *span_walker(p, clock).program;
    const nfa::AbsentLiterals absent = prefilter::absent_of(guards, input);
    nfa::ThreadList a = nfa::ThreadList::make(program.insts.size(), program.reads_registers, clock);
    nfa::ThreadList b = nfa::ThreadList::make(program.insts.size(), program.reads_registers, clock);
    size_t resume = 0;
    for (size_t pos : starts) {
        if (pos < resume) continue;
        const auto r = nfa::find_leftmost_ending(program, input, stream, pos, absent, pos + 1, a, b);
        if (!r || r->regs[1] <= r->regs[0]) continue;
        spans.push_back(nfa::span_between(stream, r->regs[0], r->regs[1]));
        resume = r->regs[1];
    }
    return spans;
}

size_t first_token_at(std::span<const token::Token> tokens, size_t offset) {
    return static_cast<size_t>(
        std::partition_point(tokens.begin(), tokens.end(), [&](const token::Token& t) { return t.start < offset; }) -
        tokens.begin());
}

size_t first_significant_at(const nfa::Stitched& stream, size_t offset) {
    return static_cast<size_t>(std::partition_point(stream.significant.begin(), stream.significant.end(),
                                                    [&](size_t t) { return stream.tokens[t].start < offset; }) -
                               stream.significant.begin());
}

// Per member of `walk`: the union's one run over the call's lex found no first match of it, so it
// has none and its own pass over the lex is spared. The run is made only where it serves several
// members (it costs about as much as one member's pass); otherwise no member is silent.
std::vector<bool> silent_in_union(const PatternSet& set, typed::ClockReading clock, engine::call_lex::CallInput& call,
                                  const std::vector<uint32_t>& walk) {
    std::vector<bool> silent(walk.size(), false);
    const Together& t = together(set);
    if (!t.fused) return silent;
    std::vector<uint32_t> slots;
    std::vector<size_t> which;
    for (size_t k = 0; k < walk.size(); ++k) {
        if (const std::optional<uint32_t> slot = t.slots[walk[k]]) {
            slots.push_back(*slot);
            which.push_back(k);
        }
    }
    if (slots.size() < UNION_ASKED_FROM) return silent;
    nfa::AbsentLiterals absent;
    for (size_t k : which) absent.merge(prefilter::absent_of(t.guards[walk[k]], call.bytes()));
    const std::vector<std::optional<Span>> firsts =
        nfa::union_first_spans(*t.fused, clock, slots, call.bytes(), call.parts(), absent);
    for (size_t j = 0; j < which.size(); ++j) silent[which[j]] = !firsts[j].has_value();
    return silent;
}

// The members planned to run over a shared lex, in member order.
struct Planned {
    std::vector<OwnRun> own;
    std::vector<UnionRun> fused;
    // Whether the member's road runs over the shared lex at all.
    bool take(const PatternSet& set, const Together& t, uint32_t i) {
        const SharedLexRoad& road = t.roads[i];
        switch (road.kind) {
            case SharedLexRoad::Kind::InUnion: fused.push_back({i, road.slot, road.bound}); return true;
            case SharedLexRoad::Kind::OwnProgram:
                own.push_back({i, &*set.patterns[i]->program, road.bound});
                return true;
            case SharedLexRoad::Kind::OwnLadder: return false;
        }
        return false;
    }
    // The one member planned, when there is one alone: a lex shared with no other member saves
    // nothing, and its own road may answer without one.
    std::optional<uint32_t> alone() const {
        if (own.size() + fused.size() != 1) return std::nullopt;
        return own.empty() ? fused.front().member : own.front().member;
    }
};

// Settles the planned members that hold a literal in windows around its occurrences, adding those
// that match to `out` and taking every settled member out of `planned`; when the windows decline,
// the members they left undecided stay planned for the shared lex.
// With `stop_at_first` it stops at the first member found.
void settle_in_windows(const PatternSet& set, typed::ClockReading clock, std::string_view input, Planned& planned,
                       std::vector<uint32_t>& out, bool stop_at_first) {
    // Over a short input a window is most of it: the shared lex costs less.
    if (input.size() < strategy::WINDOWS_FROM) return;
    const Together& t = together(set);
    std::vector<uint32_t> members;
    std::vector<const prefilter::LiteralWindowPlan*> plans;
    auto gather = [&](uint32_t i) {
        if (!t.window_plans[i]) return;
        members.push_back(i);
        plans.push_back(&*t.window_plans[i]);
    };
    for (const OwnRun& o : planned.own) gather(o.member);
    for (const UnionRun& u : planned.fused) gather(u.member);
    if (plans.empty()) return;
    const prefilter::WindowHits hits = prefilter::window_hits(plans, clock, input, stop_at_first);
    std::vector<uint32_t> settled;
    for (size_t k = 0; k < members.size(); ++k) {
        if (hits.found[k]) out.push_back(members[k]);
        if (hits.found[k] || !hits.declined) settled.push_back(members[k]);
    }
    std::sort(settled.begin(), settled.end());
    auto is_settled = [&](uint32_t i) { return std::binary_search(settled.begin(), settled.end(), i); };
    std::erase_if(planned.own, [&](const OwnRun& o) { return is_settled(o.member); });
    std::erase_if(planned.fused, [&](const UnionRun& u) { return is_settled(u.member); });
}

}  // namespace

PatternSet make(std::vector<Member> members, std::vector<std::string> names, custom::ShapeSet shapes) {
    PatternSet set;
    set.needs = std::make_shared<const LiteralNeeds>(build_needs(members));
    set.patterns = std::move(members);
    set.names = std::move(names);
    set.shaped = engine::shaping::changes_the_lex(shapes);
    // Every lex under the set scans its kinds with the programs compiled here.
    engine::shaping::compile_kind_scans(shapes);
    set.working.resize(set.patterns.size());
    std::shared_ptr<const custom::ShapeSet> plain;
    for (size_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        if (p.library || names_library(p.tree)) {
            set.working[i] = std::make_shared<const custom::ShapeSet>(engine::shaping::working_set(p.tree, shapes));
        } else if (set.shaped) {
            if (!plain) plain = std::make_shared<const custom::ShapeSet>(engine::shaping::working_set(p.tree, shapes));
            set.working[i] = plain;
        }
    }
    set.shapes = std::move(shapes);
    return set;
}

const custom::ShapeSet& working_of(const PatternSet& set, size_t i) {
    if (i >= set.working.size() || !set.working[i]) fatal("a member read under shapes has its working set");
    return *set.working[i];
}

std::string name_of(const PatternSet& set, size_t i) { return i < set.names.size() ? set.names[i] : std::to_string(i); }

const Together& together(const PatternSet& set) {
    TogetherCell& cell = *set.together;
    std::call_once(cell.once, [&] { cell.value = build_together(set); });
    return *cell.value;
}

std::vector<uint32_t> possible(const PatternSet& set, std::string_view input) {
    std::vector<uint32_t> out;
    const LiteralNeeds& n = *set.needs;
    if (set.shaped) {
        out.resize(set.patterns.size());
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = i;
        return out;
    }
    HeldHits held;
    n.index.search(input, held.hits);
    // Room for a member per literal found and every unkeyed one, most calls' whole answer.
    out.reserve(held.hits.found.size() + n.unkeyed.size());
    for (uint32_t id : held.hits.found)
        for (uint32_t i : n.keyed[id])
            if (needs_met(n.members[i], held.hits)) out.push_back(i);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    const size_t keyed_end = out.size();
    out.insert(out.end(), n.unkeyed.begin(), n.unkeyed.end());
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keyed_end), out.end());
    return out;
}

namespace {

// Whether `candidates` searches the literal index: a lone member of a plain set is taken as it is,
// and a shaped set takes every member.
bool index_searched(const PatternSet& set) { return !set.shaped && set.patterns.size() != 1; }

}  // namespace

std::vector<uint32_t> candidates(const PatternSet& set, std::string_view input) {
    if (set.patterns.size() == 1 && !set.shaped) return {0};
    std::vector<uint32_t> out = possible(set, input);
    // With the switch on, a filter of the input's 4-grams rules out members none of whose words
    // it may hold (a word shorter than 4 bytes is always possibly held).
    if (const std::optional<prefilter::BloomFilter> bloom = bloom_for(set, input)) {
        std::erase_if(out, [&](uint32_t i) {
            const engine::routes::WordLiteralRoute* route = set.patterns[i]->routes.word_literals(false);
            if (!route || route->literals.list.empty()) return false;
            const std::vector<std::string>& words = route->literals.list;
            return std::none_of(words.begin(), words.end(),
                                [&](const std::string& w) { return w.size() < 4 || bloom->might_contain(w); });
        });
    }
    return out;
}

std::vector<MemberSpan> resolved_spans(const PatternSet& set, std::string_view input) {
    const HeldMatches held = resolved_held(set, input);
    std::vector<MemberSpan> out;
    out.reserve(held.size());
    for (const HeldMatches::Entry& e : held.entries) out.emplace_back(e.member, e.span);
    return out;
}

std::vector<MemberMatch> resolved(const PatternSet& set, std::string_view input) {
    HeldMatches held = resolved_held(set, input);
    std::vector<MemberMatch> out;
    out.reserve(held.size());
    std::move(held).each([&](uint32_t member, Match&& m) {
        out.emplace_back(member, std::move(m));
        return true;
    });
    return out;
}

namespace {

// The members of `candidates` among `among` (ascending; null: every member).
std::vector<uint32_t> candidates_among(const PatternSet& set, std::string_view input,
                                       const std::vector<uint32_t>* among) {
    std::vector<uint32_t> out = candidates(set, input);
    if (among) std::erase_if(out, [&](uint32_t i) { return !std::binary_search(among->begin(), among->end(), i); });
    return out;
}

// A member's rungs for every match short of a whole lex: its own, or its copy without bindings'
// where the single pass refuses it for its names alone, as its own scan climbs them.
std::optional<std::vector<Span>> own_rungs_short_of_a_whole_lex(const compiled::CompiledPattern& p,
                                                                typed::ClockReading clock,
                                                                engine::call_lex::CallInput& call) {
    if (const std::optional<compiled::PlainRoad> plain = compiled::plain_road(p, clock))
        return strategy::all_short_of_a_whole_lex(plain->subject, plain->rungs.all, call);
    return strategy::all_short_of_a_whole_lex(compiled::subject_of(p, clock), p.strategy.all, call);
}

}  // namespace

namespace {

// Every match of the members among `among` (null: every member) over the whole input at once.
HeldMatches held_of(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                    const std::vector<uint32_t>* among) {
    // Many members' routes ask the same question of this one input, and their windows read its
    // strings through one byte reader.
    const prefilter::CrossingScope crossing(input);
    const prefilter::SharedReaderScope reader(input);
    const bool lists = set.needs->lists;
    HeldMatches out;
    std::vector<uint32_t> library, walk;
    // The members' kind routes share one lex of the input, which the walks below do not read.
    engine::call_lex::CallInput call(input, clock);
    for (uint32_t i : candidates_among(set, input, among)) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        if (set.needs->library[i]) {
            library.push_back(i);
        } else if (set.shaped) {
            walk.push_back(i);
        } else if (std::optional<std::vector<Span>> spans = own_rungs_short_of_a_whole_lex(p, clock, call)) {
            // A member that binds nothing answers with its spans, as its own scan does, and needs no
            // lex; the others' own programs resolve the registers: no compile of a tree per call.
            if (!p.binds_anything && !(lists && p.has_list_registers))
                append_bare(out, i, *spans);
            else
                append_all(out, i, compiled::captures(p, call, *spans, lists));
        } else {
            walk.push_back(i);
        }
    }
    // Over a long input, when every member left walks its own single-pass program, they share the
    // call's lex (which the kind routes above may have made already) and each runs the single pass
    // its own pattern's scan runs; members tried only at their opening literals, or without a
    // program, share a lex of their own below instead, as do the members of a short input, where
    // the union's run would cost more than the passes it spares.
    const bool single_passes =
        !set.shaped && input.size() >= strategy::WINDOWS_FROM && !walk.empty() &&
        std::all_of(walk.begin(), walk.end(), [&](uint32_t i) {
            return span_walker(*set.patterns[i], clock).program && !together(set).opening_texts[i];
        });
    if (single_passes) {
        const std::vector<bool> silent = silent_in_union(set, clock, call, walk);
        for (size_t k = 0; k < walk.size(); ++k) {
            if (silent[k]) continue;
            const uint32_t i = walk[k];
            const compiled::CompiledPattern& p = *set.patterns[i];
            const SpanWalker walker = span_walker(p, clock);
            const std::vector<Span> spans = engine::call_lex::single_pass_spans(*walker.program, walker.tree, call);
            if (!p.binds_anything && !(lists && p.has_list_registers))
                append_bare(out, i, spans);
            else
                append_all(out, i, compiled::captures(p, call, spans, lists));
        }
        walk.clear();
    }
    if (!walk.empty()) {
        const lexer::TokenList tokens = shared_lex(set, input);
        const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
        const nfa::Stitched stream{tokens, significant};
        const LiteralStarts starts = literal_starts(set, walk, input, stream);
        for (size_t k = 0; k < walk.size(); ++k) {
            const uint32_t i = walk[k];
            const compiled::CompiledPattern& p = *set.patterns[i];
            const std::vector<Span> spans =
                starts.per_member[k]
                    ? spans_from_starts(p, clock, input, stream, *starts.per_member[k], together(set).guards[i])
                    : walk_spans(p, clock, input, tokens, stream, 0, 0, false);
            const bool keep_lists = lists && p.has_list_registers;
            if (!p.binds_anything && !keep_lists)
                append_bare(out, i, spans);
            else if (!p.program && span_walker(p, clock).program)
                // Its spans walked as its copy without bindings', its registers are read as its own
                // scan reads them: by the capture pass over the spans, not over the shared lex.
                append_all(out, i, compiled::captures(p, call, spans, keep_lists));
            else
                append_all(out, i,
                           engine::captures_over_lex(p.tree, p.runnable(), clock, input, tokens, spans, keep_lists));
        }
    }
    for (uint32_t i : library) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        const custom::ShapeSet& working = working_of(set, i);
        const std::vector<Span> spans =
            engine::scan_with_working_set_from(p.tree, p.runnable(), clock, input, working, 0);
        engine::call_lex::CallInput call(input, clock);
        append_all(out, i, compiled::captures_under(p, working, call, spans, lists));
    }
    sort_by_position(out);
    return out;
}

}  // namespace

std::vector<MemberSpan> over_a_shared_prefix(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                             const std::vector<OwnRun>& own, const std::vector<UnionRun>& fused,
                                             bool stop_at_first, size_t first_prefix) {
    std::vector<MemberSpan> found;
    if (own.empty() && fused.empty()) return found;
    const size_t length = input.size();
    // The cuts read quoted strings only where one may run over a line end; most inputs hold none,
    // and then no pass over the whole input reads their quotes.
    std::vector<parallel_lex::QuotedSpan> quoted;
    const bool strings = length > FIRST_PIECE && prefilter::strings_may_cross_lines(input);
    if (strings) quoted = parallel_lex::quoted_spans(input);
    const prefilter::Quoted view(quoted);
    const prefilter::Quoted* quotes = strings ? &view : nullptr;
    size_t end = length;
    if (length > first_prefix) end = prefilter::cut_forward(input, quotes, first_prefix, length).value_or(length);
    const Together& t = together(set);

    // The guard literals no wanted member's input holds, once for the call.
    nfa::AbsentLiterals absent;
    for (const UnionRun& u : fused) absent.merge(prefilter::absent_of(t.guards[u.member], input));

    std::vector<bool> union_done(fused.size(), false), own_done(own.size(), false);
    size_t left = fused.size() + own.size();
    std::vector<uint32_t> slots;
    std::vector<size_t> which;
    for (;;) {
        const bool partial = end < length;
        // Each piece lexes its prefix again from the start, into the significant parts the thread
        // holds (as a member's own walk does): no array of every token, whitespace included, and
        // no pass to pick the significant ones out of it. A lex of the rest appended to the last
        // prefix's would give the same tokens (the cut is a safe line start) but copy every one.
        const nfa::OwnedStream lexed = nfa::OwnedStream::over(input.substr(0, end));
        const nfa::Parts parts = lexed.view();
        // A span is final in a partial piece only when `bound` significant tokens follow it there.
        auto accept = [&](const Span& s, size_t bound) {
            if (!partial) return true;
            if (parts.len() < bound) return false;
            nfa::PartsCursor at{&parts};
            return s.end <= at.span(parts.len() - bound).first;
        };
        slots.clear();
        which.clear();
        for (size_t k = 0; k < fused.size(); ++k)
            if (!union_done[k]) {
                slots.push_back(fused[k].slot);
                which.push_back(k);
            }
        if (!slots.empty() && t.fused) {
            const std::vector<std::optional<Span>> firsts =
                nfa::union_first_spans(*t.fused, clock, slots, input, parts, absent);
            for (size_t j = 0; j < which.size(); ++j) {
                const UnionRun& u = fused[which[j]];
                if (!firsts[j] || !accept(*firsts[j], u.bound)) continue;
                union_done[which[j]] = true;
                --left;
                found.push_back({u.member, *firsts[j]});
                if (stop_at_first) return found;
            }
        }
        for (size_t k = 0; k < own.size(); ++k) {
            if (own_done[k]) continue;
            const compiled::CompiledPattern& p = *set.patterns[own[k].member];
            const std::vector<Span> spans = nfa::scan_parts(*own[k].program, clock, p.tree, input, parts);
            if (spans.empty() || !accept(spans.front(), own[k].bound)) continue;
            own_done[k] = true;
            --left;
            found.push_back({own[k].member, spans.front()});
            if (stop_at_first) return found;
        }
        if (!partial || left == 0) break;
        // Each prefix four times the last: members that match a few pieces in cost a lex of little
        // more than that prefix (as their own held walks do), and the whole input's lex costs at
        // most a third more than one lex of it.
        end = end > length / 4 ? length : prefilter::cut_forward(input, quotes, end * 4, length).value_or(length);
    }
    return found;
}

namespace {

// The front of the whole-input questions of a plain set: each member the literal index leaves
// climbs its own rungs short of a whole lex (`own` answers from them, or declines), then goes to
// the shared lex (`planned`) or, when the set's lex cannot serve it, up its own whole ladder
// (`alone`). `own` returns false to stop.
// Where the index was searched, a member it left holds every required literal its routes would
// search for again (a library member's are not in the index), so its routes are told so.
template <class Own>
void climb_members(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                   const std::vector<uint32_t>* among, Planned& planned, std::vector<uint32_t>& alone, Own&& own) {
    const Together& t = together(set);
    const bool indexed = index_searched(set);
    for (uint32_t i : candidates_among(set, input, among)) {
        if (t.roads[i].kind == SharedLexRoad::Kind::OwnLadder) {
            alone.push_back(i);
            continue;
        }
        const compiled::CompiledPattern& p = *set.patterns[i];
        strategy::Subject s = compiled::subject_of(p, clock);
        s.literals_found = indexed && !set.needs->library[i] && !p.library;
        const std::optional<bool> go_on = own(i, p, s);
        if (!go_on) {
            planned.take(set, t, i);
        } else if (!*go_on) {
            return;
        }
    }
}

// ---- Whole-input questions over a long input, a slab at a time -------------------------------
// Over the plain lex the members whose matches settle in pieces are asked of one slab of a long
// input at a time, by the single pattern's own walk (compiled::walk_slabs): each slab is asked
// as an input of its own, its matches that start before its settle point are kept, and its
// tokens are let go before the next slab is lexed. The settle point falls inside no match of any
// member, at the reach of the member that reads furthest. The other members (input anchors,
// look-ahead past the line, unbounded repeats, library kinds) keep the whole input's road.

// The spans that no settle point may fall inside: the matches merged where they overlap, by start.
std::vector<Span> covered(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.start < out.back().end) {
            out.back().end = std::max(out.back().end, s.end);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// The same for members' first spans.
std::vector<Span> covered_by_firsts(const std::vector<MemberSpan>& firsts) {
    std::vector<Span> spans;
    spans.reserve(firsts.size());
    for (const MemberSpan& f : firsts) spans.push_back(f.second);
    return covered(std::move(spans));
}

// The members a whole-input question over `input` asks, split into those asked a slab at a time
// and those asked of the whole input; none when the slabs do not take the call.
struct SlabSplit {
    std::vector<uint32_t> in_slabs, whole;
};
std::optional<SlabSplit> slab_split(const PatternSet& set, std::string_view input) {
    if (set.shaped || !compiled::long_enough_for_slabs(input)) return std::nullopt;
    const Together& t = together(set);
    if (!t.slab_reach) return std::nullopt;
    // No search of the whole input's literals here: each slab searches its own, which rules out
    // every member the whole input's would, and the whole input's road searches them for its own
    // members. A search here read every byte once more.
    SlabSplit split;
    for (uint32_t i = 0; i < set.patterns.size(); ++i)
        (t.settles_in_slabs[i] ? split.in_slabs : split.whole).push_back(i);
    if (split.in_slabs.empty()) return std::nullopt;
    return split;
}

// The first spans of the planned members `planned` over a long input, a slab at a time from a
// small first slab, each slab's lex shared between them as a whole input's would be: `take(start,
// firsts)` gets the first spans (at offsets into the slab that starts at `start`) that a slab
// settled, and stops the walk by answering false. A member whose first match is settled is asked
// of no later slab.
template <class Take>
void firsts_in_slabs(const PatternSet& set, typed::ClockReading clock, std::string_view input, Planned planned,
                     Take&& take) {
    std::vector<MemberSpan> firsts;
    compiled::walk_slabs(
        input, *together(set).slab_reach, compiled::FIRST_SLAB, together(set).largest_slab,
        [&](size_t start, size_t end) {
            // The slab grows from small: one lex of it serves, with no prefixes of its own.
            firsts = over_a_shared_prefix(set, clock, input.substr(start, end - start), planned.own, planned.fused,
                                          false, SIZE_MAX);
            return covered_by_firsts(firsts);
        },
        [&](size_t start, size_t settled, std::span<const Span>) {
            const size_t before = settled == SIZE_MAX ? SIZE_MAX : settled - start;
            std::erase_if(firsts, [&](const MemberSpan& f) { return f.second.start >= before; });
            if (firsts.empty()) return true;
            if (!take(start, firsts)) return false;
            auto done = [&](uint32_t i) {
                return std::any_of(firsts.begin(), firsts.end(), [i](const MemberSpan& f) { return f.first == i; });
            };
            std::erase_if(planned.own, [&](const OwnRun& o) { return done(o.member); });
            std::erase_if(planned.fused, [&](const UnionRun& u) { return done(u.member); });
            return !planned.own.empty() || !planned.fused.empty();
        });
}

// The first spans of the planned members over a shared lex. Over a long input those whose matches
// settle in slabs are asked of one slab at a time (a lex of the whole input for members none of
// whose matches come early held every token of it) and the others of widening prefixes.
// `question` labels the call's route.
std::vector<MemberSpan> firsts_over_shared_lex(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                               Planned planned, bool stop_at_first, const char* question) {
    std::vector<MemberSpan> found;
    const Together& t = together(set);
    Planned in_slabs;
    if (!set.shaped && t.slab_reach && compiled::long_enough_for_slabs(input)) {
        auto settles = [&](uint32_t i) { return t.settles_in_slabs[i]; };
        std::copy_if(planned.own.begin(), planned.own.end(), std::back_inserter(in_slabs.own),
                     [&](const OwnRun& o) { return settles(o.member); });
        std::copy_if(planned.fused.begin(), planned.fused.end(), std::back_inserter(in_slabs.fused),
                     [&](const UnionRun& u) { return settles(u.member); });
        std::erase_if(planned.own, [&](const OwnRun& o) { return settles(o.member); });
        std::erase_if(planned.fused, [&](const UnionRun& u) { return settles(u.member); });
    }
    if (!in_slabs.own.empty() || !in_slabs.fused.empty()) {
        firsts_in_slabs(set, clock, input, std::move(in_slabs),
                        [&](size_t start, const std::vector<MemberSpan>& firsts) {
                            const uint32_t shift = to_u32(start);
                            for (const auto& [i, span] : firsts)
                                found.push_back({i, Span{span.start + shift, span.end + shift}});
                            return !stop_at_first;
                        });
        trace::rung(question, compiled::SLABS_ROUTE, input.size());
        if (stop_at_first && !found.empty()) return found;
    }
    for (const MemberSpan& m : over_a_shared_prefix(set, clock, input, planned.own, planned.fused, stop_at_first))
        found.push_back(m);
    return found;
}

// The members that match. `question` labels the call's route.
std::vector<uint32_t> matching_of(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                  const char* question) {
    // Many members' routes ask the same question of this one input, and their windows read its
    // strings through one byte reader.
    const prefilter::CrossingScope crossing(input);
    const prefilter::SharedReaderScope reader(input);
    std::vector<uint32_t> out;
    if (set.shaped) {
        for (const MemberSpan& m : first_spans_shaped(set, clock, input, 0, false)) out.push_back(m.first);
        return out;
    }
    Planned planned;
    std::vector<uint32_t> alone;
    climb_members(
        set, clock, input, nullptr, planned, alone,
        [&](uint32_t i, const compiled::CompiledPattern& p, const strategy::Subject& s) -> std::optional<bool> {
            const std::optional<bool> yes = strategy::any_short_of_a_whole_lex(s, p.strategy.any, input);
            if (!yes) return std::nullopt;
            if (*yes) out.push_back(i);
            return true;
        });
    for (uint32_t i : alone)
        if (compiled::any(*set.patterns[i], clock, input)) out.push_back(i);
    settle_in_windows(set, clock, input, planned, out, false);
    if (const std::optional<uint32_t> one = planned.alone()) {
        if (compiled::any(*set.patterns[*one], clock, input)) out.push_back(*one);
    } else {
        for (const MemberSpan& m : firsts_over_shared_lex(set, clock, input, std::move(planned), false, question))
            out.push_back(m.first);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether any member matches. `question` labels the call's route.
bool any_of(const PatternSet& set, typed::ClockReading clock, std::string_view input, const char* question) {
    // Many members' routes ask the same question of this one input, and their windows read its
    // strings through one byte reader.
    const prefilter::CrossingScope crossing(input);
    const prefilter::SharedReaderScope reader(input);
    if (set.shaped) return !first_spans_shaped(set, clock, input, 0, true).empty();
    Planned planned;
    std::vector<uint32_t> alone;
    bool yes = false;
    climb_members(set, clock, input, nullptr, planned, alone,
                  [&](uint32_t, const compiled::CompiledPattern& p, const strategy::Subject& s) -> std::optional<bool> {
                      const std::optional<bool> own = strategy::any_short_of_a_whole_lex(s, p.strategy.any, input);
                      if (!own) return std::nullopt;
                      yes = *own;
                      return !yes;
                  });
    if (yes) return true;
    std::vector<uint32_t> found;
    settle_in_windows(set, clock, input, planned, found, true);
    if (!found.empty()) return true;
    for (uint32_t i : alone)
        if (compiled::any(*set.patterns[i], clock, input)) return true;
    if (const std::optional<uint32_t> one = planned.alone()) return compiled::any(*set.patterns[*one], clock, input);
    return !firsts_over_shared_lex(set, clock, input, std::move(planned), true, question).empty();
}

// The first span of each member that matches, in no set order. `question` labels the call's route.
std::vector<MemberSpan> first_spans_of(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                       const char* question) {
    // Many members' routes ask the same question of this one input, and their windows read its
    // strings through one byte reader.
    const prefilter::CrossingScope crossing(input);
    const prefilter::SharedReaderScope reader(input);
    std::vector<MemberSpan> firsts;
    if (set.shaped) {
        firsts = first_spans_shaped(set, clock, input, 0, false);
    } else {
        Planned planned;
        std::vector<uint32_t> alone;
        climb_members(
            set, clock, input, nullptr, planned, alone,
            [&](uint32_t i, const compiled::CompiledPattern& p, const strategy::Subject& s) -> std::optional<bool> {
                const std::optional<cursor::Found> found =
                    strategy::first_short_of_a_whole_lex(s, p.strategy.first, input);
                if (!found) return std::nullopt;
                if (found->span) firsts.push_back({i, *found->span});
                return true;
            });
        for (uint32_t i : alone)
            if (std::optional<Span> span = compiled::first_span(*set.patterns[i], clock, input))
                firsts.push_back({i, *span});
        if (const std::optional<uint32_t> one = planned.alone()) {
            // A lex shared with no other member saves nothing: the member's own road finds it.
            if (std::optional<Span> span = compiled::first_span(*set.patterns[*one], clock, input))
                firsts.push_back({*one, *span});
        } else {
            for (MemberSpan& m : firsts_over_shared_lex(set, clock, input, std::move(planned), false, question))
                firsts.push_back(m);
        }
    }
    return firsts;
}

// The first spans `firsts` found over `input` with their registers, by (start, end, member).
std::vector<MemberMatch> firsts_resolved(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                         const std::vector<MemberSpan>& firsts) {
    const bool lists = set.needs->lists;
    std::vector<MemberMatch> out;
    out.reserve(firsts.size());
    // The members that bind read their registers through their own programs, from one lex shared
    // between them made only when one of them needs it; the rest answer with the spans themselves.
    engine::call_lex::CallInput call(input, clock);
    for (const auto& [i, span] : firsts) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        const std::span<const Span> one(&span, 1);
        if (set.shaped) {
            // Each member's own program: the tree's entry points would compile it again.
            std::vector<Match> m = compiled::captures_under(p, working_of(set, i), call, one, lists);
            out.push_back({i, std::move(m.front())});
        } else if (!p.binds_anything && !(lists && p.has_list_registers) && !p.library) {
            append_bare(out, i, one);
        } else {
            out.push_back({i, std::move(compiled::captures(p, call, one, lists).front())});
        }
    }
    sort_by_position(out);
    return out;
}

// Every match of a long input handed to `take` a slab at a time, by (start, end, member), each
// part after the last: the members that settle in slabs from each slab, the others' matches from
// the whole input merged in where they start. `take` stops the walk by answering false. False,
// with nothing handed over, when the slabs do not take the call.
template <class Take>
bool held_in_slab_parts(const PatternSet& set, typed::ClockReading clock, std::string_view input, Take&& take) {
    const std::optional<SlabSplit> split = slab_split(set, input);
    if (!split) return false;
    HeldMatches whole;
    if (!split->whole.empty()) whole = held_of(set, clock, input, &split->whole);
    size_t whole_next = 0;
    HeldMatches slab;
    compiled::walk_slabs(
        input, *together(set).slab_reach, compiled::whole_input_slab(), together(set).largest_slab,
        [&](size_t start, size_t end) {
            // The last slab's matches were taken: its tokens and records go before the next is made.
            slab = HeldMatches{};
            slab = held_of(set, clock, input.substr(start, end - start), &split->in_slabs);
            std::vector<Span> spans;
            spans.reserve(slab.entries.size());
            for (const HeldMatches::Entry& e : slab.entries) spans.push_back(e.span);
            return covered(std::move(spans));
        },
        [&](size_t start, size_t settled, std::span<const Span>) {
            const size_t before = settled == SIZE_MAX ? SIZE_MAX : settled - start;
            const uint32_t shift = to_u32(start);
            HeldMatches part;
            auto add = [&](HeldMatches::Entry e, Match* full, size_t by) {
                if (full) {
                    e.full = to_u32(part.full.size());
                    part.full.push_back(compiled::moved_to_whole(std::move(*full), by));
                }
                part.entries.push_back(e);
            };
            // Both runs are by (start, end, member) and hold different members: merged in that order.
            auto whole_before = [&](const HeldMatches::Entry* e) {
                if (whole_next == whole.entries.size()) return false;
                const HeldMatches::Entry& w = whole.entries[whole_next];
                if (w.span.start >= settled) return false;
                return !e ||
                       std::tie(w.span.start, w.span.end, w.member) < std::tie(e->span.start, e->span.end, e->member);
            };
            auto add_whole = [&] {
                HeldMatches::Entry w = whole.entries[whole_next++];
                add(w, w.full != HeldMatches::BARE ? &whole.full[w.full] : nullptr, 0);
            };
            for (const HeldMatches::Entry& e : slab.entries) {
                if (e.span.start >= before) continue;
                const HeldMatches::Entry moved{e.member, Span{e.span.start + shift, e.span.end + shift},
                                               HeldMatches::BARE};
                while (whole_before(&moved)) add_whole();
                add(moved, e.full != HeldMatches::BARE ? &slab.full[e.full] : nullptr, start);
            }
            while (whole_before(nullptr)) add_whole();
            return take(std::move(part));
        });
    trace::rung("set scan", compiled::SLABS_ROUTE, input.size());
    return true;
}

}  // namespace

void resolved_in_parts(const PatternSet& set, std::string_view input, const std::function<bool(HeldMatches)>& take) {
    // One reading for the whole call: every member answers at the clock the call started at.
    const typed::ClockReading clock = typed::read_clock();
    if (!held_in_slab_parts(set, clock, input, take)) (void)take(held_of(set, clock, input, nullptr));
}

HeldMatches resolved_held(const PatternSet& set, std::string_view input) {
    // Each slab's matches are kept apart and moved into the answer once, at its full size: growing
    // it slab by slab would hold up to twice its entries while it moved them.
    std::vector<HeldMatches> parts;
    resolved_in_parts(set, input, [&](HeldMatches part) {
        parts.push_back(std::move(part));
        return true;
    });
    if (parts.size() == 1) return std::move(parts.front());
    HeldMatches out;
    size_t entries = 0, full = 0;
    for (const HeldMatches& part : parts) {
        entries += part.entries.size();
        full += part.full.size();
    }
    out.entries.reserve(entries);
    out.full.reserve(full);
    for (HeldMatches& part : parts) {
        const uint32_t base = to_u32(out.full.size());
        for (HeldMatches::Entry e : part.entries) {
            if (e.full != HeldMatches::BARE) e.full += base;
            out.entries.push_back(e);
        }
        std::move(part.full.begin(), part.full.end(), std::back_inserter(out.full));
        part = HeldMatches{};
    }
    return out;
}

std::vector<uint32_t> matching(const PatternSet& set, std::string_view input) {
    // One reading for the whole call: every member answers at the clock the call started at.
    const typed::ClockReading clock = typed::read_clock();
    return matching_of(set, clock, input, "set matches");
}

bool any(const PatternSet& set, std::string_view input) {
    // One reading for the whole call: every member answers at the clock the call started at.
    const typed::ClockReading clock = typed::read_clock();
    return any_of(set, clock, input, "set is_match");
}

std::vector<MemberMatch> first_matches(const PatternSet& set, std::string_view input) {
    // One reading for the whole call: every member answers at the clock the call started at.
    const typed::ClockReading clock = typed::read_clock();
    return firsts_resolved(set, clock, input, first_spans_of(set, clock, input, "set matches_with_spans"));
}

std::vector<MemberSpan> first_spans_shaped(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                           size_t from, bool stop_at_first) {
    std::vector<MemberSpan> out;
    std::vector<uint32_t> library, walk;
    for (uint32_t i = 0; i < set.patterns.size(); ++i) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        // Under shapes that change the lex no route reads the member: every one walks that lex.
        if (names_library(p.tree))
            library.push_back(i);
        else
            walk.push_back(i);
    }
    if (!walk.empty()) {
        const lexer::TokenList tokens = shared_lex(set, input);
        const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
        const nfa::Stitched stream{tokens, significant};
        const size_t first_token = first_token_at(tokens, from);
        const size_t first_sig = first_significant_at(stream, from);
        for (uint32_t i : walk) {
            const std::vector<Span> spans =
                walk_spans(*set.patterns[i], clock, input, tokens, stream, first_sig, first_token, true);
            if (!spans.empty()) out.push_back({i, spans.front()});
        }
    }
    for (uint32_t i : library) {
        const std::vector<Span> spans =
            engine::scan_with_working_set_from(set.patterns[i]->tree, set.patterns[i]->runnable(), clock, input,
                                               working_of(set, i), static_cast<uint32_t>(from));
        if (!spans.empty()) out.push_back({i, spans.front()});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const MemberSpan& a, const MemberSpan& b) { return a.first < b.first; });
    if (stop_at_first && out.size() > 1) out.resize(1);
    return out;
}

namespace {

// The guard literals that none of `members` with a union slot finds in the input, once for a call.
nfa::AbsentLiterals union_absent(const PatternSet& set, const std::vector<uint32_t>& members, std::string_view input) {
    const Together& t = together(set);
    nfa::AbsentLiterals absent;
    for (uint32_t i : members)
        if (t.slots[i]) absent.merge(prefilter::absent_of(t.guards[i], input));
    return absent;
}

// Each of `members`' first span that starts at or after byte `offset`, over one lex of the input
// they share: the union's members in one run from the first token there, the others each walking
// from the first significant token there (a library member by its own shapes). `absent` holds
// guard literals no fused member's input holds.
std::vector<MemberSpan> firsts_from(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                    size_t offset, const std::vector<uint32_t>& members,
                                    const nfa::AbsentLiterals& absent) {
    std::vector<MemberSpan> out;
    if (members.empty()) return out;
    const lexer::TokenList tokens = shared_lex(set, input);
    const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
    const nfa::Stitched stream{tokens, significant};
    const size_t first_token = first_token_at(tokens, offset);
    const size_t first_sig = first_significant_at(stream, offset);
    const Together& t = together(set);
    std::vector<uint32_t> slots, fused_members, own;
    for (uint32_t i : members) {
        if (const std::optional<uint32_t> slot = t.slots[i]) {
            slots.push_back(*slot);
            fused_members.push_back(i);
        } else {
            own.push_back(i);
        }
    }
    if (!slots.empty()) {
        const std::vector<std::optional<Span>> firsts =
            nfa::union_first_spans(*t.fused, clock, slots, input, tokens, first_token, absent);
        for (size_t j = 0; j < firsts.size(); ++j)
            if (firsts[j]) out.push_back({fused_members[j], *firsts[j]});
    }
    for (uint32_t i : own) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        const std::vector<Span> spans =
            set.needs->library[i]
                ? engine::scan_with_working_set_from(p.tree, p.runnable(), clock, input, working_of(set, i),
                                                     static_cast<uint32_t>(offset))
                : walk_spans(p, clock, input, tokens, stream, first_sig, first_token, true);
        if (!spans.empty()) out.push_back({i, spans.front()});
    }
    return out;
}

// The members of `members` (each settling in slabs) with a match at or after byte `offset` of a
// long input, each handed to `take` once, a slab at a time: a slab that ends by the offset is not
// lexed, the one holding it is walked from the offset on, and a member found is asked of no later
// slab. Only the first match from the offset matters, and whether a match starts at a place reads
// no further than the set's reach, so a slab settles each member's first as the whole input would.
// The slab this walk lexes is at most a quarter of the others': its lex, the parallel lex's pieces
// and the significant index held together cost about 14 bytes a byte of slab (60 MB at 4 MiB),
// where a scan's slab costs about 4.
constexpr size_t AT_SLAB = size_t{1} << 20;

template <class Take>
void at_or_after_in_slabs(const PatternSet& set, typed::ClockReading clock, std::string_view input, size_t offset,
                          std::vector<uint32_t> members, const nfa::AbsentLiterals& absent, Take&& take) {
    std::vector<MemberSpan> firsts;
    compiled::walk_slabs(
        input, *together(set).slab_reach, compiled::FIRST_SLAB, std::min(AT_SLAB, together(set).largest_slab),
        [&](size_t start, size_t end) {
            firsts.clear();
            if (end <= offset) return std::vector<Span>{};
            firsts = firsts_from(set, clock, input.substr(start, end - start), offset > start ? offset - start : 0,
                                 members, absent);
            return covered_by_firsts(firsts);
        },
        [&](size_t start, size_t settled, std::span<const Span>) {
            const size_t before = settled == SIZE_MAX ? SIZE_MAX : settled - start;
            for (const MemberSpan& f : firsts) {
                if (f.second.start >= before) continue;
                take(f.first);
                std::erase(members, f.first);
            }
            return !members.empty();
        });
    trace::rung("set matches_at", compiled::SLABS_ROUTE, input.size());
}

}  // namespace

std::vector<uint32_t> matching_at(const PatternSet& set, std::string_view input, size_t offset) {
    // One reading for the whole call: every member answers at the clock the call started at.
    const typed::ClockReading clock = typed::read_clock();
    std::vector<uint32_t> out;
    offset = std::min(offset, input.size());
    if (set.shaped) {
        for (const MemberSpan& m : first_spans_shaped(set, clock, input, offset, false)) out.push_back(m.first);
        return out;
    }
    std::vector<uint32_t> pending;
    for (uint32_t i : possible(set, input)) {
        const compiled::CompiledPattern& p = *set.patterns[i];
        if (set.needs->library[i]) {
            pending.push_back(i);
        } else if (p.routes.required.kind_absent_in(input)) {
            continue;
        } else if (std::optional<std::vector<Span>> spans = engine::routes::routed_spans_positional(p.routes, input)) {
            if (std::any_of(spans->begin(), spans->end(), [&](const Span& s) { return s.start >= offset; }))
                out.push_back(i);
        } else {
            pending.push_back(i);
        }
    }
    if (!pending.empty()) {
        // Over a long input the members whose matches settle in pieces are asked a slab at a time
        // (one lex of the whole input held every token of it), the others of one whole lex.
        const Together& t = together(set);
        const bool slabs = t.slab_reach && compiled::long_enough_for_slabs(input);
        std::vector<uint32_t> in_slabs, whole;
        for (uint32_t i : pending) (slabs && t.settles_in_slabs[i] ? in_slabs : whole).push_back(i);
        const nfa::AbsentLiterals absent = union_absent(set, pending, input);
        for (const MemberSpan& m : firsts_from(set, clock, input, offset, whole, absent)) out.push_back(m.first);
        if (!in_slabs.empty())
            at_or_after_in_slabs(set, clock, input, offset, std::move(in_slabs), absent,
                                 [&](uint32_t i) { out.push_back(i); });
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vesk::pattern_set
