#include "set_engine/set_state.h"

#include "base/work.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace vesk::set_engine {

constinit thread_local RankedCounters RANKED;
constinit thread_local LentCounters LENT;
constinit thread_local UnrolledCounters UNROLLED;
constinit thread_local FixpointMapCounters FIXPOINT_MAP;

// ---- Rank --------------------------------------------------------------------------------------

namespace {

// The thread's chunks: every chunk a thread makes is interned by (parent, bytes), so two paths
// with equal bytes made on one thread are one list and the first chunks below the last one two
// paths share differ. Freed chunks wait in a free list for the next extension, so a long run of
// extensions allocates only while the number of live chunks grows.
// Trivially destructible, so that it is reached without a guard; `PoolKeeper` frees its memory
// when the thread ends.
}  // namespace

// Chunks come from slabs handed out in address order, and the pool starts again at the first
// slab whenever no chunk is alive: an attempt's chunks then lie in the order it made them, which
// for a count walking a long input is the order of the positions its states stand at. Later walks
// over the states in that order read the chunks as one stream, where chunks taken one by one from
// the allocator (or from a free list in the order the last attempt happened to drop them) lay
// scattered and a long input's states each cost a miss.
struct NodeSlab {
    static constexpr size_t NODES = 1024;
    NodeSlab* next = nullptr;
    std::array<PathNode, NODES> nodes;
};

struct PathPool {
    PathNode* free = nullptr;
    size_t free_count = 0;
    NodeSlab* slabs = nullptr;  // every slab, in the order they are handed out
    NodeSlab* bump = nullptr;  // the slab being handed out, from `bump_at` on
    size_t bump_at = 0;
    size_t slab_count = 0;
    size_t live = 0;  // chunks handed out from the slabs and not yet back
    // Open addressing, linear probing, at most half full; each slot keeps its node's hash, so
    // probing and shifting read no other node.
    struct Slot {
        PathNode* node = nullptr;
        uint64_t hash = 0;
    };
    Slot* slots = nullptr;
    size_t cap = 0;
    size_t used = 0;
    uint32_t serial = 0;  // this thread's number, given on its first chunk; never 0 after
    FlatPath* flat_free = nullptr;
    size_t flat_free_count = 0;
    // Flat paths handed out and not yet freed, and the most of them alive at once since the
    // last time none were: the free list keeps that many, so that an attempt which holds more
    // than POOL_KEEP at once (a long run's outcome at every end, each with a count past one
    // byte) finds them again in the next attempt rather than going back to the allocator for
    // each, which cost more per flat the longer the input.
    size_t flat_live = 0;
    size_t flat_peak = 0;
    bool gone = false;  // the thread is ending: nodes freed from now on go straight back
};

constexpr size_t POOL_KEEP = size_t{1} << 16;
constexpr const char* INTERNED_MSG = "a preference path freed on the thread that made it";

namespace {

using NodePool = PathPool;

// The thread's own pool, and the one its attempts use (its own unless a scope lent another).
constinit thread_local NodePool OWN_POOL;
constinit thread_local NodePool* LENT_POOL = nullptr;
std::atomic<uint32_t> NEXT_SERIAL{1};

NodePool& the_pool() {
    NodePool* p = LENT_POOL;
    return p != nullptr ? *p : OWN_POOL;
}

void free_slabs(NodeSlab* slabs) {
    while (slabs != nullptr) delete std::exchange(slabs, slabs->next);
}

// The slabs of a thread that ended while some of their chunks were still held (a path kept past
// the thread that made it): the last of those chunks to go frees them, on whichever thread that
// is. Found by the ended pool's serial; rare enough for one lock.
struct Orphaned {
    uint32_t serial = 0;
    NodeSlab* slabs = nullptr;
    size_t live = 0;
};
std::mutex ORPHANED_MUTEX;
std::vector<Orphaned>& orphaned() {
    static auto* all = new std::vector<Orphaned>;  // outlives every thread's keeper
    return *all;
}

// A chunk freed away from a living pool of its own: counted off its ended thread's slabs. A
// chunk of a pool whose thread still runs may still be in that pool's table: left alone rather
// than freed under it (attempts free only their own; this guards the invariant without a crash).
void release_foreign(const PathNode* n) {
    const std::lock_guard lock(ORPHANED_MUTEX);
    std::vector<Orphaned>& all = orphaned();
    auto it = std::find_if(all.begin(), all.end(), [&](const Orphaned& o) { return o.serial == n->owner; });
    if (it == all.end() || --it->live != 0) return;
    free_slabs(it->slabs);
    all.erase(it);
}

struct PoolKeeper {
    bool armed = false;
    ~PoolKeeper() {
        NodePool& pool = OWN_POOL;
        pool.gone = true;
        // Chunks made from now on come from the allocator. Slabs with a chunk still alive wait
        // for the last of them to go.
        if (pool.live == 0) {
            free_slabs(std::exchange(pool.slabs, nullptr));
        } else if (pool.slabs != nullptr) {
            const std::lock_guard lock(ORPHANED_MUTEX);
            orphaned().push_back(Orphaned{pool.serial, std::exchange(pool.slabs, nullptr), pool.live});
        }
        pool.slab_count = 0;
        pool.free = nullptr;
        pool.free_count = 0;
        pool.bump = nullptr;
        while (pool.flat_free != nullptr) {
            FlatPath* next = pool.flat_free->next;
            delete pool.flat_free;
            pool.flat_free = next;
        }
        delete[] pool.slots;
        pool.slots = nullptr;
        pool.cap = 0;
    }
};

thread_local PoolKeeper KEEPER;

constexpr uint32_t CHUNK = PathNode::CHUNK;

uint64_t hash_of(const PathNode* parent, uint64_t word, uint8_t len) {
    uint64_t h = (reinterpret_cast<uintptr_t>(parent) >> 4) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ ((word ^ len) * 0xC2B2AE3D27D4EB4Full);
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// Rebuilds the table with `cap` slots (a power of two holding every live chunk twice over).
void resize(NodePool& pool, size_t cap) {
    // The thread's first table: freed when the thread ends (a lent pool is its owner's to free).
    if (pool.cap == 0 && &pool == &OWN_POOL) KEEPER.armed = true;
    const size_t old_cap = pool.cap;
    NodePool::Slot* old = pool.slots;
    pool.cap = cap;
    pool.slots = new NodePool::Slot[pool.cap]();
    const size_t mask = pool.cap - 1;
    for (size_t k = 0; k < old_cap && pool.used > 0; ++k) {
        if (old[k].node == nullptr) continue;
        size_t i = old[k].hash & mask;
        while (pool.slots[i].node != nullptr) i = (i + 1) & mask;
        pool.slots[i] = old[k];
    }
    delete[] old;
}

void unintern(NodePool& pool, const PathNode* n) {
    if (pool.cap == 0) fatal(INTERNED_MSG);
    const size_t mask = pool.cap - 1;
    size_t i = hash_of(n->parent, n->word, n->len) & mask;
    while (pool.slots[i].node != n) {
        if (pool.slots[i].node == nullptr) fatal(INTERNED_MSG);
        i = (i + 1) & mask;
    }
    // Backward-shift deletion keeps every later entry reachable from its home slot.
    for (size_t j = (i + 1) & mask; pool.slots[j].node != nullptr; j = (j + 1) & mask) {
        const size_t home = pool.slots[j].hash & mask;
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        pool.slots[i] = pool.slots[j];
        i = j;
    }
    pool.slots[i] = NodePool::Slot{};
    pool.used -= 1;
}

// A chunk for `intern`: one freed since the pool last started again, else the next one of the
// slabs in address order.
PathNode* take_node(NodePool& pool) {
    pool.live += 1;
    if (pool.free != nullptr) {
        PathNode* n = pool.free;
        pool.free = n->parent;
        pool.free_count -= 1;
        return n;
    }
    if (pool.bump == nullptr || pool.bump_at == NodeSlab::NODES) {
        NodeSlab* next = pool.bump == nullptr ? pool.slabs : pool.bump->next;
        if (next == nullptr) {
            if (&pool == &OWN_POOL) KEEPER.armed = true;
            next = new NodeSlab;
            pool.slab_count += 1;
            if (pool.bump == nullptr) {
                pool.slabs = next;
            } else {
                pool.bump->next = next;
            }
        }
        pool.bump = next;
        pool.bump_at = 0;
    }
    return &pool.bump->nodes[pool.bump_at++];
}

// Takes a chunk back. Once none is alive the slabs are handed out again from the first, and a
// thread keeps no more of them than POOL_KEEP chunks fill (none sized for a long-gone attempt).
void give_back(NodePool& pool, PathNode* n) {
    n->parent = pool.free;
    pool.free = n;
    pool.free_count += 1;
    if (--pool.live != 0) return;
    pool.free = nullptr;
    pool.free_count = 0;
    pool.bump = nullptr;
    pool.bump_at = 0;
    constexpr size_t KEPT_SLABS = POOL_KEEP / NodeSlab::NODES;
    if (pool.slab_count <= KEPT_SLABS) return;
    NodeSlab* last = pool.slabs;
    for (size_t k = 1; k < KEPT_SLABS; ++k) last = last->next;
    NodeSlab* extra = std::exchange(last->next, nullptr);
    while (extra != nullptr) delete std::exchange(extra, extra->next);
    pool.slab_count = KEPT_SLABS;
}

// The chunk holding `len` bytes `word` after `parent`, whose reference the result takes over (or
// drops, when the chunk exists already and holds one of its own).
PathNode* intern(NodePool& pool, PathNode* parent, uint64_t word, uint8_t len) {
    if (parent != nullptr && parent->index == UINT32_MAX / CHUNK) fatal("a preference path within the stored width");
    size_t at = 0;
    const uint64_t hash = hash_of(parent, word, len);
    if (!pool.gone) {
        if (2 * (pool.used + 1) > pool.cap) resize(pool, pool.cap == 0 ? 1024 : 2 * pool.cap);
        const size_t mask = pool.cap - 1;
        for (at = hash & mask; pool.slots[at].node != nullptr; at = (at + 1) & mask) {
            if (pool.slots[at].hash != hash) continue;
            PathNode* found = pool.slots[at].node;
            if (found->parent == parent && found->word == word && found->len == len) {
                found->refs += 1;
                if (parent != nullptr) parent->refs -= 1;  // never the last: `found` holds one
                return found;
            }
        }
    }
    PathNode* n = nullptr;
    if (pool.gone) {
        n = new PathNode;
    } else {
        n = take_node(pool);
    }
    if (pool.serial == 0) pool.serial = NEXT_SERIAL.fetch_add(1, std::memory_order_relaxed);
    n->parent = parent;
    n->word = word;
    n->len = len;
    n->refs = 1;
    n->owner = pool.gone ? 0 : pool.serial;
    if (parent == nullptr) {
        n->index = 1;
        n->jump = n;
    } else {
        n->index = parent->index + 1;
        // Skew-binary steps: two equal jumps in a row merge into one twice as long.
        const PathNode* j = parent->jump;
        n->jump = parent->index - j->index == j->index - j->jump->index ? j->jump : parent;
    }
    if (!pool.gone) {
        pool.slots[at] = NodePool::Slot{n, hash};
        pool.used += 1;
    }
    return n;
}

void recycle(NodePool& pool, PathNode* n) {
    if (n->owner == 0) {
        delete n;  // made after its thread began to end: from the allocator, in no table
        return;
    }
    if (n->owner != pool.serial || pool.gone) {
        release_foreign(n);
        return;
    }
    unintern(pool, n);
    // A thread keeps no table sized for a long-gone attempt: once a sixteenth full it is laid out
    // again at four times what it holds (at least 1024 slots), in one step. Halved whenever an
    // eighth full, a long input's attempt, whose chunks are freed together at its end, laid out
    // its table, long out of the caches by then, again and again on the way down.
    if (pool.cap > 1024 && 16 * pool.used < pool.cap)
        resize(pool, std::max<size_t>(1024, std::bit_ceil(4 * pool.used)));
    give_back(pool, n);
}

FlatPath* new_flat(NodePool& pool) {
    pool.flat_live += 1;
    pool.flat_peak = std::max(pool.flat_peak, pool.flat_live);
    if (pool.flat_free == nullptr) {
        if (&pool == &OWN_POOL) KEEPER.armed = true;
        return new FlatPath;
    }
    FlatPath* f = pool.flat_free;
    pool.flat_free = f->next;
    pool.flat_free_count -= 1;
    return f;
}

// The chunk of `n`'s list with that index (at most n's).
const PathNode* chunk_at(const PathNode* n, uint32_t index) {
    while (n->index > index) n = n->jump->index >= index ? n->jump : n->parent;
    return n;
}

uint8_t byte_of(uint64_t word, uint32_t k) { return static_cast<uint8_t>(word >> (56 - 8 * k)); }
uint64_t with_byte(uint64_t word, uint32_t k, uint8_t b) { return word | (uint64_t{b} << (56 - 8 * k)); }
// The first `k` bytes of a word (1..8), the rest zero.
uint64_t head_of(uint64_t word, uint32_t k) { return k >= 8 ? word : word & ~(~uint64_t{0} >> (8 * k)); }

// The index of the chunk holding byte number `at` (0-based).
uint32_t chunk_index(size_t at) { return static_cast<uint32_t>(at / CHUNK) + 1; }

}  // namespace

void Rank::release_nodes(PathNode* node) {
    NodePool& pool = the_pool();
    do {
        PathNode* parent = node->parent;
        recycle(pool, node);
        node = parent;
    } while (node != nullptr && --node->refs == 0);
}

PathPool* current_path_pool() { return &the_pool(); }

PathPoolScope::PathPoolScope(PathPool* pool) : saved_(LENT_POOL) { LENT_POOL = pool; }

PathPoolScope::~PathPoolScope() { LENT_POOL = saved_; }

void Rank::release_flat(FlatPath* flat) {
    NodePool& pool = the_pool();
    // A flat made under another pool may come back here: the count never goes below none.
    if (pool.flat_live > 0) pool.flat_live -= 1;
    const size_t keep = std::max(POOL_KEEP, pool.flat_peak);
    if (pool.gone || pool.flat_free_count >= keep) {
        delete flat;
    } else {
        flat->next = pool.flat_free;
        pool.flat_free = flat;
        pool.flat_free_count += 1;
    }
    if (pool.flat_live != 0 || pool.gone) return;
    // None alive: what the last attempts held at most is what the next ones are kept; a thread
    // keeps nothing sized for a long-gone larger one.
    while (pool.flat_free_count > keep) {
        FlatPath* next = pool.flat_free->next;
        delete pool.flat_free;
        pool.flat_free = next;
        pool.flat_free_count -= 1;
    }
    pool.flat_peak = 0;
}

Rank Rank::of(std::span<const uint8_t> bytes) { return Rank().appended(bytes.data(), bytes.size()); }

void Rank::copy_bytes(size_t from, size_t to, uint8_t* out) const {
    if (from >= to) return;
    if (node_ == nullptr) {
        std::memcpy(out, short_bytes() + from, to - from);
        return;
    }
    // The tail's bytes, then the chunks' from the last one holding a byte wanted.
    const size_t full = size_t{node_->index} * CHUNK;
    if (to > full) {
        const size_t lo = std::max(from, full);
        std::memcpy(out + (lo - from), inline_.data() + (lo - full), to - lo);
        if (from >= full) return;
        to = full;
    }
    for (const PathNode* c = chunk_at(node_, chunk_index(to - 1)); c != nullptr; c = c->parent) {
        const size_t first = size_t{c->index - 1} * CHUNK;
        for (size_t k = 0; k < CHUNK; ++k) {
            if (first + k >= from && first + k < to) out[first + k - from] = byte_of(c->word, static_cast<uint32_t>(k));
        }
        if (first <= from) break;
    }
}

uint64_t Rank::tail_word() const {
    uint64_t word = 0;
    for (uint32_t k = 0; k < inline_len_; ++k) word = with_byte(word, k, inline_[k]);
    return word;
}

uint64_t Rank::word_after(uint32_t index) const {
    return index < node_->index ? chunk_at(node_, index + 1)->word : tail_word();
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
    if (n == size()) return *this;
    if (n <= FLAT) {
        r.flat_ = new_flat(the_pool());
        r.flat_->refs = 1;
        r.flat_->len = static_cast<uint8_t>(n);
        copy_bytes(0, n, r.flat_->bytes.data());
        return r;
    }
    // The full chunks up to `n`, and the bytes past them as the tail.
    const uint32_t index = static_cast<uint32_t>(n / CHUNK);
    PathNode* c = const_cast<PathNode*>(chunk_at(node_, index));
    r.inline_len_ = static_cast<uint8_t>(n - size_t{index} * CHUNK);
    copy_bytes(size_t{index} * CHUNK, n, r.inline_.data());
    r.node_ = c;
    r.retain();
    return r;
}

Rank Rank::appended(const uint8_t* more, size_t n) const {
    if (n == 0) return *this;
    const size_t old = size();
    const size_t len = old + n;
    Rank r;
    if (len <= INLINE) {
        if (old > 0) std::memcpy(r.inline_.data(), inline_.data(), old);
        std::memcpy(r.inline_.data() + old, more, n);
        r.inline_len_ = static_cast<uint8_t>(len);
        return r;
    }
    NodePool& pool = the_pool();
    if (len <= FLAT) {
        r.flat_ = new_flat(pool);
        r.flat_->refs = 1;
        r.flat_->len = static_cast<uint8_t>(len);
        if (old > 0) std::memcpy(r.flat_->bytes.data(), short_bytes(), old);
        std::memcpy(r.flat_->bytes.data() + old, more, n);
        return r;
    }
    if (len > size_t{UINT32_MAX / CHUNK} * CHUNK) fatal("a preference path within the stored width");
    // The full chunks kept (one reference held) and the bytes of the chunk being filled.
    PathNode* base = nullptr;
    uint64_t word = 0;
    uint32_t held = 0;
    auto push = [&](uint8_t byte) {
        word = with_byte(word, held, byte);
        if (++held == CHUNK) {
            base = intern(pool, base, word, CHUNK);
            word = 0;
            held = 0;
        }
    };
    if (node_ == nullptr) {
        // Past the flat width: the short form's bytes become the list's first chunks.
        const uint8_t* first = short_bytes();
        for (size_t k = 0; k < old; ++k) push(first[k]);
    } else {
        base = node_;
        base->refs += 1;
        word = tail_word();
        held = inline_len_;
    }
    for (size_t k = 0; k < n; ++k) push(more[k]);
    // Past the flat width at least one chunk is full: the rest stays in the tail.
    r.node_ = base;
    r.inline_len_ = static_cast<uint8_t>(held);
    for (uint32_t k = 0; k < held; ++k) r.inline_[k] = byte_of(word, k);
    return r;
}

Rank Rank::followed_by(const Rank& more) const {
    if (size() == 0) return more;
    const size_t n = more.size();
    if (n == 0) return *this;
    thread_local std::vector<uint8_t> bytes;
    bytes.resize(n);
    // A long tail copied behind every path that resumes it is work like any other: a step for each
    // flat path's worth of bytes (a short one costs about what a step does).
    work::add(n / FLAT);
    more.copy_bytes(0, n, bytes.data());
    return appended(bytes.data(), n);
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
    if (size() + n <= FLAT) {
        uint8_t buf[FLAT];
        copy_bytes(0, at, buf);
        std::memcpy(buf + at, wide, n);
        copy_bytes(at, size(), buf + at + n);
        return Rank().appended(buf, size() + n);
    }
    // The bytes after `at` are few (the choices made since); they are copied once, a step for each
    // flat path's worth.
    const size_t tail = size() - at;
    work::add(tail / FLAT);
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

Rank Rank::cut_with_count(size_t at, uint64_t count, bool ascending) const {
    if (at > size()) fatal("a path offset within the path");
    uint8_t wide[9];
    const size_t n = count_bytes(count, ascending, wide);
    return prefix(at).appended(wide, n);
}

int Rank::compare(const Rank& a, const Rank& b) {
    const size_t la = a.size();
    const size_t lb = b.size();
    const size_t m = std::min(la, lb);
    if (a.node_ != nullptr && b.node_ != nullptr) {
        // The full chunks both hold, then at most one word past them decides.
        const uint32_t k = std::min(a.node_->index, b.node_->index);
        const PathNode* x = chunk_at(a.node_, k);
        const PathNode* y = chunk_at(b.node_, k);
        if (x != y) {
            // Up to the last chunk both share: where the two jumps differ the shared chunk lies
            // above both, so take them; else step one chunk up.
            const PathNode* p = x->parent;
            const PathNode* q = y->parent;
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
            // Chunks are interned, so the first chunks below the shared one differ; the loop
            // goes on only for the chunks of a thread that is ending, which are not interned.
            for (uint32_t i = p == nullptr ? 1 : p->index + 1; i <= k; ++i) {
                const uint64_t wx = chunk_at(x, i)->word;
                const uint64_t wy = chunk_at(y, i)->word;
                if (wx != wy) return wx < wy ? -1 : 1;
            }
        }
        const size_t rest = m - size_t{k} * CHUNK;  // at most a tail's worth: one of them ends there
        if (rest > 0) {
            const uint64_t wx = head_of(a.word_after(k), static_cast<uint32_t>(rest));
            const uint64_t wy = head_of(b.word_after(k), static_cast<uint32_t>(rest));
            if (wx != wy) return wx < wy ? -1 : 1;
        }
    } else if (m > 0) {
        // At least one is short, so at most FLAT bytes decide.
        uint8_t bx[FLAT], by[FLAT];
        const uint8_t* px = a.node_ == nullptr ? a.short_bytes() : bx;
        const uint8_t* py = b.node_ == nullptr ? b.short_bytes() : by;
        if (a.node_ != nullptr) a.copy_bytes(0, m, bx);
        if (b.node_ != nullptr) b.copy_bytes(0, m, by);
        const int c = std::memcmp(px, py, m);
        if (c != 0) return c;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool Rank::is_prefix_of(const Rank& o) const {
    const size_t n = size();
    if (n > o.size()) return false;
    if (node_ != nullptr) {
        const PathNode* c = chunk_at(o.node_, node_->index);
        // Interned chunks are one where their bytes are.
        if (c != node_) {
            if (c->owner != 0 && c->owner == node_->owner) return false;
            return compare(*this, o.prefix(n)) == 0;
        }
        return inline_len_ == 0 || head_of(o.word_after(node_->index), inline_len_) == tail_word();
    }
    if (n == 0) return true;
    uint8_t buf[FLAT];
    const uint8_t* theirs = o.node_ == nullptr ? o.short_bytes() : buf;
    if (o.node_ != nullptr) o.copy_bytes(0, n, buf);
    return std::memcmp(short_bytes(), theirs, n) == 0;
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
    thread_local Registers shared(make(0, nullptr, 0));
    return shared;
}

Registers::Block* Registers::make(uint32_t cap, const RegEntry* from, uint32_t n) {
    void* raw = ::operator new (sizeof(Block) + size_t{cap} * sizeof(RegEntry));
    Block* b = new (raw) Block{{1}, n, cap};
    if (n > 0) std::memcpy(static_cast<void*>(b->data()), from, size_t{n} * sizeof(RegEntry));
    return b;
}

void Registers::release(Block* b) noexcept {
    if (b == nullptr || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    b->~Block();
    ::operator delete(static_cast<void*>(b));
}

std::optional<std::pair<size_t, size_t>> Registers::get(uint16_t id) const {
    const std::span<const RegEntry> v = entries();
    auto it = std::lower_bound(v.begin(), v.end(), id, [](const RegEntry& e, uint16_t k) { return e.id < k; });
    if (it == v.end() || it->id != id) return std::nullopt;
    return std::make_pair(it->start, it->end);
}

void Registers::make_private(uint32_t room) {
    const uint32_t n = block_ == nullptr ? 0 : block_->size;
    if (block_ != nullptr && block_->refs.load(std::memory_order_acquire) == 1 && room <= block_->cap) return;
    Block* own = make(std::max(room, n), block_ == nullptr ? nullptr : block_->data(), n);
    release(block_);
    block_ = own;
}

void Registers::set(uint16_t id, size_t start, size_t end) {
    const std::span<const RegEntry> cur = entries();
    auto at = std::lower_bound(cur.begin(), cur.end(), id, [](const RegEntry& e, uint16_t k) { return e.id < k; });
    const size_t k = static_cast<size_t>(at - cur.begin());
    const bool present = at != cur.end() && at->id == id;
    if (present && at->start == start && at->end == end) return;
    make_private(static_cast<uint32_t>(cur.size() + (present ? 0 : 1)));
    RegEntry* v = block_->data();
    if (present) {
        v[k].start = start;
        v[k].end = end;
        return;
    }
    std::memmove(static_cast<void*>(v + k + 1), v + k, (block_->size - k) * sizeof(RegEntry));
    v[k] = RegEntry{id, start, end};
    block_->size += 1;
}

void Registers::erase(uint16_t id) {
    const std::span<const RegEntry> cur = entries();
    auto at = std::find_if(cur.begin(), cur.end(), [&](const RegEntry& e) { return e.id == id; });
    if (at == cur.end()) return;
    const size_t k = static_cast<size_t>(at - cur.begin());
    make_private(static_cast<uint32_t>(cur.size()));
    RegEntry* v = block_->data();
    std::memmove(static_cast<void*>(v + k), v + k + 1, (block_->size - k - 1) * sizeof(RegEntry));
    block_->size -= 1;
}

bool operator==(const Registers& a, const Registers& b) {
    if (a.block_ == b.block_) return true;
    const std::span<const RegEntry> x = a.entries(), y = b.entries();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// ---- State -------------------------------------------------------------------------------------

State State::with_branch(uint8_t byte) const { return State{registers, pos, path.extended(byte), history}; }

bool operator==(const State& a, const State& b) { return a.pos == b.pos && a.registers == b.registers; }

namespace {

// The steering entries of a register list one at a time, in id order: unread registers skipped,
// and a register read by its text skipped while it holds none, or none a read can match (every
// read of it then fails, whether it is unbound or bound so).
struct SteeringEntries {
    std::span<const RegEntry> list;
    const Steering& steering;
    size_t at = 0;

    const RegEntry* next() {
        while (at < list.size()) {
            const RegEntry& e = list[at++];
            if (!steering.steers(e.id, e.start, e.end)) continue;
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
        if (Steering::by_text(steering.how(e->id))) {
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
        if (Steering::by_text(steering.how(e->id))) {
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
    if (!table_.slots.empty()) {
        const uint64_t hash = StateHash{{}, steering_}(state);
        const size_t at = slot_of(state, hash);
        if (table_.slots[at] != 0) {
            list_[PlaceTable::place_of(table_.slots[at])].value = {index, std::move(rank)};
            return;
        }
        list_.push_back(SeenEntry{std::move(state), {index, std::move(rank)}});
        table_.slots[at] = PlaceTable::slot_for(hash, list_.size() - 1);
        if (2 * list_.size() > table_.slots.size()) table_.grow(2 * table_.slots.size());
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
    if (before >= 16) relay(std::bit_ceil(4 * list_.size()));
}

size_t Seen::slot_of(const State& s, uint64_t hash) const {
    return table_.find(hash, [&](size_t k) { return same_identity(list_[k].state, s, steering_); });
}

void Seen::relay(size_t cap) {
    table_.slots.assign(cap, 0);
    const StateHash hash{{}, steering_};
    for (size_t k = 0; k < list_.size(); ++k) table_.place(PlaceTable::slot_for(hash(list_[k].state), k));
}

const std::pair<size_t, Rank>* Seen::find(const State& s) const {
    if (!table_.slots.empty()) {
        const uint64_t slot = table_.slots[slot_of(s, StateHash{{}, steering_}(s))];
        return slot == 0 ? nullptr : &list_[PlaceTable::place_of(slot)].value;
    }
    for (const SeenEntry& e : list_) {
        if (same_identity(e.state, s, steering_)) return &e.value;
    }
    return nullptr;
}

void Seen::forget_before(size_t pos) {
    std::erase_if(list_, [&](const SeenEntry& e) { return e.state.pos < pos; });
    if (!table_.slots.empty()) relay(std::max<size_t>(64, std::bit_ceil(4 * list_.size())));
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

// ---- History -----------------------------------------------------------------------------------

void HistNode::let_go(History next, History joined) {
    // Joined lists met on the way, let go of once the list in hand is; a plain list needs none.
    std::vector<History> more;
    if (joined) more.push_back(std::move(joined));
    for (;;) {
        while (next && next.use_count() == 1) {
            if (next->seg) more.push_back(std::move(next->seg));
            next = std::move(next->prev);
        }
        next.reset();
        if (more.empty()) return;
        next = std::move(more.back());
        more.pop_back();
    }
}

void bindings_newest_first(const HistNode* newest, std::vector<const HistNode*>& out) {
    // Where a join's own list ends, the list it was put before goes on.
    std::vector<const HistNode*> after;
    uint64_t steps = 0;
    for (const HistNode* h = newest;;) {
        if (h == nullptr) {
            if (after.empty()) break;
            h = after.back();
            after.pop_back();
            continue;
        }
        steps += 1;
        if (h->seg) {
            after.push_back(h->prev.get());
            h = h->seg.get();
            continue;
        }
        out.push_back(h);
        h = h->prev.get();
    }
    work::add(steps);
}

}  // namespace vesk::set_engine
