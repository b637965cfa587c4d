#include "SampledDecoder.h"

#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "FfmpegDecoder.h"
#include "FlacDecoder.h"
#include "MpegIndex.h"
#include "RegularFile.h"
#include "SampledBase.h"
#include "SoundKinds.h"
#include "VorbisDecoder.h"

namespace zet::audio {
namespace {

// libsndfile takes MPEG audio by these extensions; so do we.
bool hasMpegExtension(const std::string& path) {
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.' || path.size() - dot != 4) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return ext == "mp1" || ext == "mp2" || ext == "mp3";
}

// An ID3v2 tag or an MPEG frame sync at the start. Anything else (a WAV named .mp3, MPEG
// after junk) is left to libsndfile to recognise.
bool startsLikeMpeg(int fd) {
    std::array<unsigned char, 3> b{};
    const ssize_t n = ::pread(fd, b.data(), b.size(), 0);
    if (n < 2) return false;
    return (n == 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') || (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
}

// A container libsndfile reads (RIFF/RF64 WAV, AIFF, FLAC, Ogg, AU, CAF), by its magic.
bool startsLikeContainer(int fd) {
    char b[4] = {};
    if (::pread(fd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return false;
    const std::string_view magic(b, 4);
    for (const char* m : {"RIFF", "RF64", "FORM", "fLaC", "OggS", ".snd", "caff"})
        if (magic == m) return true;
    return false;
}

bool startsLikeOgg(int fd) {
    char b[4] = {};
    return ::pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) && std::string_view(b, 4) == "OggS";
}

class SndfileDecoder final : public SampledDecoder {
public:
    SndfileDecoder(files::UniqueFd fd, std::string name, SNDFILE* file, const SF_INFO& info,
                   std::vector<Speaker> layout, int outRate)
        : SampledDecoder(std::move(fd), std::move(name), info.samplerate, outRate),
          file_(file),
          frames_(info.frames),
          downmix_(std::move(layout)) {
        loudFoldDown_ = downmix_.canClip();
        if (downmix_.channels() != 2) raw_.resize(kChunkFrames * static_cast<std::size_t>(downmix_.channels()));
        switch (info.format & SF_FORMAT_SUBMASK) {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
                integerSamples_ = true;
                break;
            default:
                break;
        }
    }
    ~SndfileDecoder() override { sf_close(file_); }

    std::int64_t lengthMs() const override { return frames_ * 1000 / fileRate_; }

private:
    std::size_t readFile(float* out, std::size_t frames) override {
        if (downmix_.channels() == 2) {
            const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        frames = std::min(frames, kChunkFrames);
        const sf_count_t got = sf_readf_float(file_, raw_.data(), static_cast<sf_count_t>(frames));
        if (got <= 0) return 0;
        const auto n = static_cast<std::size_t>(got);
        // Before the fold-down: one NaN would otherwise spoil both sides.
        if (!integerSamples_) scrubNonFinite(raw_.data(), n * static_cast<std::size_t>(downmix_.channels()));
        downmix_.apply(raw_.data(), out, n);
        return n;
    }

    bool seekFile(std::int64_t frame) override {
        return sf_seek(file_, std::min<sf_count_t>(frames_, frame), SEEK_SET) >= 0;
    }

    SNDFILE* const file_;  // reads through the base's descriptor and leaves it open
    const std::int64_t frames_;
    const Downmix downmix_;
    std::vector<float> raw_;  // one chunk in the file's channel layout
};

class MpegDecoder final : public SampledDecoder {
public:
    MpegDecoder(files::UniqueFd fd, std::string name, mpg123_handle* handle, int fileRate, std::int64_t estimate,
                std::unique_ptr<mpeg::IndexTicket> ticket, int outRate)
        : SampledDecoder(std::move(fd), std::move(name), fileRate, outRate),
          handle_(handle),
          estimate_(estimate),
          ticket_(std::move(ticket)) {}
    ~MpegDecoder() override {
        ticket_.reset();
        mpg123_delete(handle_);
    }

    std::int64_t lengthMs() const override {
        // The scan's count once it has one, unless it found less than a millisecond of frames
        // in what opened as sound (damaged headers): then the estimate the file opened with.
        const std::int64_t exact = ticket_ ? ticket_->exactSamples() : -1;
        return (saneLength(exact, fileRate_) ? exact : estimate_) * 1000 / fileRate_;
    }

    void cancel() override {
        if (ticket_) ticket_->release();
    }

private:
    void pickUpIndex() {
        if (indexTaken_ || !ticket_ || !ticket_->ready()) return;
        ticket_->applyTo(handle_);
        indexTaken_ = true;
    }

    std::size_t readFile(float* out, std::size_t frames) override {
        pickUpIndex();
        constexpr std::size_t kFrameBytes = 2 * sizeof(float);
        std::size_t done = 0;
        int idle = 0;
        while (done < frames && idle < 64) {
            std::size_t bytes = 0;
            const int r = mpg123_read(handle_, out + 2 * done, (frames - done) * kFrameBytes, &bytes);
            done += bytes / kFrameBytes;
            // A new format mid-stream (another rate) is played on at the file's first rate.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;  // the end, or a stream it cannot follow
            idle = bytes == 0 ? idle + 1 : 0;
        }
        return done;
    }

    bool seekFile(std::int64_t frame) override {
        pickUpIndex();
        return mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

    mpg123_handle* const handle_;  // reads through the base's descriptor
    const std::int64_t estimate_;  // samples, from a Xing/LAME header or guessed from the size
    std::unique_ptr<mpeg::IndexTicket> ticket_;  // null when the file could not be keyed
    bool indexTaken_ = false;
};

std::unique_ptr<Decoder> fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return nullptr;
}

std::unique_ptr<Decoder> openMpeg(files::UniqueFd fd, const std::string& path, int outRate, std::string* reason) {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(reason, "it cannot be read");
    mpg123_handle* handle = mpeg::newHandle();
    if (!handle) return fail(reason, "out of memory");
    long rate = 0;
    int channels = 0, encoding = 0;
    off_t length = -1;
    if (mpg123_open_fd(handle, fd.get()) != MPG123_OK ||
        mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || channels != 2 ||
        encoding != MPG123_ENC_FLOAT_32 || rate < 1 || rate > kMaxRate ||
        !saneLength(length = mpg123_length(handle), rate)) {
        mpg123_delete(handle);
        return fail(reason, "not a sound file it can play");
    }
    auto ticket = mpeg::IndexTicket::want(path);
    return std::make_unique<MpegDecoder>(std::move(fd), path, handle, static_cast<int>(rate), length,
                                         std::move(ticket), outRate);
}

}  // namespace

namespace {

std::unique_ptr<Decoder> openByKind(files::UniqueFd fd, const std::string& path, int outRate, std::string* reason) {
    if (kinds::decodingOf(path) == kinds::Decoding::Ffmpeg) return openFfmpeg(std::move(fd), path, outRate, reason);
    const bool mpegName = hasMpegExtension(path);
    if (mpegName && startsLikeMpeg(fd.get())) return openMpeg(std::move(fd), path, outRate, reason);
    // libsndfile's own MPEG reader talks on stderr: an MPEG-named file that is no container
    // it knows goes to our quiet libmpg123 alone (which also finds frames after junk).
    if (mpegName && !startsLikeContainer(fd.get())) return openMpeg(std::move(fd), path, outRate, reason);
    // FLAC, native or in Ogg, whatever the file is named: libFLAC, the reference decoder.
    if (const FlacKind flac = flacKindOf(fd.get()); flac != FlacKind::None)
        return openFlac(std::move(fd), path, flac, outRate, reason);
    if (kinds::kindOf(path) && kinds::kindOf(path)->ext.substr(0, 2) == "og")
        if (auto vorbis = tryVorbis(fd, path, outRate)) return vorbis;
    // An Ogg file libsndfile refuses (an Opus stream cut short has no last page to take its
    // length from) goes to FFmpeg, which plays what is there.
    const bool ogg = startsLikeOgg(fd.get());
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE);
    if (!file) {
        // MPEG after junk at the start: libmpg123 finds its first frame.
        if (mpegName) return openMpeg(std::move(fd), path, outRate, reason);
        if (ogg) return openFfmpeg(std::move(fd), path, outRate, reason);
        return fail(reason, "not a sound file it can play");
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // MPEG in any case goes to libmpg123, which knows its exact length.
        sf_close(file);
        if (mpegName) return fail(reason, "not a sound file it can play");
        return openMpeg(std::move(fd), path, outRate, reason);
    }
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 || info.samplerate > kMaxRate ||
        !info.seekable || !saneLength(info.frames, info.samplerate)) {
        sf_close(file);
        if (ogg) return openFfmpeg(std::move(fd), path, outRate, reason);
        return fail(reason, info.frames <= 0 || info.channels >= 1 ? "it holds no sound" : "it is damaged");
    }
    // A channel map in the file wins; else the order its format implies.
    std::vector<Speaker> layout = speakerLayout(info.channels, (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG);
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (info.channels > 2 &&
        sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(sizeof(int) * map.size())) == SF_TRUE) {
        for (std::size_t k = 0; k < map.size(); ++k) {
            switch (map[k]) {
                case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: layout[k] = Speaker::Left; break;
                case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: layout[k] = Speaker::Right; break;
                case SF_CHANNEL_MAP_CENTER: case SF_CHANNEL_MAP_FRONT_CENTER: layout[k] = Speaker::Center; break;
                case SF_CHANNEL_MAP_LFE: layout[k] = Speaker::Lfe; break;
                case SF_CHANNEL_MAP_REAR_LEFT: case SF_CHANNEL_MAP_SIDE_LEFT: layout[k] = Speaker::SideLeft; break;
                case SF_CHANNEL_MAP_REAR_RIGHT: case SF_CHANNEL_MAP_SIDE_RIGHT: layout[k] = Speaker::SideRight; break;
                default: layout[k] = Speaker::Other; break;
            }
        }
    }
    return std::make_unique<SndfileDecoder>(std::move(fd), path, file, info, std::move(layout), outRate);
}

}  // namespace

std::unique_ptr<SampledDecoder> openSampledSource(files::UniqueFd fd, const std::string& name, std::string* reason) {
    const int descriptor = fd.get();
    std::unique_ptr<Decoder> decoder = openByKind(std::move(fd), name, 0, reason);
    auto* sampled = dynamic_cast<SampledDecoder*>(decoder.get());
    if (!sampled) return nullptr;
    decoder.release();
    std::unique_ptr<SampledDecoder> out(sampled);
    out->setGainTags(tags::readMetadata(descriptor, name).replayGain);  // the player decides what to do with them
    return out;
}

std::unique_ptr<Decoder> openSampled(const std::string& path, int outRate, std::string* reason) {
    if (outRate < 1 || outRate > kMaxRate) return fail(reason, "no sound output");
    // Regular files only: a FIFO or device node would block or never end.
    files::UniqueFd fd = files::openRegularFile(path, reason);
    if (!fd) return nullptr;
    const int descriptor = fd.get();
    std::unique_ptr<Decoder> decoder = openByKind(std::move(fd), path, outRate, reason);
    if (auto* sampled = dynamic_cast<SampledDecoder*>(decoder.get());
        sampled && replayGain().mode != ReplayGainMode::Off)
        sampled->setGainTags(tags::readMetadata(descriptor, path).replayGain);
    return decoder;
}

void waitForSampledScans() { mpeg::waitForScans(); }

}  // namespace zet::audio
