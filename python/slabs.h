// Fixed-size blocks for the Python objects a scan makes one per match. The interpreter's own
// allocator maps its arenas afresh and hands each back to the kernel once its last object dies,
// so a scan of a million matches faults in every page of its objects again on every call (on
// this kind of machine each fault costs more than making the object): a call that makes ten
// times the matches cost twenty times as much. Slabs come from the C++ heap, which keeps what is
// freed for the next call, and a slab goes back to it as soon as none of its blocks is held.
//
// Every taker and giver holds the interpreter lock (objects are made and freed only under it),
// which is what makes the slabs safe to share without a lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_py {

class Slabs {
public:
    // Blocks of `object_size` bytes, `per_slab` to a slab.
    Slabs(size_t object_size, uint32_t per_slab);
    // Hands the spare back; slabs whose blocks are still held stay where they are.
    ~Slabs();
    Slabs(const Slabs&) = delete;
    Slabs& operator=(const Slabs&) = delete;

    // A block of `object_size` bytes aligned for a pointer, uninitialised; null when the heap
    // is exhausted.
    void* take();
    // A block `take` handed out, back to its slab.
    void give(void* object);

    struct Counts {
        size_t live = 0;  // blocks handed out and not given back
        size_t slabs = 0;  // slabs held, the spare one included
    };
    Counts counts() const { return {live_, by_address_.size()}; }

private:
    struct Slab;
    Slab* new_slab();
    void delete_slab(Slab* s);
    // The slab holding a block it handed out; null for any other address.
    Slab* owner(const unsigned char* block);
    bool holds(Slab* s, const unsigned char* block) const;
    void unlink(Slab* s);
    void push_front(Slab* s);

    size_t stride_;
    uint32_t per_slab_;
    // Slabs with a free block, most recently given to first; full ones are on no list.
    Slab* usable_ = nullptr;
    // One slab none of whose blocks is held, kept so that a call that takes and gives back a few
    // objects at a slab's edge does not allocate it over and over.
    Slab* spare_ = nullptr;
    size_t live_ = 0;
    // Every slab held, by address: a block is found in its slab by a search here rather than by
    // a word of its own beside each object, which would make every object a sixth larger.
    std::vector<Slab*> by_address_;
    Slab* last_owner_ = nullptr;  // the slab the last block given back was found in
};

}  // namespace vesk_py
