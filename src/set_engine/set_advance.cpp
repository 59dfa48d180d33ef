// The set engine's advance: every node kind but repetitions (set_unroll.cpp) and the zero-width
// tests moves a vector of states from before the node to after it.
#include <algorithm>
#include <unordered_map>

#include "base/interrupt.h"
#include "base/panic.h"
#include "base/stack.h"
#include "base/work.h"
#include "set_engine/set_atoms.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_reach.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

namespace {

constexpr const char* TOKEN_INDEX_MSG = "a token index within the token list";
constexpr const char* PARTNER_INDEX_MSG = "a partner index within the token list";
constexpr const char* LONGEST_OUTCOMES_MSG = "a longest alternation's outcomes within the stored width";

bool is_space(const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); }

}  // namespace

size_t preferred_of(const std::vector<State>& states) {
    size_t best = 0;
    for (size_t i = 1; i < states.size(); ++i) {
        if (ranked_less(states[i].path, states[best].path)) best = i;
    }
    return best;
}

// The first token at or after `pos` that is not whitespace, searching no further than the limit.
size_t next_significant(const Ctx& ctx, size_t pos) {
    if (ctx.limit > ctx.tokens.size()) fatal(TOKEN_INDEX_MSG);
    size_t i = pos;
    while (i < ctx.limit && is_space(ctx.tokens[i])) ++i;
    return i;
}

PassTokens pass_tokens(const ast::Pattern& body, const Ctx& ctx) {
    PassTokens per;
    per.at_start = body.min_tokens();
    per.past_start = per.at_start == 0 ? body.min_tokens_past_start() : per.at_start;
    per.moves_take_significant = passes_take_significant(body);
    if (per.past_start != per.at_start) {
        while (per.first_token < ctx.tokens.size() && is_space(ctx.tokens[per.first_token])) ++per.first_token;
    }
    return per;
}

bool room_for_passes(const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed) {
    if (pos > ctx.limit) return false;
    const size_t per_pass = pos > per.first_token ? per.past_start : per.at_start;
    return per_pass == 0 || owed <= (ctx.limit - pos) / per_pass;
}

// A register is read by a one-token atom, which skips the spaces before its token like any other
// (its register may hold a space, but such a read never holds on a word), so reading one takes
// only words too.
bool passes_take_significant(const ast::Pattern& body) {
    return !body.reads_whitespace() &&
           !body.any_node([](const ast::Pattern& n) { return n.is<ast::Pattern::Within>(); });
}

// The most passes of a body from `pos` that can take something: one per token left, or one per
// token that is not whitespace where a pass that moves always takes one of those. Counted by tokens
// alone, the spaces between words doubled the room, and a count owing more passes than there are
// words (but fewer than tokens) ran every pass one by one before failing: a cliff at half the count.
// The words are counted once per input, in its memo; without one the tokens bound it.
// The memo's count of tokens that are not whitespace before each position, made on first use.
const std::vector<size_t>& significant_before(const Ctx& ctx) {
    std::vector<size_t>& before = ctx.probes->significant_before;
    if (before.size() != ctx.tokens.size() + 1) {
        before.assign(ctx.tokens.size() + 1, 0);
        for (size_t i = 0; i < ctx.tokens.size(); ++i) before[i + 1] = before[i] + !is_space(ctx.tokens[i]);
    }
    return before;
}

size_t moving_room(const PassTokens& per, const Ctx& ctx, size_t pos) {
    if (pos >= ctx.limit) return 0;
    const size_t tokens_left = ctx.limit - pos;
    if (!per.moves_take_significant || ctx.probes == nullptr) return tokens_left;
    const std::vector<size_t>& before = significant_before(ctx);
    return before[ctx.limit] - before[pos];
}

bool room_for_owed(const ast::Pattern& body, const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed) {
    if (!room_for_passes(ctx, per, pos, owed)) return false;
    if (ctx.knobs.still_positions_off || owed <= moving_room(per, ctx, pos)) return true;
    // Passes only move on, so only the positions from here to the limit can take none. They are
    // asked from the limit down, where a body that takes nothing anywhere says so at once.
    std::optional<StillScans::Scan> own;
    StillScans::Scan& scan = ctx.probes != nullptr ? ctx.probes->still.at(&body, ctx.fields, ctx.limit)
                                                   : own.emplace(StillScans::Scan{ctx.limit + 1, std::nullopt});
    while (!scan.last && scan.low > pos) {
        scan.low -= 1;
        if (may_take_nothing_at(body, ctx, scan.low)) scan.last = scan.low;
    }
    return scan.last && *scan.last >= pos;
}

// The atoms that may consume a whitespace token and so do not skip one.
bool reads_whitespace(const ast::Atom& atom) {
    if (const auto* k = atom.as<ast::Atom::Kind>()) return k->kind.is(token::KindTag::Whitespace);
    if (const auto* b = atom.as<ast::Atom::Byte>()) return b->cls == ast::ByteClass::Space;
    return false;
}

// The position after the atom's token, or none when the state fails.
std::optional<size_t> atom_step(const ast::Atom& atom, const Ctx& ctx, const State& s) {
    size_t i = reads_whitespace(atom) ? s.pos : next_significant(ctx, s.pos);
    if (i >= ctx.limit) return std::nullopt;
    if (i >= ctx.tokens.size()) fatal(TOKEN_INDEX_MSG);
    if (!atom_test(atom, ctx.bytes, ctx.tokens, i, s.registers, ctx.names, *ctx.fields)) return std::nullopt;
    return i + 1;
}

bool is_list_register(const Ctx& ctx, uint16_t id) {
    const auto& ids = ctx.fields->list_register_ids;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void record_binding(State& s, uint16_t id, size_t start, size_t end, bool list) {
    s.registers.set(id, start, end);
    if (list) s.history = std::make_shared<const HistNode>(HistNode{id, start, end, s.history, nullptr});
}

void bind_taken(State& s, uint16_t id, size_t from, const Ctx& ctx, bool list) {
    size_t start = 0, end = 0;
    if (s.pos > from) {
        if (s.pos > ctx.tokens.size()) fatal(TOKEN_INDEX_MSG);
        start = ctx.tokens[from].start;
        end = ctx.tokens[s.pos - 1].end;
    }
    record_binding(s, id, start, end, list);
}

void bind_pending(State& s, const PendingBind* binds, const Ctx& ctx) {
    for (const PendingBind* b = binds; b != nullptr; b = b->outer) bind_taken(s, b->id, b->from, ctx, false);
}

namespace {

// A bind of the same name inside the body would overwrite the start register of this one.
bool binds_itself_inside(const ast::Pattern::Bind& b) {
    return b.sub->any_node([&](const ast::Pattern& n) {
        const auto* inner = n.as<ast::Pattern::Bind>();
        return inner != nullptr && inner->name == b.name;
    });
}

void bind(std::vector<State>& out, const ast::Pattern::Bind& b, const Ctx& ctx, std::vector<State>&& in) {
    auto id = register_id(ctx.names, b.name);
    if (!id) fatal(BIND_COLLECTED_MSG);
    const bool list = is_list_register(ctx, *id);
    auto bind_from = [&](State& r, size_t f) { bind_taken(r, *id, f, ctx, list); };
    std::vector<State> results;
    if (const auto* a = b.sub->as<ast::Pattern::Atom>()) {
        results.reserve(in.size());
        for (State& s : in) {
            auto next = atom_step(a->atom, ctx, s);
            if (!next) continue;
            s.pos = *next;
            const token::Token& t = ctx.tokens[*next - 1];
            record_binding(s, *id, t.start, t.end, list);
            results.push_back(std::move(s));
        }
    } else if (!ctx.steering().counts(*id) && in.size() > 1 && !binds_itself_inside(b)) {
        // No atom reads this register: the states go through the body together, each carrying
        // the token its binding starts at in a register of its own (which steers nothing), and
        // two that meet with the same future merge there (the preferred one keeps its start).
        // One pass of the body for all of them, rather than one each, where a repetition hands
        // many states to a bind.
        const uint16_t mark = bind_start_id(*id);
        for (State& s : in) {
            const size_t f = s.pos >= ctx.limit ? s.pos : next_significant(ctx, s.pos);
            s.registers.set(mark, f, f);
        }
        std::vector<State> got;
        advance(got, *b.sub, ctx, std::move(in));
        results.reserve(got.size());
        for (State& r : got) {
            const size_t f = r.registers.get(mark).value().first;
            r.registers.erase(mark);
            bind_from(r, f);
            results.push_back(std::move(r));
        }
    } else {
        for (State& s : in) {
            const size_t f = s.pos >= ctx.limit ? s.pos : next_significant(ctx, s.pos);
            std::vector<State> one;
            one.push_back(std::move(s));
            std::vector<State> got;
            advance(got, *b.sub, ctx, std::move(one));
            for (State& r : got) {
                bind_from(r, f);
                results.push_back(std::move(r));
            }
        }
    }
    dedup(out, std::move(results), ctx.steering());
}

}  // namespace

void bind_empty(State& s, const ast::Pattern::Bind& b, const Ctx& ctx) {
    auto id = register_id(ctx.names, b.name);
    if (!id) fatal(BIND_COLLECTED_MSG);
    record_binding(s, *id, 0, 0, is_list_register(ctx, *id));
}

namespace {

void balanced(std::vector<State>& out, const ast::Pattern::Balanced& b, const Ctx& ctx, std::vector<State>&& in) {
    std::vector<uint16_t> scoped;
    collect_scoped_ids(*b.sub, ctx.names, scoped);
    std::vector<State> survivors;
    for (State& s : in) {
        const size_t p = next_significant(ctx, s.pos);
        if (p >= ctx.limit) continue;
        const token::Token& open = ctx.tokens[p];
        if (!open.kind.is(token::KindTag::Open)) continue;
        if (b.bracket && open.kind.bracket() != *b.bracket) continue;
        auto mate = open.mate();
        if (!mate) continue;
        const size_t m = *mate;
        if (m >= ctx.limit) continue;
        if (m >= ctx.tokens.size()) fatal(PARTNER_INDEX_MSG);
        const Registers before = s.registers;
        std::vector<State> one;
        one.push_back(State{s.registers, p + 1, s.path, s.history});
        std::vector<State> inner;
        const Ctx in_group = ctx.narrowed(m);
        advance(inner, *b.sub, in_group, std::move(one));
        for (State& r : inner) {
            if (next_significant(in_group, r.pos) != m) continue;
            for (uint16_t id : scoped) {
                if (auto old = before.get(id)) {
                    r.registers.set(id, old->first, old->second);
                } else {
                    r.registers.erase(id);
                }
            }
            r.pos = m + 1;
            survivors.push_back(std::move(r));
        }
    }
    dedup(out, std::move(survivors), ctx.steering());
}

void field(std::vector<State>& out, const ast::Pattern::Field& fld, const Ctx& ctx, std::vector<State>&& in) {
    const uint64_t want = fld.number == 0 ? 1 : fld.number;
    const std::vector<uint32_t>* starts = ctx.fields->field_starts;
    std::vector<State> results;
    for (State& s : in) {
        const size_t p = next_significant(ctx, s.pos);
        if (p >= ctx.limit || starts == nullptr || p >= starts->size()) continue;
        if ((*starts)[p] != want) continue;
        s.pos = p;
        std::vector<State> one;
        one.push_back(std::move(s));
        std::vector<State> got;
        advance(got, *fld.sub, ctx, std::move(one));
        for (State& r : got) results.push_back(std::move(r));
    }
    dedup(out, std::move(results), ctx.steering());
}

// The body of a lazy repetition that may stop at once, which prefers to: its preferred outcome is
// the state itself, with the byte its fixpoint gives an exit after no pass.
const ast::Pattern* lazy_from_none(const ast::Pattern& node) {
    using P = ast::Pattern;
    constexpr auto lazy = ast::Greediness::Lazy;
    if (const auto* r = node.as<P::Star>(); r != nullptr && r->greed == lazy) return &*r->sub;
    if (const auto* r = node.as<P::Opt>(); r != nullptr && r->greed == lazy) return &*r->sub;
    if (const auto* r = node.as<P::Repeat>(); r != nullptr && r->greed == lazy && r->min == 0) return &*r->sub;
    return nullptr;
}

bool reads_tokens_alone(const ast::Pattern& body);

// Where the run of tokens that `atom` (which reads its token alone) accepts from `pos` ends: the
// position after its last token, `pos` itself where the first fails. Each position a walk passes
// keeps the end in the memo, so the runs met from every start of a scan cost their tokens once.
size_t run_end_from(const ast::Atom& atom, const Ctx& ctx, const State& s) {
    std::vector<uint32_t>& ends = ctx.probes->run_ends[&atom];
    if (ends.size() != ctx.tokens.size() + 1) ends.assign(ctx.tokens.size() + 1, 0);
    const bool skips = !reads_whitespace(atom);
    std::vector<uint32_t>& trail = ctx.probes->run_trail;
    trail.clear();
    size_t p = s.pos;
    size_t end = 0;
    for (;;) {
        if (ends[p] != 0) {
            end = ends[p] - 1;
            break;
        }
        trail.push_back(static_cast<uint32_t>(p));
        const size_t i = skips ? next_significant(ctx, p) : p;
        if (i >= ctx.limit || !atom_test(atom, ctx.bytes, ctx.tokens, i, s.registers, ctx.names, *ctx.fields)) {
            end = p;
            break;
        }
        p = i + 1;
    }
    work::add(trail.size());
    for (const uint32_t q : trail) ends[q] = static_cast<uint32_t>(end + 1);
    return end;
}

// The preferred outcome of a greedy repetition over one atom that reads its token alone, from the
// run the atom accepts: as many passes as the run holds and the count allows. None where the
// memo cannot keep runs (a narrowed limit, an input past 32-bit positions).
std::optional<std::optional<State>> greedy_atom_run(const ast::Atom& atom, uint64_t least, std::optional<uint64_t> most,
                                                    const Ctx& ctx, const State& s) {
    if (ctx.probes == nullptr || ctx.knobs.token_runs_off || ctx.limit != ctx.tokens.size() ||
        ctx.tokens.size() >= UINT32_MAX)
        return std::nullopt;
    const size_t end = run_end_from(atom, ctx, s);
    const bool skips = !reads_whitespace(atom);
    const std::vector<size_t>* before = skips ? &significant_before(ctx) : nullptr;
    const uint64_t run = skips ? (*before)[end] - (*before)[s.pos] : end - s.pos;
    if (run < least) return std::optional<State>{};
    const uint64_t extra = most ? std::min(run - least, *most) : run - least;
    const uint64_t take = least + extra;
    size_t at = end;
    if (take < run) {
        // The position after the take-th token: past `take` tokens that are not whitespace.
        at = skips ? static_cast<size_t>(std::lower_bound(before->begin() + static_cast<ptrdiff_t>(s.pos),
                                                          before->begin() + static_cast<ptrdiff_t>(end) + 1,
                                                          (*before)[s.pos] + take) -
                                         before->begin())
                   : s.pos + take;
    }
    return std::optional<State>{State{s.registers, at, s.path.with_count(extra, false), s.history}};
}

// Whether the body is atoms in sequence: one pass from a position has one outcome at most, the
// same whatever the state brings when no atom reads a register.
bool atoms_in_sequence(const ast::Pattern& body) {
    using P = ast::Pattern;
    return !body.any_node([](const P& n) { return !n.is<P::Atom>() && !n.is<P::Concat>(); });
}

// The preferred outcome of a greedy repetition over atoms in sequence that read their tokens alone
// and take a token at every pass, from the passes the input's memo keeps by position: the run from
// a position is walked once, whichever start meets it. None where the memo cannot keep runs.
// With `choice`, a body whose pass may have several outcomes takes the preferred one at every pass:
// where their paths lie apart, continuing is preferred to stopping and the first pass's bytes come
// first, so the preferred way through the repetition is the chain of each pass's preferred outcome
// to where a pass has none. Its path is not the repetition's (the caller keeps the state's own), and
// where that chain makes fewer passes than the count's least there is no answer here: another way
// may make them.
std::optional<std::optional<State>> greedy_sequence_run(const ast::Pattern& body, uint64_t least,
                                                        std::optional<uint64_t> most, const Ctx& ctx, const State& s,
                                                        bool choice = false) {
    if (ctx.probes == nullptr || ctx.knobs.token_runs_off || ctx.limit != ctx.tokens.size() ||
        ctx.tokens.size() >= UINT32_MAX)
        return std::nullopt;
    ProbeMemo::PassRuns& runs = ctx.probes->pass_runs[&body];
    if (runs.refused) return std::nullopt;
    const size_t n = ctx.tokens.size() + 1;
    if (runs.next.size() != n) {
        runs.next.assign(n, 0);
        runs.left.assign(n, 0);
        runs.end.assign(n, 0);
    }
    // Its own trail: a pass may meet a run inside it, whose walk takes the memo's shared one. Only
    // a walk allocates it; a start whose run is known reads it at once.
    std::vector<uint32_t> trail;
    std::vector<State> one, got;
    size_t p = s.pos;
    while (runs.next[p] == 0) {
        interrupt::poll();
        one.clear();
        one.push_back(State{s.registers, p, Rank(), nullptr});
        advance(got, body, ctx, std::move(one));
        if (got.size() > 1 && !choice) fatal("one outcome at most of a pass over atoms in sequence");
        if (got.size() > 1) {
            if (!paths_apart(got, false)) {
                // No pass of this body is read off the memo: the walk's entries are taken back.
                for (const uint32_t q : trail) runs.next[q] = 0;
                runs.refused = true;
                return std::nullopt;
            }
            const size_t best = preferred_of(got);
            if (best != 0) got.front() = std::move(got[best]);
        }
        if (got.empty()) {
            // The run from here makes no pass.
            runs.next[p] = static_cast<uint32_t>(p + 1);
            runs.end[p] = static_cast<uint32_t>(p);
            break;
        }
        if (got.front().pos <= p) fatal("a pass that takes a token moves on");
        trail.push_back(static_cast<uint32_t>(p));
        runs.next[p] = static_cast<uint32_t>(got.front().pos + 1);
        p = got.front().pos;
    }
    work::add(trail.size());
    for (size_t k = trail.size(); k-- > 0;) {
        const uint32_t q = trail[k];
        const uint32_t after = runs.next[q] - 1;
        runs.left[q] = runs.left[after] + 1;
        runs.end[q] = runs.end[after];
    }
    const uint64_t run = runs.left[s.pos];
    if (run < least) return choice ? std::nullopt : std::optional<std::optional<State>>{std::optional<State>{}};
    const uint64_t extra = most ? std::min(run - least, *most) : run - least;
    size_t at = runs.end[s.pos];
    if (least + extra < run) {
        // Cut short by the count: its passes followed along the kept ends.
        at = s.pos;
        for (uint64_t k = 0; k < least + extra; ++k) at = runs.next[at] - 1;
        work::add(least + extra);
    }
    return std::optional<State>{State{s.registers, at, s.path.with_count(extra, false), s.history}};
}

// The greedy repetition `child` is, as its body with the passes it must make and may add after.
struct GreedyRun {
    const ast::Pattern* body = nullptr;
    uint64_t least = 0;
    std::optional<uint64_t> most;  // passes after the least, none: no limit
};
std::optional<GreedyRun> greedy_run_of(const ast::Pattern& child) {
    using P = ast::Pattern;
    if (const auto* r = child.as<P::Star>(); r != nullptr && r->greed == ast::Greediness::Greedy)
        return GreedyRun{&*r->sub, 0, std::nullopt};
    if (const auto* r = child.as<P::Plus>(); r != nullptr && r->greed == ast::Greediness::Greedy)
        return GreedyRun{&*r->sub, 1, std::nullopt};
    if (const auto* r = child.as<P::Repeat>(); r != nullptr && r->greed == ast::Greediness::Greedy) {
        std::optional<uint64_t> most;
        if (r->max) most = *r->max > r->min ? *r->max - r->min : 0;
        return GreedyRun{&*r->sub, r->min, most};
    }
    return std::nullopt;
}

// The preferred outcome of a greedy repetition whose body has no choice and takes a token at
// every pass (the `\W+` of `(?>\W+)` or `\W++`), followed pass by pass. Each pass hands on at
// most one state, further on than the one before, so no identity comes back, and the exit after
// the most passes the count allows has the smallest count byte. The fixpoint would keep an exit
// a token, a vector as long as the run, only to pick that one. Outer none: not such a node, or a
// pass handed on more than one state (the fixpoint answers then); inner none: no outcome.
std::optional<std::optional<State>> greedy_chain(const ast::Pattern& child, const Ctx& ctx, const State& s) {
    using P = ast::Pattern;
    const std::optional<GreedyRun> g = greedy_run_of(child);
    if (!g) return std::nullopt;
    const P* body = g->body;
    const uint64_t least = g->least;
    const std::optional<uint64_t> most = g->most;
    if (orders_outcomes(*body) || body->min_tokens() == 0) return std::nullopt;
    // A count that needs more tokens than are left fails at once, as its fixpoint does.
    if (least > 1 && !room_for_owed(*body, ctx, pass_tokens(*body, ctx), s.pos, least)) {
        return std::optional<State>{};
    }
    if (const auto* one = body->as<P::Atom>(); one != nullptr && reads_tokens_alone(*body)) {
        if (auto run = greedy_atom_run(one->atom, least, most, ctx, s)) return run;
    }
    if (atoms_in_sequence(*body) && reads_tokens_alone(*body)) {
        if (auto run = greedy_sequence_run(*body, least, most, ctx, s)) return run;
    }
    std::vector<State> cur;
    cur.push_back(State{s.registers, s.pos, s.path, s.history});
    std::vector<State> next;
    auto pass = [&] {
        advance(next, *body, ctx, std::move(cur));
        std::swap(cur, next);
        next.clear();
    };
    for (uint64_t k = 0; k < least; ++k) {
        pass();
        if (cur.empty()) return std::optional<State>{};
        if (cur.size() > 1) return std::nullopt;
    }
    uint64_t passes = 0;
    while (!most || passes < *most) {
        State before = cur.front();
        pass();
        if (cur.size() > 1) return std::nullopt;
        if (cur.empty()) {
            cur.push_back(std::move(before));
            break;
        }
        ++passes;
    }
    State out = std::move(cur.front());
    out.path = out.path.with_count(passes, false);
    return std::optional<State>{std::move(out)};
}

// The preferred outcome of a greedy repetition with no limit whose body has a choice or may take
// nothing (the `(.*? |> =a)*` of `(.*? |> =a)*+`), followed pass by pass. Where the outcomes of
// each pass part from one another at a larger byte (none a prefix of another), going on is
// preferred to stopping and the pass's own bytes come next, so every way that leaves the chain of
// each pass's preferred outcome is behind it, and no identity on the chain is reached along a
// smaller path. The chain ends where a pass has no outcome (the state before it stops) or comes
// back to an identity it met (that way's exit replaces the earlier one's, and goes no further),
// as the fixpoint's table ends it. The fixpoint would run every outcome of every pass: a body
// that may take any number of tokens hands on a state a token left at each pass, the input's
// square from one state, and an atomic group under a longest choice meets it from every start.
// The path is the one the fixpoint gives the exit. Outer none: not such a node, or a pass's
// outcomes are not apart (the fixpoint answers then); inner none: no outcome.
std::optional<std::optional<State>> followed_choice_chain(const ast::Pattern& child, const Ctx& ctx, const State& s) {
    const std::optional<GreedyRun> g = greedy_run_of(child);
    if (!g || g->most || g->least > 1) return std::nullopt;
    const ast::Pattern& body = *g->body;
    const bool choice = orders_outcomes(body);
    if (!choice && body.min_tokens() > 0) return std::nullopt;
    Ctx only_best = ctx;
    only_best.preferred_only = &body;
    only_best.preferred_rest = {};
    only_best.preferred_binds = nullptr;
    // The pass's preferred outcome from `from`; outer none where its outcomes are not apart.
    auto pass = [&](State&& from) -> std::optional<std::optional<State>> {
        std::vector<State> one;
        one.push_back(std::move(from));
        std::vector<State> got;
        advance(got, body, only_best, std::move(one));
        if (got.empty()) return std::optional<State>{};
        if (!paths_apart(got, false)) return std::nullopt;
        return std::optional<State>{std::move(got[preferred_of(got)])};
    };
    auto stopped = [&](State&& at, uint64_t passes) {
        at.path = choice ? at.path.extended(1) : at.path.with_count(passes, false);
        return std::optional<State>{std::move(at)};
    };
    State cur = s;
    if (g->least == 1) {
        auto first = pass(std::move(cur));
        if (!first) return std::nullopt;
        if (!*first) return std::optional<std::optional<State>>{std::optional<State>{}};
        cur = std::move(**first);
    }
    const Steering steering = ctx.steering();
    // The chain's states at the position it stands at: an identity comes back only there.
    std::vector<State> here;
    here.push_back(State{cur.registers, cur.pos, {}, {}});
    for (uint64_t passes = 0;; ++passes) {
        interrupt::poll();
        State go = cur;
        if (choice) go.path = go.path.extended(0);
        auto next = pass(std::move(go));
        if (!next) return std::nullopt;
        if (!*next) return std::optional<std::optional<State>>{stopped(std::move(cur), passes)};
        State o = std::move(**next);
        if (o.pos != cur.pos) here.clear();
        const bool met =
            std::any_of(here.begin(), here.end(), [&](const State& h) { return same_identity(h, o, steering); });
        if (met) return std::optional<std::optional<State>>{stopped(std::move(o), passes + 1)};
        here.push_back(State{o.registers, o.pos, {}, {}});
        cur = std::move(o);
    }
}

// The repetition a sequence opens with, where whether the sequence has a way from a place of it
// is the same whatever state reached the place: each pass takes a token, so the places a state
// reaches hold all those the states it reaches do, and no count the input can hold stops it (with
// at most one pass owed, a met count stays met). With no register read, the rest of the sequence
// fails from a place whatever came before. Binds around the repetition (`(.+):a \H`) change
// neither: a bind never fails, and what it writes nobody reads.
struct OpeningRun {
    const ast::Pattern* body = nullptr;
    uint64_t least = 0;
    std::span<const ast::Pattern> rest;
};

// The shape alone, read on every call: the tree's own analyses wait for the memo's first entry.
// The same for the items of a sequence from one on.
std::optional<OpeningRun> opening_run(std::span<const ast::Pattern> items, const Ctx& ctx) {
    using P = ast::Pattern;
    if (items.size() < 2) return std::nullopt;
    const P* bound = &items.front();
    while (bound->is<P::Bind>()) bound = &*bound->as<P::Bind>()->sub;
    const P& first = *bound;
    const std::span<const P> rest = items.subspan(1);
    if (const auto* r = first.as<P::Star>()) return OpeningRun{&*r->sub, 0, rest};
    if (const auto* r = first.as<P::Plus>()) return OpeningRun{&*r->sub, 1, rest};
    if (const auto* r = first.as<P::Repeat>(); r != nullptr && r->min <= 1 && (!r->max || *r->max >= ctx.limit)) {
        return OpeningRun{&*r->sub, r->min, rest};
    }
    return std::nullopt;
}

std::optional<OpeningRun> opening_run(const ast::Pattern& node, const Ctx& ctx) {
    const auto* seq = node.as<ast::Pattern::Concat>();
    if (seq == nullptr) return std::nullopt;
    return opening_run(std::span<const ast::Pattern>(seq->items), ctx);
}

// Whether no item of the rest runs on to the input's end by itself (`rest_cheap_per_place`).
bool cheap_per_place(std::span<const ast::Pattern> rest) {
    using P = ast::Pattern;
    return std::none_of(rest.begin(), rest.end(), [](const P& item) {
        return item.any_node([](const P& n) {
            if (n.is<P::Star>() || n.is<P::Plus>()) return true;
            const auto* r = n.as<P::Repeat>();
            if (r == nullptr) return false;
            const std::optional<uint64_t> most = r->effective_max();
            return !most || (*most > RUN_FREE_PASSES && *most != r->min);
        });
    });
}

// `surely_no_outcome` for the run and rest found under `key`, the node whose places the memo keeps;
// `fits` judges, once a key, whether the shape reads no register.
template <class Fits>
bool run_surely_fails(const ast::Pattern* key, const OpeningRun& run, Fits&& fits, const Ctx& ctx, const State& s) {
    ProbeMemo::GroupFailures& known = ctx.probes->group_failures[key];
    if (!known.judged) {
        known.judged = true;
        known.fits = run.body->min_tokens() > 0 && fits();
    }
    if (!known.fits) return false;
    if (known.at.size() != ctx.tokens.size() + 1) {
        known.at.assign(ctx.tokens.size() + 1, ProbeMemo::GroupFailures::UNKNOWN);
        work::add(known.at.size());
        known.written.clear();
        known.limit = ctx.limit;
    } else if (known.limit != ctx.limit) {
        // Every balanced group and look-behind has a limit of its own: clearing the whole table
        // for each one cost the input's length per group, the input's square over many groups
        // (and uncounted: the clearing is counted now).
        work::add(known.written.size());
        for (const size_t pos : known.written) known.at[pos] = ProbeMemo::GroupFailures::UNKNOWN;
        known.written.clear();
        known.limit = ctx.limit;
    }
    // The probes keep every outcome: which one a caller prefers does not change whether there is
    // one.
    Ctx probe = ctx;
    probe.opening = nullptr;
    probe.preferred_only = nullptr;
    probe.preferred_rest = {};
    auto one_pass = [&](size_t pos) {
        std::vector<State> in, out;
        in.push_back(State{s.registers, pos, Rank(), nullptr});
        advance(out, *run.body, probe, std::move(in));
        return out;
    };
    std::vector<size_t> todo;
    if (run.least == 0) {
        todo.push_back(s.pos);
    } else {
        for (const State& t : one_pass(s.pos)) todo.push_back(t.pos);
    }
    std::vector<uint8_t>& at = known.at;
    std::vector<size_t> walked;
    bool fails = true;
    while (fails && !todo.empty()) {
        const size_t pos = todo.back();
        todo.pop_back();
        if (at[pos] == ProbeMemo::GroupFailures::HAS_WAY) {
            fails = false;
            break;
        }
        if (at[pos] != ProbeMemo::GroupFailures::UNKNOWN) continue;
        at[pos] = ProbeMemo::GroupFailures::WALKED;
        known.written.push_back(pos);
        walked.push_back(pos);
        std::vector<State> cur, next;
        cur.push_back(State{s.registers, pos, Rank(), nullptr});
        for (const ast::Pattern& item : run.rest) {
            advance(next, item, probe, std::move(cur));
            std::swap(cur, next);
            next.clear();
            if (cur.empty()) break;
        }
        if (!cur.empty()) {
            fails = false;
            walked.pop_back();
            at[pos] = ProbeMemo::GroupFailures::HAS_WAY;
            break;
        }
        for (const State& t : one_pass(pos)) todo.push_back(t.pos);
    }
    const uint8_t mark = fails ? ProbeMemo::GroupFailures::FAILS : ProbeMemo::GroupFailures::UNKNOWN;
    for (const size_t pos : walked) at[pos] = mark;
    if (fails) {
        GROUP_FAILURES.places += walked.size();
        GROUP_FAILURES.settled += 1;
    }
    return fails;
}

}  // namespace

bool rest_cheap_per_place(const ast::Pattern& node) {
    const auto* seq = node.as<ast::Pattern::Concat>();
    if (seq == nullptr || seq->items.size() < 2) return false;
    return cheap_per_place(std::span<const ast::Pattern>(seq->items).subspan(1));
}

bool surely_no_outcome(const ast::Pattern& node, const Ctx& ctx, const State& s) {
    if (ctx.probes == nullptr || ctx.knobs.group_failures_off) return false;
    const std::optional<OpeningRun> run = opening_run(node, ctx);
    if (!run) return false;
    auto fits = [&] { return !node.reads_a_register(); };
    return run_surely_fails(&node, *run, fits, ctx, s);
}

bool gap_surely_fails(std::span<const ast::Pattern> items, size_t i, const Ctx& ctx, const State& s) {
    if (ctx.probes == nullptr || ctx.knobs.gap_failures_off || i >= items.size()) return false;
    const std::span<const ast::Pattern> from = items.subspan(i);
    // A bind around the run changes no place it reaches, and its register is read by nothing after.
    const std::optional<OpeningRun> run = opening_run(from, ctx);
    if (!run) return false;
    // Keyed by the item: it belongs to one sequence, which fixes the rest after it, and it is never
    // a sequence itself, as the nodes `surely_no_outcome` keys its places by are.
    auto fits = [&] {
        return cheap_per_place(run->rest) &&
               std::none_of(from.begin(), from.end(), [](const ast::Pattern& n) { return n.reads_a_register(); });
    };
    return run_surely_fails(&from.front(), *run, fits, ctx, s);
}

namespace {

// The preferred outcome of binds around a greedy run `greedy_chain` follows (the `([^\N]*):c` of
// `(?>([^\N]*):c)`): a bind hands on its child's outcomes with their paths, binding what each
// took, so the preferred one is the run's, bound. The fixpoint would keep an exit a token, a vector
// as long as the run, at every start the group is met from; the run's end comes from the memo.
// Outer none: not binds over such a run.
std::optional<std::optional<State>> bound_chain(const ast::Pattern& child, const Ctx& ctx, const State& s) {
    const auto* b = child.as<ast::Pattern::Bind>();
    if (b == nullptr) return greedy_chain(child, ctx, s);
    const auto id = register_id(ctx.names, b->name);
    if (!id) fatal(BIND_COLLECTED_MSG);
    auto got = bound_chain(*b->sub, ctx, s);
    if (!got || !*got) return got;
    const size_t from = s.pos >= ctx.limit ? s.pos : next_significant(ctx, s.pos);
    bind_taken(**got, *id, from, ctx, is_list_register(ctx, *id));
    return got;
}

// The outcome of the child with the smallest path, the first of equal ones.
std::optional<State> best_of(const ast::Pattern& child, const Ctx& ctx, State&& s) {
    // An atomic group over a lazy repetition keeps the exit after no pass: the other outcomes,
    // which the fixpoint would walk to the input's end, are all dropped.
    if (const ast::Pattern* body = lazy_from_none(child)) {
        s.path = orders_outcomes(*body) ? s.path.extended(0) : s.path.with_count(0, true);
        return std::move(s);
    }
    if (surely_no_outcome(child, ctx, s)) return std::nullopt;
    if (!ctx.knobs.greedy_chain_off) {
        if (auto chained = greedy_chain(child, ctx, s)) return std::move(*chained);
        if (auto chained = followed_choice_chain(child, ctx, s)) return std::move(*chained);
        if (child.is<ast::Pattern::Bind>()) {
            if (auto chained = bound_chain(child, ctx, s)) return std::move(*chained);
        }
    }
    std::vector<State> one;
    one.push_back(std::move(s));
    std::vector<State> got;
    Ctx only_best = ctx;
    only_best.preferred_only = &child;
    only_best.preferred_rest = {};
    only_best.preferred_binds = nullptr;
    advance(got, child, only_best, std::move(one));
    if (got.empty()) return std::nullopt;
    return std::move(got[preferred_of(got)]);
}

}  // namespace

std::optional<std::optional<State>> greedy_run_outcome(const ast::Pattern& node, const Ctx& ctx, const State& s) {
    if (ctx.knobs.greedy_chain_off) return std::nullopt;
    return bound_chain(node, ctx, s);
}

std::optional<size_t> preferred_run_end(const ast::Pattern& node, const Ctx& ctx, const State& s) {
    using P = ast::Pattern;
    const std::optional<GreedyRun> g = greedy_run_of(node);
    if (!g || ctx.knobs.greedy_chain_off) return std::nullopt;
    const P& body = *g->body;
    // A pass's outcomes depend on its position alone: no register read or bound, nothing that looks
    // at anything but the tokens.
    const bool by_position = body.min_tokens() > 0 && reads_tokens_alone(body) && !body.reads_a_register() &&
                             !body.binds_anything() && !body.any_node([](const P& n) {
                                 return !n.is<P::Atom>() && !n.is<P::Concat>() && !n.is<P::Alt>() && !n.is<P::Star>() &&
                                        !n.is<P::Plus>() && !n.is<P::Opt>() && !n.is<P::Repeat>() &&
                                        !n.is<P::Empty>() && !n.is<P::Atomic>();
                             });
    if (!by_position) return std::nullopt;
    const auto run = greedy_sequence_run(body, g->least, g->most, ctx, s, true);
    if (!run || !*run) return std::nullopt;
    return (*run)->pos;
}

// Whether a pass of the body may have as many outcomes as tokens are left (a run inside it).
bool holds_repetition(const ast::Pattern& body) {
    return body.any_node([](const ast::Pattern& n) {
        const auto* r = n.as<ast::Pattern::Repeat>();
        return n.is<ast::Pattern::Star>() || n.is<ast::Pattern::Plus>() || (r != nullptr && r->effective_max() != 1);
    });
}

std::optional<std::optional<size_t>> atomic_run_end(const ast::Pattern& body, const Ctx& ctx, const State& s,
                                                    bool choices) {
    const std::optional<GreedyRun> g = greedy_run_of(body);
    if (!g || ctx.knobs.greedy_chain_off || !reads_tokens_alone(*g->body)) return std::nullopt;
    std::optional<std::optional<State>> run;
    if (const auto* one = g->body->as<ast::Pattern::Atom>()) {
        run = greedy_atom_run(one->atom, g->least, g->most, ctx, s);
    } else if (g->body->min_tokens() > 0 && atoms_in_sequence(*g->body)) {
        run = greedy_sequence_run(*g->body, g->least, g->most, ctx, s);
    } else if (const std::optional<size_t> end =
                   choices || !holds_repetition(*g->body) ? preferred_run_end(body, ctx, s) : std::nullopt) {
        // The group keeps its end alone here, so the preferred way's end is its outcome.
        return std::optional<size_t>{*end};
    }
    if (!run) return std::nullopt;
    if (!*run) return std::optional<size_t>{};
    return std::optional<size_t>{(*run)->pos};
}

namespace {

// Whether the node may set a register: a bind, an edit group's member bind, or \K.
bool writes_registers(const ast::Pattern& node) {
    return node.binds_anything() || node.any_node([](const ast::Pattern& n) {
        const auto* a = n.as<ast::Pattern::Anchor>();
        return a != nullptr && a->kind.is<ast::AnchorKind::ResetStart>();
    });
}

bool has_repetition(const ast::Pattern& node) {
    using P = ast::Pattern;
    return node.any_node([](const ast::Pattern& n) {
        return n.as<P::Star>() != nullptr || n.as<P::Plus>() != nullptr || n.as<P::Opt>() != nullptr ||
               n.as<P::Repeat>() != nullptr;
    });
}

// The misses a remembered node may have before it is judged: one per token where states are told
// apart by position alone, and one per token and register text where registers steer, whose keys
// are that many more and meet again only after as many misses.
size_t memo_misses_allowed(const Ctx& ctx) {
    const size_t n = ctx.tokens.size();
    return ctx.steering().any ? n * std::max<size_t>(n, 1) : n;
}

// An atomic group runs its body from each state alone and keeps the best outcome, which over a
// repetition may cost a pass per token left; a repetition around the group brings it back to the
// same positions again and again, so the memo keeps that outcome (found from an empty path and
// history, and put behind the state's own).
std::optional<State> best_remembered(const ast::Pattern& child, const Ctx& ctx, State&& s) {
    if (ctx.probes == nullptr || ctx.knobs.outcome_memo_off || lazy_from_none(child) != nullptr) {
        return best_of(child, ctx, std::move(s));
    }
    ProbeMemo& memo = *ctx.probes;
    auto [it, fresh] = memo.outcomes.nodes.try_emplace({&child, nullptr});
    OutcomeMemo::NodeMemo& how = it->second;
    if (fresh) {
        how.on = has_repetition(child);
        how.pure = !writes_registers(child);
    }
    if (!how.on) return best_of(child, ctx, std::move(s));
    constexpr auto BEST = OutcomeMemo::Remembered::BEST;
    const std::vector<OutcomeMemo::Outcome>* got = memo.outcomes.find(&child, BEST, how.pure, ctx, s);
    how.tally(got != nullptr, memo_misses_allowed(ctx));
    if (got == nullptr) {
        std::vector<OutcomeMemo::Outcome> best;
        if (auto b = best_of(child, ctx, State{s.registers, s.pos, Rank(), nullptr})) {
            best.push_back(
                OutcomeMemo::Outcome{std::move(b->registers), b->pos, std::move(b->path), std::move(b->history)});
        }
        got = &memo.outcomes.insert(&child, BEST, how.pure, ctx, s, std::move(best));
        OUTCOME_MEMO.stored += 1;
    } else {
        OUTCOME_MEMO.found += 1;
    }
    if (got->empty()) return std::nullopt;
    return resumed(got->front(), s, how.pure);
}

void atomic(std::vector<State>& out, const ast::Pattern::Atomic& a, const Ctx& ctx, std::vector<State>&& in) {
    if (in.size() == 1) {
        out.clear();
        if (auto kept = best_remembered(*a.sub, ctx, std::move(in[0]))) out.push_back(std::move(*kept));
        return;
    }
    std::vector<State> kept;
    for (State& s : in) {
        if (auto k = best_remembered(*a.sub, ctx, std::move(s))) kept.push_back(std::move(*k));
    }
    dedup(out, std::move(kept), ctx.steering());
}

// ---- Edit groups -------------------------------------------------------------------------------

struct Cell {
    uint32_t cost = 0;
    uint8_t op = 0;  // 0 none, 1 diagonal passed, 2 diagonal failed, 3 up, 4 left
};

struct EditScratch {
    std::vector<size_t> candidates;
    std::vector<Cell> table;
    std::vector<std::pair<bool, size_t>> matched;
};

thread_local EditScratch EDITS;

// Takes the thread's edit arrays for one group and gives them back emptied; a group nested in
// another's atom tests finds them empty and grows its own.
class EditLease {
public:
    EditLease() : s_(std::exchange(EDITS, {})) {}
    ~EditLease() {
        s_.candidates.clear();
        s_.table.clear();
        s_.matched.clear();
        if (s_.table.capacity() >= EDITS.table.capacity()) EDITS = std::move(s_);
    }
    EditLease(const EditLease&) = delete;
    EditLease& operator=(const EditLease&) = delete;
    EditScratch& operator*() { return s_; }

private:
    EditScratch s_;
};

void within_one(std::vector<State>& results, const ast::Pattern::Within& w, const Ctx& ctx, const State& s,
                EditScratch& sc) {
    const size_t n = w.members.size();
    const size_t k = w.edits;
    if (n == 0) return;
    sc.candidates.clear();
    for (size_t i = next_significant(ctx, s.pos); i < ctx.limit && sc.candidates.size() < n + k;
         i = next_significant(ctx, i + 1)) {
        sc.candidates.push_back(i);
    }
    const size_t c = sc.candidates.size();
    const size_t cols = c + 1;
    const uint32_t over = static_cast<uint32_t>(k + 1);
    sc.table.assign((n + 1) * cols, Cell{over, 0});
    auto at = [&](size_t i, size_t j) -> Cell& { return sc.table[i * cols + j]; };
    for (size_t j = 0; j <= c && j <= k; ++j) at(0, j).cost = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= n; ++i) {
        if (i <= k) at(i, 0) = Cell{static_cast<uint32_t>(i), 3};
        const size_t lo = i > k ? std::max<size_t>(1, i - k) : 1;
        const size_t hi = std::min(c, i + k);
        for (size_t j = lo; j <= hi; ++j) {
            const bool pass = atom_test(w.members[i - 1].atom, ctx.bytes, ctx.tokens, sc.candidates[j - 1], s.registers,
                                        ctx.names, *ctx.fields);
            const uint32_t diag = at(i - 1, j - 1).cost + (pass ? 0 : 1);
            const uint32_t up = at(i - 1, j).cost + 1;
            const uint32_t left = at(i, j - 1).cost + 1;
            uint32_t best = diag;
            uint8_t op = pass ? 1 : 2;
            if (up < best) {
                best = up;
                op = 3;
            }
            if (left < best) {
                best = left;
                op = 4;
            }
            if (best <= k) at(i, j) = Cell{best, op};
        }
    }
    for (size_t j = 1; j <= c; ++j) {
        const uint32_t cost = at(n, j).cost;
        if (cost > k) continue;
        sc.matched.assign(n, {false, 0});
        size_t i = n, jj = j;
        while (true) {
            const uint8_t op = at(i, jj).op;
            if (op == 1) {
                sc.matched[i - 1] = {true, sc.candidates[jj - 1]};
                --i;
                --jj;
            } else if (op == 2) {
                --i;
                --jj;
            } else if (op == 3) {
                --i;
            } else if (op == 4) {
                --jj;
            } else {
                break;
            }
        }
        State r{s.registers, sc.candidates[j - 1] + 1,
                s.path.with_two(static_cast<uint8_t>(cost), static_cast<uint8_t>(std::min<size_t>(c - j, 255))),
                s.history};
        for (size_t a = 0; a < n; ++a) {
            const auto& bind = w.members[a].bind;
            if (!bind || !sc.matched[a].first) continue;
            auto id = register_id(ctx.names, bind->first);
            if (!id) continue;
            const token::Token& t = ctx.tokens[sc.matched[a].second];
            r.registers.set(*id, t.start, t.end);
        }
        results.push_back(std::move(r));
    }
}

void within(std::vector<State>& out, const ast::Pattern::Within& w, const Ctx& ctx, std::vector<State>&& in) {
    std::vector<State> results;
    {
        EditLease lease;
        for (const State& s : in) within_one(results, w, ctx, s, *lease);
    }
    in.clear();
    dedup(out, std::move(results), ctx.steering());
}

void collect_scoped(const ast::Pattern& node, std::span<const std::string> names, std::vector<uint16_t>& ids) {
    auto add = [&](std::string_view name) {
        auto id = register_id(names, name);
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    };
    if (const auto* b = node.as<ast::Pattern::Bind>()) {
        if (b->list) add(b->name);
    } else if (const auto* w = node.as<ast::Pattern::Within>()) {
        for (const ast::EditAtom& m : w->members) {
            if (m.bind && m.bind->second) add(m.bind->first);
        }
        return;
    }
    ast::detail::any_child(node, [&](const ast::Pattern& c) {
        collect_scoped(c, names, ids);
        return false;
    });
}

}  // namespace

bool is_lazy_repetition(const ast::Pattern& node) {
    using P = ast::Pattern;
    if (const auto* r = node.as<P::Star>()) return r->greed == ast::Greediness::Lazy;
    if (const auto* r = node.as<P::Plus>()) return r->greed == ast::Greediness::Lazy;
    if (const auto* r = node.as<P::Repeat>()) return r->greed == ast::Greediness::Lazy;
    return false;
}

Ctx settling(const Ctx& ctx, std::span<const ast::Pattern> items, size_t i, bool counts_too) {
    if (i + 1 >= items.size()) return ctx;
    const ast::Pattern* under = &items[i];
    while (const auto* b = under->as<ast::Pattern::Bind>()) under = &*b->sub;
    const bool counts = counts_too && under == &items[i] && !ctx.knobs.count_settle_off && settles_count(*under);
    if (!is_lazy_repetition(*under) && !counts) return ctx;
    Ctx c = ctx;
    c.preferred_only = &items[i];
    c.preferred_rest = items.subspan(i + 1);
    c.preferred_binds = nullptr;
    return c;
}

bool orders_outcomes(const ast::Pattern& node) {
    return node.has_choice() || node.any_node([](const ast::Pattern& n) {
        const auto* alt = n.as<ast::Pattern::Alt>();
        return n.is<ast::Pattern::Within>() || (alt != nullptr && alt->mode == ast::AltMode::Longest);
    });
}

void edit_outcomes(std::vector<State>& out, const ast::Pattern::Within& w, const Ctx& ctx, const State& s) {
    EditLease lease;
    within_one(out, w, ctx, s, *lease);
}

// The vectors hand states on in a few runs that are in order already: a fixpoint's exits in the
// order it reached them, an alternation's outcomes branch after branch, each in its entry order.
// Sorted whole, thousands of states met again at every pass of a repetition around them cost a
// logarithm more than the states; found as runs and merged, a few runs cost one look at each.
void order_by_path(const std::vector<State>& states, std::vector<size_t>& order) {
    const size_t n = states.size();
    work::add(n);
    order.resize(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    if (n < 2) return;
    auto less = [&](size_t a, size_t b) { return Rank::compare(states[a].path, states[b].path) < 0; };
    // Each run ascends, equal paths kept in their order, or descends strictly and is turned round,
    // which keeps the order of equal ones too: it holds none.
    std::vector<size_t> bounds{0};
    for (size_t at = 0; at < n;) {
        size_t past = at + 1;
        if (past < n && less(order[past], order[past - 1])) {
            while (past < n && less(order[past], order[past - 1])) ++past;
            std::reverse(order.begin() + static_cast<ptrdiff_t>(at), order.begin() + static_cast<ptrdiff_t>(past));
        } else {
            while (past < n && !less(order[past], order[past - 1])) ++past;
        }
        bounds.push_back(past);
        at = past;
    }
    // Neighbouring runs merged pairwise until one is left; a merge takes the earlier of equal ones.
    std::vector<size_t> merged(n);
    std::vector<size_t> merged_bounds;
    while (bounds.size() > 2) {
        merged_bounds.assign(1, 0);
        for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
            const auto at = [&](size_t k) { return order.begin() + static_cast<ptrdiff_t>(k); };
            const size_t mid = bounds[r + 1];
            const size_t past = r + 2 < bounds.size() ? bounds[r + 2] : mid;
            std::merge(at(bounds[r]), at(mid), at(mid), at(past), merged.begin() + static_cast<ptrdiff_t>(bounds[r]),
                       less);
            merged_bounds.push_back(past);
        }
        order.swap(merged);
        bounds.swap(merged_bounds);
    }
}

// In sorted order a path that is a prefix of a later one is a prefix of the next one too, so
// neighbours decide. The states mostly arrive sorted already, one way or the other (a fixpoint
// hands its exits on in the order it reached them): one pass over them checks the order and the
// neighbours at once, and only states in no order are sorted.
bool paths_apart(const std::vector<State>& states, bool equal_ones) {
    int direction = 0;
    bool monotone = true;
    for (size_t k = 1; k < states.size(); ++k) {
        const Rank& a = states[k - 1].path;
        const Rank& b = states[k].path;
        const int c = Rank::compare(a, b);
        if (c == 0) {
            if (!equal_ones) return false;
            continue;
        }
        // Either way round, a proper prefix among two is enough to say no.
        if (c < 0 ? a.is_prefix_of(b) : b.is_prefix_of(a)) return false;
        const int sign = c < 0 ? -1 : 1;
        if (direction == 0) direction = sign;
        if (sign != direction) {
            monotone = false;
            break;
        }
    }
    if (monotone) return true;
    std::vector<size_t> order;
    order_by_path(states, order);
    for (size_t k = 1; k < order.size(); ++k) {
        const Rank& a = states[order[k - 1]].path;
        const Rank& b = states[order[k]].path;
        if (a.is_prefix_of(b)) {
            if (a.size() < b.size() || !equal_ones) return false;
        }
    }
    return true;
}

namespace {

// Whether some branch holds a repetition whose body orders its outcomes, or one with no bound
// (which, run from one state, may walk to the input's end): only then do the branches cost
// enough, run once per group of states, for sending the states through together to pay for the
// check that their paths lie apart (one pass over them, a sort when they come in no order).
bool branches_nest_choices(std::span<const ast::Pattern> branches) {
    return std::any_of(branches.begin(), branches.end(), [](const ast::Pattern& b) {
        return b.any_node([](const ast::Pattern& n) {
            const ast::Pattern* body = nullptr;
            bool unbounded = false;
            if (const auto* r = n.as<ast::Pattern::Star>()) body = &*r->sub, unbounded = true;
            if (const auto* r = n.as<ast::Pattern::Plus>()) body = &*r->sub, unbounded = true;
            if (const auto* r = n.as<ast::Pattern::Opt>()) body = &*r->sub;
            if (const auto* r = n.as<ast::Pattern::Repeat>()) body = &*r->sub, unbounded = !r->max;
            return body != nullptr && (unbounded || orders_outcomes(*body));
        });
    });
}

// The entry mark a longest alternation over these states may use: one past the marks of the
// alternations around it. None when the ids run out or could meet a bind's mark.
std::optional<uint16_t> longest_entry_mark(const std::vector<State>& in, const Ctx& ctx) {
    if (ctx.names.size() >= ALT_ENTRY_BASE - BIND_START_BASE) return std::nullopt;
    uint32_t mark = ALT_ENTRY_BASE;
    for (const State& s : in) {
        for (const RegEntry& e : s.registers.entries()) {
            if (e.id >= ALT_ENTRY_BASE && e.id < RESET_START_ID) mark = std::max<uint32_t>(mark, e.id + 1u);
        }
    }
    if (mark >= RESET_START_ID) return std::nullopt;
    return static_cast<uint16_t>(mark);
}

// States entering branch `j` of a longest alternation: among outcomes that end at one token the
// earlier branch is preferred, then the branch's own choices, so the branch's index goes in
// first. (The end goes in before it, at the entry's length.) A word list's branches bind nothing
// and leave the path as they found it, so there two outcomes at one end are the same outcome.
void enter_longest_branch(std::vector<State>& from, size_t j, size_t branches) {
    if (branches < 2) return;
    for (State& s : from) s.path = s.path.with_count(j, true);
}

// An outcome of a longest alternation before its end goes into its path: the path as the branch
// left it, and the length of the path it entered with.
struct LongestOutcome {
    State state;
    size_t at = 0;
};

// Puts the ends into the outcomes of a longest alternation whose entering paths lie apart or are
// equal, where no register steers (a position is then a state's whole identity). Two outcomes at
// one position merge first, on their paths as the branches left them: with entering paths apart
// or equal, that is the order the end put in at the entry would give, as both ends are the
// same. Then each path keeps its entry and its end alone. A path that goes on from an outcome
// goes on from the same bytes, and no other path extends that entry by that end, so the choices
// a branch made inside decide nothing any more: they are dropped rather than copied behind the
// end, which under repetitions nested in the branches grew with the input at every level.
void settle_longest_apart(std::vector<State>& all, std::vector<LongestOutcome>&& outcomes) {
    // The outcomes kept are moved up within their own vector, each to a place no later than its
    // own, in the order their positions were first met; per position, the index of its outcome
    // kept. A run of a branch over many tokens hands an outcome at every position after one
    // another: they are found in a table indexed by position, read and written in order, where a
    // node allocated per position and freed after scattered a long run's outcomes past the caches.
    constexpr uint32_t NONE = UINT32_MAX;
    constexpr size_t FEW = 16;
    size_t lo = SIZE_MAX, hi = 0;
    for (const LongestOutcome& o : outcomes) {
        lo = std::min(lo, o.state.pos);
        hi = std::max(hi, o.state.pos);
    }
    const bool dense = outcomes.size() > FEW && hi - lo < 8 * outcomes.size() + 64;
    std::vector<uint32_t> by_position;
    std::unordered_map<size_t, uint32_t> by_position_sparse;
    if (dense) by_position.assign(hi - lo + 1, NONE);
    if (outcomes.size() >= UINT32_MAX) fatal(LONGEST_OUTCOMES_MSG);
    size_t kept = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        LongestOutcome& o = outcomes[i];
        uint32_t at = NONE;
        if (dense) {
            uint32_t& slot = by_position[o.state.pos - lo];
            at = slot;
            if (slot == NONE) slot = static_cast<uint32_t>(kept);
        } else if (outcomes.size() <= FEW) {
            for (size_t k = 0; k < kept; ++k) {
                if (outcomes[k].state.pos == o.state.pos) at = static_cast<uint32_t>(k);
            }
        } else if (auto [it, fresh] = by_position_sparse.try_emplace(o.state.pos, static_cast<uint32_t>(kept));
                   !fresh) {
            at = it->second;
        }
        if (at == NONE) {
            if (kept != i) outcomes[kept] = std::move(o);
            ++kept;
        } else if (ranked_less(o.state.path, outcomes[at].state.path)) {
            outcomes[at] = std::move(o);
        }
    }
    for (size_t k = 0; k < kept; ++k) {
        LongestOutcome& o = outcomes[k];
        o.state.path = o.state.path.cut_with_count(o.at, o.state.pos, false);
        all.push_back(std::move(o.state));
    }
}

// A longest alternation over states whose paths lie apart: they go through each branch
// together, each carrying the length of its entry path in a mark that steers nothing, and the
// outcome's end goes in at that length. One pass of a branch for all of them, rather than one
// per path length, where a repetition hands a frontier of many lengths to the alternation: with
// repetitions nested in the branches, the passes per length multiplied level by level.
void longest_together(std::vector<State>& all, std::span<const ast::Pattern> branches, uint16_t mark, const Ctx& ctx,
                      std::vector<State>&& in) {
    for (State& s : in) s.registers.set(mark, s.path.size(), 0);
    const bool settle_apart = !ctx.steering().any;
    std::vector<LongestOutcome> outcomes;
    std::vector<State> got;
    for (size_t j = 0; j < branches.size(); ++j) {
        std::vector<State> from = j + 1 == branches.size() ? std::move(in) : in;
        enter_longest_branch(from, j, branches.size());
        advance(got, branches[j], ctx, std::move(from));
        for (State& r : got) {
            const size_t at = r.registers.get(mark).value().first;
            r.registers.erase(mark);
            if (settle_apart) {
                outcomes.push_back(LongestOutcome{std::move(r), at});
                continue;
            }
            r.path = r.path.with_count_at(at, r.pos, false);
            all.push_back(std::move(r));
        }
    }
    if (settle_apart) settle_longest_apart(all, std::move(outcomes));
}

// A committed alternation over states whose paths lie apart and differ (no two outcomes then
// tie, so their order decides nothing): which branch a state commits to is asked of the probe
// memo by its position, and by its registers where they steer, then the states committed to one
// branch go through it together. One pass of a branch for all of them, rather than one per
// state, where a repetition hands a frontier of many states to the alternation: with
// repetitions nested in the branches, the passes multiplied level by level.
void committed_together(std::vector<State>& all, std::span<const ast::Pattern> branches, const Ctx& ctx,
                        std::vector<State>&& in) {
    std::vector<std::vector<State>> to(branches.size());
    for (State& s : in) {
        for (size_t j = 0; j < branches.size(); ++j) {
            if (ctx.probes->always.of(branches[j]) || matches_from(branches[j], s.pos, s.registers, ctx)) {
                to[j].push_back(std::move(s));
                break;
            }
        }
    }
    std::vector<State> got;
    for (size_t j = 0; j < branches.size(); ++j) {
        if (to[j].empty()) continue;
        advance(got, branches[j], ctx, std::move(to[j]));
        for (State& r : got) all.push_back(std::move(r));
    }
}

}  // namespace

std::optional<State> match_atom(const ast::Atom& atom, const Ctx& ctx, const State& state) {
    auto next = atom_step(atom, ctx, state);
    if (!next) return std::nullopt;
    return State{state.registers, *next, state.path, state.history};
}

void collect_scoped_ids(const ast::Pattern& node, std::span<const std::string> names, std::vector<uint16_t>& ids) {
    if (names.empty()) return;
    collect_scoped(node, names, ids);
}

void dedup(std::vector<State>& out, std::vector<State>&& states, const Steering& steering) {
    work::add(states.size());
    out.clear();
    if (states.size() < 2) {
        out = std::move(states);
        return;
    }
    // An open-addressed table of indices into the states kept (plus one; zero is empty), at most
    // half full, kept per thread: a merge allocates nothing per state. No merge runs inside
    // another. The states kept are moved up within the vector they came in, each to a place no
    // later than its own: a merge of many states writes no second vector of them.
    thread_local std::vector<uint32_t> slots;
    size_t cap = 16;
    while (cap < 2 * states.size()) cap <<= 1;
    slots.assign(cap, 0);
    const StateHash hash{{}, steering};
    size_t kept_count = 0;
    for (size_t r = 0; r < states.size(); ++r) {
        State& s = states[r];
        for (size_t h = hash(s) & (cap - 1);; h = (h + 1) & (cap - 1)) {
            const uint32_t k = slots[h];
            if (k == 0) {
                slots[h] = static_cast<uint32_t>(kept_count + 1);
                if (kept_count != r) states[kept_count] = std::move(s);
                ++kept_count;
                break;
            }
            State& kept = states[k - 1];
            if (same_identity(kept, s, steering)) {
                if (ranked_less(s.path, kept.path)) kept = std::move(s);
                break;
            }
        }
    }
    states.resize(kept_count);
    out = std::move(states);
}

namespace {

// Under a word list, the branches each input state can take: those whose literal accepts the
// token the state would read next, found with one lookup. Every other branch fails the state,
// so running a branch only with the states that list it gives the same outcomes as running
// every branch with every state.
struct WordCandidates {
    std::vector<std::span<const uint32_t>> of_state;
    // (branch, state) pairs, branch-major then in input order.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;

    WordCandidates(const ast::WordList& words, const Ctx& ctx, std::span<const State> in) {
        of_state.reserve(in.size());
        for (size_t r = 0; r < in.size(); ++r) {
            const size_t i = next_significant(ctx, in[r].pos);
            std::span<const uint32_t> got;
            if (i < ctx.limit) got = word_list_test(words, ctx.bytes, ctx.tokens, i);
            of_state.push_back(got);
            for (uint32_t j : got) pairs.emplace_back(j, static_cast<uint32_t>(r));
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
};

// The context a wrapper read for its preferred outcome alone hands its child, when one entering
// state makes each way of the child one outcome of the wrapper, with its path as it came: the
// child is read for its preferred outcome alone too, and a lazy repetition there stops once it is
// settled. Several entering states could meet along ways the child leaves out, and where the
// preferred one of equal paths stands would then depend on them.
Ctx preferred_child(const Ctx& ctx, const ast::Pattern& child, size_t states) {
    Ctx c = ctx;
    c.preferred_only = states == 1 && ctx.preferred_rest.empty() && !ctx.knobs.lazy_settle_off ? &child : nullptr;
    return c;
}

// The same through a bind, which keeps its child's paths. Where items follow it, the child's ways
// are run through them to find the preferred one: where an item reads the register (or tells
// states apart by it), each way records it first, from the token the one entering state starts
// at (`pending`, which the returned context points to); a list register would change what the
// items merge as its bindings pile up, and is not read so.
Ctx bound_child(const Ctx& ctx, const ast::Pattern::Bind& b, std::span<const State> in, PendingBind& pending) {
    if (ctx.preferred_rest.empty()) return preferred_child(ctx, *b.sub, in.size());
    const auto id = register_id(ctx.names, b.name);
    const bool read = id && ctx.steering().counts(*id);
    const bool settles = id && !is_list_register(ctx, *id) && (!read || !ctx.knobs.read_bind_settle_off);
    Ctx c = ctx;
    c.preferred_only = in.size() == 1 && settles && !ctx.knobs.lazy_settle_off ? &*b.sub : nullptr;
    if (c.preferred_only == nullptr) c.preferred_rest = {};
    if (c.preferred_only == nullptr) c.preferred_binds = nullptr;
    if (c.preferred_only != nullptr && read) {
        const size_t pos = in.front().pos;
        pending = PendingBind{*id, pos >= ctx.limit ? pos : next_significant(ctx, pos), ctx.preferred_binds};
        c.preferred_binds = &pending;
    }
    return c;
}

}  // namespace

void alt(std::vector<State>& out, std::span<const ast::Pattern> branches, ast::AltMode mode, const Ctx& ctx,
         std::vector<State>&& in, const ast::WordList* words) {
    out.clear();
    if (branches.empty()) return;
    if (words != nullptr && words->branch_count != branches.size()) fatal(WORD_LIST_BRANCHES_MSG);
    std::vector<State> all;
    std::vector<State> got;
    // Read for its preferred outcome alone, an ordered alternation entered by one state prefers
    // every way of an earlier branch to every way of a later one (the branch's byte comes first),
    // and a committed one hands on one branch's ways: each branch is read the same way. Not the
    // longest alternation, which prefers the outcome that ends furthest whatever its branch's
    // own preference.
    const auto* whole = ctx.preferred_only == nullptr ? nullptr : ctx.preferred_only->as<ast::Pattern::Alt>();
    const bool read_preferred = whole != nullptr && whole->items.data() == branches.data();
    // Where items follow the alternation, a branch that is a count settling by its moves is told
    // them (`Settle`): from one entering state, the preferred way through them is among what it
    // keeps, and every way it leaves out is behind that one.
    auto branch_ctx = [&](size_t j) {
        if (read_preferred && !ctx.preferred_rest.empty() && in.size() == 1 && mode != ast::AltMode::Longest &&
            !ctx.knobs.count_settle_off && settles_by_moves(branches[j])) {
            Ctx c = ctx;
            c.preferred_only = &branches[j];
            return c;
        }
        return read_preferred && j < 255 ? preferred_child(ctx, branches[j], in.size()) : ctx;
    };
    switch (mode) {
        case ast::AltMode::First:
            if (words != nullptr) {
                const WordCandidates cand(*words, ctx, in);
                for (size_t k = 0; k < cand.pairs.size();) {
                    const uint32_t j = cand.pairs[k].first;
                    std::vector<State> copies;
                    for (; k < cand.pairs.size() && cand.pairs[k].first == j; ++k) {
                        const State& s = in[cand.pairs[k].second];
                        copies.push_back(State{s.registers, s.pos, s.path.with_count(j, true), s.history});
                    }
                    advance(got, branches[j], ctx, std::move(copies));
                    for (State& r : got) all.push_back(std::move(r));
                }
                break;
            }
            // Through stack::each_child, as are the loops below: a branch that is a group checks
            // the stack below this loop.
            stack::each_child(branches.size(), [&](size_t j) {
                std::vector<State> copies;
                copies.reserve(in.size());
                // Earlier branches first, however many there are.
                for (const State& s : in)
                    copies.push_back(State{s.registers, s.pos, s.path.with_count(j, true), s.history});
                advance(got, branches[j], branch_ctx(j), std::move(copies));
                for (State& r : got) all.push_back(std::move(r));
                return false;
            });
            break;
        case ast::AltMode::Longest: {
            // The outcome that ends furthest is preferred whichever branch made it: its end goes
            // into the path where the alternation began, before the branch's own choices, which
            // then settle only between outcomes that end at the same token. States are taken in
            // runs of one path length, so every outcome of a run shares the length of its prefix,
            // unless their paths lie apart and may go through together.
            // Paths of one length lie apart or are equal: when every state is of one run and no
            // register steers, the outcomes settle as they do going through together.
            const bool one_run = std::all_of(in.begin(), in.end(),
                                             [&](const State& s) { return s.path.size() == in.front().path.size(); });
            if (words == nullptr && !one_run && branches_nest_choices(branches) && paths_apart(in, true)) {
                if (auto mark = longest_entry_mark(in, ctx)) {
                    longest_together(all, branches, *mark, ctx, std::move(in));
                    break;
                }
            }
            const bool settle_apart = one_run && !ctx.steering().any;
            std::vector<LongestOutcome> outcomes;
            size_t first = 0;
            while (first < in.size()) {
                const size_t at = in[first].path.size();
                size_t past = first + 1;
                while (past < in.size() && in[past].path.size() == at) ++past;
                std::vector<State> run(std::make_move_iterator(in.begin() + static_cast<ptrdiff_t>(first)),
                                       std::make_move_iterator(in.begin() + static_cast<ptrdiff_t>(past)));
                auto keep = [&] {
                    for (State& r : got) {
                        if (settle_apart) {
                            outcomes.push_back(LongestOutcome{std::move(r), at});
                            continue;
                        }
                        r.path = r.path.with_count_at(at, r.pos, false);
                        all.push_back(std::move(r));
                    }
                };
                if (words != nullptr) {
                    const WordCandidates cand(*words, ctx, run);
                    for (size_t k = 0; k < cand.pairs.size();) {
                        const uint32_t j = cand.pairs[k].first;
                        std::vector<State> from;
                        for (; k < cand.pairs.size() && cand.pairs[k].first == j; ++k)
                            from.push_back(run[cand.pairs[k].second]);
                        advance(got, branches[j], ctx, std::move(from));
                        keep();
                    }
                } else {
                    stack::each_child(branches.size(), [&](size_t j) {
                        std::vector<State> from = j + 1 == branches.size() ? std::move(run) : run;
                        enter_longest_branch(from, j, branches.size());
                        advance(got, branches[j], ctx, std::move(from));
                        keep();
                        return false;
                    });
                }
                first = past;
            }
            if (settle_apart) settle_longest_apart(all, std::move(outcomes));
            break;
        }
        case ast::AltMode::Committed: {
            // Each state commits on its own: one state's first branch matching must not keep
            // another state, elsewhere, from its second.
            if (words == nullptr && in.size() > 1 && ctx.probes != nullptr && branches_nest_choices(branches) &&
                paths_apart(in, false)) {
                committed_together(all, branches, ctx, std::move(in));
                break;
            }
            std::optional<WordCandidates> cand;
            if (words != nullptr) cand.emplace(*words, ctx, in);
            for (size_t r = 0; r < in.size(); ++r) {
                State& s = in[r];
                auto try_branch = [&](size_t j, bool last) {
                    std::vector<State> from;
                    from.push_back(last ? std::move(s) : s);
                    advance(got, branches[j], branch_ctx(j), std::move(from));
                    if (got.empty()) return false;
                    for (State& g : got) all.push_back(std::move(g));
                    return true;
                };
                if (cand) {
                    for (uint32_t j : cand->of_state[r])
                        if (try_branch(j, false)) break;
                    continue;
                }
                stack::each_child(branches.size(), [&](size_t j) { return try_branch(j, j + 1 == branches.size()); });
            }
            break;
        }
    }
    dedup(out, std::move(all), ctx.steering());
}

constinit thread_local OutcomeMemoCounters OUTCOME_MEMO;
constinit thread_local GroupFailureCounters GROUP_FAILURES;

namespace {

void advance_here(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);
void advance_kind(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// Repetitions reached again and again from the same positions (by a repetition around them that
// finds a better way to a position, or by every start of a sweep) are worth remembering what they
// hand on where one run from one state may cost a pass per token left: a count that owes more
// passes than a body that can match empty may take tokens, or one with another repetition inside
// it. The memo answers a run from one state, or from states it mostly knows whose outcomes are
// not many times more than either the states or the outcomes of one of them: states run one at a
// time merge their outcomes only at the end, not pass by pass, and where each reaches much the
// same positions that costs more than running them together.
// The outcomes carry the bindings they put on the histories. But nothing is remembered where a
// count that owes empty passes records bindings in the histories (a list bind, or any bind where
// the analyses keep lists of plain registers too): its passes stop once its states stand still,
// which from one state may come sooner than from several, and record fewer bindings then.
bool records_history(const ast::Pattern& node, const Ctx& ctx) {
    // A road that keeps no lists (spans alone) records no binding in any history.
    return !ctx.fields->list_register_ids.empty() && (binds_lists(node) || node.binds_anything());
}

bool owes_empty_passes(const ast::Pattern& node) {
    const auto* r = node.as<ast::Pattern::Repeat>();
    return r != nullptr && r->min > 1 && r->sub->min_tokens() == 0;
}

bool worth_remembering(const ast::Pattern& node, const Ctx& ctx) {
    using P = ast::Pattern;
    const ast::Pattern* body = nullptr;
    if (const auto* r = node.as<P::Star>()) body = &*r->sub;
    if (const auto* r = node.as<P::Plus>()) body = &*r->sub;
    if (const auto* r = node.as<P::Repeat>()) body = &*r->sub;
    if (body == nullptr) return false;
    if (holds_unremembered_count(node, ctx)) return false;
    return owes_empty_passes(node) || has_repetition(*body);
}

// The node's outcomes from each state, as the memo has them or as found from that state alone.
// Two states whose paths lie apart go through the node as they would one at a time: a merge
// between their ways is decided by the paths they came with, whatever the node puts after them,
// and the ways it drops lose to the ways it keeps wherever they go. So the outcomes from one
// state, found from an empty path, hold for any state at that position with those registers,
// behind its own path.
void remembered(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in,
                ProbeMemo& memo, OutcomeMemo::NodeMemo& how) {
    std::vector<State> all;
    for (State& s : in) {
        constexpr auto OUTCOMES = OutcomeMemo::Remembered::OUTCOMES;
        const std::vector<OutcomeMemo::Outcome>* got = memo.outcomes.find(&node, OUTCOMES, how.pure, ctx, s);
        how.tally(got != nullptr, memo_misses_allowed(ctx));
        if (got == nullptr) {
            std::vector<State> one;
            one.push_back(State{s.registers, s.pos, Rank(), nullptr});
            std::vector<State> found;
            const uint64_t settled_before = COUNTS_SETTLED.load(std::memory_order_relaxed);
            advance_kind(found, node, ctx, std::move(one));
            // A count that settled handed on only what this caller reads: nothing to keep.
            const bool keep = COUNTS_SETTLED.load(std::memory_order_relaxed) == settled_before;
            // Each outcome is kept, counted and handed on in one go, while it is at hand: a count
            // past a long input has a state or two for every token, which a walk apiece would
            // each fetch again.
            std::vector<OutcomeMemo::Outcome> outcomes;
            outcomes.reserve(found.size());
            // The one state run (the usual case) hands on exactly these: no vector grown by doubling.
            if (all.empty()) all.reserve(found.size());
            size_t added_bytes = 0;
            for (State& f : found) {
                outcomes.push_back(
                    OutcomeMemo::Outcome{std::move(f.registers), f.pos, std::move(f.path), std::move(f.history)});
                added_bytes += outcomes.back().added.size();
                all.push_back(resumed(outcomes.back(), s, how.pure));
            }
            if (!keep) continue;
            memo.outcomes.insert(&node, OUTCOMES, how.pure, ctx, s, std::move(outcomes), added_bytes);
            OUTCOME_MEMO.stored += 1;
            continue;
        }
        OUTCOME_MEMO.found += 1;
        for (const OutcomeMemo::Outcome& o : *got) all.push_back(resumed(o, s, how.pure));
    }
    if (in.size() < 2) {
        out = std::move(all);
        return;
    }
    dedup(out, std::move(all), ctx.steering());
}

}  // namespace

bool holds_unremembered_count(const ast::Pattern& node, const Ctx& ctx) {
    return node.any_node([&](const ast::Pattern& n) { return owes_empty_passes(n) && records_history(n, ctx); });
}

// Every node kind recurses through here, so a deep pattern moves on to a fresh stack here when the
// caller's runs low; a node that loops over many children asks for the wide reserve so that the
// loop hops once, not once per child.
void advance(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in) {
    interrupt::poll();
    work::add(in.size() + 1);
    // Where the fresh stack is a thread of its own, it keeps to this attempt's path pool.
    PathPool* paths = current_path_pool();
    stack::deep(
        [&] {
            PathPoolScope scope(paths);
            advance_here(out, node, ctx, std::move(in));
        },
        ast::walk_reserve(node));
}

namespace {

// Whether an atom's verdict on a token is the same for every state: it reads no register, not even
// through a magnitude measured against a register's reading.
bool reads_tokens_alone(const ast::Pattern& body) {
    using A = ast::Atom;
    return !body.any_atom([](const ast::Atom& a) {
        return a.is<A::RegisterEq>() || a.is<A::RegisterRelated>() || a.is<A::RegisterWithin>() ||
               a.is<A::RegisterKin>() || a.is<A::Since>() || a.is<A::Magnitude>() || a.is<A::KindMag>();
    });
}

// `passes` passes of a one-token atom that reads no register (or of any atom over one state, whose
// registers then steer it alone), over every state: a state ends
// after the `passes`-th token from where it stands, when every token on the way passes the atom
// (skipped whitespace aside), and fails otherwise, as those passes made one at a time would have
// it, in the states' order. Made one at a time, every pass steps every state, which behind a count
// that left a state at each position is the states times the passes; here the states are taken
// by position and share one walk along the tokens, each state reading its end off the tokens the
// walk took, so the work is the tokens the walk covers: at most the states' span and the passes.
void step_atom_runs(std::vector<State>& states, const ast::Atom& atom, uint64_t passes, const Ctx& ctx) {
    if (ctx.limit > ctx.tokens.size()) fatal(TOKEN_INDEX_MSG);
    const bool skips = !reads_whitespace(atom);
    // The states by position (a state's end depends on its position alone, so equal ones go in any
    // order): sorted as pairs side by side rather than by reaching into the states, and not at all
    // where the count before listed them in order, either way.
    std::vector<std::pair<size_t, size_t>> order(states.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = {states[k].pos, k};
    auto by_pos = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(order.rbegin(), order.rend(), by_pos)) {
        std::reverse(order.begin(), order.end());
    } else if (!std::is_sorted(order.begin(), order.end(), by_pos)) {
        std::sort(order.begin(), order.end(), by_pos);
    }
    // The walk: the tokens it took, in order, and the position after the last (where it goes on);
    // once a token fails the atom (or the limit is met), `failed_at` is that token and the walk
    // goes no further. A state on the walk's way (at or before its next token) shares it.
    std::vector<size_t> taken;
    size_t next_from = 0;
    std::optional<size_t> failed_at;
    bool walking = false;
    constexpr size_t DROPPED = SIZE_MAX;
    std::vector<size_t> end(states.size(), DROPPED);
    uint64_t tested = 0;
    for (const auto& [p, k] : order) {
        if (!walking || p > (failed_at ? *failed_at : next_from)) {
            // Nothing walked reaches this far: the tokens between are no state's business.
            taken.clear();
            next_from = p;
            failed_at.reset();
            walking = true;
        }
        // The first token this state takes is the walk's first at or after it.
        const size_t first = static_cast<size_t>(std::lower_bound(taken.begin(), taken.end(), p) - taken.begin());
        const uint64_t wanted = first + passes;
        while (!failed_at && taken.size() < wanted) {
            interrupt::poll();
            const size_t i = skips ? next_significant(ctx, next_from) : next_from;
            tested += i < ctx.limit;
            if (i >= ctx.limit ||
                !atom_test(atom, ctx.bytes, ctx.tokens, i, states[k].registers, ctx.names, *ctx.fields)) {
                failed_at = i;
                break;
            }
            taken.push_back(i);
            next_from = i + 1;
        }
        if (taken.size() >= wanted) end[k] = taken[first + passes - 1] + 1;
    }
    OWED.run_tokens += tested;
    size_t w = 0;
    for (size_t k = 0; k < states.size(); ++k) {
        if (end[k] == DROPPED) continue;
        if (w != k) states[w] = std::move(states[k]);
        states[w].pos = end[k];
        ++w;
    }
    states.erase(states.begin() + static_cast<ptrdiff_t>(w), states.end());
}

// So few states are run one at a time through a remembered node even where the memo knows none
// of them: that costs at most a few times running them together, and it is how the memo comes to
// know the states of a frontier that moves a token a pass, where the next pass meets most of
// them again (otherwise such a frontier, never known, would never be remembered).
constexpr size_t FEW_STATES = 4;

// Merges the states entering a node that differ only in registers it binds afresh on every way
// through before reading them (see `EntrySteering`): the preferred one stands for the rest.
void merge_on_entry(const ast::Pattern& node, const Ctx& ctx, std::vector<State>& in) {
    const EntrySteering* entry = ctx.fields->entry_steering;
    if (entry == nullptr || in.size() < 2 || ctx.knobs.entry_merge_off) return;
    const auto it = entry->node.find(&node);
    if (it == entry->node.end()) return;
    std::vector<State> kept;
    dedup(kept, std::move(in), Steering{true, entry->read[it->second], ctx.bytes, ctx.fields->longest_token});
    in = std::move(kept);
}

void advance_here(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in) {
    using P = ast::Pattern;
    merge_on_entry(node, ctx, in);
    // A lazy repetition read for its preferred outcome alone stops at it, and the memo would keep
    // those few outcomes for callers that read them all.
    if (ctx.probes != nullptr && !in.empty() && !ctx.knobs.outcome_memo_off && &node != ctx.opening &&
        !(&node == ctx.preferred_only && is_lazy_repetition(node) && !ctx.knobs.lazy_settle_off) &&
        (node.as<P::Star>() != nullptr || node.as<P::Plus>() != nullptr || node.as<P::Repeat>() != nullptr)) {
        ProbeMemo& memo = *ctx.probes;
        auto [it, fresh] = memo.outcomes.nodes.try_emplace({&node, ctx.fields});
        if (fresh) {
            it->second.on = worth_remembering(node, ctx);
            it->second.pure = !writes_registers(node);
        }
        const bool remembers = it->second.on;
        bool use = remembers && in.size() <= FEW_STATES;
        if (!use && remembers) {
            size_t known = 0, outcomes = 0, most = 0;
            for (const State& s : in) {
                const auto* got = memo.outcomes.find(&node, OutcomeMemo::Remembered::OUTCOMES, it->second.pure, ctx, s);
                if (got == nullptr) continue;
                known += 1;
                outcomes += got->size();
                most = std::max(most, got->size());
            }
            use = 2 * known >= in.size() && outcomes <= 8 * (in.size() + most);
        }
        if (use && (in.size() == 1 || paths_apart(in, false))) {
            remembered(out, node, ctx, std::move(in), memo, it->second);
            return;
        }
    }
    advance_kind(out, node, ctx, std::move(in));
}

// A repetition entered by one state, whose outcomes' paths the body's choices lengthen at every
// pass: they are handed on by their rank past the entering path (`rank_outcomes`).
std::optional<Rank> ranked_entry(const ast::Pattern& node, const Ctx& ctx, const std::vector<State>& in) {
    using P = ast::Pattern;
    if (in.size() != 1 || ctx.knobs.outcome_ranks_off) return std::nullopt;
    const ast::Pattern* body = nullptr;
    if (const auto* r = node.as<P::Star>()) body = &*r->sub;
    if (const auto* r = node.as<P::Plus>()) body = &*r->sub;
    if (const auto* r = node.as<P::Repeat>()) body = &*r->sub;
    if (body == nullptr || !orders_outcomes(*body)) return std::nullopt;
    return in.front().path;
}

void advance_kind(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in) {
    using P = ast::Pattern;
    const std::optional<Rank> entry = ranked_entry(node, ctx, in);
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, P::Empty>) {
                out = std::move(in);
            } else if constexpr (std::is_same_v<N, P::Atom>) {
                // Rewritten in place: each state is dropped or moved one token on.
                size_t w = 0;
                for (size_t r = 0; r < in.size(); ++r) {
                    auto next = atom_step(n.atom, ctx, in[r]);
                    if (!next) continue;
                    if (w != r) in[w] = std::move(in[r]);
                    in[w].pos = *next;
                    ++w;
                }
                in.erase(in.begin() + static_cast<ptrdiff_t>(w), in.end());
                out = std::move(in);
            } else if constexpr (std::is_same_v<N, P::Concat>) {
                std::vector<State> cur = std::move(in);
                std::vector<State> next;
                // Read for its preferred outcome alone (an atomic group's body, a bind's), a
                // sequence is read as an attempt's sequence is: so are its last item, a lazy
                // repetition among its items through the items after it, and a count that settles
                // by its moves where one state enters.
                const bool preferred = &node == ctx.preferred_only && ctx.preferred_rest.empty() &&
                                       !ctx.knobs.lazy_settle_off && !ctx.knobs.read_bind_settle_off;
                const bool settles = &node == ctx.preferred_only && ctx.preferred_rest.empty() && cur.size() == 1 &&
                                     !ctx.knobs.count_settle_off;
                Ctx last = ctx;
                if (preferred && !n.items.empty()) last.preferred_only = &n.items.back();
                // A sequence opening with a long run that one state enters (a branch of a choice,
                // a bound group) is met again from every start of a sweep: where the rest fails
                // from every place of the run, each start walked the run to the input's end. The
                // places found failing are kept for the input, so each is walked once. Only where
                // the rest run from one place costs what its counts say, not a run of its own.
                if (cur.size() == 1 && rest_cheap_per_place(node) && surely_no_outcome(node, ctx, cur.front())) {
                    out.clear();
                    return;
                }
                stack::each_child(n.items.size(), [&](size_t i) {
                    if (cur.empty()) return true;
                    // The same for a run further on (`1 \S .+ \{kind}`), met from every start.
                    if (i > 0 && cur.size() == 1 && gap_surely_fails(n.items, i, ctx, cur.front())) {
                        cur.clear();
                        return true;
                    }
                    if (settles && i + 1 < n.items.size() && settles_count(n.items[i])) {
                        Ctx told = ctx;
                        told.preferred_only = &n.items[i];
                        told.preferred_rest = std::span(n.items).subspan(i + 1);
                        told.preferred_binds = nullptr;
                        advance(next, n.items[i], told, std::move(cur));
                        std::swap(cur, next);
                        return false;
                    }
                    advance(next, n.items[i], preferred ? settling(last, n.items, i, false) : ctx, std::move(cur));
                    std::swap(cur, next);
                    return false;
                });
                out = std::move(cur);
            } else if constexpr (std::is_same_v<N, P::Alt>) {
                alt(out, n.items, n.mode, ctx, std::move(in), n.word_list());
            } else if constexpr (std::is_same_v<N, P::Star>) {
                unroll(out, *n.sub, n.greed == ast::Greediness::Lazy, std::nullopt, ctx, std::move(in), false,
                       &node == ctx.preferred_only);
            } else if constexpr (std::is_same_v<N, P::Plus>) {
                std::vector<State> once;
                advance(once, *n.sub, ctx, std::move(in));
                unroll(out, *n.sub, n.greed == ast::Greediness::Lazy, std::nullopt, ctx, std::move(once), false,
                       &node == ctx.preferred_only);
            } else if constexpr (std::is_same_v<N, P::Opt>) {
                unroll(out, *n.sub, n.greed == ast::Greediness::Lazy, 1, ctx, std::move(in));
            } else if constexpr (std::is_same_v<N, P::Repeat>) {
                std::vector<State> cur = std::move(in);
                std::vector<State> next;
                // A body that can match empty may stop moving long before a large count runs
                // out: once a pass hands back the states it was given (positions and registers,
                // in order), every later pass does the same and only lengthens the paths, which
                // keep their order. The passes stop there, so `(\N?){4000000000}` costs what
                // the input holds, not what the count says.
                // The same states alone are not enough: a pass may still reorder their
                // preference (a later pass can prefer a longer way), so the order of their paths
                // must stand still too before the passes stop.
                // Not where every pass adds to the lists read (`MOST_PASSES_ONE_BY_ONE`): a pass
                // that hands back its states still lengthens their lists.
                const bool may_stand_still =
                    n.min > 1 && n.sub->min_tokens() == 0 &&
                    !(n.min <= MOST_PASSES_ONE_BY_ONE && ctx.fields->lists_read && records_history(*n.sub, ctx));
                std::vector<State> before;
                std::vector<size_t> order_before, order_now;
                // Every pass of a body that takes tokens takes at least `per_pass` of them, so
                // a state with fewer tokens before the limit than the passes still owed need can
                // never finish them: it is dropped at once instead of walking on until it runs
                // out, which for a count in the billions would take a pass per token left.
                const PassTokens per_pass = pass_tokens(*n.sub, ctx);
                auto drop_short = [&](uint64_t passes_owed) {
                    std::erase_if(
                        cur, [&](const State& s) { return !room_for_owed(*n.sub, ctx, per_pass, s.pos, passes_owed); });
                };
                // Past the input's length, most states of such a body keep themselves pass after
                // pass; the passes run on the ones that still move where that is sound.
                bool owed_paid = false;
                // The owed passes hand on states of distinct identities (each pass merges them).
                bool distinct = false;
                // The states may come back pass after pass while their order goes round a cycle
                // and never stands still (`CycleWatch`): then only the count's remainder modulo
                // the cycle is run. Bindings recorded in the histories stop there, as they do
                // where the states stand still.
                CycleWatch cycle;
                // Only entering states are dropped where passes may stand still: a state that
                // moves off the start at a later pass may still be in time for the last ones, and
                // the passes must keep it to see them stand still.
                drop_short(n.min);
                if (may_stand_still && !cur.empty()) {
                    std::vector<State> entry = cur;
                    // Read for its preferred way alone through the items after it, such a count
                    // may stop at the fewest moves from which they have one. Not where lists are
                    // kept: a count among those items that stops while its lists still change
                    // leaves them depending on which states it met, and fewer would meet.
                    std::optional<Settle> settle;
                    if (&node == ctx.preferred_only && settles_by_moves(node) &&
                        ctx.fields->list_register_ids.empty()) {
                        Ctx rest_ctx = ctx;
                        rest_ctx.preferred_only = ctx.preferred_rest.empty() ? nullptr : &ctx.preferred_rest.back();
                        rest_ctx.preferred_rest = {};
                        rest_ctx.preferred_binds = nullptr;
                        settle = Settle{ctx.preferred_rest, rest_ctx, ctx.preferred_binds};
                    }
                    owed_paid = owed_passes(cur, *n.sub, n.min, ctx, settle ? &*settle : nullptr);
                    distinct = owed_paid && !ctx.knobs.owed_told_apart_off;
                    if (!owed_paid) cur = std::move(entry);
                }
                // A count over one atom that reads no register moves every state along the run of
                // tokens the atom accepts: its passes are a walk along that run, made once for all
                // the states that stand on it. An atom that reads a register accepts a run of its
                // own for each state's registers (which its passes do not change), so a lone state
                // walks its own.
                const auto* one_atom = n.sub->template as<P::Atom>();
                if (one_atom != nullptr && n.min > 1 && !ctx.knobs.token_runs_off &&
                    (reads_tokens_alone(*n.sub) || cur.size() == 1) && !cur.empty()) {
                    step_atom_runs(cur, one_atom->atom, n.min, ctx);
                    owed_paid = true;
                    distinct = false;
                }
                for (uint64_t i = 0; i < n.min && !owed_paid; ++i) {
                    if (!may_stand_still) drop_short(n.min - i);
                    if (cur.empty()) break;
                    if (may_stand_still) before = cur;
                    advance(next, *n.sub, ctx, std::move(cur));
                    std::swap(cur, next);
                    // The states stand still when, listed from the preferred path on, they are
                    // the same as before the pass. Their listing order may still rotate from
                    // pass to pass; it only breaks ties between equal paths, which paths that
                    // are apart (none a prefix of another) never make, so then it is no reason
                    // to go on. The orders are sorted only when the counts agree: while the
                    // input is still being taken the states grow at every pass, and sorting
                    // their long paths each time cost more than the passes themselves.
                    if (may_stand_still && cur.size() == before.size()) {
                        order_by_path(before, order_before);
                        order_by_path(cur, order_now);
                        bool same = true;
                        for (size_t k = 0; k < cur.size() && same; ++k)
                            same = cur[order_now[k]] == before[order_before[k]];
                        if (same && ((cur == before && order_now == order_before) || paths_apart(cur, false))) {
                            if (!lists_stand_still(cur, order_now, before, order_before)) note_lists_cut();
                            break;
                        }
                        if (const std::optional<uint64_t> period = cycle.watch(cur, order_now)) {
                            OWED.cycles += 1;
                            if (any_list(cur)) note_lists_cut();
                            for (uint64_t left = (n.min - i - 1) % *period; left > 0 && !cur.empty(); --left) {
                                advance(next, *n.sub, ctx, std::move(cur));
                                std::swap(cur, next);
                            }
                            break;
                        }
                    } else {
                        cycle.forget();
                    }
                }
                if (cur.empty()) {
                    out.clear();
                    return;
                }
                std::optional<uint64_t> limit;
                if (n.max) limit = *n.max > n.min ? *n.max - n.min : 0;
                unroll(out, *n.sub, n.greed == ast::Greediness::Lazy, limit, ctx, std::move(cur), distinct,
                       &node == ctx.preferred_only);
            } else if constexpr (std::is_same_v<N, P::Guard> || std::is_same_v<N, P::Assert> ||
                                 std::is_same_v<N, P::Anchor>) {
                zero_width(out, node, ctx, std::move(in));
            } else if constexpr (std::is_same_v<N, P::Bind>) {
                // A bind keeps its child's paths: read for its preferred outcome, it reads the
                // child's alone.
                PendingBind pending;
                const Ctx& through = &node == ctx.preferred_only ? bound_child(ctx, n, in, pending) : ctx;
                bind(out, n, through, std::move(in));
            } else if constexpr (std::is_same_v<N, P::Balanced>) {
                balanced(out, n, ctx, std::move(in));
            } else if constexpr (std::is_same_v<N, P::Field>) {
                field(out, n, ctx, std::move(in));
            } else if constexpr (std::is_same_v<N, P::Atomic>) {
                atomic(out, n, ctx, std::move(in));
            } else {
                static_assert(std::is_same_v<N, P::Within>);
                within(out, n, ctx, std::move(in));
            }
        },
        node.node);
    if (entry) rank_outcomes(out, *entry);
}

}  // namespace

}  // namespace vesk::set_engine
