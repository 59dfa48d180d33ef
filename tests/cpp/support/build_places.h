// Places of a field build, made and shown in the short forms the build's tests compare.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infer/build_records.h"

namespace vesk::infer::build::testing {

inline At tokens(size_t a, size_t b) { return At{At::Tokens{Range{a, b}}}; }
inline At part(size_t t, std::vector<std::string> acc) { return At{At::Part{std::move(acc), t}}; }
inline At list(size_t a, size_t b, std::vector<std::string> seps) {
    return At{At::List{std::move(seps), Range{a, b}}};
}

// "tokens A..B", "part T name,name", "list A..B sep,sep" or "none".
inline std::string show(const std::optional<At>& at) {
    if (!at) return "none";
    return std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, At::Tokens>) return fmt::format("tokens {}..{}", p.range.first, p.range.end);
            else if constexpr (std::is_same_v<P, At::Part>) return fmt::format("part {} {}", p.token, fmt::join(p.accessors, ","));
            else return fmt::format("list {}..{} {}", p.range.first, p.range.end, fmt::join(p.separators, ","));
        },
        at->place);
}

}  // namespace vesk::infer::build::testing
