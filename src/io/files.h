// Files that a pattern names (a second input, value sets): read whole, but only when they are
// regular files of bounded size, so that a FIFO, a device or an endless stream cannot stall or
// exhaust the process.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace vesk::files {

// The largest file a pattern may name.
inline constexpr size_t NAMED_FILE_MAX_BYTES = size_t{1} << 30;

// The whole file, or the reason it is not read: the system's error text, "not a regular file"
// (a folder, FIFO, socket or device: it is opened without blocking and refused before any read),
// or the too-large error past `max_bytes` (checked before reading and again while reading, since
// a file may grow).
Result<std::string, std::string> read_regular(const std::string& path, size_t max_bytes = NAMED_FILE_MAX_BYTES);

}  // namespace vesk::files
