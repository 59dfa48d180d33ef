/*
 * Turns bytes into code points and back. One decoder serves the lossy copy, the validator and the
 * counter, so the three agree on where a broken sequence ends. Each of them walks from byte 0,
 * steps over ASCII itself and moves on by the length the decoder gives, which is at least 1, so
 * the walk ends. Encoding runs through one routine that writes into the caller's buffer. No state
 * is kept between calls.
 */
#include "base/utf8.h"

#include <cstring>

#include "base/stdmsg.h"

namespace vesk::utf8 {

Decoded decode_one_lossy(std::string_view text, size_t pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    unsigned char b0 = s[pos];
    if (b0 < 0x80) return {b0, 1};
    size_t need;
    char32_t cp;
    // E0 and F0 raise the floor to shut out overlong forms, ED lowers the ceiling to shut out
    // surrogates, and F4 lowers it to stop at U+10FFFF. ED A0 80 thus fails at its second byte and
    // consumes one byte.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1};
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= n) return {0xFFFD, i};
        unsigned char b = s[pos + i];
        unsigned char l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
        // The byte that breaks the sequence is not consumed, as it may start a character: E2 82 41
        // gives U+FFFD with length 2, then A.
        if (b < l || b > h) return {0xFFFD, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

std::string decode_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        Decoded d = decode_one_lossy(text, i);
        if (d.cp == 0xFFFD) {
            // A real U+FFFD in the text is three bytes; keep it as written.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::string Utf8Error::display() const {
    if (error_len) return stdmsg::utf8_invalid_sequence(*error_len, valid_up_to);
    return stdmsg::utf8_incomplete(valid_up_to);
}

std::optional<Utf8Error> validate(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // ASCII, the bulk of most text, sixteen bytes a step.
        while (i + 16 <= text.size()) {
            uint64_t a, b;
            std::memcpy(&a, text.data() + i, 8);
            std::memcpy(&b, text.data() + i + 8, 8);
            // A high bit among the sixteen bytes ends the fast path. The code below then steps
            // byte by byte up to the non-ASCII character.
            if ((a | b) & 0x8080808080808080ull) break;
            i += 16;
        }
        if (i >= text.size()) break;
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode_one_lossy(text, i);
        // The decoder answers U+FFFD both for an error and for that character itself, so the bytes
        // have to tell them apart.
        bool real_fffd = d.cp == 0xFFFD && text.substr(i, 3) == "\xEF\xBF\xBD";
        if (d.cp == 0xFFFD && !real_fffd) {
            // A valid lead whose sequence runs into the end of the input is incomplete.
            bool ran_out = b >= 0xC2 && b <= 0xF4 && i + d.len == text.size();
            if (ran_out) return Utf8Error{i, std::nullopt};
            return Utf8Error{i, d.len};
        }
        i += d.len;
    }
    return std::nullopt;
}

// Needs room for four bytes at `out` and takes `cp` unchecked. U+20AC lands in the three-byte case
// and gives E2 82 AC.
size_t encode_to(char* out, char32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void append(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, encode_to(buf, cp));
}

std::string encode(char32_t cp) {
    std::string s;
    append(s, cp);
    return s;
}

size_t count_code_points(std::string_view text) {
    size_t count = 0, i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : decode_one_lossy(text, i).len;
        ++count;
    }
    return count;
}

}  // namespace vesk::utf8
