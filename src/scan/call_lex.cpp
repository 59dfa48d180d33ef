#include "scan/call_lex.h"

#include <cstdint>
#include <cstring>

#include "accel/line_cuts.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_sim.h"
#include "token/blob_runs.h"
#include "token/byte_simd.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine::call_lex {

bool in_parts(std::string_view input) { return input.size() >= parallel_lex::parallel_lex_threshold(); }

bool line_runs_on_past(std::string_view input, size_t from) {
    constexpr size_t LONG_LINE = size_t{1} << 20;
    if (input.size() <= from + LONG_LINE) return false;
    return std::memchr(input.data() + from, '\n', LONG_LINE) == nullptr;
}

nfa::Parts CallInput::parts() {
    if (!parts_) {
        owned_.emplace(nfa::OwnedStream::over(bytes_));
        parts_ = owned_->view();
    }
    return *parts_;
}

void CallInput::hold_stopped(parallel_lex::OwnedParts lexed) {
    owned_.emplace(nfa::OwnedStream::of_parts(std::move(lexed), 1));
    parts_ = owned_->view();
}

namespace {

// The sweeps' thread lists, kept by the thread between calls so that a short call allocates
// none; a call made while another holds them (a clause searching a sub-pattern) takes fresh ones.
// Lent in place, not moved out and back: a short line's call is short enough for the moves of
// their vectors to show.
struct SweepLists {
    nfa::ThreadList a;
    nfa::ThreadList b;
    bool lent = false;
};
thread_local SweepLists HELD_LISTS;

class HeldLists {
public:
    HeldLists(const nfa::Program& program, typed::ClockReading clock) {
        SweepLists& held = HELD_LISTS;
        if (!held.lent) {
            held.lent = true;
            lists_ = &held;
        } else {
            fresh_.emplace();
            lists_ = &*fresh_;
        }
        for (nfa::ThreadList* l : {&lists_->a, &lists_->b}) {
            // Marks left by an earlier program are older than the generation clear() moves to.
            if (l->marks.size() < program.insts.size()) l->marks.resize(program.insts.size(), 0);
            l->reads_registers = program.reads_registers;
            l->clock = clock;
            l->clear();
        }
    }
    ~HeldLists() {
        if (!fresh_) lists_->lent = false;
    }
    HeldLists(const HeldLists&) = delete;
    HeldLists& operator=(const HeldLists&) = delete;
    nfa::ThreadList& a() { return lists_->a; }
    nfa::ThreadList& b() { return lists_->b; }

private:
    SweepLists* lists_ = nullptr;
    std::optional<SweepLists> fresh_;
};

// Tokens lexed before the first look at a prefix past the reach, and the least step between looks.
constexpr size_t FIRST_LOOK_PAST_REACH = 4;
constexpr size_t LEAST_LOOK_STEP = 4;

// The sweep the stopping lex feeds. An attempt from start s reads tokens up to s + reach - 1, and
// a zero-width test at its end reads one more, so over a prefix of k tokens the starts up to
// k - reach - 1 are settled; starts before `from` are settled without a non-empty match. Asked
// for any match (`any`), a match the prefix holds is one of the whole lex whenever what is read
// past its end (`look` tokens, and the one a zero-width test reads) lies inside the prefix,
// whatever its start, bounded or not.
struct StoppingSweep {
    const nfa::Program& program;
    std::string_view bytes;
    const nfa::AbsentLiterals& absent;
    nfa::ThreadList& a;
    nfa::ThreadList& b;
    std::optional<size_t> reach;
    bool any = false;
    size_t look = 0;
    // No match can start past the first significant token (the pattern opens at the input's
    // start): once that start is settled without one, the answer is none, however long the input.
    bool only_at_start = false;
    // Past this many bytes lexed with nothing settled the sweep gives up, and the caller takes
    // another road.
    size_t budget = SIZE_MAX;
    bool gave_up = false;
    size_t from = 0;
    std::optional<Span> found = std::nullopt;

    // Sweeps on over the prefix `sig`; true once the answer is settled (found or, over the whole
    // lex, none).
    bool settle(const lexer::Significant& sig, bool whole) {
        const size_t k = sig.codes.size();
        std::optional<size_t> settled;  // the last settled start
        if (whole) {
            settled = k;
        } else if (reach && k > *reach) {
            settled = k - *reach - 1;
        }
        if (!any && !settled) return false;
        const size_t last = any ? k : *settled;
        const std::array<size_t, 2> bases{0, k};
        const nfa::Parts parts{std::span<const lexer::Significant>(&sig, 1), bases};
        nfa::PartsCursor stream{&parts};
        while (from <= last) {
            const auto r = nfa::sweep_find(program, bytes, stream, from, absent, false, a, b);
            const size_t s = r ? r->match.regs[0] : k + 1;
            const size_t e = r ? r->match.regs[1] : k + 1;
            // Asked for any match, a non-empty one stands once what it reads past its end is
            // lexed; an empty one only from a settled start, since more tokens may still give
            // that start a non-empty match ("E" at the prefix's end opening "E c").
            const bool start_settled = settled && s <= *settled;
            const bool trusted = r && (whole || (any && s < e ? e + look < k : start_settled));
            if (!trusted) {
                // No start before this one holds a match, so the settled ones among them hold none.
                if (settled) from = std::max(from, std::min(s, *settled + 1));
                return whole || (only_at_start && from > 0);
            }
            if (s < e) {
                found = nfa::span_between(stream, s, e);
                return true;
            }
            from = r->next;
        }
        return whole;
    }

    static size_t look_at(void* context, const lexer::Significant& sig) {
        auto& sweep = *static_cast<StoppingSweep*>(context);
        if (sweep.settle(sig, false)) return 0;
        if (!sig.spans.empty() && sig.spans.back().second >= sweep.budget) {
            sweep.gave_up = true;
            return 0;
        }
        const size_t k = sig.codes.size();
        return k + std::max(LEAST_LOOK_STEP, k / 2);
    }
};

// Lexes the input into `ws`, feeding `sweep` until it settles.
void lex_into_sweep(std::string_view bytes, StoppingSweep& sweep, parallel_lex::SignificantWorkspace& ws) {
    std::vector<lexer::Significant>& parts = ws.parts;
    if (parts.empty()) parts.emplace_back();
    lexer::StoppingSignificant sink;
    sink.sig = std::move(parts[0]);
    sink.sig.base = 0;
    sink.sig.codes.clear();
    sink.sig.spans.clear();
    sink.next_look = sweep.reach.value_or(sweep.look + 1) + FIRST_LOOK_PAST_REACH;
    sink.look = &StoppingSweep::look_at;
    sink.context = &sweep;
    if (lexer::lex_significant_until(bytes, sink)) (void)sweep.settle(sink.sig, true);
    parts[0] = std::move(sink.sig);
}

// A pattern that a prefix settles holds no guard, so no literal needs looking for.
const nfa::AbsentLiterals& no_absent_literals() {
    static const nfa::AbsentLiterals none;
    return none;
}

// Lines shorter than this on average are lexed whole faster than attempted one line start at a
// time: an attempt's own lex and search cost about what lexing a line of this length does. The
// walk measures the lines it crosses a stretch of LINES_MEASURED at a time and gives up on a
// stretch shorter than that, so a walk over short lines costs a few of them before the whole lex.
constexpr size_t LEAST_MEAN_LINE = 128;
constexpr size_t LINES_MEASURED = 64;

// The stopping lex's reader for one line start: it stops the loop at its first look.
size_t stop_at_once(void*, const lexer::Significant&) { return 0; }

}  // namespace

std::optional<std::vector<Span>> line_start_spans(const nfa::Program& program, typed::ClockReading clock,
                                                  std::string_view bytes, size_t reach, bool first_only) {
    HeldLists lists(program, clock);
    parallel_lex::LentSignificant held;
    std::vector<lexer::Significant>& parts = held.workspace().parts;
    if (parts.empty()) parts.emplace_back();
    std::vector<Span> out;
    const size_t n = bytes.size();
    size_t at = 0;  // a line start: the input's, or one past a line feed that ends every token
    size_t lines = 0;
    size_t stretch = 0;  // where the stretch of lines now measured began
    while (at < n) {
        if (++lines % LINES_MEASURED == 0) {
            if (at - stretch < LINES_MEASURED * LEAST_MEAN_LINE) return std::nullopt;
            stretch = at;
        }
        if (!spectral::runs_read_alike_from(bytes, at)) return std::nullopt;
        const std::string_view line = bytes.substr(at);
        lexer::StoppingSignificant sink;
        sink.sig = std::move(parts[0]);
        sink.sig.base = 0;
        sink.sig.codes.clear();
        sink.sig.spans.clear();
        // Every token the attempt reads, the one an anchor after its end reads, and one more.
        sink.next_look = reach + 1;
        sink.look = &stop_at_once;
        (void)lexer::lex_significant_until(line, sink);
        parts[0] = std::move(sink.sig);
        const lexer::Significant& sig = parts[0];
        if (sig.codes.empty()) break;
        const std::array<size_t, 2> bases{0, sig.codes.size()};
        const nfa::Parts stream_parts{std::span<const lexer::Significant>(&sig, 1), bases};
        nfa::PartsCursor stream{&stream_parts};
        // The one attempt, at the first token (a chained search seeds that start alone).
        const auto r = nfa::sweep_find(program, line, stream, 0, no_absent_literals(), true, lists.a(), lists.b());
        size_t past = at + sig.spans[0].first;
        if (r && r->match.regs[0] == 0 && r->match.regs[1] > 0) {
            const Span found = nfa::span_between(stream, 0, r->match.regs[1]);
            out.push_back(Span{token::offset_u32(at + found.start), token::offset_u32(at + found.end)});
            if (first_only) break;
            past = out.back().end;
        }
        // The next line start past the attempt's first token, or past its match.
        const void* nl = std::memchr(bytes.data() + past, '\n', n - past);
        if (nl == nullptr) break;
        const size_t feed = static_cast<size_t>(static_cast<const char*>(nl) - bytes.data());
        if (!prefilter::line_feed_ends_everything(bytes, feed)) return std::nullopt;
        at = feed + 1;
    }
    return out;
}

StoppedFirst first_by_stopping_lex(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                                   size_t reach, bool only_at_start) {
    return *first_within(program, clock, bytes, reach, SIZE_MAX, only_at_start);
}

bool any_by_stopping_lex(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                         std::optional<size_t> reach, size_t look) {
    return *any_within(program, clock, bytes, reach, look, SIZE_MAX);
}

std::optional<StoppedFirst> first_within(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                                         size_t reach, size_t budget, bool only_at_start) {
    HeldLists lists(program, clock);
    StoppingSweep sweep{program, bytes, no_absent_literals(), lists.a(), lists.b(), reach};
    sweep.only_at_start = only_at_start;
    sweep.budget = budget;
    parallel_lex::OwnedParts lexed(parallel_lex::take_held_significant());
    lex_into_sweep(bytes, sweep, lexed.workspace());
    if (sweep.gave_up) return std::nullopt;
    return StoppedFirst{sweep.found, std::move(lexed)};
}

std::optional<bool> any_within(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                               std::optional<size_t> reach, size_t look, size_t budget) {
    HeldLists lists(program, clock);
    StoppingSweep sweep{program, bytes, no_absent_literals(), lists.a(), lists.b(), reach, true, look};
    sweep.budget = budget;
    // Nothing lexed outlives the answer, so the thread's workspace is lexed into where it lies.
    parallel_lex::LentSignificant held;
    lex_into_sweep(bytes, sweep, held.workspace());
    if (sweep.gave_up) return std::nullopt;
    return sweep.found.has_value();
}

bool CallInput::slabs() const { return scan_only_ && !lexed() && in_parts(bytes_) && !trace::recording(); }

std::vector<Span> single_pass_spans(const nfa::Program& program, const ast::Pattern& pattern, CallInput& input) {
    if (!input.lexed()) {
        auto phase = trace::Phase::begin("the single pass: its lex, in parts");
        (void)input.parts();
    }
    const nfa::Parts parts = input.parts();
    return nfa::scan_parts(program, input.clock(), pattern, input.bytes(), parts);
}

std::vector<Match> single_pass_captures(const nfa::Program& program, const ast::Pattern& pattern,
                                        CallInput& input, std::span<const Span> spans) {
    // No span, no attempt: a scan that found none through windows must not lex the input here.
    if (spans.empty()) return {};
    const nfa::Parts parts = input.parts();
    return nfa::captures_over_parts(program, input.clock(), pattern, input.bytes(), parts, spans);
}

}  // namespace vesk::engine::call_lex
