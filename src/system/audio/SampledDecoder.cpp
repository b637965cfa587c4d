#include "SampledDecoder.h"

#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "MpegIndex.h"

namespace zet::audio {
namespace {

constexpr std::size_t kChunkFrames = 1024;
constexpr int kMaxChannels = 256;
constexpr std::int64_t kMaxFrames = std::int64_t{1} << 50;
constexpr int kMaxRate = 1'000'000;

// a * b / c rounded to nearest, without overflow for frames up to kMaxFrames and rates up
// to kMaxRate.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>((static_cast<__int128>(a) * b + c / 2) / c);
}

// Shorter than a millisecond counts as no sound, as for MIDI files.
bool saneLength(std::int64_t frames, std::int64_t rate) {
    return frames > 0 && frames <= kMaxFrames && frames * 1000 >= rate;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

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
bool startsLikeMpeg(const std::string& path) {
    std::array<unsigned char, 3> b{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const std::size_t n = std::fread(b.data(), 1, b.size(), f);
    std::fclose(f);
    if (n < 2) return false;
    return (n == 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') || (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
}

// A container libsndfile reads (RIFF/RF64 WAV, AIFF, FLAC, Ogg, AU, CAF), by its magic.
bool startsLikeContainer(const std::string& path) {
    char b[4] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    if (n < 4) return false;
    const std::string_view magic(b, 4);
    for (const char* m : {"RIFF", "RF64", "FORM", "fLaC", "OggS", ".snd", "caff"})
        if (magic == m) return true;
    return false;
}

// Stereo frames at the file's rate in, stereo frames at the output's rate out.
class SampledDecoder : public Decoder {
public:
    SampledDecoder(int fileRate, int outRate) : fileRate_(fileRate), outRate_(outRate) {}
    ~SampledDecoder() override {
        if (soxr_) soxr_delete(soxr_);
    }
    SampledDecoder(const SampledDecoder&) = delete;
    SampledDecoder& operator=(const SampledDecoder&) = delete;

    bool prepare() override { return ensureResampler(); }

    std::size_t read(float* out, std::size_t frames) override {
        if (fileRate_ == outRate_) {
            std::size_t done = 0;
            while (done < frames) {
                const std::size_t got = readFile(out + 2 * done, frames - done);
                if (got == 0) break;
                done += got;
            }
            return done;
        }
        if (!ensureResampler()) return 0;
        std::size_t done = 0;
        while (done < frames) {
            if (inputEnded_) {
                // The tail: what the resampler still holds, then silence up to the exact
                // count if its rounding fell a frame short.
                const std::int64_t left = mulDiv(inCount_, outRate_, fileRate_) - outCount_;
                if (left <= 0) break;
                const std::size_t want = std::min<std::size_t>(frames - done, static_cast<std::size_t>(left));
                std::size_t got = 0;
                if (!drained_) {
                    if (soxr_process(soxr_, nullptr, 0, nullptr, out + 2 * done, want, &got) != nullptr) got = 0;
                    drained_ = got == 0;
                }
                if (drained_) {
                    std::fill(out + 2 * done, out + 2 * (done + want), 0.0f);
                    got = want;
                }
                done += got;
                outCount_ += static_cast<std::int64_t>(got);
                continue;
            }
            if (inPos_ == inLen_) {
                inLen_ = readFile(in_.data(), kChunkFrames);
                inPos_ = 0;
                inCount_ += static_cast<std::int64_t>(inLen_);
                if (inLen_ == 0) inputEnded_ = true;
                continue;
            }
            std::size_t used = 0, got = 0;
            if (soxr_process(soxr_, in_.data() + 2 * inPos_, inLen_ - inPos_, &used, out + 2 * done, frames - done,
                             &got) != nullptr) {
                inputEnded_ = drained_ = true;  // the resampler failed: end here
                inCount_ = 0;
                outCount_ = 0;
                break;
            }
            inPos_ += used;
            done += got;
            outCount_ += static_cast<std::int64_t>(got);
        }
        return done;
    }

    bool seekMs(std::int64_t ms) override {
        ms = std::clamp<std::int64_t>(ms, 0, lengthMs());
        inPos_ = inLen_ = 0;
        inCount_ = outCount_ = 0;
        inputEnded_ = drained_ = false;
        if (soxr_) soxr_clear(soxr_);
        return seekFile(mulDiv(ms, fileRate_, 1000));
    }

protected:
    // Worker thread: up to `frames` stereo frames at the file's rate into `out`; 0 at the end.
    virtual std::size_t readFile(float* out, std::size_t frames) = 0;
    // Worker thread: the next readFile() starts at file frame `frame`.
    virtual bool seekFile(std::int64_t frame) = 0;

    const int fileRate_;
    const int outRate_;

private:
    bool ensureResampler() {
        if (fileRate_ == outRate_ || soxr_) return true;
        if (resamplerFailed_) return false;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no helper threads
        soxr_ = soxr_create(fileRate_, outRate_, 2, &error, &io, &quality, &runtime);
        if (error || !soxr_) {
            if (soxr_) soxr_delete(soxr_);
            soxr_ = nullptr;
            resamplerFailed_ = true;
            return false;
        }
        in_.resize(kChunkFrames * 2);
        return true;
    }

    soxr_t soxr_ = nullptr;  // null when the rates agree (or until prepare)
    bool resamplerFailed_ = false;
    std::vector<float> in_;  // one chunk of file frames on its way into the resampler
    std::size_t inPos_ = 0, inLen_ = 0;
    bool inputEnded_ = false;  // the file is read to its end; the resampler's tail follows
    bool drained_ = false;     // the resampler has nothing left
    std::int64_t inCount_ = 0;   // file frames read since the start or the last seek
    std::int64_t outCount_ = 0;  // output frames handed out since then
};

class SndfileDecoder final : public SampledDecoder {
public:
    SndfileDecoder(SNDFILE* file, int channels, int fileRate, std::int64_t frames, int outRate)
        : SampledDecoder(fileRate, outRate), file_(file), channels_(channels), frames_(frames) {
        if (channels_ != 2) raw_.resize(kChunkFrames * static_cast<std::size_t>(channels_));
    }
    ~SndfileDecoder() override { sf_close(file_); }

    std::int64_t lengthMs() const override { return frames_ * 1000 / fileRate_; }

private:
    std::size_t readFile(float* out, std::size_t frames) override {
        if (channels_ == 2) {
            const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        frames = std::min(frames, kChunkFrames);
        const sf_count_t got = sf_readf_float(file_, raw_.data(), static_cast<sf_count_t>(frames));
        if (got <= 0) return 0;
        const auto n = static_cast<std::size_t>(got);
        const auto ch = static_cast<std::size_t>(channels_);
        for (std::size_t i = 0; i < n; ++i) {
            // Mono goes to both sides; more than two channels keep the front pair.
            const float* in = raw_.data() + i * ch;
            out[2 * i] = in[0];
            out[2 * i + 1] = ch == 1 ? in[0] : in[1];
        }
        return n;
    }

    bool seekFile(std::int64_t frame) override {
        return sf_seek(file_, std::min<sf_count_t>(frames_, frame), SEEK_SET) >= 0;
    }

    SNDFILE* const file_;
    const int channels_;
    const std::int64_t frames_;
    std::vector<float> raw_;  // one chunk in the file's channel layout
};

class MpegDecoder final : public SampledDecoder {
public:
    MpegDecoder(mpg123_handle* handle, int fileRate, std::int64_t estimate,
                std::unique_ptr<mpeg::IndexTicket> ticket, int outRate)
        : SampledDecoder(fileRate, outRate), handle_(handle), estimate_(estimate), ticket_(std::move(ticket)) {}
    ~MpegDecoder() override {
        ticket_.reset();
        mpg123_delete(handle_);
    }

    std::int64_t lengthMs() const override {
        const std::int64_t exact = ticket_ ? ticket_->exactSamples() : -1;
        return (exact > 0 ? exact : estimate_) * 1000 / fileRate_;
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

    mpg123_handle* const handle_;
    const std::int64_t estimate_;  // samples, from a Xing/LAME header or guessed from the size
    std::unique_ptr<mpeg::IndexTicket> ticket_;  // null when the file could not be keyed
    bool indexTaken_ = false;
};

std::unique_ptr<Decoder> openMpeg(const std::string& path, int outRate) {
    mpg123_handle* handle = mpeg::newHandle();
    if (!handle) return nullptr;
    long rate = 0;
    int channels = 0, encoding = 0;
    off_t length = -1;
    if (mpg123_open(handle, path.c_str()) != MPG123_OK ||
        mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || channels != 2 ||
        encoding != MPG123_ENC_FLOAT_32 || rate < 1 || rate > kMaxRate ||
        !saneLength(length = mpg123_length(handle), rate)) {
        mpg123_delete(handle);
        return nullptr;
    }
    return std::make_unique<MpegDecoder>(handle, static_cast<int>(rate), length, mpeg::IndexTicket::want(path), outRate);
}

}  // namespace

std::unique_ptr<Decoder> openSampled(const std::string& path, int outRate) {
    // A FIFO or device node would block the UI thread in the open.
    if (outRate < 1 || outRate > kMaxRate || !isRegularFile(path)) return nullptr;
    const bool mpeg = hasMpegExtension(path) && startsLikeMpeg(path);
    if (mpeg)
        if (auto decoder = openMpeg(path, outRate)) return decoder;
    // libsndfile's own MPEG reader talks on stderr: an MPEG-named file that is no container
    // it knows goes to our quiet libmpg123 alone (which also finds frames after junk).
    if (hasMpegExtension(path) && !startsLikeContainer(path)) return mpeg ? nullptr : openMpeg(path, outRate);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // MPEG that did not start like it (after junk): libmpg123 directly, as for all MPEG.
        sf_close(file);
        return mpeg ? nullptr : openMpeg(path, outRate);
    }
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 || info.samplerate > kMaxRate ||
        !info.seekable || !saneLength(info.frames, info.samplerate)) {
        sf_close(file);
        return nullptr;
    }
    return std::make_unique<SndfileDecoder>(file, info.channels, info.samplerate, info.frames, outRate);
}

void waitForSampledScans() { mpeg::waitForScans(); }

}  // namespace zet::audio
