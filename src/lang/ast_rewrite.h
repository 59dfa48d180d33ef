// The rewrites the parser applies to the trees it builds: register renaming under a bind, orbit
// groups on literal atoms, and the normalising collapse of nested repetitions. A tree is read-only
// once parsing returns; nothing else calls these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/ast.h"

namespace vesk::ast {

// A Literal atom of the text under the Identity group.
Atom literal(std::string text);

// Gives the group to a Literal, LiteralWithin or RegisterWithin atom, and to every member of a
// Class atom; other atoms (RegisterEq included) keep theirs.
void set_orbit(Atom& atom, const orbit::OrbitGroup& group);

// Qualifies every bind, register reference and keyed relative magnitude whose name is in `names`
// as "outer.name".
void rename_registers(Pattern& pattern, const std::vector<std::string>& names, std::string_view outer);
void rename_registers(Atom& atom, const std::vector<std::string>& names, std::string_view outer);

// Whether the sub-pattern binds, guards, asserts or reads a register (token-class members and
// Since atoms do not count): a repetition around it must then keep its own level.
bool has_capture(const Pattern& pattern);

// Collapses a repetition directly over another of the same greediness whose body captures nothing
// (`(x*)*` is `x*`); everything else keeps its shape.
Pattern normalize(Pattern pattern);

}  // namespace vesk::ast
