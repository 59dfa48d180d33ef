// Small node builders and character tests shared by the parser's source files.
#pragma once

#include <utility>

#include "lang/ast.h"
#include "token/token.h"

namespace vesk::parser {

inline ast::Pattern atom_node(ast::Atom a) { return ast::Pattern(ast::Pattern::Atom{std::move(a)}); }
inline ast::Pattern kind_node(token::TokenKind k) { return atom_node(ast::Atom(ast::Atom::Kind{k})); }
inline ast::Pattern anchor_node(ast::AnchorKind k) { return ast::Pattern(ast::Pattern::Anchor{std::move(k)}); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vesk::parser
