// Part readers of URL and path texts. The template accessors of rewriting and the token field
// reader share them, so a URL's host or a path's extension reads the same everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::rewrite {

// URL parts: 0 scheme, 1 host, 2 port, 3 path, 4 query. A part that is absent is empty; any other
// part number reads empty too.
std::string_view url_part(std::string_view url, uint8_t part);

// Path parts: 0 directory, 1 name, 2 extension. The separator is the last "\" when the text holds
// one, else the last "/".
std::string_view path_field(std::string_view path, uint8_t part);

}  // namespace vesk::rewrite
