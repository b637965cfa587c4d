/*
 * Opens a path read-only and keeps the descriptor only when fstat shows a regular file, turning
 * each failure into a short reason for the user; readFileHead builds a bounded read on that open
 * and on fileSize. UniqueFd owns the descriptor, so every early return closes it. The order open,
 * fstat, type check, then clearing O_NONBLOCK must be kept, or a FIFO could block the open or the
 * reads.
 */
#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::files {

void UniqueFd::reset(int fd) {
    // Any negative value counts as empty and is never passed to close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

std::string reasonFor(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return "no such file";
    case EISDIR: return "it is a folder";
    case EACCES:
    case EPERM: return "no permission to read it";
    case ENAMETOOLONG: return "its name is too long";
    case ELOOP: return "too many links";
    case ENXIO:  // a socket, or a device with nothing behind it
    case ENODEV: return "not a regular file";
    default: return std::strerror(error);
    }
}

}  // namespace

UniqueFd openRegularFile(const std::string& path, std::string* reason) {
    auto fail = [reason](std::string text) {
        if (reason) *reason = std::move(text);
        return UniqueFd();
    };
    // An embedded NUL would cut the name short at c_str() and open some other file, so such a path
    // is refused as missing.
    if (path.empty() || path.find('\0') != std::string::npos) return fail("no such file");
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one. Cleared again below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fail(reasonFor(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(reasonFor(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // If F_GETFL fails, errno still holds its reason; the returned empty UniqueFd closes the
    // descriptor.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(reasonFor(errno));
    return fd;
}

std::int64_t fileSize(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool readFileHead(const std::string& path, std::size_t limit, std::string& out, std::string* reason) {
    out.clear();
    UniqueFd fd = openRegularFile(path, reason);
    if (!fd) return false;
    const std::int64_t size = fileSize(fd.get());
    std::size_t want = limit;
    // The file size caps the buffer: a 300-byte file with limit 4096 allocates 300 bytes; when
    // fstat fails (size -1) the full limit is used.
    if (size >= 0 && static_cast<std::uint64_t>(size) < want) want = static_cast<std::size_t>(size);
    out.resize(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd.get(), out.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (reason) *reason = reasonFor(errno);
            out.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends the loop at n == 0, so the result is trimmed to the
    // bytes actually read.
    out.resize(got);
    return true;
}

}  // namespace zet::files
