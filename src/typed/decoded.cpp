/*
 * Turns base64 text into bytes, and looks up one member in JSON text without building a tree. The
 * lookup walks the outer object from left to right: string_at reads each name, value_end finds
 * where its value stops, and only the value whose name matches becomes a Json. Positions are
 * offsets into the same view, and these helpers return the offset just past what they read, where
 * the next step starts. Input that stops the walk gives nullopt.
 */
#include "typed/decoded.h"

#include <cstdint>

#include "base/utf8.h"

namespace vesk::decoded {

namespace {

// Both alphabets share one table, so "+" and "-" give 62, "/" and "_" give 63, and a text may mix
// them.
int digit_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hex_of(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool json_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Returns b.size() when only space is left, so callers must test the result before indexing with
// it.
size_t skip_space(std::string_view b, size_t p) {
    while (p < b.size() && json_space(static_cast<unsigned char>(b[p]))) ++p;
    return p;
}

}  // namespace

std::optional<std::string> base64(std::string_view bytes) {
    const size_t eq = bytes.find('=');
    const std::string_view body = eq == std::string_view::npos ? bytes : bytes.substr(0, eq);
    // One digit left over carries 6 bits, too few for a byte; two or three left over give one or
    // two bytes.
    if (body.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(body.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        const int d = digit_of(static_cast<unsigned char>(ch));
        if (d < 0) return std::nullopt;
        // For "TWFu", T is 19 and W is 22, so acc is 19 * 64 + 22 = 1238 with 12 bits; shifting
        // right by 4 gives 77, "M", and leaves 4 bits waiting. Used bits are not cleared: the mask
        // below hides them and they fall off the top of the unsigned value.
        acc = (acc << 6) | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::optional<std::pair<std::string, size_t>> string_at(std::string_view bytes, size_t pos) {
    if (pos >= bytes.size() || bytes[pos] != '"') return std::nullopt;
    std::string text;
    size_t p = pos + 1;
    while (p < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[p]);
        if (c == '"') return std::make_pair(std::move(text), p + 1);
        if (c != '\\') {
            const utf8::Decoded d = utf8::decode_one_lossy(bytes, p);
            utf8::append(text, d.cp);
            p += d.len;
            continue;
        }
        if (p + 1 >= bytes.size()) return std::nullopt;
        const unsigned char e = static_cast<unsigned char>(bytes[p + 1]);
        // Steps over the backslash and the escaped byte together, so an escaped quote cannot end
        // the string.
        p += 2;
        switch (e) {
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                // Exactly four hex digits must follow: 0041 builds up 0, 0, 4, 65 and yields "A".
                if (p + 4 > bytes.size()) return std::nullopt;
                char32_t cp = 0;
                for (size_t i = 0; i < 4; ++i) {
                    const int h = hex_of(static_cast<unsigned char>(bytes[p + i]));
                    if (h < 0) return std::nullopt;
                    cp = cp * 16 + static_cast<char32_t>(h);
                }
                p += 4;
                // Surrogate pairs are not joined: each half stands for a replacement character.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                utf8::append(text, cp);
                break;
            }
            default:
                // Any other escaped byte stands for itself; a high byte as the character of its value.
                utf8::append(text, static_cast<char32_t>(e));
                break;
        }
    }
    // The input ended before a closing quote.
    return std::nullopt;
}

std::optional<size_t> value_end(std::string_view bytes, size_t pos) {
    if (pos >= bytes.size()) return std::nullopt;
    const char first = bytes[pos];
    if (first == '"') {
        auto s = string_at(bytes, pos);
        if (!s) return std::nullopt;
        return s->second;
    }
    if (first == '{' || first == '[') {
        const char close = first == '{' ? '}' : ']';
        // Only the opener's own kind of bracket is counted, which is enough when brackets are
        // properly nested. In {"a":[1,{}]} the depth goes 1, 2, 1, 0 and the result is pos + 12.
        // The first byte raises the depth to 1 and reaching 0 returns, so the unsigned count
        // cannot go below zero.
        size_t depth = 0;
        size_t p = pos;
        while (p < bytes.size()) {
            const char c = bytes[p];
            if (c == '"') {
                // Strings are skipped whole, so a bracket inside one does not change the depth.
                auto s = string_at(bytes, p);
                if (!s) return std::nullopt;
                p = s->second;
                continue;
            }
            if (c == first) {
                ++depth;
            } else if (c == close) {
                --depth;
                if (depth == 0) return p + 1;
            }
            ++p;
        }
        return std::nullopt;
    }
    size_t p = pos;
    while (p < bytes.size()) {
        const char c = bytes[p];
        if (c == ',' || c == ']' || c == '}' || json_space(static_cast<unsigned char>(c))) break;
        ++p;
    }
    // An empty scalar, as in {"a":,}, is refused. Each end returned therefore lies past pos, which
    // member relies on when it reads the first byte of the value.
    if (p == pos) return std::nullopt;
    return p;
}

std::string Json::text() const {
    // One overload for each alternative of the variant; std::visit does not compile if a new
    // alternative has none.
    struct Render {
        std::string operator()(const String& s) const { return s.text; }
        std::string operator()(const Number& n) const { return n.text; }
        std::string operator()(const Bool& b) const { return b.value ? "true" : "false"; }
        std::string operator()(const Null&) const { return "null"; }
        std::string operator()(const Raw& r) const { return r.text; }
    };
    return std::visit(Render{}, node);
}

std::optional<Json> member(std::string_view bytes, std::string_view key) {
    size_t p = skip_space(bytes, 0);
    if (p >= bytes.size() || bytes[p] != '{') return std::nullopt;
    ++p;
    for (;;) {
        p = skip_space(bytes, p);
        if (p >= bytes.size() || bytes[p] == '}') return std::nullopt;
        auto name = string_at(bytes, p);
        if (!name) return std::nullopt;
        p = skip_space(bytes, name->second);
        if (p >= bytes.size() || bytes[p] != ':') return std::nullopt;
        const size_t start = skip_space(bytes, p + 1);
        auto end = value_end(bytes, start);
        if (!end) return std::nullopt;
        // Values of other members are passed over as a whole, so the same key deeper inside them
        // is not found. With duplicate names the first one wins.
        if (name->first == key) {
            const std::string_view raw = bytes.substr(start, *end - start);
            switch (raw[0]) {
                case '"': {
                    auto s = string_at(bytes, start);
                    if (!s) return std::nullopt;
                    return Json{Json::String{std::move(s->first)}};
                }
                case '{':
                case '[':
                    return Json{Json::Raw{std::string(raw)}};
                case 't':
                    return Json{Json::Bool{true}};
                case 'f':
                    return Json{Json::Bool{false}};
                case 'n':
                    return Json{Json::Null{}};
                default:
                    return Json{Json::Number{std::string(raw)}};
            }
        }
        p = skip_space(bytes, *end);
        // A missing comma is tolerated: the next pass then expects a closing brace or another
        // quoted name at p. Each pass consumes at least a name and a value, so the loop ends.
        if (p < bytes.size() && bytes[p] == ',') p = skip_space(bytes, p + 1);
    }
}

}  // namespace vesk::decoded
