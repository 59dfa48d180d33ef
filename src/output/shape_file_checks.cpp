/*
 * Runs the template language's own parser over a text, drops the parts it read and keeps the error
 * alone, so a text passes here exactly when that parser accepts it with the same names.
 */
#include "output/shape_file_checks.h"

#include "output/rewrite.h"

namespace vesk::rewrite {

namespace {

std::optional<std::pair<size_t, std::string>> template_error(std::string_view text,
                                                             std::span<const std::string> capture_names,
                                                             bool report) {
    auto parsed = Template::parse_full(text, capture_names, report);
    if (parsed.is_ok()) return std::nullopt;
    return std::pair<size_t, std::string>{parsed.error().offset, std::move(parsed).error().message};
}

// Gives no offset back: the reference is parsed alone, with 0 as its place.
std::optional<std::string> reference_error(std::string_view reference, std::span<const std::string> capture_names) {
    auto parsed = parse_field(reference, 0, capture_names);
    if (parsed.is_ok()) return std::nullopt;
    return std::move(parsed).error().message;
}

}  // namespace

const custom::TemplateChecks& shape_file_checks() {
    static const custom::TemplateChecks checks{&template_error, &reference_error};
    return checks;
}

}  // namespace vesk::rewrite
