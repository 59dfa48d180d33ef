#include "io/files.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stdmsg.h"

namespace vesk::files {

Result<std::string, std::string> read_regular(const std::string& path, size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return vesk::err(stdmsg::io_error(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return vesk::err(stdmsg::io_error(errno));
    if (S_ISDIR(st.st_mode)) return vesk::err(stdmsg::io_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return vesk::err(std::string("not a regular file"));
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return vesk::err(stdmsg::io_error(EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return vesk::err(stdmsg::io_error(errno));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > max_bytes) return vesk::err(stdmsg::io_error(EFBIG));
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace vesk::files
