/*
 * Recognises telephone numbers at a given offset and answers where they end. The international
 * path first collects digits, group lengths and separators into a DigitRun, then judges the run as
 * a whole, including its calling code. The North American path reads fixed digit groups instead
 * and checks the area code and exchange afterwards. Nothing is kept between calls.
 */
#include "token/phone.h"

#include <algorithm>
#include <string>

#include "base/narrow.h"
#include "base/panic.h"
#include "token/recog_bytes.h"

namespace vesk::lexer {

using namespace rb;

namespace {

constexpr size_t kMaxFixedDigits = 19;

constexpr std::array<uint8_t, 44> kTwoDigitCodes{
    20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
    55, 56, 57, 58, 60, 61, 62, 63, 64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};

bool is_phone_separator(int c) { return c == ' ' || c == '-' || c == '.'; }

}  // namespace

std::span<const uint8_t> two_digit_calling_codes() { return kTwoDigitCodes; }

std::optional<FixedReading> fixed_groups(std::string_view bytes, size_t start,
                                         std::span<const uint8_t> layout, char separator) {
    size_t total = 0;
    for (uint8_t g : layout) total += g;
    // FixedReading stores its digits in an array of this size, so the check here is what keeps the
    // writes below in bounds.
    if (total > kMaxFixedDigits)
        fatal("a fixed layout holds at most " + std::to_string(kMaxFixedDigits) + " digits");

    FixedReading reading;
    size_t pos = start;
    for (size_t gi = 0; gi < layout.size(); ++gi) {
        if (gi > 0) {
            if (byte_at(bytes, pos) != static_cast<unsigned char>(separator)) return std::nullopt;
            ++pos;
        }
        for (uint8_t k = 0; k < layout[gi]; ++k, ++pos) {
            int c = byte_at(bytes, pos);
            if (!is_digit(c)) return std::nullopt;
            reading.digits[reading.count++] = static_cast<uint8_t>(c - '0');
        }
        // A group must end where the layout says: with 3-3-4, "2125-550-100" fails after its third
        // digit.
        if (is_digit(byte_at(bytes, pos))) return std::nullopt;
    }
    reading.end = pos;
    return reading;
}

// Digits 1 and 7 stand alone, listed pairs give 2, and other starts give 3 once three digits are
// present. So 4,4 gives 2, while 3,5 gives none until a third digit follows. The three-digit code
// itself is not looked up.
std::optional<uint8_t> country_code_len(std::span<const uint8_t> digits) {
    if (digits.empty() || digits[0] == 0) return std::nullopt;
    if (digits[0] == 1 || digits[0] == 7) return 1;
    if (digits.size() == 1) return std::nullopt;
    const uint8_t two = static_cast<uint8_t>(digits[0] * 10 + digits[1]);
    if (std::find(kTwoDigitCodes.begin(), kTwoDigitCodes.end(), two) != kTwoDigitCodes.end()) return 2;
    if (digits.size() >= 3) return 3;
    return std::nullopt;
}

DigitRun collect_digit_run(std::string_view bytes, size_t start) {
    DigitRun run;
    size_t pos = start;
    while (true) {
        const size_t group_start = pos;
        while (is_digit(byte_at(bytes, pos))) {
            // Sixteen digits are stored and a seventeenth sets too_long. A run of exactly sixteen
            // comes back without the flag, so callers still need their own upper limit.
            if (run.digit_count == DigitRun::kCap) {
                run.too_long = true;
                run.end = pos;
                return run;
            }
            run.digits[run.digit_count++] = static_cast<uint8_t>(bytes[pos] - '0');
            ++pos;
        }
        run.groups[run.group_count++] = pos - group_start;
        run.end = pos;
        const int sep = byte_at(bytes, pos);
        // A separator joins the run only when a digit follows it, so a final full stop or a double
        // space stays outside run.end.
        if (!is_phone_separator(sep) || !is_digit(byte_at(bytes, pos + 1))) return run;
        // A separator implies another group; the digit cap bounds the group count as well.
        if (run.separator_count == DigitRun::kCap) {
            run.too_long = true;
            return run;
        }
        run.separators[run.separator_count++] = static_cast<char>(sep);
        ++pos;
    }
}

std::optional<size_t> try_phone_international(std::string_view bytes, size_t start) {
    if (byte_at(bytes, start) != '+' || !is_digit(byte_at(bytes, size_t{start} + 1))) return std::nullopt;
    const DigitRun run = collect_digit_run(bytes, start + 1);
    if (run.too_long || run.digit_count < 7 || run.digit_count > 15) return std::nullopt;
    const auto seps = std::span(run.separators.data(), run.separator_count);
    const bool any_dot = std::find(seps.begin(), seps.end(), '.') != seps.end();
    // Dots may not be mixed with spaces or hyphens: "+44.20 79460000" is refused.
    if (any_dot && std::any_of(seps.begin(), seps.end(), [](char s) { return s != '.'; }))
        return std::nullopt;
    const auto code = country_code_len(std::span(run.digits.data(), run.digit_count));
    if (!code) return std::nullopt;  // a first digit 0
    // One-digit codes need exactly ten digits after them, which makes eleven in all.
    if (*code == 1 && run.digit_count != 11) return std::nullopt;
    // The first group must hold the entire calling code: "+4 4207946000" has code length 2 but a
    // first group of 1.
    if (run.groups[0] < *code) return std::nullopt;
    return run.end;
}

std::optional<size_t> try_phone_north_american(std::string_view bytes, size_t start) {
    auto reading = fixed_groups(bytes, start, kNorthAmerican334, '-');
    if (!reading) {
        reading = fixed_groups(bytes, start, kNorthAmerican1334, '-');
        if (!reading || reading->digits[0] != 1) return std::nullopt;
    }
    // Skips the leading 1 when there is one: the offset is 0 for ten digits and 1 for eleven, so
    // d[0] is the area code's first digit either way.
    const uint8_t* d = reading->digits.data() + (reading->count - 10);
    if (d[0] < 2) return std::nullopt;                // area code starts 2..9
    if (d[1] == 1 && d[2] == 1) return std::nullopt;  // N11 is a service code
    if (d[3] < 2) return std::nullopt;                // exchange starts 2..9
    if (d[4] == 1 && d[5] == 1) return std::nullopt;
    if (is_alpha(byte_at(bytes, reading->end))) return std::nullopt;
    return reading->end;
}

}  // namespace vesk::lexer
