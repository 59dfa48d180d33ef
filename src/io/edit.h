// One replacement in a text: what a rewrite or a redaction puts in place of one match. A list of
// edits is in match order: ascending, and no edit starts before the previous one ends.
#pragma once

#include <cstddef>
#include <string>

namespace vesk::files {

struct Edit {
    std::string replacement;  // UTF-8 when a template rendered it; a callable's bytes as returned
    size_t start = 0;         // offsets into the bytes the maker was handed (a window's text)
    size_t end = 0;           // exclusive

    bool operator==(const Edit&) const = default;
};

}  // namespace vesk::files
