/*
 * Turns text into pattern literals; quote delegates to append_quoted, which escapes as it copies,
 * so a"b becomes "a\"b" and empty text becomes "".
 */
#include "fields/templates_quote.h"

namespace vesk::templates {

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

}  // namespace vesk::templates
