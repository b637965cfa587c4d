// Speed of the other lossless and lossy kinds, one figure a line: our decoder's render rate
// against the bare library's loop over the same frames (FFmpeg's, or libFLAC's for FLAC in
// Ogg and for FLAC frames without a stream header), both turning samples into interleaved
// floats, in CPU time of the thread (the machine is shared: its wall time says more about the
// others' load than about the decoders), and the first frame after open and prepare. Three minutes of music-like sound are
// encoded here by Debian's encoders; a kind whose encoder is missing is left out, and said so.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "FlacFrames.h"
#include "SampledDecoder.h"
#include "SoundFixtures.h"

using namespace zet;
using bench::Clock;
using bench::figure;
using bench::msSince;

namespace {

// CPU time of the calling thread, in seconds.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kRate = 48000;
constexpr std::int64_t kSeconds = 180;

// Frames our decoder gives at the file's own rate (no resampling), in CPU seconds.
double ours(const std::string& path) {
    const double t = cpuSeconds();
    auto d = audio::openSampled(path, kRate);
    if (!d || !d->prepare()) return -1;
    std::vector<float> buf(2 * 4096);
    while (d->read(buf.data(), 4096) > 0) {
    }
    return cpuSeconds() - t;
}

// An FFmpeg frame's first two channels as interleaved floats into `out`: one tight loop a
// sample format, as a player written straight over the library would have it.
template <class T, class Scale>
void interleave(const AVFrame* f, bool planar, float* out, Scale scale) {
    const int n = f->nb_samples, ch = f->ch_layout.nb_channels;
    const int right = ch > 1 ? 1 : 0;
    if (planar) {
        const auto* l = reinterpret_cast<const T*>(f->extended_data[0]);
        const auto* r = reinterpret_cast<const T*>(f->extended_data[right]);
        for (int i = 0; i < n; ++i) out[2 * i] = scale(l[i]), out[2 * i + 1] = scale(r[i]);
    } else {
        const auto* p = reinterpret_cast<const T*>(f->extended_data[0]);
        for (int i = 0; i < n; ++i) out[2 * i] = scale(p[i * ch]), out[2 * i + 1] = scale(p[i * ch + right]);
    }
}

void toFloats(const AVFrame* f, float* out) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_FLT: interleave<float>(f, planar, out, [](float v) { return v; }); break;
        case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(f, planar, out, [](std::int16_t v) { return v / 32768.0f; }); break;
        case AV_SAMPLE_FMT_S32:
            interleave<std::int32_t>(f, planar, out, [](std::int32_t v) { return static_cast<float>(v / 2147483648.0); });
            break;
        default: break;
    }
}

double bareFfmpeg(const std::string& path) {
    const double t = cpuSeconds();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<float> out;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0)
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // The same interleaving to float any player does.
                out.resize(2 * static_cast<std::size_t>(frame->nb_samples));
                toFloats(frame, out.data());
            }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return cpuSeconds() - t;
}

// libFLAC's own loop (native, frames alone, or Ogg), giving interleaved floats.
double bareFlac(const std::string& path, bool ogg) {
    const double t = cpuSeconds();
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    std::vector<float> out;
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const buffer[], void* self) {
        auto& o = *static_cast<std::vector<float>*>(self);
        const float scale = 1.0f / static_cast<float>(std::int64_t{1} << (f->header.bits_per_sample - 1));
        o.resize(2 * f->header.blocksize);
        for (unsigned i = 0; i < f->header.blocksize; ++i)
            for (unsigned c = 0; c < 2; ++c) o[2 * i + c] = static_cast<float>(buffer[c][i]) * scale;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    const auto init = ogg ? FLAC__stream_decoder_init_ogg_file : FLAC__stream_decoder_init_file;
    if (!d || init(d, path.c_str(), write, nullptr, error, &out) != FLAC__STREAM_DECODER_INIT_STATUS_OK) return -1;
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return cpuSeconds() - t;
}

testing::SampleFn music(int rate) {
    return [rate, seed = 12345u](std::int64_t i, int c) mutable {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        return 0.3f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * static_cast<double>(i) / rate)) +
               0.1f * noise;
    };
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

enum class Bare { Ffmpeg, Flac, OggFlac };

struct Kind {
    const char* name;
    const char* ext;
    const char* tool;
    const char* args;  // {in} and {out} stand for the files
    Bare bare;
};

const Kind kKinds[] = {
    {"wavpack", "wv", "wavpack", "-q -y {in} -o {out}", Bare::Ffmpeg},
    {"monkeys_audio", "ape", "jmac", "c2 {in} {out}", Bare::Ffmpeg},
    {"tta", "tta", "ffmpeg", "-i {in} -c:a tta {out}", Bare::Ffmpeg},
    {"musepack", "mpc", "mpcenc", "--silent --overwrite {in} {out}", Bare::Ffmpeg},
    {"wma_v1", "wma", "ffmpeg", "-i {in} -c:a wmav1 -b:a 192k {out}", Bare::Ffmpeg},
    {"wma_v2", "wma", "ffmpeg", "-i {in} -c:a wmav2 -b:a 192k {out}", Bare::Ffmpeg},
    {"ac3", "ac3", "ffmpeg", "-i {in} -c:a ac3 -b:a 448k {out}", Bare::Ffmpeg},
    {"eac3", "eac3", "ffmpeg", "-i {in} -c:a eac3 -b:a 448k -f eac3 {out}", Bare::Ffmpeg},
    {"ac3_in_m4a", "m4a", "ffmpeg", "-i {in} -c:a ac3 -b:a 448k -f mp4 {out}", Bare::Ffmpeg},
    {"eac3_in_m4a", "m4a", "ffmpeg", "-i {in} -c:a eac3 -b:a 448k -f mp4 {out}", Bare::Ffmpeg},
    {"flac_in_mp4", "mp4", "ffmpeg", "-i {in} -c:a flac -strict -2 {out}", Bare::Ffmpeg},
    {"opus_in_mp4", "mp4", "ffmpeg", "-i {in} -c:a libopus -b:a 192k -strict -2 {out}", Bare::Ffmpeg},
    {"flac_in_ogg", "oga", "flac", "-s -f --ogg -o {out} {in}", Bare::OggFlac},
    // Frames alone: the native file with its stream header (and everything up to its first
    // frame) cut off, made from flac's file below.
    {"flac_frames", "flac", "flac", "-s -f -o {out} {in}", Bare::Flac},
};

}  // namespace

// With arguments, only the kinds they name.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<std::string> only(argv + 1, argv + argc);
    testing::TempDir dir;
    const std::string wav = dir.file("source.wav");
    if (!testing::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kRate * kSeconds, music(kRate))) return 1;
    int status = 0;
    for (const Kind& k : kKinds) {
        if (!only.empty() && std::find(only.begin(), only.end(), k.name) == only.end()) continue;
        const std::string file = dir.file(std::string(k.name) + "." + k.ext);
        if (!run(std::string("command -v ") + k.tool)) {
            std::printf("# %s: left out, its encoder %s is not installed\n", k.name, k.tool);
            continue;
        }
        std::string args = k.args;
        args.replace(args.find("{in}"), 4, q(wav));
        args.replace(args.find("{out}"), 5, q(file));
        if (!run((std::string(k.tool) == "ffmpeg" ? "ffmpeg -nostdin -loglevel error -y " : std::string(k.tool) + " ") + args)) {
            std::fprintf(stderr, "bench_kinds: could not make the %s file\n", k.name);
            status = 1;
            continue;
        }
        if (std::string(k.name) == "flac_frames") {
            const std::string bytes = testing::readBytes(file);
            const auto first = audio::flacframes::findFrames(std::string_view(bytes).substr(4, 1 << 16));
            if (!first) return 1;
            testing::writeBytes(file, bytes.substr(4 + *first));
        }
        ours(file);  // into the page cache
        const auto bareRun = [&] {
            return k.bare == Bare::Ffmpeg ? bareFfmpeg(file) : bareFlac(file, k.bare == Bare::OggFlac);
        };
        // Turn about, the best of five each: the machine is shared, and a change of load
        // between two series would show as a difference of the decoders.
        double bare = 1e300, mine = 1e300;
        for (int i = 0; i < 5; ++i) {
            bare = std::min(bare, bareRun());
            mine = std::min(mine, ours(file));
        }
        if (bare <= 0 || mine <= 0) {
            std::fprintf(stderr, "bench_kinds: %s did not decode\n", k.name);
            status = 1;
            continue;
        }
        std::printf("# %s: bare %.0fx real time, our decoder %.0fx\n", k.name, kSeconds / bare, kSeconds / mine);
        figure((std::string(k.name) + "_render_vs_bare").c_str(), bare / mine, "ratio", ">=0.90");

        // Open, prepare (as the track's worker does before it plays) and the first block.
        double first = 1e300;
        for (int i = 0; i < 3; ++i) {
            const auto t = Clock::now();
            auto d = audio::openSampled(file, 44100);
            std::vector<float> block(2 * 1024);
            if (!d || !d->prepare() || d->read(block.data(), 1024) != 1024) {
                first = -1;
                break;
            }
            first = std::min(first, msSince(t));
        }
        if (first < 0) {
            std::fprintf(stderr, "bench_kinds: %s gave no first block\n", k.name);
            status = 1;
            continue;
        }
        figure((std::string(k.name) + "_first_frame").c_str(), first, "ms", "<=20");
    }
    return status;
}
