// Extents of timestamps as they appear in logs: syslog heads, access-log stamps, ISO and slash
// dates with an optional time of day and zone, and bare times. Only the syslog day is range
// tested here; reading the value is the civil-time reader's job, with its own stricter rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::lexer {

// A three-letter month (any case), a space, then a digit or a space and a digit.
bool syslog_head(std::string_view bytes, size_t start);

// HH:MM, or HH:MM:SS[.fraction][zone]; a zone is read only after seconds. With
// `zone_after_space`, a zone may also be written as a space, a sign and four digits.
std::optional<size_t> try_time(std::string_view bytes, size_t start, bool zone_after_space);

// Z, +HH, +HHMM or +HH:MM (and " +HHMM" when allowed), not followed by a letter, digit, "."
// or ":".
std::optional<size_t> zone_end(std::string_view bytes, size_t start, bool zone_after_space);

// YYYY-MM-DD with an optional " ", "T" or "t" and time; month and day are not range tested.
std::optional<size_t> try_iso_date(std::string_view bytes, size_t start);

// The chain's timestamp step at `start`, with W the end of the word-byte run there.
std::optional<size_t> try_timestamp(std::string_view bytes, size_t start, size_t word_end);

}  // namespace vesk::lexer
