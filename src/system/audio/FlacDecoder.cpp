#include "FlacDecoder.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "FlacFrames.h"
#include "FlacIo.h"
#include "SampledBase.h"

namespace zet::audio {
namespace {

using namespace flacio;

class FlacDecoder final : public SampledDecoder {
public:
    // `decoder` reads through `io` and has read the headers; the first frame, numbered
    // `firstSample` (0 unless the file is only frames), starts at `audioStart` in the file.
    FlacDecoder(files::UniqueFd fd, std::string name, FlacKind kind, std::unique_ptr<Io> io, DecoderPtr decoder,
                std::uint64_t audioStart, std::int64_t fileSize, std::int64_t firstSample, int outRate)
        : SampledDecoder(std::move(fd), std::move(name), static_cast<int>(io->info.rate), outRate),
          kind_(kind),
          io_(std::move(io)),
          decoder_(std::move(decoder)),
          audioStart_(audioStart),
          fileSize_(fileSize),
          firstSample_(firstSample),
          channels_(static_cast<int>(io_->info.channels)),
          streamChannels_(channels_),
          frames_(static_cast<std::int64_t>(io_->info.total)),
          downmix_(speakerLayout(channels_, false)) {
        integerSamples_ = true;
        loudFoldDown_ = downmix_.canClip();
        io_->user = this;
    }
    ~FlacDecoder() override {
        if (change_) soxr_delete(change_);
    }
    FlacDecoder(const FlacDecoder&) = delete;
    FlacDecoder& operator=(const FlacDecoder&) = delete;

    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self) {
        auto* d = static_cast<FlacDecoder*>(static_cast<Io*>(self)->user);
        return d ? d->take(*frame, buffer) : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    bool prepare() override {
        if (!SampledDecoder::prepare()) return false;
        const std::int64_t measured = measure();
        if (measured > 0) frames_.store(std::min(measured, kMaxFrames), std::memory_order_release);
        return saneLength(frames_.load(std::memory_order_acquire), fileRate_);
    }

    std::int64_t lengthMs() const override { return frames_.load(std::memory_order_acquire) * 1000 / fileRate_; }

private:
    // Worker thread: the length the file really has, in samples; -1 when it cannot be told
    // (then the one STREAMINFO claims stands).
    std::int64_t measure() const {
        const std::int64_t size = fileSize_;
        if (kind_ == FlacKind::Ogg) return lastOggGranule(fd(), size);
        // The last part of the file, four times more each time no whole frame is in it (the
        // largest frames hold megabytes), up to the whole file: a scan from the first frame.
        const auto start = static_cast<std::int64_t>(audioStart_);
        const std::int64_t headEnd = kind_ == FlacKind::Frames ? 0 : start;
        for (std::int64_t tail = std::int64_t{1} << 16;; tail *= 4) {
            const std::int64_t end = measureNative(fd(), size, headEnd, start, tail, static_cast<unsigned>(fileRate_),
                                                   static_cast<unsigned>(streamChannels_), firstSample_);
            if (end > 0 || tail >= size) return end;
        }
    }


    FLAC__StreamDecoderWriteStatus take(const FLAC__Frame& frame, const FLAC__int32* const buffer[]) {
        const FLAC__FrameHeader& h = frame.header;
        if (h.bits_per_sample < 4 || h.bits_per_sample > 32 || h.sample_rate < 1) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // Frames at another rate than the stream's first go through a resampler of their own
        // to that rate, which the rest of the player knows the track by.
        const bool otherRate = h.sample_rate != static_cast<unsigned>(fileRate_);
        if (!otherRate && change_) drainChange();
        // Another channel count is followed: it folds down as its own layout.
        if (static_cast<int>(h.channels) != channels_) {
            channels_ = static_cast<int>(h.channels);
            downmix_ = Downmix(speakerLayout(channels_, false));
        }
        const float scale = 1.0f / static_cast<float>(std::int64_t{1} << (h.bits_per_sample - 1));
        const std::size_t n = h.blocksize;
        std::vector<float>& dst = otherRate ? converted_ : pending_;
        if (otherRate) converted_.clear();
        const std::size_t base = dst.size();
        dst.resize(base + 2 * n);
        float* out = dst.data() + base;
        if (channels_ == 1) {
            for (std::size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = static_cast<float>(buffer[0][i]) * scale;
        } else if (channels_ == 2) {
            for (std::size_t i = 0; i < n; ++i) {
                out[2 * i] = static_cast<float>(buffer[0][i]) * scale;
                out[2 * i + 1] = static_cast<float>(buffer[1][i]) * scale;
            }
        } else {
            const auto ch = static_cast<std::size_t>(channels_);
            raw_.resize(n * ch);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < ch; ++c) raw_[i * ch + c] = static_cast<float>(buffer[c][i]) * scale;
            downmix_.apply(raw_.data(), out, n);
        }
        if (otherRate && !resampleChange(h.sample_rate, n)) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // The `n` frames in converted_, at `rate`, on to pending_ at the stream's first rate.
    // False (the track ends there) for a rate that no real stream changes to: one that would
    // take more than sixteen times the memory of its frames.
    bool resampleChange(unsigned rate, std::size_t n) {
        if (rate > static_cast<unsigned>(kMaxRate) || static_cast<std::uint64_t>(fileRate_) > 16 * std::uint64_t{rate}) return false;
        if (change_ && changeRate_ != rate) drainChange();
        if (!change_) {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            change_ = soxr_create(rate, fileRate_, 2, &error, &io, &quality, &runtime);
            if (error || !change_) {
                if (change_) soxr_delete(change_);
                change_ = nullptr;
                return false;
            }
            changeRate_ = rate;
        }
        std::size_t at = 0;
        const std::size_t room = n * static_cast<std::size_t>(fileRate_) / rate + 256;
        while (at < n) {
            const std::size_t base = pending_.size();
            pending_.resize(base + 2 * room);
            std::size_t used = 0, got = 0;
            const bool failed = soxr_process(change_, converted_.data() + 2 * at, n - at, &used, pending_.data() + base, room,
                                             &got) != nullptr;
            pending_.resize(base + 2 * got);
            if (failed) return false;
            at += used;
            if (used == 0 && got == 0) break;
        }
        return true;
    }

    // What the resampler of a changed rate still holds, on to pending_; then it goes.
    void drainChange() {
        for (std::size_t got = 1; got > 0;) {
            const std::size_t base = pending_.size();
            pending_.resize(base + 2 * 1024);
            if (soxr_process(change_, nullptr, 0, nullptr, pending_.data() + base, 1024, &got) != nullptr) got = 0;
            pending_.resize(base + 2 * got);
        }
        soxr_delete(change_);
        change_ = nullptr;
    }

    std::size_t readFile(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (pendingPos_ == pending_.size()) {
                pending_.clear();
                pendingPos_ = 0;
                if (ended_ && change_) {
                    drainChange();
                    continue;
                }
                if (ended_) break;
                const bool ok = FLAC__stream_decoder_process_single(decoder_.get());
                const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_.get());
                if (!ok || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                    ended_ = true;
                continue;
            }
            if (skip_ > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(skip_, (pending_.size() - pendingPos_) / 2));
                pendingPos_ += 2 * n;
                skip_ -= static_cast<std::int64_t>(n);
                continue;
            }
            const std::size_t n = std::min(frames - done, (pending_.size() - pendingPos_) / 2);
            std::memcpy(out + 2 * done, pending_.data() + pendingPos_, 2 * n * sizeof(float));
            pendingPos_ += 2 * n;
            done += n;
        }
        return done;
    }

    bool seekFile(std::int64_t frame) override {
        pending_.clear();
        pendingPos_ = 0;
        ended_ = false;
        skip_ = 0;
        if (change_) {
            soxr_delete(change_);
            change_ = nullptr;
        }
        if (FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_END_OF_STREAM ||
            FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_SEEK_ERROR ||
            FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_ABORTED)
            FLAC__stream_decoder_flush(decoder_.get());
        if (frame >= frames_.load(std::memory_order_acquire)) {
            ended_ = true;  // at the end: nothing more to read
            return true;
        }
        if (FLAC__stream_decoder_seek_absolute(decoder_.get(), static_cast<FLAC__uint64>(firstSample_ + frame))) return true;
        // A piece of a stream without its header: libFLAC cannot number its last frame (a
        // short one) right, so a seek into it fails. It seeks a largest block before, and the
        // frames up to the place are decoded and left out.
        if (kind_ == FlacKind::Frames && frame > 0) {
            FLAC__stream_decoder_flush(decoder_.get());
            const std::int64_t before = std::max<std::int64_t>(0, frame - 65536);
            if (FLAC__stream_decoder_seek_absolute(decoder_.get(), static_cast<FLAC__uint64>(firstSample_ + before))) {
                skip_ = frame - before;
                return true;
            }
        }
        // The seek found no frame there (a damaged stretch): the decoder starts over, and
        // the track ends where it was asked to go.
        pending_.clear();
        FLAC__stream_decoder_flush(decoder_.get());
        return false;
    }

    const FlacKind kind_;
    const std::unique_ptr<Io> io_;  // read by decoder_, which goes first
    const DecoderPtr decoder_;
    const std::uint64_t audioStart_;  // where the first frame starts in the file (native FLAC, frames)
    const std::int64_t fileSize_;
    const std::int64_t firstSample_;  // the first frame's number in its stream (a piece of frames)
    int channels_;                 // of the frames now
    const int streamChannels_;     // STREAMINFO's
    std::atomic<std::int64_t> frames_;  // the length: STREAMINFO's (0: unsaid), then as measured by prepare()
    Downmix downmix_;
    std::vector<float> raw_;      // one frame in the file's channel layout
    std::vector<float> pending_;  // decoded stereo frames not yet read
    std::size_t pendingPos_ = 0;
    bool ended_ = false;
    std::int64_t skip_ = 0;  // frames decoded after a seek that come before its place
    soxr_t change_ = nullptr;  // frames at another rate than the first, to that rate
    unsigned changeRate_ = 0;
    std::vector<float> converted_;  // one frame at that other rate
};

void onStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    StreamInfo& i = static_cast<Io*>(self)->info;
    i.found = true;
    i.rate = m->data.stream_info.sample_rate;
    i.channels = m->data.stream_info.channels;
    i.bits = m->data.stream_info.bits_per_sample;
    i.total = m->data.stream_info.total_samples;
}

// A file of FLAC frames alone: where its first whole frame starts, found in its first 64 KB,
// and that frame's header.
struct FramesStart {
    std::int64_t offset = 0;
    flacframes::FrameHeader header;
};

std::optional<FramesStart> framesAt(int fd) {
    std::string head(std::size_t{1} << 16, '\0');
    const std::int64_t n = preadAll(fd, head.data(), head.size(), 0);
    if (n < 16) return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    const auto at = flacframes::findFrames(head);
    if (!at) return std::nullopt;
    return FramesStart{static_cast<std::int64_t>(*at), *flacframes::parseHeader(std::string_view(head).substr(*at))};
}

}  // namespace

FlacKind flacKindOf(int fd) {
    unsigned char b[80] = {};
    const std::int64_t n = preadAll(fd, b, sizeof b, 0);
    if (n < 4) return FlacKind::None;
    const std::string_view head(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
    if (head.substr(0, 4) == "fLaC") return FlacKind::Native;
    if (head.substr(0, 3) == "ID3" && n >= 10) {
        // An ID3v2 tag before the stream: its size is four 7-bit bytes, plus a footer when flagged.
        const std::int64_t size = 10 + (std::int64_t{b[6]} << 21 | b[7] << 14 | b[8] << 7 | b[9]) + (b[5] & 0x10 ? 10 : 0);
        char magic[4] = {};
        return preadAll(fd, magic, 4, size) == 4 && std::string_view(magic, 4) == "fLaC" ? FlacKind::Native
                                                                                         : FlacKind::None;
    }
    if (head.substr(0, 4) == "OggS" && n >= 27) {
        const std::size_t body = 27 + b[26];
        if (static_cast<std::size_t>(n) >= body + 5 && head.substr(body, 5) == "\x7F" "FLAC") return FlacKind::Ogg;
        return FlacKind::None;
    }
    // Files of the containers the player knows are not looked through for frames.
    for (const std::string_view magic : {"RIFF", "RIFX", "RF64", "FORM", "caff", ".snd", "wvpk", "MAC ", "MPCK", "TTA1"})
        if (head.substr(0, 4) == magic) return FlacKind::None;
    return framesAt(fd) ? FlacKind::Frames : FlacKind::None;
}

std::unique_ptr<Decoder> openFlac(files::UniqueFd fd, const std::string& path, FlacKind kind, int outRate,
                                  std::string* reason) {
    auto fail = [&](const char* text) -> std::unique_ptr<Decoder> {
        if (reason) *reason = text;
        return nullptr;
    };
    auto io = std::make_unique<Io>();
    io->fd = fd.get();
    const std::int64_t fileSize = files::fileSize(fd.get());
    io->size = fileSize;
    if (io->size < 0) return fail("it cannot be read");
    // Frames alone: the stream is read from the first whole frame on (what comes before it is
    // the end of a frame cut in two), and what it is comes from that frame's header.
    std::optional<FramesStart> frames;
    if (kind == FlacKind::Frames) {
        frames = framesAt(fd.get());
        if (!frames) return fail("not a sound file it can play");
        const flacframes::FrameHeader& h = frames->header;
        if (h.rate == 0 || h.bits == 0) return fail("it is a piece of a FLAC stream without the header its frames refer to");
        io->headEnd = 0;
        io->tailStart = frames->offset;
        io->size = fileSize - frames->offset;
    }
    DecoderPtr d = initDecoder(*io, kind == FlacKind::Ogg ? FlacKind::Ogg : FlacKind::Native, &FlacDecoder::onWrite,
                               &onStreamInfo, nullptr);
    if (!d) return fail("out of memory");
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(d.get());
    std::int64_t firstSample = 0;
    if (frames) {
        const flacframes::FrameHeader& h = frames->header;
        io->info = StreamInfo{true, h.rate, h.channels, h.bits, 0};
        // libFLAC numbers the samples of a stream without a header as here.
        firstSample = static_cast<std::int64_t>(h.variable ? h.number : h.number * h.blocksize);
    }
    const StreamInfo& info = io->info;
    if (!read || !info.found || info.channels < 1 || info.channels > 8 || info.rate < 1 ||
        info.rate > static_cast<unsigned>(kMaxRate) || info.bits < 4 || info.bits > 32)
        return fail("not a sound file it can play");
    if (info.total > static_cast<std::uint64_t>(kMaxFrames)) return fail("it is damaged");
    // Where the frames start (native FLAC only: in Ogg, pages hide the position).
    FLAC__uint64 audioStart = frames ? static_cast<FLAC__uint64>(frames->offset) : 0;
    if (kind == FlacKind::Native && !FLAC__stream_decoder_get_decode_position(d.get(), &audioStart))
        return fail("it is damaged");
    auto decoder = std::make_unique<FlacDecoder>(std::move(fd), path, kind, std::move(io), std::move(d), audioStart,
                                                 fileSize, firstSample, outRate);
    return decoder;
}

}  // namespace zet::audio
