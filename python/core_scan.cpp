#include "core_scan.h"

#include "engine/nfa_scan.h"
#include "token/lexer.h"

namespace vesk_py::core {

using vesk::engine::Match;
using vesk::engine::Span;

namespace {

struct Lexed {
    vesk::lexer::TokenList tokens;
    std::vector<Span> spans;
};

std::optional<Lexed> spans_of(const vesk::ast::Pattern& tree, std::string_view bytes) {
    Lexed out{vesk::lexer::lex(bytes), {}};
    auto spans = vesk::nfa::scan_nfa_over(tree, bytes, out.tokens);
    if (!spans) return std::nullopt;
    out.spans = std::move(*spans);
    return out;
}

}  // namespace

std::optional<std::vector<Match>> all(const vesk::ast::Pattern& tree, std::string_view bytes) {
    auto lexed = spans_of(tree, bytes);
    if (!lexed) return std::nullopt;
    return vesk::nfa::captures_over(tree, bytes, lexed->tokens, lexed->spans);
}

std::optional<std::optional<Match>> first(const vesk::ast::Pattern& tree, std::string_view bytes) {
    auto lexed = spans_of(tree, bytes);
    if (!lexed) return std::nullopt;
    if (lexed->spans.empty()) return std::optional<Match>{};
    auto one = vesk::nfa::captures_over(tree, bytes, lexed->tokens, std::span<const Span>(lexed->spans.data(), 1));
    if (!one || one->empty()) return std::nullopt;
    return std::optional<Match>{std::move(one->front())};
}

std::optional<bool> any(const vesk::ast::Pattern& tree, std::string_view bytes) {
    auto lexed = spans_of(tree, bytes);
    if (!lexed) return std::nullopt;
    return !lexed->spans.empty();
}

}  // namespace vesk_py::core
