#include "base/work.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vesk::work {

constinit thread_local Slot* MINE = nullptr;

namespace {

struct WorkRegistry {
    std::mutex lock;
    std::vector<Slot*> live;
    uint64_t retired = 0;  // steps of threads that have ended
};

WorkRegistry& work_registry() {
    static WorkRegistry* r = new WorkRegistry();  // never destroyed: threads may end after static teardown
    return *r;
}

// Gives the slot back when its thread ends, its steps kept in the total.
struct LeaveWork {
    Slot* slot = nullptr;
    ~LeaveWork() {
        if (slot == nullptr) return;
        WorkRegistry& r = work_registry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.retired += slot->steps.load(std::memory_order_relaxed);
        std::erase(r.live, slot);
        MINE = nullptr;
        delete slot;
    }
};

thread_local LeaveWork LEAVE_WORK;

}  // namespace

Slot& enrol() {
    auto* slot = new Slot();
    WorkRegistry& r = work_registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.live.push_back(slot);
    }
    LEAVE_WORK.slot = slot;
    MINE = slot;
    return *slot;
}

uint64_t total() {
    WorkRegistry& r = work_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    uint64_t sum = r.retired;
    for (const Slot* s : r.live) sum += s->steps.load(std::memory_order_relaxed);
    return sum;
}

}  // namespace vesk::work

extern "C" uint64_t vesk_engine_work() { return vesk::work::total(); }
