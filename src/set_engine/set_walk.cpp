// The ordered walk (see set_walk.h). The tree is lowered into a small program whose repetitions
// keep, per walk, their count and where their current pass began; a pass that ends where it began
// ends the repetition once the minimum is met. Places a walk may meet twice (atoms, choices,
// look-arounds, loop heads, atomic groups) are entered in the failure table under their program
// counter, position and what of the repetitions around them can still change the way on: for each
// whether its pass has taken a token yet, and its count where the count still matters.
#include "set_engine/set_walk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/panic.h"
#include "base/work.h"
#include "base/stack.h"
#include "set_engine/set_atoms.h"
#include "set_engine/set_end_bits.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_reach.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

namespace {

constexpr const char* WALK_PC_MSG = "a walk program counter within its program";
constexpr const char* WALK_REGISTER_MSG = "a register span within the input";
constexpr const char* WALK_POSITION_MSG = "a walk's limit within the input's tokens";
constexpr const char* WALK_ENTRY_MSG = "a failure key's index within its position's keys";
constexpr const char* WALK_GUESS_MSG = "a walk that jumps over no group's binds guesses no registers";

// A repetition with a larger minimum runs on the vectors, where a count costs nothing: the walk
// would make every pass the minimum asks, empty ones included, one by one. Unless its passes
// either each take a token that is not whitespace (the walk drops a way with fewer such tokens
// ahead than passes owed, `room_fails`) or hand back their state when they take nothing (the walk
// jumps over those, `owed_after_empty_pass`): the vectors run such a count over every position a
// pass may end at, pass after pass, the input times the count once the count is met.
constexpr uint64_t MOST_COUNTED = MOST_PASSES_ONE_BY_ONE;

// The steps the walk may take per token its attempts have covered (from the first start to the
// furthest place entered), over all its attempts, where its program holds a count past
// `MOST_COUNTED`: past them the attempt, and every later one over the input, goes to the vectors.
// On some inputs the walk tells apart as many counts as there are tokens left at each position (a
// body whose empty passes it meets everywhere), and the vectors, which merge them, cost less
// there; the budget bounds what such an input costs the walk first.
constexpr uint64_t WALK_STEPS_PER_TOKEN = 256;

// A loop's variables: its count, where its pass began, the alternatives waiting then, and where the
// registers its pass was given are kept (`Walker::pass_registers_`, counted from 1).
constexpr size_t VARS_PER_LOOP = 4;

// The class of a count whose passes that take nothing hand back the state they were given, with
// more passes owed than tokens left, besides the pass under way: every such count goes on alike
// (`owed_after_empty_pass`).
// No count reaches it (they stop at `ast::Pattern::Repeat::MAX_COUNT`).
constexpr uint64_t FAR_FROM_MIN = UINT64_MAX - 1;
static_assert(ast::Pattern::Repeat::MAX_COUNT < FAR_FROM_MIN);

// A bind variable that holds no register's start.
constexpr uint32_t NOT_A_REGISTER = UINT32_MAX;
// The class of a read bind's start whose binding can match no read (`Walker::bind_class`); no
// token index reaches it.
constexpr uint64_t WIDE_BIND = UINT64_MAX;

// Attempts over one input the walk hands to the vectors, needing a longest alternation's nearer
// ends where it may not ask for them, before it hands over the rest at once: past a few, the ways
// of this pattern over this input fail from the furthest ends, and walking first only adds cost.
constexpr size_t MOST_HANDED_OVER = 8;

// Past this many entries the failure table starts over: the entries only save time, and the
// memory stays bounded by the pattern times this whatever the input.
constexpr size_t MOST_ENTRIES = size_t{1} << 22;

// One op of the walk's program, built with designated initialisers naming only the fields its
// kind reads.
struct WalkOp {
    enum class Kind : uint8_t {
        Atom,
        Split,
        Jmp,
        Zero,
        BindOpen,
        BindClose,
        LoopInit,
        LoopHead,
        LoopGo,
        LoopTail,
        Atomic,
        Accept,
        Commit,
        Longest,
        Ends,
        EndsAt,
        Outcomes,
        Edits,
        Words,
        Never,
        Match
    };
    Kind kind = Kind::Match;
    // BindClose: the bind's body is one atom, whose token is the binding.
    bool one_atom = false;
    bool list = false;  // BindClose: a list register
    uint16_t reg = 0;  // BindClose: the register id
    // Split: the preferred and the other way; Jmp: the target; Longest: its reach over places
    // plus one (0: none); BindOpen/BindClose: the variable holding the binding's first token;
    // Loop*: the loop; Atomic: the op after the group (its
    // body starts at the next op and ends at an Accept); Commit: the alternation's branch list
    // (its node in `node`); Longest, Outcomes and Edits: the op after the node (its node in
    // `node`); Ends: the alternation's branch list and the variable holding the end its branches
    // are walked to (its node in `node`); EndsAt: that variable; Words: an alternation of literal
    // tokens (its node in `node`).
    uint32_t a = 0, b = 0;
    const ast::Atom* atom = nullptr;
    const ast::Pattern* node = nullptr;  // Zero, Commit, Longest, Ends, Outcomes, Edits, Words, Atomic
    // Atomic: the group's outcome is its end alone (nothing bound inside, no register read), so
    // it is kept per position.
    bool ends_only = false;
    // Atomic: no register is read, so the group's way, and its end, from a place is the same
    // whatever the registers; where it binds (not `ends_only`), what it binds is not.
    bool ends_by_place = false;
};

// A branch of a committed alternation: its first op, the Jmp that ends it, and what tells whether
// it has an outcome from a state: with no read of a register that steers, the position alone.
struct CommitBranch {
    uint32_t start = 0, end = 0;
    bool reads = false;  // some atom in it reads a register that steers
    bool sure = false;  // it has an outcome from every state (`always_matches`)
    // Where the branch has a way exactly where this atom takes the next token (`deciding_atom`).
    const ast::Atom* first_atom = nullptr;
    // It takes at most `MOST_TOKENS_FOR_NEAR_ENDS` tokens: its ends by position lie that near
    // the state, so asking for them costs the same at any length of input.
    bool near_ends = false;
};

// The most tokens a committed alternation's branch may take for the walk to ask for its ends by
// position over any input: each position's ends then cost at most about the square of this over
// 64 per node, however long the input.
constexpr size_t MOST_TOKENS_FOR_NEAR_ENDS = 256;

// The atom that alone decides whether a branch has a way: the branch is the atom, a run of it
// (`\W+`, `\W{1,}`), or either followed by items that always have one.
const ast::Atom* deciding_atom(const ast::Pattern& branch, ProbeMemo* probes) {
    using P = ast::Pattern;
    // An atomic group or a bind has a way where its body has one.
    auto inside = [](const P* body) {
        for (;;) {
            if (const auto* g = body->as<P::Atomic>()) {
                body = &*g->sub;
            } else if (const auto* b = body->as<P::Bind>()) {
                body = &*b->sub;
            } else {
                return body;
            }
        }
    };
    auto one = [&](const P& n) -> const ast::Atom* {
        const P* body = inside(&n);
        if (const auto* r = body->as<P::Plus>()) {
            body = &*r->sub;
        } else if (const auto* r = body->as<P::Repeat>(); r != nullptr && r->min == 1) {
            body = &*r->sub;
        }
        const auto* a = inside(body)->as<P::Atom>();
        return a != nullptr ? &a->atom : nullptr;
    };
    if (const auto* c = branch.as<P::Concat>()) {
        if (c->items.empty()) return nullptr;
        for (size_t i = 1; i < c->items.size(); ++i) {
            const bool always = probes != nullptr ? probes->always.of(c->items[i]) : always_matches(c->items[i], true);
            if (!always) return nullptr;
        }
        return one(c->items[0]);
    }
    return one(branch);
}

struct WalkLoop {
    uint64_t min = 0;
    std::optional<uint64_t> max;
    uint64_t cap = 0;  // counts past it behave alike
    bool counted = false;  // the count can change the way on (not a plain `*`)
    bool lazy = false;
    // The body can take nothing and binds nothing: a pass that takes nothing hands back the very
    // state it was given (see `owed_after_empty_pass`).
    bool empty_pass_keeps = false;
    // Every pass that moves takes a token that is not whitespace: no atom of the body reads
    // whitespace (`passes_take_significant`).
    bool moves_take_significant = false;
    // With that, the body can take nothing from every state (`stands_still_anywhere`).
    bool empty_everywhere = false;
    // Every pass takes a token that is not whitespace: below the minimum, a way needs as many
    // such tokens ahead as passes owed, and the walk drops one that has fewer (`room_fails`).
    bool every_pass_moves = false;
    uint32_t head = 0, exit = 0;
};

// The ops two ways can meet at: loop heads, where a loop is left, and where the branches of an
// alternation join. Every other op has one way in, from an op that is one of these or is reached
// once per visit of one, so entering only these in the failure table walks each place once.
std::vector<bool> meeting_points(const std::vector<WalkOp>& ops, const std::vector<WalkLoop>& loops) {
    std::vector<bool> meets(ops.size(), false);
    auto mark = [&](uint32_t pc) {
        if (pc >= ops.size()) fatal(WALK_PC_MSG);
        const auto k = ops[pc].kind;
        if (k != WalkOp::Kind::Match && k != WalkOp::Kind::Accept) meets[pc] = true;
    };
    for (const WalkOp& op : ops) {
        if (op.kind == WalkOp::Kind::Jmp) mark(op.a);
        if (op.kind == WalkOp::Kind::Longest || op.kind == WalkOp::Kind::Outcomes || op.kind == WalkOp::Kind::Edits) {
            mark(op.b);
        }
    }
    for (const WalkLoop& l : loops) {
        mark(l.head);
        mark(l.exit);
    }
    return meets;
}

bool is_repetition(const ast::Pattern& p) {
    return p.is<ast::Pattern::Star>() || p.is<ast::Pattern::Plus>() || p.is<ast::Pattern::Opt>() ||
           p.is<ast::Pattern::Repeat>();
}

// A repetition with no bound on its passes, or one past the counts the walk makes one by one.
bool runs_on(const ast::Pattern& p) {
    if (p.is<ast::Pattern::Star>() || p.is<ast::Pattern::Plus>()) return true;
    const auto* r = p.as<ast::Pattern::Repeat>();
    return r != nullptr && (!r->effective_max() || *r->effective_max() > MOST_COUNTED);
}

size_t repetition_depth(const ast::Pattern& p);

// A count whose every pass takes a token and that owes more passes than the input has tokens: no
// way goes through it (`(\N){4294967295}`), and the walk fails there at once.
bool never_fits(const ast::Pattern::Repeat& r, size_t tokens) { return r.sub->min_tokens() > 0 && r.min > tokens; }

// A body that can take nothing and binds only on ways that take tokens: a pass of it that takes
// nothing hands back the state it was given, and a count over it owing any number of passes makes
// at most as many as the tokens left one by one (`owed_after_empty_pass`).
bool empty_pass_keeps_state(const ast::Pattern& body) {
    return body.min_tokens() == 0 && !body.any_node([](const ast::Pattern& n) {
        if (const auto* b = n.as<ast::Pattern::Bind>()) return b->sub->min_tokens() == 0;
        if (const auto* w = n.as<ast::Pattern::Within>()) {
            return std::any_of(w->members.begin(), w->members.end(),
                               [](const ast::EditAtom& m) { return m.bind.has_value(); });
        }
        return false;
    });
}

// A body whose every pass takes a token, and only tokens that are not whitespace: a way through a
// count of it needs a token of that kind ahead for each pass it still owes.
bool every_pass_moves(const ast::Pattern& body) { return body.min_tokens() > 0 && passes_take_significant(body); }

// A body that binds and reads nothing and can take nothing only at some places (where an anchor
// holds, say): a count of it meets an empty pass at few places, where the walk jumps over the
// passes owed, and elsewhere its passes move.
bool empty_pass_keeps_state_here(const ast::Pattern& body) {
    return empty_pass_keeps_state(body) && !body.binds_anything() && !body.reads_a_register() &&
           !stands_still_anywhere(body);
}

// The most tokens an input may hold for the walk to take a longest alternation with a repetition
// nested in another inside it (see `known_kinds`).
constexpr size_t MOST_TOKENS_FOR_NESTED_ENDS = 1024;

// The most passes of a count the reach over places lays out one by one, and the most nodes its
// tree may hold once they are laid out: counts nested in counts multiply their copies.
constexpr uint64_t MOST_PASSES_LAID_OUT = 16;
constexpr size_t MOST_REACH_NODES = size_t{1} << 16;

// How the reach over places follows a count (`ReachTree`): its passes laid out one by one, the
// ones past the minimum optional (or, with no maximum, a loop after the minimum); or, where it
// owes more passes than the input has tokens, as a loop left only by a pass that takes nothing.
// Every pass that moves takes a token, so no way through such a count meets its minimum: it ends
// where its body stands still, and its empty passes from there hand back the state they were
// given. A count past both runs its places with a count in them, which no place key holds.
enum class CountLayout : uint8_t { None, Passes, Owed };
CountLayout count_layout(const ast::Pattern::Repeat& r, std::optional<size_t> tokens) {
    if (tokens && r.min > *tokens) return CountLayout::Owed;
    const std::optional<uint64_t> max = r.effective_max();
    if (r.min <= MOST_PASSES_LAID_OUT && (!max || *max <= MOST_PASSES_LAID_OUT)) return CountLayout::Passes;
    return CountLayout::None;
}

// Whether the node has one way at most from any state: no repetition, and no choice but
// committed ones over such branches or one of literal tokens. An atomic group over it keeps the
// only way there is, and the reach follows it as it follows the body.
bool single_way(const ast::Pattern& node) {
    return !node.any_node([](const ast::Pattern& n) {
        if (is_repetition(n)) return true;
        const auto* a = n.as<ast::Pattern::Alt>();
        return a != nullptr && a->mode != ast::AltMode::Committed && a->word_list() == nullptr;
    });
}

// The nodes of the reach's tree over the node, its counts laid out (saturating).
size_t reach_nodes(const ast::Pattern& n, std::optional<size_t> tokens) {
    return stack::deep(
        [&]() -> size_t {
            using P = ast::Pattern;
            size_t below = 0;
            if (const auto* r = n.as<P::Repeat>()) {
                const size_t body = reach_nodes(*r->sub, tokens);
                if (count_layout(*r, tokens) != CountLayout::Passes) return 1 + body;
                const std::optional<uint64_t> max = r->effective_max();
                const uint64_t copies = max ? *max : r->min + 1;
                return 1 + static_cast<size_t>(std::min<uint64_t>(copies * (body + 1), MOST_REACH_NODES + 1));
            }
            std::visit(
                [&](const auto& k) {
                    if constexpr (requires { k.sub; }) {
                        below = reach_nodes(*k.sub, tokens);
                    } else if constexpr (requires { k.items; }) {
                        stack::each_child(k.items.size(), [&](size_t i) {
                            below = std::min<size_t>(below + reach_nodes(k.items[i], tokens), MOST_REACH_NODES + 1);
                            return false;
                        });
                    }
                },
                n.node);
            return 1 + below;
        },
        stack::WIDE_RESERVE);
}

// Whether the furthest end of a longest alternation comes from its reach over places
// (`Walker::furthest`) over an input of `tokens` tokens: every node inside is one whose ways it
// follows by position alone, counts as `count_layout` lays them out, atomic groups over a body of
// one way.
bool reaches_by_places(const ast::Pattern& alt, std::optional<size_t> tokens) {
    const bool kinds = !alt.any_node([&](const ast::Pattern& n) {
        using P = ast::Pattern;
        if (const auto* r = n.as<P::Repeat>()) return count_layout(*r, tokens) == CountLayout::None;
        if (const auto* g = n.as<P::Atomic>()) return !single_way(*g->sub);
        return !(n.is<P::Empty>() || n.is<P::Atom>() || n.is<P::Concat>() || n.is<P::Alt>() || n.is<P::Bind>() ||
                 n.is<P::Star>() || n.is<P::Plus>() || n.is<P::Opt>() || n.is<P::Guard>() || n.is<P::Assert>() ||
                 n.is<P::Anchor>());
    });
    return kinds && reach_nodes(alt, tokens) <= MOST_REACH_NODES;
}

// Whether every node is one the walk knows. A longest alternation is asked where it ends, from
// every position it is met at. While no repetition nests in another inside it, the vectors answer
// that cheaply. Over such a nest they go through in linear time on most patterns, but on some
// (optional items, stars and longest choices wrapped around each other) the ways multiply from
// level to level, exponentially in the input. Its ends by position, as bits merged level by level
// (`end_bits`), cost at most the cube of the input over 64 per node, whatever the nest: the walk
// takes such an alternation that binds and reads nothing where the input is short enough for that
// cube. On any input it takes one whose nodes its reach over places follows: that gives the
// furthest end, the one the walk goes on from first, in time linear in the input, and an attempt
// that needs a nearer end past that length runs on the vectors. A count past the ones the walk
// makes one by one is known where it cannot fit in the input, where every pass of it takes a
// token that is not whitespace (`every_pass_moves`), and where its body binds and reads nothing
// and can take nothing at some places only (`empty_pass_keeps_state_here`): see `MOST_COUNTED`,
// and `WALK_STEPS_PER_TOKEN` for the inputs where the vectors still answer such a count. Where
// the count's body can take nothing and binds only on passes that take tokens, it is known too
// when the pattern reads a register and the body binds nothing, or the road keeps the lists the
// body adds to: the vectors would run its passes once per register text, or with histories that
// keep them from standing still, and the walk jumps over its empty passes
// (`owed_after_empty_pass`). Other such counts the vectors run in about the input's length (an
// opening one often at once, by its preferred passes), where the walk, which tells apart every
// count within the tokens left of a position it reaches by a pass that took nothing, could take
// the square of it.
bool known_kinds(const ast::Pattern& pattern, std::optional<size_t> tokens, bool lists) {
    const bool nested_ends = tokens && *tokens <= MOST_TOKENS_FOR_NESTED_ENDS;
    const bool reads = pattern.reads_a_register();
    return !pattern.any_node([&](const ast::Pattern& n) {
        using P = ast::Pattern;
        if (n.is<P::Empty>() || n.is<P::Atom>() || n.is<P::Concat>() || n.is<P::Star>() || n.is<P::Plus>() ||
            n.is<P::Opt>() || n.is<P::Guard>() || n.is<P::Assert>() || n.is<P::Bind>() || n.is<P::Atomic>() ||
            n.is<P::Within>()) {
            return false;
        }
        if (const auto* a = n.as<P::Alt>()) {
            if (a->mode != ast::AltMode::Longest || a->word_list() != nullptr) return false;
            if ((nested_ends || reaches_by_places(n, tokens)) && !n.binds_anything() && !n.reads_a_register())
                return false;
            return repetition_depth(n) >= 2;
        }
        if (const auto* r = n.as<P::Repeat>()) {
            return r->min > MOST_COUNTED && !(tokens && never_fits(*r, *tokens)) && !every_pass_moves(*r->sub) &&
                   !empty_pass_keeps_state_here(*r->sub) &&
                   !(empty_pass_keeps_state(*r->sub) &&
                     ((reads && !r->sub->binds_anything()) || (lists && binds_lists(*r->sub))));
        }
        if (const auto* k = n.as<P::Anchor>()) {
            return k->kind.is<ast::AnchorKind::ResetStart>() || k->kind.is<ast::AnchorKind::Resume>();
        }
        return true;
    });
}

// Whether the vectors run the node's body again per state or position that reaches it: a
// repetition (its passes), or a committed alternation (which asks each branch whether it has an
// outcome before it goes in).
bool runs_again(const ast::Pattern& p) {
    const auto* alt = p.as<ast::Pattern::Alt>();
    return is_repetition(p) || (alt != nullptr && alt->mode == ast::AltMode::Committed && alt->word_list() == nullptr);
}

// Whether an atomic group's body is a sequence holding a repetition or committed alternation
// (`(?>\w a*? \u)`): the vectors run the body to its preferred outcome from every position the
// group is met at, each run as far as the repetition goes while the items after it fail, where the
// walk's failure table keeps what one run learnt for every later start. A group over a run alone
// has its run followed by the vectors (`greedy_chain`).
bool atomic_over_repetition(const ast::Pattern& pattern) {
    return pattern.any_node([](const ast::Pattern& n) {
        const auto* g = n.as<ast::Pattern::Atomic>();
        return g != nullptr && g->sub->is<ast::Pattern::Concat>() &&
               g->sub->any_node([](const ast::Pattern& m) { return runs_again(m); });
    });
}

// How deep such nodes nest below and at the node: 0 with none, 2 where one sits in another's
// body. Look-arounds do not count: their bodies run on the vectors.
size_t repetition_depth(const ast::Pattern& p) {
    return stack::deep(
        [&]() -> size_t {
            if (p.is<ast::Pattern::Assert>()) return 0;
            size_t below = 0;
            std::visit(
                [&](const auto& n) {
                    if constexpr (requires { n.sub; }) {
                        below = repetition_depth(*n.sub);
                    } else if constexpr (requires { n.items; }) {
                        stack::each_child(n.items.size(), [&](size_t i) {
                            below = std::max(below, repetition_depth(n.items[i]));
                            return false;
                        });
                    }
                },
                p.node);
            return below + (runs_again(p) ? 1 : 0);
        },
        stack::WIDE_RESERVE);
}

// Nonzero 64-bit keys to 32-bit values, linear probing: the places of a reach, a few hundred per
// position under a deep nest, where a node per entry would cost more than the reach itself. A
// key's low 32 bits are a position, and the keys of a few positions side by side share a small
// table of their own in one array: a reach goes on from place to place at positions near one
// another, and one table over every position would miss the caches at nearly every place once it
// outgrew them, a cost per place that grows with the input. Each small table grows with what its
// own positions hold: a reach enters the places of one position after another, so in one table
// sized by the whole count the positions filled so far stood far denser than the count said (or,
// wrapped around a table of too few slots, landed on one another), runs of slots that ran into
// each other and probes that grew longer with the input.
class FlatValues {
public:
    FlatValues() = default;
    FlatValues(FlatValues&&) noexcept = default;
    FlatValues& operator=(FlatValues&&) noexcept = default;
    FlatValues(const FlatValues&) = delete;
    FlatValues& operator=(const FlatValues&) = delete;
    ~FlatValues() { give_back(std::move(slots_)); }

    size_t size() const { return count_; }
    // The slots looked at since the last call.
    uint64_t take_looked() { return std::exchange(looked_, 0); }
    uint32_t* find(uint64_t key) {
        const uint64_t group = ((key & 0xffffffffULL) >> GROUP_BITS) - first_;
        if (group >= groups_.size() || groups_[group].cap == 0) return nullptr;
        const Group& g = groups_[group];
        const size_t mask = g.cap - 1;
        Slot* slots = slots_.data() + g.start;
        for (size_t i = mix(key, g.cap);; i = (i + 1) & mask) {
            ++looked_;
            if (slots[i].key == key) return &slots[i].value;
            if (slots[i].key == 0) return nullptr;
        }
    }
    // The value under the key, set to `value` where the key was not there.
    uint32_t& insert(uint64_t key, uint32_t value) {
        const uint64_t group = room_for((key & 0xffffffffULL) >> GROUP_BITS);
        // At most two thirds full: a third fewer slots to fault in and zero than at half.
        if (3 * (groups_[group].count + 1) > 2 * groups_[group].cap) grow(groups_[group]);
        Group& g = groups_[group];
        const size_t mask = g.cap - 1;
        Slot* slots = slots_.data() + g.start;
        for (size_t i = mix(key, g.cap);; i = (i + 1) & mask) {
            ++looked_;
            if (slots[i].key == key) return slots[i].value;
            if (slots[i].key == 0) {
                slots[i] = Slot{key, value};
                ++g.count;
                ++count_;
                return slots[i].value;
            }
        }
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t value = 0;
    };
    // The positions of one small table: with a few dozen places each, a few thousand bytes.
    static constexpr uint32_t GROUP_BITS = 2;
    static constexpr uint32_t LEAST_CAP = 8;
    struct Group {
        size_t start = 0;  // its first slot in `slots_`
        uint32_t cap = 0;  // a power of two; 0: none yet
        uint32_t count = 0;
    };
    // The thread's spare storage: the tables grow to their input's size at every scan, and fresh
    // memory of that size costs a page fault per page, which past the allocator's reuse of freed
    // blocks grew faster than the input. Kept up to a bound, so a thread holds little for good.
    static constexpr size_t MOST_SPARE_SLOTS = size_t{1} << 19;
    // A table that outlives the spare (one held by a thread-local destroyed after it) finds it
    // gone and frees its own storage.
    static bool& spare_gone() {
        thread_local bool gone = false;
        return gone;
    }
    struct Spare {
        std::vector<Slot> slots;
        ~Spare() { spare_gone() = true; }
    };
    static std::vector<Slot>* spare() {
        if (spare_gone()) return nullptr;
        thread_local Spare kept;
        return &kept.slots;
    }
    static void give_back(std::vector<Slot>&& slots) {
        std::vector<Slot>* kept = slots.capacity() > 0 ? spare() : nullptr;
        if (kept != nullptr && slots.capacity() > kept->capacity() && slots.capacity() <= MOST_SPARE_SLOTS) {
            *kept = std::move(slots);
        }
    }
    // The index in `groups_` of the group, which it now holds. The groups run from the first one
    // entered: a reach goes on from its start to positions after it, and one met only far into a
    // long input holds nothing for the positions before.
    uint64_t room_for(uint64_t group) {
        if (groups_.empty()) first_ = group;
        if (group < first_) {
            groups_.insert(groups_.begin(), first_ - group, Group{});
            first_ = group;
        }
        if (group - first_ >= groups_.size()) groups_.resize(group - first_ + 1);
        return group - first_;
    }
    static size_t mix(uint64_t k, uint32_t cap) {
        return static_cast<size_t>((k * 0x9e3779b97f4a7c15ULL) >> (64 - std::countr_zero(cap)));
    }
    // Moves the group's entries into a table of twice its slots, taking the slots a group that grew
    // before left behind where there are some of that size.
    void grow(Group& g) {
        const uint32_t cap = g.cap == 0 ? LEAST_CAP : 2 * g.cap;
        const auto size_class = static_cast<size_t>(std::countr_zero(cap));
        if (slots_.capacity() == 0) {
            if (std::vector<Slot>* kept = spare(); kept != nullptr) {
                slots_ = std::move(*kept);
                *kept = {};
                slots_.clear();
            }
        }
        size_t start = 0;
        if (size_class < left_.size() && !left_[size_class].empty()) {
            start = left_[size_class].back();
            left_[size_class].pop_back();
        } else {
            start = slots_.size();
            slots_.resize(start + cap);
        }
        const Group old = g;
        g = Group{start, cap, 0};
        if (old.cap == 0) return;
        const size_t mask = cap - 1;
        for (size_t k = old.start; k < old.start + old.cap; ++k) {
            const Slot e = std::exchange(slots_[k], Slot{});
            if (e.key == 0) continue;
            size_t i = mix(e.key, cap);
            while (slots_[start + i].key != 0) i = (i + 1) & mask;
            slots_[start + i] = e;
            ++g.count;
        }
        const auto old_class = static_cast<size_t>(std::countr_zero(old.cap));
        if (left_.size() <= old_class) left_.resize(old_class + 1);
        left_[old_class].push_back(old.start);
    }
    std::vector<Slot> slots_;  // every group's table, and the ones groups left as they grew (emptied)
    std::vector<Group> groups_;  // per group of positions from `first_` on
    uint64_t first_ = 0;
    std::vector<std::vector<size_t>> left_;  // per size class, tables left behind
    size_t count_ = 0;
    uint64_t looked_ = 0;
};

// The most nodes and the deepest nest of repetitions a reach over places tells apart in its keys.
constexpr uint32_t REACH_NODE_BITS = 23;
constexpr uint32_t REACH_FRESH_BITS = 7;
static_assert(REACH_NODE_BITS + REACH_FRESH_BITS + 1 + 32 < 64);

// A longest alternation's subtree laid out for its reach over places (`Walker::furthest`).
struct ReachTree {
    std::vector<const ast::Pattern*> nodes;  // 0 is the alternation
    std::vector<uint32_t> parent;  // per node; none for the alternation
    std::vector<uint32_t> slot;  // per node, its index among its parent's children
    std::vector<std::vector<uint32_t>> kids;  // per node, its children that the reach goes into
    // Per node, whether the table keeps its places entered and its places left: those two ways
    // may reach (a repetition's body, the alternation; where an alternation or a repetition
    // ends). Every other place has one way in, from a place that is kept or is met once per visit
    // of one, but for the end of an atom, met once per position its way may skip whitespace from.
    std::vector<bool> keep_in, keep_out;
    // Per node, how whether it has some end is told where it is a committed alternation's branch:
    // it always has one, it has one where its first atom steps (the rest always has one), or the
    // reach by position is asked. The first two cover the usual branches with no memo lookup.
    enum class HasEnd : uint8_t { Ask, Always, FirstAtom };
    std::vector<HasEnd> has_end;
    // Per place, the furthest end of the alternation reached from it, or none.
    FlatValues furthest;
    uint32_t loops_deep = 0;  // the most repetitions nested in one another here
    // A place met again while its own reach was under way: none should be (see `Walker::furthest`);
    // the ends then come from the reach by position.
    bool broken = false;

    // Per node, how the reach goes through it: as its own kind, or as a part of a count laid out
    // by `count_layout` (the node is then the count): its passes in sequence, a pass past the
    // minimum that may be skipped, a loop of passes after the minimum, or a loop that owes more
    // passes than there are tokens and is left only by a pass that takes nothing.
    enum class Shape : uint8_t { Node, Seq, Maybe, Loop, Owed };
    std::vector<Shape> shape;
    std::optional<size_t> tokens;  // the input's, which tell how a count is laid out

    // Whether the node's body is walked pass after pass, a pass that takes nothing ending it.
    bool repeats(uint32_t id) const {
        return shape[id] == Shape::Loop || shape[id] == Shape::Owed ||
               (shape[id] == Shape::Node &&
                (nodes[id]->is<ast::Pattern::Star>() || nodes[id]->is<ast::Pattern::Plus>()));
    }

    uint32_t open(const ast::Pattern& n, Shape s, uint32_t up, uint32_t at) {
        using P = ast::Pattern;
        const uint32_t id = static_cast<uint32_t>(nodes.size());
        nodes.push_back(&n);
        shape.push_back(s);
        const bool loop = s != Shape::Node || n.is<P::Star>() || n.is<P::Plus>() || n.is<P::Opt>();
        keep_in.push_back(up == UINT32_MAX || repeats(up));
        keep_out.push_back((loop && s != Shape::Seq) || (s == Shape::Node && n.is<P::Alt>()));
        has_end.push_back(HasEnd::Ask);
        if (const auto* a = up != UINT32_MAX && shape[up] == Shape::Node ? nodes[up]->as<P::Alt>() : nullptr;
            a != nullptr && a->mode == ast::AltMode::Committed) {
            const auto* c = n.as<P::Concat>();
            if (always_matches(n, true)) {
                has_end.back() = HasEnd::Always;
            } else if (n.is<P::Atom>() || (c != nullptr && !c->items.empty() && c->items[0].is<P::Atom>() &&
                                           std::all_of(c->items.begin() + 1, c->items.end(),
                                                       [](const P& item) { return always_matches(item, true); }))) {
                has_end.back() = HasEnd::FirstAtom;
            }
        }
        parent.push_back(up);
        slot.push_back(at);
        kids.emplace_back();
        return id;
    }

    void child(uint32_t id, const ast::Pattern& n, uint32_t loops) {
        const uint32_t at = static_cast<uint32_t>(kids[id].size());
        const uint32_t kid = stack::deep([&] { return add(n, id, at, loops); });
        kids[id].push_back(kid);
    }

    // A count laid out (see `Shape`); a body copied per pass shares the count's nodes.
    uint32_t add_count(const ast::Pattern& n, const ast::Pattern::Repeat& r, uint32_t up, uint32_t at, uint32_t loops) {
        if (count_layout(r, tokens) == CountLayout::Owed) {
            loops_deep = std::max(loops_deep, ++loops);
            const uint32_t id = open(n, Shape::Owed, up, at);
            child(id, *r.sub, loops);
            return id;
        }
        const uint32_t id = open(n, Shape::Seq, up, at);
        const std::optional<uint64_t> max = r.effective_max();
        for (uint64_t k = 0; k < r.min; ++k) child(id, *r.sub, loops);
        if (!max) {
            loops_deep = std::max(loops_deep, loops + 1);
            const uint32_t w = open(n, Shape::Loop, id, static_cast<uint32_t>(kids[id].size()));
            kids[id].push_back(w);
            child(w, *r.sub, loops + 1);
            return id;
        }
        for (uint64_t k = r.min; k < *max; ++k) {
            const uint32_t w = open(n, Shape::Maybe, id, static_cast<uint32_t>(kids[id].size()));
            kids[id].push_back(w);
            child(w, *r.sub, loops);
        }
        return id;
    }

    uint32_t add(const ast::Pattern& n, uint32_t up, uint32_t at, uint32_t loops = 0) {
        if (const auto* r = n.as<ast::Pattern::Repeat>()) return add_count(n, *r, up, at, loops);
        if (n.is<ast::Pattern::Star>() || n.is<ast::Pattern::Plus>()) loops_deep = std::max(loops_deep, ++loops);
        const uint32_t id = open(n, Shape::Node, up, at);
        std::span<const ast::Pattern> items;
        const ast::Pattern* sub = nullptr;
        if (const auto* c = n.as<ast::Pattern::Concat>()) items = c->items;
        if (const auto* a = n.as<ast::Pattern::Alt>(); a != nullptr && a->word_list() == nullptr) items = a->items;
        if (const auto* b = n.as<ast::Pattern::Bind>()) sub = &*b->sub;
        if (const auto* g = n.as<ast::Pattern::Atomic>()) sub = &*g->sub;
        if (const auto* r = n.as<ast::Pattern::Star>()) sub = &*r->sub;
        if (const auto* r = n.as<ast::Pattern::Plus>()) sub = &*r->sub;
        if (const auto* r = n.as<ast::Pattern::Opt>()) sub = &*r->sub;
        if (sub != nullptr) items = std::span<const ast::Pattern>(sub, 1);
        stack::each_child(items.size(), [&](size_t i) {
            child(id, items[i], loops);
            return false;
        });
        return id;
    }
};

struct WalkCompiler {
    std::span<const std::string> names;
    size_t tokens = 0;  // the input's, up to the attempts' limit
    const AnalysisFields* fields = nullptr;
    std::vector<WalkOp> ops;
    std::vector<WalkLoop> loops;
    size_t bind_vars = 0;
    Steering steering;
    ProbeMemo* probes = nullptr;  // the sweep's: which branches always have an outcome
    std::vector<uint32_t> around;  // the loops enclosing the op being emitted, outermost first
    std::vector<uint32_t> active_from;
    std::vector<uint32_t> active;
    // The binds enclosing the op being emitted whose register some atom reads: where such a bind
    // began decides what the register holds once it ends.
    std::vector<uint32_t> read_binds;
    std::vector<uint32_t> bind_from;
    std::vector<uint32_t> binds;
    // Per bind variable, the register its bind writes (`NOT_A_REGISTER` for the end a longest
    // alternation's branch must reach).
    std::vector<uint32_t> bind_reg;
    // Per committed alternation, where each branch starts and ends; per longest one walked
    // branch by branch, where each starts.
    std::vector<std::vector<CommitBranch>> commits;
    std::vector<std::vector<uint32_t>> longests;
    std::vector<ReachTree> reach;  // per longest alternation whose furthest end it gives

    uint32_t here() const { return static_cast<uint32_t>(ops.size()); }

    uint32_t push(WalkOp op) {
        const uint32_t at = here();
        ops.push_back(op);
        active_from.push_back(static_cast<uint32_t>(active.size()));
        active.insert(active.end(), around.begin(), around.end());
        bind_from.push_back(static_cast<uint32_t>(binds.size()));
        binds.insert(binds.end(), read_binds.begin(), read_binds.end());
        return at;
    }

    void loop(const ast::Pattern& body, uint64_t min, std::optional<uint64_t> max, bool lazy) {
        const uint32_t id = static_cast<uint32_t>(loops.size());
        WalkLoop l;
        l.min = min;
        l.max = max;
        l.cap = max ? *max : min;
        l.counted = l.cap > 0;
        l.lazy = lazy;
        l.empty_pass_keeps = min > 1 && empty_pass_keeps_state(body);
        l.moves_take_significant = l.empty_pass_keeps && passes_take_significant(body);
        l.empty_everywhere = l.empty_pass_keeps && stands_still_anywhere(body);
        l.every_pass_moves = min > 1 && every_pass_moves(body);
        loops.push_back(l);
        push(WalkOp{.kind = WalkOp::Kind::LoopInit, .a = id});
        around.push_back(id);
        const uint32_t head = push(WalkOp{.kind = WalkOp::Kind::LoopHead, .a = id});
        push(WalkOp{.kind = WalkOp::Kind::LoopGo, .a = id});
        emit(body);
        push(WalkOp{.kind = WalkOp::Kind::LoopTail, .a = id, .b = head});
        around.pop_back();
        loops[id].head = head;
        loops[id].exit = here();
    }

    void emit(const ast::Pattern& p) {
        stack::deep([&] { emit_here(p); }, stack::WIDE_RESERVE);
    }

    void emit_here(const ast::Pattern& p) {
        using P = ast::Pattern;
        using K = WalkOp::Kind;
        const auto lazy = [](ast::Greediness g) { return g == ast::Greediness::Lazy; };
        if (p.is<P::Empty>()) return;
        if (const auto* a = p.as<P::Atom>()) {
            push(WalkOp{.kind = K::Atom, .atom = &a->atom});
        } else if (const auto* c = p.as<P::Concat>()) {
            stack::each_child(c->items.size(), [&](size_t i) {
                emit(c->items[i]);
                return false;
            });
        } else if (const auto* alt = p.as<P::Alt>(); alt != nullptr && alt->word_list() != nullptr) {
            // Every branch is one literal token and binds nothing: whichever mode, the outcome is
            // the token taken, when some branch accepts it, tested with one lookup.
            push(WalkOp{.kind = K::Words, .node = &p});
        } else if (const auto* alt = p.as<P::Alt>();
                   alt != nullptr && alt->mode == ast::AltMode::Longest &&
                   ((steering.any && p.reads_a_register()) || (p.binds_anything() && p.any_node(runs_on)))) {
            // Where it reads a register, where it ends depends on more than the position; where
            // it binds and a repetition inside runs on with the input, walking the branches once
            // per end would cost the input again per end. Its outcomes from the state are taken
            // from the vectors, in their order.
            const uint32_t at = push(WalkOp{.kind = K::Outcomes, .node = &p});
            ops[at].b = here();
        } else if (const auto* alt = p.as<P::Alt>();
                   alt != nullptr && alt->mode == ast::AltMode::Longest && !p.binds_anything()) {
            // Its outcomes are its ends, furthest first: the branches bind nothing, so every way
            // to one end goes on alike, and the vectors keep where the alternation can end by
            // position over the input.
            const uint32_t at = push(WalkOp{.kind = K::Longest, .node = &p});
            if (reaches_by_places(p, tokens)) {
                ReachTree tree;
                tree.tokens = tokens;
                tree.add(p, UINT32_MAX, 0);
                if (tree.nodes.size() < (size_t{1} << REACH_NODE_BITS) &&
                    tree.loops_deep + 1 < (uint32_t{1} << REACH_FRESH_BITS)) {
                    reach.push_back(std::move(tree));
                    ops[at].a = static_cast<uint32_t>(reach.size());
                }
            }
            ops[at].b = here();
        } else if (const auto* alt = p.as<P::Alt>(); alt != nullptr && alt->mode == ast::AltMode::Longest) {
            // Its outcomes are per end, furthest first, then per branch in order, each branch
            // walked to that end alone: the end it must reach steers the way inside, so it goes
            // into the keys there as a read bind's start does.
            const uint32_t table = static_cast<uint32_t>(longests.size());
            longests.emplace_back();
            const uint32_t target = static_cast<uint32_t>(bind_vars++);
            bind_reg.push_back(NOT_A_REGISTER);
            push(WalkOp{.kind = K::Ends, .a = table, .b = target, .node = &p});
            read_binds.push_back(target);
            std::vector<uint32_t> to_end;
            stack::each_child(alt->items.size(), [&](size_t i) {
                longests[table].push_back(here());
                emit(alt->items[i]);
                push(WalkOp{.kind = K::EndsAt, .a = target});
                to_end.push_back(push(WalkOp{.kind = K::Jmp}));
                return false;
            });
            read_binds.pop_back();
            for (uint32_t j : to_end) ops[j].a = here();
        } else if (const auto* alt = p.as<P::Alt>(); alt != nullptr && alt->mode == ast::AltMode::Committed) {
            // The Commit picks the first branch that has an outcome from the state and jumps into
            // it; each branch then goes on after the alternation.
            const uint32_t table = static_cast<uint32_t>(commits.size());
            commits.emplace_back();
            push(WalkOp{.kind = K::Commit, .a = table, .node = &p});
            std::vector<uint32_t> to_end;
            stack::each_child(alt->items.size(), [&](size_t i) {
                const uint32_t start = here();
                emit(alt->items[i]);
                const uint32_t end = push(WalkOp{.kind = K::Jmp});
                commits[table].push_back(CommitBranch{
                    start, end, steering.any && alt->items[i].reads_a_register(),
                    probes != nullptr ? probes->always.of(alt->items[i]) : always_matches(alt->items[i], true),
                    deciding_atom(alt->items[i], probes),
                    alt->items[i].max_tokens().value_or(SIZE_MAX) <= MOST_TOKENS_FOR_NEAR_ENDS});
                to_end.push_back(end);
                return false;
            });
            for (uint32_t j : to_end) ops[j].a = here();
        } else if (const auto* alt = p.as<P::Alt>()) {
            std::vector<uint32_t> to_end;
            stack::each_child(alt->items.size(), [&](size_t i) {
                if (i + 1 == alt->items.size()) {
                    emit(alt->items[i]);
                    return true;
                }
                const uint32_t split = push(WalkOp{.kind = K::Split});
                ops[split].a = here();
                emit(alt->items[i]);
                to_end.push_back(push(WalkOp{.kind = K::Jmp}));
                ops[split].b = here();
                return false;
            });
            for (uint32_t j : to_end) ops[j].a = here();
        } else if (p.is<P::Within>()) {
            // Its outcomes, one per end, come from the same alignment table the vectors fill.
            const uint32_t at = push(WalkOp{.kind = K::Edits, .node = &p});
            ops[at].b = here();
        } else if (const auto* s = p.as<P::Star>()) {
            loop(*s->sub, 0, std::nullopt, lazy(s->greed));
        } else if (const auto* s = p.as<P::Plus>()) {
            loop(*s->sub, 1, std::nullopt, lazy(s->greed));
        } else if (const auto* s = p.as<P::Opt>()) {
            loop(*s->sub, 0, 1, lazy(s->greed));
        } else if (const auto* r = p.as<P::Repeat>(); r != nullptr && never_fits(*r, tokens)) {
            push(WalkOp{.kind = K::Never});
        } else if (const auto* r = p.as<P::Repeat>()) {
            loop(*r->sub, r->min, r->effective_max(), lazy(r->greed));
        } else if (const auto* b = p.as<P::Bind>()) {
            const auto id = register_id(names, b->name);
            if (!id) fatal(BIND_COLLECTED_MSG);
            const auto& lists = fields->list_register_ids;
            const bool list = std::find(lists.begin(), lists.end(), *id) != lists.end();
            const uint32_t var = static_cast<uint32_t>(bind_vars++);
            bind_reg.push_back(*id);
            const bool one_atom = b->sub->is<P::Atom>();
            if (!one_atom) push(WalkOp{.kind = K::BindOpen, .a = var});
            const bool read = steering.counts(*id) && !one_atom;
            if (read) read_binds.push_back(var);
            emit(*b->sub);
            // The close too: two ways may meet there, and what it binds depends on the start.
            push(WalkOp{.kind = K::BindClose, .one_atom = one_atom, .list = list, .reg = *id, .a = var});
            if (read) read_binds.pop_back();
        } else if (const auto* g = p.as<P::Atomic>()) {
            // With no bind inside and no register read, the group's outcome is its end alone,
            // the same whichever way reached it.
            const bool ends_only = !steering.any && !g->sub->binds_anything();
            const uint32_t at =
                push(WalkOp{.kind = K::Atomic, .node = &p, .ends_only = ends_only, .ends_by_place = !steering.any});
            // Inside the group the walk runs to its end alone: the loops around it do not
            // change how its body goes.
            std::vector<uint32_t> outside = std::exchange(around, {});
            std::vector<uint32_t> outside_binds = std::exchange(read_binds, {});
            emit(*g->sub);
            push(WalkOp{.kind = K::Accept});
            around = std::move(outside);
            read_binds = std::move(outside_binds);
            ops[at].b = here();
        } else {
            // Guards, look-arounds and anchors keep or drop the state where it stands.
            push(WalkOp{.kind = K::Zero, .node = &p});
        }
    }
};

// Groups of keys by position, for the failure table: an attempt looks up keys at the positions
// just past its start, so its lookups meet a few groups of adjacent memory, where one hash table
// over every key of a long input scattered them far past the caches and each lookup cost more the
// longer the input. A group is dropped whole once the attempts have gone past its position.
template <class Group>
class ByPosition {
public:
    // The group at `pos`, made when there is none.
    Group& at(uint32_t pos) {
        if (pos >= group_of_.size()) group_of_.resize(std::max<size_t>(pos + 1, 2 * group_of_.size()), 0);
        if (group_of_[pos] == 0) group_of_[pos] = new_group();
        low_ = std::min(low_, pos);
        return groups_[group_of_[pos] - 1];
    }
    // The group at `pos`, or none.
    Group* find(uint32_t pos) {
        return pos < group_of_.size() && group_of_[pos] != 0 ? &groups_[group_of_[pos] - 1] : nullptr;
    }
    // Drops the groups below `pos`; returns how many keys they held.
    size_t erase_below(size_t pos) {
        size_t held = 0;
        const size_t end = std::min(pos, group_of_.size());
        for (size_t p = low_; p < end; ++p) {
            if (group_of_[p] == 0) continue;
            Group& g = groups_[group_of_[p] - 1];
            held += g.held();
            // Its memory is kept for the next position that needs a group.
            g.clear();
            free_.push_back(group_of_[p]);
            group_of_[p] = 0;
        }
        low_ = static_cast<uint32_t>(std::max<size_t>(low_, end));
        return held;
    }
    void clear() {
        group_of_.clear();
        groups_.clear();
        free_.clear();
        low_ = UINT32_MAX;
    }

private:
    uint32_t new_group() {
        if (free_.empty()) {
            groups_.emplace_back();
            return static_cast<uint32_t>(groups_.size());
        }
        const uint32_t g = free_.back();
        free_.pop_back();
        return g;
    }

    std::vector<uint32_t> group_of_;  // per position, its group + 1; 0 for none
    std::vector<Group> groups_;
    std::vector<uint32_t> free_;  // groups no position holds
    uint32_t low_ = UINT32_MAX;  // no group lies below this position
};

// Within a group, past this many keys a table of the group's own finds them.
constexpr size_t SCANNED_KEYS = 16;

// Entry indices + 1 by hash, linear probing, for a group past SCANNED_KEYS.
struct GroupTable {
    std::vector<uint32_t> slots;

    bool empty() const { return slots.empty(); }
    // Calls `same(index)` along the key's run until it answers true; that index, or none.
    template <class Same>
    std::optional<uint32_t> find(uint64_t hash, Same same) const {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
            if (same(slots[i] - 1)) return slots[i] - 1;
        }
        return std::nullopt;
    }
    void place(uint32_t index, uint64_t hash) {
        const size_t mask = slots.size() - 1;
        size_t at = hash & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = index + 1;
    }
    // After entry `index` (hashed `hash` by `hash_of`) was added to `count` entries.
    template <class HashOf>
    void added(uint32_t index, uint64_t hash, size_t count, HashOf hash_of) {
        if (count <= SCANNED_KEYS) return;
        if (2 * count <= slots.size()) {
            place(index, hash);
            return;
        }
        slots.assign(std::bit_ceil(std::max<size_t>(64, 4 * count)), 0);
        for (uint32_t i = 0; i < count; ++i) place(i, hash_of(i));
    }
};

uint64_t mix_key(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return k;
}

// The packed keys of the failure table (nonzero 64-bit words), met in the millions over a long
// input: a group of words per position, where a node per key would cost more than the walk.
class FlatKeys {
public:
    // The keys held, those taken out again included, until their position is dropped.
    size_t size() const { return count_; }
    // Adds the key at its position; false when it was there.
    bool insert(uint64_t key, uint32_t pos) {
        Group& g = groups_.at(pos);
        if (g.find(key)) return false;
        g.keys.push_back(key);
        const auto i = static_cast<uint32_t>(g.keys.size() - 1);
        g.table.added(i, mix_key(key), g.keys.size(), [&](uint32_t k) { return mix_key(g.keys[k]); });
        ++count_;
        return true;
    }
    void erase(uint64_t key, uint32_t pos) {
        Group* g = groups_.find(pos);
        if (g == nullptr) return;
        // Zero is no key: the word stays in the group's table and matches nothing.
        if (const auto i = g->find(key)) g->keys[*i] = 0;
    }
    // Drops every key at a position below `pos`.
    void erase_below(size_t pos) { count_ -= groups_.erase_below(pos); }
    void clear() {
        groups_.clear();
        count_ = 0;
    }

private:
    struct Group {
        std::vector<uint64_t> keys;
        GroupTable table;

        std::optional<uint32_t> find(uint64_t key) const {
            if (table.empty()) {
                for (uint32_t i = 0; i < keys.size(); ++i) {
                    if (keys[i] == key) return i;
                }
                return std::nullopt;
            }
            return table.find(mix_key(key), [&](uint32_t i) { return keys[i] == key; });
        }
        size_t held() const { return keys.size(); }
        void clear() {
            keys.clear();
            table.slots.clear();
        }
    };
    ByPosition<Group> groups_;
    size_t count_ = 0;
};

// A position's byte-string keys, their bytes side by side, found by hash. `Entry` holds the key's
// `hash`, `offset` into the bytes and `len`, and whatever a table keeps beside each key.
template <class Entry>
struct TextGroup {
    std::vector<Entry> entries;
    std::string bytes;
    GroupTable table;

    std::optional<uint32_t> find(std::string_view key, uint64_t h) const {
        const auto same = [&](uint32_t i) {
            const Entry& e = entries[i];
            return e.hash == h && e.len == key.size() && bytes.compare(e.offset, e.len, key) == 0;
        };
        if (table.empty()) {
            for (uint32_t i = 0; i < entries.size(); ++i) {
                if (same(i)) return i;
            }
            return std::nullopt;
        }
        return table.find(h, same);
    }
    // Adds a key not held, with `e`'s other fields; its index.
    uint32_t add(std::string_view key, uint64_t h, Entry e) {
        const auto i = static_cast<uint32_t>(entries.size());
        e.hash = h;
        e.offset = static_cast<uint32_t>(bytes.size());
        e.len = static_cast<uint32_t>(key.size());
        entries.push_back(e);
        bytes.append(key);
        table.added(i, h, entries.size(), [&](uint32_t k) { return entries[k].hash; });
        return i;
    }
    size_t held() const { return entries.size(); }
    void clear() {
        entries.clear();
        bytes.clear();
        table.slots.clear();
    }
};

// The failure table's longer keys: byte strings that open with a place and a position
// (`KeyWriter`), their bytes side by side in a group per position, found by hash.
class TextKeys {
public:
    // Where a key is: its position and its index in that position's group.
    struct Handle {
        uint32_t pos = 0;
        uint32_t entry = 0;
    };

    // The keys held, those taken out again included, until their position is dropped.
    size_t size() const { return count_; }
    // Adds the key (opening with its place and position); false when it was there.
    bool insert(std::string_view key, uint32_t pos, Handle& at) {
        Group& g = groups_.at(pos);
        const uint64_t h = hash(key);
        if (g.find(key, h)) return false;
        at = Handle{pos, g.add(key, h, Entry{})};
        ++count_;
        return true;
    }
    // The bytes of a key held (not erased).
    std::string_view text(Handle at) {
        const Group& g = *groups_.find(at.pos);
        const Entry& e = g.entries[at.entry];
        return std::string_view(g.bytes).substr(e.offset, e.len);
    }
    void erase(Handle at) {
        Group* g = groups_.find(at.pos);
        // An erased entry's length matches no key; it stays in the group's table.
        if (g != nullptr && at.entry < g->entries.size()) g->entries[at.entry].len = GONE;
    }
    // Drops every key at a position below `pos`.
    void erase_below(size_t pos) { count_ -= groups_.erase_below(pos); }
    void clear() {
        groups_.clear();
        count_ = 0;
    }

private:
    static constexpr uint32_t GONE = UINT32_MAX;  // the length of an erased entry

    struct Entry {
        uint64_t hash;
        uint32_t offset, len;
    };
    using Group = TextGroup<Entry>;

    friend class KeyEnds;
    static uint64_t hash(std::string_view key) {
        uint64_t h = 0xcbf29ce484222325ull;
        size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = (std::rotl(h, 5) ^ w) * 0x517cc1b727220a95ull;
        }
        uint64_t w = 0;
        std::memcpy(&w, key.data() + i, key.size() - i);
        h = (std::rotl(h, 5) ^ w ^ key.size()) * 0x517cc1b727220a95ull;
        // A product's low bits see only the low bits of what it multiplied, and a group's table
        // reads the low bits: keys of one position that differ only in a high byte (a count's
        // class) all fell in one run of slots, a probe along all of them at every key. Every bit
        // of the hash now moves every bit of the slot.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        return h ^ (h >> 33);
    }

    ByPosition<Group> groups_;
    size_t count_ = 0;
};

// Places inside an atomic group whose outcome is its end alone, by their failure key (a packed
// key's eight bytes, or a longer key's text), with the end the group's walk reached from there.
// The group's first end from a place depends on the place's key alone, as its failures do, so
// the attempts of a scan that enter the group at every start of a run meet the way the first
// attempt took one place after their own start and jump to its end: each place is walked once,
// not once per start behind it.
class KeyEnds {
public:
    size_t size() const { return count_; }
    std::optional<uint32_t> find(std::string_view key, uint32_t pos) {
        const Group* g = groups_.find(pos);
        if (g == nullptr) return std::nullopt;
        const auto i = g->find(key, TextKeys::hash(key));
        if (!i) return std::nullopt;
        return g->entries[*i].end;
    }
    void insert(std::string_view key, uint32_t pos, uint32_t end) {
        Group& g = groups_.at(pos);
        const uint64_t h = TextKeys::hash(key);
        if (g.find(key, h)) return;
        Entry e{};
        e.end = end;
        (void)g.add(key, h, e);
        ++count_;
    }
    void erase_below(size_t pos) { count_ -= groups_.erase_below(pos); }
    void clear() {
        groups_.clear();
        count_ = 0;
    }

private:
    struct Entry {
        uint64_t hash;
        uint32_t offset, len, end;
    };
    using Group = TextGroup<Entry>;
    ByPosition<Group> groups_;
    size_t count_ = 0;
};

// A key as entered, in one word: packed (program counter, position, the count of fresh passes
// and up to four small loop counts, the top bit set), or where a longer one's text is kept (its
// position above its index in that position's group, the top bit clear). A walk that goes on
// through the whole input enters a key at every place it passes before it lets any go, and a
// list three words an entry outgrew the caches an input earlier than the table it stands for.
struct EnteredKey {
    uint64_t word = 0;

    static constexpr uint32_t ENTRY_BITS = 31;
    static EnteredKey packed_key(uint64_t packed) { return EnteredKey{packed}; }
    static EnteredKey text_key(TextKeys::Handle at) {
        if (at.entry >> ENTRY_BITS != 0) fatal(WALK_ENTRY_MSG);
        return EnteredKey{uint64_t{at.pos} << ENTRY_BITS | at.entry};
    }
    bool is_text() const { return word >> 63 == 0; }
    uint64_t packed() const { return word; }
    TextKeys::Handle text() const {
        return TextKeys::Handle{static_cast<uint32_t>(word >> ENTRY_BITS),
                                static_cast<uint32_t>(word & ((uint64_t{1} << ENTRY_BITS) - 1))};
    }
};

constexpr uint32_t PACKED_PC_BITS = 16;
constexpr uint32_t PACKED_FRESH_BITS = 7;
constexpr uint32_t PACKED_COUNTS = 4;  // counted loops around, two bits each
static_assert(1 + 2 * PACKED_COUNTS + PACKED_FRESH_BITS + 32 + PACKED_PC_BITS == 64);

uint32_t packed_position(uint64_t packed) { return static_cast<uint32_t>(packed >> PACKED_PC_BITS); }

// From which start on a node surely has no end past its start (`still`), and from which on it
// surely has none at all (`dead`); SIZE_MAX: not known for any start.
struct NoEndsFrom {
    size_t still = SIZE_MAX;
    size_t dead = SIZE_MAX;
};

// The bounds from the last token each atom can take: a sequence is dead from where any item is,
// and still where every item is, or where one is dead. Such a pattern whose repetitions nest is
// asked, at every start, where it ends: on the vectors or as ends by position that costs up to
// the square of the input per start, where a token every way needs is found nowhere ahead of
// most starts (`('w1')` after `(\U || (\w??){4294967295})`, say). Each atom is looked for once
// per input, from its end back to its last token, and answers every start.
NoEndsFrom no_ends_from(const ast::Pattern& node, const Ctx& ctx) {
    using P = ast::Pattern;
    if (node.max_tokens() == std::optional<size_t>{0}) return NoEndsFrom{0, SIZE_MAX};
    return stack::deep([&]() -> NoEndsFrom {
        if (const auto* a = node.as<P::Atom>()) {
            if (node.reads_a_register()) return NoEndsFrom{};
            if (ctx.limit > ctx.tokens.size()) fatal(WALK_POSITION_MSG);
            const bool spaces = reads_whitespace(a->atom);
            size_t dead = 0, asked = 0;
            // An end from a whitespace token comes from the token past it, which is asked first.
            for (size_t i = ctx.limit; i-- > 0;) {
                if (!spaces && ctx.tokens[i].kind.is(token::KindTag::Whitespace)) continue;
                ++asked;
                if (match_atom(a->atom, ctx, State{empty_env::EMPTY(), i, Rank(), nullptr})) {
                    dead = i + 1;
                    break;
                }
            }
            work::add(asked);
            return NoEndsFrom{dead, dead};
        }
        if (const auto* c = node.as<P::Concat>()) {
            NoEndsFrom out{0, SIZE_MAX};
            for (const P& item : c->items) {
                const NoEndsFrom got = no_ends_from(item, ctx);
                out.still = std::max(out.still, got.still);
                out.dead = std::min(out.dead, got.dead);
            }
            out.still = std::min(out.still, out.dead);
            return out;
        }
        if (const auto* a = node.as<P::Alt>()) {
            // A long list of literals is not looked for word by word.
            if (a->word_list() != nullptr) return NoEndsFrom{};
            NoEndsFrom out{0, 0};
            for (const P& item : a->items) {
                const NoEndsFrom got = no_ends_from(item, ctx);
                out.still = std::max(out.still, got.still);
                out.dead = std::max(out.dead, got.dead);
            }
            return out;
        }
        // An atomic group keeps some of its body's ends.
        if (const auto* b = node.as<P::Bind>()) return no_ends_from(*b->sub, ctx);
        if (const auto* g = node.as<P::Atomic>()) return no_ends_from(*g->sub, ctx);
        if (const auto* r = node.as<P::Plus>()) return no_ends_from(*r->sub, ctx);
        // Passes that each end where they started leave a repetition there.
        if (const auto* r = node.as<P::Star>()) return NoEndsFrom{no_ends_from(*r->sub, ctx).still, SIZE_MAX};
        if (const auto* r = node.as<P::Opt>()) return NoEndsFrom{no_ends_from(*r->sub, ctx).still, SIZE_MAX};
        if (const auto* r = node.as<P::Repeat>()) {
            const NoEndsFrom got = no_ends_from(*r->sub, ctx);
            return NoEndsFrom{got.still, r->min > 0 ? got.dead : SIZE_MAX};
        }
        return NoEndsFrom{};
    });
}

}  // namespace

struct WalkCache {
    const ast::Pattern* pattern = nullptr;
    size_t limit = 0;
    std::span<const std::string> names;
    const AnalysisFields* fields = nullptr;
    const std::vector<std::string>* absent = nullptr;
    // Whether the walk answers the pattern; when not, the cache only remembers that.
    bool answers = false;
    // Where the walk does not answer: whether an attempt's ends by position are asked first
    // (`walk_attempt`).
    bool ends_first = false;
    // Where the walk does not answer: from which start on the pattern surely has no end past its
    // start, and surely none at all (`NoEndsFrom`); and whether it always has one.
    NoEndsFrom no_ends;
    bool always = false;

    std::vector<WalkOp> ops;
    std::vector<WalkLoop> loops;
    // Per position up to the limit, the tokens from it to the limit that are not whitespace; kept
    // where some loop's passes that move each take one (`WalkLoop::moves_take_significant`).
    std::vector<uint32_t> significant_left;
    std::vector<uint32_t> active_from;  // per op, where its loops start in `active`; one more at the end
    std::vector<uint32_t> active;
    // Per op, where the starts of the read binds around it start in `binds`; one more at the end.
    std::vector<uint32_t> bind_from;
    std::vector<uint32_t> binds;
    std::vector<uint32_t> bind_reg;  // per bind variable, as the compiler's
    std::vector<std::vector<CommitBranch>> commits;
    std::vector<std::vector<uint32_t>> longests;
    std::vector<ReachTree> reach;
    // Attempts that needed a nearer end of a longest alternation than the input lets the walk ask
    // for, and went to the vectors: past a few, the rest go there at once.
    size_t handed_over = 0;
    // Whether the walks over this input are held to `WALK_STEPS_PER_TOKEN`; the steps they have
    // taken, and the first start they were given.
    bool budgeted = false;
    uint64_t steps = 0;
    // Whether some loop's passes each take a token that is not whitespace (`room_fails`).
    bool counts_room = false;
    size_t first_start = SIZE_MAX;
    std::vector<bool> meets;  // per op, whether it is entered in the failure table
    // The ends of atomic groups that bind nothing, by (op, position); UINT32_MAX: none.
    std::unordered_map<uint64_t, uint32_t> atomic_ends;
    // The ends such groups reached from the places their ways went through (`KeyEnds`), and per
    // op, whether its group has been walked over this input already.
    KeyEnds group_ends;
    std::vector<bool> group_walked;
    // Whether a committed branch has a way to its end, by (branch, position, registers read).
    std::unordered_map<std::string, bool> probes_known;
    // The call's fields with no register steering: where a longest alternation reads no
    // register, where it ends is asked of the vectors by position alone.
    AnalysisFields unsteered;
    size_t vars = 0;  // two per loop (count, pass start), then one per bind

    // Keys of (place, position, state of the loops around) walked without reaching the end.
    FlatKeys failed_packed;
    TextKeys failed;
    // Keys entered by the walks still running, in order, so that a walk that reaches its end can
    // take out again the keys of the places its way went through.
    std::vector<EnteredKey> entered;
    size_t forget_at = 4096;
    // The furthest position any walk over this input entered a place at: how far an attempt
    // reaches past its start, which a parallel sweep reads to tell whether leaves would each walk
    // that far again with tables of their own.
    size_t furthest_entered = 0;
};

namespace {

bool cache_fits(const WalkCache& c, const ast::Pattern& pattern, const Ctx& ctx) {
    return c.pattern == &pattern && c.limit == ctx.limit && c.names.data() == ctx.names.data() &&
           c.names.size() == ctx.names.size() && c.fields == ctx.fields && c.absent == ctx.absent;
}

std::shared_ptr<WalkCache> build_cache(const ast::Pattern& pattern, const Ctx& ctx) {
    auto c = std::make_shared<WalkCache>();
    c->pattern = &pattern;
    c->limit = ctx.limit;
    c->names = ctx.names;
    c->fields = ctx.fields;
    c->absent = ctx.absent;
    c->unsteered = *ctx.fields;
    c->unsteered.registers_steer = false;
    c->answers = walk_answers(pattern, ctx.limit, !ctx.fields->list_register_ids.empty());
    if (!c->answers && !ctx.steering().any && !pattern.mentions_reset_start() &&
        !pattern.any_node([](const ast::Pattern& n) {
            const auto* k = n.as<ast::Pattern::Anchor>();
            return k != nullptr && k->kind.is<ast::AnchorKind::Resume>();
        })) {
        c->no_ends = no_ends_from(pattern, ctx);
        c->always = ctx.probes->always.of(pattern);
    }
    if (!c->answers) {
        // Not where such a count sits in a node whose ends by position come from running it (an
        // atomic group keeps only its preferred outcome): that would run the count's fixpoint at
        // every start once more, without the shortcuts an attempt takes.
        const auto huge_empty_count = [](const ast::Pattern& n) {
            const auto* r = n.as<ast::Pattern::Repeat>();
            return r != nullptr && r->min > MOST_COUNTED && r->sub->min_tokens() == 0;
        };
        c->ends_first = ctx.limit <= MOST_TOKENS_FOR_NESTED_ENDS && !ctx.steering().any &&
                        pattern.any_node(huge_empty_count) && !pattern.any_node([&](const ast::Pattern& n) {
                            return ends_by_running(n) && n.any_node(huge_empty_count);
                        });
        return c;
    }
    WalkCompiler comp;
    comp.names = ctx.names;
    comp.tokens = ctx.limit;
    comp.fields = ctx.fields;
    comp.steering = ctx.steering();
    comp.probes = ctx.probes;
    comp.emit(pattern);
    comp.push(WalkOp{.kind = WalkOp::Kind::Match});
    comp.active_from.push_back(static_cast<uint32_t>(comp.active.size()));
    comp.bind_from.push_back(static_cast<uint32_t>(comp.binds.size()));
    c->commits = std::move(comp.commits);
    c->longests = std::move(comp.longests);
    c->reach = std::move(comp.reach);
    c->bind_from = std::move(comp.bind_from);
    c->binds = std::move(comp.binds);
    c->bind_reg = std::move(comp.bind_reg);
    c->ops = std::move(comp.ops);
    c->loops = std::move(comp.loops);
    c->budgeted = std::any_of(c->loops.begin(), c->loops.end(), [](const WalkLoop& l) { return l.min > MOST_COUNTED; });
    c->counts_room =
        std::any_of(c->loops.begin(), c->loops.end(), [](const WalkLoop& l) { return l.every_pass_moves; });
    c->active_from = std::move(comp.active_from);
    c->active = std::move(comp.active);
    c->vars = VARS_PER_LOOP * c->loops.size() + comp.bind_vars;
    c->meets = meeting_points(c->ops, c->loops);
    c->group_walked.assign(c->ops.size(), false);
    if (std::any_of(c->loops.begin(), c->loops.end(),
                    [](const WalkLoop& l) { return l.moves_take_significant || l.every_pass_moves; })) {
        if (ctx.limit > ctx.tokens.size()) fatal(WALK_POSITION_MSG);
        c->significant_left.assign(ctx.limit + 1, 0);
        for (size_t i = ctx.limit; i-- > 0;) {
            c->significant_left[i] =
                c->significant_left[i + 1] + (ctx.tokens[i].kind.is(token::KindTag::Whitespace) ? 0 : 1);
        }
    }
    return c;
}

// The bytes of a failure key (or of a committed branch's probe), written field by field: a
// number as its fixed-width bytes, a flag as one byte, a text as its length and then its bytes.
// Keys are compared as bytes, so two are equal exactly when they were written with the same
// fields in the same order; every key opens with a place (an op, or a branch's first op) and a
// position.
class KeyWriter {
public:
    explicit KeyWriter(std::string& bytes) : bytes_(bytes) {}

    void open(uint32_t place, size_t pos) {
        bytes_.clear();
        put(place);
        put(static_cast<uint32_t>(pos));
    }
    template <class T>
    requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void put(T value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put_flag(bool flag) { bytes_.push_back(flag ? 1 : 0); }
    // Between fields of two shapes, so that no key of one shape reads as one of the other.
    void put_marker() { bytes_.push_back('\xff'); }
    void put_text(std::string_view text) {
        put(static_cast<uint32_t>(text.size()));
        bytes_.append(text);
    }

private:
    std::string& bytes_;
};

// A resumption point: the other way of a choice, with the state and the variables as they were,
// and a variable the way sets first (none at UINT32_MAX).
struct Resume {
    uint32_t pc;
    State state;
    size_t trail;
    uint32_t set_var = UINT32_MAX;
    size_t set_value = 0;
    // Set on the entry that stands for the ends, nearer than this one, of the longest alternation
    // at `pc`: they are listed only when the walk comes back to it (`Walker::list_nearer_ends`).
    uint32_t below = UINT32_MAX;
};

class Walker {
public:
    // `exact_registers`: no way jumps to the end a group that binds reached from a place, so the
    // registers of every state are those its way bound (`registers_guessed`).
    Walker(WalkCache& cache, const Ctx& ctx, bool exact_registers = false)
        : c_(cache),
          ctx_(ctx),
          ends_ctx_(ctx),
          steering_(ctx.steering()),
          exact_registers_(exact_registers),
          vars_(cache.vars + 3, 0) {
        ends_ctx_.fields = &cache.unsteered;
    }

    // What the places of a group's way keep: nothing, or the end the group reached from there,
    // which a later way jumps to; the group binds (`Keep::EndsOfBinds`) and such a jump leaves the
    // registers as they stood at the place.
    enum class Keep : uint8_t { Nothing, Ends, EndsOfBinds };

    // The state at the first end reached from `pc` (the pattern's Match, or the Accept of the
    // atomic group whose body starts there), or none. `keep`: the run is such a group's whose end
    // from a place is the same whatever the registers, and the places its way goes through keep
    // the end it reaches.
    std::optional<State> run(uint32_t pc, State s, Keep keep = Keep::Nothing) {
        const size_t base = resumes_.size();
        const size_t entered_base = c_.entered.size();
        const size_t trail_base = trail_.size();
        const size_t first_pos = s.pos;
        const bool records = keep != Keep::Nothing;
        const Keep keep_around = std::exchange(keeping_, keep);
        struct Restore {
            Keep& flag;
            Keep was;
            ~Restore() { flag = was; }
        } restore{keeping_, keep_around};
        work::Tally tally;
        for (;;) {
            ++tally.steps;
            if (c_.budgeted && ++c_.steps > step_budget(s.pos)) {
                gave_up_ = out_of_steps_ = true;
                resumes_.resize(base);
                return std::nullopt;
            }
            if (pc >= c_.ops.size()) fatal(WALK_PC_MSG);
            // The end of the branch a probe asked about (it has a way), or the first end reached
            // (the pattern's Match, a group's Accept), which is the preferred one: the other ways
            // are dropped, and the places this way went through did reach an end.
            Step next = Step::Ends;
            if (pc != stop_) {
                if (c_.meets[pc] && !enter(pc, s)) {
                    next = Step::Fails;
                } else if (known_end_ != NO_KNOWN_END) {
                    // The group's way from this place is known: it ends there.
                    s.pos = std::exchange(known_end_, NO_KNOWN_END);
                    if (keep == Keep::EndsOfBinds) set(guess_var(), 1);
                } else {
                    next = step(c_.ops[pc], pc, s);
                }
            }
            if (next == Step::GoesOn) continue;
            if (next == Step::Ends) {
                resumes_.resize(base);
                if (records) keep_way_end(trail_base, s.pos);
                release_way(entered_base, first_pos, s.pos);
                return s;
            }
            // This way fails here: the latest alternative waiting goes on, as it was.
            for (;;) {
                if (gave_up_) {
                    resumes_.resize(base);
                    return std::nullopt;
                }
                if (resumes_.size() == base) return std::nullopt;
                Resume r = std::move(resumes_.back());
                resumes_.pop_back();
                undo(r.trail);
                if (r.set_var != UINT32_MAX) set(r.set_var, r.set_value);
                if (r.below == UINT32_MAX) {
                    pc = r.pc;
                    s = std::move(r.state);
                    break;
                }
                list_nearer_ends(r);
            }
        }
    }

    // Whether the walk gave its attempt up: it needed the ends by position of a longest
    // alternation on an input too long for them, or it ran out of steps.
    bool gave_up() const { return gave_up_; }
    bool out_of_steps() const { return out_of_steps_; }

    // Whether the way `run` returned jumped over what a group bound: the end it reached is the
    // walk's, its registers are not, and a walk with `exact_registers` gives them.
    bool registers_guessed() const { return vars_[guess_var()] != 0; }

    // The steps the walks over this input may take by now (`WALK_STEPS_PER_TOKEN`).
    uint64_t step_budget(size_t pos) const {
        const size_t covered = std::max(c_.furthest_entered, pos) - std::min(c_.first_start, pos);
        return WALK_STEPS_PER_TOKEN * (uint64_t{covered} + 64);
    }

private:
    enum class Step : uint8_t { GoesOn, Fails, Ends };
    static Step goes_on_if(bool ok) { return ok ? Step::GoesOn : Step::Fails; }

    // One op from the state at `pc`: where the way goes on, `pc` and `s` are where it does, and
    // the other ways the op has wait in `resumes_`, the preferred on top. Inlined into `run`,
    // whose loop it is the body of: as a call of its own it cost the walk a fifth more
    // instructions per op.
    [[gnu::always_inline]] Step step(const WalkOp& op, uint32_t& pc, State& s) {
        using K = WalkOp::Kind;
        switch (op.kind) {
            case K::Atom: return goes_on_if(step_atom(op, pc, s));
            case K::Split: return goes_on_if(step_split(op, pc, s));
            case K::Jmp: pc = op.a; return Step::GoesOn;
            case K::Never: return Step::Fails;
            case K::Zero: return goes_on_if(step_zero(op, pc, s));
            case K::BindOpen:
                set(bind_var(op.a), s.pos >= ctx_.limit ? s.pos : next_significant(ctx_, s.pos));
                ++pc;
                return Step::GoesOn;
            case K::BindClose:
                close_bind(op, s);
                ++pc;
                return Step::GoesOn;
            case K::LoopInit:
                set(count_var(op.a), 0);
                set(start_var(op.a), SIZE_MAX);
                ++pc;
                return Step::GoesOn;
            case K::LoopHead: return goes_on_if(step_loop_head(op, pc, s));
            case K::LoopGo:
                set(start_var(op.a), s.pos);
                if (steering_.any) keep_pass_registers(op.a, s);
                if (c_.loops[op.a].empty_everywhere) set(waiting_var(op.a), resumes_.size());
                ++pc;
                return Step::GoesOn;
            case K::LoopTail: return goes_on_if(step_loop_tail(op, pc, s));
            case K::Atomic: return goes_on_if(step_atomic(op, pc, s));
            case K::Commit: return goes_on_if(step_commit(op, pc, s));
            case K::Words: return goes_on_if(step_words(op, pc, s));
            case K::Longest: return goes_on_if(step_longest(op, pc, s));
            case K::Ends: return goes_on_if(step_ends(op, pc, s));
            case K::EndsAt:
                if (s.pos != vars_[bind_var(op.a)]) return Step::Fails;
                ++pc;
                return Step::GoesOn;
            case K::Outcomes:
            case K::Edits: return goes_on_if(step_outcomes(op, pc, s));
            case K::Accept:
            case K::Match: return Step::Ends;
        }
        fatal(WALK_PC_MSG);
    }

    bool step_atom(const WalkOp& op, uint32_t& pc, State& s) {
        const auto next = atom_step(*op.atom, ctx_, s);
        if (!next) return false;
        s.pos = *next;
        ++pc;
        return true;
    }

    bool step_split(const WalkOp& op, uint32_t& pc, const State& s) {
        resumes_.push_back(Resume{op.b, s, trail_.size()});
        pc = op.a;
        return true;
    }

    // Guards, look-arounds and anchors: the state stays where it stands, or fails.
    bool step_zero(const WalkOp& op, uint32_t& pc, State& s) {
        zero_in_.clear();
        zero_in_.push_back(s);
        zero_width(zero_out_, *op.node, ctx_, std::move(zero_in_));
        const bool kept = !zero_out_.empty();
        if (kept) {
            s = std::move(zero_out_.front());
            ++pc;
        }
        zero_out_.clear();
        return kept;
    }

    // Another pass or the way out, the preferred one taken and the other left waiting.
    bool step_loop_head(const WalkOp& op, uint32_t& pc, const State& s) {
        if (room_fails(pc, s.pos)) return false;
        const WalkLoop& l = c_.loops[op.a];
        const uint64_t done = vars_[count_var(op.a)];
        const bool may_stop = done >= l.min;
        const bool may_go = !l.max || done < *l.max;
        if (!may_stop && !may_go) return false;
        if (l.lazy) {
            if (may_stop) {
                if (may_go) resumes_.push_back(Resume{pc + 1, s, trail_.size()});
                pc = l.exit;
            } else {
                ++pc;
            }
        } else if (may_go) {
            if (may_stop) resumes_.push_back(Resume{l.exit, s, trail_.size()});
            ++pc;
        } else {
            pc = l.exit;
        }
        return true;
    }

    // Whether a loop around `pc` whose every pass takes a token that is not whitespace owes more
    // passes than there are such tokens from `pos` on. Room only shrinks as the way goes on, so
    // no way from here goes through: a greedy run inside such a count stops where the passes
    // after it would no longer fit, instead of running on and coming back a token at a time.
    bool room_fails(uint32_t pc, size_t pos) const {
        if (!c_.counts_room || ctx_.knobs.walk_room_off || pos > ctx_.limit) return false;
        for (uint32_t i = c_.active_from[pc]; i < c_.active_from[pc + 1]; ++i) {
            const WalkLoop& l = c_.loops[c_.active[i]];
            if (!l.every_pass_moves) continue;
            const uint64_t done = vars_[count_var(c_.active[i])];
            if (done >= l.min) continue;
            // At its own head the next pass has not begun; inside a pass, the one under way may
            // already have taken its token.
            const uint64_t owed = l.min - done - (l.head == pc ? 0 : 1);
            if (c_.significant_left[pos] < owed) return true;
        }
        return false;
    }

    bool step_loop_tail(const WalkOp& op, uint32_t& pc, const State& s) {
        const WalkLoop& l = c_.loops[op.a];
        const uint64_t done = vars_[count_var(op.a)];
        const bool took_nothing = s.pos == vars_[start_var(op.a)];
        if (took_nothing && done >= l.min && (!l.max || done < *l.max) && pass_moved_identity(op.a, s)) {
            // A pass that took nothing but bound a register that steers handed on a state the
            // repetition has not met yet: the vectors pass it again, as every new identity, and
            // so does the walk. That pass may take another way (the reads see the new binding),
            // and where it takes nothing again its bindings are the ones the outcome keeps (a
            // greedy repetition prefers the later of two ways to one identity). It cannot go
            // round for ever: a pass that takes nothing only binds to nothing, and once every
            // register it binds holds nothing the state stays as it was.
            set(count_var(op.a), std::min<uint64_t>(done + 1, l.cap));
            pc = op.b;
        } else if (took_nothing && done >= l.min) {
            // A pass that took nothing and left the state as it was ends the repetition once the
            // minimum is met.
            pc = l.exit;
        } else if (took_nothing && l.empty_pass_keeps && !ctx_.knobs.empty_passes_one_by_one) {
            set(count_var(op.a), owed_after_empty_pass(l, op.a, done, s.pos));
            pc = op.b;
        } else {
            set(count_var(op.a), std::min<uint64_t>(done + 1, l.cap));
            pc = op.b;
        }
        return true;
    }

    bool step_atomic(const WalkOp& op, uint32_t& pc, State& s) {
        // A group nested in groups would otherwise walk its body again for every way that reaches
        // it: a walk that ends is taken out of the failure table.
        const uint64_t at = uint64_t{pc} << 32 | static_cast<uint32_t>(s.pos);
        if (op.ends_only) {
            if (const auto known = c_.atomic_ends.find(at); known != c_.atomic_ends.end()) {
                if (known->second == UINT32_MAX) return false;
                s.pos = known->second;
                pc = op.b;
                return true;
            }
        }
        // The places of the group's way keep its end from the second walk of the group on: one
        // walked once (a match from the first start to the input's end) would keep a place a token
        // for no later walk. Where the group binds, a way that jumps there has its registers
        // guessed: only an attempt that matches needs them, and walks again without such jumps.
        Keep keep = Keep::Nothing;
        if (op.ends_by_place && !ctx_.knobs.group_ends_off && c_.group_walked[pc]) {
            keep = op.ends_only ? Keep::Ends : exact_registers_ ? Keep::Nothing : Keep::EndsOfBinds;
        }
        if (op.ends_by_place) c_.group_walked[pc] = true;
        if (op.ends_only) {
            // A greedy run ends where the run the input's memo keeps ends, at once. Not a run whose
            // passes hold a choice over a run of their own, where the group's ends are kept by
            // place: those cost its tokens once, where every outcome of such a pass, made again at
            // every start whose passes fall short of the count, cost the run squared.
            if (const auto end =
                    atomic_run_end(*op.node->as<ast::Pattern::Atomic>()->sub, ctx_, s, ctx_.knobs.group_ends_off)) {
                c_.atomic_ends.emplace(at, *end ? static_cast<uint32_t>(**end) : UINT32_MAX);
                if (!*end) return false;
                s.pos = **end;
                pc = op.b;
                return true;
            }
        }
        // The group's body ends at its Accept whatever ends the walk around it.
        const uint32_t around_stop = std::exchange(stop_, NO_STOP);
        auto inner = stack::deep([&] { return run(pc + 1, s, keep); });
        stop_ = around_stop;
        if (gave_up_) return false;
        if (op.ends_only) c_.atomic_ends.emplace(at, inner ? static_cast<uint32_t>(inner->pos) : UINT32_MAX);
        if (!inner) return false;
        s = std::move(*inner);
        pc = op.b;
        return true;
    }

    // The first branch that has an outcome from here, and only that one.
    bool step_commit(const WalkOp& op, uint32_t& pc, const State& s) {
        const std::vector<CommitBranch>& branches = c_.commits[op.a];
        const auto& items = op.node->as<ast::Pattern::Alt>()->items;
        for (size_t j = 0; j < branches.size(); ++j) {
            if (j + 1 == branches.size() || has_way(branches[j], items[j], s)) {
                pc = branches[j].start;
                return true;
            }
            if (gave_up_) return false;
        }
        return false;
    }

    bool step_words(const WalkOp& op, uint32_t& pc, State& s) {
        const ast::WordList& words = *op.node->as<ast::Pattern::Alt>()->word_list();
        const size_t i = next_significant(ctx_, s.pos);
        if (i >= ctx_.limit || word_list_test(words, ctx_.bytes, ctx_.tokens, i).empty()) return false;
        s.pos = i + 1;
        ++pc;
        return true;
    }

    // Where the walk may not ask for a longest alternation's ends by position: on an input past
    // the length their cost allows.
    bool ends_too_dear() const { return ctx_.limit > MOST_TOKENS_FOR_NESTED_ENDS || ctx_.knobs.short_input_ends_off; }

    // A longest alternation that binds nothing: its ends, furthest first.
    bool step_longest(const WalkOp& op, uint32_t& pc, State& s) {
        if (op.a != 0) {
            // The furthest end from the reach over places; the nearer ones are asked for only when
            // the walk comes back for them, which on most patterns it never does.
            const uint32_t far = furthest(c_.reach[op.a - 1], s.pos);
            if (far != BROKEN) {
                if (far == NO_END) return false;
                if (far > s.pos) resumes_.push_back(Resume{pc, s, trail_.size(), UINT32_MAX, 0, far});
                s.pos = far;
                pc = op.b;
                return true;
            }
        }
        if (ends_too_dear()) {
            gave_up_ = true;
            return false;
        }
        const std::vector<size_t>& ends = ends_from(*op.node, s.pos, ends_ctx_);
        if (ends.empty()) return false;
        // The nearer ends wait their turn, the nearest last.
        for (size_t k = 0; k + 1 < ends.size(); ++k) {
            State other = s;
            other.pos = ends[k];
            resumes_.push_back(Resume{op.b, std::move(other), trail_.size()});
        }
        s.pos = ends.back();
        pc = op.b;
        return true;
    }

    // A longest alternation walked branch by branch: each (end, branch) pair is a way.
    bool step_ends(const WalkOp& op, uint32_t& pc, const State& s) {
        // The ends are asked of the vectors, by position alone as no register steers; a branch is
        // tried at an end only where it can end there.
        const auto& branches = op.node->as<ast::Pattern::Alt>()->items;
        const std::vector<uint32_t>& starts = c_.longests[op.a];
        const std::vector<size_t>& ends = ends_from(*op.node, s.pos, ends_ctx_);
        const uint32_t target = static_cast<uint32_t>(bind_var(op.b));
        // Each branch's ends, looked up once for all the alternation's ends.
        branch_ends_.clear();
        for (const ast::Pattern& branch : branches) branch_ends_.push_back(&ends_from(branch, s.pos, ends_ctx_));
        ways_.clear();
        for (size_t k = ends.size(); k-- > 0;) {
            for (size_t j = 0; j < starts.size(); ++j) {
                const std::vector<size_t>& own = *branch_ends_[j];
                if (std::binary_search(own.begin(), own.end(), ends[k])) ways_.emplace_back(starts[j], ends[k]);
            }
        }
        if (ways_.empty()) return false;
        for (size_t w = ways_.size(); w-- > 1;) {
            resumes_.push_back(Resume{ways_[w].first, s, trail_.size(), target, ways_[w].second});
        }
        set(target, ways_.front().second);
        pc = ways_.front().first;
        return true;
    }

    // An edit group's outcomes, or a longest alternation's from the vectors.
    bool step_outcomes(const WalkOp& op, uint32_t& pc, State& s) {
        outcomes_.clear();
        if (op.kind == WalkOp::Kind::Edits) {
            edit_outcomes(outcomes_, *op.node->as<ast::Pattern::Within>(), ctx_, s);
        } else {
            State from = s;
            from.path = Rank();
            zero_in_.clear();
            zero_in_.push_back(std::move(from));
            advance(outcomes_, *op.node, ctx_, std::move(zero_in_));
        }
        if (outcomes_.empty()) return false;
        // In the order of the bytes the vectors rank them by: the preferred goes on now, the
        // others wait their turn, the least preferred first.
        std::stable_sort(outcomes_.begin(), outcomes_.end(),
                         [](const State& x, const State& y) { return ranked_less(x.path, y.path); });
        for (size_t k = outcomes_.size(); k-- > 1;) {
            outcomes_[k].path = s.path;
            resumes_.push_back(Resume{op.b, std::move(outcomes_[k]), trail_.size()});
        }
        outcomes_.front().path = s.path;
        s = std::move(outcomes_.front());
        pc = op.b;
        return true;
    }

    // The ends of the longest alternation at `r.pc` nearer than `r.below`, waiting their turn,
    // the furthest on top; or the attempt given up where the walk may not ask for them.
    void list_nearer_ends(const Resume& r) {
        if (ends_too_dear()) {
            gave_up_ = true;
            return;
        }
        const WalkOp& op = c_.ops[r.pc];
        const std::vector<size_t>& ends = ends_from(*op.node, r.state.pos, ends_ctx_);
        for (size_t k = 0; k < ends.size() && ends[k] < r.below; ++k) {
            State other = r.state;
            other.pos = ends[k];
            resumes_.push_back(Resume{op.b, std::move(other), trail_.size()});
        }
    }

    static constexpr uint32_t NO_END = UINT32_MAX;
    static constexpr uint32_t UNDER_WAY = UINT32_MAX - 1;
    static constexpr uint32_t BROKEN = UINT32_MAX - 2;

    // A place of a reach over a longest alternation's subtree: a node entered at a position, or
    // left there (`out`), with the number of repetitions around it, innermost first, whose pass
    // has taken nothing yet (such a pass that ends ends its repetition, so no way meets a place
    // again and each is reached once).
    struct Place {
        uint32_t node = 0;
        uint32_t pos = 0;
        uint32_t fresh = 0;
        bool out = false;
    };
    static uint64_t place_key(Place p) {
        return uint64_t{p.node} << (REACH_FRESH_BITS + 33) | uint64_t{p.fresh} << 33 | uint64_t{p.out} << 32 | p.pos;
    }
    static Place place_of(uint64_t key) {
        return Place{static_cast<uint32_t>(key >> (REACH_FRESH_BITS + 33)), static_cast<uint32_t>(key),
                     static_cast<uint32_t>((key >> 33) & ((uint64_t{1} << REACH_FRESH_BITS) - 1)),
                     ((key >> 32) & 1) != 0};
    }
    // Keys are never zero (the flat table's empty slot): the place key of the alternation entered at
    // position 0 is, so every key is stored one more than it.
    static constexpr uint64_t TERMINAL = UINT64_MAX;
    struct ReachNext {
        uint64_t key = 0;  // the place's key plus one, or TERMINAL for an end of the alternation
        uint32_t end = 0;
    };
    struct ReachFrame {
        uint64_t key = 0;
        size_t next = 0, end = 0, begin = 0;
        uint32_t best = NO_END;
    };

    static void further(uint32_t& best, uint32_t got) {
        if (got != NO_END && (best == NO_END || got > best)) best = got;
    }

    // The places a way goes to from `at`, after `reach_next_`'s end; ends of the alternation as
    // terminals. The ways are those the vectors find by position (set_reach.cpp): a node that
    // steers by registers is not in such a subtree, atoms test with no register bound.
    void places_after(const ReachTree& t, Place at) {
        using P = ast::Pattern;
        auto go = [&](Place p) { reach_next_.push_back(ReachNext{place_key(p) + 1, 0}); };
        const P& n = *t.nodes[at.node];
        if (at.out) {
            if (at.node == 0) {
                reach_next_.push_back(ReachNext{TERMINAL, at.pos});
                return;
            }
            const uint32_t up = t.parent[at.node];
            const P& u = *t.nodes[up];
            const bool seq =
                t.shape[up] == ReachTree::Shape::Seq || (t.shape[up] == ReachTree::Shape::Node && u.is<P::Concat>());
            if (seq && t.slot[at.node] + 1 < t.kids[up].size()) {
                go(Place{t.kids[up][t.slot[at.node] + 1], at.pos, at.fresh, false});
            } else if (t.shape[up] == ReachTree::Shape::Owed && at.fresh == 0) {
                // A pass that took tokens: no way meets the count's minimum, another pass is owed.
                go(Place{at.node, at.pos, 1, false});
            } else if (t.repeats(up) && at.fresh == 0) {
                // A pass that took tokens: the repetition stops or makes another.
                go(Place{up, at.pos, 0, true});
                go(Place{at.node, at.pos, 1, false});
            } else if (t.repeats(up)) {
                // A pass that took nothing ends the repetition.
                go(Place{up, at.pos, at.fresh - 1, true});
            } else {
                go(Place{up, at.pos, at.fresh, true});
            }
            return;
        }
        const Place leave{at.node, at.pos, at.fresh, true};
        const std::vector<uint32_t>& kids = t.kids[at.node];
        switch (t.shape[at.node]) {
            case ReachTree::Shape::Node: break;
            case ReachTree::Shape::Seq: go(kids.empty() ? leave : Place{kids[0], at.pos, at.fresh, false}); return;
            case ReachTree::Shape::Maybe:
                go(leave);
                go(Place{kids[0], at.pos, at.fresh, false});
                return;
            case ReachTree::Shape::Loop:
                go(leave);
                go(Place{kids[0], at.pos, at.fresh + 1, false});
                return;
            case ReachTree::Shape::Owed: go(Place{kids[0], at.pos, at.fresh + 1, false}); return;
        }
        if (n.is<P::Empty>()) {
            go(leave);
        } else if (const auto* a = n.as<P::Atom>()) {
            if (const auto next = atom_step(a->atom, ends_ctx_, State{empty_env::EMPTY(), at.pos, Rank(), nullptr}))
                go(Place{at.node, static_cast<uint32_t>(*next), 0, true});
        } else if (n.is<P::Concat>() || n.is<P::Bind>() || n.is<P::Atomic>()) {
            go(kids.empty() ? leave : Place{kids[0], at.pos, at.fresh, false});
        } else if (const auto* alt = n.as<P::Alt>(); alt != nullptr && alt->word_list() != nullptr) {
            const size_t i = next_significant(ends_ctx_, at.pos);
            if (i < ends_ctx_.limit && !word_list_test(*alt->word_list(), ends_ctx_.bytes, ends_ctx_.tokens, i).empty())
                go(Place{at.node, static_cast<uint32_t>(i + 1), 0, true});
        } else if (alt != nullptr && alt->mode == ast::AltMode::Committed) {
            for (size_t j = 0; j < kids.size(); ++j) {
                if (branch_has_end(t, kids[j], at.pos)) {
                    go(Place{kids[j], at.pos, at.fresh, false});
                    break;
                }
            }
        } else if (alt != nullptr) {
            for (uint32_t k : kids) go(Place{k, at.pos, at.fresh, false});
        } else if (n.is<P::Star>()) {
            go(leave);
            go(Place{kids[0], at.pos, at.fresh + 1, false});
        } else if (n.is<P::Plus>()) {
            go(Place{kids[0], at.pos, at.fresh + 1, false});
        } else if (n.is<P::Opt>()) {
            go(leave);
            go(Place{kids[0], at.pos, at.fresh, false});
        } else {
            // Guards, look-arounds and anchors hold or not where the way stands.
            zero_in_.clear();
            zero_in_.push_back(State{empty_env::EMPTY(), at.pos, Rank(), nullptr});
            zero_width(zero_out_, n, ends_ctx_, std::move(zero_in_));
            if (!zero_out_.empty()) go(leave);
            zero_out_.clear();
        }
    }

    static bool kept(const ReachTree& t, uint64_t key) {
        const Place p = place_of(key - 1);
        return p.out ? t.keep_out[p.node] : t.keep_in[p.node];
    }

    bool branch_has_end(const ReachTree& t, uint32_t node, size_t pos) {
        const ast::Pattern& n = *t.nodes[node];
        switch (t.has_end[node]) {
            case ReachTree::HasEnd::Always: return true;
            case ReachTree::HasEnd::FirstAtom: {
                const ast::Pattern& first = n.is<ast::Pattern::Atom>() ? n : n.as<ast::Pattern::Concat>()->items[0];
                return atom_step(first.as<ast::Pattern::Atom>()->atom, ends_ctx_,
                                 State{empty_env::EMPTY(), pos, Rank(), nullptr})
                    .has_value();
            }
            case ReachTree::HasEnd::Ask: break;
        }
        return has_end_from(n, pos, ends_ctx_);
    }

    void open_place(ReachTree& t, uint64_t key) {
        if (kept(t, key)) t.furthest.insert(key, UNDER_WAY);
        WALK_REACH_PLACES += 1;
        // A place reached is a step of the engine's work like a walk's, and tells as a walk's
        // does how far the attempts reach past their starts.
        work::add(1);
        const Place at = place_of(key - 1);
        c_.furthest_entered = std::max<size_t>(c_.furthest_entered, at.pos);
        const size_t begin = reach_next_.size();
        places_after(t, at);
        reach_frames_.push_back(ReachFrame{key, begin, reach_next_.size(), begin, NO_END});
    }

    // The furthest end of the tree's alternation from `pos` (NO_END: none), each place reached
    // once over all the calls on one input: time linear in the input, where its ends by position
    // (every end from every position) grow with its square. BROKEN where the reach met a place
    // again while the place's own reach was under way, which no way should.
    uint32_t furthest(ReachTree& t, size_t pos) {
        const uint32_t got = reach_from(t, pos);
        WALK_REACH_SLOTS += t.furthest.take_looked();
        return got;
    }
    uint32_t reach_from(ReachTree& t, size_t pos) {
        if (t.broken) return BROKEN;
        const uint64_t root = place_key(Place{0, static_cast<uint32_t>(pos), 0, false}) + 1;
        if (const uint32_t* known = t.furthest.find(root)) return *known;
        reach_frames_.clear();
        reach_next_.clear();
        open_place(t, root);
        while (!reach_frames_.empty()) {
            ReachFrame& f = reach_frames_.back();
            if (f.next == f.end) {
                const uint32_t got = f.best;
                if (kept(t, f.key)) t.furthest.insert(f.key, got) = got;
                reach_next_.resize(f.begin);
                reach_frames_.pop_back();
                if (!reach_frames_.empty()) further(reach_frames_.back().best, got);
                continue;
            }
            const ReachNext n = reach_next_[f.next++];
            if (n.key == TERMINAL) {
                further(f.best, n.end);
                continue;
            }
            const uint32_t* known = t.furthest.find(n.key);
            if (known == nullptr) {
                open_place(t, n.key);
            } else if (*known == UNDER_WAY) {
                t.broken = true;
                return BROKEN;
            } else {
                further(f.best, *known);
            }
        }
        return *t.furthest.find(root);
    }

    static constexpr uint32_t NO_STOP = UINT32_MAX;

    // Whether a committed alternation's branch has some way from the state to its end: a walk of
    // the branch alone, which stops at the first end. Where it goes it enters the failure table
    // under the branch's end as well, as failing to reach that end says nothing of the whole
    // pattern's and the other way round. The answer depends on the position and what registers
    // some atom reads hold, and is kept under those. A branch that reads no register is asked of
    // its ends by position instead, where the input is short enough (see `known_kinds`) or the
    // branch takes at most a bounded number of tokens, so that its ends lie near: walked, every
    // place in it is entered again under the end of each committed alternation around it, a cost
    // that grows with the square of their nesting at every position.
    bool has_way(const CommitBranch& branch, const ast::Pattern& node, const State& s) {
        if (branch.sure) return true;
        // Asked of its first atom where that decides, at any length of input: walked to its end
        // from every state, a run of the atom cost the run again per state.
        if (branch.first_atom != nullptr) return atom_step(*branch.first_atom, ctx_, s).has_value();
        if (!branch.reads && (branch.near_ends || ctx_.limit <= MOST_TOKENS_FOR_NESTED_ENDS))
            return has_end_from(node, s.pos, ends_ctx_);
        KeyWriter key_writer(key_);
        key_writer.open(branch.start, s.pos);
        if (steering_.any && branch.reads) put_registers(key_writer, s.registers);
        if (const auto known = c_.probes_known.find(key_); known != c_.probes_known.end()) return known->second;
        std::string key = key_;
        const size_t mark = trail_.size();
        const uint32_t around_stop = std::exchange(stop_, branch.end);
        // The branch's way ends at its end, not at a group's: its places keep no group's end.
        const bool found = stack::deep([&] { return run(branch.start, s).has_value(); });
        stop_ = around_stop;
        undo(mark);
        if (gave_up_) return false;
        c_.probes_known.emplace(std::move(key), found);
        return found;
    }

    static size_t count_var(uint32_t loop) { return VARS_PER_LOOP * size_t{loop}; }
    static size_t start_var(uint32_t loop) { return VARS_PER_LOOP * size_t{loop} + 1; }
    // The alternatives waiting when the pass began: with no more at its end, the pass's way was
    // the last its body had.
    static size_t waiting_var(uint32_t loop) { return VARS_PER_LOOP * size_t{loop} + 2; }
    static size_t pass_registers_var(uint32_t loop) { return VARS_PER_LOOP * size_t{loop} + 3; }
    size_t bind_var(uint32_t var) const { return VARS_PER_LOOP * c_.loops.size() + var; }
    // The variable the marks of places on a group's way stand under on the trail (`on_way`); the
    // walk reads it nowhere else.
    size_t way_var() const { return c_.vars; }
    // Set on the trail where a way jumped over what a group binds (`registers_guessed`).
    size_t guess_var() const { return c_.vars + 1; }
    // How many of `pass_registers_` the way being walked still uses: those past it belong to ways
    // that were given up, and the next pass to keep its registers takes their room.
    size_t pass_registers_top_var() const { return c_.vars + 2; }

    // Keeps the registers the loop's pass is given, for `pass_moved_identity`.
    void keep_pass_registers(uint32_t loop, const State& s) {
        const size_t used = vars_[pass_registers_top_var()];
        if (pass_registers_.size() > used)
            pass_registers_.erase(pass_registers_.begin() + static_cast<ptrdiff_t>(used), pass_registers_.end());
        pass_registers_.push_back(s.registers);
        set(pass_registers_top_var(), pass_registers_.size());
        set(pass_registers_var(loop), pass_registers_.size());
    }

    void set(size_t var, size_t value) {
        trail_.emplace_back(var, vars_[var]);
        vars_[var] = value;
    }
    void undo(size_t mark) {
        while (trail_.size() > mark) {
            vars_[trail_.back().first] = trail_.back().second;
            trail_.pop_back();
        }
    }

    void close_bind(const WalkOp& op, State& s) {
        size_t start = 0, end = 0;
        if (op.one_atom) {
            const token::Token& t = ctx_.tokens[s.pos - 1];
            start = t.start;
            end = t.end;
        } else {
            const size_t f = vars_[bind_var(op.a)];
            if (s.pos > f) {
                start = ctx_.tokens[f].start;
                end = ctx_.tokens[s.pos - 1].end;
            }
        }
        record_binding(s, op.reg, start, end, op.list);
    }

    // Whether the loop's pass under way hands on a state of another identity than the one it was
    // given, by the registers that steer, as the vectors tell states apart (the position aside).
    bool pass_moved_identity(uint32_t loop, const State& s) const {
        const size_t k = vars_[pass_registers_var(loop)];
        if (!steering_.any || k == 0 || k > pass_registers_.size()) return false;
        const State given{pass_registers_[k - 1], s.pos, {}, {}};
        return !same_identity(given, s, steering_);
    }

    // Enters the place in the failure table; false when it is there already (walked before from
    // the same position with the same loops, without reaching the end).
    bool enter(uint32_t pc, const State& s) {
        const size_t pos = s.pos;
        c_.furthest_entered = std::max(c_.furthest_entered, pos);
        const bool plain = !steering_.any && stop_ == NO_STOP && c_.bind_from[pc] == c_.bind_from[pc + 1];
        if (auto packed = plain ? packed_key(pc, pos) : std::nullopt) {
            if (keeping_ != Keep::Nothing && end_known(packed_text(*packed), pos)) return true;
            if (!c_.failed_packed.insert(*packed, static_cast<uint32_t>(pos))) return false;
            c_.entered.push_back(EnteredKey::packed_key(*packed));
            on_way();
            WALK_PLACES_ENTERED += 1;
            return true;
        }
        // The place, the position and the branch end a probe walks to; then which loops around
        // have taken nothing on their pass yet (how many innermost, or a flag per loop), each
        // counted loop's count class, the registers that steer, and where each read bind began.
        KeyWriter key(key_);
        key.open(pc, pos);
        key.put(stop_);
        const uint32_t from = c_.active_from[pc], to = c_.active_from[pc + 1];
        if (const auto fresh = fresh_passes(pc, pos)) {
            key.put(static_cast<uint16_t>(std::min<uint32_t>(*fresh, UINT16_MAX)));
        } else {
            key.put_marker();
            for (uint32_t i = from; i < flagged_end(pc); ++i) key.put_flag(vars_[start_var(c_.active[i])] == pos);
        }
        for (uint32_t i = from; i < to; ++i) {
            const uint32_t l = c_.active[i];
            if (count_matters(l, pc)) key.put(count_class(c_.loops[l], vars_[count_var(l)], pos));
        }
        if (steering_.any) put_registers(key, s.registers);
        for (uint32_t i = c_.bind_from[pc]; i < c_.bind_from[pc + 1]; ++i) key.put(bind_class(c_.binds[i], pos));
        // Whether each loop around, on a pass that has taken nothing, has bound a register that
        // steers anew: its pass goes round again where one that has not ends the loop, so the
        // same place of the next pass, reached with the same registers, is another place.
        // (A register steers only where some atom reads one, and then the key is never packed.)
        if (steering_.any) {
            for (uint32_t i = from; i < flagged_end(pc); ++i) {
                const uint32_t l = c_.active[i];
                key.put_flag(vars_[start_var(l)] == pos && pass_moved_identity(l, s));
            }
        }
        if (keeping_ != Keep::Nothing && end_known(key_, pos)) return true;
        TextKeys::Handle at;
        if (!c_.failed.insert(key_, static_cast<uint32_t>(pos), at)) return false;
        c_.entered.push_back(EnteredKey::text_key(at));
        on_way();
        WALK_PLACES_ENTERED += 1;
        return true;
    }

    static std::string_view packed_text(const uint64_t& packed) {
        return std::string_view(reinterpret_cast<const char*>(&packed), sizeof packed);
    }

    // Whether the group being walked is known to end somewhere from the place with this key:
    // `known_end_` then holds where.
    bool end_known(std::string_view key, size_t pos) {
        const std::optional<uint32_t> end = c_.group_ends.find(key, static_cast<uint32_t>(pos));
        if (!end) return false;
        known_end_ = *end;
        return true;
    }

    // The place just entered lies on the way being walked until the walk comes back past it: a
    // mark on the trail, which a way that fails takes off with the rest of its trail.
    void on_way() {
        if (keeping_ != Keep::Nothing) trail_.emplace_back(way_var(), c_.entered.size() - 1);
    }

    // The group's walk ended at `end`: every place still marked on its way reaches that end first.
    // The marks are spent, so the walk of a group around this one keeps none of these places.
    void keep_way_end(size_t trail_base, size_t end) {
        for (size_t i = trail_base; i < trail_.size(); ++i) {
            auto& [var, entry] = trail_[i];
            if (var != way_var() || entry == SPENT) continue;
            const EnteredKey k = c_.entered[entry];
            if (k.is_text()) {
                const TextKeys::Handle at = k.text();
                c_.group_ends.insert(c_.failed.text(at), at.pos, static_cast<uint32_t>(end));
            } else {
                const uint64_t packed = k.packed();
                c_.group_ends.insert(packed_text(packed), packed_position(packed), static_cast<uint32_t>(end));
            }
            entry = SPENT;
        }
    }

    // What of where a read bind began can still change the way on. A register read only against
    // one token's text, whose binding already spans more bytes than the input's longest token,
    // fails every read whatever it ends up holding: every such start goes alike (`WIDE_BIND`), so
    // the places inside `((=a | a?){100000}:a)+` are walked once, not once per start.
    uint64_t bind_class(uint32_t var, size_t pos) const {
        const uint64_t first = vars_[bind_var(var)];
        const uint32_t reg = c_.bind_reg[var];
        if (reg == NOT_A_REGISTER || first >= pos || pos > ctx_.tokens.size()) return first;
        if (steering_.how(static_cast<uint16_t>(reg)) != Steering::BY_TOKEN_TEXT) return first;
        const size_t width = ctx_.tokens[pos - 1].end - ctx_.tokens[first].start;
        return width > steering_.longest_token ? WIDE_BIND : first;
    }

    // The loops around a place whose pass takes part in its key: all of them but, at a loop's own
    // head, that loop (its last pass is over and only its count matters). Their end in `active`.
    uint32_t flagged_end(uint32_t pc) const {
        const uint32_t to = c_.active_from[pc + 1];
        return c_.ops[pc].kind == WalkOp::Kind::LoopHead ? to - 1 : to;
    }

    // The loops around, outermost first, whose pass has taken nothing yet: they stand innermost
    // (a pass starts inside the pass around it), so their number says which they are. None when
    // they do not stand so, and the key lists each loop instead.
    std::optional<uint32_t> fresh_passes(uint32_t pc, size_t pos) const {
        uint32_t fresh = 0;
        for (uint32_t i = c_.active_from[pc]; i < flagged_end(pc); ++i) {
            if (vars_[start_var(c_.active[i])] == pos) {
                ++fresh;
            } else if (fresh > 0) {
                return std::nullopt;
            }
        }
        return fresh;
    }

    // Whether the loop's count goes into the keys of places at `pc`. Inside the body of a loop of
    // one pass at most (an optional item) the count is always 0: it tells nothing there, and left
    // out it leaves room in a one-word key for the loops around, where a nest of optional items
    // would otherwise key every place by its text.
    bool count_matters(uint32_t l, uint32_t pc) const {
        const WalkLoop& loop = c_.loops[l];
        return loop.counted && !(loop.max && *loop.max <= 1 && pc != loop.head);
    }

    // What of a loop's count can still change the way on. Past the minimum, every further pass
    // takes a token (one that takes none ends the loop), so once the passes left to the maximum
    // are at least the tokens left, the maximum is out of reach and every such count goes alike.
    uint64_t count_class(const WalkLoop& l, uint64_t done, size_t pos) const {
        const size_t left = ctx_.limit > pos ? ctx_.limit - pos : 0;
        if (l.max && done >= l.min && *l.max - done >= left) return UINT64_MAX;
        // Inside a pass, the passes after it are one fewer than those owed: only those can be
        // the empty one that is dropped or repeated.
        if (l.empty_pass_keeps && !ctx_.knobs.empty_passes_one_by_one && done < l.min &&
            l.min - done > moving_passes(l, pos) + 1) {
            return FAR_FROM_MIN;
        }
        return done;
    }

    // The most passes of the loop from `pos` on that take something: one per token left, or per
    // token that is not whitespace where only those are taken. Bounding it closely keeps the
    // counts told apart few: a pass that takes one word and the space after it lowers what is
    // owed by one and the whitespace-blind bound by two, and the count falls into
    // `FAR_FROM_MIN` again, where a pass per word keeps it at one count per position.
    size_t moving_passes(const WalkLoop& l, size_t pos) const {
        if (pos >= ctx_.limit) return 0;
        if (l.moves_take_significant) return c_.significant_left[pos];
        return ctx_.limit - pos;
    }

    // The count after a pass of such a loop that took nothing, below its minimum. The pass handed
    // back the state it was given, and a way on from it makes at most `left` passes that move.
    // So with more than `left` passes owed, one of them is empty and can be dropped or repeated:
    // whether a way goes through is the same for every such count (`FAR_FROM_MIN`), and for
    // `left` owed too, from here. The ways this pass preferred to the empty one moved, and fail
    // alike at every count that owes `left` or more, as they failed at this one; so the preferred
    // way on is empty passes until `left` are owed, then whatever the walk finds from there. The
    // walk jumps there instead of making what may be billions of empty passes; there the count
    // has a class of its own, so the walk does not meet the place it jumped from again.
    //
    // Where the body can take nothing from every state, a way with fewer passes owed can always be
    // made one with more by an empty pass: from any place, fewer owed never goes through where
    // more did not. The ways this pass preferred to the empty one then fail at every later count
    // too; and where no alternative is left waiting in the pass, the empty way was its last. The
    // preferred way on is then empty passes up to the minimum, and the walk jumps right there.
    uint64_t owed_after_empty_pass(const WalkLoop& l, uint32_t loop, uint64_t done, size_t pos) const {
        if (l.empty_everywhere && resumes_.size() == vars_[waiting_var(loop)]) return l.min;
        const size_t left = moving_passes(l, pos);
        const uint64_t near = l.min > left ? l.min - left : 0;
        return std::min<uint64_t>(std::max<uint64_t>(done + 1, near), l.cap);
    }

    // The registers some atom reads, as the vectors tell states apart by them: by text where only
    // the text is read (a register with none fails every read, bound or not), else by span.
    void put_registers(KeyWriter& key, const Registers& regs) const {
        for (const RegEntry& e : regs.entries()) {
            if (!steering_.steers(e.id, e.start, e.end)) continue;
            key.put(e.id);
            if (Steering::by_text(steering_.how(e.id))) {
                if (e.end > ctx_.bytes.size()) fatal(WALK_REGISTER_MSG);
                key.put_text(ctx_.bytes.substr(e.start, e.end - e.start));
            } else {
                key.put(uint64_t{e.start});
                key.put(uint64_t{e.end});
            }
        }
    }

    // The key in one word, where the program counter is small, at most four loops around count
    // (none past two but out of reach of its maximum) and the passes that have taken nothing yet
    // are the innermost few.
    std::optional<uint64_t> packed_key(uint32_t pc, size_t pos) const {
        if (pc >= (uint32_t{1} << PACKED_PC_BITS)) return std::nullopt;
        const auto fresh_count = fresh_passes(pc, pos);
        if (!fresh_count || *fresh_count >= (uint32_t{1} << PACKED_FRESH_BITS)) return std::nullopt;
        const uint64_t fresh = *fresh_count;
        uint64_t counts = 0;
        uint32_t counted = 0;
        for (uint32_t i = c_.active_from[pc]; i < c_.active_from[pc + 1]; ++i) {
            const uint32_t l = c_.active[i];
            if (!count_matters(l, pc)) continue;
            // Two bits a count: 0 to 2 as they are, 3 for a count past reaching the maximum.
            const uint64_t count = count_class(c_.loops[l], vars_[count_var(l)], pos);
            if (counted == PACKED_COUNTS || (count > 2 && count != UINT64_MAX)) return std::nullopt;
            counts |= (count == UINT64_MAX ? 3 : count) << (2 * counted++);
        }
        return uint64_t{1} << 63 | counts << (PACKED_PC_BITS + 32 + PACKED_FRESH_BITS) |
               fresh << (PACKED_PC_BITS + 32) | uint64_t{static_cast<uint32_t>(pos)} << PACKED_PC_BITS | pc;
    }

    // The walk entered since `entered_base` reached an end at `end`: the keys of positions up to
    // it may lie on its way, and are taken out; those past it were walked to no end.
    void release_way(size_t entered_base, size_t first, size_t end) {
        size_t kept = entered_base;
        for (size_t i = entered_base; i < c_.entered.size(); ++i) {
            const EnteredKey k = c_.entered[i];
            const uint32_t pos = k.is_text() ? k.text().pos : packed_position(k.packed());
            if (pos < first || pos > end) {
                c_.entered[kept++] = k;
            } else if (k.is_text()) {
                c_.failed.erase(k.text());
            } else {
                c_.failed_packed.erase(k.packed(), pos);
            }
        }
        c_.entered.resize(kept);
    }

    WalkCache& c_;
    const Ctx& ctx_;
    Ctx ends_ctx_;  // for the ends of longest alternations and committed branches that read no register
    const Steering steering_;
    const bool exact_registers_;
    std::vector<size_t> vars_;
    std::vector<std::pair<size_t, size_t>> trail_;
    // The registers each loop's pass under way was given, where some register steers.
    std::vector<Registers> pass_registers_;
    std::vector<Resume> resumes_;
    std::vector<State> zero_in_, zero_out_;
    std::vector<State> outcomes_;  // of an edit group or a longest alternation, from one state
    std::vector<std::pair<uint32_t, size_t>> ways_;  // (branch start, end) of a longest alternation
    std::vector<const std::vector<size_t>*> branch_ends_;  // per branch of a longest alternation
    // Where the walk running now ends besides an Accept or the Match: the end of the committed
    // branch a probe asks about, or none.
    uint32_t stop_ = NO_STOP;
    // What the places of the run under way keep (`run`), and the end of the group found known at
    // the place just entered, if any.
    Keep keeping_ = Keep::Nothing;
    static constexpr uint32_t NO_KNOWN_END = UINT32_MAX;
    static constexpr size_t SPENT = SIZE_MAX;
    uint32_t known_end_ = NO_KNOWN_END;
    std::string key_;
    bool gave_up_ = false;
    bool out_of_steps_ = false;
    std::vector<ReachFrame> reach_frames_;
    std::vector<ReachNext> reach_next_;
};

}  // namespace

constinit thread_local uint64_t WALK_PLACES_ENTERED = 0;
constinit thread_local uint64_t WALK_REACH_PLACES = 0;
constinit thread_local uint64_t WALK_HANDED_OVER = 0;
constinit thread_local uint64_t WALK_REGISTERS_WALKED_AGAIN = 0;
constinit thread_local uint64_t WALK_REACH_SLOTS = 0;

bool walk_never_answers(const ast::Pattern& pattern) {
    size_t again = 0;
    const bool huge_empty_count = pattern.any_node([&](const ast::Pattern& n) {
        again += runs_again(n) ? 1 : 0;
        const auto* r = n.as<ast::Pattern::Repeat>();
        return r != nullptr && r->min > MOST_COUNTED && r->sub->min_tokens() == 0;
    });
    return !huge_empty_count && again <= 1 && !atomic_over_repetition(pattern);
}

size_t furthest_walked(const WalkCache* cache) { return cache != nullptr ? cache->furthest_entered : 0; }

bool walk_answers(const ast::Pattern& pattern, std::optional<size_t> tokens, bool lists) {
    return (repetition_depth(pattern) >= 2 || atomic_over_repetition(pattern)) && known_kinds(pattern, tokens, lists);
}

std::optional<std::optional<State>> walk_attempt(const ast::Pattern& pattern, const Ctx& ctx, size_t start) {
    if (ctx.knobs.walk_off || ctx.probes == nullptr || ctx.tokens.size() >= UINT32_MAX) return std::nullopt;
    if (ctx.fields != nullptr && ctx.fields->walk_never) return std::nullopt;
    std::shared_ptr<WalkCache>& slot = ctx.probes->walk;
    if (!slot || !cache_fits(*slot, pattern, ctx)) slot = build_cache(pattern, ctx);
    WalkCache& cache = *slot;
    if (!cache.answers) {
        // An attempt with no end past its start has nothing to report: no outcome at all, or the
        // empty one alone, whose registers no caller reads.
        if (!ctx.knobs.no_end_bounds_off) {
            if (start >= cache.no_ends.dead) return std::optional<State>{};
            if (start >= cache.no_ends.still && cache.always) {
                return std::optional<State>{State{empty_env::EMPTY(), start, Rank(), nullptr}};
            }
        }
        if (!cache.ends_first) return std::nullopt;
        // A count past the walk's over a body that can take nothing runs on the vectors, whose
        // fixpoint may cost a pass per token left at every start. Where no way ends past the
        // start (a token the rest needs is nowhere ahead, say), the attempt has nothing to report:
        // no outcome at all, or the empty one alone, whose registers no caller reads.
        const EndBits& ends = end_bits(pattern, start, ctx);
        if (ends.any_past(start)) return std::nullopt;
        if (ends.empty()) return std::optional<State>{};
        return std::optional<State>{State{empty_env::EMPTY(), start, Rank(), nullptr}};
    }
    // Failures hold whatever the start (the program reads no start), so the table serves every
    // attempt over the input; the places before this start are met no more by later starts.
    const size_t entries = cache.failed.size() + cache.failed_packed.size() + cache.group_ends.size();
    if (entries >= cache.forget_at) {
        if (entries >= MOST_ENTRIES) {
            cache.failed.clear();
            cache.failed_packed.clear();
            cache.atomic_ends.clear();
            cache.group_ends.clear();
        } else {
            cache.failed.erase_below(start);
            cache.failed_packed.erase_below(start);
            cache.group_ends.erase_below(start);
        }
        cache.forget_at =
            std::max<size_t>(4096, 2 * (cache.failed.size() + cache.failed_packed.size() + cache.group_ends.size()));
    }
    if (cache.probes_known.size() >= MOST_ENTRIES) cache.probes_known.clear();
    cache.entered.clear();
    if (cache.handed_over >= MOST_HANDED_OVER) return std::nullopt;
    cache.first_start = std::min(cache.first_start, start);
    for (const bool exact : {false, true}) {
        Walker walker(cache, ctx, exact);
        std::optional<State> got = walker.run(0, State{empty_env::EMPTY(), start, Rank(), nullptr});
        if (walker.gave_up()) {
            // Every place this walk entered may have been left half walked: none of them is known
            // to fail, and the attempt runs on the vectors.
            for (const EnteredKey& k : cache.entered) {
                if (k.is_text()) {
                    cache.failed.erase(k.text());
                } else {
                    cache.failed_packed.erase(k.packed(), packed_position(k.packed()));
                }
            }
            cache.entered.clear();
            // Out of steps, the walk hands over every attempt left too.
            cache.handed_over = walker.out_of_steps() ? MOST_HANDED_OVER : cache.handed_over + 1;
            WALK_HANDED_OVER += 1;
            return std::nullopt;
        }
        cache.entered.clear();
        // A match whose way jumped over what a group bound has the right end and wrong registers:
        // the attempt is walked again binding all the way. The places it failed at fail whatever
        // the registers (none is read), so the second walk goes along the same way.
        if (!got || !walker.registers_guessed()) return got;
        WALK_REGISTERS_WALKED_AGAIN += 1;
    }
    fatal(WALK_GUESS_MSG);
}

}  // namespace vesk::set_engine
