// Token texts written back as literals of the pattern language.
#pragma once

#include <string>
#include <string_view>

namespace vesk::templates {

// The text as a pattern literal: in double quotes, each double quote and backslash escaped.
std::string quote(std::string_view text);
// Appends the quoted text to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vesk::templates
