// Small readers of declaration text that the shape-file readers share: white-space search by the
// Unicode White_Space property, the name rule's characters, and the declaration error.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "shapes/custom.h"

namespace vesk::custom::text {

inline constexpr size_t npos = std::string_view::npos;

// The first White_Space character at or after `from`: its offset and length in bytes, or npos.
inline std::pair<size_t, size_t> find_white_space(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) return {i, 1};
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode_one_lossy(text, i);
        if (unicode::is_white_space(d.cp)) return {i, d.len};
        i += d.len;
    }
    return {npos, 0};
}

// The length of the run of White_Space characters at `from`.
inline size_t white_space_run(std::string_view text, size_t from) {
    size_t i = from;
    for (;;) {
        const auto [at, len] = find_white_space(text, i);
        if (at != i) return i - from;
        i += len;
    }
}

// A text cut at its first White_Space character: what stands before it, and what follows it
// (not trimmed). Without white space, the whole text and nothing.
struct Cut {
    std::string_view head;
    std::string_view tail;
    bool cut = false;  // the text held white space
};

inline Cut cut_at_white_space(std::string_view text) {
    const auto [at, len] = find_white_space(text, 0);
    if (at == npos) return {text, {}, false};
    return {text.substr(0, at), text.substr(at + len), true};
}

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Non-empty, ASCII letters, digits and underscores only.
inline bool is_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_name_char);
}

inline Err<ShapeError> fail(std::string_view declaration, std::string message) {
    return vesk::err(ShapeError{std::string(declaration), std::move(message)});
}

// An error with "line {}: " put before its message; the declaration stays.
inline Err<ShapeError> at_line(size_t line, ShapeError e) {
    e.message = "line " + std::to_string(line) + ": " + e.message;
    return vesk::err(std::move(e));
}

}  // namespace vesk::custom::text
