#include "slabs.h"

#include <algorithm>
#include <functional>
#include <new>

#include "base/panic.h"

namespace vesk_py {

// A slab's header, then its blocks, carved in order as they are first taken, so a fresh slab's
// pages are touched only as far as its objects reach; a given-back block holds the next free one.
struct Slabs::Slab {
    Slab* prev = nullptr;
    Slab* next = nullptr;
    unsigned char* free = nullptr;  // the first free block given back, or null
    uint32_t live = 0;
    uint32_t carved = 0;

    unsigned char* blocks() { return reinterpret_cast<unsigned char*>(this) + HEADER; }
    static constexpr size_t HEADER = (sizeof(Slab*) * 3 + 8 + 15) / 16 * 16;
};

Slabs::Slabs(size_t object_size, uint32_t per_slab)
    : stride_((object_size + alignof(void*) - 1) / alignof(void*) * alignof(void*)), per_slab_(per_slab) {
    if (object_size < sizeof(void*) || per_slab == 0) vesk::fatal("a slab block holds at least a pointer");
}

Slabs::~Slabs() {
    if (!spare_) return;
    spare_->~Slab();
    ::operator delete(spare_);
}

Slabs::Slab* Slabs::new_slab() {
    void* raw = ::operator new(Slab::HEADER + stride_ * per_slab_, std::nothrow);
    if (!raw) return nullptr;
    Slab* s = new (raw) Slab;
    by_address_.insert(std::upper_bound(by_address_.begin(), by_address_.end(), s, std::less<Slab*>()), s);
    return s;
}

void Slabs::delete_slab(Slab* s) {
    if (last_owner_ == s) last_owner_ = nullptr;
    by_address_.erase(std::lower_bound(by_address_.begin(), by_address_.end(), s, std::less<Slab*>()));
    s->~Slab();
    ::operator delete(s);
}

bool Slabs::holds(Slab* s, const unsigned char* block) const {
    const unsigned char* first = s->blocks();
    return block >= first && block < first + stride_ * s->carved;
}

Slabs::Slab* Slabs::owner(const unsigned char* block) {
    // A list is freed item by item, so blocks come back in runs from one slab: that one first.
    if (last_owner_ && holds(last_owner_, block)) return last_owner_;
    // The last slab starting at or before the block, which must also hold it.
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), block, [](const unsigned char* b, Slab* s) {
        return std::less<const unsigned char*>()(b, reinterpret_cast<const unsigned char*>(s));
    });
    if (it == by_address_.begin()) return nullptr;
    Slab* s = *--it;
    if (!holds(s, block)) return nullptr;
    last_owner_ = s;
    return s;
}

void Slabs::unlink(Slab* s) {
    if (s->prev) s->prev->next = s->next;
    if (s->next) s->next->prev = s->prev;
    if (usable_ == s) usable_ = s->next;
    s->prev = s->next = nullptr;
}

void Slabs::push_front(Slab* s) {
    s->prev = nullptr;
    s->next = usable_;
    if (usable_) usable_->prev = s;
    usable_ = s;
}

void* Slabs::take() {
    if (!usable_) {
        Slab* s = spare_ ? spare_ : new_slab();
        if (!s) return nullptr;
        spare_ = nullptr;
        push_front(s);
    }
    Slab* s = usable_;
    unsigned char* block;
    if (s->free) {
        block = s->free;
        __builtin_memcpy(&s->free, block, sizeof s->free);
    } else {
        block = s->blocks() + stride_ * s->carved;
        ++s->carved;
    }
    ++live_;
    if (++s->live == per_slab_) unlink(s);
    return block;
}

void Slabs::give(void* object) {
    auto* block = static_cast<unsigned char*>(object);
    Slab* s = owner(block);
    if (!s || s->live == 0) vesk::fatal("a block given back to slabs was taken from them");
    __builtin_memcpy(block, &s->free, sizeof s->free);
    s->free = block;
    --live_;
    if (s->live-- == per_slab_) push_front(s);
    if (s->live != 0) return;
    // None of its blocks held: kept as the spare, or handed back to the heap.
    unlink(s);
    s->free = nullptr;
    s->carved = 0;
    if (!spare_) {
        spare_ = s;
        return;
    }
    delete_slab(s);
}

}  // namespace vesk_py
