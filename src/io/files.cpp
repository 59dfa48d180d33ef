#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stdmsg.h"

namespace vesk::files {

namespace {

// A read to the end first asks for the reported size plus one byte, so a file that holds what it
// reports ends with that one short read; a file that grew meanwhile is read on at least this much
// at a time.
constexpr size_t kMinChunk = 65536;
// What one read asks of the system at most: small enough that the piece of the buffer it fills
// stays in cache between its zero-fill and the read.
constexpr size_t kReadPiece = size_t{256} << 10;

const char* kind_of_mode(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO: return "a named pipe";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "not a file";
    }
}

}  // namespace

std::string IoError::display() const {
    switch (kind) {
        case Kind::Os: return stdmsg::io_error(errnum);
        case Kind::UnexpectedEnd: return "failed to fill whole buffer";
        case Kind::NotRegular: return std::string("not a regular file (") + kind_of_mode(mode) + ")";
    }
    return {};
}

Result<OpenFile, IoError> OpenFile::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return err(IoError::os(EINVAL));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(IoError::os(errno));
    OpenFile opened(File{fd, 0, nullptr});
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(IoError::os(errno));
    if (S_ISDIR(st.st_mode)) return err(IoError::os(EISDIR));
    if (!S_ISREG(st.st_mode)) return err(IoError{IoError::Kind::NotRegular, 0, static_cast<uint32_t>(st.st_mode)});
    opened.file_.size = static_cast<uint64_t>(st.st_size);
    return opened;
}

OpenFile::~OpenFile() {
    if (file_.fd >= 0) ::close(file_.fd);
}

Result<size_t, IoError> read_at(const File& file, char* dst, size_t len, uint64_t offset) {
    if (len == 0) return size_t{0};
    for (;;) {
        const ssize_t n = ::pread(file.fd, dst, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::os(errno));
        }
        if (file.count) {
            file.count->calls += 1;
            file.count->bytes += static_cast<uint64_t>(n);
        }
        return static_cast<size_t>(n);
    }
}

Result<size_t, IoError> read_up_to(const File& file, std::string& out, size_t len, uint64_t offset) {
    const size_t old = out.size();
    if (len > out.max_size() - old) len = out.max_size() - old;
    // Room for all of it at once (no copy as it grows), but the string's zero-fill is made a
    // piece at a time just before the read lands there: each piece is still in cache when the
    // read overwrites it, so the fill never costs a pass over cold memory.
    out.reserve(old + len);
    size_t got = 0;
    while (got < len) {
        const size_t piece = std::min(len - got, kReadPiece);
        out.resize(old + got + piece);
        Result<size_t, IoError> n = read_at(file, out.data() + old + got, piece, offset + got);
        if (n.is_err()) {
            out.resize(old);
            return err(n.error());
        }
        got += *n;
        if (*n == 0) break;
    }
    out.resize(old + got);
    return got;
}

Result<Unit, IoError> read_exact_at(const File& file, std::string& out, size_t len, uint64_t offset) {
    Result<size_t, IoError> got = read_up_to(file, out, len, offset);
    if (got.is_err()) return err(got.error());
    if (*got < len) {
        out.resize(out.size() - *got);
        return err(IoError{IoError::Kind::UnexpectedEnd, 0, 0});
    }
    return Unit{};
}

Result<std::string, IoError> read_rest(const File& file, uint64_t offset, uint64_t max_bytes) {
    const uint64_t reported = file.size > offset ? file.size - offset : 0;
    if (reported > max_bytes) return err(IoError::os(EFBIG));
    std::string out;
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(reported, max_bytes)) + 1;
    for (;;) {
        Result<size_t, IoError> got = read_up_to(file, out, chunk, offset + out.size());
        if (got.is_err()) return err(got.error());
        if (out.size() > max_bytes) return err(IoError::os(EFBIG));
        if (*got < chunk) return out;
        chunk = std::max(kMinChunk, out.size());  // the file grew: read on, doubling what is held
    }
}

Result<std::string, IoError> read_path(const std::string& path, uint64_t max_bytes) {
    Result<OpenFile, IoError> opened = OpenFile::open(path);
    if (opened.is_err()) return err(opened.error());
    return read_rest(opened->file(), 0, max_bytes);
}

}  // namespace vesk::files
