/*
 * Reduces a byte, a token or a supertoken to a short string, so that comparing two units by type
 * is comparing two strings. The example path lexes the text, picks its first unit at the asked
 * grain and hands it to the same key builders that callers can use directly, which keeps both
 * sides comparable. Nothing is stored between calls.
 */
#include "lang/gravity_key.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "token/lexer.h"

namespace vesk::gravity {

std::string token_key(token::TokenKind kind, std::string_view text) {
    std::string name = token::debug(kind);
    if (!kind.is(token::KindTag::Punct) && !kind.is(token::KindTag::Other)) return name;
    std::string head;
    size_t pos = 0;
    // The count is of decoded characters while `pos` moves by their byte lengths, so a multi-byte
    // character is never split.
    for (int n = 0; n < 3 && pos < text.size(); ++n) {
        utf8::Decoded d = utf8::decode_one_lossy(text, pos);
        utf8::append(head, d.cp);
        pos += d.len;
    }
    return fmt::format("{} {}", name, head);
}

std::string unit_key(supertoken::Role role, const std::vector<token::TokenKind>& kinds) {
    std::string list;
    // Kinds past the sixth are dropped, so longer units that agree in role and first six kinds
    // share a key.
    for (size_t i = 0; i < kinds.size() && i < 6; ++i) {
        if (i) list += ',';
        list += token::debug(kinds[i]);
    }
    return fmt::format("{}:{}", supertoken::keyword(role), list);
}

std::optional<std::string> example_key(ast::Grain grain, std::string_view example) {
    if (grain == ast::Grain::Byte) {
        if (example.size() != 1) return std::nullopt;
        // The cast keeps a byte above 0x7f from being widened as a negative char: 0xe9 gives `e9`.
        return fmt::format("{:02x}", static_cast<uint8_t>(example[0]));
    }
    const auto tokens = lexer::lex_with_capacity(example, example.size() / 2);
    if (grain == ast::Grain::Token) {
        for (const token::Token& t : tokens) {
            if (!t.kind.is(token::KindTag::Whitespace)) {
                return token_key(t.kind, example.substr(t.start, t.end - t.start));
            }
        }
        return std::nullopt;
    }
    const auto supers = supertoken::supertokens_from(tokens, example);
    if (supers.empty()) return std::nullopt;
    const supertoken::Supertoken& first = supers.front();
    std::vector<token::TokenKind> kinds;
    for (const token::Token& t : tokens) {
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        // Membership is decided by where a token starts, in the half-open range of the first
        // supertoken.
        if (t.start >= first.start && t.start < first.end) kinds.push_back(t.kind);
    }
    return unit_key(first.role, kinds);
}

}  // namespace vesk::gravity
