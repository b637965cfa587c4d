// Speed of the decoders for FLAC, Ogg Vorbis, Opus and AAC (M4A), one figure a line:
// our decoder's render rate against the bare library loop over the same frames (FLAC also
// against libsndfile's, which decoded it before libFLAC did), the first
// frame after open and play, and a seek to 59:00 in an hour-long file. The hour-long files
// are encoded here from a minute of music-like sound (about a minute of encoding in all).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <FLAC/stream_decoder.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "SampledDecoder.h"
#include "SoundFixtures.h"

using namespace zet;
using bench::Clock;
using bench::figure;
using bench::msSince;

namespace {

// Every timed loop below stops after this many frames: 48000 × 600 = 28,800,000 frames, ten
// minutes at the fixtures' 48 kHz, which is why main divides 600 by the seconds to print a
// real-time factor.
constexpr std::int64_t kRenderFrames = 48000LL * 600;  // ten minutes

// Frames our decoder gives at the file's own rate (no resampling), in seconds.
double ours(const std::string& path, int rate) {
    // The clock starts before open, so opening and prepare count in the time; -1 means the file
    // did not open or prepare.
    const auto t = Clock::now();
    auto d = audio::openSampled(path, rate);
    if (!d || !d->prepare()) return -1;
    std::vector<float> buf(2 * 4096);
    std::int64_t done = 0;
    // Reads in whole 4096-frame blocks, so it can go slightly past the limit: 28,800,000 / 4096 =
    // 7031.25, so 7032 blocks and 28,803,072 frames.
    while (done < kRenderFrames) {
        const std::size_t n = d->read(buf.data(), 4096);
        if (n == 0) break;
        done += static_cast<std::int64_t>(n);
    }
    return msSince(t) / 1000.0;
}

// Serves as Opus's bare loop and as the second FLAC comparison; -1 when libsndfile cannot open the
// file.
double bareSndfile(const std::string& path) {
    const auto t = Clock::now();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    // sf_readf_float counts in frames and writes all of the file's channels interleaved, so the
    // buffer holds 4096 frames of info.channels samples.
    std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
    std::int64_t done = 0;
    sf_count_t n;
    while (done < kRenderFrames && (n = sf_readf_float(f, buf.data(), 4096)) > 0) done += n;
    sf_close(f);
    return msSince(t) / 1000.0;
}

// libFLAC's own loop, giving the interleaved floats any player makes of its integers.
double bareFlac(const std::string& path) {
    const auto t = Clock::now();
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    struct Sink {
        std::vector<float> out;
        std::int64_t done = 0;
    } sink;
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const buffer[], void* self) {
        auto* s = static_cast<Sink*>(self);
        // Maps the frame's integers to ±1: at 16 bits, 1 << 15 gives a scale of 1/32768.
        const float scale = 1.0f / static_cast<float>(std::int64_t{1} << (f->header.bits_per_sample - 1));
        // FLAC frames can differ in blocksize, so the buffer is resized for each frame; only two
        // channels are read, as the fixtures are stereo.
        s->out.resize(2 * f->header.blocksize);
        for (unsigned i = 0; i < f->header.blocksize; ++i)
            for (unsigned c = 0; c < 2; ++c) s->out[2 * i + c] = static_cast<float>(buffer[c][i]) * scale;
        s->done += f->header.blocksize;
        // Aborting once the limit is reached ends process_until_end_of_stream, so only ten minutes
        // are timed here, as in the other loops.
        return s->done < kRenderFrames ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    };
    // The init call takes an error callback; decode errors are ignored here.
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    if (!d || FLAC__stream_decoder_init_file(d, path.c_str(), write, nullptr, error, &sink) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return -1;
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return msSince(t) / 1000.0;
}

// ov_read_float gives up to 4096 frames per call as per-channel pointers into the library's own
// buffers, so this loop makes no interleaved copy.
double bareVorbis(const std::string& path) {
    const auto t = Clock::now();
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return -1;
    std::int64_t done = 0;
    float** pcm;
    int section;
    long n;
    while (done < kRenderFrames && (n = ov_read_float(&vf, &pcm, 4096, &section)) > 0) done += n;
    ov_clear(&vf);
    return msSince(t) / 1000.0;
}

// Used for AAC; the decoder is held to one thread, and each output frame is read as planar float
// channels 0 and 1, at most 4096 samples of it.
double bareFfmpeg(const std::string& path) {
    const auto t = Clock::now();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t done = 0;
    std::vector<float> out(2 * 4096);
    // Ends at the frame limit or at end of file; packets of other streams are skipped without
    // decoding.
    while (done < kRenderFrames && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0)
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // The same interleaving to float any player does.
                for (int i = 0; i < frame->nb_samples && i < 4096; ++i)
                    for (int c = 0; c < 2; ++c) out[2 * i + c] = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                done += frame->nb_samples;
            }
        // Each packet is unreferenced so pkt can be refilled by the next av_read_frame.
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return msSince(t) / 1000.0;
}

// Smallest result of `runs` calls; starting at 1e300 makes the first result always win.
template <class F>
double best(int runs, F f) {
    double b = 1e300;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

// A 220 Hz tone on the left and 330 Hz on the right at 0.3, plus noise in [-0.05, 0.05) from a
// linear congruential generator whose seed advances with each call.
testing::SampleFn music(int rate) {
    return [rate, seed = 12345u](std::int64_t i, int c) mutable {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        return 0.3f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * i / rate)) + 0.1f * noise;
    };
}

// Output is discarded; true only for exit status 0, which for a pipeline is the status of its last
// command.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

int main() {
    av_log_set_level(AV_LOG_QUIET);
    testing::TempDir dir;
    const std::string minute = dir.file("minute.wav");
    // One minute of 48 kHz stereo 16-bit sound, the source of every hour-long file.
    if (!testing::writeSound(minute, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 60, music(48000))) return 1;
    // An hour: the minute looped 60 times into each encoder.
    const std::string loop = "ffmpeg -nostdin -loglevel error -y -stream_loop 59 -i '" + minute + "' ";
    // A format's fixture: the shell command that encodes it and the bare library loop it is
    // compared with.
    struct Format {
        const char* name;
        std::string file;
        std::string encode;
        double (*bare)(const std::string&);
    };
    // -stream_loop 59 plays the minute 60 times, giving 3600 s.
    const Format formats[] = {
        {"flac", dir.file("hour.flac"), loop + "-c:a flac '" + dir.file("hour.flac") + "'", bareFlac},
        {"vorbis", dir.file("hour.ogg"), loop + "-f wav - | oggenc -Q -q 4 -o '" + dir.file("hour.ogg") + "' -", bareVorbis},
        {"opus", dir.file("hour.opus"), loop + "-f wav - | opusenc --quiet --bitrate 128 - '" + dir.file("hour.opus") + "'",
         bareSndfile},
        {"aac", dir.file("hour.m4a"), loop + "-c:a aac -b:a 192k '" + dir.file("hour.m4a") + "'", bareFfmpeg},
    };
    // Any encode or decode failure returns 1 at once, so later formats are not measured.
    for (const Format& f : formats) {
        if (!run(f.encode)) {
            std::fprintf(stderr, "bench_formats: could not make the %s file\n", f.name);
            return 1;
        }
        // This untimed pass also makes the timed runs start with the file already read once.
        ours(f.file, 48000);  // into the page cache
        const double bare = best(3, [&] { return f.bare(f.file); });
        const double mine = best(3, [&] { return ours(f.file, 48000); });
        std::printf("# %s: bare %.0fx real time, our decoder %.0fx\n", f.name, 600 / bare, 600 / mine);
        // Above 1 means our decoder took less time than the bare loop.
        figure((std::string(f.name) + "_render_vs_bare").c_str(), bare / mine, "ratio", ">=0.90");
        if (std::string(f.name) == "flac") {
            // libsndfile played FLAC before libFLAC did: no slower than it was.
            const double sndfile = best(3, [&] { return bareSndfile(f.file); });
            std::printf("# flac: libsndfile %.0fx real time\n", 600 / sndfile);
            figure("flac_render_vs_libsndfile", sndfile / mine, "ratio", ">=0.90");
            // The same hour as a streaming encoder leaves it, without a total length: the
            // worker measures it before the first frame.
            std::string bytes = testing::readBytes(f.file);
            // Clears the low four bits of byte 21 and bytes 22 to 25, the 36-bit total-sample
            // count of FLAC's stream info, where 0 means unknown.
            bytes[21] = static_cast<char>(bytes[21] & 0xF0);
            for (std::size_t k = 22; k < 26; ++k) bytes[k] = 0;
            const std::string lengthless = dir.file("lengthless.flac");
            testing::writeBytes(lengthless, bytes);
            // Each run reopens the file, so every timing includes open, prepare and measuring the
            // length.
            double first = 1e300;
            for (int i = 0; i < 3; ++i) {
                const auto t = Clock::now();
                auto d = audio::openSampled(lengthless, 48000);
                std::vector<float> block(2 * 1024);
                // The length must already read exactly 3,600,000 ms after the first block; any
                // miss ends the program with 1.
                if (!d || !d->prepare() || d->read(block.data(), 1024) != 1024 || d->lengthMs() != 3600 * 1000) return 1;
                first = std::min(first, msSince(t));
            }
            figure("flac_no_length_first_frame", first, "ms", "<=20");
        }

        // Open, prepare (as the track's worker does before it plays) and the first block.
        auto t = Clock::now();
        double first = 1e300;
        for (int i = 0; i < 3; ++i) {
            t = Clock::now();
            // Opening at 44100 Hz makes the decoder resample the 48 kHz file, so the first block
            // includes resampler setup.
            auto d = audio::openSampled(f.file, 44100);
            std::vector<float> block(2 * 1024);
            if (!d || !d->prepare() || d->read(block.data(), 1024) != 1024) return 1;
            first = std::min(first, msSince(t));
        }
        figure((std::string(f.name) + "_first_frame").c_str(), first, "ms", "<=20");

        double seek = 1e300;
        for (int i = 0; i < 3; ++i) {
            // The timer starts only after prepare, so the figure covers the seek to 3,540,000 ms
            // and one 1024-frame read.
            auto d = audio::openSampled(f.file, 44100);
            std::vector<float> block(2 * 1024);
            if (!d || !d->prepare()) return 1;
            t = Clock::now();
            // A failed seek or a short read ends the program with 1.
            if (!d->seekMs(59 * 60 * 1000) || d->read(block.data(), 1024) != 1024) return 1;
            seek = std::min(seek, msSince(t));
        }
        figure((std::string(f.name) + "_seek_59min").c_str(), seek, "ms", "<=20");
    }
    return 0;
}
