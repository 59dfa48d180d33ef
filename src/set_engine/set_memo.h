// The probe memo: what one input's attempts have already worked out, kept for the others. With
// no register read anywhere, whether a look-ahead holds or which branch of a committed
// alternation a state takes depends on its position alone, and nested look-aheads and
// alternations under repetitions would otherwise run each other again for every state that
// reaches them, a cost that multiplies with every level. A memo is made for one input and lives
// on one thread: each call of the set engine keeps one for all the attempts it makes there
// (`Call`, set_scan.h).
//
// It is four caches and the walk's table, each with its own key:
// - `EndsMemo`: where a sub-pattern can end, by (sub-pattern, position, limit) (set_reach.cpp);
// - `OutcomeMemo`: what a repetition or an atomic group hands on from one state (set_advance.cpp);
// - `StillScans`: where a count's body may take nothing, per (body, analyses, limit) (set_owed);
// - `AlwaysMemo`: which nodes have an outcome from every state, per node (set_reach.h);
// - `walk`: the ordered walk's program and failure table (set_walk.cpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "set_engine/set_end_bits.h"
#include "set_engine/set_names.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::set_engine {

struct Ctx;
struct WalkCache;

struct NodeFieldsHash {
    size_t operator()(const std::pair<const ast::Pattern*, const AnalysisFields*>& k) const {
        return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
    }
};

// Entries kept in a group per position, each group found by position and searched by hash:
// the attempts of a sweep ask about the positions just past their start, so what they ask lies
// in a few groups side by side, where one hash table over every entry of a long input scattered
// it far past the caches and every lookup cost more the longer the input. `Entry` has a `hash`.
template <class Entry>
class PositionGroups {
public:
    // The entry at `pos` with this hash that `same` accepts, or none.
    template <class Same>
    const Entry* find(size_t pos, uint64_t hash, Same same) const {
        if (pos >= group_of_.size() || group_of_[pos] == 0) return nullptr;
        const Group& g = groups_[group_of_[pos] - 1];
        if (g.table.empty()) {
            for (const Entry& e : g.entries) {
                if (e.hash == hash && same(e)) return &e;
            }
            return nullptr;
        }
        const size_t mask = g.table.size() - 1;
        for (size_t i = hash & mask; g.table[i] != 0; i = (i + 1) & mask) {
            const Entry& e = g.entries[g.table[i] - 1];
            if (e.hash == hash && same(e)) return &e;
        }
        return nullptr;
    }
    template <class Same>
    Entry* find(size_t pos, uint64_t hash, Same same) {
        return const_cast<Entry*>(std::as_const(*this).find(pos, hash, same));
    }
    // Adds an entry at `pos`; the reference holds until the next entry added at that position.
    Entry& add(size_t pos, Entry entry) {
        if (pos >= group_of_.size()) group_of_.resize(std::max<size_t>(pos + 1, 2 * group_of_.size()), 0);
        if (group_of_[pos] == 0) {
            groups_.emplace_back();
            group_of_[pos] = static_cast<uint32_t>(groups_.size());
        }
        Group& g = groups_[group_of_[pos] - 1];
        g.entries.push_back(std::move(entry));
        ++count_;
        const size_t n = g.entries.size();
        if (n > SCANNED) {
            if (2 * n > g.table.size()) {
                g.table.assign(std::bit_ceil(std::max<size_t>(64, 4 * n)), 0);
                for (size_t i = 0; i < n; ++i) place(g, i);
            } else {
                place(g, n - 1);
            }
        }
        return g.entries.back();
    }
    size_t size() const { return count_; }
    void clear() {
        group_of_.clear();
        groups_.clear();
        count_ = 0;
    }

private:
    // Past this many entries a group finds them through a table of its own.
    static constexpr size_t SCANNED = 16;
    struct Group {
        std::vector<Entry> entries;
        std::vector<uint32_t> table;  // entry index + 1, linear probing; empty while scanned
    };
    static void place(Group& g, size_t i) {
        const size_t mask = g.table.size() - 1;
        size_t at = g.entries[i].hash & mask;
        while (g.table[at] != 0) at = (at + 1) & mask;
        g.table[at] = static_cast<uint32_t>(i + 1);
    }

    std::vector<uint32_t> group_of_;  // per position, its group + 1; 0 for none
    std::vector<Group> groups_;
    size_t count_ = 0;
};

// Where sub-patterns can end, by (sub-pattern, position, limit), found over one input.
class EndsMemo {
public:
    // The ends as bits, and as an ascending list once asked for one; both stay in place.
    struct Ends {
        EndBits bits;
        std::optional<std::vector<size_t>> list;
    };
    Ends* find(const ast::Pattern* sub, size_t at, size_t limit);
    Ends& insert(const ast::Pattern* sub, size_t at, size_t limit, EndBits ends);
    // Whether the sub-pattern has some end from `at`, where asked without its ends
    // (`has_end_from`): a committed alternation nested in another's branch is asked by each level
    // around it, so each answer is kept once found, not found again level by level.
    std::optional<bool> has_end(const ast::Pattern* sub, size_t at, size_t limit) const;
    void set_has_end(const ast::Pattern* sub, size_t at, size_t limit, bool has);

private:
    // By position; each entry's ends in a block of their own, which stays in place.
    struct Entry {
        uint64_t hash;
        const ast::Pattern* sub;
        size_t limit;
        std::unique_ptr<Ends> ends;
    };
    struct HasEntry {
        uint64_t hash;
        const ast::Pattern* sub;
        size_t limit;
        bool has;
    };
    static uint64_t hash(const ast::Pattern* sub, size_t limit);
    PositionGroups<Entry> ends_;
    PositionGroups<HasEntry> has_;
};

// The outcomes of repetitions and atomic groups, by node, analyses, limit and entering state.
class OutcomeMemo {
public:
    // One way out of a node from one state: where it ends, its registers there, the path it puts
    // after the entering state's path, and the bindings it puts on the state's history (newest
    // first, ending where the entering history would go on).
    struct Outcome {
        Registers registers;
        size_t pos = 0;
        Rank added;
        History history;
    };
    // What is remembered of a node: every outcome of a repetition, or an atomic group's one.
    enum class Remembered : uint8_t { OUTCOMES, BEST };
    // The outcomes of `node` from a state at this position with these registers, under this
    // limit, when known. Where the node writes no register (`pure`), its outcomes keep the
    // registers they came with, and only the registers some atom reads tell two states apart.
    const std::vector<Outcome>* find(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                     const State& from) const;
    // Stores them and returns the stored list, valid until the next store. Past a budget of
    // path bytes the stored outcomes are forgotten first, so the memo stays bounded whatever
    // the input. `added_bytes`: the bytes of the outcomes' paths, where the caller counted them
    // while it had each outcome at hand (a long list is otherwise read through once more).
    const std::vector<Outcome>& insert(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                       const State& from, std::vector<Outcome> outcomes,
                                       std::optional<size_t> added_bytes = std::nullopt);

    // Per node and analyses (which say which registers keep lists): when its outcomes are kept
    // here (set_advance.cpp), and how often the memo had them when asked. A node whose states
    // come back with registers the memo has not seen pays for storing what is never met again:
    // once that is most of the times it is asked, it is no longer remembered. But a node told
    // apart by position alone misses once at every position before it is met again (the first
    // attempt of a sweep reaches them all), so it is judged only once it has missed more often
    // than the input has tokens.
    struct NodeMemo {
        bool on = false;  // remembered at all
        bool pure = false;  // writes no register
        uint32_t asked = 0, found = 0;
        void tally(bool hit, size_t tokens) {
            asked += 1;
            found += hit;
            if (asked >= 256 && asked - found > tokens && 4 * static_cast<uint64_t>(found) < asked) on = false;
        }
    };
    std::unordered_map<std::pair<const ast::Pattern*, const AnalysisFields*>, NodeMemo, NodeFieldsHash> nodes;

private:
    // The analyses too: a memo may serve a scan and a capture pass, which keep lists apart.
    // The state stands for its position and registers, told apart as `steering` says: by every
    // register, or by those some atom reads.
    struct Key {
        const ast::Pattern* node;
        Remembered what;
        const AnalysisFields* fields;
        size_t limit;
        State state;
        Steering steering;
        bool operator==(const Key& o) const {
            return node == o.node && what == o.what && fields == o.fields && limit == o.limit &&
                   steering.any == o.steering.any && steering.read.data() == o.steering.read.data() &&
                   same_identity(state, o.state, steering);
        }
    };
    static Key key(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx, const State& from);
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    // By the entering state's position.
    struct Entry {
        uint64_t hash;
        Key key;
        std::vector<Outcome> outcomes;
    };
    PositionGroups<Entry> outcomes_;
    size_t bytes_ = 0;  // what the stored outcomes hold, roughly
};

// The outcome a state whose path and history are `from`'s would have, where `o` is the outcome
// found from a state with an empty path and history; with `from`'s registers where the node
// writes none.
State resumed(const OutcomeMemo::Outcome& o, const State& from, bool pure);

// What the outcome memo did on this thread: states whose outcomes it had, states whose outcomes
// were worked out and stored, and resumed states whose history took an outcome's several
// bindings as one join.
struct OutcomeMemoCounters {
    uint64_t found = 0, stored = 0, joined = 0;
};
extern constinit thread_local OutcomeMemoCounters OUTCOME_MEMO;

// What this thread's atomic groups learnt from the places their opening repetitions reach
// (`ProbeMemo::group_failures`): places found failing, and group runs settled as failing without
// running the group.
struct GroupFailureCounters {
    uint64_t places = 0, settled = 0;
};
extern constinit thread_local GroupFailureCounters GROUP_FAILURES;

// Per repetition body, analyses and limit: how far down from the limit the positions where the
// body may take no token have been looked for (`room_for_owed`), and the last found, if any.
// Each position is asked once a sweep, however many attempts ask.
class StillScans {
public:
    struct Scan {
        size_t low = 0;  // every position from here to the limit has been asked
        std::optional<size_t> last;  // the last that may, when one was found
    };
    Scan& at(const ast::Pattern* body, const AnalysisFields* fields, size_t limit);

private:
    struct Key {
        const ast::Pattern* body;
        const AnalysisFields* fields;
        size_t limit;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    std::unordered_map<Key, Scan, KeyHash> scans_;
};

// `always_matches(node, true)`, asked once a sweep per node: the answer costs the node's whole
// nest, and positions and states ask it again and again.
class AlwaysMemo {
public:
    bool of(const ast::Pattern& node);

private:
    std::unordered_map<const ast::Pattern*, bool> known_;
};

// The caches over one input.
class ProbeMemo {
public:
    ProbeMemo(std::string_view bytes, std::span<const token::Token> tokens) : bytes_(bytes), tokens_(tokens) {}
    bool covers(std::string_view bytes, std::span<const token::Token> tokens) const {
        return bytes.data() == bytes_.data() && bytes.size() == bytes_.size() && tokens.data() == tokens_.data() &&
               tokens.size() == tokens_.size();
    }

    EndsMemo ends;
    OutcomeMemo outcomes;
    StillScans still;
    AlwaysMemo always;
    // The tokens before each position that are not whitespace (one more entry than tokens), made
    // on first use: how many passes of a count can still move from a position.
    std::vector<size_t> significant_before;
    // Per atom that reads its token alone, where the run of tokens it accepts from each position
    // ends, plus one (0: not known yet), made as runs are walked: a possessive or atomic run met
    // from every start of a scan walks each token once, not once per start behind it.
    std::unordered_map<const ast::Atom*, std::vector<uint32_t>> run_ends;
    std::vector<uint32_t> run_trail;  // the positions one run walk passed, reused
    // Per body of atoms in sequence that reads its tokens alone, the runs of its passes by position,
    // made as they are walked: a possessive run of such a body met from every start of a scan
    // makes each pass once, not once per start behind it.
    struct PassRuns {
        std::vector<uint32_t> next;  // where one pass from here ends, plus one (0: not known yet)
        std::vector<uint32_t> left;  // the passes the run from here makes
        std::vector<uint32_t> end;  // where the run from here ends
        bool refused = false;  // a pass's outcomes did not lie apart: the body's runs are not kept
    };
    std::unordered_map<const ast::Pattern*, PassRuns> pass_runs;
    // Per sequence that opens with a repetition and reads no register (an atomic group's body, say),
    // the places where a state of that repetition whose count is met has no way through the rest,
    // by position (`FAILS`), for one limit: every start whose repetition reaches such a place
    // stops there, so the places are walked once over the input, not once per start behind them
    // (`surely_no_outcome`).
    struct GroupFailures {
        // WALKED: on the way of the call under way; HAS_WAY: the rest has a way from there.
        static constexpr uint8_t UNKNOWN = 0, FAILS = 1, WALKED = 2, HAS_WAY = 3;
        bool judged = false;
        bool fits = false;  // the body's repetition takes a token a pass, and no register is read
        size_t limit = 0;
        std::vector<uint8_t> at;
        std::vector<size_t> written;  // the places set since the limit last changed, to clear
    };
    std::unordered_map<const ast::Pattern*, GroupFailures> group_failures;
    // The ordered walk's program and failure table for the attempts made over this input
    // (set_walk.h); none until a walk runs.
    std::shared_ptr<WalkCache> walk;

private:
    std::string_view bytes_;
    std::span<const token::Token> tokens_;
};

}  // namespace vesk::set_engine
