#include "base/interrupt.h"

namespace vesk::interrupt {

std::atomic<uint32_t> RAISED{0};

namespace {

std::atomic<uint64_t> POLLS_LEFT{0};

}  // namespace

void stop() { throw Interrupted{}; }

void heard() {
    if (RAISED.load(std::memory_order_relaxed) == COUNTING) {
        // Only the poll that takes the count from one to none stops; the count runs on below
        // none for the polls of other threads racing it, which go on.
        if (POLLS_LEFT.fetch_sub(1, std::memory_order_relaxed) != 1) return;
        uint32_t counting = COUNTING;
        RAISED.compare_exchange_strong(counting, 0, std::memory_order_relaxed);
    }
    stop();
}

void stop_at_poll(uint64_t n) {
    POLLS_LEFT.store(n, std::memory_order_relaxed);
    RAISED.store(n == 0 ? 0 : COUNTING, std::memory_order_relaxed);
}

}  // namespace vesk::interrupt
