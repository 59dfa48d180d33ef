/*
 * Producers push rungs, phases and counts into process-wide queues, and a reader takes them out
 * through the drain functions. A live Hold opens the gate that recording() tests; the queues
 * outlive it, so draining still works after the Hold is gone. Printing rungs is a separate switch,
 * settled from the environment on first use. Items stay queued until drained, so a reader that
 * wants only new ones calls clear() first.
 */
#include "token/trace.h"

#include <concurrentqueue.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk::trace {

std::atomic<uint8_t> ON{0};
std::atomic<size_t> HELD{0};
std::atomic<uint64_t> LEXED_TOKENS{0};
std::atomic<uint64_t> LEXED_NANOS{0};

namespace {

// Function-local statics: producers may push from any thread at any time after start-up.
moodycamel::ConcurrentQueue<PhaseTime>& phases() {
    static moodycamel::ConcurrentQueue<PhaseTime> q;
    return q;
}
moodycamel::ConcurrentQueue<Count>& counts() {
    static moodycamel::ConcurrentQueue<Count> q;
    return q;
}
moodycamel::ConcurrentQueue<Rung>& recorded() {
    static moodycamel::ConcurrentQueue<Rung> q;
    return q;
}
moodycamel::ConcurrentQueue<Rung>& answered() {
    static moodycamel::ConcurrentQueue<Rung> q;
    return q;
}

// Stops at the first failed try_dequeue, so an item pushed meanwhile may stay behind for the next
// drain.
template <class T>
std::vector<T> drain(moodycamel::ConcurrentQueue<T>& q) {
    std::vector<T> out;
    T item;
    while (q.try_dequeue(item)) out.push_back(std::move(item));
    return out;
}

}  // namespace

bool on() {
    uint8_t state = ON.load(std::memory_order_relaxed);
    if (state == 0) {
        // Two threads may both find 0 here; they reach the same answer and store the same value,
        // so relaxed order is enough.
        state = std::getenv("VESK_TRACE") != nullptr ? 2 : 1;
        ON.store(state, std::memory_order_relaxed);
    }
    return state == 2;
}

void rung(std::string_view route, std::string_view detail, uint64_t bytes) {
    if (on()) {
        // The line is built whole and written in one call, so that pieces of lines from different
        // threads do not mix.
        std::string line = fmt::format("vesk route: {} over {} bytes -> {}\n", route, bytes, detail);
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (recording()) {
        // Draining empties a queue, so the rung goes into two: taking one copy leaves the other in
        // place.
        answered().enqueue(Rung{std::string(route), std::string(detail), bytes});
        recorded().enqueue(Rung{std::string(route), std::string(detail), bytes});
    }
}

void counted(const char* label, uint64_t value) {
    // Count keeps only the pointer, so the label must outlive the drain, as a string literal does.
    if (recording()) counts().enqueue(Count{label, value});
}

void add_lexed(uint64_t tokens, uint64_t nanos) {
    // The totals are updated one after the other, so a concurrent reader can see a lex's tokens
    // without its time.
    LEXED_TOKENS.fetch_add(tokens, std::memory_order_relaxed);
    LEXED_NANOS.fetch_add(nanos, std::memory_order_relaxed);
}

Phase::Phase(const char* name, bool active) : name_(name), start_(), active_(active) {
    if (active_) start_ = std::chrono::steady_clock::now();
}

Phase Phase::begin(const char* name) { return Phase(name, recording()); }

Phase::Phase(Phase&& other) noexcept : name_(other.name_), start_(other.start_), active_(other.active_) {
    // The moved-from phase goes inactive; otherwise both destructors would record the same span.
    other.active_ = false;
}

Phase::~Phase() {
    if (!active_) return;
    auto elapsed = std::chrono::steady_clock::now() - start_;
    if (elapsed.count() < 0) elapsed = elapsed.zero();
    try {
        phases().enqueue(PhaseTime{name_, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)});
    } catch (...) {
        // A failed allocation loses one diagnostic item; a destructor never throws.
    }
}

void timed(const char* name, std::chrono::nanoseconds duration) {
    if (recording()) phases().enqueue(PhaseTime{name, duration});
}

void clear() {
    LEXED_TOKENS.exchange(0, std::memory_order_relaxed);
    LEXED_NANOS.exchange(0, std::memory_order_relaxed);
    (void)drain(phases());
    (void)drain(counts());
    (void)drain(recorded());
    (void)drain(answered());
}

Hold::Hold() { HELD.fetch_add(1, std::memory_order_relaxed); }
Hold::~Hold() { HELD.fetch_sub(1, std::memory_order_relaxed); }

std::vector<Rung> drain_recorded() { return drain(recorded()); }
std::vector<Rung> drain_answered() { return drain(answered()); }
std::vector<PhaseTime> drain_phases() { return drain(phases()); }
std::vector<Count> drain_counts() { return drain(counts()); }

std::string scan_route(const std::vector<Rung>& rungs) {
    for (auto it = rungs.rbegin(); it != rungs.rend(); ++it) {
        if (it->route == "scan") return it->detail;
    }
    return "no route recorded";
}

}  // namespace vesk::trace
