// The module's view of a text argument (a str read as UTF-8 without a copy, or bytes), the result
// objects made in the input's type, and the incremental byte-to-code-point offset converter.
#pragma once

#include "base/chunked_text.h"
#include "binding.h"

namespace vesk_py {

struct Input {
    enum class Kind : uint8_t { Str, Bytes };

    Kind kind;
    // The str's cached UTF-8 form or the bytes' own buffer, borrowed: valid while the object the
    // caller passed is alive, and readable with the interpreter lock released (both immutable).
    std::string_view bytes;
    // The object the caller passed, borrowed: what keeps `bytes` alive.
    PyObject* object = nullptr;

    // Whole-input calls read offsets of 32 bits: an input of WHOLE_INPUT_LIMIT bytes or more is
    // refused before any work. A stream's chunk counts its offsets in 64 bits and takes any size.
    enum class Size : uint8_t { Whole, Any };

    // A str (or subclass) or bytes (or subclass); anything else raises TypeError "the input must
    // be a str or bytes". A str with no UTF-8 form (a lone surrogate) passes the interpreter's
    // own error on; for Size::Whole, an input of 4 GiB or more raises ValueError (see
    // refuse_oversized). None on error.
    static std::optional<Input> of(PyObject* object, Size size = Size::Whole);

    // A result the core produced, in the input's type: bytes as they are; for a str, valid UTF-8
    // or ValueError "the result is not UTF-8: {}".
    PyObject* wrap(std::string_view result) const;
    // The same for a result made in chunks, in order (cut anywhere): each
    // chunk is freed once copied into the object, so a long result is not held twice.
    PyObject* wrap_chunks(vesk::base::ChunkedText text) const;

    // The byte range [start, end) in the input's type. A str range whose ends cut a character is
    // decoded leniently (U+FFFD for each maximal ill-formed subpart) rather than refused.
    PyObject* slice(size_t start, size_t end) const;
};

// The smallest input a whole-input call refuses: its offsets are 32-bit.
inline constexpr uint64_t WHOLE_INPUT_LIMIT = uint64_t{1} << 32;

// Whether `bytes` bytes fit a whole-input call; when not, raises ValueError naming the size and
// the limit and answers false. Every whole-input road checks through here before any work.
bool fits_whole_input(uint64_t bytes);

// Turns byte offsets into the input's units: code points for a str holding non-ASCII text, the
// offsets unchanged for bytes and all-ASCII text (no converter state at all then; a str knows
// whether it is ASCII, so nothing is read to tell). One per call; each conversion counts from
// the nearest point it knows (the last offset converted, the start or the end of the input), so
// converting costs the distance between the offsets asked, never the input's length.
class Offsets {
public:
    explicit Offsets(const Input& input);

    // Whether offsets are converted at all (a str with a character beyond U+007F).
    bool converting() const { return text_ != nullptr; }

    // The offset in the input's units of byte offset b (b <= the input's length). An offset
    // inside a character counts the characters that begin before it.
    size_t convert(size_t b);

private:
    const unsigned char* text_ = nullptr;
    size_t len_ = 0;
    size_t units_ = 0;  // the input's length in code points
    size_t at_byte_ = 0;
    size_t at_unit_ = 0;
};

// Whether every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// The number of bytes in [p, p + n) that begin a UTF-8 sequence (are not 0x80..0xBF).
size_t count_leading_bytes(const unsigned char* p, size_t n);

}  // namespace vesk_py
