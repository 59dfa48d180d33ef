// The trace recorder. Route rungs are printed on standard error when VESK_TRACE is set; while
// an explanation holds the recorder (the holder count is above zero), rungs, timed phases,
// labelled counters and the lexing totals are kept in process-wide lock-free queues and
// counters for the one reader to drain. Nothing here changes any result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::trace {

// One routing decision: the deciding road, what it decided, and the byte count it was made
// for (the parallel byte searches put their piece count here).
struct Rung {
    std::string route;
    std::string detail;
    uint64_t bytes = 0;
};

struct PhaseTime {
    const char* name = nullptr;
    std::chrono::nanoseconds duration{0};
};

struct Count {
    const char* label = nullptr;
    uint64_t value = 0;
};

// 0 not yet known, 1 off, 2 on.
extern std::atomic<uint8_t> ON;
// Explanations currently recording.
extern std::atomic<size_t> HELD;
// Tokens and nanoseconds of the lexes that ran while recording.
extern std::atomic<uint64_t> LEXED_TOKENS;
extern std::atomic<uint64_t> LEXED_NANOS;

// Whether route tracing is on; VESK_TRACE (any value, the empty one included) is read on the
// first call only.
bool on();

// Recording happens while the holder count is above zero.
inline bool recording() { return HELD.load(std::memory_order_relaxed) > 0; }

// Prints "vesk route: {route} over {bytes} bytes -> {detail}" when tracing is on; records the
// rung (once in RECORDED, once in ANSWERED) while recording.
void rung(std::string_view route, std::string_view detail, uint64_t bytes);

// Records (label, value) while recording; otherwise nothing.
void counted(const char* label, uint64_t value);

// Adds a lex's totals (the lexer calls it only when recording held before and after its lex).
void add_lexed(uint64_t tokens, uint64_t nanos);

// A named timed phase: started only while recording; when it ends (goes out of scope) the time
// since its start is recorded, even when recording stopped meanwhile.
class Phase {
public:
    static Phase begin(const char* name);
    Phase(Phase&& other) noexcept;
    Phase& operator=(Phase&&) = delete;
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    ~Phase();

    bool active() const { return active_; }

private:
    Phase(const char* name, bool active);
    const char* name_;
    std::chrono::steady_clock::time_point start_;
    bool active_;
};

// Records a phase whose time the caller summed (work spread over many small pieces, some on other
// threads) while recording; otherwise nothing.
void timed(const char* name, std::chrono::nanoseconds duration);

// ---- The reader's side ----

// Zeroes the lexing totals and drains the four queues, discarding what they hold.
void clear();

// Raises the holder count for its lifetime.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// Drain a queue: each producer's items come out in the order it pushed them.
std::vector<Rung> drain_recorded();
std::vector<Rung> drain_answered();
std::vector<PhaseTime> drain_phases();
std::vector<Count> drain_counts();

// The detail of the last drained rung whose route is "scan", or "no route recorded".
std::string scan_route(const std::vector<Rung>& recorded);

}  // namespace vesk::trace
