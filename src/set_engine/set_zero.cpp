// The set engine's zero-width filters: guards, assertions and anchors keep or drop states
// without moving them; the surviving states keep their order and nothing is merged.
#include <algorithm>

#include "base/panic.h"
#include "base/stack.h"
#include "engine/analyses.h"
#include "lang/nfa_analysis.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_reach.h"
#include "set_engine/set_vectors.h"
#include "token/byte_simd.h"

namespace vesk::set_engine {

namespace {

// Kept per thread so that its capacity outlives a single probe. It is empty of states whenever it
// is not lent out.
thread_local std::vector<State> PROBE;

// Lends the thread's probe vector for one nested run; a nested probe finds it empty.
class ProbeLease {
public:
    // The exchange leaves an empty vector behind, so a probe started inside this one gets its own
    // storage instead of overwriting the outer probe's states.
    ProbeLease() : v_(std::exchange(PROBE, {})) { v_.clear(); }
    // Hands the storage back on every way out. With nested leases the outer one ends last, so its
    // vector is the one kept.
    ~ProbeLease() {
        v_.clear();
        PROBE = std::move(v_);
    }
    ProbeLease(const ProbeLease&) = delete;
    ProbeLease& operator=(const ProbeLease&) = delete;
    std::vector<State>& operator*() { return v_; }

private:
    std::vector<State> v_;
};

bool is_space(const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); }

// Index of the first token at or after `pos` that is not whitespace, or the limit when none lies
// below it. With a word, two spaces and a word, position 1 gives 3.
size_t upcoming(const Ctx& ctx, size_t pos) {
    if (ctx.limit > ctx.tokens.size()) fatal("a token index within the token list");
    size_t i = pos;
    while (i < ctx.limit && is_space(ctx.tokens[i])) ++i;
    // A position already past the limit skips the loop and is brought back to the limit here.
    return std::min(i, ctx.limit);
}

// The sub-pattern matches from `at` (any end), from a fresh state carrying the registers.
bool probe_here(const ast::Pattern& sub, size_t at, const Registers& regs, const Ctx& ctx) {
    // `has_end_from` takes no registers, so it answers only where none steers the match; otherwise
    // the body has to be run with the registers in hand.
    if (ctx.probes != nullptr && !ctx.steering().any) return has_end_from(sub, at, ctx);
    ProbeLease lease;
    std::vector<State>& v = *lease;
    v.push_back(State{regs, at, Rank(), nullptr});
    std::vector<State> got;
    advance(got, sub, ctx, std::move(v));
    return !got.empty();
}

// Hits of the sub-pattern at the significant tokens from `from` below `end`, at most `window`
// of them examined, stopping once the count settles.
uint64_t count_hits(const ast::Pattern& sub, size_t from, size_t end, uint64_t window, uint64_t least,
                    std::optional<uint64_t> most, const Registers& regs, const Ctx& probe_ctx) {
    // One hit past the maximum proves there are too many; without a maximum the minimum is enough.
    // For 2 to 3 hits the count stops at 4, for at least 2 it stops at 2.
    const uint64_t stop = most ? *most + 1 : least;
    uint64_t hits = 0, seen = 0;
    if (stop == 0 || window == 0) return 0;
    for (size_t i = from; i < end && seen < window; ++i) {
        // Whitespace is passed over before `seen` grows, so it uses up none of the window.
        if (is_space(probe_ctx.tokens[i])) continue;
        ++seen;
        // This counts starting tokens, not separate matches: two overlapping matches that begin at
        // different tokens are two hits.
        if (probe_here(sub, i, regs, probe_ctx) && ++hits >= stop) break;
    }
    return hits;
}

// Whether the look holds at the significant token `q`, before negation, which `zero_width`
// applies.
bool look_holds(const ast::Pattern::Assert& a, const Ctx& ctx, const State& s, size_t q) {
    return std::visit(
        [&](const auto& l) -> bool {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, ast::Look::Ahead>) {
                return probe_here(*a.sub, q, s.registers, ctx);
            } else if constexpr (std::is_same_v<L, ast::Look::Behind>) {
                const size_t bound = nfa::bounded_max_len(*a.sub).value_or(0);
                // The reach is doubled so that whitespace tokens, which the loop skips, do not use
                // up the room for the body: a bound of 2 at `q` = 4 tries starts from 0. The test
                // before it keeps the doubling from overflowing.
                const size_t reach = bound > SIZE_MAX / 2 ? SIZE_MAX : 2 * bound;
                const size_t first = q > reach ? q - reach : 0;
                // Narrowed to `q`, the body cannot take the tokens the look stands in front of.
                const Ctx back = ctx.narrowed(q);
                for (size_t i = first; i < q; ++i) {
                    if (is_space(ctx.tokens[i])) continue;
                    ProbeLease lease;
                    std::vector<State>& v = *lease;
                    v.push_back(State{s.registers, i, Rank(), nullptr});
                    std::vector<State> got;
                    advance(got, *a.sub, back, std::move(v));
                    for (const State& r : got) {
                        // An end short of `q` counts too when only whitespace lies between, since
                        // `upcoming` then runs up to the narrowed limit, which is `q`.
                        if (upcoming(back, r.pos) == q) return true;
                    }
                }
                return false;
            } else if constexpr (std::is_same_v<L, ast::Look::Within>) {
                // At the limit there is nothing to count, and zero hits still satisfy a minimum of
                // 0.
                const uint64_t hits = q >= ctx.limit ? 0
                                                     : count_hits(*a.sub, q, ctx.limit, l.window, l.at_least, l.at_most,
                                                                  s.registers, ctx);
                return hits >= l.at_least && (!l.at_most || hits <= *l.at_most);
            } else {
                uint64_t hits = 0;
                // Counts strictly between an opening token and its mate. Narrowing to the mate
                // keeps a hit from running over the closing token; an opener with no mate below
                // the limit gives zero hits.
                if (q < ctx.limit && ctx.tokens[q].kind.is(token::KindTag::Open)) {
                    if (auto m = ctx.tokens[q].mate(); m && *m < ctx.limit) {
                        hits = count_hits(*a.sub, q + 1, *m, UINT64_MAX, l.at_least, l.at_most, s.registers,
                                          ctx.narrowed(*m));
                    }
                }
                return hits >= l.at_least && (!l.at_most || hits <= *l.at_most);
            }
        },
        a.look.look);
}

// The newline is left out because the line anchors stop at it; the carriage return is in, so a
// line ending in both still has its end found.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

// Anchors on the upcoming token q (below the limit). Anchors that read a text-structure
// analysis fail while that analysis is not in the record.
bool anchor_holds(const ast::AnchorKind& kind, const Ctx& ctx, size_t q) {
    const token::Token& t = ctx.tokens[q];
    using K = ast::AnchorKind;
    if (kind.is<K::LineStart>()) {
        // Steps back over indentation, so the first token of an indented line is at the line's
        // start.
        size_t i = t.start;
        while (i > 0 && blank(ctx.bytes[i - 1])) --i;
        return i == 0 || ctx.bytes[i - 1] == '\n';
    }
    if (kind.is<K::LineEnd>()) {
        size_t i = t.end;
        while (i < ctx.bytes.size() && blank(ctx.bytes[i])) ++i;
        return i == ctx.bytes.size() || ctx.bytes[i] == '\n';
    }
    if (kind.is<K::InputStart>()) {
        return std::all_of(ctx.tokens.begin(), ctx.tokens.begin() + static_cast<ptrdiff_t>(q), is_space);
    }
    if (kind.is<K::InputEnd>()) {
        // Looks through the whole token list rather than up to the limit, so a narrowed context
        // does not turn its own edge into the end of the input.
        return std::all_of(ctx.tokens.begin() + static_cast<ptrdiff_t>(q) + 1, ctx.tokens.end(), is_space);
    }
    if (kind.is<K::ResetStart>() || kind.is<K::Resume>()) return true;
    return anchor_on_fields(kind, ctx.fields ? ctx.fields->anchors : nullptr, ctx.tokens, q);
}

}  // namespace

bool matches_from(const ast::Pattern& sub, size_t at, const Registers& registers, const Ctx& ctx) {
    return probe_here(sub, at, registers, ctx);
}

// Whether the node can match at `pos` without taking a token. Kinds not told apart below answer
// true, so true means "may" while false is definite.
bool may_take_nothing_at(const ast::Pattern& node, const Ctx& ctx, size_t pos) {
    using P = ast::Pattern;
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, P::Atom> || std::is_same_v<N, P::Within>) {
                return false;
            } else if constexpr (std::is_same_v<N, P::Guard> || std::is_same_v<N, P::Anchor>) {
                ProbeLease lease;
                std::vector<State>& one = *lease;
                // The filter is run on one state with no registers bound, so the answer depends on
                // the position alone.
                one.push_back(State{empty_env::EMPTY(), pos, Rank(), nullptr});
                std::vector<State> kept;
                zero_width(kept, node, ctx, std::move(one));
                return !kept.empty();
            } else if constexpr (std::is_same_v<N, P::Bind> || std::is_same_v<N, P::Atomic> ||
                                 std::is_same_v<N, P::Plus>) {
                return stack::deep([&] { return may_take_nothing_at(*n.sub, ctx, pos); });
            } else if constexpr (std::is_same_v<N, P::Repeat>) {
                return n.min == 0 || stack::deep([&] { return may_take_nothing_at(*n.sub, ctx, pos); });
            } else if constexpr (std::is_same_v<N, P::Concat>) {
                return stack::deep([&] {
                    // Items that take nothing leave the position where it was, so every item is
                    // asked at the same `pos`.
                    return std::all_of(n.items.begin(), n.items.end(),
                                       [&](const P& item) { return may_take_nothing_at(item, ctx, pos); });
                });
            } else if constexpr (std::is_same_v<N, P::Alt>) {
                // A list of literals takes a token on every branch.
                if (n.word_list() != nullptr) return false;
                // A committed choice takes only the first branch with a way here; where no
                // register steers, whether a branch has one is known by positions alone.
                const bool committed =
                    n.mode == ast::AltMode::Committed && ctx.probes != nullptr && !ctx.steering().any;
                bool any = false;
                stack::each_child(n.items.size(), [&](size_t j) {
                    // `any` is overwritten for each branch, so the walk over the branches has to
                    // end at the first one that may take nothing.
                    any = stack::deep([&] { return may_take_nothing_at(n.items[j], ctx, pos); });
                    return any || (committed && has_end_from(n.items[j], pos, ctx));
                });
                return any;
            } else {
                return true;
            }
        },
        node.node);
}

// Filters `in` in place and moves it to `out`, replacing what `out` held. The node must be a
// guard, an assertion or an anchor; `std::get` throws on another kind.
void zero_width(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in) {
    size_t w = 0;
    auto keep = [&](size_t r) {
        // Survivors slide down over dropped states, which keeps their order; the test avoids
        // moving a state onto itself.
        if (w != r) in[w] = std::move(in[r]);
        ++w;
    };
    if (const auto* g = node.as<ast::Pattern::Guard>()) {
        // A literal listed as absent needs no search: a plain guard drops every state and a
        // negated one keeps them all.
        if (ctx.absent && std::find(ctx.absent->begin(), ctx.absent->end(), g->literal) != ctx.absent->end()) {
            if (!g->negated) in.clear();
            out = std::move(in);
            return;
        }
        for (size_t r = 0; r < in.size(); ++r) {
            const size_t q = upcoming(ctx, in[r].pos);
            // With no token left the search starts at the end of the bytes and covers an empty
            // remainder.
            const size_t from = q < ctx.tokens.size() ? ctx.tokens[q].start : ctx.bytes.size();
            const bool found =
                byte_simd::find(ctx.bytes.substr(std::min(from, ctx.bytes.size())), g->literal).has_value();
            if (found != g->negated) keep(r);
        }
    } else if (const auto* a = node.as<ast::Pattern::Assert>()) {
        for (size_t r = 0; r < in.size(); ++r) {
            if (look_holds(*a, ctx, in[r], upcoming(ctx, in[r].pos)) != a->negated) keep(r);
        }
    } else {
        const auto& kind = std::get<ast::Pattern::Anchor>(node.node).kind;
        const bool resets_start = kind.is<ast::AnchorKind::ResetStart>();
        // \K and \G test no token: they hold at the end of the input too, as a mark the scan
        // reads (every other anchor needs a token to look at).
        const bool marks = resets_start || kind.is<ast::AnchorKind::Resume>();
        for (size_t r = 0; r < in.size(); ++r) {
            const size_t q = upcoming(ctx, in[r].pos);
            if (marks || (q < ctx.limit && anchor_holds(kind, ctx, q))) {
                // The register has to be set before `keep`, which may move this state to a lower
                // slot.
                if (resets_start) in[r].registers.set(RESET_START_ID, q, q);
                keep(r);
            }
        }
    }
    // What lies past `w` is dropped or already moved from.
    in.erase(in.begin() + static_cast<ptrdiff_t>(w), in.end());
    out = std::move(in);
}

}  // namespace vesk::set_engine
