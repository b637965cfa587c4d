#include "FfmpegDecoder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "LazyLibs.h"
#include "SampledBase.h"

namespace zet::audio {
namespace {

constexpr int kIoBufferBytes = 32 * 1024;
// Decoding starts this many samples before a seek's target, so that the codec's overlap
// (one AAC frame) is rebuilt and the first frame heard equals the full decode's.
constexpr std::int64_t kSeekPrerollSamples = 4096;

// AVIO over our descriptor: pread at our own offset.
struct FdIo {
    int fd = -1;
    std::int64_t pos = 0;
    std::int64_t size = 0;

    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto* io = static_cast<FdIo*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(io->fd, buf, static_cast<std::size_t>(size), io->pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(EIO);
            if (n == 0) return AVERROR_EOF;
            io->pos += n;
            return static_cast<int>(n);
        }
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* io = static_cast<FdIo*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return io->size;
            case SEEK_SET: break;
            case SEEK_CUR: offset += io->pos; break;
            case SEEK_END: offset += io->size; break;
            default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        io->pos = offset;
        return offset;
    }
};

// The demuxers: MP4/M4A/MOV, raw ADTS AAC, Ogg (Opus, FLAC, Vorbis), WavPack, Monkey's Audio,
// Musepack SV7 and SV8, TTA, ASF (WMA), raw AC-3 and E-AC-3.
constexpr const char* kDemuxers = "mov,aac,ogg,wv,ape,mpc,mpc8,tta,asf,ac3,eac3";
// FFmpeg's own decoders of the codecs we offer (no external library's).
constexpr const char* kCodecs =
    "aac,alac,ac3,eac3,flac,opus,vorbis,wavpack,ape,mpc7,mpc8,tta,wmav1,wmav2,wmapro,wmalossless";

bool offered(std::string_view codec) {
    std::string_view list = kCodecs;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == codec) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// No demuxer may open a second file (external data references, playlists).
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Owns what FFmpeg allocates for one file.
struct Av {
    const FfmpegApi& api;
    FdIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    explicit Av(const FfmpegApi& a) : api(a) {}
    ~Av() {
        if (frame) api.av_frame_free(&frame);
        if (packet) api.av_packet_free(&packet);
        if (codec) api.avcodec_free_context(&codec);
        if (format) api.avformat_close_input(&format);
        if (avio) {
            api.av_free(avio->buffer);
            api.avio_context_free(&avio);
        }
    }
    Av(const Av&) = delete;
    Av& operator=(const Av&) = delete;
};

std::vector<Speaker> layoutOf(const AVChannelLayout& layout, int channels) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.nb_channels != channels || channels <= 2)
        return speakerLayout(channels, false);
    std::vector<Speaker> out;
    for (int bit = 0; bit < 64 && static_cast<int>(out.size()) < channels; ++bit) {
        const std::uint64_t m = std::uint64_t{1} << bit;
        if (!(layout.u.mask & m)) continue;
        if (m == AV_CH_FRONT_LEFT) out.push_back(Speaker::Left);
        else if (m == AV_CH_FRONT_RIGHT) out.push_back(Speaker::Right);
        else if (m == AV_CH_FRONT_CENTER) out.push_back(Speaker::Center);
        else if (m == AV_CH_LOW_FREQUENCY) out.push_back(Speaker::Lfe);
        else if (m == AV_CH_BACK_LEFT || m == AV_CH_SIDE_LEFT) out.push_back(Speaker::SideLeft);
        else if (m == AV_CH_BACK_RIGHT || m == AV_CH_SIDE_RIGHT) out.push_back(Speaker::SideRight);
        else out.push_back(Speaker::Other);
    }
    return static_cast<int>(out.size()) == channels ? out : speakerLayout(channels, false);
}

class FfmpegDecoder final : public SampledDecoder {
public:
    FfmpegDecoder(files::UniqueFd fd, std::string name, std::unique_ptr<Av> av, int stream, int rate,
                  std::int64_t startPts, std::int64_t samples, bool exact, std::vector<Speaker> layout, int outRate)
        : SampledDecoder(std::move(fd), std::move(name), rate, outRate),
          av_(std::move(av)),
          stream_(stream),
          startPts_(startPts),
          samples_(samples),
          exact_(exact),
          downmix_(std::move(layout)) {
        loudFoldDown_ = downmix_.canClip();
        // takeFrame() leaves no NaN or infinity behind (it scrubs float frames itself, before
        // a fold-down), so the sound is not looked through a second time.
        integerSamples_ = true;
    }

    std::int64_t lengthMs() const override { return samples_.load() * 1000 / fileRate_; }

private:
    const FfmpegApi& api() const { return av_->api; }

    // The position in samples from the track's start of the frame's first sample.
    std::int64_t positionOf(const AVFrame* f) const {
        const std::int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return next_;
        const AVRational tb = av_->format->streams[stream_]->time_base;
        return api().av_rescale_q(pts - startPts_, tb, AVRational{1, fileRate_});
    }

    // Decodes the next frame into pending_ (stereo at the file's rate); false at the end.
    bool decodeMore() {
        Av& av = *av_;
        for (;;) {
            const int r = api().avcodec_receive_frame(av.codec, av.frame);
            if (r == 0) {
                decodedSinceSeek_ = true;
                takeFrame();
                api().av_frame_unref(av.frame);
                return true;
            }
            if (r == AVERROR_EOF && seeked_ && !decodedSinceSeek_ && !rewound_ && skipTo_ < samples_.load()) {
                // The seek found nothing to decode (Musepack's seek table can send the demuxer
                // past the end): from the start, up to the place.
                rewound_ = true;
                const int back = api().av_seek_frame(av.format, stream_, startPts_, AVSEEK_FLAG_BACKWARD);
                api().avcodec_flush_buffers(av.codec);
                drained_ = false;
                next_ = 0;
                if (back >= 0) continue;
            }
            if (r != AVERROR(EAGAIN) || drained_) {
                // The data ended before the length the container claims (a file cut short), or
                // a length that was only estimated proved wrong: from now on the length is what
                // was there.
                if (r == AVERROR_EOF && !seeked_ && handed_ > 0 && (handed_ < samples_.load() || !exact_))
                    samples_.store(handed_);
                return false;
            }
            // The decoder wants input: the next packet of our stream, or the end.
            int rr = 0;
            while ((rr = api().av_read_frame(av.format, av.packet)) == 0 && av.packet->stream_index != stream_)
                api().av_packet_unref(av.packet);
            if (rr < 0) {
                drained_ = true;
                api().avcodec_send_packet(av.codec, nullptr);  // flush what it holds
                continue;
            }
            const int sr = api().avcodec_send_packet(av.codec, av.packet);
            api().av_packet_unref(av.packet);
            // A damaged packet is left out; the stream plays on.
            if (sr < 0 && sr != AVERROR(EAGAIN) && sr != AVERROR_INVALIDDATA) {
                drained_ = true;
                api().avcodec_send_packet(av.codec, nullptr);
            }
        }
    }

    // Converts av_->frame to stereo floats, keeping only samples in [skipTo_, samples_).
    void takeFrame() {
        const AVFrame* f = av_->frame;
        const int channels = f->ch_layout.nb_channels;
        const int n = f->nb_samples;
        pending_.clear();
        pendingAt_ = 0;
        if (channels != downmix_.channels() || n <= 0) return;  // a change of layout mid-stream is left out
        const std::int64_t at = positionOf(f);
        next_ = at + n;
        const std::int64_t from = std::max<std::int64_t>(0, std::max(skipTo_, at) - at);
        // Only a length the container states cuts the end (the encoder's padding); an
        // estimate (raw ADTS) lets the data run to its end.
        const std::int64_t to = exact_ ? std::min<std::int64_t>(n, samples_.load() - at) : n;
        if (to <= from) return;
        handed_ += to - from;
        const auto fmt = static_cast<AVSampleFormat>(f->format);
        const auto frames = static_cast<std::size_t>(to - from);
        const auto ch = static_cast<std::size_t>(channels);
        pending_.resize(2 * frames);
        // AAC's own output (planar float, stereo): straight into place.
        if (fmt == AV_SAMPLE_FMT_FLTP && downmix_.isStereo()) {
            const auto* l = reinterpret_cast<const float*>(f->extended_data[0]) + from;
            const auto* r = reinterpret_cast<const float*>(f->extended_data[1]) + from;
            for (std::size_t i = 0; i < frames; ++i) {
                pending_[2 * i] = l[i];
                pending_[2 * i + 1] = r[i];
            }
            scrubNonFinite(pending_.data(), pending_.size());
            return;
        }
        raw_.resize(frames * ch);
        const bool planar = api().av_sample_fmt_is_planar(fmt) != 0;
        const bool integerFormat = fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P || fmt == AV_SAMPLE_FMT_S32 ||
                                   fmt == AV_SAMPLE_FMT_S32P || fmt == AV_SAMPLE_FMT_U8 || fmt == AV_SAMPLE_FMT_U8P;
        for (std::size_t c = 0; c < ch; ++c) {
            const std::uint8_t* plane = f->extended_data[planar ? c : 0];
            // Index of sample i of channel c in its plane.
            const std::size_t step = planar ? 1 : ch, first = planar ? 0 : c;
            auto each = [&](auto convert) {
                for (std::size_t i = 0; i < frames; ++i)
                    raw_[i * ch + c] = convert(first + (static_cast<std::size_t>(from) + i) * step);
            };
            switch (fmt) {
                case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
                    each([p = reinterpret_cast<const float*>(plane)](std::size_t k) { return p[k]; });
                    break;
                case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP:
                    each([p = reinterpret_cast<const double*>(plane)](std::size_t k) { return static_cast<float>(p[k]); });
                    break;
                case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
                    each([p = reinterpret_cast<const std::int16_t*>(plane)](std::size_t k) { return p[k] / 32768.0f; });
                    break;
                case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
                    each([p = reinterpret_cast<const std::int32_t*>(plane)](std::size_t k) {
                        return static_cast<float>(p[k] / 2147483648.0);
                    });
                    break;
                case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P:
                    each([p = plane](std::size_t k) { return (p[k] - 128) / 128.0f; });
                    break;
                default:
                    each([](std::size_t) { return 0.0f; });
                    break;
            }
        }
        if (!integerFormat) scrubNonFinite(raw_.data(), raw_.size());
        downmix_.apply(raw_.data(), pending_.data(), frames);
    }

    std::size_t readFile(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (pendingAt_ == pending_.size()) {
                if (!decodeMore()) break;
                continue;
            }
            const std::size_t n = std::min(frames - done, (pending_.size() - pendingAt_) / 2);
            std::copy_n(pending_.data() + pendingAt_, 2 * n, out + 2 * done);
            pendingAt_ += 2 * n;
            done += n;
        }
        return done;
    }

    bool seekFile(std::int64_t frame) override {
        Av& av = *av_;
        frame = std::clamp<std::int64_t>(frame, 0, samples_.load());
        const AVRational tb = av.format->streams[stream_]->time_base;
        // Before the start when the target is near it: the encoder's priming packet (before
        // sample 0) must be decoded again for the first frame's overlap.
        // Opus states how long its decoder takes to settle after a jump (80 ms); its low
        // tones take longer (-25 dB off 85 ms on, nothing left by 340 ms): four times that.
        const std::int64_t preroll =
            std::max<std::int64_t>(kSeekPrerollSamples, 4 * std::int64_t{av.format->streams[stream_]->codecpar->seek_preroll});
        std::int64_t from = frame - preroll;
        std::int64_t ts = startPts_ + api().av_rescale_q(from, AVRational{1, fileRate_}, tb);
        // Only MP4 has packets before the start: elsewhere a target there is not found (or is
        // taken for the first packet after it, in WMA), so the seek goes to the start itself.
        const bool mp4 = std::string_view(av.format->iformat->name).rfind("mov", 0) == 0;
        if (from < 0 && !mp4) from = 0, ts = startPts_;
        int r = api().av_seek_frame(av.format, stream_, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && from > 0) {
            from = 0;  // no packet found before the target: from the start, then
            r = api().av_seek_frame(av.format, stream_, startPts_, AVSEEK_FLAG_BACKWARD);
        }
        api().avcodec_flush_buffers(av.codec);
        pending_.clear();
        pendingAt_ = 0;
        drained_ = false;
        skipTo_ = frame;
        next_ = from;
        decodedSinceSeek_ = rewound_ = false;
        seeked_ = true;
        return r >= 0;
    }

    std::unique_ptr<Av> av_;
    const int stream_;
    const std::int64_t startPts_;  // the stream's first timestamp: sample 0
    std::atomic<std::int64_t> samples_;  // the track's length in samples at fileRate_ (less once cut short)
    const bool exact_;             // the container states it (MP4), not an estimate (ADTS)
    const Downmix downmix_;
    std::vector<float> raw_;      // one frame in the file's layout, interleaved
    std::vector<float> pending_;  // stereo frames decoded but not handed out yet
    std::size_t pendingAt_ = 0;   // floats of pending_ already handed out
    bool decodedSinceSeek_ = false;  // a frame came since the last seek
    bool rewound_ = false;           // ... none did, and the seek went to the start instead
    std::int64_t skipTo_ = 0;     // samples before this are decoded but not heard (after a seek)
    std::int64_t next_ = 0;       // the position expected of the next frame
    bool drained_ = false;        // the demuxer has ended; the decoder is being flushed
    std::int64_t handed_ = 0;     // frames decoded for hearing since the start
    bool seeked_ = false;         // ... unless a seek came between (then they say nothing)
};

std::unique_ptr<Decoder> fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return nullptr;
}

}  // namespace

std::unique_ptr<Decoder> openFfmpeg(const std::string& path, int outRate, std::string* reason) {
    if (outRate < 1 || outRate > kMaxRate) return fail(reason, "no sound output");
    files::UniqueFd fd = files::openRegularFile(path, reason);
    if (!fd) return nullptr;
    return openFfmpeg(std::move(fd), path, outRate, reason);
}

std::unique_ptr<Decoder> openFfmpeg(files::UniqueFd fd, const std::string& path, int outRate, std::string* reason) {
    if (outRate < 0 || outRate > kMaxRate) return fail(reason, "no sound output");
    if (!fd || ::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(reason, "it cannot be read");
    const FfmpegApi* api = ffmpegApi();
    if (!api) return fail(reason, "its decoder (FFmpeg) is not installed");

    auto av = std::make_unique<Av>(*api);
    av->io.fd = fd.get();
    av->io.size = files::fileSize(fd.get());
    auto* buffer = static_cast<unsigned char*>(api->av_malloc(kIoBufferBytes));
    if (buffer) av->avio = api->avio_alloc_context(buffer, kIoBufferBytes, 0, &av->io, &FdIo::read, nullptr, &FdIo::seek);
    if (!av->avio) {
        if (buffer) api->av_free(buffer);
        return fail(reason, "out of memory");
    }
    av->format = api->avformat_alloc_context();
    if (!av->format) return fail(reason, "out of memory");
    av->format->pb = av->avio;
    av->format->io_open = &refuseOpen;
    // The containers and codecs we offer, nothing else: no playlists, no concatenation,
    // no network, no other file.
    av->format->format_whitelist = api->av_strdup(kDemuxers);
    av->format->codec_whitelist = api->av_strdup(kCodecs);
    av->format->protocol_whitelist = api->av_strdup("none");
    if (api->avformat_open_input(&av->format, "", nullptr, nullptr) < 0) {
        av->format = nullptr;  // freed by the failed open
        return fail(reason, "not a sound file it can play");
    }
    // An MP4 file's header tells the codec, rate and channels; raw ADTS needs a first look
    // at its frames (which costs a few decoded frames, so only then).
    auto described = [&] {
        for (unsigned i = 0; i < av->format->nb_streams; ++i) {
            const AVCodecParameters* p = av->format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)) return false;
        }
        return av->format->nb_streams > 0;
    };
    if (!described() && api->avformat_find_stream_info(av->format, nullptr) < 0) return fail(reason, "it is damaged");
    // A WMA file cut short states no length: it is estimated from the bit rate by the same
    // look (playing to the end makes it exact). Only for WMA: run on a damaged raw E-AC-3
    // stream whose header seemed whole, that look crashed FFmpeg 5.1 here (a fuzzer's seed).
    const auto unknown = [](std::int64_t d) { return d == AV_NOPTS_VALUE || d <= 0; };
    bool lengthSaid = !unknown(av->format->duration);
    for (unsigned i = 0; i < av->format->nb_streams; ++i) lengthSaid = lengthSaid || !unknown(av->format->streams[i]->duration);
    if (!lengthSaid && std::string_view(av->format->iformat->name) == "asf") api->avformat_find_stream_info(av->format, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = api->av_find_best_stream(av->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) return fail(reason, "it holds no sound (no audio stream)");
    if (stream < 0 || !codec) return fail(reason, "its sound is in a format the player cannot decode");
    if (!offered(codec->name)) return fail(reason, "its sound is in a format the player cannot decode");
    AVStream* st = av->format->streams[stream];
    for (unsigned i = 0; i < av->format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) av->format->streams[i]->discard = AVDISCARD_ALL;  // audio only

    av->codec = api->avcodec_alloc_context3(codec);
    if (!av->codec || api->avcodec_parameters_to_context(av->codec, st->codecpar) < 0) return fail(reason, "out of memory");
    // The packets' time base: with it, a frame the decoder shortens by the container's priming
    // (the edit list's first part of an AC-3 or Opus frame) has its time moved past the part
    // left out, and is not trimmed a second time here.
    av->codec->pkt_timebase = st->time_base;
    av->codec->thread_count = 1;  // the track's worker is the thread
    av->codec->codec_whitelist = api->av_strdup(kCodecs);
    if (api->avcodec_open2(av->codec, codec, nullptr) < 0) return fail(reason, "it is damaged");
    av->packet = api->av_packet_alloc();
    av->frame = api->av_frame_alloc();
    if (!av->packet || !av->frame) return fail(reason, "out of memory");

    const int rate = av->codec->sample_rate;
    const int channels = av->codec->ch_layout.nb_channels;
    if (rate < 1 || rate > kMaxRate || channels < 1 || channels > kMaxChannels) return fail(reason, "it is damaged");
    // The length: the stream's duration (in MP4 the edit list's, the priming and padding
    // left out), else the file's estimate.
    std::int64_t samples = 0;
    const bool exact = st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
                       std::string_view(av->format->iformat->name).rfind("mov", 0) == 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        samples = api->av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
    else if (av->format->duration != AV_NOPTS_VALUE && av->format->duration > 0)
        samples = api->av_rescale_q(av->format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
    // iTunes' gapless record ("iTunSMPB": priming, padding, samples, in hex) where the file
    // has no edit list: FFmpeg skips the priming (its frames' times still count it), the
    // padding is cut here.
    std::int64_t startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (exact) {
        const AVDictionaryEntry* smpb = api->av_dict_get(st->metadata, "iTunSMPB", nullptr, 0);
        if (!smpb) smpb = api->av_dict_get(av->format->metadata, "iTunSMPB", nullptr, 0);
        unsigned priming = 0, padding = 0;
        unsigned long long total = 0;
        if (smpb && std::sscanf(smpb->value, "%*x %x %x %llx", &priming, &padding, &total) == 3 && total > 0 &&
            static_cast<std::int64_t>(total) < samples) {
            samples = static_cast<std::int64_t>(total);
            startPts += api->av_rescale_q(priming, AVRational{1, rate}, st->time_base);
        }
    }
    if (!saneLength(samples, rate)) return fail(reason, "it holds no sound");
    auto layout = layoutOf(av->codec->ch_layout, channels);
    return std::make_unique<FfmpegDecoder>(std::move(fd), path, std::move(av), stream, rate, startPts, samples, exact,
                                           std::move(layout), outRate);
}

}  // namespace zet::audio
