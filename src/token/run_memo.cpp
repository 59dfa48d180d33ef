#include "token/run_memo.h"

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

bool in_class(int c, memo::RunClass cls) {
    using namespace rb;
    switch (cls) {
        case memo::RunClass::Scheme: return is_alnum(c) || c == '+' || c == '-' || c == '.';
        case memo::RunClass::Local:
            return is_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
        case memo::RunClass::DotDash: return is_alnum(c) || c == '-' || c == '.';
        case memo::RunClass::Base64: return is_alnum(c) || c == '+' || c == '/';
        case memo::RunClass::Count: break;
    }
    return false;
}

bool remembered(const RunEntry& e, std::string_view b, size_t start) {
    return t_pass != 0 && e.pass == t_pass && e.data == b.data() && e.size == b.size() && e.start <= start &&
           start < e.end;
}

// The entry covering `start`: the remembered one, or a fresh measurement, which is remembered
// when a pass is open and the run is not empty.
const RunEntry& entry_for(std::string_view b, size_t start, memo::RunClass cls) {
    RunEntry& slot = t_runs[static_cast<size_t>(cls)];
    if (remembered(slot, b, start)) return slot;
    thread_local RunEntry fresh;
    fresh = RunEntry{};
    fresh.data = b.data();
    fresh.size = b.size();
    fresh.pass = t_pass;
    fresh.start = start;
    size_t i = start;
    while (i < b.size()) {
        const int c = static_cast<unsigned char>(b[i]);
        if (!in_class(c, cls)) break;
        if (cls == memo::RunClass::Base64) {
            if (c == '+' || c == '/') fresh.last_plus_slash = i;
            else if (rb::is_digit(c)) fresh.last_digit = i;
            else if (rb::is_upper(c)) fresh.last_upper = i;
            else fresh.last_lower = i;
        }
        ++i;
    }
    fresh.end = i;
    if (t_pass == 0 || i == start) return fresh;
    slot = fresh;
    return slot;
}

bool at_or_after(size_t last, size_t start) { return last != kNone && last >= start; }

}  // namespace

ChainPass::ChainPass() : saved_(t_pass) { t_pass = ++t_pass_counter; }
ChainPass::~ChainPass() { t_pass = saved_; }

namespace memo {

size_t run_end(std::string_view bytes, size_t start, RunClass cls) {
    return entry_for(bytes, start, cls).end;
}

RunOutcome run_outcome(std::string_view bytes, size_t start, RunClass cls) {
    const RunEntry& e = entry_for(bytes, start, cls);
    return RunOutcome{e.end, e.known, e.answer};
}

void remember(std::string_view bytes, size_t start, RunClass cls, std::optional<size_t> answer) {
    RunEntry& slot = t_runs[static_cast<size_t>(cls)];
    if (!remembered(slot, bytes, start)) return;
    slot.known = true;
    slot.answer = answer;
}

Base64Body base64_body(std::string_view bytes, size_t start) {
    const RunEntry& e = entry_for(bytes, start, RunClass::Base64);
    return Base64Body{e.end, at_or_after(e.last_plus_slash, start), at_or_after(e.last_digit, start),
                      at_or_after(e.last_upper, start), at_or_after(e.last_lower, start)};
}

}  // namespace memo
}  // namespace vesk::lexer
