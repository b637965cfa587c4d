// The bytes libFLAC reads for FlacDecoder (the file, or a view of parts of it) and the
// measure of a stream's length from its last part. Internal to FlacDecoder.cpp.
//
// Threads: whoever owns the libFLAC decoder reading through an Io (the UI thread while a file
// opens, then the track's worker); the measure runs on the worker.
#pragma once

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "FlacDecoder.h"

namespace zet::audio::flacio {

inline std::int64_t preadAll(int fd, void* out, std::size_t n, std::int64_t at) {
    ssize_t got;
    do got = ::pread(fd, out, n, at);
    while (got < 0 && errno == EINTR);
    return got;
}

// What the metadata callback found.
struct StreamInfo {
    bool found = false;
    unsigned rate = 0, channels = 0, bits = 0;
    std::uint64_t total = 0;
};

// The bytes libFLAC reads: the file, or (for the measuring scan) the file's headers joined to
// its last part, as if the frames in between were not there.
struct Io {
    int fd = -1;
    std::int64_t size = 0;      // of the view
    std::int64_t headEnd = -1;  // -1: the whole file; else [0, headEnd) then [tailStart, EOF)
    std::int64_t tailStart = 0;
    std::int64_t pos = 0;
    void* user = nullptr;  // what the write callback works for
    StreamInfo info;       // what the metadata callback found

    std::int64_t fileOffset(std::int64_t at) const { return headEnd < 0 || at < headEnd ? at : tailStart + (at - headEnd); }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes, void* self) {
        auto* io = static_cast<Io*>(self);
        std::size_t want = *bytes;
        if (io->headEnd >= 0 && io->pos < io->headEnd)
            want = std::min<std::size_t>(want, static_cast<std::size_t>(io->headEnd - io->pos));
        const std::int64_t got = want == 0 ? 0 : preadAll(io->fd, buffer, want, io->fileOffset(io->pos));
        if (got < 0) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = static_cast<std::size_t>(got);
        io->pos += got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 at, void* self) {
        auto* io = static_cast<Io*>(self);
        if (at > static_cast<FLAC__uint64>(io->size)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        io->pos = static_cast<std::int64_t>(at);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* self) {
        *at = static_cast<FLAC__uint64>(static_cast<Io*>(self)->pos);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* n, void* self) {
        *n = static_cast<FLAC__uint64>(static_cast<Io*>(self)->size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eof(const FLAC__StreamDecoder*, void* self) {
        auto* io = static_cast<Io*>(self);
        return io->pos >= io->size;
    }
};

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};
using DecoderPtr = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;


inline void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}  // lost sync: it finds the next frame

// Every callback is given `io`; the write callback finds what it works for in io.user.
inline DecoderPtr initDecoder(Io& io, FlacKind kind, FLAC__StreamDecoderWriteCallback write,
                       FLAC__StreamDecoderMetadataCallback metadata, void* user) {
    io.user = user;
    DecoderPtr d(FLAC__stream_decoder_new());
    if (!d) return nullptr;
    FLAC__stream_decoder_set_md5_checking(d.get(), false);
    const auto init = kind == FlacKind::Ogg ? &FLAC__stream_decoder_init_ogg_stream : &FLAC__stream_decoder_init_stream;
    if (init(d.get(), &Io::read, &Io::seek, &Io::tell, &Io::length, &Io::eof, write, metadata, &onError, &io) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return nullptr;
    return d;
}

// What the measuring scan saw of the frames it decoded.
struct Scan {
    unsigned rate = 0, channels = 0;  // STREAMINFO's
    std::int64_t lastEnd = -1;        // where the last frame ends, by its own number
    std::int64_t count = 0;           // samples decoded at the first rate
    double changed = 0;               // samples at other rates, counted at the first
    bool otherStream = false;  // frames of another layout, or numbered from the start again
    bool headerless = false;   // frames alone, which libFLAC numbers by their own block size
    unsigned lastBlock = 0;    // the block size of the last frame
};

// The length of the native stream whose headers end at `headEnd` and whose first frame, the
// one numbered `firstSample`, starts at `framesStart` (the same place, unless the file is
// only frames: then no header, and whatever came before the first whole frame, is read), read
// from the file's last `tailBytes` joined to the headers: frames carry their own place in the
// stream, so the last whole one tells the length without decoding what comes before. -1 when
// the tail holds no whole frame, or frames of another stream (written after the first one):
// then only a scan from the first frame (a tail that reaches it) tells, by counting what
// plays, frames at another rate counted at the first.
inline std::int64_t measureNative(int fd, std::int64_t fileSize, std::int64_t headEnd, std::int64_t framesStart,
                           std::int64_t tailBytes, unsigned rate, unsigned channels, std::int64_t firstSample) {
    Io io;
    io.fd = fd;
    io.headEnd = headEnd;
    io.tailStart = std::max(framesStart, fileSize - tailBytes);
    io.size = headEnd + (fileSize - io.tailStart);
    Scan scan;
    scan.rate = rate;
    scan.channels = channels;
    scan.headerless = headEnd == 0;
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const[], void* self) {
        auto* s = static_cast<Scan*>(static_cast<Io*>(self)->user);
        const FLAC__FrameHeader& h = f->header;
        if (h.sample_rate == s->rate) s->count += h.blocksize;
        else if (h.sample_rate > 0) s->changed += static_cast<double>(h.blocksize) * s->rate / h.sample_rate;
        auto at = static_cast<std::int64_t>(h.number.sample_number);
        // Without the stream header, libFLAC takes a frame's number times its own block size
        // for its place: the last frame of a stream, a shorter one, seems to go back. It is
        // the frame after the one before when its number is that one's plus one.
        const std::int64_t block = h.blocksize, before = s->lastBlock;
        if (s->headerless && at < s->lastEnd && block < before && at % block == 0 && s->lastEnd % before == 0 &&
            at / block == s->lastEnd / before)
            at = s->lastEnd;
        if (h.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER || h.sample_rate != s->rate || h.channels != s->channels ||
            at < s->lastEnd) {
            s->otherStream = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        s->lastEnd = at + block;
        s->lastBlock = h.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    DecoderPtr d = initDecoder(io, FlacKind::Native, write, nullptr, &scan);
    if (!d) return -1;
    FLAC__stream_decoder_process_until_end_of_stream(d.get());
    if (io.tailStart == framesStart) {
        const std::int64_t all = scan.count + std::llround(scan.changed);
        return all > 0 ? all : -1;
    }
    return scan.otherStream || scan.lastEnd <= firstSample ? -1 : scan.lastEnd - firstSample;
}

// Ogg FLAC: the granule position of the last whole page, which counts the samples up to its end.
inline std::int64_t lastOggGranule(int fd, std::int64_t fileSize) {
    const std::int64_t from = std::max<std::int64_t>(0, fileSize - (std::int64_t{1} << 17));
    std::string tail(static_cast<std::size_t>(fileSize - from), '\0');
    if (preadAll(fd, tail.data(), tail.size(), from) != static_cast<std::int64_t>(tail.size())) return -1;
    for (std::size_t at = tail.rfind("OggS"); at != std::string::npos; at = at == 0 ? std::string::npos : tail.rfind("OggS", at - 1)) {
        if (at + 27 > tail.size()) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(tail.data() + at);
        const std::size_t segments = p[26];
        if (at + 27 + segments > tail.size()) continue;
        std::size_t body = 0;
        for (std::size_t s = 0; s < segments; ++s) body += p[27 + s];
        if (at + 27 + segments + body > tail.size()) continue;  // cut inside this page
        std::uint64_t granule = 0;
        for (int b = 7; b >= 0; --b) granule = granule << 8 | p[6 + b];
        if (granule != ~std::uint64_t{0}) return static_cast<std::int64_t>(granule);
    }
    return -1;
}

}  // namespace zet::audio::flacio
