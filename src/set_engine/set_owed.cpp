// The passes a counted repeat owes over a body that can match empty, run on the states that still
// move. Run pass by pass, a count past the input's length costs a pass per token the states can
// take, each pass carrying every state: quadratic in the input, though most states come out of a
// pass as they went in once the passes have gone past them. Those are set aside instead.
//
// Why that is sound. While the paths are apart (none a prefix of another), a merge between two
// ways to one identity is decided by the paths they came from, whatever a pass appends. Take a
// group of states that a pass handed back as they were (position and registers), each along a way
// from a state of the group, in the same order of their paths, and with no other state ordered
// among them. If no other state ever reaches an identity of the group, every later pass repeats
// the same choices from the same states in the same order: the group stands as it is for good,
// its paths only growing. Set aside with the paths they have now, its states still compare with
// every other state as their grown paths would: those descend from states outside the group,
// which the whole group is ordered the same way against. What a group set aside hands on to
// other identities (its exits) is computed once and met again at every pass, where each must
// lose to the way a moving state brings; every pass also checks that no moving state reaches a
// state set aside. When either fails the shortcut gives up, and the caller runs the passes one
// by one.
#include <algorithm>
#include <queue>

#include "set_engine/set_engine.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

constinit thread_local OwedCounters OWED;
std::atomic<uint64_t> LISTS_CUT{0};
std::atomic<uint64_t> COUNTS_SETTLED{0};

namespace {

// `paths_apart(states, false)` where `order` already lists the states by path: in that order a
// path that is a prefix of a later one (or equal to it) is one of the next one, so neighbours decide.
bool apart_in_order(const std::vector<State>& states, const std::vector<size_t>& order) {
    for (size_t k = 1; k < order.size(); ++k) {
        if (states[order[k - 1]].path.is_prefix_of(states[order[k]].path)) return false;
    }
    return true;
}

}  // namespace

bool lists_stand_still(const std::vector<State>& now, const std::vector<size_t>& now_order,
                       const std::vector<State>& before, const std::vector<size_t>& before_order) {
    if (now.size() != before.size() || now_order.size() != now.size() || before_order.size() != before.size())
        return false;
    for (size_t k = 0; k < now_order.size(); ++k) {
        if (now[now_order[k]].history != before[before_order[k]].history) return false;
    }
    return true;
}

bool any_list(const std::vector<State>& states) {
    return std::any_of(states.begin(), states.end(), [](const State& s) { return s.history != nullptr; });
}

std::optional<uint64_t> CycleWatch::watch(const std::vector<State>& states, const std::vector<size_t>& order) {
    if (!apart_in_order(states, order)) {
        forget();
        return std::nullopt;
    }
    std::vector<State> listed;
    listed.reserve(order.size());
    for (size_t k : order) listed.push_back(State{states[k].registers, states[k].pos, {}, {}});
    for (size_t k = seen.size(); k-- > 0;) {
        if (seen[k] == listed) return seen.size() - k;
    }
    if (seen.size() == KEPT) seen.erase(seen.begin());
    seen.push_back(std::move(listed));
    return std::nullopt;
}

std::optional<uint64_t> CycleWatch::watch(const std::vector<State>& states) {
    std::vector<size_t> order;
    order_by_path(states, order);
    return watch(states, order);
}

namespace {

// Marks the states of `now` (the pass's result from `before`, both with their paths apart and
// listed by path in `now_order` and `by_path`) that can be set aside as one group; false when there
// is no such group.
bool settle(const std::vector<State>& now, const std::vector<size_t>& now_order, const std::vector<State>& before,
            const std::vector<size_t>& by_path, const Steering& steering, std::vector<char>& group) {
    group.assign(now.size(), 0);
    // The state each one was before the pass, when it was there as it is now.
    std::vector<size_t> twin(now.size(), SIZE_MAX);
    {
        std::vector<char> met(before.size(), 0);
        Seen index(steering);
        for (size_t k = 0; k < before.size(); ++k) index.insert(before[k], k, Rank());
        for (size_t k = 0; k < now.size(); ++k) {
            const auto* hit = index.find(now[k]);
            if (hit != nullptr && !met[hit->first] && before[hit->first] == now[k]) {
                twin[k] = hit->first;
                met[hit->first] = 1;
            }
        }
    }
    // The state each one came from: with the paths before apart, the one whose path is a prefix
    // of its path, found by its place among them in order.
    std::vector<size_t> twin_of(before.size(), SIZE_MAX);  // before index to now index
    for (size_t k = 0; k < now.size(); ++k) {
        if (twin[k] != SIZE_MAX) twin_of[twin[k]] = k;
    }
    auto source = [&](const State& s) -> size_t {
        auto it = std::upper_bound(by_path.begin(), by_path.end(), s.path,
                                   [&](const Rank& p, size_t j) { return p < before[j].path; });
        if (it == by_path.begin()) return SIZE_MAX;
        const size_t j = *(it - 1);
        return before[j].path.is_prefix_of(s.path) ? j : SIZE_MAX;
    };
    // The group: the states there as they were whose way came from a state of the group, found
    // along the chains of where each came from (a chain ends in one that keeps itself or in a
    // loop, which is in the group, or in one that is not).
    std::vector<size_t> from(now.size(), SIZE_MAX);
    for (size_t k = 0; k < now.size(); ++k) {
        if (twin[k] == SIZE_MAX) continue;
        const size_t j = source(now[k]);
        if (j != SIZE_MAX) from[k] = twin_of[j];
    }
    constexpr char UNKNOWN = 0, WALKING = 1, IN = 2, OUT = 3;
    std::vector<char> mark(now.size(), UNKNOWN);
    std::vector<size_t> chain;
    for (size_t k = 0; k < now.size(); ++k) {
        size_t at = k;
        while (at != SIZE_MAX && mark[at] == UNKNOWN) {
            mark[at] = WALKING;
            chain.push_back(at);
            at = from[at];
        }
        const char verdict = at == SIZE_MAX ? OUT : (mark[at] == WALKING ? IN : mark[at]);
        for (size_t c : chain) mark[c] = verdict;
        chain.clear();
    }
    for (size_t k = 0; k < now.size(); ++k) group[k] = mark[k] == IN;
    // In the order of their paths now, the group is one run, in the order it had before.
    bool inside = false, left = false;
    const Rank* last = nullptr;
    for (size_t k : now_order) {
        if (!group[k]) {
            left = inside;
            continue;
        }
        if (left) return false;
        inside = true;
        const Rank& was = before[twin[k]].path;
        if (last != nullptr && !(*last < was)) return false;
        last = &was;
    }
    return inside;
}

// The states set aside, found by identity: a table of their places in the list that holds them.
// A seen-table would keep a copy of each, and make and drop a reference to its registers and
// path, when the list has them already: after a count far past a long input they are a state or
// two for every token. Every pass asks about each state that moves, mostly standing where nothing
// is set aside: a bit per position answers those, where a probe into the table (which past a long
// input lies far beyond the caches) cost a miss a pass. Where no register steers, the position is
// the whole identity and the bits are all there is.
class SettledIndex {
public:
    SettledIndex(const std::vector<State>& settled, const Steering& steering)
        : settled_(settled), steering_(steering), hash_{{}, steering} {}

    bool holds(const State& s) const {
        if (s.pos / 64 >= at_.size() || (at_[s.pos / 64] >> (s.pos % 64) & 1) == 0) return false;
        if (!steering_.any) return true;
        const size_t at = table_.find(hash_(s), [&](size_t k) { return same_identity(settled_[k], s, steering_); });
        return table_.slots[at] != 0;
    }
    // Records the state at place `k` of the list, an identity not held yet.
    void add(size_t k) {
        const size_t pos = settled_[k].pos;
        if (pos / 64 >= at_.size()) at_.resize(std::max(pos / 64 + 1, 2 * at_.size()), 0);
        at_[pos / 64] |= uint64_t{1} << (pos % 64);
        if (!steering_.any) return;
        if (2 * (count_ + 1) > table_.slots.size()) table_.grow(std::max<size_t>(64, 2 * table_.slots.size()));
        table_.place(PlaceTable::slot_for(hash_(settled_[k]), k));
        count_ += 1;
    }

private:
    const std::vector<State>& settled_;
    Steering steering_;
    StateHash hash_;
    std::vector<uint64_t> at_;  // a bit per position where some state set aside stands
    PlaceTable table_;
    size_t count_ = 0;
};

enum class Aside { DONE, DECLINED, GIVE_UP };

// Moves the group out of `moving` into `settled`, with what it hands on to other identities into
// `exits`. Declined, with nothing moved, when one of those would beat the state it meets there
// now: it would most likely win at the next pass too, and the shortcut would give up.
Aside set_aside_group(std::vector<State>& moving, const std::vector<char>& group, std::vector<State>& settled,
                      SettledIndex& settled_index, std::vector<State>& exits, const ast::Pattern& body,
                      const Ctx& ctx) {
    const Steering steering = ctx.steering();
    std::vector<State> newly, still;
    for (size_t k = 0; k < moving.size(); ++k) (group[k] ? newly : still).push_back(moving[k]);
    Seen here(steering), there(steering);
    for (size_t k = 0; k < newly.size(); ++k) here.insert(newly[k], k, Rank());
    for (size_t k = 0; k < still.size(); ++k) there.insert(still[k], k, Rank());
    std::vector<State> handed = newly, reached, handed_on;
    advance(reached, body, ctx, std::move(handed));
    for (State& s : reached) {
        // Ways back into the group lost to the ones the group keeps, and lose for good.
        if (here.find(s) != nullptr) continue;
        if (settled_index.holds(s)) return Aside::GIVE_UP;
        const auto* hit = there.find(s);
        if (hit == nullptr || !ranked_less(still[hit->first].path, s.path)) return Aside::DECLINED;
        handed_on.push_back(std::move(s));
    }
    std::erase_if(exits, [&](const State& e) { return here.find(e) != nullptr; });
    for (State& s : handed_on) exits.push_back(std::move(s));
    OWED.set_aside += newly.size();
    // A group set aside keeps the lists it holds now, which its later passes might still lengthen.
    if (any_list(newly)) note_lists_cut();
    // The list ends with a state or two for every token the passes went over, and each time it
    // grows it moves every state set aside so far, long out of the caches at the front of a long
    // input: grown fourfold rather than twofold, it moves them a third as often.
    if (settled.size() + newly.size() > settled.capacity())
        settled.reserve(std::max<size_t>(16, 4 * (settled.size() + newly.size())));
    for (State& s : newly) {
        settled.push_back(std::move(s));
        settled_index.add(settled.size() - 1);
    }
    moving = std::move(still);
    return Aside::DONE;
}

bool set_aside_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx) {
    const Steering steering = ctx.steering();
    std::vector<State> moving = std::move(states);
    std::vector<State> settled;  // set aside, with their paths as they were then
    SettledIndex settled_index(settled, steering);
    std::vector<State> exits;  // what settled states hand on to other identities
    bool apart_before = paths_apart(moving, false);
    std::vector<State> before, next;
    // The states listed by path, sorted once a pass: the order of this pass's states is the
    // order of the next pass's `before`.
    std::vector<size_t> order_before, order_now;
    if (apart_before) order_by_path(moving, order_before);
    std::vector<char> group;
    bool setting_aside = true;
    CycleWatch cycle;
    bool cycled = false;
    for (uint64_t pass = 0; pass < passes && !moving.empty(); ++pass) {
        before = moving;
        advance(next, body, ctx, std::move(moving));
        // Everything here leans on the paths being apart (two ways to one identity merge into
        // the one with the smaller path, which then stays ahead whatever follows); where they are
        // not, the passes run one by one.
        if (!paths_apart(next, false)) return false;
        dedup(moving, std::move(next), steering);
        for (const State& s : moving) {
            if (settled_index.holds(s)) return false;
        }
        if (!exits.empty()) {
            Seen index(steering);
            for (size_t k = 0; k < moving.size(); ++k) index.insert(moving[k], k, Rank());
            for (const State& e : exits) {
                const auto* hit = index.find(e);
                if (hit == nullptr || !ranked_less(moving[hit->first].path, e.path)) return false;
            }
        }
        order_by_path(moving, order_now);
        if (apart_before && settle(moving, order_now, before, order_before, steering, group)) {
            if (std::all_of(group.begin(), group.end(), [](char in) { return in != 0; })) {
                // Every state as it was, in the same order: later passes only lengthen the paths.
                if (!lists_stand_still(moving, order_now, before, order_before)) note_lists_cut();
                break;
            }
            if (setting_aside) {
                const Aside done = set_aside_group(moving, group, settled, settled_index, exits, body, ctx);
                if (done == Aside::GIVE_UP) return false;
                if (done == Aside::DONE) {
                    cycle.forget();
                    order_by_path(moving, order_now);
                }
                // A state the group feeds prefers the way through it: the group would not stand.
                // With nothing set aside yet the passes one by one take over at once; otherwise
                // nothing more is set aside and the passes go on over every state that moves.
                if (done == Aside::DECLINED && settled.empty()) return false;
                if (done == Aside::DECLINED) setting_aside = false;
            }
        }
        apart_before = true;
        // With what is set aside unchanged, the moving states may go round a cycle of orders:
        // only the count's remainder modulo the cycle is left to run.
        if (!cycled) {
            if (const std::optional<uint64_t> period = cycle.watch(moving, order_now)) {
                OWED.cycles += 1;
                if (any_list(moving)) note_lists_cut();
                cycled = true;
                passes = pass + 1 + (passes - pass - 1) % *period;
            }
        }
        std::swap(order_before, order_now);
    }
    if (settled.empty()) {
        states = std::move(moving);
        return true;
    }
    // No two paths are equal, so the listing order breaks no tie: it is left as it came.
    for (State& s : moving) settled.push_back(std::move(s));
    states = std::move(settled);
    return true;
}

// Where one pass's preferred way hands every state back as it came, each of its other ways
// behind that one and apart from it, a way through many passes that moves m times is preferred
// as its empty passes first and its m moves last, and a way of fewer moves to one preferred to
// one of more: the two part where the one hands its state back and the other moves on. So the
// passes hand on each identity at the fewest moves that reach it, along the preferred of those
// moves, found level by level with every identity passed once. Pass by pass, every pass ran over
// every state reached so far, the input's square for a body that may take a token; here each
// state is passed once. The paths keep one empty pass, then the moves' count (fewer first) and
// their place among the ways of as many moves: the order of the ways the passes make, without
// the bytes of every empty pass.
// False, with `states` as they came, where some state moved on does not hand itself back so.
// With `settle` (one entering state), each level of moves is run through the items after the
// count once it is complete (no later level betters its states): the first level from which they
// have a way holds the preferred way, and the levels past it are not made. Each start of a scan
// thus pays for the moves up to its own match, where every start made every level to the input's
// end, the input's square over all of them.
bool empty_first_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx,
                        const Settle* settle) {
    const Steering steering = ctx.steering();
    if (!paths_apart(states, false)) return false;
    if (settle != nullptr && states.size() != 1) settle = nullptr;
    // Whether the items after the count have a way from some state of the level: a count stopped
    // on the way while its lists still changed leaves that way depending on what the caller
    // merges, and then no level settles.
    std::vector<State> tried, tried_next;
    auto has_way_on = [&](const std::vector<State>& reached_so_far, std::span<const size_t> of_level) {
        if (settle->rest.empty()) return !of_level.empty();
        tried.clear();
        for (size_t k : of_level) {
            tried.push_back(reached_so_far[k]);
            bind_pending(tried.back(), settle->binds, ctx);
        }
        const uint64_t cut_before = LISTS_CUT.load(std::memory_order_relaxed);
        for (size_t i = 0; i < settle->rest.size() && !tried.empty(); ++i) {
            advance(tried_next, settle->rest[i], settle->rest_ctx, std::move(tried));
            std::swap(tried, tried_next);
        }
        if (LISTS_CUT.load(std::memory_order_relaxed) != cut_before) {
            settle = nullptr;
            return false;
        }
        return !tried.empty();
    };
    bool settled = false;
    // One identity is passed once, at its first way: a later way to it that has more passes left
    // than the kept one (it came from another entering state, or at fewer moves) is let go, and the
    // places only it reaches are lost, unless no way can run out of passes: there are more passes
    // than tokens left and every move takes one.
    size_t lowest = SIZE_MAX;
    for (const State& s : states) lowest = std::min(lowest, s.pos);
    const bool passes_spare = lowest <= ctx.limit && passes >= moving_room(pass_tokens(body, ctx), ctx, lowest);
    bool moves_took_tokens = true;
    bool leaned_on_spare_passes = false;
    std::vector<size_t> entry_order;
    order_by_path(states, entry_order);
    std::vector<State> reached;
    std::vector<uint64_t> moves_of;  // per reached state
    std::vector<size_t> count_at;  // per reached state: where its moves' count goes in its path
    Seen index(steering);  // identity to its place in `reached`
    std::vector<size_t> level, next_level;
    std::vector<State> one, outs;
    // One state through one pass: its hand-back, or none where the pass does not hand it back
    // first and apart from every other way.
    auto pass_of = [&](const State& from) -> std::optional<size_t> {
        one.clear();
        one.push_back(from);
        advance(outs, body, ctx, std::move(one));
        std::optional<size_t> back;
        for (size_t k = 0; k < outs.size(); ++k) {
            if (!same_identity(outs[k], from, steering)) continue;
            if (!back || ranked_less(outs[k].path, outs[*back].path)) back = k;
        }
        // A hand-back that records a binding lengthens a list at every empty pass: those passes
        // are not the same, and only running them makes the lists.
        if (!back || outs[*back].history != from.history) return std::nullopt;
        const Rank& first = outs[*back].path;
        for (size_t k = 0; k < outs.size(); ++k) {
            if (k == *back || same_identity(outs[k], from, steering)) continue;
            if (!ranked_less(first, outs[k].path) || first.is_prefix_of(outs[k].path)) return std::nullopt;
        }
        return back;
    };
    for (size_t e : entry_order) {
        // An identity an entering state of a smaller path reaches has all its ways behind those.
        if (const auto* hit = index.find(states[e])) {
            leaned_on_spare_passes |= moves_of[hit->first] > 0;
            continue;
        }
        const std::optional<size_t> back = pass_of(states[e]);
        if (!back) return false;
        // The entering state after one empty pass: every way from it starts so.
        State start = std::move(outs[*back]);
        const size_t at = start.path.size();
        level.assign(1, reached.size());
        index.insert(start, reached.size(), Rank());
        reached.push_back(std::move(start));
        moves_of.push_back(0);
        count_at.push_back(at);
        for (uint64_t moves = 0; moves < passes && !level.empty(); ++moves) {
            if (settle != nullptr && has_way_on(reached, level)) {
                settled = true;
                break;
            }
            next_level.clear();
            for (size_t from : level) {
                const std::optional<size_t> kept = pass_of(reached[from]);
                if (!kept) return false;
                for (size_t k = 0; k < outs.size(); ++k) {
                    if (same_identity(outs[k], reached[from], steering)) continue;
                    moves_took_tokens &= outs[k].pos > reached[from].pos;
                    if (const auto* hit = index.find(outs[k])) {
                        // Met at fewer moves: behind that way for good; met at as many: the
                        // smaller path stands.
                        const size_t j = hit->first;
                        leaned_on_spare_passes |= moves_of[j] > moves + 1;
                        if (moves_of[j] == moves + 1 && ranked_less(outs[k].path, reached[j].path))
                            reached[j] = std::move(outs[k]);
                        continue;
                    }
                    next_level.push_back(reached.size());
                    index.insert(outs[k], reached.size(), Rank());
                    reached.push_back(std::move(outs[k]));
                    moves_of.push_back(moves + 1);
                    count_at.push_back(at);
                }
            }
            std::swap(level, next_level);
        }
    }
    if (leaned_on_spare_passes && !(passes_spare && moves_took_tokens)) return false;
    // Within one entering state's ways of one count of moves, the moves' bytes only order the ways
    // and tell equal ones: a rank among them does the same in a byte or two, where the moves' own
    // bytes, written out again behind the count for every state, cost the input's square. Not
    // where one way's moves are a prefix of another's: bytes put after them may still order the
    // two either way.
    std::vector<size_t> by_way(reached.size());
    for (size_t k = 0; k < by_way.size(); ++k) by_way[k] = k;
    std::sort(by_way.begin(), by_way.end(), [&](size_t a, size_t b) {
        if (count_at[a] != count_at[b] || moves_of[a] != moves_of[b])
            return std::pair(count_at[a], moves_of[a]) < std::pair(count_at[b], moves_of[b]);
        return reached[a].path < reached[b].path;
    });
    std::vector<uint64_t> rank(reached.size(), 0);
    bool ranked = true;
    for (size_t i = 1; i < by_way.size() && ranked; ++i) {
        const size_t a = by_way[i - 1], b = by_way[i];
        if (count_at[a] != count_at[b] || moves_of[a] != moves_of[b]) continue;
        const bool equal = reached[a].path == reached[b].path;
        ranked = equal || !reached[a].path.is_prefix_of(reached[b].path);
        rank[b] = rank[a] + (equal ? 0 : 1);
    }
    for (size_t k = 0; k < reached.size(); ++k) {
        reached[k].path = ranked
                              ? reached[k].path.cut_with_count(count_at[k], moves_of[k], true).with_count(rank[k], true)
                              : reached[k].path.with_count_at(count_at[k], moves_of[k], true);
    }
    OWED.empty_first += reached.size();
    if (settled) {
        OWED.settled += 1;
        COUNTS_SETTLED.fetch_add(1, std::memory_order_relaxed);
    }
    states = std::move(reached);
    return true;
}

// The mirror of `empty_first_passes`: one entering state that a pass may hand back as it came (it
// stands still), whose every other way is preferred to that one and apart from it, under a count
// that owes more passes than there are tokens left. Every other state reached moves on at every
// pass, so no way stands still anywhere else: a way through the count stands still first, for all
// the passes its moves leave over, and then moves. Two ways to one identity part where the one
// leaves while the other still stands: the one that left first is preferred, so each identity
// is handed on at the most moves that reach it, and among as many moves along the preferred of
// them. Positions only grow along the moves, so taken in the order of their positions every
// identity has its most moves before it is passed, and it is passed once. Pass by pass, every
// pass ran over every state reached so far until their order stood still, the input's square.
// The paths keep the moves' count (more first) and their place among the ways of as many moves;
// the state that only stands still comes after them all.
// Every way must have passes to spare for its moves. Where the room to move says so before the
// passes start, well; else the moves are counted as they go, and a way that would need more
// moves than the count has passes sends the passes back to run one by one. A room counted in
// tokens (a body that reads whitespace may take only spaces) doubles the words' room, and a count
// of a hundred thousand over more words than half its passes moved every position reached at
// every pass, pass after pass.
// False, with `states` unspecified, where the states reached are not so.
bool moves_first_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx) {
    if (states.size() != 1 || ctx.knobs.moves_first_off) return false;
    const State entry = states.front();
    // Every way has passes to spare for its moves where each takes a token (a word, where every
    // pass that takes something takes one) and there are no more of those than passes.
    if (entry.pos > ctx.limit) return false;
    const bool counted = passes < moving_room(pass_tokens(body, ctx), ctx, entry.pos);
    const Steering steering = ctx.steering();
    std::vector<State> one, outs;
    auto pass_of = [&](const State& from) {
        one.clear();
        one.push_back(from);
        advance(outs, body, ctx, std::move(one));
    };
    pass_of(entry);
    std::optional<size_t> back;
    for (size_t k = 0; k < outs.size(); ++k) {
        if (same_identity(outs[k], entry, steering)) back = k;
    }
    // A hand-back that records a binding lengthens a list at every pass it stands still.
    if (!back || outs[*back].history != entry.history) return false;
    const Rank stay = outs[*back].path;
    std::vector<State> reached;
    std::vector<uint64_t> moves_of;
    Seen index(steering);  // identity to its place in `reached`
    using Queued = std::pair<size_t, size_t>;  // position, place in `reached`
    std::priority_queue<Queued, std::vector<Queued>, std::greater<>> queue;
    for (size_t k = 0; k < outs.size(); ++k) {
        if (k == *back) continue;
        State& s = outs[k];
        if (s.pos <= entry.pos || !ranked_less(s.path, stay) || s.path.is_prefix_of(stay)) return false;
        index.insert(s, reached.size(), Rank());
        queue.emplace(s.pos, reached.size());
        reached.push_back(std::move(s));
        moves_of.push_back(0);
    }
    while (!queue.empty()) {
        const size_t from = queue.top().second;
        queue.pop();
        pass_of(reached[from]);
        for (State& s : outs) {
            // A way that stands still, or steps back, past the entering state.
            if (s.pos <= reached[from].pos) return false;
            // `moves` counts the moves after the first.
            const uint64_t moves = moves_of[from] + 1;
            if (counted && moves >= passes) return false;
            if (const auto* hit = index.find(s)) {
                const size_t j = hit->first;
                if (moves > moves_of[j] || (moves == moves_of[j] && ranked_less(s.path, reached[j].path))) {
                    reached[j] = std::move(s);
                    moves_of[j] = moves;
                }
                continue;
            }
            index.insert(s, reached.size(), Rank());
            queue.emplace(s.pos, reached.size());
            reached.push_back(std::move(s));
            moves_of.push_back(moves);
        }
    }
    // More moves first, then the preferred way; the bytes of the moves only order the ways of as
    // many moves, and a rank among them does that in a byte or two. Not where one way's bytes
    // are a prefix of another's: bytes put after them may still order the two either way.
    std::vector<size_t> by_way(reached.size());
    for (size_t k = 0; k < by_way.size(); ++k) by_way[k] = k;
    std::sort(by_way.begin(), by_way.end(), [&](size_t a, size_t b) {
        if (moves_of[a] != moves_of[b]) return moves_of[a] > moves_of[b];
        return reached[a].path < reached[b].path;
    });
    std::vector<uint64_t> rank(reached.size(), 0);
    for (size_t i = 1; i < by_way.size(); ++i) {
        const size_t a = by_way[i - 1], b = by_way[i];
        if (moves_of[a] != moves_of[b]) continue;
        const bool equal = reached[a].path == reached[b].path;
        if (!equal && reached[a].path.is_prefix_of(reached[b].path)) return false;
        rank[b] = rank[a] + (equal ? 0 : 1);
    }
    const size_t at = entry.path.size();
    states.clear();
    states.reserve(reached.size() + 1);
    for (size_t k : by_way) {
        State& s = reached[k];
        s.path = s.path.cut_with_count(at, 0, true).with_count(moves_of[k], false).with_count(rank[k], true);
        states.push_back(std::move(s));
    }
    State still = entry;
    still.path = entry.path.with_count(1, true);
    states.push_back(std::move(still));
    OWED.moves_first += reached.size() + 1;
    return true;
}

}  // namespace

// A list bind records every binding in the state's history, the empty ones of the passes that
// hand a state back as it was included: those states are not the same after another pass. A road
// that keeps no lists (a scan's spans) records none.
bool binds_lists(const ast::Pattern& body) {
    return body.any_node([](const ast::Pattern& node) {
        if (const auto* b = node.as<ast::Pattern::Bind>()) return b->list;
        if (const auto* w = node.as<ast::Pattern::Within>()) {
            for (const ast::EditAtom& m : w->members) {
                if (m.bind && m.bind->second) return true;
            }
        }
        return false;
    });
}

bool settles_by_moves(const ast::Pattern& node) {
    const auto* r = node.as<ast::Pattern::Repeat>();
    return r != nullptr && r->min > 1 && r->max && *r->max == r->min && r->sub->min_tokens() == 0;
}

bool settles_count(const ast::Pattern& node) {
    if (settles_by_moves(node)) return true;
    const auto* alt = node.as<ast::Pattern::Alt>();
    return alt != nullptr && alt->mode != ast::AltMode::Longest && alt->word_list() == nullptr &&
           std::any_of(alt->items.begin(), alt->items.end(), [](const ast::Pattern& b) { return settles_by_moves(b); });
}

// A body whose binds keep lists is taken whichever form they are written in: where a bind stands
// decides whether its register keeps a list, the `::` form does not, and the shortcuts below
// already decline a pass that hands a state back with its list lengthened. Declining the `::` form
// alone sent `(([^\N]{0,3}):c |> $::a){100000}` pass by pass over every state reached so far,
// the words squared, where the same pattern with `:a` took its passes in the input's length.
bool owed_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx,
                 const Settle* settle) {
    OWED.runs += 1;
    if (!ctx.knobs.empty_first_off) {
        std::vector<State> entry = states;
        if (empty_first_passes(states, body, passes, ctx, ctx.knobs.count_settle_off ? nullptr : settle)) return true;
        states = std::move(entry);
    }
    {
        std::vector<State> entry = states;
        if (moves_first_passes(states, body, passes, ctx)) return true;
        states = std::move(entry);
    }
    const bool paid = set_aside_passes(states, body, passes, ctx);
    OWED.given_up += !paid;
    return paid;
}

}  // namespace vesk::set_engine
