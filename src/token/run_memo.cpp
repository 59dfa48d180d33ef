#include "token/run_memo.h"

#include <algorithm>
#include <array>

#include "token/recog_bytes.h"

namespace vesk::lexer {

namespace {

thread_local uint64_t t_pass = 0;        // 0: no pass open, nothing is remembered
thread_local uint64_t t_pass_counter = 0;

constexpr size_t kNone = SIZE_MAX;

struct RunEntry {
    const char* data = nullptr;
    size_t size = 0;
    uint64_t pass = 0;
    size_t start = 0, end = 0;
    // Base64 runs only: the last offset of each character class inside the run (kNone: absent).
    size_t last_plus_slash = kNone, last_digit = kNone, last_upper = kNone, last_lower = kNone;
    // The answer of a recogniser that depends only on the run's end, once given.
    bool known = false;
    std::optional<size_t> answer;
};

thread_local std::array<RunEntry, static_cast<size_t>(memo::RunClass::Count)> t_runs;

// One bit per run class for every byte value.
constexpr std::array<uint8_t, 256> make_class_bits() {
    std::array<uint8_t, 256> bits{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = rb::is_alnum(c);
        uint8_t v = 0;
        if (alnum || c == '+' || c == '-' || c == '.') v |= 1u << static_cast<int>(memo::RunClass::Scheme);
        if (alnum || c == '%' || c == '+' || c == '-' || c == '.' || c == '_')
            v |= 1u << static_cast<int>(memo::RunClass::Local);
        if (alnum || c == '-' || c == '.') v |= 1u << static_cast<int>(memo::RunClass::DotDash);
        if (alnum || c == '+' || c == '/') v |= 1u << static_cast<int>(memo::RunClass::Base64);
        bits[static_cast<size_t>(c)] = v;
    }
    return bits;
}
constexpr std::array<uint8_t, 256> kClassBits = make_class_bits();

bool remembered(const RunEntry& e, std::string_view b, size_t start) {
    return t_pass != 0 && e.pass == t_pass && e.data == b.data() && e.size == b.size() && e.start <= start &&
           start < e.end;
}

// Measures the run of `cls` from `start` into `e`.
void measure(RunEntry& e, std::string_view b, size_t start, memo::RunClass cls) {
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<int>(cls));
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = start;
    while (i < b.size() && (kClassBits[p[i]] & bit)) ++i;
    e.data = b.data();
    e.size = b.size();
    e.pass = t_pass;
    e.start = start;
    e.end = i;
    e.known = false;
    e.answer.reset();
    if (cls != memo::RunClass::Base64) return;
    e.last_plus_slash = e.last_digit = e.last_upper = e.last_lower = kNone;
    for (size_t k = start; k < i; ++k) {
        const int c = p[k];
        if (c == '+' || c == '/') e.last_plus_slash = k;
        else if (rb::is_digit(c)) e.last_digit = k;
        else if (rb::is_upper(c)) e.last_upper = k;
        else e.last_lower = k;
    }
}

// The entry covering `start`: the remembered one, or a fresh measurement, which is remembered
// when a pass is open (`scratch` holds it otherwise).
const RunEntry& entry_for(std::string_view b, size_t start, memo::RunClass cls, RunEntry& scratch) {
    RunEntry& slot = t_runs[static_cast<size_t>(cls)];
    if (remembered(slot, b, start)) return slot;
    RunEntry& e = t_pass != 0 ? slot : scratch;
    measure(e, b, start, cls);
    return e;
}

bool at_or_after(size_t last, size_t start) { return last != kNone && last >= start; }

}  // namespace

ChainPass::ChainPass() : saved_(t_pass) { t_pass = ++t_pass_counter; }
ChainPass::~ChainPass() { t_pass = saved_; }

namespace memo {

size_t run_end(std::string_view bytes, size_t start, RunClass cls) {
    RunEntry scratch;
    return entry_for(bytes, start, cls, scratch).end;
}

RunOutcome run_outcome(std::string_view bytes, size_t start, RunClass cls) {
    RunEntry scratch;
    const RunEntry& e = entry_for(bytes, start, cls, scratch);
    return RunOutcome{e.end, e.known, e.answer};
}

void remember(std::string_view bytes, size_t start, RunClass cls, std::optional<size_t> answer) {
    RunEntry& slot = t_runs[static_cast<size_t>(cls)];
    if (!remembered(slot, bytes, start)) return;
    slot.known = true;
    slot.answer = answer;
}

Base64Body base64_body(std::string_view bytes, size_t start) {
    RunEntry scratch;
    const RunEntry& e = entry_for(bytes, start, RunClass::Base64, scratch);
    return Base64Body{e.end, at_or_after(e.last_plus_slash, start), at_or_after(e.last_digit, start),
                      at_or_after(e.last_upper, start), at_or_after(e.last_lower, start)};
}

}  // namespace memo
}  // namespace vesk::lexer
