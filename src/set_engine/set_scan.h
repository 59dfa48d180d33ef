// The set-engine scan: one independent attempt at every start token (in parallel once the input
// is large enough), then the leftmost non-overlapping selection over the per-start ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/opening_kinds.h"
#include "base/stack.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_names.h"
#include "set_engine/set_knobs.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::engine {
struct AnalysisNeeds;
}

namespace vesk::set_engine {

// Set by the first parallel sweep of the process; never cleared.
extern std::atomic<bool> POOL_WARM;
// Tokens swept while the pool was cold.
extern std::atomic<uint64_t> TOKENS_SWEPT;

inline constexpr size_t COLD_PARALLEL_FROM = 24'576;
inline constexpr size_t WARM_PARALLEL_FROM = 1'024;
inline constexpr uint64_t WARM_AFTER_TOKENS = 350'000;

// One call of the set engine over one input: what its attempts read (the pattern, the input, the
// input's analyses), the filters that rule a start out before an attempt is made, the test knobs,
// and the memo the attempts share. Every entry into the set engine makes one and hands it every
// attempt it makes: an attempt with a memo of its own works out again all the earlier ones had
// (the ordered walk's program and failure table, a nest's ends by position, the outcomes of its
// repetitions), so a loop of such attempts over a long input costs a walk of the input per start.
// The memo lives on one thread: a parallel leaf makes a call of its own from the caller's.
// Everything it borrows outlives it.
class Call {
public:
    Call(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens,
         const std::vector<std::string>& absent, std::span<const std::string> names, const AnalysisFields& fields,
         const TestKnobs& knobs = {});
    // The same call for another thread: the same inputs, filters and knobs, a memo of its own.
    struct OwnMemo {};
    Call(const Call& caller, OwnMemo);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The preferred final state of one attempt from `start` (its end may equal the start), or none;
    // no state consumes the token at `limit` or beyond (the token count when none is given).
    std::optional<State> preferred_at(size_t start, uint64_t& survivors, std::optional<size_t> limit = std::nullopt);

    // The exclusive end token of the preferred non-empty match from `start`, none at a whitespace
    // start, where a filter rules the start out or where nothing matches. `dead` carries the run
    // memo from the previous significant start the caller asked (none between: a caller that skips
    // starts clears it): set when that start left no state and one pass of the opening run took
    // its token alone, so this start leaves none either.
    std::optional<size_t> end_at(size_t start, uint64_t& survivors, bool& dead);

    const ast::Pattern& pattern() const { return pattern_; }
    std::string_view bytes() const { return bytes_; }
    std::span<const token::Token> tokens() const { return tokens_; }
    const std::vector<std::string>& absent() const { return absent_; }
    std::span<const std::string> names() const { return names_; }
    const AnalysisFields& fields() const { return fields_; }
    const TestKnobs& knobs() const { return knobs_; }
    // None when every start's kind is admitted.
    const std::optional<kind_route::OpeningKinds>& filter() const { return filter_; }
    // The furthest token position the ordered walk entered over this call's attempts (0 when none
    // walked): how far one attempt reaches ahead of its start.
    size_t furthest_walked() const;

private:
    const ast::Pattern& pattern_;
    std::string_view bytes_;
    std::span<const token::Token> tokens_;
    const std::vector<std::string>& absent_;
    std::span<const std::string> names_;
    const AnalysisFields& fields_;
    TestKnobs knobs_;
    std::optional<kind_route::OpeningKinds> filter_;
    // Whether the pattern opens with an unbounded repetition (through binds and choices) by which
    // a failed start may rule out the next one it steps over (set_scan.cpp).
    bool opening_rules_out_ = false;
    // The fewest tokens any match takes: a start with fewer tokens after it cannot match, and
    // saying so up front spares an attempt that would walk a huge count to the input's end.
    size_t least_tokens_ = 0;
    ProbeMemo memo_;
};

// Every entry below takes the test knobs last (set_knobs.h): production callers leave them out and
// get every shortcut; a test passes them to run the plain road a shortcut is checked against.

// Every leftmost non-overlapping match of the pattern, by the set engine: ascending, non-empty.
std::vector<Span> scan_set_reachability(const ast::Pattern& pattern, std::string_view bytes,
                                        const TestKnobs& knobs = {});

// The same over a given lex (whitespace tokens included), with the parallel sweep allowed or not.
std::vector<Span> scan_set_over(const ast::Pattern& pattern, std::string_view bytes,
                                std::span<const token::Token> tokens, bool allow_parallel = true,
                                const TestKnobs& knobs = {});

// The same two with what the pattern asks of each input's analyses read off its tree once by the
// caller (`needs` is AnalysisNeeds::of(pattern)): over a short line, walking the tree for them
// costs more than the sweep.
std::vector<Span> scan_set_reachability(const ast::Pattern& pattern, const engine::AnalysisNeeds& needs,
                                        std::string_view bytes);
std::vector<Span> scan_set_over(const ast::Pattern& pattern, const engine::AnalysisNeeds& needs, std::string_view bytes,
                                std::span<const token::Token> tokens);

// Runs `attempts` on this thread's stack where it has room for them, else on a fresh one. An
// attempt recurses through the pattern's nesting in many places (the walk, the ends by position,
// the vectors), each checking the stack below it; on a thread whose stack is already low (a
// Python thread with a small stack, say) each such check would hop onto a fresh stack and back,
// a context switch apiece, many per attempt. Loops over attempts hop once for all of them.
template <class F>
auto with_attempts_room(F&& attempts) -> decltype(attempts()) {
    return stack::deep(std::forward<F>(attempts), 4 * stack::RESERVE);
}

// One attempt from `start`, with a memo of its own: the exclusive end token of the preferred
// non-empty match, or none. A loop of attempts over one input makes a `Call` instead.
std::optional<size_t> best_at(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens,
                              size_t limit, size_t start, const std::vector<std::string>& absent,
                              std::span<const std::string> names, const AnalysisFields& fields, uint64_t& survivors,
                              const TestKnobs& knobs = {});

// The preferred final state of one attempt from `start` (its end may equal the start), or none;
// with a memo of its own, as `best_at`.
std::optional<State> preferred_at(const ast::Pattern& pattern, std::string_view bytes,
                                  std::span<const token::Token> tokens, size_t limit, size_t start,
                                  const std::vector<std::string>& absent, std::span<const std::string> names,
                                  const AnalysisFields& fields, uint64_t& survivors, const TestKnobs& knobs = {});

// A match of a pattern holding \K, with the preferred state its attempt ended in.
struct ResetMatch {
    Span span;
    State state;
};

// The leftmost non-overlapping matches of a pattern holding \K over the tokens from `first` on.
// A match is reported from the token its \K left (its attempt's start without one) to its end
// and counts when that stretch is not empty. Attempts run one at a time from where the previous
// match ended: the reported start no longer tells where an attempt began.
std::vector<ResetMatch> reset_matches(Call& call, size_t first);
std::vector<ResetMatch> reset_matches(const ast::Pattern& pattern, std::string_view bytes,
                                      std::span<const token::Token> tokens, size_t first,
                                      const std::vector<std::string>& absent, std::span<const std::string> names,
                                      const AnalysisFields& fields, const TestKnobs& knobs = {});

// Records a sweep's counters (while an explanation is gathered) and flushes the thread's
// statistics groups.
void count_starts(const std::optional<kind_route::OpeningKinds>& filter, std::span<const token::Token> tokens,
                  size_t first, std::span<const std::optional<uint32_t>> results, uint64_t survivors);

}  // namespace vesk::set_engine
