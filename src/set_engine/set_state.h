// The set engine's partial matches: a state (registers, position in the whole lex, preference
// path, binding history), its preference path `Rank`, the seen-table of a repetition fixpoint,
// and the per-thread counters these feed. Everything here lives and dies on one thread.
#pragma once

#include <array>
#include <atomic>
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

namespace vesk::set_engine {

// ---- Preference path ---------------------------------------------------------------------------

// Eight bytes of a long preference path: a persistent list of full chunks from the last back to
// the first, so that a path extended by a byte shares every chunk with the path it came from.
// Chunks sit at fixed offsets (chunk i holds bytes 8(i-1) up to 8i), so equal bytes always make
// the same chunks; the bytes past the last full one (fewer than eight) live in the path itself.
// A path extended by a byte then makes no chunk and touches none but the last full one, which
// the paths around it share: a chunk for every partial end kept a block and a table entry per
// live path, which a long input's many states scattered far past the caches. `jump` points at
// an earlier chunk chosen by index alone (skew-binary steps), so the chunk at any index is found
// in a logarithmic number of steps. Reference counts are not atomic: a path lives in the pool of
// its attempt's thread, which a thread the attempt waits for borrows (`PathPoolScope`).
struct PathNode {
    static constexpr uint32_t CHUNK = 8;
    PathNode* parent = nullptr;  // the chunk before; holds a reference
    PathNode* jump = nullptr;  // an earlier chunk (or itself at the first); kept alive through `parent`
    uint64_t word = 0;  // the bytes, the first in the highest bits
    uint32_t index = 0;  // 1 for the first chunk
    uint32_t refs = 0;
    uint32_t owner = 0;  // the serial of the thread whose pool made it (and whose table holds it, when full)
    uint8_t len = 0;  // bytes held: CHUNK
};

// A path of up to FLAT bytes in one shared block: copied whole when extended, which for a few
// dozen bytes costs less than building and interning chunks for every short-lived path.
struct FlatPath {
    static constexpr size_t FLAT = 56;
    FlatPath* next = nullptr;  // in the free list
    uint32_t refs = 0;
    uint8_t len = 0;
    std::array<uint8_t, FLAT> bytes{};
};

// The pool and intern table of path chunks an attempt uses: its thread's own, unless a scope lent
// it another.
struct PathPool;
PathPool* current_path_pool();

// Lends a pool to the current thread for the scope's life: a deep pattern that moves onto a fresh
// stack on a thread of its own keeps building and freeing its attempt's paths in one pool.
class PathPoolScope {
public:
    explicit PathPoolScope(PathPool* pool);
    ~PathPoolScope();
    PathPoolScope(const PathPoolScope&) = delete;
    PathPoolScope& operator=(const PathPoolScope&) = delete;

private:
    PathPool* saved_;
};

// A byte string compared lexicographically, a proper prefix first; the smaller is preferred.
// Up to seven bytes live inline, up to FLAT in one shared block; longer paths are a shared
// persistent list of interned chunks and a tail of fewer than eight bytes inline, so copying a
// state never copies its path, extending one costs at most one chunk whatever its length, and two
// paths with equal leading chunks hold the very same ones: comparing two looks only at the first
// chunk below the last one they share, or at their tails.
class Rank {
public:
    static constexpr size_t INLINE = 7;
    static constexpr size_t FLAT = FlatPath::FLAT;

    Rank() = default;
    Rank(const Rank& o) : node_(o.node_), flat_(o.flat_), inline_len_(o.inline_len_), inline_(o.inline_) { retain(); }
    Rank(Rank&& o) noexcept : node_(o.node_), flat_(o.flat_), inline_len_(o.inline_len_), inline_(o.inline_) {
        o.node_ = nullptr;
        o.flat_ = nullptr;
        o.inline_len_ = 0;
    }
    Rank& operator=(const Rank& o) {
        if (this != &o) {
            Rank copy(o);
            swap(copy);
        }
        return *this;
    }
    Rank& operator=(Rank&& o) noexcept {
        swap(o);
        return *this;
    }
    ~Rank() {
        release(node_);
        if (flat_ != nullptr && --flat_->refs == 0) release_flat(flat_);
    }

    static Rank of(std::span<const uint8_t> bytes);

    size_t size() const {
        if (node_ != nullptr) return size_t{node_->index} * PathNode::CHUNK + inline_len_;
        return flat_ != nullptr ? flat_->len : inline_len_;
    }
    bool is_inline() const { return node_ == nullptr && flat_ == nullptr; }
    // The bytes in order (a copy, for tests and diagnostics; comparisons never materialise).
    std::vector<uint8_t> to_bytes() const;

    // The path with one byte more. Counted as one extension in RANKED.
    Rank extended(uint8_t byte) const;
    // The path with a count appended so that paths order by it: fewer first when ascending, more
    // first when not. Counts below 255 take one byte; larger ones a marker byte and eight more,
    // so the order never stops at some count. Counted as one extension.
    Rank with_count(uint64_t count, bool ascending) const;
    // The path with that count's bytes put in at byte `at` (at most the length), not counted.
    Rank with_count_at(size_t at, uint64_t count, bool ascending) const;
    // The first `at` bytes (at most the length) with that count's bytes after them, not counted:
    // the bytes past `at` are dropped, not copied.
    Rank cut_with_count(size_t at, uint64_t count, bool ascending) const;
    // The path with two bytes more, not counted (the edit group's cost and leftover bytes).
    Rank with_two(uint8_t a, uint8_t b) const;
    // The path with another path's bytes after it, not counted.
    Rank followed_by(const Rank& more) const;

    // Negative, zero or positive as `a` is preferred to, equal to or behind `b`.
    static int compare(const Rank& a, const Rank& b);
    // Whether this path is a prefix of `o` (equal paths included).
    bool is_prefix_of(const Rank& o) const;

    // Content comparison whatever the form; not counted (callers count their comparisons).
    friend bool operator==(const Rank& a, const Rank& b) { return a.size() == b.size() && compare(a, b) == 0; }
    friend bool operator<(const Rank& a, const Rank& b) { return compare(a, b) < 0; }

private:
    void swap(Rank& o) noexcept {
        std::swap(node_, o.node_);
        std::swap(flat_, o.flat_);
        std::swap(inline_len_, o.inline_len_);
        std::swap(inline_, o.inline_);
    }
    void retain() const {
        if (node_) node_->refs += 1;
        if (flat_) flat_->refs += 1;
    }
    // Drops one reference, freeing the nodes no path holds any more (without recursion, so a
    // path of any length is freed in constant stack).
    static void release(PathNode* node) {
        if (node != nullptr && --node->refs == 0) release_nodes(node);
    }
    // Frees `node`, whose count has reached zero, and each parent whose count then does.
    static void release_nodes(PathNode* node);
    static void release_flat(FlatPath* flat);
    // The bytes of an inline or flat path.
    const uint8_t* short_bytes() const { return flat_ != nullptr ? flat_->bytes.data() : inline_.data(); }
    // The bytes of a count in that order into `out` (room for nine); their number.
    static size_t count_bytes(uint64_t count, bool ascending, uint8_t* out);
    Rank appended(const uint8_t* more, size_t n) const;
    // The first `n` bytes (n at most the length) as a path of their own.
    Rank prefix(size_t n) const;
    // Bytes [from, to) of the path into `out`.
    void copy_bytes(size_t from, size_t to, uint8_t* out) const;
    // Of a long path: its tail as a chunk's word, and the word of bytes after chunk `index` (the
    // next chunk's, or the tail's).
    uint64_t tail_word() const;
    uint64_t word_after(uint32_t index) const;

    PathNode* node_ = nullptr;  // set for paths longer than FLAT: their last full chunk
    FlatPath* flat_ = nullptr;  // set for paths longer than INLINE up to FLAT
    uint8_t inline_len_ = 0;  // the bytes held inline: the whole path, or a long one's tail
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
// a write copies the entries first when another holder exists. The count of holders and the
// entries sit in one block, so a state's registers are one allocation and one step away: a long
// input's states are told apart, hashed and read through them again and again.
class Registers {
public:
    // The thread's shared empty map.
    static Registers empty();

    Registers(const Registers& o) noexcept : block_(o.block_) { retain(); }
    Registers(Registers&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
    Registers& operator=(const Registers& o) noexcept {
        Registers copy(o);
        std::swap(block_, copy.block_);
        return *this;
    }
    Registers& operator=(Registers&& o) noexcept {
        std::swap(block_, o.block_);
        return *this;
    }
    ~Registers() { release(block_); }

    std::optional<std::pair<size_t, size_t>> get(uint16_t id) const;
    void set(uint16_t id, size_t start, size_t end);
    void erase(uint16_t id);
    std::span<const RegEntry> entries() const {
        if (block_ == nullptr) return {};
        return {block_->data(), block_->size};
    }
    size_t size() const { return block_ == nullptr ? 0 : block_->size; }
    bool same_map(const Registers& o) const { return block_ == o.block_; }
    long holders() const { return block_ == nullptr ? 0 : block_->refs.load(std::memory_order_relaxed); }

    friend bool operator==(const Registers& a, const Registers& b);

private:
    // Shared between threads (a result's registers outlive the attempt that made them), so the
    // count is atomic as a shared pointer's is.
    struct alignas(alignof(RegEntry)) Block {
        std::atomic<uint32_t> refs;
        uint32_t size;
        uint32_t cap;
        RegEntry* data() { return reinterpret_cast<RegEntry*>(this + 1); }
        const RegEntry* data() const { return reinterpret_cast<const RegEntry*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(RegEntry) == 0);
    explicit Registers(Block* b) : block_(b) {}
    // A block of one holder with room for `cap` entries and the first `n` of `from` copied in.
    static Block* make(uint32_t cap, const RegEntry* from, uint32_t n);
    static void release(Block* b) noexcept;
    void retain() const noexcept {
        if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    // Makes the block this map's own, with room for `room` entries.
    void make_private(uint32_t room);
    Block* block_;
};

namespace empty_env {
// The empty map every fresh attempt on this thread starts from, built on first use.
Registers& EMPTY();
}  // namespace empty_env

// ---- History -----------------------------------------------------------------------------------

// One binding of a list register; a persistent newest-first list shared by descendants. A node
// with `seg` set binds nothing itself: it stands for the bindings of `seg` (newest first, a list
// that ends at nothing) put before those of `prev`. The outcome memo hands a remembered node's
// bindings on to each state that resumes it this way, in one step, where copying them would cost
// a step per binding on every resume, and a remembered repetition's bindings grow with the input.
struct HistNode {
    uint16_t id = 0;
    size_t start = 0;
    size_t end = 0;
    // Taken apart by the destructor alone.
    mutable std::shared_ptr<const HistNode> prev;
    mutable std::shared_ptr<const HistNode> seg;

    // A list of a binding a word over a long input, let go of at once, would unwind a frame per
    // entry, past the stack: the entries held by nothing else are let go of one after another,
    // the joined lists too.
    ~HistNode() { let_go(std::move(prev), std::move(seg)); }

private:
    static void let_go(std::shared_ptr<const HistNode> next, std::shared_ptr<const HistNode> joined);
};
using History = std::shared_ptr<const HistNode>;

// The bindings a history holds, newest first, joins taken apart: a step each, counted.
void bindings_newest_first(const HistNode* newest, std::vector<const HistNode*>& out);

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
// bindings to equal words at different places are one. A register read only by comparing its
// text with one token's (`=name`) is one whose text no token of the input has matches nothing,
// bound or not: a text longer than the longest token is told apart from nothing, which keeps a
// binding of many words from steering. With no register read at all, position alone tells states
// apart.
struct Steering {
    // In the order one read outweighs another: a register read both ways is read the wider way.
    static constexpr uint8_t UNREAD = 0, BY_TOKEN_TEXT = 1, BY_TEXT = 2, BY_SPAN = 3;
    bool any = true;  // some atom reads a register
    std::span<const uint8_t> read;  // per register id, how it is read; empty: every one by span
    std::string_view bytes;  // the input the spans index, for the texts
    size_t longest_token = SIZE_MAX;  // the longest token text of the input, in bytes

    uint8_t how(uint16_t id) const {
        if (!any) return UNREAD;
        if (read.empty()) return BY_SPAN;
        return id < read.size() ? read[id] : UNREAD;
    }
    bool counts(uint16_t id) const { return how(id) != UNREAD; }
    static bool by_text(uint8_t how) { return how == BY_TEXT || how == BY_TOKEN_TEXT; }
    // Whether the register's binding tells states apart: read at all, and, where only its text is
    // read, holding a text some read can match (none fails every read, bound or not).
    bool steers(uint16_t id, size_t start, size_t end) const {
        const uint8_t h = how(id);
        if (h == UNREAD) return false;
        if (by_text(h) && start >= end) return false;
        return !(h == BY_TOKEN_TEXT && end - start > longest_token);
    }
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

// ---- A table of places in a list held elsewhere -------------------------------------------------

// Open addressing over a list of states kept side by side elsewhere: each slot holds an entry's
// place in the list plus one (0: empty) in its low half and the low half of the entry's hash in
// its high one. The table grows by laying out its slots again, neither moving nor hashing a
// state, where a node per entry scattered a long fixpoint's states past the caches.
struct PlaceTable {
    std::vector<uint64_t> slots;  // a power of two of them, or none

    static uint64_t slot_for(uint64_t hash, size_t place) { return hash << 32 | static_cast<uint32_t>(place + 1); }
    static size_t place_of(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }

    // The slot holding the entry of this hash that `same(place)` accepts, or the empty slot
    // where it would go.
    template <class Same>
    size_t find(uint64_t hash, Same&& same) const {
        const size_t mask = slots.size() - 1;
        const uint64_t tag = hash << 32;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots[at];
            if (slot == 0 || ((slot ^ tag) >> 32 == 0 && same(place_of(slot)))) return at;
        }
    }
    // Puts a slot into the first empty one from its hash on.
    void place(uint64_t slot) {
        const size_t mask = slots.size() - 1;
        size_t at = (slot >> 32) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = slot;
    }
    // Lays every slot out again over `cap` of them (a power of two).
    void grow(size_t cap) {
        std::vector<uint64_t> old(cap, 0);
        old.swap(slots);
        for (uint64_t slot : old) {
            if (slot != 0) place(slot);
        }
    }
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
    size_t size() const { return list_.size(); }
    bool is_map() const { return !table_.slots.empty(); }
    // Forgets the states standing before `pos`: once every state a fixpoint can still reach
    // stands at or past it, they can never be met again.
    void forget_before(size_t pos);

private:
    // The slot holding the entry of `s`'s identity, or the empty slot where it would go.
    size_t slot_of(const State& s, uint64_t hash) const;
    // Lays every entry's slot out afresh over `cap` slots (a power of two).
    void relay(size_t cap);

    Steering steering_;
    // Every entry, in the order first inserted. Once it would reach 17 entries it is also found
    // through `table_`, at most half full.
    std::vector<SeenEntry> list_;
    PlaceTable table_;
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
    uint64_t waited = 0;  // states held back a pass for a better way (not in the labelled table)
    uint64_t settled = 0;  // lazy fixpoints stopped at their preferred exit (not in the table)
    uint64_t ranked = 0;  // outcomes handed on with their rank for their passes' bytes (not in the table)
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

}  // namespace vesk::set_engine
