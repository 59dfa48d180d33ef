// Settings of the scheduler: the VANTREL_ environment variables, read once per process (the
// two presence switches at each use), and the rules by which their texts are read. The parse
// functions take the raw value (none = unset) so that their tables can be tested directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::sched::levers {

// The ten VANTREL_LEVER_ switches.
enum class Lever : uint8_t {
    SlotParkNow,
    LatchMonitor,
    SmtWindow,
    SpinMonitor,
    BatchWeight,
    JoinPark,
    JoinParkOversubscribed,
    OncoreSpread,
    AllowedWidth,
    CalibrationRefusal,
};
inline constexpr int LEVER_COUNT = 10;

const char* lever_name(Lever lever);
bool lever_default(Lever lever);

// A lever, read once per process.
bool on(Lever lever);

// The raw bytes of an environment variable, none when unset.
std::optional<std::string> env_bytes(const char* name);

// Switch rule: unset answers off; not UTF-8 answers off with a notice; otherwise trimmed and
// lower-cased, "", "0", "false" and "off" are off and anything else on. Reads the environment.
bool read(const char* name);
bool read_switch_value(const char* name, const std::optional<std::string>& raw);
// A lever's value: a default-on lever checks presence first.
bool read_lever_value(Lever lever, const std::optional<std::string>& raw);

// The variable's text; not UTF-8 sends the "treating it as unset" notice and answers none.
std::optional<std::string> raw(const char* name);
std::optional<std::string> raw_value(const char* name, const std::optional<std::string>& bytes);

bool is_utf8(std::string_view s);

// Whole numbers: an optional leading "+" then decimal digits.
struct NumberParse {
    std::optional<uint64_t> value;
    const char* error = nullptr;  // one of the three standard parse descriptions
};
NumberParse parse_whole(std::string_view text, uint64_t max = UINT64_MAX);

inline constexpr const char* ERR_EMPTY = "cannot parse integer from empty string";
inline constexpr const char* ERR_DIGIT = "invalid digit found in string";
inline constexpr const char* ERR_RANGE = "number too large to fit in target type";

std::string trim_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);

// Pool sizing settings.
std::optional<uint32_t> parse_sched_workers(const std::optional<std::string>& raw);
bool parse_physical_only(const std::optional<std::string>& raw);
bool parse_smt(const std::optional<std::string>& raw);
bool parse_pin(const std::optional<std::string>& raw);
uint32_t parse_spin_window_rounds(const std::optional<std::string>& raw);
bool parse_adaptive_spin(const std::optional<std::string>& raw);
bool parse_locklatch_diagnose(const std::optional<std::string>& raw);
bool parse_seed_hysteresis(const std::optional<std::string>& raw);

std::optional<uint32_t> sched_workers();
bool physical_only();
bool smt();
bool pin();
uint32_t spin_window_rounds();
bool adaptive_spin();
bool locklatch_diagnose();
bool seed_hysteresis();
bool seed_depth_report();   // presence, read once
bool model_report();        // presence, read once
bool profile_samples();     // presence, each use
bool occupancy_report();    // presence, each use

// The calibration serve policy.
struct ServePolicy {
    enum Kind : uint8_t { Spread, Any, Occupancy, SpreadPerMille } kind = Spread;
    uint64_t per_mille = 0;
    bool operator==(const ServePolicy&) const = default;
};
ServePolicy parse_serve_policy(const std::optional<std::string>& text);
ServePolicy serve_policy();

uint32_t parse_occupancy_floor(const std::optional<std::string>& text);
uint32_t occupancy_floor_per_mille();

}  // namespace vantrel::sched::levers
