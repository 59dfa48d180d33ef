// Clock facts and the published host profile.
#pragma once

#include <atomic>
#include <cstdint>
#include <tuple>

namespace vantrel::sched::par_iter {

// The cost of one back-to-back pair of monotonic clock readings, ns, at least 1 (measured once).
uint64_t timer_bracket_ns();

// Timestamp-counter ticks per ns in sixteenths, 16..256 (measured once).
uint64_t tsc_per_ns_16();
extern std::atomic<uint64_t> TSC_PER_NS_16;
// One bracket's ratio, saturating, none when no time passed.
uint64_t tsc_ratio(uint64_t ticks, uint64_t elapsed_ns);
// The rate to keep for a measured largest ratio r: r itself when in 16..256, else 16 with a notice.
uint64_t settle_tsc_rate(uint64_t r);

// ticks -> ns with the measured rate.
uint64_t ticks_to_ns(uint64_t ticks);

// The published host profile, zero until published.
extern std::atomic<uint64_t> HOST_DISPATCH_COST_NS;
extern std::atomic<uint64_t> HOST_COLLAPSE_THRESHOLD_NS;
extern std::atomic<uint64_t> HOST_JEC_WAKE_THRESHOLD_NS;

struct HostProfile {
    uint64_t dispatch_ns = 0, collapse_ns = 0, wake_ns = 0;
};
// The profile (dispatch, collapse, wake), chosen by the first call of the process: pinned from
// VANTREL_HOST_PROFILE_NS, served from the calibration table, or drawn on the pool. While
// another thread chooses, a pool worker gets zeros at once (calls fork and never collapse) and
// any other thread waits for the choice, or gets the zeros too while the background thread of
// the first parallel call builds the pool or draws (profile_ready_for_parallel).
HostProfile host_dispatch_profile();
// Whether a parallel call on this thread may go parallel now. The first thread outside the pool
// that asks starts a background thread that builds the pool; a pinned profile is published at
// once, and with none the same thread goes on to read the table (publishing a record it serves)
// and to draw the profile when it must. While the pool is built or the draw runs the answer is
// false, and the caller runs its work serially rather than wait or compete with the draw for the
// pool; while the table is read it waits. True on pool workers, on the thread that draws, and
// once the pool stands with a profile published (or once no thread could be started: the call
// then builds and chooses in line).
bool profile_ready_for_parallel();
// Publishes a profile: dispatch, then wake, then the collapse threshold (the mark) last.
void publish_host_profile(HostProfile p);

// Host window in TSC ticks for monitor waits: dispatch x rate / 16, 0 without a profile.
uint64_t host_window_ticks();

}  // namespace vantrel::sched::par_iter
