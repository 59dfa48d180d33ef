/*
 * Keeps the latest KEEP trace records of each thread. emit records nothing unless tracing is on, a
 * process-wide switch read from VANTREL_TRACE on first use or set by force_enabled. thread_records
 * copies only the calling thread's ring.
 */
#include "vantrel/trace.h"

#include <atomic>

#include "vantrel/base.h"
#include "vantrel/levers.h"

namespace vantrel::sched::trace {

namespace {
// 0 unread, 1 off, 2 on.
std::atomic<uint8_t> TRACE_ENABLED{0};

struct Ring {
    std::vector<TraceRecord> items;
    size_t next = 0;  // position of the next write once the ring is full
};
thread_local Ring RING;
}  // namespace

bool parse_trace(const std::optional<std::string>& raw) {
    if (!raw || !levers::is_utf8(*raw)) return false;
    std::string v = levers::lower_ascii(*raw);
    return v == "1" || v == "on" || v == "true";
}

bool enabled() {
    uint8_t v = TRACE_ENABLED.load(std::memory_order_relaxed);
    if (v == 0) {
        uint8_t want = parse_trace(levers::env_bytes("VANTREL_TRACE")) ? 2 : 1;
        uint8_t expected = 0;
        // Succeeds only from 0, so a force_enabled that lands during the environment read wins,
        // and the reload returns its value.
        TRACE_ENABLED.compare_exchange_strong(expected, want);
        v = TRACE_ENABLED.load(std::memory_order_relaxed);
    }
    return v == 2;
}

void force_enabled(bool on) { TRACE_ENABLED.store(on ? 2 : 1); }

void emit(uint8_t kind, uint32_t value) {
    if (!enabled()) return;
    TraceRecord r{rdtsc(), value, kind};
    Ring& ring = RING;
    if (ring.items.size() < KEEP) {
        ring.items.push_back(r);
    } else {
        ring.items[ring.next] = r;
        ring.next = (ring.next + 1) % KEEP;
    }
}

std::vector<TraceRecord> thread_records() {
    Ring& ring = RING;
    std::vector<TraceRecord> out;
    out.reserve(ring.items.size());
    // Oldest first: next stays 0 until the ring wraps, then marks the oldest record. With 4
    // records and next 1, the order is 1, 2, 3, 0.
    for (size_t i = 0; i < ring.items.size(); ++i) out.push_back(ring.items[(ring.next + i) % ring.items.size()]);
    return out;
}

}  // namespace vantrel::sched::trace
