#include "fields/ngram_memory.h"

#include <algorithm>
#include <bit>

namespace vesk::fields {

NgramMemory::NgramMemory(uint64_t memory, uint64_t expected) {
    const uint64_t held = std::max<uint64_t>(1, std::min(memory, expected));
    // At most held + 1 live entries (one more is counted before the oldest is forgotten); keep
    // the table at most half full.
    const uint64_t cap = std::bit_ceil(std::max<uint64_t>(16, 2 * (held + 1)));
    slots_.resize(cap);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(cap));
    queue_.resize(held + 1);
}

size_t NgramMemory::find(uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t i = home(hash);
    while (slots_[i].count != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
}

void NgramMemory::forget(uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = find(hash);
    if (slots_[i].count == 0 || --slots_[i].count != 0) return;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (slots_[j].count == 0) break;
        const size_t h = home(slots_[j].hash);
        const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        slots_[j].count = 0;
        i = j;
    }
}

uint32_t NgramMemory::push(uint64_t hash) {
    Slot& s = slots_[find(hash)];
    const uint32_t before = s.count;
    s.hash = hash;
    ++s.count;
    const size_t cap = queue_.size();
    const size_t memory = cap - 1;  // pushes never outnumber `expected`, so this is the bound
    queue_[(head_ + held_) % cap] = hash;
    if (++held_ > memory) {
        const uint64_t oldest = queue_[head_];
        head_ = (head_ + 1) % cap;
        --held_;
        forget(oldest);
    }
    return before;
}

}  // namespace vesk::fields
