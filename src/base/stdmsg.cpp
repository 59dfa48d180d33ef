/*
 * Builds error texts and the quoted debug form of strings and characters. Both quoting functions
 * pass code points one at a time to append_escaped, which picks a short escape, the character
 * itself or a hex escape, with printable deciding between the last two. Nothing is kept between
 * calls.
 */
#include "base/stdmsg.h"

#include <cstring>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::stdmsg {

std::string utf8_invalid_sequence(size_t len, size_t index) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, index);
}

std::string utf8_incomplete(size_t index) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
}

std::string io_error(int errnum) {
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly not buf).
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    // msg may point into buf, so its text is copied into the result before buf goes away.
    return fmt::format("{} (os error {})", msg, errnum);
}

namespace {

bool printable(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7f) return true;
    if (cp < 0x80) return false;
    // A combining mark printed raw would attach to the quote or character before it, so it is
    // escaped.
    return unicode::is_printable(cp) && !unicode::is_grapheme_extend(cp);
}

// One character of a quoted debug form; `quote` is the delimiter, the one quote escaped.
void append_escaped(std::string& out, char32_t cp, char quote) {
    switch (cp) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp == static_cast<char32_t>(quote)) {
                out.push_back('\\');
                out.push_back(quote);
            } else if (printable(cp)) {
                utf8::append(out, cp);
            } else {
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
            }
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        auto [cp, len] = utf8::decode_one_lossy(text, i);
        append_escaped(out, cp, '"');
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string debug_quote_char(char32_t c) {
    std::string out;
    out.push_back('\'');
    append_escaped(out, c, '\'');
    out.push_back('\'');
    return out;
}

}  // namespace vesk::stdmsg
