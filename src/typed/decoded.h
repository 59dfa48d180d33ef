// Decoded payload views: lenient base64 (standard and URL-safe alphabets, padding optional) and
// two small JSON readers that find a top-level member's value in a decoded object. Only as much
// JSON is read as the lookup needs; nothing is validated beyond that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vesk::decoded {

// Bytes before the first "=" as base64 digits; none for a 4n+1 count or a byte outside both
// alphabets (whitespace included). Leftover bits are dropped.
std::optional<std::string> base64(std::string_view bytes);

// The unescaped text of the JSON string whose opening quote is at `pos`, and the position just
// after its closing quote.
std::optional<std::pair<std::string, size_t>> string_at(std::string_view bytes, size_t pos);

// The position just after the JSON value that begins at `pos`.
std::optional<size_t> value_end(std::string_view bytes, size_t pos);

// A member's value, classified by its first byte.
struct Json {
    struct String {
        std::string text;  // unescaped
    };
    struct Number {
        std::string text;  // as written (any bare scalar that is not true, false or null)
    };
    struct Bool {
        bool value = false;
    };
    struct Null {};
    struct Raw {
        std::string text;  // an object or array as written
    };
    std::variant<String, Number, Bool, Null, Raw> node;

    // The value as text: strings unescaped, numbers and raw values as written, "true", "false",
    // "null".
    std::string text() const;
};

// The value of the first top-level member named `key` of the object in `bytes`; none when the
// bytes are no object, the member is absent or its value cannot be read.
std::optional<Json> member(std::string_view bytes, std::string_view key);

}  // namespace vesk::decoded
