// The host profile: drawing it by timing real joins on the pool, and choosing it once per
// process (pinned in the environment, served from the calibration table, or drawn and offered
// to the table).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/calibration_store.h"
#include "vantrel/clock.h"
#include "vantrel/levers.h"

namespace vantrel::sched::arena_local {
struct WorkerCtx;
}

namespace vantrel::sched::par_iter {

// One calibration draw.
struct Draw {
    std::optional<uint32_t> occupancy_per_mille;
    uint64_t dispatch_ns = 1;
    uint64_t collapse_ns = 1;
    uint64_t wake_ns = 0;
    uint32_t spread_per_mille = 0;
    bool storable = true;  // false when a pool worker timed its own inline pass
};

struct Measurement {
    uint64_t dispatch_ns, collapse_ns, wake_ns;
    uint32_t spread_per_mille;
};

// Times the pool from the calling thread (building the pool when needed).
Measurement measure_host_dispatch();
// measure_host_dispatch bracketed by two readings of the thread's CPU clock and the wall clock.
Draw draw_on_this_thread();
// On a pool worker the draw runs on a short-lived "vantrel-calibration" thread while the worker
// keeps serving the pool; anywhere else it runs here.
Draw draw_host_dispatch(arena_local::WorkerCtx* ctx);

// True while a thread chooses the profile.
extern std::atomic<bool> CALIBRATING;

// Whether the calling thread is drawing (its own questions about the profile get zeros).
bool drawing_on_this_thread();

// The pieces of a draw's arithmetic, public for their tests.
struct SweepPoint {
    uint64_t base_ns;   // the inline pass (first sweep) or the split join with wakes off (second)
    uint64_t other_ns;  // the split join (first sweep) or the split join with wakes on (second)
};
// The crossover of one sweep over the points visited so far, or none while splitting still
// loses and larger sizes remain (`last` says the point is at the largest size).
std::optional<uint64_t> crossover_at(const std::optional<SweepPoint>& previous, const SweepPoint& point, bool last);
struct SweepSummary {
    uint64_t median;
    uint32_t spread_per_mille;
    uint32_t iqr_per_mille;
};
SweepSummary summarize_sweep(std::array<uint64_t, 9> crossovers);  // sorts them
// Thread CPU time over wall time in parts per thousand; none when a CPU reading failed.
std::optional<uint32_t> occupancy_of(bool cpu_ok, uint64_t cpu0, uint64_t cpu1, uint64_t wall0, uint64_t wall1);
std::string sample_list(const std::vector<uint64_t>& sorted);

// Agreement of a stored and a new figure, in parts per thousand.
uint64_t relative_diff_per_mille(uint64_t stored, uint64_t fresh);
bool records_agree(const calibration_store::HostRecord& stored, const calibration_store::HostRecord& fresh);

// The pinned profile from VANTREL_HOST_PROFILE_NS, reporting what it rejects.
std::optional<HostProfile> pinned_host_profile();
std::optional<HostProfile> parse_pinned_text(const std::optional<std::string>& raw_bytes);
// The field reader: takes the next field from the splitter, none (with its notice) when it is
// missing, not a count or zero.
std::optional<uint64_t> parse_pinned_profile(std::vector<std::string_view>::const_iterator& at,
                                             std::vector<std::string_view>::const_iterator end, const char* name);
uint64_t configured_max_age_s();
uint64_t parse_max_age(const std::optional<std::string>& raw_bytes);

// Everything the table-or-draw choice depends on, so that tests run it with their own draw,
// folder and settings.
struct ChoiceInputs {
    std::optional<std::string> folder;
    uint64_t stamp_hash = 0;
    std::function<Draw()> draw;
    levers::ServePolicy policy;
    uint32_t occupancy_floor = 900;
    bool refusal = true;
};
HostProfile choose_with_table(const ChoiceInputs& in);
// The real choice: this host's folder and stamp, the settings, and a draw on this thread's pool.
HostProfile stored_or_measured();

// Whether the record counts as one: a record whose dispatch cost or collapse threshold is 0
// (torn, foreign or corrupt) is treated as absent.
bool usable_record(const calibration_store::HostRecord& r);

}  // namespace vantrel::sched::par_iter
