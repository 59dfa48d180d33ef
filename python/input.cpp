/*
 * Turns a Python str or bytes into a view of its bytes, makes result objects of the same type, and
 * converts byte offsets to code points. Input::of borrows the argument's buffer, so the view and
 * every later slice hold only while that object lives. wrap, wrap_chunks and slice go the other
 * way and return a new object, or null with a Python error set. Offsets keeps one moving position
 * between calls, so conversions asked in near order cost little.
 */
#include "input.h"

#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"

namespace vesk_py {

namespace {

// Copied rather than read through a cast pointer, since p may have any alignment and a direct
// uint64_t read would break the aliasing rules.
inline uint64_t load8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_ascii(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    if (n >= 64) {
        // 64 bytes a step: the OR of eight words, tested once for a set top bit.
        for (; i + 64 <= n; i += 64) {
            uint64_t acc = 0;
            for (size_t k = 0; k < 64; k += 8) acc |= load8(p + i + k);
            if (acc & kHighBits) return false;
        }
    } else {
        for (; i + 8 <= n; i += 8)
            if (load8(p + i) & kHighBits) return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

size_t count_leading_bytes(const unsigned char* p, size_t n) {
    size_t continuation = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        // The shift brings each byte's bit 6 up to its bit 7; what crosses into the next byte
        // lands in bit 0 and is masked off. For C3 A9 the lead C3 has both bits set and drops out,
        // while A9 has only the top one and counts, so two bytes give one character.
        uint64_t w = load8(p + i);
        // A continuation byte has its top bit set and the next one clear.
        continuation += static_cast<size_t>(__builtin_popcountll(w & ~(w << 1) & kHighBits));
    }
    for (; i < n; ++i) continuation += is_continuation(p[i]);
    return n - continuation;
}

bool fits_whole_input(uint64_t bytes) {
    if (bytes < WHOLE_INPUT_LIMIT) return true;
    raise_error(PyExc_ValueError,
                fmt::format("the input is {} bytes; a whole-input call takes under 4 GiB ({} bytes), "
                            "a StreamScanner any length",
                            bytes, WHOLE_INPUT_LIMIT));
    return false;
}

std::optional<Input> Input::of(PyObject* object, Size size) {
    const bool whole = size == Size::Whole;
    if (PyUnicode_Check(object)) {
        // A str of that many characters has at least that many bytes: refused before its UTF-8
        // form is made.
        if (whole && !fits_whole_input(static_cast<uint64_t>(PyUnicode_GET_LENGTH(object)))) return std::nullopt;
        std::optional<std::string_view> text = utf8_of(object);
        if (!text) return std::nullopt;
        // The character count was only a lower bound: 3 * 2^30 two-byte characters pass the first
        // test, but make 6 GiB of UTF-8 and are refused here.
        if (whole && !fits_whole_input(text->size())) return std::nullopt;
        return Input{Kind::Str, *text, object};
    }
    if (PyBytes_Check(object)) {
        const auto n = static_cast<size_t>(PyBytes_GET_SIZE(object));
        if (whole && !fits_whole_input(n)) return std::nullopt;
        return Input{Kind::Bytes, std::string_view(PyBytes_AS_STRING(object), n), object};
    }
    raise_error(PyExc_TypeError, "the input must be a str or bytes");
    return std::nullopt;
}

PyObject* Input::wrap(std::string_view result) const {
    if (kind == Kind::Bytes) return PyBytes_FromStringAndSize(result.data(), static_cast<Py_ssize_t>(result.size()));
    if (std::optional<vesk::utf8::Utf8Error> bad = vesk::utf8::validate(result))
        return raise_error(PyExc_ValueError, "the result is not UTF-8: " + bad->display());
    return PyUnicode_DecodeUTF8(result.data(), static_cast<Py_ssize_t>(result.size()), nullptr);
}

PyObject* Input::wrap_chunks(vesk::base::ChunkedText text) const {
    bool ascii = kind == Kind::Bytes;
    if (!ascii) {
        ascii = true;
        text.each([&](std::string_view chunk) { ascii = ascii && is_ascii(chunk); });
    }
    if (!ascii) {
        // Text beyond ASCII is decoded whole; only ASCII text is copied as it stands.
        std::string whole;
        whole.reserve(text.size());
        text.drain([&](std::string_view chunk) { whole += chunk; });
        return wrap(whole);
    }
    const auto length = static_cast<Py_ssize_t>(text.size());
    // PyUnicode_New with a maximum of 127 stores one byte a character, so ASCII chunks can be
    // copied in as raw bytes. The length is taken before the drain, which frees the chunks.
    PyObject* out = kind == Kind::Bytes ? PyBytes_FromStringAndSize(nullptr, length) : PyUnicode_New(length, 127);
    if (out == nullptr) return nullptr;
    char* at = kind == Kind::Bytes ? PyBytes_AS_STRING(out) : static_cast<char*>(PyUnicode_DATA(out));
    text.drain([&](std::string_view chunk) {
        std::memcpy(at, chunk.data(), chunk.size());
        at += chunk.size();
    });
    return out;
}

PyObject* Input::slice(size_t start, size_t end) const {
    if (start > end || end > bytes.size()) vesk::fatal("a slice lies within its input");
    std::string_view part = bytes.substr(start, end - start);
    if (kind == Kind::Bytes) return PyBytes_FromStringAndSize(part.data(), static_cast<Py_ssize_t>(part.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // An end equal to the input's size cuts nothing and has no byte to look at, so p is not read
    // there. In "aé" (61 C3 A9) the range [0, 2) is broken because byte 2 is A9, and yields "a"
    // and U+FFFD; [0, 3) is whole.
    const bool broken = (start != 0 && start != bytes.size() && is_continuation(p[start])) ||
                        (end != bytes.size() && is_continuation(p[end]));
    if (!broken) return PyUnicode_DecodeUTF8(part.data(), static_cast<Py_ssize_t>(part.size()), nullptr);
    std::string lenient = vesk::utf8::decode_lossy(part);
    return PyUnicode_DecodeUTF8(lenient.data(), static_cast<Py_ssize_t>(lenient.size()), nullptr);
}

Offsets::Offsets(const Input& input) : len_(input.bytes.size()) {
    if (input.kind != Input::Kind::Str || PyUnicode_IS_ASCII(input.object)) return;
    text_ = reinterpret_cast<const unsigned char*>(input.bytes.data());
    units_ = static_cast<size_t>(PyUnicode_GET_LENGTH(input.object));
}

size_t Offsets::convert(size_t b) {
    if (b > len_) vesk::fatal("an offset within its input");
    if (!text_) return b;
    // at_unit_ is the count of characters that begin before at_byte_. The nearest known point is
    // taken: with 100 bytes and the last offset at 90, b = 10 counts 10 bytes from the start, b =
    // 98 counts 2 back from the end, and b = 85 steps 5 back from 90.
    const size_t from_here = b >= at_byte_ ? b - at_byte_ : at_byte_ - b;
    if (b < from_here) {
        at_unit_ = count_leading_bytes(text_, b);
    } else if (len_ - b < from_here) {
        at_unit_ = units_ - count_leading_bytes(text_ + b, len_ - b);
    } else if (b >= at_byte_) {
        at_unit_ += count_leading_bytes(text_ + at_byte_, b - at_byte_);
    } else {
        at_unit_ -= count_leading_bytes(text_ + b, at_byte_ - b);
    }
    at_byte_ = b;
    return at_unit_;
}

}  // namespace vesk_py
