/*
 * Serves TagLib's reads with pread at its own position, each read clamped to the rest of the file
 * and to a byte budget that only shrinks.
 */
#include "FdStream.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>

#include "RegularFile.h"

namespace zet::tags {

FdStream::FdStream(int fd, std::string name, std::int64_t budgetBytes)
    : fd_(fd), name_(std::move(name)), budget_(budgetBytes) {
    // A negative size becomes 0, so every read gives nothing.
    size_ = std::max<std::int64_t>(0, files::fileSize(fd));
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
    // Asked for 4096 bytes, with 1000 left in the file and a budget of 500, it reads 500.
    const std::int64_t want = std::min<std::int64_t>({static_cast<std::int64_t>(length), size_ - pos_, budget_});
    if (want <= 0 || fd_ < 0) return {};
    TagLib::ByteVector out(static_cast<unsigned int>(want), '\0');
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd_, out.data() + got, static_cast<std::size_t>(want - got), pos_ + got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error stops the loop; the block is cut to what came.
        if (n <= 0) break;
        got += n;
    }
    out.resize(static_cast<unsigned int>(got));
    pos_ += got;
    budget_ -= got;
    return out;
}

void FdStream::seek(long offset, Position p) {
    std::int64_t base = 0;
    if (p == Current) base = pos_;
    if (p == End) base = size_;
    pos_ = std::max<std::int64_t>(0, base + offset);
}

}  // namespace zet::tags
