// Log-template mining: every line whose significant tokens have the same sequence of kinds (its
// silhouette) falls into one template; a position whose text is the same on every line stays a
// literal, one whose text varies becomes a variable of that kind. Templates come most lines
// first, and each line and token is mapped to its template.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "token/token.h"

namespace vesk::templates {

struct Element {
    bool variable = false;
    token::TokenKind kind = token::TokenKind::Other;  // the position's kind (with its payload)
    std::string text;                                 // the literal; empty for a variable

    bool operator==(const Element&) const = default;
};

struct Template {
    std::vector<Element> elements;
    std::vector<std::string> gaps;  // between elements, as the first line spelled them
    std::vector<uint32_t> records;  // line numbers, ascending
    std::vector<token::TokenKind> silhouette;

    size_t count() const { return records.size(); }
    // Literals as they stand, variables as "<kind>", joined by the gaps.
    std::string readable() const;
    // Literals quoted, variables as their atom, joined by single spaces. A literal that holds
    // U+FFFD in place of bytes that are not UTF-8 is compared under the path group, which
    // decodes as the mining did, so the pattern still matches the template's own lines.
    std::string pattern() const;
};

struct Mining {
    std::vector<Template> templates;                     // most lines first
    std::vector<std::optional<uint32_t>> record_templates;  // per line
    std::vector<uint32_t> token_templates;               // per token: template + 1; 0 none
    uint64_t covered = 0;                                // lines with a template

    // The tokens are the whole lex of the text, whitespace included.
    static Mining mine_tokens(std::span<const token::Token> tokens, std::string_view text);
};

// The lower-case name of a kind in readable text ("number", "ip", "hash").
std::string_view kind_name(token::KindTag tag);

}  // namespace vesk::templates
