// Shape sets: the named byte-level token shapes and token-level pattern kinds that a shape file
// (or the built-in library) declares, as far as the lexer and the parser read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::bytepat {
struct BytePat;
}
namespace vesk::ast {
struct Pattern;
}

namespace vesk::custom {

// A byte-level token shape; a token made from it has kind Custom(id).
struct TokenShape {
    std::string name;
    std::shared_ptr<const bytepat::BytePat> pattern;
    size_t max_len = 0;                        // bound on a match's length in bytes
    bool (*check)(std::string_view) = nullptr;  // optional extra test of the matched bytes
    bool after = false;                        // tried after the built-in typed recognisers
    uint8_t id = 0;                            // 0..127 a file's shapes, 128..255 the library's
};

// A token-level pattern kind; the lexer turns each span it matches into one Custom(id) token.
struct PatternKind {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
    std::optional<std::vector<std::string>> units;  // only the library's unit kinds have one
    uint8_t id = 0;
};

struct Let {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
};

struct ShapeSet {
    std::vector<TokenShape> shapes;
    std::vector<PatternKind> kinds;
    std::vector<Let> lets;
    std::optional<std::filesystem::path> base_dir;
    bool library = false;

    // The longest token shape (of those whose `after` flag equals `after`) matching at `offset`:
    // its id and absolute end. Shapes are tried in declaration order, each over the window up to
    // offset + max_len; a later shape wins only with a strictly further end; empty matches never
    // count.
    static std::optional<std::pair<uint8_t, size_t>> longest_at(const std::vector<TokenShape>& shapes,
                                                                std::string_view input, size_t offset,
                                                                bool after);
};

// The ends (relative to the window start) that a shape's byte pattern reaches from offset 0 of the
// window, ascending.
std::vector<size_t> shape_ends(const TokenShape& shape, std::string_view window);

}  // namespace vesk::custom
