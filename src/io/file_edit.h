// Applying a list of edits to a file rather than to a text in memory: the unified diff the edits
// would make, the file's new bytes with each replacement in the file's own encoding behind its
// byte-order mark, and a write that replaces the file whole or leaves it as it was.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "io/edit.h"

namespace vesk::files {

// The unified diff of `text` (a file's decoded UTF-8 text) against `text` with `edits` applied,
// headed by `path` on both sides, with `context` unchanged lines around each hunk. Every written
// line ends with a line feed; no edits give the empty text. Edits need not be sorted but must not
// overlap and must lie within the text.
std::string unified_diff(std::string_view path, std::string_view text, std::span<const Edit> edits, size_t context);

// The file's new bytes: `raw` (the file as read, whose decoded text the edits' offsets are into)
// with every edit's range replaced by its replacement encoded as the file is (UTF-8, UTF-16 or
// UTF-32 in the byte order of its mark, or of the order a BOM-less UTF-16 file was recognised
// in). The mark and every byte outside an edit are copied as they were. Edits ascending.
std::string encoded_edits(std::string_view raw, std::span<const Edit> edits);

// Replaces the contents of the file at `path` (through a symbolic link, its target) by `bytes`:
// written to a new file in the same folder with the original's permission bits, flushed, then
// renamed over it, so a failed write leaves the original whole. The error is the reason alone
// ("failed to write whole buffer" or the system's error text).
Result<Unit, std::string> replace_file(const std::string& path, std::string_view bytes);

}  // namespace vesk::files
