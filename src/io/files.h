// Opening and reading the files the module reads as text. A path that names a FIFO, a terminal, a
// socket or a device is refused rather than read: reading one could block for ever or never end.
// Every read goes through `read_at`, so a caller (a test) can count what a reader asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::files {

struct IoError {
    enum class Kind : uint8_t {
        Os,             // the system's error `errnum`
        UnexpectedEnd,  // a positioned read met the end of the file before its buffer was full
        NotRegular,     // the path names something other than a regular file (`mode` says what)
    };
    Kind kind = Kind::Os;
    int errnum = 0;
    uint32_t mode = 0;

    static IoError os(int errnum) { return {Kind::Os, errnum, 0}; }
    // "{strerror} (os error {n})", "failed to fill whole buffer", or "not a regular file (a ...)".
    std::string display() const;
};

// What the readers asked of a file: calls to the system and bytes they returned.
struct ReadCount {
    uint64_t calls = 0;
    uint64_t bytes = 0;
};

// An open file as the readers see it: its descriptor, the size reported when it was opened, and
// an optional counter of the reads made.
struct File {
    int fd = -1;
    uint64_t size = 0;
    ReadCount* count = nullptr;
};

// A regular file opened for reading; closed with the object.
class OpenFile {
public:
    // Opens without blocking (O_NONBLOCK, so a FIFO without a writer does not wait) and refuses
    // anything but a regular file; a folder is the system's "Is a directory". A path holding a
    // NUL byte cannot name a file and is refused as an invalid argument.
    static Result<OpenFile, IoError> open(const std::string& path);

    OpenFile(OpenFile&& o) noexcept : file_(o.file_) { o.file_.fd = -1; }
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    const File& file() const { return file_; }
    File& file() { return file_; }

private:
    explicit OpenFile(File f) : file_(f) {}
    File file_;
};

// One read of at most `len` bytes at `offset`, retried on interruption; 0 at the end of the file.
Result<size_t, IoError> read_at(const File& file, char* dst, size_t len, uint64_t offset);

// Appends exactly `len` bytes read at `offset` to `out`, repeating short reads; the file ending
// first is IoError::UnexpectedEnd.
Result<Unit, IoError> read_exact_at(const File& file, std::string& out, size_t len, uint64_t offset);

// Appends up to `len` bytes read at `offset`, stopping early only at the end of the file; the
// number appended (0 at the end).
Result<size_t, IoError> read_up_to(const File& file, std::string& out, size_t len, uint64_t offset);

// The file's bytes from `offset` to its end, however far that is from the size reported; more
// than `max_bytes` of them is IoError "File too large".
Result<std::string, IoError> read_rest(const File& file, uint64_t offset, uint64_t max_bytes = UINT64_MAX);

// The whole file at `path`, opened as `OpenFile::open` does. A file of more than `max_bytes` is
// refused as the system's "File too large".
Result<std::string, IoError> read_path(const std::string& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace vesk::files
