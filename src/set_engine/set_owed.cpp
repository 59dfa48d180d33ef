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

#include "set_engine/set_engine.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

constinit thread_local OwedCounters OWED;
std::atomic<uint64_t> LISTS_CUT{0};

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

bool owed_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx) {
    if (!ctx.fields->list_register_ids.empty() && binds_lists(body)) return false;
    OWED.runs += 1;
    const bool paid = set_aside_passes(states, body, passes, ctx);
    OWED.given_up += !paid;
    return paid;
}

}  // namespace vesk::set_engine
