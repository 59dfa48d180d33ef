// Helpers shared by the parser suites: a pattern's tree as its debug text (or the parse error),
// and the debug text of a plain literal atom.
#pragma once

#include <string>
#include <string_view>

#include "lang/ast.h"
#include "lang/parser.h"
#include "shapes/custom.h"

namespace fixtures {

inline std::string tree_of(std::string_view text) {
    auto r = vesk::parser::parse(text);
    if (!r) return "error at " + std::to_string(r.error().pos) + ": " + r.error().msg;
    return vesk::ast::debug(r.value());
}

inline std::string lit(std::string_view s) { return "Atom(Literal(\"" + std::string(s) + "\", Identity))"; }

}  // namespace fixtures
