// High-entropy blob runs: stretches of non-whitespace bytes whose byte entropy stays high over
// a long enough run (encoded keys and payloads). The lexer makes each one token. Every part of
// the system that lexes text finds them with the same parameters: spans of at least 48 bytes,
// entropy at least 85 hundredths of the most a 64-byte window can hold, runs of at least 48
// hot positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "token/byte_simd.h"

namespace vesk::spectral {

// A byte range, end exclusive; lists are ascending.
using Span = byte_simd::Span;

inline constexpr size_t BLOB_MIN_SPAN = 48;
inline constexpr uint8_t BLOB_THRESHOLD = 85;
inline constexpr size_t BLOB_MIN_RUN = 48;

// The blob runs of a whole text: none under 48 bytes, else long_spans(text, 0, len, 48) then
// runs_over_spans(text, those, 85, 48).
std::vector<Span> high_entropy_runs(std::string_view text);

// The bytes before a position that decide whether it lies in a blob run: each position's run
// test reads the entropy of the 64-byte window ending there, across blanks.
inline constexpr size_t BLOB_WINDOW = 64;

// Whether `text` lexed from `at` on finds the blob runs a lex of the whole text finds there: no
// blob candidate (a run of non-space bytes long enough to be one) begins within BLOB_WINDOW bytes
// of `at`, where a lex from `at` lacks the bytes before that the whole lex reads. For an `at`
// inside a stretch between blanks, the stretch's own bytes before `at` are the caller's to rule
// out (a stretch too short to hold a run).
bool runs_read_alike_from(std::string_view text, size_t at);

// `runs_read_alike_from` over one text for positions asked in increasing order, as a literal's
// occurrences are: where the literal occurs at every word, each position's own look ahead would read
// its 112 bytes again for a two-byte step. Keeps the first blob candidate found ahead of the last
// look (or that none begins in the stretch it read), which answers every later position it covers.
struct RunsAlikeAhead {
    const char* data = nullptr;
    size_t size = 0;
    size_t from = 0;  // the stretch read: [from, to)
    size_t to = 0;
    size_t candidate = SIZE_MAX;  // the first candidate's start in it (clamped at `from`), or none
};

bool runs_read_alike_from(RunsAlikeAhead& ahead, std::string_view text, size_t at);

// Every maximal run of non-whitespace bytes at least max(min_len, 1) long that meets
// [from, to), clipped to [from, to); empty clipped spans are dropped. Looks at most min_len
// bytes beyond the range on either side.
std::vector<Span> long_spans(std::string_view text, size_t from, size_t to, size_t min_len);

// The spans that hold a run, each widened to the whitespace (or text end) around it, merged.
std::vector<Span> runs_over_spans(std::string_view text, std::span<const Span> spans, uint8_t threshold,
                                  size_t min_run);

// Whether [start, end) holds at least min_run consecutive hot positions: positions whose
// 64-byte window (ending at the position) is high and whose byte is not whitespace. Picks
// the build by the CPU tier; all builds give the same answer.
bool holds_a_run(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run);
bool holds_a_run_portable(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run);
bool entropy_flags_avx2(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run);
bool entropy_flags_avx512(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run);

// The largest window accumulator value for which a full 64-byte window counts as high at the
// threshold (in hundredths); -1 when no full window can be high.
int64_t full_window_bound(uint8_t threshold);

// Joins spans that overlap or touch.
std::vector<Span> merge_spans(std::span<const Span> spans);

}  // namespace vesk::spectral
