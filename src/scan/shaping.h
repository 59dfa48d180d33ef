// What the scan entries and the capture pass share about shape sets: the working set a pattern
// is read under, whether it changes the lex at all, and a whole-input lex under it.
#pragma once

#include <string_view>

#include "lang/ast.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace vesk::engine::shaping {

// The given set plus each library shape or kind (ids 128 and up) the pattern names.
custom::ShapeSet working_set(const ast::Pattern& pattern, const custom::ShapeSet& shapes);

// Whether lexing under the set differs from a plain lex: it declares a token shape or a pattern kind.
bool changes_the_lex(const custom::ShapeSet& set);

// The whole input lexed under the set, its high-entropy blob runs lexed as one token each.
lexer::TokenList lex_under(std::string_view input, const custom::ShapeSet& set);

}  // namespace vesk::engine::shaping
