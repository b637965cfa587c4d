// Sound quality and speed of the sampled-file path, printed one figure a line:
//   <name> <value> <unit> target <op><number>
// Lines starting with '#' are context, not figures. The quality figures are measured on what
// a Render function gives for a file: the file opened on the sound device, played as a track
// through the mixer and pulled from the output by hand.
// Fixtures (a 9-minute WAV with a click, a 10-minute and a 60-minute MP3) are made in a temp
// dir at start.
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchFigures.h"
#include "Mp3Fixtures.h"
#include "MpegIndex.h"
#include "SampledDecoder.h"
#include "AudioSink.h"
#include "MciDevice.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
using Clock = zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;

namespace {

// Receives blocks of interleaved stereo frames; false stops the rendering.
using FrameSink = std::function<bool(const float* frames, std::size_t count)>;
// Plays the file at `path` on an output at `rate` from `fromMs` (0: from the start, no seek)
// to its end, handing every frame to `sink`. False when the file does not play.
using Render = std::function<bool(const std::string& path, int rate, std::int64_t fromMs, const FrameSink& sink)>;

bool renderWithDecoder(const std::string& path, int rate, std::int64_t fromMs, const FrameSink& sink) {
    auto d = audio::openSampled(path, rate);
    if (!d || !d->prepare()) return false;
    if (fromMs > 0 && !d->seekMs(fromMs)) return false;
    std::vector<float> block(2 * 4096);
    while (const std::size_t got = d->read(block.data(), 4096))
        if (!sink(block.data(), got)) break;
    return true;
}

// The player's own way: the sound device opens the file as a track, the mixer mixes it and
// the output (a capture sink, pulled as fast as the worker reads) takes what is heard.
bool renderThroughDevice(const std::string& path, int rate, std::int64_t fromMs, const FrameSink& sink) {
    audio::AudioOutput output(std::make_unique<audio::CaptureSink>(rate));
    mci::MciDevice device(output);
    auto& capture = static_cast<audio::CaptureSink&>(output.sink());
    std::string reply;
    auto send = [&](const std::string& c) {
        reply.assign(255, '\0');
        return device.mciSendString(c, reply, 255);
    };
    if (send("open \"" + path + "\" alias a") != 0) return false;
    if (fromMs > 0 && send("seek a to " + std::to_string(fromMs)) != 0) return false;
    send("play a");
    bool more = true;
    while (more && send("status a mode") == 0 && reply.compare(0, 7, "playing") == 0) {
        capture.pull(4096);
        more = sink(capture.captured().data(), capture.captured().size() / 2);
        capture.clear();
    }
    send("close a");
    return true;
}

// Left channel of the whole rendering.
std::vector<double> renderLeft(const Render& render, const std::string& path, int rate) {
    std::vector<double> left;
    render(path, rate, 0, [&](const float* f, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) left.push_back(f[2 * i]);
        return true;
    });
    return left;
}

double thdN(const Render& render, const std::string& dir, int fileRate, int outRate, double hz) {
    const std::string path = dir + "/sine.wav";
    testing::writeWav(path, fileRate, 2, fileRate * 3, testing::tone(hz, fileRate));
    return testing::thdNDb(renderLeft(render, path, outRate), outRate, hz);
}

double aliasLevel(const Render& render, const std::string& dir) {
    const std::string path = dir + "/high.wav";
    testing::writeWav(path, 96000, 1, 96000 * 3, testing::tone(30000, 96000, 1.0f));
    return testing::levelDbfs(renderLeft(render, path, 48000));
}

// Where the loudest frame at or after `fromMs` lands, in ms from the start.
double markerAt(const Render& render, const std::string& path, int rate, std::int64_t fromMs) {
    std::int64_t at = 0, best = 0;
    float peak = -1;
    render(path, rate, fromMs, [&](const float* f, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++at)
            if (std::fabs(f[2 * i]) > peak) peak = std::fabs(f[2 * i]), best = at;
        return true;
    });
    return static_cast<double>(fromMs) + static_cast<double>(best) * 1000.0 / rate;
}

// Seconds to decode the whole MP3 with a bare libmpg123 loop, the fastest it can go.
double bareSeconds(const std::string& path) {
    const auto t = Clock::now();
    mpg123_handle* mh = audio::mpeg::newHandle();
    mpg123_open(mh, path.c_str());
    std::vector<float> buf(2 * 4096);
    std::size_t bytes = 0;
    int r;
    while ((r = mpg123_read(mh, buf.data(), buf.size() * sizeof(float), &bytes)) == MPG123_OK || r == MPG123_NEW_FORMAT) {
    }
    mpg123_delete(mh);
    return msSince(t) / 1000.0;
}

double decoderSeconds(const std::string& path, int rate) {
    const auto t = Clock::now();
    renderWithDecoder(path, rate, 0, [](const float*, std::size_t) { return true; });
    return msSince(t) / 1000.0;
}

template <class F>
double best(int runs, F f) {
    double b = 1e300;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

// A tone with some noise, so that the encoder spends a music-like bitrate on it.
testing::SampleFn music(int rate) {
    return [rate, seed = 12345u](std::int64_t i, int c) mutable {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        return 0.3f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * i / rate)) + 0.1f * noise;
    };
}

}  // namespace

int main() {
    testing::TempDir dir;
    const Render render = renderThroughDevice;

    struct Pair {
        const char* name;
        int fileRate, outRate;
        double hz;
    };
    for (const Pair p : {Pair{"thdn_44k1_to_48k_1khz", 44100, 48000, 1000}, Pair{"thdn_44k1_to_48k_10khz", 44100, 48000, 10000},
                         Pair{"thdn_48k_to_44k1_1khz", 48000, 44100, 1000}, Pair{"thdn_48k_to_44k1_10khz", 48000, 44100, 10000}})
        figure(p.name, thdN(render, dir.dir(), p.fileRate, p.outRate, p.hz), "dB", "<=-90");
    figure("alias_30khz_96k_to_48k", aliasLevel(render, dir.dir()), "dBFS", "<=-100");

    // A click at 540 s of a 44.1 kHz file on a 48 kHz output, played through and seeked to.
    const std::string clickWav = dir.file("click.wav");
    testing::writeSound(clickWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100 * 541,
                        [](std::int64_t i, int) { return i == 44100LL * 540 ? 0.9f : 0.0f; });
    auto t = Clock::now();
    figure("marker_540s_played_error", std::fabs(markerAt(render, clickWav, 48000, 0) - 540000.0), "ms", "<=1");
    std::printf("# played 541 s at 44.1 -> 48 kHz in %.0f ms\n", msSince(t));
    figure("marker_540s_seeked_error", std::fabs(markerAt(render, clickWav, 48000, 539000) - 540000.0), "ms", "<=1");

    // MP3 decoding: one encoded minute repeated.
    const std::string minute = dir.file("minute.mp3"), ten = dir.file("ten.mp3"), hour = dir.file("hour.mp3");
    if (!testing::writeMp3(minute, 44100, 2, 44100 * 60, music(44100)) || !testing::repeatMp3(ten, minute, 10) ||
        !testing::repeatMp3(hour, minute, 60)) {
        std::fprintf(stderr, "bench_audio: could not make the MP3 fixtures\n");
        return 1;
    }
    bareSeconds(ten);  // into the page cache
    const double bare = best(3, [&] { return bareSeconds(ten); });
    const double ours = best(3, [&] { return decoderSeconds(ten, 44100); });
    audio::waitForSampledScans();
    const double resampled = best(2, [&] { return decoderSeconds(ten, 48000); });
    audio::waitForSampledScans();
    std::printf("# 10-minute MP3: bare libmpg123 %.0fx real time, decoder %.0fx, decoder at 48 kHz %.0fx\n", 600 / bare,
                600 / ours, 600 / resampled);
    figure("mp3_decode_speed_vs_bare", bare / ours, "ratio", ">=0.90");

    // Far seeks in an hour-long MP3: before its index exists, and after closing and
    // reopening (as Pause then Play does).
    audio::mpeg::clearCache();
    {
        auto d = audio::openSampled(hour, 48000);
        d->prepare();
        t = Clock::now();
        d->seekMs(50 * 60 * 1000);
        std::printf("# hour-long MP3: far seek before the index %.2f ms\n", msSince(t));
        audio::waitForSampledScans();
    }
    t = Clock::now();
    {
        auto d = audio::openSampled(hour, 48000);
        d->prepare();
        d->seekMs(50 * 60 * 1000);
        std::vector<float> block(2 * 1024);
        d->read(block.data(), 1024);
        figure("mp3_hour_reopen_far_seek", msSince(t), "ms", "<5");
    }
    t = Clock::now();
    audio::mpeg::clearCache();
    {
        auto d = audio::openSampled(hour, 48000);
        audio::waitForSampledScans();
    }
    std::printf("# hour-long MP3: frame scan %.0f ms (background)\n", msSince(t));
    return 0;
}
