// The per-thread event trace, on when VANTREL_TRACE says so. Each thread keeps its last 65,536
// events; nothing in the system writes them anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sched::trace {

struct TraceRecord {
    uint64_t stamp;  // timestamp counter
    uint32_t value;
    uint8_t kind;
};

inline constexpr size_t KEEP = 65536;

// Kinds of the sleep protocol's events.
namespace event {
inline constexpr uint8_t WAIT_STRATEGY = 14;  // value: the strategy, plus 16 when the wait is sampled
inline constexpr uint8_t WORKER_PARKS = 16;   // value: the worker's index
inline constexpr uint8_t WORKER_WOKEN = 17;   // value: the worker's index
inline constexpr uint8_t IDLE_MONITOR = 18;   // value: 1 UMWAIT, 2 MWAITX
}  // namespace event

bool parse_trace(const std::optional<std::string>& raw);
bool enabled();
void emit(uint8_t kind, uint32_t value);
// The calling thread's records, oldest first.
std::vector<TraceRecord> thread_records();
// Tests turn the recorder on or off regardless of the environment.
void force_enabled(bool on);

}  // namespace vantrel::sched::trace
