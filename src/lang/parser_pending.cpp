// Constructs whose readers are not built yet: kind predicates and magnitude bodies, modifier
// groups, edit groups, assertions, lenses and `@` anchors. Each refuses with a parse error at the
// construct's byte offset, so a pattern that uses one fails loudly instead of matching something
// else. The readers that replace this file keep these signatures.
#include <fmt/format.h>

#include "lang/parser.h"

namespace vesk::parser {

namespace {

std::string not_yet(std::string_view what) { return fmt::format("{} cannot be parsed yet", what); }

}  // namespace

PResult<ast::Pattern> Parser::parse_kind_predicate(token::TokenKind) {
    return vesk::err(perr(pos, not_yet("a kind predicate in braces")));
}

Result<ast::MagPred, std::string> Parser::magnitude_pred(std::string_view) {
    return vesk::err(not_yet("a magnitude predicate"));
}

PResult<ast::Pattern> Parser::parse_modifier_group() { return vesk::err(perr(pos, not_yet("a modifier group (?...)"))); }

PResult<ast::Pattern> Parser::edit_group(size_t at, ast::Pattern, uint8_t) {
    return vesk::err(perr(at, not_yet("an edit group (...)~k")));
}

PResult<ast::Pattern> Parser::parse_assertion(bool negated) {
    return vesk::err(perr(pos, not_yet(negated ? "a negative assertion !~" : "an assertion ~")));
}

PResult<ast::Pattern> Parser::parse_lens() { return vesk::err(perr(pos, not_yet("a lens or @ anchor"))); }

}  // namespace vesk::parser
