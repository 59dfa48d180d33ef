// The shape field: a token stream read as a sequence of shape classes (a token's kind code,
// refined by its bracket, custom shape, first punctuation byte or word case style), with, per
// token, how periodic the class sequence is and how new its latest class n-gram is. From it
// come the novelty points and the template spans (stretches that repeat with a fixed period,
// as the rows of a table do), and the dominant texture of a whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "token/token.h"

namespace vesk::shape {

// Word case styles, the sub-value of a Word's class.
enum class CaseStyle : uint8_t { Word = 0, Pascal = 1, Snake = 2, Camel = 3, Scream = 4, Short = 5 };

CaseStyle case_style(std::string_view word);

// kind code × 65,536 + sub-value: the case style of a Word, the first byte of a Punct (0 when
// empty), 0 otherwise. Two classes share a kind exactly when their upper 16 bits agree.
uint32_t shape_class(token::TokenKind kind, std::string_view text);

struct ShapeParams {
    uint64_t max_lag = 64;        // largest period tried, in tokens
    uint64_t window = 256;        // earlier tokens the periodicity window reaches back
    uint64_t interval = 8;        // periodicity evaluated every this many tokens (at least 1)
    uint64_t ngram = 3;           // class n-gram length (0 counts as 1)
    uint64_t ngram_memory = 4096; // how many of the latest n-grams are remembered
    int64_t min_gap = 4;          // least distance in tokens between two novelty points
    float threshold = 0.6f;       // least agreement of a token inside a template span

    static ShapeParams standard() { return {}; }
};

struct ShapeFrame {
    uint32_t cls = 0;
    float agreement = 0;  // best agreement of the latest periodicity evaluation
    float rarity = 0;     // 1 / (1 + earlier occurrences of the class n-gram ending here)
    uint16_t period = 0;  // lag of the best agreement when it is at least 0.5

    bool operator==(const ShapeFrame&) const = default;
};

struct TemplateSpan {
    uint64_t start = 0, end = 0;  // from the first token's start to the last token's end
    uint16_t period = 0;          // in tokens

    bool operator==(const TemplateSpan&) const = default;
};

struct ShapeField {
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // per token
    std::vector<ShapeFrame> frames;                    // per token
    std::vector<uint64_t> novel;                       // token starts, ascending
    uint64_t len = 0;                                  // tokens
    float threshold = 0.6f;

    // Stretches of tokens agreeing with their period, grown back over earlier rows; by start.
    std::vector<TemplateSpan> template_spans() const;
};

// Callers pass the tokens of a lex without its Whitespace tokens.
ShapeField analyze_with(std::span<const token::Token> tokens, std::string_view text, const ShapeParams& params);

// The significant tokens of a lex of the whole text (no custom shapes, blob runs applied).
std::vector<token::Token> significant_tokens(std::string_view text);

// Texture names by index.
enum class Texture : uint8_t { Table = 0, Blob = 1, Prose = 2, Numeric = 3, Code = 4, Mixed = 5 };
inline constexpr const char* TEXTURE_NAMES[6] = {"table", "blob", "prose", "numeric", "code", "mixed"};

struct Dominant {
    Texture texture;
    uint16_t value = 0;  // the period in tokens for a table

    bool operator==(const Dominant&) const = default;
};

// What the text reads as mostly; none only for an empty text.
std::optional<Dominant> dominant_kind(std::string_view text);

}  // namespace vesk::shape
