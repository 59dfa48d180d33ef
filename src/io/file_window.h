// Windows read from files: the first n lines read forward only as far as the n-th line feed, the
// last n read backward from the end in growing blocks, a range read forward from its first line to
// its last, so that a line or paragraph window costs reads in proportion to the window, not to the
// file. UTF-16 and UTF-32 files named by their byte-order mark are decoded as they are read; any
// other unit, and a UTF-8 window that turns out to hold a zero byte (BOM-less UTF-16), read the
// whole file and window it in memory. Every road yields the window as UTF-8 bytes, unchecked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "io/encoding.h"
#include "io/files.h"
#include "io/window.h"

namespace vesk::window {

using files::File;
using files::IoError;

// The first block any reader reads; every further block of the same read is twice the last.
inline constexpr size_t kFirstBlock = 65536;

// The window `select` names of the open file, counted in `unit`.
Result<std::string, IoError> read_window(const File& file, const Select& select, const UnitCut& unit);

// The UTF-8 road: the file's content begins at `content_start` (after its mark). `met_zero`, when
// given, is set when any byte read was zero.
Result<std::string, IoError> read_lines(const File& file, uint64_t content_start, const Select& select,
                                        bool* met_zero = nullptr);
Result<std::string, IoError> read_paragraphs(const File& file, uint64_t content_start, const Select& select,
                                             const UnitCut& unit, bool* met_zero = nullptr);

// The whole-file road: the file's bytes decoded by their mark or as recognised UTF-16, windowed
// in memory; a copy of the window's bytes.
std::string whole(std::string bytes, const Select& select, const UnitCut& unit);

// The file's text, from a UTF-16 or UTF-32 file positioned after its mark, as UTF-8 bytes: raw
// chunks of at most 65,536 bytes decoded as they come, a surrogate pair or 32-bit unit split by a
// read carried over to the next.
class Decoding {
public:
    Decoding(const File& file, uint64_t offset, encoding::Encoding encoding)
        : file_(file), offset_(offset), encoding_(encoding) {}

    // Copies up to `len` decoded bytes into `dst`; 0 only at the end of the text.
    Result<size_t, IoError> read(char* dst, size_t len);

    // The file offset up to which raw bytes have been read.
    uint64_t offset() const { return offset_; }

private:
    const File& file_;
    uint64_t offset_;
    encoding::Encoding encoding_;
    std::string carry_;    // raw bytes of a unit or pair not yet complete
    std::string decoded_;  // the last chunk's text
    size_t handed_ = 0;    // how much of it has been copied out
    bool at_end_ = false;
};

// Appends up to 65,536 decoded bytes to `out`; the number appended, 0 at the end of the text.
Result<size_t, IoError> read_more(Decoding& text, std::string& out);

}  // namespace vesk::window
