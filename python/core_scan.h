// The one place where the module's scanning methods reach the core's scans: every match with
// its registers, the first match, and whether there is one, over the bytes of a window.
// Runs with the interpreter lock released: nothing here touches a Python object.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "lang/ast.h"
#include "shapes/custom.h"

namespace vesk_py::core {

// The shapes a scan lexes under: those of a pattern's lib= files when they declare token shapes
// or pattern kinds, else none (lets alone, tests and field lines change no token).
const vesk::custom::ShapeSet* lexing_shapes(const vesk::custom::ShapeSet& shapes);

// Every match over `bytes`, in order, with registers and the bindings of registers bound under
// a repetition.
std::vector<vesk::engine::Match> all(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes,
                                     std::string_view bytes);

// The leftmost match with its registers, or none.
std::optional<vesk::engine::Match> first(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes,
                                         std::string_view bytes);

// Whether the pattern matches anywhere.
bool any(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes, std::string_view bytes);

}  // namespace vesk_py::core
