// The set engine: vectors of states moved through the syntax tree node by node. `advance` is
// the whole of it; repetitions go through the fixpoint `unroll`, one-token leaves through
// `match_atom` and `atom_test`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/stack.h"
#include "engine/set_fields.h"
#include "engine/set_knobs.h"
#include "engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::engine {

struct WalkCache;
struct Ctx;

struct NodeFieldsHash {
    size_t operator()(const std::pair<const ast::Pattern*, const AnalysisFields*>& k) const {
        return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
    }
};

// Positions where a sub-pattern can end, a bit each, from the word that holds the first on. Inner
// ends of a nest are merged into the outer ones at every level: as bits a merge costs a word per
// 64 positions, where sorted lists cost a sort per merge. No word first or last is zero, so an
// empty set holds no word.
struct EndBits {
    size_t first_word = 0;
    std::vector<uint64_t> words;

    bool empty() const { return words.empty(); }
    bool has(size_t pos) const;
    // Whether some position past `pos` is held.
    bool any_past(size_t pos) const;
    void add(size_t pos);
    void add_all(const EndBits& more);
    // The positions held here and not in `other`.
    EndBits without(const EndBits& other) const;
    // Ascending.
    template <class F>
    void each(F&& f) const {
        for (size_t i = 0; i < words.size(); ++i) {
            for (uint64_t w = words[i]; w != 0; w &= w - 1) {
                f((first_word + i) * 64 + static_cast<size_t>(__builtin_ctzll(w)));
            }
        }
    }
    bool operator==(const EndBits&) const = default;

private:
    // Makes room for the words [first, last] and trims none.
    void cover(size_t first, size_t last);
};

// Where sub-patterns can end, by (sub-pattern, position, limit), found over one input. With no
// register read anywhere, whether a look-ahead holds or which branch of a committed alternation
// a state takes depends on its position alone, and nested look-aheads and alternations under
// repetitions would otherwise run each other again for every state that reaches them, a cost
// that multiplies with every level. A memo is made for one input and lives on one thread: a
// sweep keeps one for all its attempts, or an attempt makes its own.
class ProbeMemo {
public:
    ProbeMemo(std::string_view bytes, std::span<const token::Token> tokens) : bytes_(bytes), tokens_(tokens) {}
    bool covers(std::string_view bytes, std::span<const token::Token> tokens) const {
        return bytes.data() == bytes_.data() && bytes.size() == bytes_.size() && tokens.data() == tokens_.data() &&
               tokens.size() == tokens_.size();
    }
    // The ends as bits, and as an ascending list once asked for one; both stay in place.
    struct Ends {
        EndBits bits;
        std::optional<std::vector<size_t>> list;
    };
    Ends* find_ends(const ast::Pattern* sub, size_t at, size_t limit);
    Ends& insert_ends(const ast::Pattern* sub, size_t at, size_t limit, EndBits ends);

    // The memo of the sweep running on this thread, when there is one.
    static ProbeMemo* current();

    // The ordered walk's program and failure table for the attempts made over this input
    // (set_walk.h); none until a walk runs.
    std::shared_ptr<WalkCache> walk;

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
    const std::vector<Outcome>* find_outcomes(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                              const State& from) const;
    // Stores them and returns the stored list, valid until the next store. Past a budget of
    // path bytes the stored outcomes are forgotten first, so the memo stays bounded whatever
    // the input.
    const std::vector<Outcome>& insert_outcomes(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                                const State& from, std::vector<Outcome> outcomes);
    // Per node and analyses (which say which registers keep lists): when its outcomes are kept
    // here (set_advance.cpp), and how often the memo had them when asked. A node whose states
    // come back with registers the memo has not seen pays for storing what is never met again:
    // once that is most of the times it is asked, it is no longer remembered. But a node told
    // apart by position alone misses once at every position before it is met again (the first
    // attempt of a sweep reaches them all), so it is judged only once it has missed more often
    // than the input has tokens.
    struct NodeMemo {
        bool on = false;    // remembered at all
        bool pure = false;  // writes no register
        uint32_t asked = 0, found = 0;
        void tally(bool hit, size_t tokens) {
            asked += 1;
            found += hit;
            if (asked >= 256 && asked - found > tokens && 4 * static_cast<uint64_t>(found) < asked) on = false;
        }
    };
    std::unordered_map<std::pair<const ast::Pattern*, const AnalysisFields*>, NodeMemo, NodeFieldsHash> remembered_nodes;

    // Per repetition body, analyses and limit: how far down from the limit the positions where the
    // body may take no token have been looked for (`room_for_owed`), and the last found, if any.
    // Each position is asked once a sweep, however many attempts ask.
    struct StillScan {
        size_t low = 0;                 // every position from here to the limit has been asked
        std::optional<size_t> last;     // the last that may, when one was found
    };
    StillScan& still_scan(const ast::Pattern* body, const AnalysisFields* fields, size_t limit);

    // `always_matches(node, true)`, asked once a sweep per node: the answer costs the node's whole
    // nest, and positions and states ask it again and again.
    bool always(const ast::Pattern& node);

    // Makes `memo` the thread's current memo while it lives.
    class Scope {
    public:
        explicit Scope(ProbeMemo& memo);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ProbeMemo* previous_;
    };

private:
    struct Key {
        const ast::Pattern* sub;
        size_t at, limit;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    // The analyses too: a memo may serve a scan and a capture pass, which keep lists apart.
    // The state stands for its position and registers, told apart as `steering` says: by every
    // register, or by those some atom reads.
    struct OutcomeKey {
        const ast::Pattern* node;
        Remembered what;
        const AnalysisFields* fields;
        size_t limit;
        State state;
        Steering steering;
        bool operator==(const OutcomeKey& o) const {
            return node == o.node && what == o.what && fields == o.fields && limit == o.limit &&
                   steering.any == o.steering.any && steering.read.data() == o.steering.read.data() &&
                   same_identity(state, o.state, steering);
        }
    };
    static OutcomeKey outcome_key(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                  const State& from);
    struct OutcomeKeyHash {
        size_t operator()(const OutcomeKey& k) const;
    };
    std::string_view bytes_;
    std::span<const token::Token> tokens_;
    std::unordered_map<Key, Ends, KeyHash> ends_;
    std::unordered_map<OutcomeKey, std::vector<Outcome>, OutcomeKeyHash> outcomes_;
    struct StillKey {
        const ast::Pattern* body;
        const AnalysisFields* fields;
        size_t limit;
        bool operator==(const StillKey&) const = default;
    };
    struct StillKeyHash {
        size_t operator()(const StillKey& k) const;
    };
    std::unordered_map<StillKey, StillScan, StillKeyHash> still_;
    std::unordered_map<const ast::Pattern*, bool> always_;
    size_t outcome_bytes_ = 0;  // what the stored outcomes hold, roughly
};

// The same for every node of one attempt; a balanced group and a look-behind narrow the limit.
struct Ctx {
    std::string_view bytes;
    std::span<const token::Token> tokens;  // the whole lex, whitespace included
    size_t limit = 0;                       // no state consumes the token at the limit or beyond
    const std::vector<std::string>* absent = nullptr;  // guard literals that occur nowhere
    std::span<const std::string> names;                // register names in id order
    const AnalysisFields* fields = nullptr;
    ProbeMemo* probes = nullptr;  // none: every probe runs
    TestKnobs knobs{};            // the shortcuts a test turned off; none in production

    // The registers that tell this attempt's states apart.
    Steering steering() const {
        return Steering{fields->registers_steer, fields->read_registers, bytes, fields->longest_token};
    }

    Ctx narrowed(size_t new_limit) const {
        Ctx c = *this;
        c.limit = new_limit;
        return c;
    }
};

inline constexpr const char* BIND_COLLECTED_MSG = "bind register is collected";
inline constexpr const char* WORD_LIST_BRANCHES_MSG = "word list indexes its own alternation";

// Records the bind's register as bound to no tokens, as a bind whose body took none does.
void bind_empty(State& s, const ast::Pattern::Bind& b, const Ctx& ctx);

// The states after the node, each one way of matching it from one of the input states.
void advance(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// The first token at or after `pos` that is not whitespace, searching no further than the limit.
size_t next_significant(const Ctx& ctx, size_t pos);

// The fewest tokens one pass of a repetition's body takes, and the fewest once past the input's
// first token: there an input-start anchor never holds, so a body whose only empty ways pass one
// takes tokens on every pass, and `(\A | a b){4294967295}` fails at once away from the start.
struct PassTokens {
    size_t at_start = 0;
    size_t past_start = 0;
    size_t first_token = 0;  // the input's first token that is not whitespace, where they differ
};
PassTokens pass_tokens(const ast::Pattern& body, const Ctx& ctx);

// Whether a state at `pos` has tokens enough before the limit for `owed` more passes.
bool room_for_passes(const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed);

// Whether `node` may have a way from a state at `pos` that ends there, taking no token: false only
// where it surely has none. Anchors and guards are tested at the position (they read no
// register); a look-around, which may read one, is taken to hold.
bool may_take_nothing_at(const ast::Pattern& node, const Ctx& ctx, size_t pos);

// `room_for_passes`, and for a body that can take nothing somewhere: a pass that takes no token
// starts where the body may take nothing, and every other pass takes one. Where no position from
// `pos` to the limit lets the body take nothing, the state needs a token for every pass owed,
// so `(?>(\w+ |> @novel){1000})` fails at once at every start but the few where `@novel` holds.
bool room_for_owed(const ast::Pattern& body, const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed);

// The position after the atom's token, or none when the state fails.
std::optional<size_t> atom_step(const ast::Atom& atom, const Ctx& ctx, const State& s);

// Whether the register keeps every binding (`::name`), not only the last.
bool is_list_register(const Ctx& ctx, uint16_t id);

// Sets the register, and adds the binding to the state's history for a list register.
void record_binding(State& s, uint16_t id, size_t start, size_t end, bool list);

// Records the binding of the tokens from token `from` up to where `s` stands (bound to nothing
// when it took none), as a bind does once its body is through.
void bind_taken(State& s, uint16_t id, size_t from, const Ctx& ctx, bool list);

// One state through a one-token atom; none when it fails.
std::optional<State> match_atom(const ast::Atom& atom, const Ctx& ctx, const State& state);

// `words`, when given, indexes the branches (all literals): only the branches it names for a
// state's next token are run with that state.
void alt(std::vector<State>& out, std::span<const ast::Pattern> branches, ast::AltMode mode, const Ctx& ctx,
         std::vector<State>&& in, const ast::WordList* words = nullptr);

// Merges duplicates: first appearance order, the smallest path kept (the first of equal ones).
// Duplicates by `same_identity`.
void dedup(std::vector<State>& out, std::vector<State>&& states, const Steering& steering);

// No state's path is a proper prefix of another's, nor equal to another's unless `equal_ones`.
// Two paths that differ before either ends keep their order whatever is put after each, so
// states that enter a node with such paths can be merged inside it by their paths as they stand.
bool paths_apart(const std::vector<State>& states, bool equal_ones);

// The ids of registers bound with the scoped form inside the subtree, once each.
void collect_scoped_ids(const ast::Pattern& node, std::span<const std::string> names, std::vector<uint16_t>& ids);

// The repetition fixpoint over a body; `limit` caps the further passes.
void unroll(std::vector<State>& out, const ast::Pattern& body, bool lazy, std::optional<uint64_t> limit,
            const Ctx& ctx, std::vector<State>&& in);

// The `passes` of a counted repeat over a body that can match empty, on `states`, the states that
// keep themselves from pass to pass set aside. False when that is not sound for these states
// (`states` is then left unspecified): the caller runs the passes one by one.
bool owed_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx);

// What the memo did on this thread: states whose outcomes it had, states whose outcomes were
// worked out and stored.
struct OutcomeMemoCounters {
    uint64_t found = 0, stored = 0;
};
extern constinit thread_local OutcomeMemoCounters OUTCOME_MEMO;

// The outcome a state whose path and history are `from`'s would have, where `o` is the outcome
// found from a state with an empty path and history; with `from`'s registers where the node
// writes none.
State resumed(const ProbeMemo::Outcome& o, const State& from, bool pure);

// Whether the node records bindings in the states' histories (a list bind, or an edit group's).
bool binds_lists(const ast::Pattern& node);

// Whether the node holds a count that owes empty passes and records bindings in the histories:
// the outcome memo never keeps what such a node hands on, so every run of it costs in full.
bool holds_unremembered_count(const ast::Pattern& node, const Ctx& ctx);

// What `owed_passes` did on this thread: times it ran, times it gave up, states it set aside;
// and times a count's passes were found going round a cycle (`CycleWatch`).
struct OwedCounters {
    uint64_t runs = 0, given_up = 0, set_aside = 0, cycles = 0;
};

// The states a count's recent passes ended in, each listed in the order of its paths, while
// their paths stay apart. Once the states come back the same from pass to pass, their order may
// still go round a cycle (two orders taking turns, say) and never stand still. With the paths
// apart, what a pass hands on, states and order, depends only on the states and the order it was
// given (a merge is decided by the paths the ways came with), so when an earlier pass ended in
// the same states in the same order, the passes repeat from there. Only the last few passes are
// kept: the cycles met are short, and a long one still runs pass by pass.
struct CycleWatch {
    static constexpr size_t KEPT = 16;
    std::vector<std::vector<State>> seen;  // oldest first; position and registers only

    void forget() { seen.clear(); }

    // The cycle's length once the pass that ended in `states` (listed by path in `order`) repeats
    // an earlier one. Every pass must be watched, or forgotten between.
    std::optional<uint64_t> watch(const std::vector<State>& states, const std::vector<size_t>& order);
    std::optional<uint64_t> watch(const std::vector<State>& states);
};
extern constinit thread_local OwedCounters OWED;

// Guard, Assert and Anchor nodes: filters that keep or drop states without moving them.
void zero_width(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// Whether the sub-pattern has some outcome from `at` with these registers (any end, any path);
// answered from where it can end when no register steers and the attempt has a probe memo.
bool matches_from(const ast::Pattern& sub, size_t at, const Registers& registers, const Ctx& ctx);

// A node whose outcomes may differ in their paths: a choice, a longest alternation, which puts
// each outcome's end into its path, or an edit group, which puts its edits and its end there.
bool orders_outcomes(const ast::Pattern& node);

// The outcomes of an edit group from one state, each with the group's two path bytes (edits
// made, then candidate tokens left after its end) appended: fewer edits first, then the longer.
void edit_outcomes(std::vector<State>& out, const ast::Pattern::Within& w, const Ctx& ctx, const State& s);

// A node that has an outcome from every state, some way through it taking no token and testing
// nothing: the empty pattern, a repetition that may stop at once, and sequences and binds of
// these. `through_choices` also looks into choices, atomic groups and repetitions, at the cost of
// their whole nest: asked once per node (compiling a walk, or `ProbeMemo::always`), not at every
// position.
bool always_matches(const ast::Pattern& node, bool through_choices = false);

// Whether `always_matches` answers the node only by what its parts answer.
inline bool looks_into(const ast::Pattern& node, bool through_choices) {
    using P = ast::Pattern;
    if (node.is<P::Bind>() || node.is<P::Concat>()) return true;
    if (!through_choices) return false;
    const auto* r = node.as<P::Repeat>();
    return (r != nullptr && r->min > 0) || node.is<P::Plus>() || node.is<P::Atomic>() || node.is<P::Alt>();
}

// Its answer for a node it does not look into.
inline bool always_at_once(const ast::Pattern& node) {
    using P = ast::Pattern;
    if (node.is<P::Empty>() || node.is<P::Star>() || node.is<P::Opt>()) return true;
    const auto* r = node.as<P::Repeat>();
    return r != nullptr && r->min == 0;
}

// Its answer for a node it looks into, with `part` answering for each part.
template <class Part>
bool always_by_parts(const ast::Pattern& node, Part&& part) {
    using P = ast::Pattern;
    if (const auto* b = node.as<P::Bind>()) return part(*b->sub);
    if (const auto* r = node.as<P::Repeat>()) return part(*r->sub);
    if (const auto* p = node.as<P::Plus>()) return part(*p->sub);
    if (const auto* g = node.as<P::Atomic>()) return part(*g->sub);
    bool every = true, some = false;
    std::span<const P> items;
    if (const auto* c = node.as<P::Concat>()) items = c->items;
    const auto* a = node.as<P::Alt>();
    // A list of literals takes a token on every branch; else some branch is taken, whatever the
    // mode, where one always has a way.
    if (a != nullptr && a->word_list() == nullptr) items = a->items;
    stack::each_child(items.size(), [&](size_t i) {
        const bool got = part(items[i]);
        every = every && got;
        some = some || got;
        return a != nullptr ? some : !every;
    });
    return a != nullptr ? some : (node.is<P::Concat>() && every);
}

// Whether the node has a way that takes nothing from every position and registers: a committed
// alternation only through its first branch (that one is then always taken), an atomic group never
// (its one outcome may take tokens).
bool stands_still_anywhere(const ast::Pattern& node);

// The index of the state with the smallest path, the first of equal ones; the states are not empty.
size_t preferred_of(const std::vector<State>& states);

// Whether the node has some end from `pos`, by positions alone: where it surely has one, or has
// one once a few items are passed, its ends further on are not looked for. Only where no
// register steers and the attempt has a memo.
bool has_end_from(const ast::Pattern& node, size_t pos, const Ctx& ctx);

// Whether the node's ends by position come from running it on the vectors (an atomic group keeps
// only its preferred outcome, an edit group its alignments): every kind the reach does not take
// apart itself.
bool ends_by_running(const ast::Pattern& node);

// Where the node can end from `pos`, by positions alone; kept in the attempt's probe memo. Only
// where no register steers and the attempt has a memo.
const EndBits& end_bits(const ast::Pattern& node, size_t pos, const Ctx& ctx);
// The same as an ascending list.
const std::vector<size_t>& ends_from(const ast::Pattern& node, size_t pos, const Ctx& ctx);

// The id of a register name, none when the name is not collected.
std::optional<uint16_t> register_id(std::span<const std::string> names, std::string_view name);

// ---- Atom tests --------------------------------------------------------------------------------

// Whether token `index` satisfies the atom, with the state's registers.
bool atom_test(const ast::Atom& atom, std::string_view bytes, std::span<const token::Token> tokens, size_t index,
               const Registers& registers, std::span<const std::string> names, const AnalysisFields& fields);

// The branches of a word list whose literal token `index` satisfies, ascending.
std::span<const uint32_t> word_list_test(const ast::WordList& words, std::string_view bytes,
                                         std::span<const token::Token> tokens, size_t index);

// The magnitude verdict and the token's magnitude.
std::pair<bool, float> magnitude_matches(const ast::MagPred& pred, std::span<const token::Token> tokens,
                                         size_t index, std::string_view text, const Registers& registers,
                                         std::span<const std::string> names, const AnalysisFields& fields);

// The texture class of a spectral signature: prose 0, code 1, math 2, data 3, none 4.
uint8_t texture_class(const SpectralSignature& sig);

// The spectral predicate over a token's signature and the field's onsets.
bool spectral_holds(const ast::SpectralPred& pred, const SpectralSignature& sig, std::span<const uint32_t> onsets,
                    uint32_t start, uint32_t end);

}  // namespace vesk::engine
