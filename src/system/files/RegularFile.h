// Opening the files the player reads (sound files, playlists, modules, tags): regular files
// only. A FIFO, a device, a socket or a folder is refused at once, without ever blocking on
// it, so that no name in a playlist can hang a reader or feed it an endless stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zet::files {

// An owned file descriptor; closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens `path` read-only (links followed) when it names a regular file, in blocking mode,
// close-on-exec. Otherwise returns an empty descriptor and, when `reason` is given, a short
// text for the user: "no such file", "it is a folder", "not a regular file", "no permission
// to read it", or the system's own words for anything else.
UniqueFd openRegularFile(const std::string& path, std::string* reason = nullptr);

// Size in bytes of the file behind `fd`; -1 when it cannot be told.
std::int64_t fileSize(int fd);

// Reads up to `limit` bytes from the start of `path` (a regular file only) into `out`.
// False, with `reason` as above, when the file cannot be opened or read.
bool readFileHead(const std::string& path, std::size_t limit, std::string& out, std::string* reason = nullptr);

}  // namespace zet::files
