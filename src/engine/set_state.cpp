#include "engine/set_state.h"

#include <algorithm>
#include <cstring>

#include "base/panic.h"

namespace vesk::engine {

constinit thread_local RankedCounters RANKED;
constinit thread_local LentCounters LENT;
constinit thread_local UnrolledCounters UNROLLED;
constinit thread_local FixpointMapCounters FIXPOINT_MAP;

// ---- Rank --------------------------------------------------------------------------------------

namespace {

// The thread's nodes: every live node is interned by (parent, byte), so two paths with equal
// bytes are one list and the first bytes below the deepest node two paths share always differ.
// Freed nodes wait in a free list for the next extension, so a long run of extensions allocates
// only while the number of live nodes grows. A path never leaves the thread of its attempt (a
// node freed elsewhere would be missing from that thread's table, an invariant failure).
struct NodePool {
    PathNode* free = nullptr;
    size_t free_count = 0;
    std::vector<PathNode*> slots;  // open addressing, linear probing, at most half full
    size_t used = 0;
    ~NodePool();
};

constexpr size_t POOL_KEEP = size_t{1} << 16;
constexpr const char* INTERNED_MSG = "a preference path freed on the thread that made it";

// Set once the thread's pool is gone, for paths freed by thread-locals destroyed after it.
thread_local bool POOL_GONE = false;
thread_local NodePool POOL;

NodePool::~NodePool() {
    POOL_GONE = true;
    while (free != nullptr) {
        PathNode* next = free->parent;
        delete free;
        free = next;
    }
}

size_t slot_of(const PathNode* parent, uint8_t byte, size_t mask) {
    uint64_t h = (reinterpret_cast<uintptr_t>(parent) >> 4) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ (static_cast<uint64_t>(byte) * 0xC2B2AE3D27D4EB4Full);
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 32)) & mask;
}

void grow(NodePool& pool) {
    std::vector<PathNode*> old = std::move(pool.slots);
    pool.slots.assign(old.empty() ? 1024 : 2 * old.size(), nullptr);
    const size_t mask = pool.slots.size() - 1;
    for (PathNode* n : old) {
        if (n == nullptr) continue;
        size_t i = slot_of(n->parent, n->byte, mask);
        while (pool.slots[i] != nullptr) i = (i + 1) & mask;
        pool.slots[i] = n;
    }
}

void unintern(NodePool& pool, const PathNode* n) {
    const size_t mask = pool.slots.size() - 1;
    if (pool.slots.empty()) fatal(INTERNED_MSG);
    size_t i = slot_of(n->parent, n->byte, mask);
    while (pool.slots[i] != n) {
        if (pool.slots[i] == nullptr) fatal(INTERNED_MSG);
        i = (i + 1) & mask;
    }
    // Backward-shift deletion keeps every later entry reachable from its home slot.
    for (size_t j = (i + 1) & mask; pool.slots[j] != nullptr; j = (j + 1) & mask) {
        const size_t home = slot_of(pool.slots[j]->parent, pool.slots[j]->byte, mask);
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        pool.slots[i] = pool.slots[j];
        i = j;
    }
    pool.slots[i] = nullptr;
    pool.used -= 1;
}

PathNode* fresh_node() {
    if (!POOL_GONE && POOL.free != nullptr) {
        PathNode* n = POOL.free;
        POOL.free = n->parent;
        POOL.free_count -= 1;
        return n;
    }
    return new PathNode;
}

// The node holding `byte` after `parent`, whose reference the result takes over (or drops,
// when the node exists already and holds one of its own).
PathNode* new_node(PathNode* parent, uint8_t byte) {
    if (parent != nullptr && parent->depth == UINT32_MAX) fatal("a preference path within the stored width");
    size_t at = 0;
    if (!POOL_GONE) {
        if (2 * (POOL.used + 1) > POOL.slots.size()) grow(POOL);
        const size_t mask = POOL.slots.size() - 1;
        for (at = slot_of(parent, byte, mask); POOL.slots[at] != nullptr; at = (at + 1) & mask) {
            PathNode* found = POOL.slots[at];
            if (found->parent == parent && found->byte == byte) {
                found->refs += 1;
                if (parent != nullptr) parent->refs -= 1;  // never the last: `found` holds one
                return found;
            }
        }
    }
    PathNode* n = fresh_node();
    n->parent = parent;
    n->refs = 1;
    n->byte = byte;
    if (parent == nullptr) {
        n->depth = 1;
        n->jump = n;
    } else {
        n->depth = parent->depth + 1;
        // Skew-binary steps: two equal jumps in a row merge into one twice as long.
        const PathNode* j = parent->jump;
        n->jump = parent->depth - j->depth == j->depth - j->jump->depth ? j->jump : parent;
    }
    if (!POOL_GONE) {
        POOL.slots[at] = n;
        POOL.used += 1;
    }
    return n;
}

void recycle(PathNode* n) {
    if (POOL_GONE) {
        delete n;
        return;
    }
    unintern(POOL, n);
    if (POOL.free_count < POOL_KEEP) {
        n->parent = POOL.free;
        POOL.free = n;
        POOL.free_count += 1;
    } else {
        delete n;
    }
}

// The ancestor of `n` (or `n` itself) holding byte number `depth` (1-based, at most n's depth).
const PathNode* ancestor(const PathNode* n, uint32_t depth) {
    while (n->depth > depth) n = n->jump->depth >= depth ? n->jump : n->parent;
    return n;
}

// Bytes of the list ending at `tip` from depth `from` + 1 up to the tip's depth, into `out`.
void list_bytes(const PathNode* tip, uint32_t from, uint8_t* out) {
    for (uint32_t d = tip->depth; d > from; --d, tip = tip->parent) out[d - from - 1] = tip->byte;
}

}  // namespace

void Rank::release(PathNode* node) {
    while (node != nullptr && --node->refs == 0) {
        PathNode* parent = node->parent;
        recycle(node);
        node = parent;
    }
}

Rank Rank::of(std::span<const uint8_t> bytes) { return Rank().appended(bytes.data(), bytes.size()); }

void Rank::copy_bytes(size_t from, size_t to, uint8_t* out) const {
    if (from >= to) return;
    if (node_ == nullptr) {
        std::memcpy(out, inline_.data() + from, to - from);
        return;
    }
    list_bytes(ancestor(node_, static_cast<uint32_t>(to)), static_cast<uint32_t>(from), out);
}

std::vector<uint8_t> Rank::to_bytes() const {
    std::vector<uint8_t> out(size());
    copy_bytes(0, out.size(), out.data());
    return out;
}

Rank Rank::prefix(size_t n) const {
    if (n > size()) fatal("a path offset within the path");
    Rank r;
    if (n <= INLINE) {
        copy_bytes(0, n, r.inline_.data());
        r.inline_len_ = static_cast<uint8_t>(n);
        return r;
    }
    r.node_ = const_cast<PathNode*>(ancestor(node_, static_cast<uint32_t>(n)));
    r.retain();
    return r;
}

Rank Rank::appended(const uint8_t* more, size_t n) const {
    const size_t old = size();
    const size_t len = old + n;
    Rank r;
    if (len <= INLINE) {
        if (old > 0) std::memcpy(r.inline_.data(), inline_.data(), old);
        if (n > 0) std::memcpy(r.inline_.data() + old, more, n);
        r.inline_len_ = static_cast<uint8_t>(len);
        return r;
    }
    if (len > UINT32_MAX) fatal("a preference path within the stored width");
    PathNode* tip = node_;
    if (tip != nullptr) {
        retain();
    } else {
        // Crossing the inline width: the inline bytes become the list's first nodes.
        for (size_t k = 0; k < old; ++k) tip = new_node(tip, inline_[k]);
    }
    for (size_t k = 0; k < n; ++k) tip = new_node(tip, more[k]);
    r.node_ = tip;
    return r;
}

Rank Rank::extended(uint8_t byte) const {
    const uint64_t len = size() + 1;
    // Counted before the copy.
    RANKED.extended += 1;
    RANKED.bytes += len;
    if (len >= 5) RANKED.past4 += 1;
    if (len >= 17) RANKED.past16 += 1;
    if (len >= 65) RANKED.past64 += 1;
    return appended(&byte, 1);
}

size_t Rank::count_bytes(uint64_t count, bool ascending, uint8_t* out) {
    if (count < 255) {
        out[0] = static_cast<uint8_t>(ascending ? count : 255 - count);
        return 1;
    }
    out[0] = ascending ? 255 : 0;
    const uint64_t v = ascending ? count : ~count;
    for (int b = 0; b < 8; ++b) out[1 + b] = static_cast<uint8_t>(v >> (56 - 8 * b));
    return 9;
}

Rank Rank::with_count(uint64_t count, bool ascending) const {
    uint8_t wide[9];
    const size_t n = count_bytes(count, ascending, wide);
    if (n == 1) return extended(wide[0]);
    RANKED.extended += 1;
    return appended(wide, n);
}

Rank Rank::with_count_at(size_t at, uint64_t count, bool ascending) const {
    if (at > size()) fatal("a path offset within the path");
    uint8_t wide[9];
    const size_t n = count_bytes(count, ascending, wide);
    if (at == size()) return appended(wide, n);
    // The bytes after `at` are few (the choices made since); they are copied once.
    const size_t tail = size() - at;
    uint8_t small[64];
    std::vector<uint8_t> large;
    uint8_t* buf = small;
    if (tail > sizeof small) {
        large.resize(tail);
        buf = large.data();
    }
    copy_bytes(at, size(), buf);
    return prefix(at).appended(wide, n).appended(buf, tail);
}

Rank Rank::with_two(uint8_t a, uint8_t b) const {
    const uint8_t two[2] = {a, b};
    return appended(two, 2);
}

int Rank::compare(const Rank& a, const Rank& b) {
    const size_t la = a.size();
    const size_t lb = b.size();
    const size_t m = std::min(la, lb);
    if (a.node_ != nullptr && b.node_ != nullptr) {
        if (a.node_ == b.node_) return 0;
        const PathNode* x = ancestor(a.node_, static_cast<uint32_t>(m));
        const PathNode* y = ancestor(b.node_, static_cast<uint32_t>(m));
        if (x != y) {
            // Up to the deepest node both share: where the two jumps differ the shared node lies
            // above both, so take them; else step one byte up.
            const PathNode* p = x;
            const PathNode* q = y;
            while (p != q) {
                if (p->parent == nullptr) {
                    p = nullptr;
                    break;
                }
                if (p->jump != q->jump) {
                    p = p->jump;
                    q = q->jump;
                } else {
                    p = p->parent;
                    q = q->parent;
                }
            }
            const uint32_t shared = p == nullptr ? 0 : p->depth;
            // Paths that grew apart differ at the first byte below what they share; lists built
            // separately may repeat equal bytes for a while, compared a few at a time and then
            // all at once.
            uint32_t d = shared + 1;
            for (int tries = 0; d <= m && tries < 8; ++d, ++tries) {
                const uint8_t bx = ancestor(x, d)->byte;
                const uint8_t by = ancestor(y, d)->byte;
                if (bx != by) return bx < by ? -1 : 1;
            }
            if (d <= m) {
                const uint32_t from = d - 1;
                std::vector<uint8_t> bx(m - from), by(m - from);
                list_bytes(x, from, bx.data());
                list_bytes(y, from, by.data());
                const int c = std::memcmp(bx.data(), by.data(), bx.size());
                if (c != 0) return c;
            }
        }
    } else if (m > 0) {
        uint8_t bx[INLINE], by[INLINE];
        a.copy_bytes(0, m, bx);
        b.copy_bytes(0, m, by);
        const int c = std::memcmp(bx, by, m);
        if (c != 0) return c;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool Rank::is_prefix_of(const Rank& o) const {
    const size_t n = size();
    if (n > o.size()) return false;
    if (node_ != nullptr && ancestor(o.node_, static_cast<uint32_t>(n)) == node_) return true;
    return compare(*this, o.prefix(n)) == 0;
}

bool ranked_less(const Rank& a, const Rank& b) {
    RANKED.compared += 1;
    return a < b;
}

// ---- Registers ---------------------------------------------------------------------------------

namespace empty_env {
Registers& EMPTY() {
    thread_local Registers empty = Registers::empty();
    return empty;
}
}  // namespace empty_env

Registers Registers::empty() {
    // The first call on a thread builds the shared empty map; later calls share it.
    thread_local std::shared_ptr<std::vector<RegEntry>> shared = std::make_shared<std::vector<RegEntry>>();
    return Registers(shared);
}

std::optional<std::pair<size_t, size_t>> Registers::get(uint16_t id) const {
    const auto& v = *map_;
    auto it = std::lower_bound(v.begin(), v.end(), id, [](const RegEntry& e, uint16_t k) { return e.id < k; });
    if (it == v.end() || it->id != id) return std::nullopt;
    return std::make_pair(it->start, it->end);
}

void Registers::make_private() {
    if (map_.use_count() > 1) map_ = std::make_shared<std::vector<RegEntry>>(*map_);
}

void Registers::set(uint16_t id, size_t start, size_t end) {
    make_private();
    auto& v = *map_;
    auto it = std::lower_bound(v.begin(), v.end(), id, [](const RegEntry& e, uint16_t k) { return e.id < k; });
    if (it != v.end() && it->id == id) {
        it->start = start;
        it->end = end;
    } else {
        v.insert(it, RegEntry{id, start, end});
    }
}

void Registers::erase(uint16_t id) {
    const auto& cur = *map_;
    auto found = std::find_if(cur.begin(), cur.end(), [&](const RegEntry& e) { return e.id == id; });
    if (found == cur.end()) return;
    make_private();
    auto& v = *map_;
    v.erase(std::find_if(v.begin(), v.end(), [&](const RegEntry& e) { return e.id == id; }));
}

bool operator==(const Registers& a, const Registers& b) {
    if (a.map_ == b.map_) return true;
    return *a.map_ == *b.map_;
}

// ---- State -------------------------------------------------------------------------------------

State State::with_branch(uint8_t byte) const { return State{registers, pos, path.extended(byte), history}; }

bool operator==(const State& a, const State& b) { return a.pos == b.pos && a.registers == b.registers; }

namespace {

// The steering entries of a register list one at a time, in id order: unread registers skipped,
// and a register read by its text skipped while it holds none (every read of it then fails,
// whether it is unbound or bound to nothing).
struct SteeringEntries {
    std::span<const RegEntry> list;
    const Steering& steering;
    size_t at = 0;

    const RegEntry* next() {
        while (at < list.size()) {
            const RegEntry& e = list[at++];
            const uint8_t how = steering.how(e.id);
            if (how == Steering::UNREAD) continue;
            if (how == Steering::BY_TEXT && e.start >= e.end) continue;
            return &e;
        }
        return nullptr;
    }
};

std::string_view text_of(const Steering& steering, const RegEntry& e) {
    if (e.end > steering.bytes.size()) fatal("a register span within the input");
    return steering.bytes.substr(e.start, e.end - e.start);
}

}  // namespace

bool same_identity(const State& a, const State& b, const Steering& steering) {
    if (a.pos != b.pos) return false;
    if (!steering.any || a.registers.same_map(b.registers)) return true;
    if (steering.read.empty()) return a.registers == b.registers;
    SteeringEntries x{a.registers.entries(), steering}, y{b.registers.entries(), steering};
    for (;;) {
        const RegEntry* e = x.next();
        const RegEntry* f = y.next();
        if (e == nullptr || f == nullptr) return e == f;
        if (e->id != f->id) return false;
        if (steering.how(e->id) == Steering::BY_TEXT) {
            if (text_of(steering, *e) != text_of(steering, *f)) return false;
        } else if (e->start != f->start || e->end != f->end) {
            return false;
        }
    }
}

size_t StateHash::operator()(const State& s) const {
    fxhash::FxHasher h = build.build_hasher();
    h.write(static_cast<uint64_t>(s.pos));
    if (!steering.any) return h.finish();
    SteeringEntries entries{s.registers.entries(), steering};
    while (const RegEntry* e = entries.next()) {
        h.write(e->id);
        if (steering.how(e->id) == Steering::BY_TEXT) {
            h.write(text_of(steering, *e));
        } else {
            h.write(static_cast<uint64_t>(e->start));
            h.write(static_cast<uint64_t>(e->end));
        }
    }
    return h.finish();
}

// ---- Seen --------------------------------------------------------------------------------------

namespace {
thread_local std::vector<SeenEntry> SEEN;
}  // namespace

Seen::Seen(Steering steering) : steering_(steering), list_(std::exchange(SEEN, {})) { list_.clear(); }

Seen::~Seen() {
    list_.clear();
    // Keep the larger storage when a nested table gave its own back first.
    if (list_.capacity() >= SEEN.capacity()) SEEN = std::move(list_);
}

void Seen::insert(State state, size_t index, Rank rank) {
    if (map_) {
        auto it = map_->find(state);
        if (it != map_->end()) {
            it->second = {index, std::move(rank)};
        } else {
            map_->emplace(std::move(state), std::make_pair(index, std::move(rank)));
        }
        return;
    }
    for (SeenEntry& e : list_) {
        if (same_identity(e.state, state, steering_)) {
            e.value = {index, std::move(rank)};
            return;
        }
    }
    const size_t before = list_.size();
    list_.push_back(SeenEntry{std::move(state), {index, std::move(rank)}});
    if (before >= 16) {
        map_.emplace(2 * list_.size(), StateHash{{}, steering_}, StateEq{steering_});
        for (SeenEntry& e : list_) map_->emplace(std::move(e.state), std::move(e.value));
        list_.clear();
    }
}

const std::pair<size_t, Rank>* Seen::find(const State& s) const {
    if (map_) {
        auto it = map_->find(s);
        return it == map_->end() ? nullptr : &it->second;
    }
    for (const SeenEntry& e : list_) {
        if (same_identity(e.state, s, steering_)) return &e.value;
    }
    return nullptr;
}

void Seen::forget_before(size_t pos) {
    if (map_) {
        std::erase_if(*map_, [&](const auto& e) { return e.first.pos < pos; });
    } else {
        std::erase_if(list_, [&](const SeenEntry& e) { return e.state.pos < pos; });
    }
}

// ---- Counters ----------------------------------------------------------------------------------

std::vector<std::pair<const char*, uint64_t>> labelled(const RankedCounters& c) {
    return {
        {"the preference path: times one was extended", c.extended},
        {"the preference path: times two were compared", c.compared},
        {"the preference path: bytes those extensions produced", c.bytes},
        {"the preference path: extensions past four bytes", c.past4},
        {"the preference path: extensions past sixteen bytes", c.past16},
        {"the preference path: extensions past sixty-four bytes", c.past64},
    };
}

std::vector<std::pair<const char*, uint64_t>> labelled(const LentCounters& c) {
    return {
        {"the state vector: times it was borrowed", c.borrowed},
        {"the state vector: slots lent out", c.lent},
        {"the state vector: slots handed back", c.returned},
    };
}

std::vector<std::pair<const char*, uint64_t>> labelled(const UnrolledCounters& c) {
    return {
        {"the quantifier fixpoint: iterations", c.iterations},
        {"the quantifier fixpoint: slots its frontier grew to", c.frontier_slots},
        {"the quantifier fixpoint: slots handed to the body", c.body_slots},
    };
}

std::vector<std::pair<const char*, uint64_t>> labelled(const FixpointMapCounters& c) {
    return {
        {"the fixpoint's seen-map: times one was built", c.built},
        {"the fixpoint's seen-map: entries they held", c.entries},
        {"the fixpoint's seen-map: those past four entries", c.past4},
        {"the fixpoint's seen-map: those past sixteen entries", c.past16},
        {"the fixpoint's seen-map: those past sixty-four entries", c.past64},
        {"the fixpoint's seen-map: those past two hundred and fifty-six", c.past256},
        {"the fixpoint's seen-map: those past one thousand and twenty-four", c.past1024},
    };
}

void count_fixpoint_table(size_t n) {
    FIXPOINT_MAP.built += 1;
    FIXPOINT_MAP.entries += n;
    if (n >= 5) FIXPOINT_MAP.past4 += 1;
    if (n >= 17) FIXPOINT_MAP.past16 += 1;
    if (n >= 65) FIXPOINT_MAP.past64 += 1;
    if (n >= 257) FIXPOINT_MAP.past256 += 1;
    if (n >= 1025) FIXPOINT_MAP.past1024 += 1;
}

}  // namespace vesk::engine
