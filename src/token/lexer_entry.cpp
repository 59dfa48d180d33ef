// The lexer's entry points: whole-text lexes, chunk lexes into significant parts and the traced
// inner call.
#include <algorithm>
#include <chrono>

#include <sys/mman.h>

#include "base/panic.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::lexer {

using token::BracketKind;
using token::KindTag;
using token::Token;
using token::TokenKind;

namespace {

// Blob-run parameters shared by every caller that lexes a whole text.
constexpr size_t BLOB_MIN_SPAN = 48;
constexpr uint8_t BLOB_THRESHOLD = 85;
constexpr size_t BLOB_MIN_RUN = 48;

// A large token list is written once from front to back; asking for huge pages for it saves
// one page fault per 4 KiB of fresh memory, which otherwise costs more than the lexing itself.
void prefer_huge_pages(const void* data, size_t bytes) {
    // 2 MiB, the x86-64 huge page size; lists under four of these (8 MiB) are left alone.
    constexpr uintptr_t HUGE = uintptr_t{2} << 20;
    if (bytes < 4 * HUGE) return;
    // The start rounds up and the end rounds down, so the advice covers only whole huge pages
    // inside the buffer: 9 MiB of data at address 3 MiB gives the range 4 MiB to 12 MiB.
    const auto begin = (reinterpret_cast<uintptr_t>(data) + HUGE - 1) & ~(HUGE - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE - 1);
    // The advice is only a hint, so its result is dropped: a refusal costs speed, not correctness.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// `any` is false here, so the loop never calls the null `longest_at`. The static object lets
// callers hold the reference freely.
const ShapeView& empty_shapes() {
    static const ShapeView empty{};
    return empty;
}

// Runs the loop once on either path; tracing only adds the measuring around it. The counters are
// touched after the loop returns, so a lex left by an exception adds nothing.
template <class Sink>
void lex_traced(std::string_view input, BlobRuns runs, const ShapeView& shapes, Sink& sink, LooseBrackets& loose) {
    if (trace::HELD.load(std::memory_order_relaxed) == 0) {
        lex_counted(input, runs, shapes, sink, loose);
        return;
    }
    // The sink may already hold tokens, so only the growth is counted: 10 before and 25 after adds
    // 15.
    const size_t before = count(sink);
    const auto t0 = std::chrono::steady_clock::now();
    lex_counted(input, runs, shapes, sink, loose);
    const auto t1 = std::chrono::steady_clock::now();
    const size_t after = count(sink);
    const uint64_t tokens = after > before ? after - before : 0;
    const auto took = t1 > t0 ? t1 - t0 : std::chrono::steady_clock::duration::zero();
    // Looked at again because the trace may have ended during the lex; its counters are then left
    // alone.
    if (trace::HELD.load(std::memory_order_relaxed) == 0) return;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    if (nanos < 0) fatal("a lex shorter than the five hundred years the counter holds");
    trace::LEXED_TOKENS.fetch_add(tokens, std::memory_order_relaxed);
    trace::LEXED_NANOS.fetch_add(static_cast<uint64_t>(nanos), std::memory_order_relaxed);
}

}  // namespace

std::vector<spectral::Span> blob_runs_of(std::string_view input) {
    if (input.size() < BLOB_MIN_SPAN) return {};
    // Long spans are found first and only those are scored, so text broken up by short words skips
    // the costlier second pass.
    const auto spans = spectral::long_spans(input, 0, input.size(), BLOB_MIN_SPAN);
    return spectral::runs_over_spans(input, spans, BLOB_THRESHOLD, BLOB_MIN_RUN);
}

TokenList lex(std::string_view input) { return lex_with_capacity(input, input.size() / 2); }

TokenList lex_with_capacity(std::string_view input, size_t capacity_hint) {
    // `runs` must stay alive through the call below, which sees it only as a span.
    const std::vector<spectral::Span> runs = blob_runs_of(input);
    return lex_with_shapes(input, runs, empty_shapes(), capacity_hint);
}

TokenList lex_with_shapes(std::string_view input, BlobRuns runs, const ShapeView& shapes, size_t capacity_hint) {
    TokenList tokens;
    // Half the input length is a starting size, not a limit: input where every byte is a token
    // makes the list grow inside the loop.
    tokens.reserve(std::max(capacity_hint, input.size() / 2));
    // Comes after the reserve, which fixes the buffer's address, and before the first token is
    // written, as pages already touched would have been faulted in small.
    prefer_huge_pages(tokens.data(), tokens.capacity() * sizeof(Token));
    LooseBrackets loose;
    lex_inner(input, runs, shapes, tokens, loose);
    return tokens;
}

void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes, TokenList& sink,
               LooseBrackets& loose) {
    lex_traced(input, runs, shapes, sink, loose);
}
void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes, Significant& sink,
               LooseBrackets& loose) {
    lex_traced(input, runs, shapes, sink, loose);
}
void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes,
               PairedSignificant& sink, LooseBrackets& loose) {
    lex_traced(input, runs, shapes, sink, loose);
}

// The loop still matches brackets for this sink, but the part has no place for partners, so the
// loose ones are dropped on return.
void lex_chunk_significant_into(std::string_view piece, BlobRuns runs, Significant& part) {
    LooseBrackets loose;
    lex_traced(piece, runs, empty_shapes(), part, loose);
}

void lex_spans(std::string_view input, SpanReader& reader) {
    const std::vector<spectral::Span> runs = blob_runs_of(input);
    LooseBrackets loose;
    lex_traced(input, runs, empty_shapes(), reader, loose);
}

bool lex_significant_until(std::string_view input, StoppingSignificant& sink) {
    LooseBrackets loose;
    // Clearing both lets the loop find runs from the first byte, even if the sink was used for
    // another input. This is also why an empty run list is passed below.
    sink.runs.clear();
    sink.runs_to = 0;
    lex_traced(input, {}, empty_shapes(), sink, loose);
    // A reader that stops on the very last token still gives false, although the whole input was
    // lexed.
    return !sink.stopped;
}

// The loose brackets go back to the caller as token indices within `part`, not byte offsets, so a
// join must shift them by the tokens held in earlier parts.
void lex_chunk_paired_into(std::string_view piece, BlobRuns runs, PairedSignificant& part, LooseBrackets& loose) {
    lex_traced(piece, runs, empty_shapes(), part, loose);
}

}  // namespace vesk::lexer
