// What pattern text may name beyond the built-in kinds: the token shapes, pattern kinds and lets of
// a shape set, the built-in library's entries, and the folder relative file names join. Shape sets
// and the library live above the parser and the clause-value reader, so those only ask through
// this struct of function references; the floor that holds the names fills it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vesk::ast {
struct Pattern;
}

namespace vesk::typed {

struct Names {
    const void* context = nullptr;  // handed back to the two own_ lookups

    // The id of the set's own token shape, else pattern kind, of that name (first declared).
    std::optional<uint8_t> (*own_id)(const void* context, std::string_view name) = nullptr;
    // The pattern of the set's own let of that name (a later let hides an earlier one); null when
    // there is none.
    const std::shared_ptr<const ast::Pattern>* (*own_let)(const void* context, std::string_view name) = nullptr;

    // The built-in library's let, else shape or kind, of that name, asked after the set's own.
    // Null while the library reads its own declarations: asking the library then would wait for
    // itself.
    const std::shared_ptr<const ast::Pattern>* (*library_let)(std::string_view name) = nullptr;
    std::optional<uint8_t> (*library_id)(std::string_view name) = nullptr;

    // The folder relative set files and second inputs join; null: the working folder.
    const std::filesystem::path* base_dir = nullptr;

    std::optional<uint8_t> own_id_of(std::string_view name) const {
        return own_id != nullptr ? own_id(context, name) : std::nullopt;
    }
    const std::shared_ptr<const ast::Pattern>* own_let_of(std::string_view name) const {
        return own_let != nullptr ? own_let(context, name) : nullptr;
    }
    const std::shared_ptr<const ast::Pattern>* library_let_of(std::string_view name) const {
        return library_let != nullptr ? library_let(name) : nullptr;
    }
    std::optional<uint8_t> library_id_of(std::string_view name) const {
        return library_id != nullptr ? library_id(name) : std::nullopt;
    }
};

}  // namespace vesk::typed
