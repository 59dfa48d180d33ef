#include "scan/set_road.h"

#include "base/panic.h"

namespace vesk::engine::set_road {

namespace {
constexpr const char* NOT_BUILT = "the set engine is not part of this build yet";
}

std::vector<Span> scan_whole(const ast::Pattern&, std::string_view) { fatal(NOT_BUILT); }

std::vector<std::optional<size_t>> ends_from(const ast::Pattern&, std::string_view, std::span<const token::Token>,
                                             size_t) {
    fatal(NOT_BUILT);
}

std::vector<Match> captures(const ast::Pattern&, std::string_view, std::span<const token::Token>,
                            std::span<const Span>, bool) {
    fatal(NOT_BUILT);
}

}  // namespace vesk::engine::set_road
