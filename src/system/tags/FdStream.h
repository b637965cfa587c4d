// TagLib reads tags through this stream over a descriptor that RegularFile opened: regular
// files only (a FIFO or /dev/zero never reaches TagLib), any path length, and a cap on what
// one scan may read, so that no file, however large or strange, can keep a reader busy.
#pragma once

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

namespace zet::tags {

class FdStream final : public TagLib::IOStream {
public:
    // Reads `fd` (not owned, left open) with pread, never moving its file offset, so a decoder
    // may share the descriptor. After `budgetBytes` in all, reads give nothing, as at the end.
    FdStream(int fd, std::string name, std::int64_t budgetBytes = kDefaultBudget);

    // Enough for the largest real tags (a FLAC or MP4 file with big cover pictures).
    static constexpr std::int64_t kDefaultBudget = 48 << 20;

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long = 0, unsigned long = 0) override {}
    void removeBlock(unsigned long = 0, unsigned long = 0) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return static_cast<long>(pos_); }
    long length() override { return static_cast<long>(size_); }
    void truncate(long) override {}

private:
    const int fd_;
    const std::string name_;
    std::int64_t size_ = 0;
    std::int64_t pos_ = 0;
    std::int64_t budget_;
};

}  // namespace zet::tags
