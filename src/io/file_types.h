// The named file types a listing can keep or drop ("rust", "py", "json", ...): a built-in table
// of types, each a list of globs over a file's name, and the matcher built from the names asked
// for. The table is the walk's own; callers add no types of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/glob.h"
#include "io/ignore.h"

namespace vesk::file_types {

struct TypeDef {
    std::string_view name;
    std::string_view globs;  // globs over the file name, separated by spaces
};

// The built-in table, sorted by name.
std::span<const TypeDef> table();

// One selected or negated type, in the order added.
struct Selection {
    uint32_t type = 0;   // index into `tests_of`
    bool negated = false;
};

struct Matcher {
    std::vector<std::vector<glob::Quick>> tests_of;  // per table type, built for the types in use
    std::vector<Selection> selections;
    bool any_selected = false;
};

// Selects every name of `types` in order, then negates every name of `types_not`; "all" stands for
// every type of the table. An unknown name is "unrecognized file type: {name}".
Result<Matcher, std::string> build(const std::vector<std::string>& types, const std::vector<std::string>& types_not);

// What the matcher says of a file named `name`: the selection added last that matches decides
// (Keep for a selected type, Ignore for a negated one); a file no type matches is Ignore when a
// type was selected and None otherwise.
ignore::Verdict decide(const Matcher& m, std::string_view name);

}  // namespace vesk::file_types
