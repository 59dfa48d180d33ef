// The listing of what a scan of some paths reads: standard input for "-", each path named
// directly, and the regular files of each directory walked; ordered per directory, or sorted by
// path or by a file time. Every problem is a message, and the listing goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/file_types.h"
#include "io/files.h"

namespace vesk::files {

struct Source {
    enum class Kind : uint8_t { Stdin, File };
    Kind kind = Kind::File;
    std::string path;  // file-system bytes, for Kind::File

    static Source stdin_source() { return Source{Kind::Stdin, {}}; }
    static Source file(std::string path) { return Source{Kind::File, std::move(path)}; }
    bool operator==(const Source&) const = default;

    // "-" for standard input; the path read as UTF-8, invalid sequences as U+FFFD.
    std::string name() const;
};

enum class SortKey : uint8_t { Path = 0, Modified = 1, Accessed = 2, Created = 3 };

struct Sort {
    bool reverse = false;
    SortKey key = SortKey::Path;
};

struct WalkOptions {
    std::vector<std::string> globs;
    std::vector<std::string> types;
    std::vector<std::string> types_not;
    std::optional<Sort> sort;
    bool hidden = false;
    bool no_ignore = false;
};

struct Listing {
    std::vector<Source> sources;
    std::vector<std::string> errors;  // in the order met
};

// The file-type matcher for `types` and `types_not`: none when both are empty, else the matcher,
// or "unrecognized file type: {name}".
Result<std::optional<file_types::Matcher>, std::string> file_types(const std::vector<std::string>& types,
                                                                   const std::vector<std::string>& types_not);

// Lists `paths` in order, on the calling thread. Never fails as a whole: an unknown type name
// gives that one error and nothing else; every other problem is one message and the rest goes on.
Listing collect(const std::vector<std::string>& paths, const WalkOptions& options);

// Whether path `a` comes before `b` comparing component by component (so "d/a/b" before "d/a.txt").
bool component_less(std::string_view a, std::string_view b);

// The lines of `text` without their line feeds; a final line feed ends the last line rather than
// starting an empty one, and the empty text is one empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// What the listing's binary test found of a file.
enum class Content : uint8_t { Text, Binary, NotRegular };

// Reads the file until it is known to be binary: a NUL byte anywhere makes it so, unless the file
// begins with a UTF-16 or UTF-32 byte-order mark. Something other than a regular file (a FIFO, a
// device) is opened without blocking and never read: it is NotRegular.
// `buffer` is the read buffer, grown to 64 KiB once and reused from file to file.
Result<Content, IoError> binary_test(const std::string& path, std::vector<char>& buffer);

}  // namespace vesk::files
