#include "StreamDecoder.h"

#include <dlfcn.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <vector>

#include "IcyStream.h"
#include "LazyLibs.h"

namespace zet::audio {
namespace {

constexpr int kIoBufferBytes = 8 * 1024;
constexpr int kMaxChannels = 256;
constexpr int kMaxRate = 1'000'000;
// Sound bytes that may go by without one frame decoded from them: before the first frame
// (a stream of something else: a page, noise), and later (it turned into something else).
constexpr std::int64_t kMaxBytesWithoutSound = 512 * 1024;

// Demuxers and FFmpeg's own decoders for what radio stations send: MP3, AAC (ADTS), Ogg
// with Vorbis, Opus or FLAC.
constexpr const char* kDemuxers = "mp3,aac,ogg";
constexpr const char* kCodecs = "mp3float,mp3,aac,vorbis,opus,flac";

bool inList(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The demuxer the server's Content-Type names; all three when it names none of them.
const char* demuxersFor(std::string type) {
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    type = type.substr(0, type.find(';'));
    if (type == "audio/mpeg" || type == "audio/mp3" || type == "audio/x-mpeg") return "mp3";
    if (type == "audio/aac" || type == "audio/aacp" || type == "audio/x-aac") return "aac";
    if (type == "application/ogg" || type == "audio/ogg" || type == "audio/x-ogg" || type == "audio/opus")
        return "ogg";
    return kDemuxers;
}

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// FFmpeg's demuxer by name, from the libavformat ffmpegApi() loaded: with the server's
// Content-Type known, no probe has to read ahead (a probe of an MP3 stream reads up to its
// whole probe size, seconds of a live stream, before it decides).
const AVInputFormat* demuxerNamed(const char* name) {
    using Find = const AVInputFormat* (*)(const char*);
    static const Find find = []() -> Find {
        constexpr const char* kSoname = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
        void* lib = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        return lib ? reinterpret_cast<Find>(::dlsym(lib, "av_find_input_format")) : nullptr;
    }();
    return find ? find(name) : nullptr;
}

// The descriptor through the ICY filter: FFmpeg sees the sound bytes alone.
struct IcyIo {
    int fd = -1;
    IcyStream icy;
    StreamNews* news = nullptr;
    std::uint64_t titleSerial = 0;
    std::int64_t soundBytes = 0;  // since the start

    explicit IcyIo(std::size_t interval) : icy(interval) {}

    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto* io = static_cast<IcyIo*>(opaque);
        for (;;) {
            const ssize_t n = ::read(io->fd, buf, static_cast<std::size_t>(size));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(EIO);
            if (n == 0) return AVERROR_EOF;
            const std::size_t sound = io->icy.take(buf, static_cast<std::size_t>(n));
            if (io->icy.titleSerial() != io->titleSerial) {
                io->titleSerial = io->icy.titleSerial();
                if (io->news) io->news->setTitle(io->icy.title());
            }
            if (sound == 0) continue;  // metadata only: read on
            io->soundBytes += static_cast<std::int64_t>(sound);
            return static_cast<int>(sound);
        }
    }
};

// Any layout to stereo: mono to both sides; otherwise the front pair, with a centre and the
// surrounds at -3 dB on their sides (FFmpeg's decoders hand channels out in the WAV order:
// L R C LFE, then the surrounds), then scaled so that full scale on every channel stays
// within full scale.
void foldToStereo(const float* in, float* out, std::size_t frames, int channels) {
    const auto ch = static_cast<std::size_t>(channels);
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        return;
    }
    if (channels == 2) {
        std::copy_n(in, 2 * frames, out);
        return;
    }
    constexpr float kSide = 0.70710678f;
    float sumLeft = 1.0f;  // of the coefficients on the left, for the scale
    for (std::size_t c = 2; c < ch; ++c)
        if (c != 3) sumLeft += c == 2 ? kSide : (c % 2 == 0 ? kSide : 0.0f);
    const float scale = 1.0f / sumLeft;
    for (std::size_t i = 0; i < frames; ++i) {
        const float* f = in + i * ch;
        float l = f[0], r = f[1];
        if (ch > 2) l += kSide * f[2], r += kSide * f[2];
        for (std::size_t c = 4; c < ch; ++c) (c % 2 == 0 ? l : r) += kSide * f[c];
        out[2 * i] = l * scale;
        out[2 * i + 1] = r * scale;
    }
}

void scrub(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!(std::fabs(samples[i]) <= 3.4028235e38f)) samples[i] = 0.0f;
}

std::int64_t scaled(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>((static_cast<__int128>(a) * b + c / 2) / c);
}

class StreamDecoder final : public Decoder {
public:
    StreamDecoder(const FfmpegApi& api, files::UniqueFd fd, std::size_t interval, int outRate,
                  std::shared_ptr<StreamNews> news)
        : api_(api), fd_(std::move(fd)), io_(interval), outRate_(outRate), news_(std::move(news)) {
        io_.fd = fd_.get();
        io_.news = news_.get();
    }
    ~StreamDecoder() override {
        if (soxr_) soxr_delete(soxr_);
        if (frame_) api_.av_frame_free(&frame_);
        if (packet_) api_.av_packet_free(&packet_);
        if (codec_) api_.avcodec_free_context(&codec_);
        if (format_) api_.avformat_close_input(&format_);
        if (avio_) {
            api_.av_free(avio_->buffer);
            api_.avio_context_free(&avio_);
        }
    }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Opens the demuxer and the codec and decodes kStreamBufferMs ahead; false with `why`.
    bool open(const std::string& contentType, std::string& why) {
        auto* buffer = static_cast<unsigned char*>(api_.av_malloc(kIoBufferBytes));
        if (buffer) avio_ = api_.avio_alloc_context(buffer, kIoBufferBytes, 0, &io_, &IcyIo::read, nullptr, nullptr);
        if (!avio_) {
            if (buffer) api_.av_free(buffer);
            return no(why, "out of memory");
        }
        avio_->seekable = 0;
        format_ = api_.avformat_alloc_context();
        if (!format_) return no(why, "out of memory");
        format_->pb = avio_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->io_open = &refuseOpen;
        // Two seconds of a 128 kbit/s stream at most, when the type has to be found.
        format_->probesize = 32 * 1024;
        format_->max_analyze_duration = AV_TIME_BASE;
        const char* demuxers = demuxersFor(contentType);
        const bool one = std::string_view(demuxers).find(',') == std::string_view::npos;
        const AVInputFormat* named = one ? demuxerNamed(demuxers) : nullptr;
        format_->format_whitelist = api_.av_strdup(demuxers);
        format_->codec_whitelist = api_.av_strdup(kCodecs);
        format_->protocol_whitelist = api_.av_strdup("none");
        if (api_.avformat_open_input(&format_, "", named, nullptr) < 0) {
            format_ = nullptr;  // freed by the failed open
            return no(why, "the station sends no sound the player can decode");
        }
        bool described = format_->nb_streams > 0;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecParameters* p = format_->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0))
                described = false;
        }
        if (!described && api_.avformat_find_stream_info(format_, nullptr) < 0)
            return no(why, "the station sends no sound the player can decode");
        const AVCodec* codec = nullptr;
        stream_ = api_.av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 && stream_ != AVERROR_DECODER_NOT_FOUND)
            return no(why, "the station sends no sound the player can decode");
        if (stream_ < 0 || !codec || !inList(kCodecs, codec->name))
            return no(why, "the station's sound is in a format the player cannot decode");
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
        codec_ = api_.avcodec_alloc_context3(codec);
        if (!codec_ || api_.avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0)
            return no(why, "out of memory");
        codec_->thread_count = 1;  // the track's worker is the thread
        codec_->codec_whitelist = api_.av_strdup(kCodecs);
        if (api_.avcodec_open2(codec_, codec, nullptr) < 0) return no(why, "the station's sound is damaged");
        packet_ = api_.av_packet_alloc();
        frame_ = api_.av_frame_alloc();
        if (!packet_ || !frame_) return no(why, "out of memory");
        // The buffer: kStreamBufferMs of sound decoded before the first frame is handed out.
        while (fileRate_ == 0 || bufferedFrames() * 1000 < std::int64_t{kStreamBufferMs} * fileRate_) {
            if (!decodeMore()) break;
        }
        if (bufferedFrames() == 0) {
            if (!problem_.empty()) return no(why, problem_);
            return no(why, io_.soundBytes > 0 ? "the station sends no sound the player can decode"
                                                : "the station sent nothing");
        }
        return true;
    }

    bool prepare() override {
        if (news_) news_->setStage(StreamNews::Stage::Playing);
        return true;
    }

    std::size_t read(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames && !ended_) {
            if (pendingAt_ == pending_.size()) {
                pending_.clear();
                pendingAt_ = 0;
                if (!decodeMore()) {
                    ended_ = true;
                    if (news_) news_->stop(problem_.empty() ? "the station stopped sending" : problem_);
                    break;
                }
                continue;
            }
            const std::size_t n = std::min(frames - done, (pending_.size() - pendingAt_) / 2);
            std::copy_n(pending_.data() + pendingAt_, 2 * n, out + 2 * done);
            pendingAt_ += 2 * n;
            done += n;
        }
        return done;
    }

    bool seekMs(std::int64_t) override { return false; }  // a stream goes on only
    std::int64_t lengthMs() const override { return 0; }

private:
    static bool no(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    std::int64_t bufferedFrames() const {
        return static_cast<std::int64_t>((pending_.size() - pendingAt_) / 2);
    }

    // Decodes the next frame and appends it to pending_ at the output's rate; false at the
    // end of the stream or when nothing more can be decoded from it.
    bool decodeMore() {
        for (;;) {
            const int r = api_.avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                const bool ok = takeFrame();
                api_.av_frame_unref(frame_);
                if (!ok) return false;
                soundAtFrame_ = io_.soundBytes;
                return true;
            }
            if (r != AVERROR(EAGAIN) || drained_) return false;
            if (io_.soundBytes - soundAtFrame_ > kMaxBytesWithoutSound) {
                problem_ = "the station sends no sound the player can decode";
                return false;
            }
            int rr = 0;
            while ((rr = api_.av_read_frame(format_, packet_)) == 0 && packet_->stream_index != stream_)
                api_.av_packet_unref(packet_);
            if (rr < 0) {
                drained_ = true;
                api_.avcodec_send_packet(codec_, nullptr);
                continue;
            }
            const int sr = api_.avcodec_send_packet(codec_, packet_);
            api_.av_packet_unref(packet_);
            // A damaged packet (a join after a reconnect) is left out; the stream plays on.
            if (sr < 0 && sr != AVERROR(EAGAIN) && sr != AVERROR_INVALIDDATA) {
                drained_ = true;
                api_.avcodec_send_packet(codec_, nullptr);
            }
        }
    }

    // frame_ as stereo at the output's rate onto pending_; false when it cannot be.
    bool takeFrame() {
        const AVFrame* f = frame_;
        const int channels = f->ch_layout.nb_channels;
        const int rate = f->sample_rate;
        const int n = f->nb_samples;
        if (channels < 1 || channels > kMaxChannels || rate < 1 || rate > kMaxRate) return false;
        if (n <= 0) return true;
        if (rate != fileRate_ && !newResampler(rate)) return false;
        const auto frames = static_cast<std::size_t>(n);
        const auto ch = static_cast<std::size_t>(channels);
        raw_.resize(frames * ch);
        const auto fmt = static_cast<AVSampleFormat>(f->format);
        const bool planar = api_.av_sample_fmt_is_planar(fmt) != 0;
        for (std::size_t c = 0; c < ch; ++c) {
            const std::uint8_t* plane = f->extended_data[planar ? c : 0];
            const std::size_t step = planar ? 1 : ch, first = planar ? 0 : c;
            for (std::size_t i = 0; i < frames; ++i) {
                const std::size_t k = first + i * step;
                float v = 0.0f;
                switch (fmt) {
                    case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
                        v = reinterpret_cast<const float*>(plane)[k];
                        break;
                    case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP:
                        v = static_cast<float>(reinterpret_cast<const double*>(plane)[k]);
                        break;
                    case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
                        v = reinterpret_cast<const std::int16_t*>(plane)[k] / 32768.0f;
                        break;
                    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
                        v = static_cast<float>(reinterpret_cast<const std::int32_t*>(plane)[k] / 2147483648.0);
                        break;
                    default: break;
                }
                raw_[i * ch + c] = v;
            }
        }
        scrub(raw_.data(), raw_.size());
        stereo_.resize(2 * frames);
        foldToStereo(raw_.data(), stereo_.data(), frames, channels);
        if (!soxr_) {
            pending_.insert(pending_.end(), stereo_.begin(), stereo_.end());
            return true;
        }
        // At most this many frames come out (the resampler's delay gives fewer at first).
        const auto room = static_cast<std::size_t>(scaled(static_cast<std::int64_t>(frames), outRate_, rate)) + 64;
        const std::size_t at = pending_.size();
        pending_.resize(at + 2 * room);
        std::size_t used = 0, got = 0;
        if (soxr_process(soxr_, stereo_.data(), frames, &used, pending_.data() + at, room, &got) != nullptr) {
            pending_.resize(at);
            return false;
        }
        pending_.resize(at + 2 * got);
        return true;
    }

    // A rate of its own for what follows (a station may change it between programmes).
    bool newResampler(int rate) {
        if (soxr_) soxr_delete(soxr_);
        soxr_ = nullptr;
        fileRate_ = rate;
        if (rate == outRate_) return true;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no helper threads
        soxr_ = soxr_create(rate, outRate_, 2, &error, &io, &quality, &runtime);
        if (error || !soxr_) {
            if (soxr_) soxr_delete(soxr_);
            soxr_ = nullptr;
            return false;
        }
        return true;
    }

    const FfmpegApi& api_;
    const files::UniqueFd fd_;
    IcyIo io_;
    const int outRate_;
    std::shared_ptr<StreamNews> news_;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int fileRate_ = 0;  // of the frames coming in now; 0 before the first
    soxr_t soxr_ = nullptr;  // null while the rates agree
    std::vector<float> raw_, stereo_;
    std::vector<float> pending_;  // stereo frames at the output's rate, not handed out yet
    std::size_t pendingAt_ = 0;   // floats of pending_ handed out
    std::int64_t soundAtFrame_ = 0;  // io_.soundBytes when the last frame was decoded
    bool drained_ = false;
    bool ended_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<Decoder> openStream(files::UniqueFd fd, std::size_t metaInterval, const std::string& contentType,
                                    int outRate, std::shared_ptr<StreamNews> news, std::string* reason) {
    std::string why;
    auto fail = [&](const std::string& text) -> std::unique_ptr<Decoder> {
        if (reason) *reason = text;
        return nullptr;
    };
    if (outRate < 1 || outRate > kMaxRate) return fail("no sound output");
    if (!fd) return fail("the station sent nothing");
    const FfmpegApi* api = ffmpegApi();
    if (!api) return fail("its decoder (FFmpeg) is not installed");
    if (news) news->setStage(StreamNews::Stage::Buffering);
    auto decoder = std::make_unique<StreamDecoder>(*api, std::move(fd), metaInterval, outRate, news);
    if (!decoder->open(contentType, why)) {
        if (news) news->stop(why);
        return fail(why);
    }
    return decoder;
}

}  // namespace zet::audio
