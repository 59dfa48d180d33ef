// Choosing the host profile once per process: pinned, served from the calibration table, or
// drawn and offered to it; and publishing it to the joins and the parallel-for.
#include "vantrel/host_profile.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <variant>

#include "vantrel/arena.h"
#include "vantrel/base.h"
#include "vantrel/notice.h"

namespace vantrel::sched::par_iter {

namespace cs = calibration_store;

namespace {

constexpr uint64_t DEFAULT_MAX_AGE_S = 86400;

// Unicode White_Space at either end of a UTF-8 text.
size_t space_len_at(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    unsigned c = b(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                               // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
    size_t a = 0;
    while (a < s.size()) {
        size_t n = space_len_at(s, a);
        if (!n) break;
        a += n;
    }
    s.remove_prefix(a);
    // Trailing: try every sequence length that could end at the back.
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        for (size_t n : {1u, 2u, 3u}) {
            if (s.size() >= n && space_len_at(s, s.size() - n) == n) {
                s.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = s.find(',');
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Seconds since the epoch; none when the clock reads before it.
std::optional<uint64_t> epoch_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return std::nullopt;
    return uint64_t(ts.tv_sec);
}

const char* const BEFORE_EPOCH = "second time provided was later than self";

uint64_t now_reporting_epoch() {
    if (auto s = epoch_seconds()) return *s;
    notice::emit(notice::format(
        "vantrel: this host's clock reads before the epoch ({}), so a stored calibration's age cannot be taken and "
        "it stands",
        BEFORE_EPOCH));
    return 0;
}

uint64_t age_of(const cs::HostRecord& r) {
    uint64_t now = now_reporting_epoch();
    return now > r.drawn_at_s ? now - r.drawn_at_s : 0;
}

bool policy_admits(const cs::HostRecord& s, const levers::ServePolicy& policy, uint32_t floor) {
    switch (policy.kind) {
        case levers::ServePolicy::Spread: return s.agreeing_draws != 0;
        case levers::ServePolicy::Any: return true;
        case levers::ServePolicy::Occupancy:
            return s.occupancy_per_mille == cs::OCCUPANCY_UNMEASURED || s.occupancy_per_mille >= floor;
        case levers::ServePolicy::SpreadPerMille: return s.spread_per_mille <= policy.per_mille;
    }
    return false;
}

std::string shortest_double(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::optional<cs::HostRecord> stored_record(cs::CalibrationStore& table, std::vector<cs::AccelCalibration>* slots) {
    auto snap = table.read();
    if (!snap || !usable_record(snap->record)) return std::nullopt;
    if (slots) *slots = std::move(snap->slots);
    return snap->record;
}

uint32_t bumped(uint32_t count) { return count == UINT32_MAX ? count : count + 1; }

HostProfile profile_of(const Draw& d) { return HostProfile{d.dispatch_ns, d.collapse_ns, d.wake_ns}; }

}  // namespace

bool usable_record(const cs::HostRecord& r) { return r.record_version != 0 && r.dispatch_ns != 0 && r.collapse_ns != 0; }

uint64_t relative_diff_per_mille(uint64_t a, uint64_t b) {
    uint64_t sum = sat_add(a, b);
    if (sum == 0) return 0;
    return sat_mul(a > b ? a - b : b - a, 2000) / sum;
}

bool records_agree(const cs::HostRecord& s, const cs::HostRecord& r) {
    return relative_diff_per_mille(s.dispatch_ns, r.dispatch_ns) < 251 &&
           relative_diff_per_mille(s.collapse_ns, r.collapse_ns) < 251 &&
           relative_diff_per_mille(s.wake_ns, r.wake_ns) < 251;
}

std::optional<uint64_t> parse_pinned_profile(std::vector<std::string_view>::const_iterator& at,
                                             std::vector<std::string_view>::const_iterator end, const char* name) {
    if (at == end) {
        notice::emit(notice::format(
            "vantrel: VANTREL_HOST_PROFILE_NS wants dispatch,collapse,wake in ns; the {} field is missing, so "
            "measuring this host instead",
            name));
        return std::nullopt;
    }
    std::string_view field = *at++;
    auto p = levers::parse_whole(trim_unicode_space(field));
    if (!p.value) {
        notice::emit(notice::format(
            "vantrel: VANTREL_HOST_PROFILE_NS {} field {} is not a nanosecond count ({}); measuring this host instead",
            name, notice::quote(field), p.error));
        return std::nullopt;
    }
    if (*p.value == 0) {
        notice::emit(notice::format(
            "vantrel: VANTREL_HOST_PROFILE_NS {} is zero, which marks an uncalibrated profile; measuring this host "
            "instead",
            name));
        return std::nullopt;
    }
    return p.value;
}

std::optional<HostProfile> parse_pinned_text(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    if (!levers::is_utf8(*raw)) {
        notice::emit("vantrel: VANTREL_HOST_PROFILE_NS is not valid UTF-8; measuring this host instead");
        return std::nullopt;
    }
    auto fields = split_commas(*raw);
    auto at = std::as_const(fields).begin();
    auto end = std::as_const(fields).end();
    auto dispatch = parse_pinned_profile(at, end, "dispatch");
    if (!dispatch) return std::nullopt;
    auto collapse = parse_pinned_profile(at, end, "collapse");
    if (!collapse) return std::nullopt;
    auto wake = parse_pinned_profile(at, end, "wake");
    if (!wake) return std::nullopt;
    if (at != end) {
        notice::emit("vantrel: VANTREL_HOST_PROFILE_NS takes exactly dispatch,collapse,wake; measuring this host instead");
        return std::nullopt;
    }
    return HostProfile{*dispatch, *collapse, *wake};
}

std::optional<HostProfile> pinned_host_profile() { return parse_pinned_text(levers::env_bytes("VANTREL_HOST_PROFILE_NS")); }

uint64_t parse_max_age(const std::optional<std::string>& raw) {
    if (!raw) return DEFAULT_MAX_AGE_S;
    if (!levers::is_utf8(*raw)) {
        notice::emit(notice::format("vantrel: VANTREL_CALIBRATION_MAX_AGE_S is not valid UTF-8; using the default of {}s",
                                    DEFAULT_MAX_AGE_S));
        return DEFAULT_MAX_AGE_S;
    }
    auto p = levers::parse_whole(trim_unicode_space(*raw));
    if (p.value) return *p.value;
    notice::emit(notice::format(
        "vantrel: VANTREL_CALIBRATION_MAX_AGE_S wants a whole number of seconds and got {} ({}); using the default "
        "of {}s",
        notice::quote(*raw), p.error, DEFAULT_MAX_AGE_S));
    return DEFAULT_MAX_AGE_S;
}

uint64_t configured_max_age_s() { return parse_max_age(levers::env_bytes("VANTREL_CALIBRATION_MAX_AGE_S")); }

HostProfile choose_with_table(const ChoiceInputs& in) {
    if (!in.folder) return profile_of(in.draw());

    auto opened = cs::open_table(*in.folder, in.stamp_hash);
    if (auto* err = std::get_if<cs::StoreError>(&opened)) {
        notice::emit(notice::format(
            "vantrel: the calibration table under {} is unusable ({}); this process measures its own dispatch "
            "profile",
            *in.folder, err->debug()));
        // A table of another layout or stamp may belong to another build sharing the folder,
        // which still reads it: it is left as it is, and this draw is not stored.
        return profile_of(in.draw());
    }
    cs::CalibrationStore& table = std::get<cs::CalibrationStore>(opened);

    if (auto s = stored_record(table, nullptr)) {
        uint64_t max_age = configured_max_age_s();
        uint64_t age = age_of(*s);
        if (policy_admits(*s, in.policy, in.occupancy_floor) && (max_age == 0 || age <= max_age)) {
            if (levers::occupancy_report()) {
                uint64_t age_now = age_of(*s);
                uint64_t max_now = configured_max_age_s();
                std::string occupancy = s->occupancy_per_mille == cs::OCCUPANCY_UNMEASURED
                                            ? std::string("an unrecorded")
                                            : std::to_string(s->occupancy_per_mille);
                std::string until = max_now != 0 ? notice::format("serves until it is {} s old", max_now)
                                                  : std::string("serves until the layout version changes");
                notice::emit(notice::format(
                    "vantrel: host profile {},{},{} READ from the stored record, not measured; it was drawn {} s ago "
                    "at {} per mille occupancy with spread {} per mille and {}",
                    s->dispatch_ns, s->collapse_ns, s->wake_ns, age_now, occupancy, s->spread_per_mille, until));
            }
            return HostProfile{s->dispatch_ns, s->collapse_ns, s->wake_ns};
        }
    }

    Draw d = in.draw();
    if (levers::occupancy_report()) {
        notice::emit(notice::format("vantrel: host profile {},{},{}", d.dispatch_ns, d.collapse_ns, d.wake_ns));
        if (d.occupancy_per_mille)
            notice::emit(notice::format("vantrel: host calibration ran at {} per mille occupancy, spread {} per mille",
                                        *d.occupancy_per_mille, d.spread_per_mille));
        else
            notice::emit(notice::format(
                "vantrel: host calibration measured no occupancy on this platform, spread {} per mille",
                d.spread_per_mille));
    }
    if (!d.storable) {
        notice::emit(
            "vantrel: this draw was taken on a pool worker, whose joins time its own inline pass rather than a "
            "dispatch, so it routes this process and is not stored");
        return profile_of(d);
    }
    auto lease = cs::acquire_lease(table);
    if (!lease) return profile_of(d);

    cs::HostRecord r;
    r.dispatch_ns = d.dispatch_ns;
    r.collapse_ns = d.collapse_ns;
    r.wake_ns = d.wake_ns;
    r.drawn_at_s = epoch_seconds().value_or(0);
    r.spread_per_mille = d.spread_per_mille;
    r.record_version = cs::LAYOUT_VERSION;
    r.occupancy_per_mille = d.occupancy_per_mille.value_or(cs::OCCUPANCY_UNMEASURED);
    r.agreeing_draws = 0;

    if (levers::occupancy_report()) {
        if (auto s = stored_record(table, nullptr)) {
            auto occ = [](uint32_t o) {
                return o == cs::OCCUPANCY_UNMEASURED ? std::optional<uint32_t>() : std::optional<uint32_t>(o);
            };
            double ratio = double(r.dispatch_ns) / double(std::max<uint64_t>(1, s->dispatch_ns));
            notice::emit(notice::format(
                "vantrel: this draw costs {}x the cheapest seen for this stamp ({} against {} ns); two draws disagree "
                "by {},{},{} per mille on dispatch,collapse,wake; incumbent spread {} occupancy {}, offered spread {} "
                "occupancy {}",
                shortest_double(ratio), r.dispatch_ns, s->dispatch_ns,
                relative_diff_per_mille(s->dispatch_ns, r.dispatch_ns),
                relative_diff_per_mille(s->collapse_ns, r.collapse_ns), relative_diff_per_mille(s->wake_ns, r.wake_ns),
                s->spread_per_mille, occ(s->occupancy_per_mille), r.spread_per_mille, occ(r.occupancy_per_mille)));
        }
    }

    if (in.refusal) {
        std::vector<cs::AccelCalibration> slots;
        auto s = stored_record(table, &slots);
        if (s && r.dispatch_ns > s->dispatch_ns) {
            uint32_t c = s->agreeing_draws;
            if (records_agree(*s, r)) {
                c = bumped(s->agreeing_draws);
                if (c != s->agreeing_draws) {
                    cs::HostRecord updated = *s;
                    updated.agreeing_draws = c;
                    cs::write_record(table, updated, &slots);
                }
            }
            notice::emit(notice::format(
                "vantrel: this host's stored calibration dispatches in {} ns and this one in {}; the cheaper record "
                "stands and this process uses what it measured. It carries {} agreeing draw(s){}",
                s->dispatch_ns, r.dispatch_ns, c,
                c == 0 ? ", so it stays provisional and the next start measures again" : " and serves the next start"));
            return profile_of(d);
        }
    }

    uint32_t c = 0;
    if (auto s = stored_record(table, nullptr)) {
        // Agreement adds one. A costlier draw that disagrees (stored only with refusal off) takes
        // the place of a record that other draws confirmed, and carries their count on; only a
        // cheaper one that disagrees starts afresh.
        if (records_agree(*s, r))
            c = bumped(s->agreeing_draws);
        else if (r.dispatch_ns > s->dispatch_ns)
            c = s->agreeing_draws;
    }
    r.agreeing_draws = c;
    cs::write_record(table, r, nullptr);
    if (c != 0)
        notice::emit(notice::format("vantrel: this draw is stored with {} agreeing draw(s) and serves the next start", c));
    else
        notice::emit(
            "vantrel: this draw is stored and provisional; nothing has agreed with it yet, so the next start measures "
            "again and the two are compared");
    return profile_of(d);
}

namespace {

// Everything the choice reads but the host stamp, which counts the pool's threads.
ChoiceInputs inputs_but_stamp() {
    ChoiceInputs in;
    in.folder = cs::calibration_folder();
    arena_local::WorkerCtx* ctx = arena_local::WORKER_CTX;
    in.draw = [ctx] { return draw_host_dispatch(ctx); };
    in.policy = levers::serve_policy();
    in.occupancy_floor = levers::occupancy_floor_per_mille();
    in.refusal = levers::on(levers::Lever::CalibrationRefusal);
    return in;
}

ChoiceInputs this_host_inputs() {
    ChoiceInputs in = inputs_but_stamp();
    if (in.folder) in.stamp_hash = cs::fnv1a64(cs::host_stamp());
    return in;
}

}  // namespace

HostProfile stored_or_measured() { return choose_with_table(this_host_inputs()); }

// ---- the published profile ------------------------------------------------------------------

std::atomic<bool> CALIBRATING{false};

namespace {

thread_local bool CHOOSING = false;

// What the background thread of the first parallel call is doing. It builds the pool
// (Building) and, when nothing was pinned or published, goes on to read the table (Reading) and
// to draw when the table serves nothing (Drawing). While it builds or draws, parallel calls run
// their leaves on their own thread; while it reads they wait, so that a record the table serves
// routes the call. It runs once a process (Done from then on; a fork starts afresh).
enum Behind : uint8_t { Unstarted, Building, Reading, Drawing, Done };
std::atomic<uint8_t> BEHIND{Unstarted};
// The background thread, joined at exit so that the process never ends under a draw that is
// writing the table; whether it is still to be joined.
pthread_t BEHIND_THREAD;
std::atomic<bool> BEHIND_JOINABLE{false};

void forget_choice_in_child() {
    // The thread that was choosing does not exist in a forked child.
    CALIBRATING.store(false);
    CHOOSING = false;
    BEHIND.store(Unstarted);
    BEHIND_JOINABLE.store(false);
}

bool behind_owns_the_pool_or_draw() {
    uint8_t b = BEHIND.load();
    return b == Building || b == Drawing;
}

std::optional<HostProfile> published() {
    uint64_t collapse = HOST_COLLAPSE_THRESHOLD_NS.load(std::memory_order_acquire);
    if (collapse == 0) return std::nullopt;
    return HostProfile{HOST_DISPATCH_COST_NS.load(std::memory_order_relaxed), collapse,
                       HOST_JEC_WAKE_THRESHOLD_NS.load(std::memory_order_relaxed)};
}

// Runs with CALIBRATING held; gives it back also when the choice throws.
HostProfile choose_and_publish() {
    static bool registered = [] {
        pthread_atfork(nullptr, nullptr, forget_choice_in_child);
        return true;
    }();
    (void)registered;
    struct Release {
        ~Release() {
            CHOOSING = false;
            CALIBRATING.store(false);
        }
    } release;
    CHOOSING = true;
    HostProfile p;
    if (auto pinned = pinned_host_profile()) p = *pinned;
    else p = stored_or_measured();
    publish_host_profile(p);
    return p;
}

void join_behind_at_exit() {
    if (BEHIND_JOINABLE.exchange(false)) pthread_join(BEHIND_THREAD, nullptr);
}

// The background thread's work: the choice inputs when it chooses (CALIBRATING is then held for
// it, and it gives it back), none when it only builds the pool.
struct BehindWork {
    std::optional<ChoiceInputs> choice;
};

void* run_behind(void* arg) {
    std::unique_ptr<BehindWork> work(static_cast<BehindWork*>(arg));
    try {
        arena_numa::NumaArena::global();
    } catch (...) {
        // A parallel call builds it in line (and meets the failure there).
    }
    // The clock figures every timed leaf and wait reads, measured once (the counter's rate
    // busy-waits 3 ms): here, before the callers go parallel and would measure them in line.
    (void)tsc_per_ns_16();
    (void)timer_bracket_ns();
    if (!work->choice) {
        BEHIND.store(Done);
        return nullptr;
    }
    BEHIND.store(Reading);
    CHOOSING = true;
    try {
        ChoiceInputs& in = *work->choice;
        // The stamp counts the pool's threads, so it is read once the pool stands.
        if (in.folder) in.stamp_hash = cs::fnv1a64(cs::host_stamp());
        in.draw = [draw = std::move(in.draw)] {
            BEHIND.store(Drawing);
            return draw();
        };
        publish_host_profile(choose_with_table(in));
    } catch (...) {
        // Nothing is published: a later call chooses in line.
    }
    CHOOSING = false;
    BEHIND.store(Done);
    CALIBRATING.store(false);
    return nullptr;
}

// Starts the background thread; false when it cannot be started.
bool start_behind(std::unique_ptr<BehindWork> work) {
    // What the thread reads lives until the process ends (the pool, the host facts) or is trivial
    // to destroy (the settings), so it may still run while the process exits; the exit handler
    // waits for it only so that a draw never ends under a table write.
    static bool registered = [] {
        pthread_atfork(nullptr, nullptr, forget_choice_in_child);
        std::atexit(join_behind_at_exit);
        return true;
    }();
    (void)registered;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    int rc = pthread_create(&BEHIND_THREAD, &attr, run_behind, work.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    work.release();  // the thread owns it now
    BEHIND_JOINABLE.store(true);
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(BEHIND_THREAD, std::string("vantrel-calibration").substr(0, 15).c_str());
    return true;
}

// Reading a stored record takes far less than a draw: the caller waits for it.
bool wait_while_behind_reads() {
    for (uint32_t spins = 0;; ++spins) {
        if (published()) return true;
        uint8_t b = BEHIND.load();
        if (b == Drawing) return false;
        if (b != Reading) return true;  // done without a profile: the call chooses in line
        if (spins < 1000)
            cpu_relax();
        else
            sched_yield();
    }
}

}  // namespace

bool profile_ready_for_parallel() {
    const bool pool = arena_numa::NumaArena::global_if_built() != nullptr;
    if (pool && published()) return true;
    if (arena_local::WORKER_CTX || CHOOSING || drawing_on_this_thread()) return true;
    uint8_t behind = BEHIND.load();
    if (behind == Building || behind == Drawing) return false;
    if (behind == Reading) return wait_while_behind_reads();
    if (behind == Done || !BEHIND.compare_exchange_strong(behind, Building)) return true;
    // This call starts the background thread. A pinned profile is published at once; with none
    // (and none published) the thread chooses, holding CALIBRATING.
    auto work = std::make_unique<BehindWork>();
    if (!published()) {
        bool expected = false;
        if (CALIBRATING.compare_exchange_strong(expected, true)) {
            std::optional<HostProfile> pinned;
            {
                struct Release {
                    ~Release() { CHOOSING = false; }
                } release;
                CHOOSING = true;
                pinned = pinned_host_profile();
            }
            if (pinned) {
                publish_host_profile(*pinned);
                CALIBRATING.store(false);
            } else {
                work->choice = inputs_but_stamp();
            }
        }
    }
    const bool choosing = work->choice.has_value();
    if (pool && !choosing) {
        BEHIND.store(Done);
        return true;
    }
    if (pool) BEHIND.store(Reading);
    if (!start_behind(std::move(work))) {
        // No thread to spare: the pool is built and the profile chosen in line, as any call does.
        BEHIND.store(Done);
        if (choosing) CALIBRATING.store(false);
        return true;
    }
    return pool ? wait_while_behind_reads() : false;
}

HostProfile host_dispatch_profile() {
    if (auto p = published()) return *p;
    // The thread that chooses or draws asks again from its own joins: it gets the unpublished
    // zeros, never a second choice inside the first.
    if (CHOOSING || drawing_on_this_thread()) return {};
    bool expected = false;
    if (CALIBRATING.compare_exchange_strong(expected, true)) return choose_and_publish();
    // A worker never waits for the profile, nor does any thread for the background thread's build or draw.
    if (arena_local::WORKER_CTX) return {};
    for (uint32_t failed = 0;;) {
        if (behind_owns_the_pool_or_draw()) return {};
        expected = false;
        if (CALIBRATING.compare_exchange_strong(expected, true)) return choose_and_publish();
        if (failed < 1000) {
            cpu_relax();
            ++failed;
        } else {
            sched_yield();
        }
        if (auto p = published()) return *p;
    }
}

}  // namespace vantrel::sched::par_iter
