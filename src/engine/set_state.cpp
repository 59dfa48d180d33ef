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

Rank Rank::of(std::span<const uint8_t> bytes) { return Rank().appended(bytes.data(), bytes.size()); }

Rank Rank::appended(const uint8_t* more, size_t n) const {
    const size_t old = size();
    const size_t len = old + n;
    Rank r;
    if (len <= INLINE) {
        if (old > 0) std::memcpy(r.inline_.data(), data(), old);
        if (n > 0) std::memcpy(r.inline_.data() + old, more, n);
        r.inline_len_ = static_cast<uint8_t>(len);
        return r;
    }
    if (len > UINT32_MAX) fatal("a preference path within the stored width");
    std::shared_ptr<uint8_t[]> buf(new uint8_t[len]);
    std::memcpy(buf.get(), data(), old);
    std::memcpy(buf.get() + old, more, n);
    r.heap_ = std::move(buf);
    r.heap_len_ = static_cast<uint32_t>(len);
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
    const Rank head = Rank::of(std::span<const uint8_t>(data(), at)).appended(wide, n);
    return head.appended(data() + at, size() - at);
}

Rank Rank::with_two(uint8_t a, uint8_t b) const {
    const uint8_t two[2] = {a, b};
    return appended(two, 2);
}

bool operator==(const Rank& a, const Rank& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool operator<(const Rank& a, const Rank& b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0;
    return a.size() < b.size();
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
