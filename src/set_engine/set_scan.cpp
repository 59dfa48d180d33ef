// The set-engine scan: lex, per-input analyses, one attempt per start token, leftmost selection.
#include "set_engine/set_scan.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "base/narrow.h"
#include "base/panic.h"
#include "base/stack.h"
#include "base/threads.h"
#include "engine/analyses.h"
#include "set_engine/set_atoms.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_vectors.h"
#include "set_engine/set_walk.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "vantrel/par_iter.h"

namespace vesk::set_engine {

std::atomic<bool> POOL_WARM{false};
std::atomic<uint64_t> TOKENS_SWEPT{0};

namespace {

constexpr const char* START_INDEX_MSG = "a start token within the token list";
constexpr const char* END_INDEX_MSG = "a match end within the token list";

// Attempts the parallel sweep makes serially before it fans out.
constexpr size_t SERIAL_LEAD_ATTEMPTS = 64;

// The state vector each attempt on this thread borrows.
thread_local std::vector<State> SCRATCH;

bool is_space(const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); }

// Whether one pass of `node` from token `i`, with no register bound, has an outcome that took
// that token alone and bound only registers that steer nothing. False when unsure.
bool steps_over(const ast::Pattern& node, size_t i, std::string_view bytes, std::span<const token::Token> tokens,
                std::span<const std::string> names, const AnalysisFields& fields) {
    using P = ast::Pattern;
    auto sub = [&](const ast::Pattern& n) { return steps_over(n, i, bytes, tokens, names, fields); };
    if (const auto* a = node.as<P::Atom>()) {
        return !node.reads_registers() && !node.reads_whitespace() &&
               atom_test(a->atom, bytes, tokens, i, empty_env::EMPTY(), names, fields);
    }
    if (const auto* b = node.as<P::Bind>()) {
        const auto id = register_id(names, b->name);
        const Steering steering{fields.registers_steer, fields.read_registers, bytes, fields.longest_token};
        return id && !steering.counts(*id) && sub(*b->sub);
    }
    if (const auto* s = node.as<P::Star>()) return sub(*s->sub);
    if (const auto* s = node.as<P::Plus>()) return sub(*s->sub);
    if (const auto* s = node.as<P::Opt>()) return sub(*s->sub);
    if (const auto* r = node.as<P::Repeat>()) return r->min <= 1 && (!r->max || *r->max >= 1) && sub(*r->sub);
    if (const auto* alt = node.as<P::Alt>()) {
        // A committed alternation takes its first branch whenever that one has an outcome.
        if (alt->mode == ast::AltMode::Committed) return !alt->items.empty() && sub(alt->items.front());
        return std::any_of(alt->items.begin(), alt->items.end(), sub);
    }
    return false;
}

// A pattern that opens with an unbounded repetition (X*, X+, X{m,}, greedy or lazy) with no \K
// or \G: when an attempt from a start leaves no state and one pass of X can take that start's
// token alone, binding no register that steers, the attempt from the next start leaves none
// either (its states are a subset: the state after that pass stands where the next attempt
// starts, with the same registers that steer, and the repetition goes on from there as the
// next attempt's does). A failed start thus rules out the rest of its run, and an unbounded
// repetition before something the input lacks costs one walk per run, not one per start.
// The same holds through what keeps every way of its child: a bind of a register that steers
// nothing around the run (or around the whole sequence), and a choice that is not committed,
// whose every branch either rules out the next start so or is matched from it only where a run
// of any tokens among its branches reaches too from this start (`any_run`), with no register
// that steers bound on the way.
struct Ruling {
    std::string_view bytes;
    std::span<const token::Token> tokens;
    std::span<const std::string> names;
    const AnalysisFields& fields;
    bool steers_nothing(std::string_view name) const {
        const auto id = register_id(names, name);
        const Steering steering{fields.registers_steer, fields.read_registers, bytes, fields.longest_token};
        return id && !steering.counts(*id);
    }
};

// A run of any tokens: from a start it reaches every place after it, with no register that steers
// bound.
bool any_run(const ast::Pattern& node, const Ruling& r) {
    using P = ast::Pattern;
    if (const auto* b = node.as<P::Bind>()) return r.steers_nothing(b->name) && any_run(*b->sub, r);
    const ast::Pattern* body = nullptr;
    if (const auto* s = node.as<P::Star>()) body = &*s->sub;
    if (const auto* s = node.as<P::Plus>()) body = &*s->sub;
    if (const auto* q = node.as<P::Repeat>(); q && q->min <= 1 && (!q->max || *q->max > r.tokens.size()))
        body = &*q->sub;
    const auto* a = body == nullptr ? nullptr : body->as<P::Atom>();
    return a != nullptr && a->atom.is<ast::Atom::Any>();
}

bool binds_steering(const ast::Pattern& node, const Ruling& r) {
    return node.any_node([&](const ast::Pattern& n) {
        const auto* b = n.as<ast::Pattern::Bind>();
        return b != nullptr && !r.steers_nothing(b->name);
    });
}

// Whether one outcome of the node is the state itself: no token taken, and no register that
// steers bound. A repetition may make no pass; a sequence of such nodes.
bool passes_empty(const ast::Pattern& node, const Ruling& r) {
    using P = ast::Pattern;
    if (node.is<P::Empty>() || node.is<P::Star>() || node.is<P::Opt>()) return true;
    if (const auto* q = node.as<P::Repeat>()) return q->min == 0;
    if (const auto* b = node.as<P::Bind>()) return r.steers_nothing(b->name) && passes_empty(*b->sub, r);
    if (const auto* c = node.as<P::Concat>()) {
        return std::all_of(c->items.begin(), c->items.end(), [&](const P& n) { return passes_empty(n, r); });
    }
    return false;
}

// Whether the node, from token `j`, may take that token. True when unsure.
bool may_open_at(const ast::Pattern& node, size_t j, const Ruling& r) {
    using P = ast::Pattern;
    auto sub = [&](const ast::Pattern& n) { return may_open_at(n, j, r); };
    if (node.is<P::Empty>()) return false;
    if (const auto* a = node.as<P::Atom>()) {
        return node.reads_registers() || node.reads_whitespace() ||
               atom_test(a->atom, r.bytes, r.tokens, j, empty_env::EMPTY(), r.names, r.fields);
    }
    if (const auto* b = node.as<P::Bind>()) return sub(*b->sub);
    if (const auto* s = node.as<P::Star>()) return sub(*s->sub);
    if (const auto* s = node.as<P::Plus>()) return sub(*s->sub);
    if (const auto* s = node.as<P::Opt>()) return sub(*s->sub);
    if (const auto* q = node.as<P::Repeat>()) return sub(*q->sub);
    if (const auto* a = node.as<P::Atomic>()) return sub(*a->sub);
    if (const auto* alt = node.as<P::Alt>()) return std::any_of(alt->items.begin(), alt->items.end(), sub);
    if (const auto* c = node.as<P::Concat>()) {
        // Past an item that cannot open here only its empty outcomes lead on, from this token.
        for (const P& item : c->items) {
            if (sub(item)) return true;
            if (item.min_tokens() > 0) return false;
        }
        return false;
    }
    return true;
}

// The body of an unbounded repetition: one whose passes a start's failure speaks for, each as
// the next.
const ast::Pattern* run_body(const ast::Pattern& node, const Ruling& r) {
    using P = ast::Pattern;
    if (const auto* s = node.as<P::Star>()) return &*s->sub;
    if (const auto* s = node.as<P::Plus>()) return &*s->sub;
    // A count's most passes never bind where it exceeds the tokens and every pass takes one.
    if (const auto* q = node.as<P::Repeat>(); q && (!q->max || (*q->max > r.tokens.size() && q->sub->min_tokens() > 0)))
        return &*q->sub;
    return nullptr;
}

// With no token (`i` none), whether the pattern's shape may rule out a next start at all.
bool next_start_ruled_out(const ast::Pattern& node, std::optional<size_t> i, const Ruling& r) {
    using P = ast::Pattern;
    auto sub = [&](const ast::Pattern& n) { return next_start_ruled_out(n, i, r); };
    if (const auto* b = node.as<P::Bind>()) return r.steers_nothing(b->name) && sub(*b->sub);
    if (const auto* c = node.as<P::Concat>()) {
        // Items that may pass empty and cannot open at the next start (`\d*` before words) hand
        // that start on untouched, as they hand on this one along their empty outcome: the next
        // attempt's states are those of the rest of the sequence from the next start, and the
        // first item of the rest that rules out the next start so rules out the whole. Without
        // this, a failed start ruled out nothing behind `\d* .*`, and each start walked the run
        // to the input's end once more.
        std::optional<size_t> next;
        if (i) {
            for (size_t j = *i + 1; j < r.tokens.size() && !next; ++j) {
                if (!is_space(r.tokens[j])) next = j;
            }
        }
        for (size_t k = 0; k < c->items.size(); ++k) {
            const P& item = c->items[k];
            if (sub(item)) return true;
            if (!passes_empty(item, r)) return false;
            if (next && may_open_at(item, *next, r)) {
                // An item that takes the next start's token alone (`(a)?`), binding nothing that
                // steers, just before a run that rules out the next start and steps over that
                // token too: this attempt's run took this start's token and then that one, and
                // goes on from where the item would hand the next attempt on, one pass further
                // into a repetition that may pass or stop as a fresh one may.
                if (k + 1 >= c->items.size() || item.max_tokens() != std::optional<size_t>(1) ||
                    binds_steering(item, r))
                    return false;
                const P* body = run_body(c->items[k + 1], r);
                return body != nullptr && sub(c->items[k + 1]) &&
                       steps_over(*body, *next, r.bytes, r.tokens, r.names, r.fields);
            }
        }
        return false;
    }
    if (const auto* body = run_body(node, r)) return !i || steps_over(*body, *i, r.bytes, r.tokens, r.names, r.fields);
    const auto* alt = node.as<P::Alt>();
    if (alt == nullptr || alt->mode == ast::AltMode::Committed || alt->items.empty()) return false;
    const bool any = std::any_of(alt->items.begin(), alt->items.end(), [&](const P& b) { return any_run(b, r); });
    return std::all_of(alt->items.begin(), alt->items.end(),
                       [&](const P& b) { return (any && !b.reads_whitespace() && !binds_steering(b, r)) || sub(b); });
}

// A node whose preferred outcome, from any state, is that state itself: no token taken, no
// register bound, and every other outcome's path parts from that one's at a larger byte (or
// count), so no outcome of what follows can make up for it. A repetition that may stop at once
// and prefers to; a greedy one whose body prefers that (its first pass comes back empty, and an
// empty pass ends the repetition there); a count whose body prefers that (every pass it owes
// prefers to come back empty, so a count in the billions is not walked to the input's end), or
// that allows no pass at all; a sequence of such nodes; an ordered alternation whose
// first branch is one; an atomic group over one. A greedy repetition over a lazy one costs a
// walk of every (outer pass, inner pass) pair to the input's end when run, yet prefers nothing.
bool prefers_empty(const ast::Pattern& p) {
    using P = ast::Pattern;
    using G = ast::Greediness;
    if (const auto* s = p.as<P::Star>()) return s->greed == G::Lazy || prefers_empty(*s->sub);
    if (const auto* o = p.as<P::Opt>()) return o->greed == G::Lazy || prefers_empty(*o->sub);
    if (const auto* s = p.as<P::Plus>()) return prefers_empty(*s->sub);
    if (const auto* r = p.as<P::Repeat>()) {
        if (r->min == 0 && (r->greed == G::Lazy || (r->max && *r->max == 0))) return true;
        return prefers_empty(*r->sub);
    }
    if (const auto* c = p.as<P::Concat>()) {
        return !c->items.empty() &&
               std::all_of(c->items.begin(), c->items.end(), [](const P& i) { return prefers_empty(i); });
    }
    if (const auto* a = p.as<P::Alt>()) {
        return a->mode == ast::AltMode::First && !a->items.empty() && prefers_empty(a->items.front());
    }
    if (const auto* a = p.as<P::Atomic>()) return prefers_empty(*a->sub);
    return false;
}

// A repetition that prefers to make no pass by its own greediness, whatever its body: one that
// may stop at once and prefers to, or a count that allows no pass.
bool stops_at_once(const ast::Pattern& p) {
    using P = ast::Pattern;
    using G = ast::Greediness;
    if (const auto* s = p.as<P::Star>()) return s->greed == G::Lazy;
    if (const auto* o = p.as<P::Opt>()) return o->greed == G::Lazy;
    if (const auto* r = p.as<P::Repeat>()) return r->min == 0 && (r->greed == G::Lazy || (r->max && *r->max == 0));
    return false;
}

// The body of a repetition, count or atomic group, whose preferred outcome is its body's where
// that one takes no token.
const ast::Pattern* once_over(const ast::Pattern& p) {
    using P = ast::Pattern;
    if (const auto* r = p.as<P::Star>()) return &*r->sub;
    if (const auto* r = p.as<P::Plus>()) return &*r->sub;
    if (const auto* r = p.as<P::Opt>()) return &*r->sub;
    if (const auto* r = p.as<P::Repeat>()) return &*r->sub;
    if (const auto* r = p.as<P::Atomic>()) return &*r->sub;
    return nullptr;
}

// A node whose preferred outcome takes no token, and whose other outcomes' paths part from that
// one's at a larger byte: one that prefers the state itself, a bind over such a node (which
// binds its register to no tokens), a sequence of such nodes.
// Where no register steers and no list is kept (`unsteered`), more: the first branch of an
// ordered alternation, an atomic group, and a repetition or count of any kind over such a node.
// There a pass that takes no token hands back a state of the same identity (the bindings it
// makes tell no state apart), which ends a repetition, and makes the same bindings again, so the
// preferred outcome is the body's, taken once.
bool prefers_no_token(const ast::Pattern& p, bool unsteered) {
    // Every node `prefers_empty` holds for is caught by the case of its kind below (its body, its
    // items or its first branch prefer the same, or it stops at once by its own greediness), so
    // that walk is asked only where no case applies: asked at every level as well, it walked the
    // whole nest below each level of a nest of groups, the nesting's square at every start.
    using P = ast::Pattern;
    if (const auto* b = p.as<P::Bind>()) return prefers_no_token(*b->sub, unsteered);
    if (const auto* c = p.as<P::Concat>()) {
        return !c->items.empty() && std::all_of(c->items.begin(), c->items.end(),
                                                [&](const P& i) { return prefers_no_token(i, unsteered); });
    }
    if (!unsteered) return prefers_empty(p);
    if (const auto* a = p.as<P::Alt>()) {
        return a->mode == ast::AltMode::First && !a->items.empty() && prefers_no_token(a->items.front(), true);
    }
    if (const ast::Pattern* body = once_over(p)) return stops_at_once(p) || prefers_no_token(*body, true);
    return prefers_empty(p);
}

// The state after the preferred outcome of a node `prefers_no_token` holds for: the binds on
// that way are recorded, no path byte is put in (every outcome that goes this way shares them).
void take_no_token(const ast::Pattern& p, const Ctx& ctx, State& s) {
    using P = ast::Pattern;
    // A node that prefers the state itself binds nothing. Only a repetition that stops at once
    // is told here; the others that do are told at the level that stops (their bodies, items or
    // first branch), without a walk of the nest below at every level.
    if (stops_at_once(p)) return;
    if (const auto* b = p.as<P::Bind>()) {
        take_no_token(*b->sub, ctx, s);
        bind_empty(s, *b, ctx);
        return;
    }
    if (const auto* c = p.as<P::Concat>()) {
        for (const P& item : c->items) take_no_token(item, ctx, s);
        return;
    }
    if (const auto* a = p.as<P::Alt>(); a != nullptr && !a->items.empty()) {
        take_no_token(a->items.front(), ctx, s);
        return;
    }
    if (const ast::Pattern* body = once_over(p)) {
        take_no_token(*body, ctx, s);
        return;
    }
    fatal("an opening that prefers to take no token");
}

// Why a node's preferred outcome was not followed, where its outcomes were all made (nothing
// gains from making them again): it has none, or they are not apart.
enum class Unfollowed { Unknown, NoOutcome, NotApart };

std::optional<State> followed(const ast::Pattern& p, const Ctx& ctx, const State& s, Unfollowed* why = nullptr);

// How many passes a repetition, count or atomic group makes, and whether it prefers fewer.
struct Passes {
    uint64_t least = 0;
    std::optional<uint64_t> most;  // none: no limit
    bool lazy = false;
};

std::optional<Passes> passes_of(const ast::Pattern& p) {
    using P = ast::Pattern;
    using G = ast::Greediness;
    if (const auto* r = p.as<P::Star>()) return Passes{0, std::nullopt, r->greed == G::Lazy};
    if (const auto* r = p.as<P::Plus>()) return Passes{1, std::nullopt, r->greed == G::Lazy};
    if (const auto* r = p.as<P::Opt>()) return Passes{0, 1, r->greed == G::Lazy};
    if (const auto* r = p.as<P::Repeat>()) return Passes{r->min, r->effective_max(), r->greed == G::Lazy};
    if (p.is<P::Atomic>()) return Passes{1, 1, false};
    return std::nullopt;
}

// The node's preferred outcome from `s` alone, where the paths of its outcomes lie apart (the
// state keeps its own path); else none, with `why` saying whether it had no outcome or they were
// not apart.
std::optional<State> preferred_run(const ast::Pattern& node, const Ctx& ctx, const State& s, Unfollowed& why) {
    // A greedy run inside an atomic group opening the pattern (`(?>.*)`, `.*+`) is met from every
    // start of a scan: its fixpoint kept an exit a token to the run's end at each one, the run
    // squared. Its preferred outcome is the run's end, read off the memo at once.
    if (auto run = greedy_run_outcome(node, ctx, State{s.registers, s.pos, Rank(), s.history})) {
        if (!*run) {
            why = Unfollowed::NoOutcome;
            return std::nullopt;
        }
        State out = s;
        out.pos = (*run)->pos;
        out.registers = std::move((*run)->registers);
        out.history = std::move((*run)->history);
        return out;
    }
    if (surely_no_outcome(node, ctx, s)) {
        why = Unfollowed::NoOutcome;
        return std::nullopt;
    }
    // The same over a body with choices whose passes bind nothing: only the run's end is kept.
    if (const std::optional<size_t> end = preferred_run_end(node, ctx, s)) {
        State out = s;
        out.pos = *end;
        return out;
    }
    std::vector<State> one;
    one.push_back(State{s.registers, s.pos, Rank(), s.history});
    std::vector<State> got;
    // Only the preferred outcome is read: a lazy repetition stops once it is settled, instead of
    // running its passes to the input's end from every start that meets it (`(?>.+?)`), and so
    // does one a bind or an alternation's branch holds (`(?>(.+?):x)`).
    Ctx only_best = ctx;
    only_best.preferred_only = &node;
    only_best.preferred_rest = {};
    only_best.preferred_binds = nullptr;
    advance(got, node, only_best, std::move(one));
    if (got.empty()) {
        why = Unfollowed::NoOutcome;
        return std::nullopt;
    }
    if (!paths_apart(got, false)) {
        why = Unfollowed::NotApart;
        return std::nullopt;
    }
    const size_t best = preferred_of(got);
    State out = s;
    out.pos = got[best].pos;
    out.registers = std::move(got[best].registers);
    out.history = std::move(got[best].history);
    return out;
}

// A node whose first owed pass has no outcome from the state itself has none by any way: every
// way through it starts with that pass. Said to the caller, so that the nodes around it fail at
// once instead of each running its body again (to the same end) to learn it: in a nest of such
// nodes, a level's whole subtree at every level, the nesting's square at every start.
void told_no_outcome(const Ctx& ctx, Unfollowed* why) {
    if (why != nullptr && !ctx.knobs.no_outcome_told_off) *why = Unfollowed::NoOutcome;
}

// The state after the preferred outcome of a repetition, count or atomic group over a body that
// can take no token, from `s`, followed pass by pass: each pass takes the body's preferred
// outcome, whose path parts from every other outcome's at a larger byte, so every way through
// the node that leaves it at some pass is behind the one that does not. A pass that takes no
// token and hands back the state's own identity (always so where no register steers) ends a
// repetition, and every later pass a count owes does the same, so `(a?? b*){4294967295}` costs
// the passes up to the first that takes nothing, not a walk of every pass to the input's end.
// None where a pass's outcomes do not part so, where a pass the count owes has no outcome, or
// where the pass that takes nothing adds to a list (every pass owed would add to it again) or
// binds a register that steers. Every other pass takes a
// token, so there are at most as many as tokens are left, each a run of the body from one state,
// which the fixpoint would have made too.
std::optional<State> followed_passes(const ast::Pattern& p, const Ctx& ctx, const State& s, Unfollowed* why_not) {
    const ast::Pattern* body = once_over(p);
    const std::optional<Passes> passes = passes_of(p);
    if (body == nullptr || !passes) return std::nullopt;
    // An atomic group whose body is an atomic group is that group: its one outcome is the inner
    // one's. Gone through at once, a nest of them costs no level its own pass and state. (The
    // knob that has every level of a nest learn its outcome afresh runs every level here too.)
    if (p.is<ast::Pattern::Atomic>() && !ctx.knobs.no_outcome_told_off) {
        while (const auto* inner = body->as<ast::Pattern::Atomic>()) body = &*inner->sub;
    }
    // A lazy repetition that owes no pass prefers to make none, whatever its body takes.
    if (passes->lazy && passes->least == 0) return s;
    // An atomic group makes one pass whatever its body takes: its one outcome is the body's
    // preferred one, which the memo of runs may give at once.
    const bool atomic = p.is<ast::Pattern::Atomic>();
    if (!atomic && body->min_tokens() != 0) return std::nullopt;
    // A count whose passes need more tokens than are left fails: the fixpoint says so at once,
    // where following would walk a pass per token first. An atomic group's one pass says so as
    // soon (`told_no_outcome`), without its body's tree walked for the tokens it needs: in a nest
    // of groups, every level below at every level.
    const std::optional<PassTokens> per_pass =
        atomic && !ctx.knobs.no_outcome_told_off ? std::nullopt : std::optional<PassTokens>(pass_tokens(*body, ctx));
    State cur = s;
    for (uint64_t k = 0;; ++k) {
        if ((passes->most && k >= *passes->most) || (passes->lazy && k >= passes->least)) return cur;
        if (per_pass && k < passes->least && !room_for_owed(*body, ctx, *per_pass, cur.pos, passes->least - k))
            return std::nullopt;
        // A body that is itself such a node has its passes followed in turn: its preferred outcome
        // parts from every other it has, and its fixpoint, which may walk a count in the billions,
        // is not run.
        Unfollowed why = Unfollowed::Unknown;
        // Nested repetitions recurse here once a level: in bounded stack, as every walk of the tree.
        std::optional<State> next = stack::deep([&] { return followed(*body, ctx, cur, &why); });
        if (!next && why == Unfollowed::Unknown) next = preferred_run(*body, ctx, cur, why);
        if (!next) {
            if (why == Unfollowed::NoOutcome && k >= passes->least) return cur;
            if (why == Unfollowed::NoOutcome && k == 0) told_no_outcome(ctx, why_not);
            return std::nullopt;
        }
        const bool stays = next->pos == cur.pos;
        // A pass that takes nothing but adds to a list would add to it at every pass owed.
        if (stays && next->history != cur.history) return std::nullopt;
        // Where registers steer, one that takes nothing yet binds anew may steer the next pass
        // elsewhere: only one that hands back the state's identity settles the rest.
        if (stays && !same_identity(*next, cur, ctx.steering())) return std::nullopt;
        cur.pos = next->pos;
        cur.registers = std::move(next->registers);
        cur.history = std::move(next->history);
        if (stays) return cur;
    }
}

// The preferred outcome of an ordered or committed alternation from `s`: the first branch that has
// an outcome holds it (every outcome of a later branch is behind them, and a committed alternation
// takes no other branch). A branch that can be followed is; one that cannot is run, and must have
// its outcomes apart. None where the preferred outcome is not found so (or no branch has one).
std::optional<State> followed_branches(const ast::Pattern::Alt& alt, const Ctx& ctx, const State& s, Unfollowed* why) {
    if ((alt.mode != ast::AltMode::First && alt.mode != ast::AltMode::Committed) || alt.word_list() != nullptr)
        return std::nullopt;
    std::optional<State> found;
    Unfollowed outcome = Unfollowed::NoOutcome;
    stack::each_child(alt.items.size(), [&](size_t j) {
        Unfollowed branch = Unfollowed::Unknown;
        std::optional<State> after = stack::deep([&] { return followed(alt.items[j], ctx, s, &branch); });
        if (!after && branch == Unfollowed::Unknown) after = preferred_run(alt.items[j], ctx, s, branch);
        if (after) {
            found = std::move(after);
            return true;
        }
        if (branch == Unfollowed::NoOutcome) return false;
        outcome = branch;
        return true;
    });
    if (!found && why != nullptr) *why = outcome;
    return found;
}

// The same through binds around such a node: the register is bound to what the way took.
std::optional<State> followed(const ast::Pattern& p, const Ctx& ctx, const State& s, Unfollowed* why) {
    if (const auto* alt = p.as<ast::Pattern::Alt>()) return followed_branches(*alt, ctx, s, why);
    const auto* b = p.as<ast::Pattern::Bind>();
    if (b == nullptr) return followed_passes(p, ctx, s, why);
    const size_t from = s.pos >= ctx.limit ? s.pos : next_significant(ctx, s.pos);
    std::optional<State> after = followed(*b->sub, ctx, s, why);
    if (!after) return std::nullopt;
    const std::optional<uint16_t> id = register_id(ctx.names, b->name);
    if (!id) fatal(BIND_COLLECTED_MSG);
    bind_taken(*after, *id, from, ctx, is_list_register(ctx, *id));
    return after;
}

// Whether the node hands on one outcome at most from a state: an atomic group, or a bind around one.
bool has_one_outcome(const ast::Pattern& p) {
    if (const auto* b = p.as<ast::Pattern::Bind>()) return has_one_outcome(*b->sub);
    return p.is<ast::Pattern::Atomic>();
}

// The items after the nodes that open the pattern and prefer to take no token from `s`, or whose
// preferred way is followed pass by pass, when it opens with one (`s` is then the state after
// them): every outcome that goes that way through all of them is preferred to every outcome that
// does not, so where the items after them have an outcome from the state that way leaves, the
// preferred outcome is among those. `fails` is set where the first item, followed from the
// attempt's own state, has no outcome at all: then the attempt has none either. `one_way` is set
// where every item followed is an atomic group (bound or not), whose one outcome is the one
// followed: where the items after them have no outcome from there, the attempt has none either.
std::optional<std::span<const ast::Pattern>> no_token_opening(const ast::Pattern& p, const Ctx& ctx, State& s,
                                                              bool& fails, bool& one_way) {
    const bool unsteered = !ctx.steering().any && ctx.fields->list_register_ids.empty();
    const auto* c = p.as<ast::Pattern::Concat>();
    const std::span<const ast::Pattern> items =
        c != nullptr ? std::span<const ast::Pattern>(c->items) : std::span<const ast::Pattern>(&p, 1);
    size_t k = 0;
    one_way = true;
    for (; k < items.size(); ++k) {
        if (prefers_no_token(items[k], unsteered)) {
            take_no_token(items[k], ctx, s);
            one_way = false;
            continue;
        }
        if (ctx.knobs.followed_passes_off) break;
        Unfollowed why = Unfollowed::Unknown;
        std::optional<State> after = followed(items[k], ctx, s, &why);
        if (!after) {
            fails = k == 0 && why == Unfollowed::NoOutcome;
            break;
        }
        s = std::move(*after);
        one_way = one_way && has_one_outcome(items[k]);
    }
    if (k == 0) return std::nullopt;
    return items.subspan(k);
}

// The calls the parallel sweep's leaves make, one a thread: a leaf takes the one its thread made
// for an earlier leaf, memo and all, so the leaves a thread runs share what they work out as the
// serial sweep's attempts do. With a memo a leaf, each leaf worked out again what its first
// attempt needs to the input's end (the walk's failure table, the ends by position), and a sweep
// of many leaves cost that many walks of the input. A memo never moves to another thread (its
// paths' nodes are its thread's), and one a leaf still holds is not lent to a leaf that thread
// starts meanwhile.
class LeafCalls {
public:
    explicit LeafCalls(Call& caller) { entries_.push_back(Entry{std::this_thread::get_id(), &caller, nullptr, false}); }

    // The thread's call for one leaf, given back when the leaf ends.
    class Lease {
    public:
        Lease(LeafCalls& calls, size_t k, Call& call) : calls_(calls), k_(k), call_(call) {}
        ~Lease() { calls_.give_back(k_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Call& call() const { return call_; }

    private:
        LeafCalls& calls_;
        size_t k_;
        Call& call_;
    };

    Lease take(const Call& caller) {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        for (size_t k = 0; k < entries_.size(); ++k) {
            if (entries_[k].thread == self && !entries_[k].busy) {
                entries_[k].busy = true;
                return Lease(*this, k, *entries_[k].call);
            }
        }
        auto own = std::make_unique<Call>(caller, Call::OwnMemo{});
        Call* made = own.get();
        entries_.push_back(Entry{self, made, std::move(own), true});
        return Lease(*this, entries_.size() - 1, *made);
    }

private:
    struct Entry {
        std::thread::id thread;
        Call* call;
        std::unique_ptr<Call> own;  // none for the caller's
        bool busy;
    };
    void give_back(size_t k) {
        std::lock_guard lock(mutex_);
        entries_[k].busy = false;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

template <class Group>
void flush(const Group& g) {
    for (const auto& [label, value] : labelled(g)) trace::counted(label, value);
}

}  // namespace

Call::Call(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens,
           const std::vector<std::string>& absent, std::span<const std::string> names, const AnalysisFields& fields,
           const TestKnobs& knobs)
    : pattern_(pattern),
      bytes_(bytes),
      tokens_(tokens),
      absent_(absent),
      names_(names),
      fields_(fields),
      knobs_(knobs),
      // The walks over the whole tree last: each scan asks, and most patterns open otherwise.
      opening_rules_out_(next_start_ruled_out(pattern, std::nullopt, Ruling{bytes, tokens, names, fields}) &&
                         !pattern.mentions_reset_start() && !pattern.mentions_resume()),
      least_tokens_(pattern.min_tokens()),
      memo_(bytes, tokens) {
    if (!pattern.takes_no_tokens()) filter_ = kind_route::kinds_when_consuming(pattern);
}

Call::Call(const Call& caller, OwnMemo)
    : pattern_(caller.pattern_),
      bytes_(caller.bytes_),
      tokens_(caller.tokens_),
      absent_(caller.absent_),
      names_(caller.names_),
      fields_(caller.fields_),
      knobs_(caller.knobs_),
      filter_(caller.filter_),
      opening_rules_out_(caller.opening_rules_out_),
      least_tokens_(caller.least_tokens_),
      memo_(caller.bytes_, caller.tokens_) {}

size_t Call::furthest_walked() const { return set_engine::furthest_walked(memo_.walk.get()); }

std::optional<size_t> Call::end_at(size_t start, uint64_t& survivors, bool& dead) {
    const token::Token& t = tokens_[start];
    if (is_space(t)) return std::nullopt;
    std::optional<size_t> end;
    bool none_left = dead;
    if (!none_left && filter_ && !filter_->admits(t.kind)) none_left = true;
    if (!none_left && tokens_.size() - start < least_tokens_) none_left = true;
    if (!none_left) {
        const uint64_t before = survivors;
        auto best = preferred_at(start, survivors);
        if (best && best->pos > start) end = best->pos;
        none_left = survivors == before;
    }
    dead = none_left && opening_rules_out_ &&
           next_start_ruled_out(pattern_, start, Ruling{bytes_, tokens_, names_, fields_});
    return end;
}

namespace {

// The start test of a sweep: fills slot `out` for token i.
void sweep_start(Call& call, size_t i, std::optional<uint32_t>& out, uint64_t& survivors, bool& dead) {
    if (auto end = call.end_at(i, survivors, dead)) out = to_u32(*end, "a token index within the stored width");
}

// Where the states' paths lie apart (none a prefix of another, none equal), the index of the one
// of the smallest path. An item mostly hands its states on in order one way or the other, and
// then one pass over them answers both: a second would read every path again, thousands of
// them out of the caches behind an opening repetition.
std::optional<size_t> preferred_apart(const std::vector<State>& states) {
    int direction = 0;
    for (size_t k = 1; k < states.size(); ++k) {
        const Rank& a = states[k - 1].path;
        const Rank& b = states[k].path;
        const int c = Rank::compare(a, b);
        if (c == 0 || (c < 0 ? a.is_prefix_of(b) : b.is_prefix_of(a))) return std::nullopt;
        const int sign = c < 0 ? -1 : 1;
        if (direction == 0) direction = sign;
        if (sign != direction) {
            if (!paths_apart(states, false)) return std::nullopt;
            return preferred_of(states);
        }
    }
    return direction <= 0 ? 0 : states.size() - 1;
}

// An attempt's outcomes through the node, of which only the preferred is read. Where an item of a
// sequence hands on several states whose paths lie apart, every way on from the one of the
// smallest path is preferred to every way from the others, so the rest of the sequence runs
// from that state alone first: `a* X` takes X from its longest run of a's, not from each of the
// n run lengths together, which carried every state through X, however many passes X makes.
// The others run only where it has no outcome, at most once an attempt, so an attempt costs at
// most what running both would. The outcomes from one state are those it has among all of them
// (its ways win every merge), unless a count stopped its passes while its lists still changed:
// where it stops depends on which states it met together, and then they all run together.
void advance_preferred(std::vector<State>& out, const ast::Pattern& node, const Ctx& outer, std::vector<State>&& in) {
    // Only the preferred outcome of the attempt is read: a lazy repetition among its items stops
    // once its preferred way through the items after it is settled.
    // A greedy optional whole prefers every way through its body to none: from one state, its
    // preferred outcome is its body's where the body has one, read item by item as a sequence is.
    // Run as one node, an opening count in the body made every way to the input's end from every
    // start. Not where lists are kept: a count that stops while its lists still change leaves
    // them depending on which states it met, and the body alone meets others.
    if (const auto* opt = node.as<ast::Pattern::Opt>(); opt != nullptr && opt->greed == ast::Greediness::Greedy &&
                                                        in.size() == 1 && !outer.knobs.count_settle_off &&
                                                        outer.fields->list_register_ids.empty()) {
        std::vector<State> through = in;
        advance_preferred(out, *opt->sub, outer, std::move(through));
        if (out.empty()) out = std::move(in);
        return;
    }
    const auto* seq = node.as<ast::Pattern::Concat>();
    Ctx ctx = outer;
    ctx.preferred_only = seq == nullptr || seq->items.empty() ? &node : &seq->items.back();
    ctx.preferred_rest = {};
    ctx.preferred_binds = nullptr;
    // An attempt enters its first item once, from its start, and each start is tried once: the
    // memo would keep what the item hands on (behind a count past a long input, a state per
    // position) for no one to ask.
    Ctx first = ctx;
    if (seq == nullptr || ctx.knobs.preferred_first_off) {
        first.opening = &node;
        advance(out, node, first, std::move(in));
        return;
    }
    first.opening = seq->items.empty() ? nullptr : &seq->items.front();
    const std::span<const ast::Pattern> items = seq->items;
    std::vector<State> cur = std::move(in);
    std::vector<State> next;
    bool split = false;
    for (size_t i = 0; i < items.size() && !cur.empty(); ++i) {
        const std::optional<size_t> best = !split && i > 0 && cur.size() > 1 ? preferred_apart(cur) : std::nullopt;
        if (best) {
            split = true;
            std::vector<State> alone;
            alone.push_back(cur[*best]);
            const uint64_t cut_before = LISTS_CUT.load(std::memory_order_relaxed);
            for (size_t j = i; j < items.size() && !alone.empty(); ++j) {
                if (alone.size() == 1 && gap_surely_fails(items, j, ctx, alone.front())) {
                    alone.clear();
                    break;
                }
                advance(next, items[j], settling(ctx, items, j), std::move(alone));
                std::swap(alone, next);
            }
            if (!alone.empty() && LISTS_CUT.load(std::memory_order_relaxed) == cut_before) {
                out = std::move(alone);
                return;
            }
        }
        // A run further on before something the input lacks (`1 \S .+ \{kind}`): the places
        // an earlier start found failing are not walked again.
        if (i > 0 && cur.size() == 1 && gap_surely_fails(items, i, ctx, cur.front())) {
            cur.clear();
            break;
        }
        advance(next, items[i], settling(i == 0 ? first : ctx, items, i), std::move(cur));
        std::swap(cur, next);
    }
    out = std::move(cur);
}

}  // namespace

std::optional<State> Call::preferred_at(size_t start, uint64_t& survivors, std::optional<size_t> limit) {
    const ast::Pattern& pattern = pattern_;
    const std::span<const token::Token> tokens = tokens_;
    if (start >= tokens.size()) fatal(START_INDEX_MSG);
    if (is_space(tokens[start])) return std::nullopt;
    std::vector<State> in = std::exchange(SCRATCH, {});
    in.clear();
    LENT.borrowed += 1;
    LENT.lent += in.capacity();
    in.push_back(State{empty_env::EMPTY(), start, Rank(), nullptr});
    const Ctx ctx{bytes_, tokens, limit.value_or(tokens.size()), &absent_, names_, &fields_, &memo_, knobs_};
    if (auto walked = walk_attempt(pattern, ctx, start)) {
        LENT.returned += in.capacity();
        in.clear();
        SCRATCH = std::move(in);
        if (*walked) ++survivors;
        return std::move(*walked);
    }
    std::vector<State> out;
    std::vector<State> cur = in;
    bool fails = false;
    bool one_way = false;
    if (auto rest = no_token_opening(pattern, ctx, cur.front(), fails, one_way)) {
        // The opening repetitions' fixpoints, which over a nested lazy body may cost far more
        // than the input, run only when no outcome takes none of their tokens.
        std::vector<State> next;
        // Only the preferred outcome is read here too: a lazy repetition among the items after
        // the opening stops once it is settled.
        Ctx last = ctx;
        if (!rest->empty()) last.preferred_only = &rest->back();
        for (size_t i = 0; i < rest->size() && !cur.empty(); ++i) {
            if (cur.size() == 1 && gap_surely_fails(*rest, i, ctx, cur.front())) {
                cur.clear();
                break;
            }
            advance(next, (*rest)[i], settling(last, *rest, i), std::move(cur));
            std::swap(cur, next);
        }
        out = std::move(cur);
        // Atomic groups hand on no other outcome to try the rest from: running the whole pattern
        // again would make each group's run once more at every start.
        fails = fails || (out.empty() && one_way);
    }
    if (out.empty() && !fails) {
        // An ordered alternation's branch that has an outcome beats every later branch: the later
        // ones are not run (each attempt would run them all, to the input's end maybe).
        const auto* alt = pattern.as<ast::Pattern::Alt>();
        if (alt != nullptr && alt->mode == ast::AltMode::First && alt->word_list() == nullptr) {
            // Through stack::each_child, as in the alternation itself: a list of many groups
            // hops to a fresh stack once, not once a branch.
            stack::each_child(alt->items.size(), [&](size_t j) {
                std::vector<State> from = j + 1 == alt->items.size() ? std::move(in) : in;
                advance_preferred(out, alt->items[j], ctx, std::move(from));
                return !out.empty();
            });
        } else {
            advance_preferred(out, pattern, ctx, std::move(in));
        }
    }
    LENT.returned += out.capacity();
    std::optional<State> best;
    if (!out.empty()) {
        ++survivors;
        size_t pick = 0;
        for (size_t k = 1; k < out.size(); ++k) {
            if (ranked_less(out[k].path, out[pick].path)) {
                pick = k;
            } else if (out[k].path == out[pick].path && out[k].pos > out[pick].pos) {
                pick = k;
            }
        }
        best = std::move(out[pick]);
        // A path means something only inside its attempt, and its nodes belong to this thread.
        best->path = Rank();
    }
    out.clear();
    SCRATCH = std::move(out);
    return best;
}

std::optional<State> preferred_at(const ast::Pattern& pattern, std::string_view bytes,
                                  std::span<const token::Token> tokens, size_t limit, size_t start,
                                  const std::vector<std::string>& absent, std::span<const std::string> names,
                                  const AnalysisFields& fields, uint64_t& survivors, const TestKnobs& knobs) {
    Call call(pattern, bytes, tokens, absent, names, fields, knobs);
    return call.preferred_at(start, survivors, limit);
}

std::optional<size_t> best_at(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens,
                              size_t limit, size_t start, const std::vector<std::string>& absent,
                              std::span<const std::string> names, const AnalysisFields& fields, uint64_t& survivors,
                              const TestKnobs& knobs) {
    auto best = preferred_at(pattern, bytes, tokens, limit, start, absent, names, fields, survivors, knobs);
    if (!best || best->pos <= start) return std::nullopt;
    return best->pos;
}

std::vector<ResetMatch> reset_matches(const ast::Pattern& pattern, std::string_view bytes,
                                      std::span<const token::Token> tokens, size_t first,
                                      const std::vector<std::string>& absent, std::span<const std::string> names,
                                      const AnalysisFields& fields, const TestKnobs& knobs) {
    Call call(pattern, bytes, tokens, absent, names, fields, knobs);
    return reset_matches(call, first);
}

std::vector<ResetMatch> reset_matches(Call& call, size_t first) {
    const std::span<const token::Token> tokens = call.tokens();
    const bool resume = call.pattern().leads_with_resume();
    std::vector<ResetMatch> out;
    uint64_t survivors = 0;
    size_t i = first;
    while (i < tokens.size()) {
        if (is_space(tokens[i])) {
            ++i;
            continue;
        }
        std::optional<State> best = call.preferred_at(i, survivors);
        if (best && best->pos > i) {
            if (best->pos > tokens.size()) fatal(END_INDEX_MSG);
            const size_t from = best->registers.get(RESET_START_ID).value_or(std::make_pair(i, i)).first;
            if (from < best->pos) {
                const size_t end = best->pos;
                out.push_back(ResetMatch{Span{tokens[from].start, tokens[end - 1].end}, std::move(*best)});
                i = end;
                continue;
            }
        }
        // An empty match: the next attempt starts where it ends, or one token on when it ends
        // where its attempt began. A chain ends where nothing matches.
        if (resume && !best) break;
        i = best && best->pos > i ? best->pos : i + 1;
    }
    return out;
}

void count_starts(const std::optional<kind_route::OpeningKinds>& filter, std::span<const token::Token> tokens,
                  size_t first, std::span<const std::optional<uint32_t>> results, uint64_t survivors) {
    if (!trace::recording()) return;
    uint64_t spaces = 0, refused = 0, matched = 0;
    for (size_t k = 0; k < results.size(); ++k) {
        const token::Token& t = tokens[first + k];
        if (is_space(t)) {
            ++spaces;
        } else if (filter && !filter->admits(t.kind)) {
            ++refused;
        }
        if (results[k]) ++matched;
    }
    trace::counted("the sweep: starts the fan-out walks", results.size());
    trace::counted("the sweep: starts skipped as whitespace", spaces);
    trace::counted("the sweep: starts the opening kind refuses", refused);
    trace::counted("the sweep: attempts made", results.size() - spaces - refused);
    trace::counted("the sweep: attempts whose state set survived", survivors);
    trace::counted("the sweep: attempts that match", matched);

    // The thread's statistics groups, each read and zeroed; an early end leaves the rest.
    const LentCounters lent = std::exchange(LENT, {});
    if (lent.borrowed != 0) flush(lent);
    if (lent.borrowed == 0) return;
    const UnrolledCounters unrolled = std::exchange(UNROLLED, {});
    if (unrolled.iterations != 0) flush(unrolled);
    if (unrolled.iterations == 0) return;
    const FixpointMapCounters map = std::exchange(FIXPOINT_MAP, {});
    if (map.built != 0) flush(map);
    const RankedCounters ranked = std::exchange(RANKED, {});
    if (ranked.extended != 0 || ranked.compared != 0) flush(ranked);
}

namespace {

std::vector<Span> scan_set_here(const ast::Pattern& pattern, const engine::AnalysisNeeds* needs, std::string_view bytes,
                                std::span<const token::Token> tokens, bool allow_parallel, const TestKnobs& knobs) {
    std::optional<trace::Phase> fields_phase(trace::Phase::begin("its axis fields"));
    engine::Analyses analyses =
        needs ? engine::Analyses::build(*needs, bytes, tokens) : engine::Analyses::build(pattern, bytes, tokens);
    fields_phase.reset();

    if (needs ? needs->reset_start : pattern.mentions_reset_start()) {
        auto select_phase = trace::Phase::begin("its sweep: the leftmost selection");
        std::vector<Span> spans;
        for (ResetMatch& m :
             reset_matches(pattern, bytes, tokens, 0, analyses.absent, analyses.names, analyses.span_fields(), knobs))
            spans.push_back(m.span);
        return spans;
    }

    const size_t n = tokens.size();
    std::vector<std::optional<uint32_t>> results(n);
    // Which starts the sweep attempted: every other start's result is still unknown.
    std::vector<uint8_t> tried(n, 0);
    {
        auto sweep_phase = trace::Phase::begin("its sweep over the anchors");
        const AnalysisFields fields = analyses.span_fields();
        // The memo the attempts this thread makes over the input share; the leaves of a parallel
        // sweep share one a thread.
        Call call(pattern, bytes, tokens, analyses.absent, analyses.names, fields, knobs);
        const std::optional<kind_route::OpeningKinds>& filter = call.filter();
        {
            auto attempt_phase = trace::Phase::begin("its sweep: an attempt a start");

            size_t threshold = WARM_PARALLEL_FROM;
            if (!POOL_WARM.load(std::memory_order_relaxed)) {
                const uint64_t total = TOKENS_SWEPT.fetch_add(n, std::memory_order_relaxed) + n;
                threshold = total >= WARM_AFTER_TOKENS ? WARM_PARALLEL_FROM : COLD_PARALLEL_FROM;
            }
            // Serially only the starts the leftmost selection will read are tried: none inside a
            // match already found, none after a leading \G chain breaks.
            const auto sweep_serially = [&](size_t first, bool dead) {
                const bool resume = pattern.leads_with_resume();
                uint64_t survivors = 0;
                size_t next = first;
                for (size_t i = first; i < n; ++i) {
                    if (i < next) continue;
                    sweep_start(call, i, results[i], survivors, dead);
                    tried[i] = 1;
                    if (results[i]) {
                        next = *results[i];
                        dead = false;
                    } else if (resume && !is_space(tokens[i])) {
                        break;
                    }
                }
                count_starts(filter, tokens, first, std::span(results).subspan(first), survivors);
            };
            const size_t workers = threads::pool_width();
            if (!allow_parallel || workers < 2 || n < threshold) {
                sweep_serially(0, false);
            } else {
                POOL_WARM.store(true, std::memory_order_relaxed);
                // The selection first walks serially for a few attempts: when matches are long
                // (a run the pattern takes whole), it covers the input alone and no leaf makes
                // an attempt an earlier match covers.
                size_t from = 0;
                // Whether the lead's last start ruled out the next one (`Call::end_at`).
                bool dead = false;
                {
                    uint64_t survivors = 0;
                    for (size_t attempts = 0; from < n && attempts < SERIAL_LEAD_ATTEMPTS;) {
                        if (is_space(tokens[from])) {
                            ++from;
                            continue;
                        }
                        sweep_start(call, from, results[from], survivors, dead);
                        tried[from] = 1;
                        ++attempts;
                        if (results[from]) {
                            from = *results[from];
                            dead = false;
                        } else {
                            ++from;
                        }
                    }
                    count_starts(filter, tokens, 0, std::span(results).first(std::min(from, n)), survivors);
                }
                // Then each leaf runs the leftmost selection from its own first start, as the
                // serial sweep does: a start inside a match the leaf found is not attempted. Where
                // the true selection lands on a start its leaf skipped, that start is attempted
                // below; from the first start both visited on, the two walks coincide. So no start
                // is attempted more than twice, and covered starts cost nothing however many
                // tokens the input holds. Few leaves: a leaf's first attempt is wasted when an
                // earlier match covers it, and such an attempt may run as far as the input does.
                const size_t rest = n - std::min(from, n);
                const size_t min_leaf = std::max<size_t>(64, (rest + 2 * workers - 1) / (2 * workers));
                if (from < n && dead) {
                    // The lead's failed starts rule out the next ones one after another: the
                    // serial sweep goes on at a token's test a start, where each leaf's first
                    // attempt would walk its opening run to the input's end once more.
                    auto rest_phase = trace::Phase::begin("its sweep: the rest serially, its starts ruled out");
                    sweep_serially(from, true);
                } else if (from < n && call.furthest_walked() >= from + 2 * min_leaf) {
                    // The lead's walks went on across the leaves that would follow it: each leaf's
                    // first attempt would walk as far again with a failure table of its own
                    // (every leaf the length of the input's rest), where the serial sweep meets
                    // the places this call's table already holds and each start costs little.
                    auto rest_phase =
                        trace::Phase::begin("its sweep: the rest serially, its walks reaching past the leaves");
                    sweep_serially(from, false);
                } else if (from < n) {
                    LeafCalls leaf_calls(call);
                    vantrel::sched::par_iter::fill_indexed(
                        vantrel::sched::plan::JobPlan::make(to_u32(rest, "a token index within the stored width")),
                        std::span<std::optional<uint32_t>>(results).subspan(from), min_leaf,
                        [&](uint64_t leaf_first, std::span<std::optional<uint32_t>> slots) {
                            const size_t first = from + leaf_first;
                            const LeafCalls::Lease lease = leaf_calls.take(call);
                            Call& leaf = lease.call();
                            uint64_t survivors = 0;
                            bool dead = false;
                            for (size_t k = 0; k < slots.size();) {
                                sweep_start(leaf, first + k, slots[k], survivors, dead);
                                tried[first + k] = 1;
                                if (slots[k]) {
                                    k = *slots[k] - first;
                                    dead = false;
                                } else {
                                    ++k;
                                }
                            }
                            count_starts(filter, tokens, first, slots, survivors);
                        });
                }
            }
        }

        auto select_phase = trace::Phase::begin("its sweep: the leftmost selection");
        const bool resume = pattern.leads_with_resume();
        std::vector<Span> spans;
        size_t i = 0;
        uint64_t late_survivors = 0;
        for (;;) {
            while (i < n && is_space(tokens[i])) ++i;
            if (i >= n) break;
            if (!tried[i]) {
                bool dead = false;
                sweep_start(call, i, results[i], late_survivors, dead);
                tried[i] = 1;
            }
            if (const auto& end = results[i]) {
                const size_t e = *end;
                if (e > n || e <= i) fatal(END_INDEX_MSG);
                spans.push_back(Span{tokens[i].start, tokens[e - 1].end});
                if (e == n) break;
                i = e;
            } else {
                if (i + 1 == n) break;
                // A chain goes on one token past an empty match and ends where nothing matches;
                // the slot does not tell the two apart, so the attempt is asked again.
                if (resume && !call.preferred_at(i, late_survivors)) break;
                ++i;
            }
        }
        return spans;
    }
}

}  // namespace

std::vector<Span> scan_set_over(const ast::Pattern& pattern, std::string_view bytes,
                                std::span<const token::Token> tokens, bool allow_parallel, const TestKnobs& knobs) {
    return with_attempts_room([&] { return scan_set_here(pattern, nullptr, bytes, tokens, allow_parallel, knobs); });
}

std::vector<Span> scan_set_over(const ast::Pattern& pattern, const engine::AnalysisNeeds& needs, std::string_view bytes,
                                std::span<const token::Token> tokens) {
    return with_attempts_room([&] { return scan_set_here(pattern, &needs, bytes, tokens, true, TestKnobs{}); });
}

std::vector<Span> scan_set_reachability(const ast::Pattern& pattern, std::string_view bytes, const TestKnobs& knobs) {
    auto whole = trace::Phase::begin("the set engine");
    std::optional<trace::Phase> lex_phase(trace::Phase::begin("its lex, stitched"));
    const std::vector<token::Token> tokens = lexer::lex_with_capacity(bytes, bytes.size() / 2);
    lex_phase.reset();
    return scan_set_over(pattern, bytes, tokens, true, knobs);
}

std::vector<Span> scan_set_reachability(const ast::Pattern& pattern, const engine::AnalysisNeeds& needs,
                                        std::string_view bytes) {
    auto whole = trace::Phase::begin("the set engine");
    std::optional<trace::Phase> lex_phase(trace::Phase::begin("its lex, stitched"));
    const std::vector<token::Token> tokens = lexer::lex_with_capacity(bytes, bytes.size() / 2);
    lex_phase.reset();
    return scan_set_over(pattern, needs, bytes, tokens);
}

}  // namespace vesk::set_engine
