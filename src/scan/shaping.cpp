#include "scan/shaping.h"

#include <cstdint>
#include <vector>

#include "token/blob_runs.h"

namespace vesk::engine::shaping {

custom::ShapeSet working_set(const ast::Pattern& pattern, const custom::ShapeSet& shapes) {
    std::vector<uint8_t> ids;
    pattern.custom_kinds(ids);
    std::vector<uint8_t> library_ids;
    for (uint8_t id : ids) {
        if (id >= 128) library_ids.push_back(id);
    }
    return shapes.with_library_shapes(library_ids);
}

bool changes_the_lex(const custom::ShapeSet& set) { return !set.shapes.empty() || !set.kinds.empty(); }

lexer::TokenList lex_under(std::string_view input, const custom::ShapeSet& set) {
    const std::vector<spectral::Span> runs = spectral::high_entropy_runs(input);
    return lexer::lex_with_shapes(input, runs, set, 0);
}

}  // namespace vesk::engine::shaping
