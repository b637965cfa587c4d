// ReplayGain that raises the level where no peak is known (no peak tag, an R128 gain, the
// pre-amp) goes through the decoder's look-ahead limiter: the peak stays under -0.1 dBFS and
// a loud sine stays a clean sine; a level that stays under full scale passes bit for bit, on
// time and with its length. A 5.1 fold-down as loud as FFmpeg's, limited where it adds up
// beyond full scale. The limiter itself on bursts fed in odd pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Limiter.h"
#include "ReplayGain.h"
#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;

namespace {

std::vector<float> readAll(audio::Decoder& d) {
    std::vector<float> out, block(2 * 777);
    for (;;) {
        const std::size_t got = d.read(block.data(), 777);
        if (got == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return out;
}

std::unique_ptr<audio::Decoder> open(const std::string& path, int rate) {
    auto d = audio::openSampled(path, rate);
    if (d && !d->prepare()) return nullptr;
    return d;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

double peakDbfs(const std::vector<float>& x) {
    float top = 0;
    for (float v : x) top = std::max(top, std::fabs(v));
    return 20 * std::log10(std::max(top, 1e-20f));
}

struct GainRestore {
    ~GainRestore() { audio::setReplayGain({}); }
};

// The file's own encoders write the gain: a FLAC track gain without a peak, an Opus R128
// gain (never with a peak), an untagged WAV under a pre-amp. Each at the output's rate and
// through the resampler.
struct LoudCase {
    const char* name;
    const char* ext;
    double preampDb;
    int outRate;
};

std::string makeLoud(const fx::TempDir& dir, const LoudCase& c, double amp, std::int64_t frames) {
    const std::string wav = dir.file(std::string(c.name) + "-src.wav");
    const std::string path = dir.file(std::string(c.name) + "." + c.ext);
    if (!fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, frames,
                        fx::tone(1000, 48000, static_cast<float>(amp))))
        return {};
    const std::string ext = c.ext;
    if (ext == "wav") return run("cp " + q(wav) + " " + q(path)) ? path : "";
    if (ext == "flac")
        return run("flac -s -f -T 'REPLAYGAIN_TRACK_GAIN=+10.00 dB' -o " + q(path) + " " + q(wav)) ? path : "";
    // R128 gains count from -23 LUFS, 5 dB below ReplayGain's reference: (10 - 5) * 256.
    return run("opusenc --quiet --bitrate 256 --comment R128_TRACK_GAIN=1280 " + q(wav) + " " + q(path)) ? path : "";
}

const LoudCase kLoud[] = {
    {"flac-track-gain", "flac", 0, 48000},
    {"flac-resampled", "flac", 0, 44100},
    {"opus-r128", "opus", 0, 48000},
    {"wav-preamp", "wav", 10, 48000},
};

TEST(LimitedGain, TenDecibelsOnAFullSineNeitherClipsNorDistorts) {
    GainRestore restore;
    fx::TempDir dir;
    const std::int64_t frames = 48000;
    for (const LoudCase& c : kLoud) {
        SCOPED_TRACE(c.name);
        const std::string path = makeLoud(dir, c, std::pow(10.0, -1 / 20.0), frames);  // -1 dBFS
        if (path.empty()) {
            std::printf("skipped %s: its encoder is missing\n", c.name);
            continue;
        }
        audio::setReplayGain({audio::ReplayGainMode::Off, 0.0});
        auto plain = open(path, c.outRate);
        ASSERT_TRUE(plain);
        const auto before = readAll(*plain);
        audio::setReplayGain({audio::ReplayGainMode::Track, c.preampDb});
        auto loud = open(path, c.outRate);
        ASSERT_TRUE(loud);
        const auto out = readAll(*loud);
        EXPECT_EQ(out.size(), before.size()) << "the limiter keeps every frame";
        const double peak = peakDbfs(out);
        const double thd = fx::thdNDb(fx::channel(out, 2), c.outRate, 1000);
        std::printf("%s: peak %.3f dBFS, THD+N %.1f dB, level %.2f dBFS\n", c.name, peak, thd,
                    fx::levelDbfs(fx::channel(out, 2)));
        EXPECT_LE(peak, -0.1);
        EXPECT_LE(thd, -40.0);
        // As loud as it can be: the sine fills the room under the ceiling.
        EXPECT_GE(fx::levelDbfs(fx::channel(out, 2)), -0.6);
    }
}

// A gain that keeps the sound under full scale: the frames are the plain decode's times the
// factor, bit for bit and on the same frame (the look-ahead adds no delay), to the end.
TEST(LimitedGain, UnderFullScaleEveryFramePassesUntouched) {
    GainRestore restore;
    fx::TempDir dir;
    for (const LoudCase& c : kLoud) {
        SCOPED_TRACE(c.name);
        const std::string path = makeLoud(dir, c, 0.1, 48000 + 77);  // -20 dBFS: +10 dB stays under
        if (path.empty()) continue;
        audio::setReplayGain({audio::ReplayGainMode::Off, 0.0});
        auto plain = open(path, c.outRate);
        ASSERT_TRUE(plain);
        const auto before = readAll(*plain);
        audio::setReplayGain({audio::ReplayGainMode::Track, c.preampDb});
        auto loud = open(path, c.outRate);
        ASSERT_TRUE(loud);
        const auto out = readAll(*loud);
        ASSERT_EQ(out.size(), before.size());
        const float factor = static_cast<float>(std::pow(10.0, 10 / 20.0));
        std::size_t differ = 0;
        for (std::size_t i = 0; i < out.size(); ++i) differ += out[i] != before[i] * factor ? 1 : 0;
        EXPECT_EQ(differ, 0u);
        // After a seek too (against the plain decoder's same seek: a resampler starts afresh).
        ASSERT_TRUE(loud->seekMs(500));
        ASSERT_TRUE(plain->seekMs(500));
        std::vector<float> block(2 * 100), ref(2 * 100);
        ASSERT_EQ(loud->read(block.data(), 100), 100u);
        ASSERT_EQ(plain->read(ref.data(), 100), 100u);
        for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(block[i], ref[i] * factor) << i;
    }
}

// A resampled track held for a gapless join: the frames before the held tail all come out
// first (the limiter holds none of them back when the tail goes to the next track).
TEST(LimitedGain, NothingIsHeldBackBehindAJoin) {
    GainRestore restore;
    fx::TempDir dir;
    const std::string path = dir.file("x.wav");
    ASSERT_TRUE(fx::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, fx::tone(1000, 44100, 0.9f)));
    auto count = [&](double preamp) {
        audio::setReplayGain({audio::ReplayGainMode::Track, preamp});
        auto d = open(path, 48000);
        EXPECT_TRUE(d);
        if (!d) return std::size_t{0};
        d->holdTail();
        const std::size_t n = readAll(*d).size() / 2;
        EXPECT_TRUE(d->tailHeld());
        return n;
    };
    EXPECT_EQ(count(6.0), count(0.0));
}

// 5.1 folds to stereo at the level FFmpeg folds at (front 1, centre and surrounds -3 dB, no
// LFE); where the channels add up beyond full scale the limiter keeps the sum under it.
TEST(FoldDown, AsLoudAsFfmpegYetNeverClips) {
    fx::TempDir dir;
    struct Case {
        double amp;       // the sine's amplitude on each of the six channels
        bool overFull;    // front + centre + surround pass full scale
    };
    for (const Case c : {Case{0.1, false}, Case{0.5, true}}) {
        SCOPED_TRACE(c.amp);
        const std::string path = dir.file("six-" + std::to_string(c.overFull) + ".wav");
        ASSERT_TRUE(fx::writeSound(path, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 6, 48000,
                                   fx::tone(1000, 48000, static_cast<float>(c.amp))));
        auto d = open(path, 48000);
        ASSERT_TRUE(d);
        const auto out = readAll(*d);
        ASSERT_EQ(out.size(), 2u * 48000);
        const double level = fx::levelDbfs(fx::channel(out, 2));
        const double expected = 20 * std::log10(c.amp * (1 + 2 * 0.70710678));
        std::printf("5.1 at %.2f: level %.2f dBFS (the coefficients' %.2f), peak %.3f dBFS\n", c.amp, level, expected,
                    peakDbfs(out));
        EXPECT_LE(peakDbfs(out), -0.1);
        EXPECT_LE(fx::thdNDb(fx::channel(out, 2), 48000, 1000), -40.0);
        if (c.overFull) {
            EXPECT_GE(level, -0.6) << "limited, not scaled down";
            continue;
        }
        EXPECT_NEAR(level, expected, 0.05);
        const std::string raw = dir.file("ffmpeg.f32");
        if (!run("ffmpeg -nostdin -loglevel error -y -i " + q(path) + " -ac 2 -f f32le -c:a pcm_f32le " + q(raw))) {
            std::printf("ffmpeg missing: not compared\n");
            continue;
        }
        const std::string bytes = fx::readBytes(raw);
        std::vector<float> theirs(bytes.size() / sizeof(float));
        std::memcpy(theirs.data(), bytes.data(), theirs.size() * sizeof(float));
        const double ffmpeg = fx::levelDbfs(fx::channel(theirs, 2));
        std::printf("FFmpeg's fold-down: %.2f dBFS\n", ffmpeg);
        EXPECT_NEAR(level, ffmpeg, 0.1);
    }
}

// The limiter alone: bursts far over the ceiling out of silence, fed in odd pieces in place;
// every frame comes out, in order, none over the ceiling, and silence stays silence.
TEST(Limiter, BurstsOutOfSilenceStayUnderTheCeiling) {
    const int rate = 48000;
    std::vector<float> in(2 * 9000, 0.0f);
    for (std::size_t i = 3000; i < 3480; ++i) {  // 10 ms at +12 dBFS
        in[2 * i] = 4.0f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
        in[2 * i + 1] = -in[2 * i];
    }
    in[2 * 6000] = 30.0f;  // one lone sample, far over
    audio::Limiter limiter(rate);
    ASSERT_LE(limiter.lookahead(), static_cast<std::size_t>(rate / 200));  // at most 5 ms
    std::vector<float> buf = in, out;
    std::size_t at = 0, piece = 1;
    while (at < 9000) {
        const std::size_t n = std::min<std::size_t>(piece, 9000 - at);
        const std::size_t made = limiter.process(buf.data() + 2 * at, n, buf.data() + 2 * at);
        out.insert(out.end(), buf.begin() + static_cast<std::ptrdiff_t>(2 * at),
                   buf.begin() + static_cast<std::ptrdiff_t>(2 * (at + made)));
        at += n;
        piece = piece * 3 % 1001 + 1;
    }
    limiter.finish();
    std::vector<float> tail(2 * 1000);
    const std::size_t rest = limiter.pull(tail.data(), 1000);
    out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(2 * rest));
    EXPECT_TRUE(limiter.idle());
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i]), audio::Limiter::kCeiling) << i;
        // The same sign and shape: only the gain moves, never above 1.
        if (in[i] != 0) {
            ASSERT_GT(out[i] / in[i], 0.0f) << i;
        }
        ASSERT_LE(std::fabs(out[i]), std::fabs(in[i])) << i;
    }
    // Before the first burst's look-ahead and long after the last: untouched.
    for (std::size_t i = 0; i < 2 * 2800; ++i) ASSERT_EQ(out[i], in[i]);
    EXPECT_NEAR(out[2 * 6000], audio::Limiter::kCeiling, 1e-4);
}

TEST(ReplayGainPlan, LimitsOnlyWhatNoPeakCaps) {
    using M = audio::ReplayGainMode;
    tags::ReplayGainTags loud;
    loud.trackGainDb = 6.0;
    EXPECT_TRUE(audio::replayGainPlan(loud, {M::Track, 0}).limit);
    tags::ReplayGainTags capped = loud;
    capped.trackPeak = 0.9;
    EXPECT_FALSE(audio::replayGainPlan(capped, {M::Track, 0}).limit);
    EXPECT_NEAR(audio::replayGainPlan(capped, {M::Track, 0}).factor, 1 / 0.9, 1e-6);
    tags::ReplayGainTags quiet;
    quiet.trackGainDb = -3.0;
    EXPECT_FALSE(audio::replayGainPlan(quiet, {M::Track, 0}).limit);
    EXPECT_TRUE(audio::replayGainPlan({}, {M::Track, 3.0}).limit);    // the pre-amp
    EXPECT_FALSE(audio::replayGainPlan({}, {M::Track, -3.0}).limit);
    EXPECT_FALSE(audio::replayGainPlan(loud, {M::Off, 0}).limit);
}

}  // namespace
