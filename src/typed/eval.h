// Clause evaluation: whether a token satisfies a kind predicate. Each clause reads one field of
// the token (or of its decoded payload) and compares it with the clause's value under the
// clause's operator; a field that cannot be read, a payload that cannot be decoded and a pair of
// values that cannot be compared all make the clause fail, silently.
//
// Runs on whatever worker thread tests a token; everything it keeps lives for one predicate test
// (the clock pair cached in the provider, the decoded payloads in the `Decode`).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "token/token.h"
#include "values/civil.h"
#include "typed/fields.h"
#include "typed/pred.h"

namespace vesk::typed {

// The operator applied to an ordering: Lt less, Le not greater, Gt greater, Ge not less, Eq and
// Colon equal, Ne not equal.
bool apply(Op op, std::strong_ordering ord);

// Byte equality, ASCII letters compared without regard to case when `fold` is set.
bool text_eq(std::string_view a, std::string_view b, bool fold);

// The whole text against a glob over code points: `?` one character, `*` any run, everything else
// itself (ASCII letters case-blind under `fold`); no escapes and no classes.
bool glob_match(std::string_view pattern, std::string_view text, bool fold);

// The clause's value (a number or a number set) against a decimal.
bool num_holds(const Clause& clause, const Decimal& value);
// The clause's value (a text or a text set) against a text, case-sensitively.
bool text_holds(const Clause& clause, std::string_view text);

// One clause against a token. `pred_kind` is the predicate's kind, `token_kind` the token's: they
// differ only where a quantity predicate was spread over the members of a class of quantity-like
// kinds, and then the quantity is read as the token's own kind reads one.
bool clause_holds(const token::TokenKind& pred_kind, const token::TokenKind& token_kind, const Clause& clause,
                  std::string_view text, ClockProvider& clock, Decode& decode);

// A kind-and-predicate atom against a token: the token's kind must equal the atom's kind (bracket
// type and shape id included), then every clause must hold, in the stored order. The bytes are
// read as UTF-8 with invalid sequences replaced.
bool matches_as(const TypedPred& pred, const token::TokenKind& atom_kind, const token::TokenKind& token_kind,
                std::string_view bytes, ClockProvider& clock);

// ---- Readings of decoded payloads ------------------------------------------------------------

// Shannon entropy in bits per byte (0 for no bytes), as the exact decimal of its shortest text.
Decimal entropy_bits(std::string_view bytes);

// The smallest lag (2 to half the length) of the largest positive autocorrelation when it
// reaches 0.2; 0 otherwise, and for fewer than 4 bytes or bytes without variance.
uint32_t byte_period(std::string_view bytes);

// The readings a texture is named from: class shares at the 32-byte scale and the entropy.
struct TextureReadings {
    float digits = 0, letters = 0, space = 0, symbols = 0, other = 0, entropy = 0;
};
// "data", "prose", "code", "math" or "mixed".
std::string_view texture_name(const TextureReadings& r);

// The texture readings of decoded bytes: the spectral field's signature over all of them. The
// field sits a floor above clause evaluation, so the scan floor installs the reader beside the
// sub-pattern search; without one a `texture` clause fails.
using TextureReader = TextureReadings (*)(std::string_view bytes);
void install_texture_reader(TextureReader reader);
std::optional<TextureReadings> texture_readings(std::string_view bytes);

// The search a `match` clause runs on decoded bytes when its sub-pattern was not compiled with the
// pattern that holds it (a tree's own entry points): whether the pattern matches somewhere in them.
// That search is the whole scan road, which stands on the engines that evaluate clauses, so the
// scan floor hands it down: each of its roads installs the search before it may evaluate a clause
// (`cursor::install_clause_readers`), and a clause evaluated without one fails.
using SubPatternSearch = bool (*)(const ast::Pattern& pattern, std::string_view bytes);
void install_sub_pattern_search(SubPatternSearch search);

// Whether a clause's sub-pattern matches somewhere in decoded bytes: by its search compiled once
// when it has one, else by the installed search over its tree; none (the clause fails) without a
// pattern or a search.
std::optional<bool> sub_pattern_found(const SubRef& sub, std::string_view bytes);

}  // namespace vesk::typed
