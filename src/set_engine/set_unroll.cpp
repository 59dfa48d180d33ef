// The repetition fixpoint: the body is passed again and again while some state reaches a new
// identity, or a known one along a strictly smaller path. Paths only grow, so a body that
// matches nothing re-reaches its identities with paths that are not smaller and the fixpoint
// ends; every identity is passed at most once per strictly better path, so nested
// repetitions cost a product of positions and register maps, never an exponential.
#include <algorithm>
#include <functional>

#include "base/panic.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

namespace {

constexpr const char* EXIT_INDEX_MSG = "an exit index within the exit list";

// Marks, for each state, whether it stands at or after a state of a smaller path (`by_path` lists
// them by path): only such a one can still be reached along a better way. Returns how many do.
size_t mark_behind_better(const std::vector<State>& states, const std::vector<size_t>& by_path,
                          std::vector<char>& behind) {
    behind.assign(states.size(), 0);
    size_t marked = 0;
    size_t first_better = SIZE_MAX;
    for (size_t k : by_path) {
        behind[k] = states[k].pos >= first_better;
        marked += behind[k];
        first_better = std::min(first_better, states[k].pos);
    }
    return marked;
}

}  // namespace

// Past the one entering state's path, a repetition's outcomes carry a byte or more for every pass
// they made where its body has a choice: a run of n tokens hands on n outcomes of up to n bytes each, which every
// caller that copies a path's tail (the memo resuming them behind another path, a longest choice
// putting an end before them) copies whole, the input's square. Those bytes only order the
// outcomes among themselves and tell equal ones apart: their rank among them does the same in a
// byte or nine. Not where one outcome's bytes are a prefix of another's: bytes put after them
// may still order the two either way.
void rank_outcomes(std::vector<State>& exits, const Rank& entry) {
    const size_t at = entry.size();
    size_t longest = 0;
    for (const State& s : exits) {
        if (!entry.is_prefix_of(s.path)) return;
        longest = std::max(longest, s.path.size() - at);
    }
    // A count takes up to nine bytes: shorter tails are kept as they are.
    if (longest <= 9) return;
    std::vector<size_t> order(exits.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return exits[a].path < exits[b].path; });
    std::vector<uint64_t> rank(exits.size(), 0);
    for (size_t i = 1; i < order.size(); ++i) {
        const State& a = exits[order[i - 1]];
        const State& b = exits[order[i]];
        const bool equal = a.path == b.path;
        if (!equal && a.path.is_prefix_of(b.path)) return;
        rank[order[i]] = rank[order[i - 1]] + (equal ? 0 : 1);
    }
    UNROLLED.ranked += exits.size();
    for (size_t k = 0; k < exits.size(); ++k) exits[k].path = exits[k].path.cut_with_count(at, rank[k], true);
}

void unroll(std::vector<State>& out, const ast::Pattern& body, bool lazy, std::optional<uint64_t> limit, const Ctx& ctx,
            std::vector<State>&& in, bool distinct, bool preferred_only) {
    const bool choice = orders_outcomes(body);
    // Where the body's outcomes differ in their paths, the choice to stop or go on comes first at
    // every pass, before the bytes a pass puts in; where every pass keeps the path as it came, the
    // stop byte alone orders the outcomes by their number of passes.
    const uint8_t continue_byte = lazy ? 1 : 0;
    // Greedy prefers more passes, lazy fewer, however many passes there are.
    auto stopped_path = [&](const Rank& path, uint64_t passes) -> Rank {
        if (choice) return path.extended(lazy ? 0 : 1);
        return path.with_count(passes, lazy);
    };

    if (limit && *limit == 0) {
        // No pass left to make (a fixed count past its minimum): every state stops where it
        // stands, and the fixpoint's table would only merge duplicates, as a merge does with a
        // flat table and no entry allocated per state.
        // States listed by position going up or going down stand at distinct positions: no two
        // are duplicates, and the merge would keep them all as they are. Told in the same pass
        // that extends the paths: behind a count past a long input the states are a state a
        // position, and a second pass read them all from memory again. Nor would it merge any of
        // the states told apart already: a count's owed passes hand on a state or two for every
        // token of a long input, which the merge would hash and look up again one by one long
        // after they were made, far out of the caches.
        bool up = true, down = true;
        for (size_t k = 0; k < in.size(); ++k) {
            in[k].path = stopped_path(in[k].path, 0);
            if (k > 0) {
                up = up && in[k - 1].pos < in[k].pos;
                down = down && in[k - 1].pos > in[k].pos;
            }
        }
        if (distinct || up || down) {
            out = std::move(in);
        } else {
            dedup(out, std::move(in), ctx.steering());
        }
        count_fixpoint_table(out.size());
        return;
    }

    std::vector<State> exits;
    std::vector<State> continuing;
    // A body that takes a token at every pass moves every state on: the states a later pass
    // meets stand at or past the frontier's first position, and the table forgets the rest once
    // it has doubled, so a long run keeps a table of a few entries, not one per token.
    const bool moves_on = body.min_tokens() > 0;
    size_t kept_after_forgetting = 16;
    Seen seen(ctx.steering());

    // A state a better one at or before its position may still reach along a smaller path would
    // be passed now and again once that way is found: a chain of one token per pass reaches every
    // later position at its first pass along a worse way, and then finds a better way to each
    // position pass after pass, running the whole tail again every time. Such a state waits
    // instead, and goes on once no better state can reach it (the best one never can: paths only
    // grow), unless a better way to it has replaced it by then. Only where a state's path does
    // not count its passes and no limit counts them for it.
    const bool may_wait = choice && !limit;
    std::vector<State> waiting;
    // Waiting pays once states are passed again along better ways more often than there are
    // identities; it splits a pass into smaller ones, which costs where every run of the body
    // costs in full whatever it is given (a count that owes empty passes and that the memo
    // never keeps).
    size_t bettered = 0;  // states passed again along a better way
    std::optional<bool> costly;
    auto costly_calls = [&] {
        if (!costly) costly = holds_unremembered_count(body, ctx);
        return *costly;
    };
    std::vector<size_t> by_path;  // the states going on, by path; kept across passes
    std::vector<char> wait;

    // A lazy repetition whose caller keeps only the preferred outcome makes one match a token
    // where its passes go on to the input's end: each attempt would pay for the rest of the input.
    // Every way still going on from a state ends behind that state's next exit (paths only grow,
    // and a pass either extends the path after the continue byte or keeps it and counts one pass
    // more), so once the best way found is preferred to each such bound the passes stop. Where
    // items follow in the caller's sequence, each pass's new exits are run through them to find
    // the best way; an exit bettered later (met again along a smaller path) or a count cut while
    // its lists changed would make that way depend on what the caller merges, and then the
    // passes go on as before.
    const std::span<const ast::Pattern> rest = ctx.preferred_rest;
    bool may_settle = preferred_only && lazy && !ctx.knobs.lazy_settle_off;
    std::optional<Rank> best_way;
    auto note_way = [&](const Rank& path) {
        if (!best_way || ranked_less(path, *best_way)) best_way = path;
    };
    Ctx rest_ctx = ctx;
    rest_ctx.preferred_only = rest.empty() ? nullptr : &rest.back();
    rest_ctx.preferred_rest = {};
    rest_ctx.preferred_binds = nullptr;
    auto run_rest = [&](size_t from) {
        if (from == exits.size()) return;
        const uint64_t cut_before = LISTS_CUT.load(std::memory_order_relaxed);
        std::vector<State> cur(exits.begin() + static_cast<ptrdiff_t>(from), exits.end());
        for (State& s : cur) bind_pending(s, ctx.preferred_binds, ctx);
        std::vector<State> next;
        for (size_t i = 0; i < rest.size() && !cur.empty(); ++i) {
            advance(next, rest[i], rest_ctx, std::move(cur));
            std::swap(cur, next);
        }
        if (LISTS_CUT.load(std::memory_order_relaxed) != cut_before) {
            may_settle = false;
            return;
        }
        for (const State& s : cur) note_way(s.path);
    };
    auto beats_every_way_on = [&](uint64_t passes) {
        if (!best_way) return false;
        for (const State& s : continuing) {
            const Rank next = choice ? s.path.extended(continue_byte) : s.path.with_count(passes + 1, lazy);
            if (!ranked_less(*best_way, next)) return false;
        }
        return true;
    };

    // The passes from `frontier` until no state reaches a new identity or a known one along a
    // strictly smaller path. `floor`: no state still to come stands before it.
    auto run = [&](std::vector<State>&& frontier, size_t floor) {
        uint64_t passes = 0;
        for (;;) {
            const size_t exits_before = exits.size();
            if (moves_on && seen.size() >= 2 * kept_after_forgetting && !(frontier.empty() && waiting.empty())) {
                size_t first = floor;
                for (const State& s : frontier) first = std::min(first, s.pos);
                for (const State& s : waiting) first = std::min(first, s.pos);
                seen.forget_before(first);
                kept_after_forgetting = std::max<size_t>(16, seen.size());
            }
            continuing.clear();
            for (State& s : frontier) {
                State stopped{s.registers, s.pos, stopped_path(s.path, passes), s.history};
                const auto* known = seen.find(s);
                if (known == nullptr) {
                    // The table tells states apart by position and registers alone.
                    seen.insert(State{s.registers, s.pos, {}, {}}, exits.size(), s.path);
                    if (may_settle && rest.empty()) note_way(stopped.path);
                    exits.push_back(std::move(stopped));
                    continuing.push_back(std::move(s));
                    continue;
                }
                const size_t x = known->first;
                if (x >= exits.size()) fatal(EXIT_INDEX_MSG);
                if (ranked_less(stopped.path, exits[x].path)) {
                    if (may_settle && rest.empty()) note_way(stopped.path);
                    if (!rest.empty()) may_settle = false;
                    exits[x] = std::move(stopped);
                }
                if (ranked_less(s.path, known->second)) {
                    bettered += 1;
                    Rank better = s.path;
                    seen.insert(State{s.registers, s.pos, {}, {}}, x, std::move(better));
                    continuing.push_back(std::move(s));
                }
            }
            frontier.clear();
            for (State& s : waiting) {
                const auto* known = seen.find(s);
                if (known != nullptr && known->second == s.path) continuing.push_back(std::move(s));
            }
            waiting.clear();
            if (continuing.empty() || (limit && passes >= *limit)) break;
            if (may_settle && !rest.empty()) run_rest(exits_before);
            if (may_settle && beats_every_way_on(passes)) {
                UNROLLED.settled += 1;
                break;
            }
            if (may_wait && continuing.size() > 1 && bettered > seen.size() && !costly_calls()) {
                by_path.resize(continuing.size());
                for (size_t k = 0; k < by_path.size(); ++k) by_path[k] = k;
                std::sort(by_path.begin(), by_path.end(),
                          [&](size_t a, size_t b) { return continuing[a].path < continuing[b].path; });
                mark_behind_better(continuing, by_path, wait);
                size_t w = 0;
                for (size_t k = 0; k < continuing.size(); ++k) {
                    if (wait[k]) {
                        UNROLLED.waited += 1;
                        waiting.push_back(std::move(continuing[k]));
                    } else {
                        if (w != k) continuing[w] = std::move(continuing[k]);
                        ++w;
                    }
                }
                continuing.resize(w);
            }
            UNROLLED.iterations += 1;
            UNROLLED.frontier_slots += continuing.capacity();
            if (choice) {
                std::vector<State> handed;
                handed.reserve(continuing.size());
                for (const State& s : continuing) handed.push_back(s.with_branch(continue_byte));
                UNROLLED.body_slots += handed.capacity();
                advance(frontier, body, ctx, std::move(handed));
            } else {
                UNROLLED.body_slots += continuing.capacity();
                std::vector<State> handed = std::move(continuing);
                continuing = std::vector<State>();
                advance(frontier, body, ctx, std::move(handed));
            }
            passes += 1;
        }
    };

    if (!limit && in.size() > 1) {
        // When the entering states' paths are distinct and none is a prefix of another, every way
        // from the state of the smaller path is preferred to every way from the other, wherever
        // the two meet. A body without a choice keeps each state's path through every pass, so
        // the states form chains that never branch: run them one at a time from the preferred
        // one, and each later chain stops where it meets an earlier one instead of walking on and
        // being overtaken there pass by pass.
        // A body with a choice is run from one state at a time where most states stand at or
        // after a preferred one (each later run then stops at once at an identity an earlier one
        // reached, where together each pass would find a better way to every one of them). Where
        // the preferred ones stand last, together costs less: one run of the body merges the
        // ways of all the states, which one at a time each pay for in full.
        // Not under a limit: there a way that meets an earlier one has passes left that the
        // earlier one, further along its own count, has spent.
        std::vector<size_t> order(in.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return in[a].path < in[b].path; });
        bool one_at_a_time = true;
        for (size_t k = 1; k < order.size() && one_at_a_time; ++k) {
            const Rank& a = in[order[k - 1]].path;
            const Rank& b = in[order[k]].path;
            one_at_a_time = !a.is_prefix_of(b);
        }
        if (one_at_a_time && choice) {
            std::vector<char> behind;
            one_at_a_time = 2 * mark_behind_better(in, order, behind) > in.size();
        }
        if (one_at_a_time) {
            // The first position any chain still to run starts at, for the table's forgetting.
            std::vector<size_t> floors(order.size() + 1, SIZE_MAX);
            for (size_t k = order.size(); k-- > 0;) floors[k] = std::min(floors[k + 1], in[order[k]].pos);
            for (size_t k = 0; k < order.size(); ++k) {
                std::vector<State> one;
                one.push_back(std::move(in[order[k]]));
                run(std::move(one), floors[k + 1]);
                // Every way from a later chain is behind every way from this one.
                if (may_settle && best_way) break;
            }
            count_fixpoint_table(seen.size());
            out = std::move(exits);
            return;
        }
    }
    run(std::move(in), SIZE_MAX);
    count_fixpoint_table(seen.size());
    out = std::move(exits);
}

}  // namespace vesk::set_engine
