// Text encodings of files: named by a byte-order mark or, without one, recognised as UTF-16 from
// the text itself, and decoded into the UTF-8 bytes a scan reads. Nothing here fails: every byte
// string has an answer, and bytes that are neither marked nor plausible UTF-16 pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::encoding {

enum class Encoding : uint8_t { Utf8 = 0, Utf16Le = 1, Utf16Be = 2, Utf32Le = 3, Utf32Be = 4 };

// What a byte-order mark declares; `mark_len` 0 means no mark (the encoding is then Utf8).
struct Mark {
    Encoding encoding = Encoding::Utf8;
    size_t mark_len = 0;
    bool operator==(const Mark&) const = default;
};

// The mark table: four-byte marks first, so FF FE 00 00 is UTF-32LE even when it was written as
// UTF-16LE whose first character is U+0000.
Mark declared(std::string_view bytes);

// The answer of `recognized`.
struct Declared {
    Encoding encoding;
    size_t mark_len;  // 2, 3 or 4
};
struct Decoded {
    std::string text;   // the UTF-8 text of the BOM-less UTF-16 input
    Encoding encoding;  // Utf16Le or Utf16Be
};
struct Unmarked {};  // take the bytes as they are
using Reading = std::variant<Declared, Decoded, Unmarked>;

// Names the encoding of a byte string. Without a mark, UTF-16 only on strong evidence: an even
// length of 8 bytes or more, at least half of the units with a zero high byte (mostly-ASCII
// text), and a strict reading in that byte order. Allocates only for Decoded.
Reading recognized(std::string_view bytes);

// Reads two bytes as one 16-bit code unit.
using UnitReader = uint16_t (*)(const unsigned char* two_bytes);
uint16_t unit_le(const unsigned char* two_bytes);
uint16_t unit_be(const unsigned char* two_bytes);

// The UTF-8 text of the bytes read as UTF-16 through `read_unit`, or none when that reading is
// not plausible text (odd length, bad surrogates, control characters, no letter, or characters
// spread over too many scripts).
std::optional<std::string> strict_utf16(std::string_view bytes, UnitReader read_unit);

// The bytes after a mark decoded from `encoding` into a new UTF-8 string. UTF-8 is copied as is
// (not validated); UTF-16 is decoded lossily (unpaired surrogates become U+FFFD, a final odd byte
// is dropped); UTF-32 units that are not scalar values are skipped, a partial final unit dropped.
std::string decode_units(std::string_view bytes, Encoding encoding);

// Consumes a file's bytes and returns the bytes a scan reads: marked text decoded (mark dropped),
// recognised BOM-less UTF-16 decoded, anything else the very same buffer, moved and not copied.
std::string decode(std::string bytes);

}  // namespace vesk::encoding
