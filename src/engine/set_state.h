// The set engine's partial matches: a state (registers, position in the whole lex, preference
// path, binding history), its preference path `Rank`, the seen-table of a repetition fixpoint,
// and the per-thread counters these feed. Everything here lives and dies on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "token/fxhash.h"

namespace vesk::engine {

// ---- Preference path ---------------------------------------------------------------------------

// A byte string compared lexicographically, a proper prefix first; the smaller is preferred.
// Up to seven bytes live inline; longer paths are one shared immutable slice, so copying a
// state never copies its path.
class Rank {
public:
    static constexpr size_t INLINE = 7;

    Rank() = default;
    static Rank of(std::span<const uint8_t> bytes);

    size_t size() const { return heap_ ? heap_len_ : inline_len_; }
    const uint8_t* data() const { return heap_ ? heap_.get() : inline_.data(); }
    std::span<const uint8_t> bytes() const { return {data(), size()}; }
    bool is_inline() const { return !heap_; }

    // The path with one byte more. Counted as one extension in RANKED.
    Rank extended(uint8_t byte) const;
    // The path with a count appended so that paths order by it: fewer first when ascending, more
    // first when not. Counts below 255 take one byte; larger ones a marker byte and eight more,
    // so the order never stops at some count. Counted as one extension.
    Rank with_count(uint64_t count, bool ascending) const;
    // The path with that count's bytes put in at byte `at` (at most the length), not counted.
    Rank with_count_at(size_t at, uint64_t count, bool ascending) const;
    // The path with two bytes more, not counted (the edit group's cost and leftover bytes).
    Rank with_two(uint8_t a, uint8_t b) const;

    // Content comparison whatever the form; not counted (callers count their comparisons).
    friend bool operator==(const Rank& a, const Rank& b);
    friend bool operator<(const Rank& a, const Rank& b);

private:
    // The bytes of a count in that order into `out` (room for nine); their number.
    static size_t count_bytes(uint64_t count, bool ascending, uint8_t* out);
    Rank appended(const uint8_t* more, size_t n) const;

    std::shared_ptr<const uint8_t[]> heap_;
    uint32_t heap_len_ = 0;
    uint8_t inline_len_ = 0;
    std::array<uint8_t, INLINE> inline_{};
};

// a < b, counted as one comparison in RANKED.
bool ranked_less(const Rank& a, const Rank& b);

// ---- Registers ---------------------------------------------------------------------------------

// The register where \K leaves the token index a match is reported from (start and end alike);
// no named register takes this id, so it never reaches a result's registers.
inline constexpr uint16_t RESET_START_ID = 0xFFFF;

// The register where a bind whose states go through its body together keeps, per state, the
// token its binding starts at; taken out again before the bind ends. Register ids of names stay
// far below these.
inline constexpr uint16_t BIND_START_BASE = 0x8000;
inline uint16_t bind_start_id(uint16_t id) { return static_cast<uint16_t>(BIND_START_BASE | id); }

// The registers where a longest alternation whose states go through its branches together
// keeps, per state, the length of the path it entered with; one id per nesting level, above the
// bind marks of every register a pattern of fewer than 0x4000 names can hold. Taken out again
// before the alternation ends.
inline constexpr uint16_t ALT_ENTRY_BASE = 0xC000;

struct RegEntry {
    uint16_t id = 0;
    size_t start = 0;
    size_t end = 0;
    bool operator==(const RegEntry&) const = default;
};

// An ordered map from register id to span, shared between states until one of them writes:
// a write copies the entries first when another holder exists.
class Registers {
public:
    // The thread's shared empty map.
    static Registers empty();

    std::optional<std::pair<size_t, size_t>> get(uint16_t id) const;
    void set(uint16_t id, size_t start, size_t end);
    void erase(uint16_t id);
    std::span<const RegEntry> entries() const { return {map_->data(), map_->size()}; }
    size_t size() const { return map_->size(); }
    bool same_map(const Registers& o) const { return map_ == o.map_; }
    long holders() const { return map_.use_count(); }

    friend bool operator==(const Registers& a, const Registers& b);

private:
    explicit Registers(std::shared_ptr<std::vector<RegEntry>> m) : map_(std::move(m)) {}
    void make_private();
    std::shared_ptr<std::vector<RegEntry>> map_;
};

namespace empty_env {
// The empty map every fresh attempt on this thread starts from, built on first use.
Registers& EMPTY();
}  // namespace empty_env

// ---- History -----------------------------------------------------------------------------------

// One binding of a list register; a persistent newest-first list shared by descendants.
struct HistNode {
    uint16_t id = 0;
    size_t start = 0;
    size_t end = 0;
    std::shared_ptr<const HistNode> prev;
};
using History = std::shared_ptr<const HistNode>;

// ---- State -------------------------------------------------------------------------------------

struct State {
    Registers registers = Registers::empty();
    size_t pos = 0;  // index in the whole lex, whitespace tokens included
    Rank path;
    History history;

    // The same state with the path extended by one byte (counted).
    State with_branch(uint8_t byte) const;
};

// Duplicates: the same position and equal register maps; path and history take no part.
bool operator==(const State& a, const State& b);

// Which registers tell two states at one position apart. A register no atom reads cannot change
// what a state may still match, so two states that differ only there have the same future, and
// the one with the preferred path stands for both (keeping its registers); comparing such a
// register would keep one state per binding, and nested repetitions that bind would multiply
// them. A register whose text alone is read (a back-reference) is compared by that text, so
// bindings to equal words at different places are one. With no register read at all, position
// alone tells states apart.
struct Steering {
    static constexpr uint8_t UNREAD = 0, BY_TEXT = 1, BY_SPAN = 2;
    bool any = true;                // some atom reads a register
    std::span<const uint8_t> read;  // per register id, how it is read; empty: every one by span
    std::string_view bytes;         // the input the spans index, for the texts

    uint8_t how(uint16_t id) const {
        if (!any) return UNREAD;
        if (read.empty()) return BY_SPAN;
        return id < read.size() ? read[id] : UNREAD;
    }
    bool counts(uint16_t id) const { return how(id) != UNREAD; }
};

// The identity merges and fixpoints tell states apart by: the position and the registers that
// steer.
bool same_identity(const State& a, const State& b, const Steering& steering);

// The keyed hash of a state's identity: position, then per steering entry its id and its text
// or span.
struct StateHash {
    fxhash::FxBuild build;
    Steering steering;
    size_t operator()(const State& s) const;
};

struct StateEq {
    Steering steering;
    bool operator()(const State& a, const State& b) const { return same_identity(a, b, steering); }
};

// ---- Seen-table of a repetition fixpoint -------------------------------------------------------

struct SeenEntry {
    State state;
    std::pair<size_t, Rank> value;  // (index into the exit list, best path gone on with)
};

class Seen {
public:
    // The list storage is taken from the thread's spare (empty when a nested fixpoint holds it).
    explicit Seen(Steering steering = {});
    // Hands the list storage back to the spare, emptied.
    ~Seen();
    Seen(const Seen&) = delete;
    Seen& operator=(const Seen&) = delete;

    void insert(State state, size_t index, Rank rank);
    // The stored (index, rank) of a state with this identity.
    const std::pair<size_t, Rank>* find(const State& s) const;
    size_t size() const { return map_ ? map_->size() : list_.size(); }
    bool is_map() const { return map_.has_value(); }
    // Forgets the states standing before `pos`: once every state a fixpoint can still reach
    // stands at or past it, they can never be met again.
    void forget_before(size_t pos);

private:
    Steering steering_;
    std::vector<SeenEntry> list_;
    std::optional<std::unordered_map<State, std::pair<size_t, Rank>, StateHash, StateEq>> map_;
};

// ---- Per-thread counters -----------------------------------------------------------------------

struct RankedCounters {
    uint64_t extended = 0, compared = 0, bytes = 0, past4 = 0, past16 = 0, past64 = 0;
};
struct LentCounters {
    uint64_t borrowed = 0, lent = 0, returned = 0;
};
struct UnrolledCounters {
    uint64_t iterations = 0, frontier_slots = 0, body_slots = 0;
};
struct FixpointMapCounters {
    uint64_t built = 0, entries = 0, past4 = 0, past16 = 0, past64 = 0, past256 = 0, past1024 = 0;
};

extern constinit thread_local RankedCounters RANKED;
extern constinit thread_local LentCounters LENT;
extern constinit thread_local UnrolledCounters UNROLLED;
extern constinit thread_local FixpointMapCounters FIXPOINT_MAP;

// (label, value) of each counter of a group, in table order.
std::vector<std::pair<const char*, uint64_t>> labelled(const RankedCounters& c);
std::vector<std::pair<const char*, uint64_t>> labelled(const LentCounters& c);
std::vector<std::pair<const char*, uint64_t>> labelled(const UnrolledCounters& c);
std::vector<std::pair<const char*, uint64_t>> labelled(const FixpointMapCounters& c);

// Records one finished fixpoint's table size.
void count_fixpoint_table(size_t entries);

}  // namespace vesk::engine
