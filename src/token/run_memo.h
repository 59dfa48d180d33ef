// Remembered run ends for the typed-token chain. Within one lexing pass the chain is asked at
// many starts inside one long run of, say, letters and dots ("a.a.a.a..."); measuring the run
// afresh at each start would make such inputs quadratic. A run end measured once holds for
// every start inside that run, so it is remembered per thread, but only while a `ChainPass` is
// open: the input is then one borrowed, unchanging buffer, so the same address and length
// mean the same bytes. Outside a pass nothing is remembered and every run is measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::lexer {

// Open for the duration of one lexing pass over one input (nesting is allowed).
class ChainPass {
public:
    ChainPass();
    ~ChainPass();
    ChainPass(const ChainPass&) = delete;
    ChainPass& operator=(const ChainPass&) = delete;

private:
    uint64_t saved_;
};

namespace memo {

enum class RunClass : uint8_t {
    Scheme,    // alphanumerics, "+", "-", "."
    Local,     // alphanumerics, "%", "+", "-", ".", "_"
    DotDash,   // alphanumerics, "-", "."
    Identifiers,  // alphanumerics, "-", and "." where an alphanumeric or "-" follows it
    Base64,    // alphanumerics, "+", "/"
    Count
};

// End of the maximal run of `cls` bytes from `start`.
size_t run_end(std::string_view bytes, size_t start, RunClass cls);

// A run and, for recognisers whose answer depends only on where the run ends (not on where
// inside it they start), that remembered answer. `remember` stores it for later starts.
struct RunOutcome {
    size_t end;
    bool known;                   // `answer` holds the answer given at an earlier start
    std::optional<size_t> answer;
};
RunOutcome run_outcome(std::string_view bytes, size_t start, RunClass cls);
void remember(std::string_view bytes, size_t start, RunClass cls, std::optional<size_t> answer);

// For the base64 body run from `start`: the run end and, within [start, end), whether a "+" or
// "/", a digit, an upper-case and a lower-case letter occur.
struct Base64Body {
    size_t end;
    bool plus_or_slash, digit, upper, lower;
};
Base64Body base64_body(std::string_view bytes, size_t start);

}  // namespace memo
}  // namespace vesk::lexer
