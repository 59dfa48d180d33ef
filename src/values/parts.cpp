/*
 * Cuts URL and path texts into parts by searching for separators, without decoding or validating
 * them. The results are views into the caller's text, which must outlive them.
 */
#include "base/ascii.h"
#include "values/parts.h"

namespace vesk::rewrite {

namespace {

using ascii::all_digits;

}  // namespace

std::string_view url_part(std::string_view url, uint8_t part) {
    const size_t sep = url.find("://");
    if (part == 0) return sep == std::string_view::npos ? std::string_view{} : url.substr(0, sep);

    // Without "://" the authority starts at the beginning, so "host:80/x" still gives host and
    // port.
    const size_t auth_start = sep == std::string_view::npos ? 0 : sep + 3;
    size_t auth_end = url.find_first_of("/?", auth_start);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    const std::string_view authority = url.substr(auth_start, auth_end - auth_start);

    // A port is the digits after the authority's last colon, and only digits.
    const size_t colon = authority.rfind(':');
    // "[::1]:80" has port 80, while in "[::1]" the text after the last colon is "1]", so the whole
    // authority is the host.
    const bool has_port = colon != std::string_view::npos && all_digits(authority.substr(colon + 1));
    switch (part) {
        case 1:
            return has_port ? authority.substr(0, colon) : authority;
        case 2:
            return has_port ? authority.substr(colon + 1) : std::string_view{};
        case 3: {
            const size_t q = url.find('?', auth_end);
            return q == std::string_view::npos ? url.substr(auth_end) : url.substr(auth_end, q - auth_end);
        }
        case 4: {
            const size_t q = url.find('?', auth_end);
            return q == std::string_view::npos ? std::string_view{} : url.substr(q + 1);
        }
        default:
            return {};
    }
}

std::string_view path_field(std::string_view path, uint8_t part) {
    size_t sep = path.rfind('\\');
    // A slash counts only when there is no backslash: "C:\a/b" has the name "a/b".
    if (sep == std::string_view::npos) sep = path.rfind('/');
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    switch (part) {
        case 0:
            return sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep);
        case 1:
            return name;
        case 2: {
            // Searching the name alone keeps dots in directories out: "a.d/file" has no extension.
            const size_t dot = name.rfind('.');
            return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
        }
        default:
            return {};
    }
}

}  // namespace vesk::rewrite
