// The lex of one call: serial below the parallel-lex threshold, in pieces on the scheduler from
// it on (VESK_PARALLEL_LEX_THRESHOLD, 65,536 bytes unless set). Every road of the ladder that
// needs a whole lex of the call's input gets it here, so the choice is made in one place.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/parallel_lex.h"
#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "nfa/sig_parts.h"
#include "lang/ast.h"
#include "token/token.h"
#include "values/civil.h"

namespace vesk::engine::call_lex {

// Whether this input is lexed in pieces.
bool in_parts(std::string_view input);

// Whether no line starts within a mebibyte past `from`: prefixes and slabs of the input, cut at
// line starts, would find no cut short of the line's end there (one-line JSON, say), while a
// lex that stops at the first settled match reads only up to it.
bool line_runs_on_past(std::string_view input, size_t from);

// One call's input and its significant tokens. The lex is made the first time a road of the call
// asks for it (a kind route, the single-pass scan, the capture pass) and every later road of the
// same call reads it, so a call that scans and then resolves registers lexes its input once. A
// lex the caller made already (a walk that found the first match) can be lent instead.
// It also holds the clock reading the call started at: compiled programs are shared by every call
// and fix no time, so the typed clauses of every road of the call read this one reading, and a
// change of the clock reaches every call started after it.
// Belongs to one call on one thread; the workers of a parallel road read `parts()` only.
class CallInput {
public:
    // Reads the clock now: the call starts here.
    explicit CallInput(std::string_view bytes) : CallInput(bytes, typed::read_clock()) {}
    CallInput(std::string_view bytes, typed::ClockReading clock) : bytes_(bytes), clock_(clock) {}
    CallInput(std::string_view bytes, typed::ClockReading clock, nfa::Parts lexed)
        : bytes_(bytes), clock_(clock), parts_(lexed) {}
    CallInput(const CallInput&) = delete;
    CallInput& operator=(const CallInput&) = delete;

    std::string_view bytes() const { return bytes_; }
    typed::ClockReading clock() const { return clock_; }
    // The input's significant parts, lexed now when no road of the call has lexed it yet.
    nfa::Parts parts();
    bool lexed() const { return parts_.has_value(); }

    // Lends the call the lex a stopped sweep made (first_by_stopping_lex): it ends short of the
    // input's end, but every span the call's scan returned lies in it with all an attempt at the
    // span's start reads, which is all the capture pass reads of it.
    void hold_stopped(parallel_lex::OwnedParts lexed);

    // Says that nothing after the scan reads the lex (the call answers with bare spans).
    void scan_only() { scan_only_ = true; }
    bool spans_alone() const { return scan_only_; }
    // Whether a scan that reads the tokens once, in order, may lex in slabs and drop each as it
    // goes rather than ask for `parts()`: nothing after it reads the lex, none is made yet, the
    // input is lexed in pieces, and no explanation records (its counts are those of one lex).
    bool slabs() const;

private:
    std::string_view bytes_;
    typed::ClockReading clock_;
    bool scan_only_ = false;
    std::optional<nfa::OwnedStream> owned_;
    std::optional<nfa::Parts> parts_;
};

// The single-pass engine's spans over the call's lex.
std::vector<Span> single_pass_spans(const nfa::Program& program, const ast::Pattern& pattern, CallInput& input);

// The single-pass capture pass over the call's lex with the program the scan ran.
std::vector<Match> single_pass_captures(const nfa::Program& program, const ast::Pattern& pattern,
                                        CallInput& input, std::span<const Span> spans);

// The leftmost non-empty match of a pattern whose attempts read no further than `reach`
// significant tokens from their start (the longest match plus the widest forward look; see
// prefilter::settle_reach), found while the input is lexed: the lexer hands its tokens to the
// serial sweep every few tokens and stops as soon as no later token can change the answer. The
// same answer as a sweep over the whole lex. `lexed` holds the tokens lexed by then in its first
// part, the first of the whole lex, which reach past the match far enough for the capture pass of
// its span. `program` is the runnable program of a pattern a prefix settles (prefilter::
// prefix_can_settle: it holds no guard); the input lies below the parallel-lex threshold, unless
// `only_at_start` (no match can start past the first significant token), when the lex stops as soon
// as that one start is settled, however long the input.
struct StoppedFirst {
    std::optional<Span> span;
    parallel_lex::OwnedParts lexed;
};
StoppedFirst first_by_stopping_lex(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                                   size_t reach, bool only_at_start = false);

// Whether the pattern matches anywhere, read the same way: the lex stops at the first match it
// holds with the `look` tokens its assertions read past it (prefilter::settle_reach's look) lexed,
// bounded or not (`reach` none). The same answer as a sweep over the whole lex.
bool any_by_stopping_lex(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                         std::optional<size_t> reach, size_t look);

// The same two questions, answered only when the lex settles them within about the input's first
// `budget` bytes (none: declined, once the lex has passed them with nothing settled). A match near
// the start of a long input costs the lex of a few tokens whatever follows, with no look at the
// rest (how far its first line runs, where a prefix could be cut), and a declined call has lexed
// no more than the budget before the caller takes its usual road.
std::optional<StoppedFirst> first_within(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                                         size_t reach, size_t budget, bool only_at_start = false);
std::optional<bool> any_within(const nfa::Program& program, typed::ClockReading clock, std::string_view bytes,
                               std::optional<size_t> reach, size_t look, size_t budget);

// Every match (or only the first, `first_only`) of a pattern whose every attempt opens at a line's
// first token (a line-start anchor before any token, and no input-start anchor), attempted only
// there: from each line start the lex reads the `reach` tokens the attempt at the line's first
// token reads and one more, and the next line start is sought with memchr past the attempt's
// token or its match. Each line start is lexed as its own input, whose anchors read it as they read
// the whole: a line-start anchor looks back only over blanks to the line feed. None (declined)
// where a line start cannot be lexed from alone (a line feed that a string or an escape may run
// over, or a blob candidate within reach of the line's start, whose entropy the bytes before it
// decide), and once a stretch of lines shows them too short on average for the skipped rest of
// each to outweigh an attempt's own cost. The same answer as a sweep over the whole lex otherwise.
std::optional<std::vector<Span>> line_start_spans(const nfa::Program& program, typed::ClockReading clock,
                                                  std::string_view bytes, size_t reach, bool first_only);

// f(tokens) over the input's whole token array (whitespace and partners included).
template <class F>
auto with_tokens(std::string_view input, F&& f) {
    return parallel_lex::lex_parallel_held(input, std::forward<F>(f));
}

}  // namespace vesk::engine::call_lex
