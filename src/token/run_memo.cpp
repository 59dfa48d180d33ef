#include "token/run_memo.h"

#include <algorithm>
#include <array>

#include "token/recog_bytes.h"

namespace vesk::lexer {

namespace {

constexpr size_t kNone = SIZE_MAX;

// Runs shorter than this are measured directly each time: re-reading them from each start costs
// a bounded amount, and remembering is only needed for longer ones.
constexpr size_t kShortRun = 64;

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

// One thread-local block, so a lookup touches thread-local storage once.
struct MemoState {
    uint64_t pass = 0;     // 0: no pass open, nothing is remembered
    uint64_t counter = 0;  // source of pass numbers
    std::array<RunEntry, static_cast<size_t>(memo::RunClass::Count)> runs;
};
thread_local MemoState t_memo;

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
        // "." belongs to an identifier run only by what follows it; `scan` tests that.
        if (alnum || c == '-') v |= 1u << static_cast<int>(memo::RunClass::Identifiers);
        if (alnum || c == '+' || c == '/') v |= 1u << static_cast<int>(memo::RunClass::Base64);
        bits[static_cast<size_t>(c)] = v;
    }
    return bits;
}
constexpr std::array<uint8_t, 256> kClassBits = make_class_bits();

uint8_t bit_of(memo::RunClass cls) { return static_cast<uint8_t>(1u << static_cast<int>(cls)); }

// End of the run from `start`, scanning at most up to `limit`.
size_t scan(std::string_view b, size_t start, size_t limit, memo::RunClass cls) {
    const uint8_t bit = bit_of(cls);
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = start;
    if (cls == memo::RunClass::Identifiers) {
        // Whether a byte belongs depends on it and the next byte alone, so any start inside a
        // run still reaches the same end.
        while (i < limit && ((kClassBits[p[i]] & bit) || (p[i] == '.' && i + 1 < b.size() && (kClassBits[p[i + 1]] & bit))))
            ++i;
        return i;
    }
    while (i < limit && (kClassBits[p[i]] & bit)) ++i;
    return i;
}

// The run end when the run ends within `kShortRun` bytes of `start` (or at the input end).
std::optional<size_t> short_run_end(std::string_view b, size_t start, memo::RunClass cls) {
    const size_t limit = std::min(b.size(), start + kShortRun);
    const size_t i = scan(b, start, limit, cls);
    if (i < limit || i == b.size()) return i;
    return std::nullopt;
}

bool covers(const MemoState& m, const RunEntry& e, std::string_view b, size_t start) {
    return m.pass != 0 && e.pass == m.pass && e.data == b.data() && e.size == b.size() && e.start <= start &&
           start < e.end;
}

void measure(RunEntry& e, uint64_t pass, std::string_view b, size_t start, memo::RunClass cls) {
    const size_t end = scan(b, start, b.size(), cls);
    e.data = b.data();
    e.size = b.size();
    e.pass = pass;
    e.start = start;
    e.end = end;
    e.known = false;
    e.answer.reset();
    if (cls != memo::RunClass::Base64) return;
    e.last_plus_slash = e.last_digit = e.last_upper = e.last_lower = kNone;
    for (size_t k = start; k < end; ++k) {
        const int c = static_cast<unsigned char>(b[k]);
        if (c == '+' || c == '/') e.last_plus_slash = k;
        else if (rb::is_digit(c)) e.last_digit = k;
        else if (rb::is_upper(c)) e.last_upper = k;
        else e.last_lower = k;
    }
}

// The entry covering `start` of a long run: the remembered one, or a fresh measurement,
// remembered when a pass is open (`scratch` holds it otherwise).
const RunEntry& long_entry(std::string_view b, size_t start, memo::RunClass cls, RunEntry& scratch) {
    MemoState& m = t_memo;
    RunEntry& slot = m.runs[static_cast<size_t>(cls)];
    if (covers(m, slot, b, start)) return slot;
    RunEntry& e = m.pass != 0 ? slot : scratch;
    measure(e, m.pass, b, start, cls);
    return e;
}

bool at_or_after(size_t last, size_t start) { return last != kNone && last >= start; }

// The remembered run covering `start`, short or long, when a pass is open and holds one.
const RunEntry* remembered(std::string_view b, size_t start, memo::RunClass cls) {
    const MemoState& m = t_memo;
    const RunEntry& slot = m.runs[static_cast<size_t>(cls)];
    return covers(m, slot, b, start) ? &slot : nullptr;
}

// While a pass is open a short run is remembered as well: the chain asks for the same run from
// each word of a dotted name ("org.apache.hadoop.util"), and each would measure it again. A base64
// run keeps its class offsets only when long, so short ones are measured each time.
void keep_short(std::string_view b, size_t start, size_t end, memo::RunClass cls) {
    MemoState& m = t_memo;
    if (m.pass == 0 || cls == memo::RunClass::Base64) return;
    RunEntry& e = m.runs[static_cast<size_t>(cls)];
    e.data = b.data();
    e.size = b.size();
    e.pass = m.pass;
    e.start = start;
    e.end = end;
    e.known = false;
    e.answer.reset();
}

}  // namespace

ChainPass::ChainPass() : saved_(t_memo.pass) { t_memo.pass = ++t_memo.counter; }
ChainPass::~ChainPass() { t_memo.pass = saved_; }

namespace memo {

size_t run_end(std::string_view bytes, size_t start, RunClass cls) {
    if (const RunEntry* e = remembered(bytes, start, cls)) return e->end;
    if (auto e = short_run_end(bytes, start, cls)) {
        keep_short(bytes, start, *e, cls);
        return *e;
    }
    RunEntry scratch;
    return long_entry(bytes, start, cls, scratch).end;
}

RunOutcome run_outcome(std::string_view bytes, size_t start, RunClass cls) {
    if (const RunEntry* e = remembered(bytes, start, cls)) return RunOutcome{e->end, e->known, e->answer};
    if (auto e = short_run_end(bytes, start, cls)) {
        keep_short(bytes, start, *e, cls);
        return RunOutcome{*e, false, std::nullopt};
    }
    RunEntry scratch;
    const RunEntry& e = long_entry(bytes, start, cls, scratch);
    return RunOutcome{e.end, e.known, e.answer};
}

void remember(std::string_view bytes, size_t start, RunClass cls, std::optional<size_t> answer) {
    MemoState& m = t_memo;
    RunEntry& slot = m.runs[static_cast<size_t>(cls)];
    if (!covers(m, slot, bytes, start)) return;  // a short run, or no pass open
    slot.known = true;
    slot.answer = answer;
}

Base64Body base64_body(std::string_view bytes, size_t start) {
    if (auto end = short_run_end(bytes, start, RunClass::Base64)) {
        Base64Body body{*end, false, false, false, false};
        for (size_t k = start; k < *end; ++k) {
            const int c = static_cast<unsigned char>(bytes[k]);
            body.plus_or_slash |= c == '+' || c == '/';
            body.digit |= rb::is_digit(c);
            body.upper |= rb::is_upper(c);
            body.lower |= rb::is_lower(c);
        }
        return body;
    }
    RunEntry scratch;
    const RunEntry& e = long_entry(bytes, start, RunClass::Base64, scratch);
    return Base64Body{e.end, at_or_after(e.last_plus_slash, start), at_or_after(e.last_digit, start),
                      at_or_after(e.last_upper, start), at_or_after(e.last_lower, start)};
}

}  // namespace memo
}  // namespace vesk::lexer
