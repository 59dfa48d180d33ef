/*
 * Turns environment variables into the scheduler's settings. A value passes from env_bytes to a
 * parser that takes the text as an argument, so parsing can be exercised without touching the
 * environment, and most accessors then cache the result at first use. Changing a cached variable
 * later in the process has no effect. Bad input never stops the program: it falls back to a
 * default or to off, in some cases with a notice. The parsers differ in trimming, letter case and
 * accepted words, so they are not interchangeable.
 */
#include "vantrel/levers.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "vantrel/notice.h"

namespace vantrel::sched::levers {

namespace {
// Indexed by the numeric value of Lever, so the order must match the enum. An entry left out would
// still compile, as a null name.
constexpr std::array<const char*, LEVER_COUNT> NAMES = {
    "VANTREL_LEVER_SLOT_PARK_NOW",       "VANTREL_LEVER_LATCH_MONITOR",
    "VANTREL_LEVER_SMT_WINDOW",          "VANTREL_LEVER_SPIN_MONITOR",
    "VANTREL_LEVER_BATCH_WEIGHT",        "VANTREL_LEVER_JOIN_PARK",
    "VANTREL_LEVER_JOIN_PARK_OVERSUBSCRIBED", "VANTREL_LEVER_ONCORE_SPREAD",
    "VANTREL_LEVER_ALLOWED_WIDTH",       "VANTREL_LEVER_CALIBRATION_REFUSAL",
};
// Runs parallel to NAMES. A default applies only while the variable is unset.
constexpr std::array<bool, LEVER_COUNT> DEFAULTS = {false, false, false, false, false,
                                                    false, true,  true,  true,  true};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

const char* lever_name(Lever lever) { return NAMES[size_t(lever)]; }
bool lever_default(Lever lever) { return DEFAULTS[size_t(lever)]; }

// Keeps unset (nullopt) apart from set but empty, a difference that read_lever_value depends on.
std::optional<std::string> env_bytes(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Walks the text one character at a time, taking the length from the lead byte. For C3 A9, C3
// announces two bytes and A9 has the continuation pattern, so it passes. A stray continuation byte
// gives length 0 and fails.
bool is_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // The length check comes first so that the reads of the following bytes stay inside the
        // text.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        auto b1 = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        // The remaining tests refuse overlong forms, surrogates and code points above U+10FFFF. C0
        // 80, for instance, has a valid shape but is an overlong zero.
        if (n == 2 && b < 0xC2) return false;
        if (n == 3 && ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0))) return false;
        if (n == 4 && ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90) || b > 0xF4)) return false;
        i += n;
    }
    return true;
}

std::string trim_ascii(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// Only A to Z change; bytes of multi-byte characters pass through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Accepts decimal digits with an optional leading plus and nothing else: no spaces, no minus sign.
// On failure value is empty and error says why; on success error is null. With max 255, "+20"
// gives 20 and "300" gives ERR_RANGE.
NumberParse parse_whole(std::string_view text, uint64_t max) {
    if (text.empty()) return {std::nullopt, ERR_EMPTY};
    std::string_view digits = text;
    if (digits[0] == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return {std::nullopt, ERR_DIGIT};
    }
    uint64_t v = 0;
    // Overflow is only noted, so the scan goes on and a bad character further along is still
    // reported as ERR_DIGIT rather than ERR_RANGE. After an overflow v is meaningless and is not
    // returned.
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return {std::nullopt, ERR_DIGIT};
        if (!overflow && (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)))
            overflow = true;
    }
    if (overflow || v > max) return {std::nullopt, ERR_RANGE};
    return {v, nullptr};
}

std::optional<std::string> raw_value(const char* name, const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    if (!is_utf8(*bytes)) {
        notice::emit(notice::format(
            "vantrel: {} is set to something that is not UTF-8 ({}); treating it as unset, which may "
            "not be the arm you asked for",
            name, notice::quote(*bytes)));
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> raw(const char* name) { return raw_value(name, env_bytes(name)); }

// Anything other than empty, 0, false or off counts as on, after trimming and lowercasing. So "
// OFF " is off, but "no" is on.
bool read_switch_value(const char* name, const std::optional<std::string>& raw) {
    if (!raw) return false;
    if (!is_utf8(*raw)) {
        notice::emit(notice::format(
            "vantrel: {} is set to something that is not UTF-8 ({}); treating it as off, which may "
            "not be the arm you asked for",
            name, notice::quote(*raw)));
        return false;
    }
    std::string v = lower_ascii(trim_ascii(*raw));
    return !(v.empty() || v == "0" || v == "false" || v == "off");
}

bool read(const char* name) { return read_switch_value(name, env_bytes(name)); }

// A lever that defaults to on stays on only while unset. Setting it to an empty string or to text
// that is not UTF-8 turns it off, because the value then goes through the ordinary switch rules.
bool read_lever_value(Lever lever, const std::optional<std::string>& raw) {
    if (lever_default(lever) && !raw) return true;
    return read_switch_value(lever_name(lever), raw);
}

bool on(Lever lever) {
    // One cache per lever: 0 unread, 1 off, 2 on. Racing first readers compute the same value.
    static std::array<std::atomic<uint8_t>, LEVER_COUNT> cache{};
    auto& cell = cache[size_t(lever)];
    uint8_t v = cell.load(std::memory_order_acquire);
    if (v == 0) {
        bool value = read_lever_value(lever, env_bytes(lever_name(lever)));
        uint8_t want = value ? 2 : 1;
        uint8_t expected = 0;
        // Another thread filled the cell first; expected now holds its value, and returning that
        // keeps all callers in agreement.
        if (!cell.compare_exchange_strong(expected, want)) return expected == 2;
        return value;
    }
    return v == 2;
}

namespace {
bool utf8_text(const std::optional<std::string>& raw) { return raw && is_utf8(*raw); }
bool word_in(const std::string& v, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (v == w) return true;
    return false;
}
}  // namespace

// Zero, bad text and overflow all give nullopt, the same as unset, and without a notice. The text
// is not trimmed, so " 8" is refused too.
std::optional<uint32_t> parse_sched_workers(const std::optional<std::string>& raw) {
    if (!utf8_text(raw)) return std::nullopt;
    auto p = parse_whole(*raw, UINT32_MAX);
    if (!p.value || *p.value == 0) return std::nullopt;
    return uint32_t(*p.value);
}
// Off unless clearly switched on, the reverse of parse_smt: "yes" leaves this one off and SMT on.
// Neither trims, so " 0" does not disable SMT.
bool parse_physical_only(const std::optional<std::string>& raw) {
    if (!utf8_text(raw)) return false;
    return word_in(lower_ascii(*raw), {"1", "true", "on"});
}
bool parse_smt(const std::optional<std::string>& raw) {
    if (!utf8_text(raw)) return true;
    return !word_in(lower_ascii(*raw), {"0", "false", "off"});
}
bool parse_pin(const std::optional<std::string>& raw) { return parse_physical_only(raw); }
// Falls back to 500 when unset or unreadable, but an explicit 0 is kept as 0.
uint32_t parse_spin_window_rounds(const std::optional<std::string>& raw) {
    if (!utf8_text(raw)) return 500;
    auto p = parse_whole(*raw, UINT32_MAX);
    return p.value ? uint32_t(*p.value) : 500;
}
// Only the exact text "1" enables this; "true" does not.
bool parse_adaptive_spin(const std::optional<std::string>& raw) { return raw && *raw == "1"; }
bool parse_locklatch_diagnose(const std::optional<std::string>& raw) {
    if (!utf8_text(raw)) return false;
    return *raw == "1" || lower_ascii(*raw) == "true";
}
// Only the exact text "0" disables this; "false" leaves it on.
bool parse_seed_hysteresis(const std::optional<std::string>& raw) { return !(raw && *raw == "0"); }

// Must be the whole body of a function, since it ends in a return. Each function gets its own
// static, which C++ initialises once even when several threads make the first call together.
#define VANTREL_ONCE(expr)                   \
    static const auto cached_value = (expr); \
    return cached_value

std::optional<uint32_t> sched_workers() { VANTREL_ONCE(parse_sched_workers(env_bytes("VANTREL_SCHED_WORKERS"))); }
bool physical_only() { VANTREL_ONCE(parse_physical_only(env_bytes("VANTREL_SCHED_PHYSICAL_ONLY"))); }
bool smt() { VANTREL_ONCE(parse_smt(env_bytes("VANTREL_SCHED_SMT"))); }
bool pin() { VANTREL_ONCE(parse_pin(env_bytes("VANTREL_SCHED_PIN"))); }
uint32_t spin_window_rounds() { VANTREL_ONCE(parse_spin_window_rounds(env_bytes("VANTREL_SPIN_WINDOW_ROUNDS"))); }
bool adaptive_spin() { VANTREL_ONCE(parse_adaptive_spin(env_bytes("VANTREL_ADAPTIVE_SPIN"))); }
bool locklatch_diagnose() { VANTREL_ONCE(parse_locklatch_diagnose(env_bytes("VANTREL_LOCKLATCH_DIAGNOSE"))); }
bool seed_hysteresis() { VANTREL_ONCE(parse_seed_hysteresis(env_bytes("VANTREL_SEED_HYSTERESIS"))); }
// Only the presence of the variable matters here and in the three reports below, so a value of "0"
// still turns them on.
bool seed_depth_report() { VANTREL_ONCE(std::getenv("VANTREL_SEED_DEPTH") != nullptr); }
bool model_report() { VANTREL_ONCE(std::getenv("VANTREL_MODEL_REPORT") != nullptr); }
// Not cached, unlike the accessors above: this and occupancy_report look at the environment on
// each call.
bool profile_samples() { return std::getenv("VANTREL_PROFILE_SAMPLES") != nullptr; }
bool occupancy_report() { return std::getenv("VANTREL_OCCUPANCY") != nullptr; }

// Unset, empty and "spread" all give the default policy. "spread:250" gives SpreadPerMille with
// 250. Only the outer ends are trimmed, so "spread: 250" leaves " 250", which parse_whole refuses,
// and the default is used after a notice.
ServePolicy parse_serve_policy(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string v = lower_ascii(trim_ascii(*text));
    if (v.empty() || v == "spread") return {};
    if (v == "any") return {ServePolicy::Any, 0};
    if (v == "occupancy") return {ServePolicy::Occupancy, 0};
    if (v.rfind("spread:", 0) == 0) {
        std::string rest = v.substr(7);
        auto p = parse_whole(rest);
        if (p.value) return {ServePolicy::SpreadPerMille, *p.value};
        notice::emit(notice::format(
            "vantrel: VANTREL_SERVE_POLICY spread: wants a whole number of parts per mille and got {} "
            "({}); running the shipped arm",
            notice::quote(rest), p.error));
        return {};
    }
    notice::emit(notice::format(
        "vantrel: VANTREL_SERVE_POLICY is {}, which is not spread, any, occupancy or "
        "spread:<per-mille>; running the shipped arm",
        notice::quote(v)));
    return {};
}
// Goes through raw, so text that is not UTF-8 is reported there and reaches the parser as unset.
ServePolicy serve_policy() { VANTREL_ONCE(parse_serve_policy(raw("VANTREL_SERVE_POLICY"))); }

// Trims before parsing, unlike parse_sched_workers, so " 850 " gives 850. An explicit 0 is
// accepted; bad text yields 900 with a notice, while unset yields 900 silently.
uint32_t parse_occupancy_floor(const std::optional<std::string>& text) {
    if (!text) return 900;
    auto p = parse_whole(trim_ascii(*text), UINT32_MAX);
    if (p.value) return uint32_t(*p.value);
    notice::emit(notice::format(
        "vantrel: VANTREL_OCCUPANCY_FLOOR_PER_MILLE wants a whole number and got {} ({}); using 900",
        notice::quote(*text), p.error));
    return 900;
}
uint32_t occupancy_floor_per_mille() {
    VANTREL_ONCE(parse_occupancy_floor(raw("VANTREL_OCCUPANCY_FLOOR_PER_MILLE")));
}

}  // namespace vantrel::sched::levers
