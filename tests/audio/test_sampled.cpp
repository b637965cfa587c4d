// Decoders of sampled files: resampling quality and exact lengths, seeks that land where
// asked, the MPEG frame index (its scan, its cache, its cancelling), channel layouts and
// files that are broken in every way we could think of.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Mp3Fixtures.h"
#include "MpegIndex.h"
#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;
using audio::Decoder;
using audio::openSampled;

namespace {

// Everything the decoder gives, read in blocks of an odd size.
std::vector<float> readAll(Decoder& d, std::size_t limitFrames = std::size_t{1} << 26) {
    std::vector<float> out;
    std::vector<float> block(2 * 1001);
    while (out.size() / 2 < limitFrames) {
        const std::size_t got = d.read(block.data(), 1001);
        if (got == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return out;
}

std::vector<float> readFrames(Decoder& d, std::size_t frames) {
    std::vector<float> out(2 * frames);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t got = d.read(out.data() + 2 * done, frames - done);
        if (got == 0) break;
        done += got;
    }
    out.resize(2 * done);
    return out;
}

std::unique_ptr<Decoder> open(const std::string& path, int rate) {
    auto d = openSampled(path, rate);
    if (d && !d->prepare()) return nullptr;
    return d;
}

// A click of one sample at each of `at` (file frames) in silence.
fx::SampleFn clicks(std::vector<std::int64_t> at) {
    return [at](std::int64_t i, int) { return std::find(at.begin(), at.end(), i) != at.end() ? 0.9f : 0.0f; };
}

// Every MPEG test starts with no index cached and no scan running, and leaves none behind.
class Sampled : public ::testing::Test {
protected:
    void SetUp() override {
        audio::waitForSampledScans();
        audio::mpeg::clearCache();
    }
    void TearDown() override {
        audio::mpeg::setScanChunkHook(nullptr);
        audio::waitForSampledScans();
    }
    fx::TempDir dir;
};

// Holds every scanner at its first chunk of frames until released.
struct ScanGate {
    ScanGate() {
        audio::mpeg::setScanChunkHook([this] {
            std::unique_lock lk(mutex);
            ++waiting;
            cv.notify_all();
            cv.wait(lk, [this] { return open; });
        });
    }
    ~ScanGate() {
        audio::mpeg::setScanChunkHook(nullptr);
        release();
        audio::waitForSampledScans();  // no scanner is inside the hook any more
    }
    void awaitScanner() {
        std::unique_lock lk(mutex);
        cv.wait(lk, [this] { return waiting > 0; });
    }
    void release() {
        std::lock_guard lk(mutex);
        open = true;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;
    bool open = false;
};

struct RatePair {
    int fileRate;
    int outRate;
    double hz;
};

class Resampling : public Sampled, public ::testing::WithParamInterface<RatePair> {};

TEST_P(Resampling, SineComesOutCleanAndExactlyAsLong) {
    const auto [fileRate, outRate, hz] = GetParam();
    const std::string path = dir.file("sine.wav");
    const std::int64_t frames = fileRate * 2 + 37;
    ASSERT_TRUE(fx::writeWav(path, fileRate, 2, frames, fx::tone(hz, fileRate)));
    auto d = open(path, outRate);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->lengthMs(), frames * 1000 / fileRate);
    const auto out = readAll(*d);
    EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), (frames * outRate + fileRate / 2) / fileRate);
    for (std::size_t side : {0, 1}) {
        const double thdn = fx::thdNDb(fx::channel(out, 2, side), outRate, hz);
        EXPECT_LE(thdn, -90.0) << fileRate << " -> " << outRate << " at " << hz << " Hz, side " << side;
    }
    EXPECT_EQ(d->read(const_cast<float*>(out.data()), 1), 0u) << "ended stays ended";
}

INSTANTIATE_TEST_SUITE_P(RatePairs, Resampling,
                         ::testing::Values(RatePair{44100, 48000, 1000}, RatePair{44100, 48000, 10000},
                                           RatePair{48000, 44100, 1000}, RatePair{48000, 44100, 10000},
                                           RatePair{96000, 48000, 1000}, RatePair{96000, 48000, 15000},
                                           RatePair{22050, 48000, 1000}, RatePair{8000, 48000, 1000},
                                           RatePair{11025, 44100, 3000}, RatePair{48000, 48000, 1000}));

TEST_F(Sampled, ToneAboveTheOutputsRangeDoesNotFoldBack) {
    const std::string path = dir.file("high.wav");
    ASSERT_TRUE(fx::writeWav(path, 96000, 1, 96000 * 2, fx::tone(30000, 96000, 1.0f)));
    auto d = open(path, 48000);
    ASSERT_TRUE(d);
    const auto out = readAll(*d);
    ASSERT_EQ(out.size() / 2, 96000u);
    EXPECT_LE(fx::levelDbfs(fx::channel(out, 2)), -100.0);
}

class Seeking : public Sampled, public ::testing::WithParamInterface<RatePair> {};

// A seek makes the next frame the one at the asked time, and the rest of the track is
// exactly as long as it should be from there.
TEST_P(Seeking, LandsWhereAskedAndEndsOnTime) {
    const auto [fileRate, outRate, hz] = GetParam();
    (void)hz;
    const std::string path = dir.file("clicks.wav");
    const std::int64_t frames = fileRate * 20;
    const std::int64_t clickMs = 12345;
    ASSERT_TRUE(fx::writeWav(path, fileRate, 1, frames, clicks({fileRate * clickMs / 1000})));
    auto d = open(path, outRate);
    ASSERT_TRUE(d);
    for (const std::int64_t seekMs : {std::int64_t{12000}, std::int64_t{12300}, std::int64_t{1000}}) {
        ASSERT_TRUE(d->seekMs(seekMs));
        const auto out = readAll(*d);
        const auto left = fx::channel(out, 2);
        const double landedMs = seekMs + static_cast<double>(fx::peakIndex(left)) * 1000.0 / outRate;
        EXPECT_NEAR(landedMs, clickMs, 0.1) << "seek to " << seekMs;
        const double expected = static_cast<double>(frames) * outRate / fileRate - seekMs * outRate / 1000.0;
        EXPECT_NEAR(static_cast<double>(left.size()), expected, 1.0) << "seek to " << seekMs;
    }
}

// Decoding through a minute keeps time: a click near the end lands where it was.
TEST_P(Seeking, TimeKeepsOverAMinute) {
    const auto [fileRate, outRate, hz] = GetParam();
    (void)hz;
    const std::string path = dir.file("minute.wav");
    ASSERT_TRUE(fx::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, fileRate, 1, fileRate * 61,
                                    clicks({fileRate * 60})));
    auto d = open(path, outRate);
    ASSERT_TRUE(d);
    const auto left = fx::channel(readAll(*d), 2);
    EXPECT_NEAR(static_cast<double>(fx::peakIndex(left)) * 1000.0 / outRate, 60000.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, Seeking,
                         ::testing::Values(RatePair{44100, 48000, 0}, RatePair{48000, 44100, 0},
                                           RatePair{96000, 48000, 0}, RatePair{48000, 48000, 0}));

// Mono plays on both sides, stereo as it is, 5.1 folds down with the ITU coefficients
// (centre and surrounds at -3 dB, no LFE) at their own level.
TEST_F(Sampled, ChannelsBecomeStereo) {
    constexpr double k = 0.70710678;
    struct Case {
        int channels;
        double left, right;
    };
    // Channel c holds the constant (c == 1 ? -2 : c + 1) / 16: L 1/16, R -2/16, C 3/16, LFE 4/16,
    // Ls 5/16, Rs 6/16 in the WAV order (each exact in 16 bits).
    constexpr double u = 1.0 / 16;
    for (const Case c : {Case{1, u, u}, Case{2, u, -2 * u},
                         Case{6, u + k * 3 * u + k * 5 * u, -2 * u + k * 3 * u + k * 6 * u}}) {
        const std::string path = dir.file("ch" + std::to_string(c.channels) + ".wav");
        ASSERT_TRUE(fx::writeWav(path, 48000, c.channels, 4800,
                                      [](std::int64_t, int k) { return (k == 1 ? -2.0f : float(k + 1)) / 16; }));
        auto d = open(path, 48000);
        ASSERT_TRUE(d);
        const auto out = readAll(*d);
        ASSERT_EQ(out.size(), 2u * 4800);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            ASSERT_NEAR(out[i], c.left, 1e-6) << c.channels << " channels";
            ASSERT_NEAR(out[i + 1], c.right, 1e-6) << c.channels << " channels";
        }
    }
}

TEST_F(Sampled, RefusesWhatHoldsNoSound) {
    EXPECT_FALSE(openSampled(dir.file("missing.wav"), 48000));
    EXPECT_FALSE(openSampled(dir.dir(), 48000));
    const std::string fifo = dir.file("fifo.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(openSampled(fifo, 48000)) << "a FIFO would block";
    const std::string shortWav = dir.file("short.wav");
    ASSERT_TRUE(fx::writeWav(shortWav, 48000, 2, 47, fx::tone(440, 48000)));
    EXPECT_FALSE(openSampled(shortWav, 48000)) << "less than a millisecond";
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(fx::writeWav(empty, 48000, 2, 0, fx::tone(440, 48000)));
    EXPECT_FALSE(openSampled(empty, 48000));
    for (const char* name : {"zero.wav", "zero.mp3", "junk.wav", "junk.mp3", "junk.mp2", "id3only.mp3", "sync.mp1"}) {
        std::string bytes;
        const std::string n = name;
        if (n.rfind("junk", 0) == 0) bytes = std::string(5000, 'x');
        if (n == "id3only.mp3") bytes = std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0');
        if (n == "sync.mp1") bytes = std::string(4000, '\xff');
        fx::writeBytes(dir.file(name), bytes);
        EXPECT_FALSE(openSampled(dir.file(name), 48000)) << name;
    }
    const std::string wav = dir.file("ok.wav");
    ASSERT_TRUE(fx::writeWav(wav, 44100, 2, 4410, fx::tone(440, 44100)));
    EXPECT_FALSE(openSampled(wav, 0)) << "no output rate";
}

// Files cut short or damaged after a valid start: whatever opens plays to an end, seeks
// anywhere, and never reads past what is there.
TEST_F(Sampled, BrokenFilesPlayWhatTheyHold) {
    const std::string wav = dir.file("src.wav"), mp3 = dir.file("src.mp3");
    ASSERT_TRUE(fx::writeWav(wav, 44100, 2, 44100, fx::tone(440, 44100)));
    ASSERT_TRUE(fx::writeMp3(mp3, 44100, 2, 44100, fx::tone(440, 44100)));
    const std::string wavBytes = fx::readBytes(wav), mp3Bytes = fx::readBytes(mp3);
    struct Case {
        std::string name, bytes;
    };
    std::string flipped = mp3Bytes;
    for (std::size_t i = 600; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
    const std::vector<Case> cases = {
        {"half.wav", wavBytes.substr(0, wavBytes.size() / 2)},
        {"header.wav", wavBytes.substr(0, 60)},
        {"half.mp3", mp3Bytes.substr(0, mp3Bytes.size() / 2)},
        {"flipped.mp3", flipped},
        {"wav.mp3", wavBytes},  // a WAV named .mp3 is still a WAV
        {"mp3.wav", mp3Bytes},
        {"junkfirst.mp3", std::string(300, '\0') + mp3Bytes},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        fx::writeBytes(path, c.bytes);
        for (int rate : {44100, 48000}) {
            auto d = open(path, rate);
            if (!d) continue;
            const auto out = readAll(*d);
            EXPECT_LE(out.size() / 2, static_cast<std::size_t>(rate) * 2) << c.name;
            d->seekMs(d->lengthMs() / 2);
            readFrames(*d, 5000);
            d->seekMs(d->lengthMs() + 1000);
            readFrames(*d, 5000);
        }
    }
    auto asWav = open(dir.file("wav.mp3"), 44100);
    ASSERT_TRUE(asWav);
    EXPECT_EQ(readAll(*asWav).size(), 2u * 44100);
}

// ---- MPEG -------------------------------------------------------------------------

// One second of near-silence (the encoder spends its lowest bitrate there) and then noisy
// music (its highest): a size-based guess at the length is far off.
fx::SampleFn quietThenLoud(int rate) {
    return [rate, seed = 7u](std::int64_t i, int c) mutable {
        seed = seed * 1664525u + 1013904223u;
        if (i < rate) return 0.0f;
        const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        return 0.3f * static_cast<float>(std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate)) + 0.4f * noise;
    };
}

// Frames a bare libmpg123 handle decodes from the file: the truth to compare with.
std::int64_t mpg123Samples(const std::string& path) {
    mpg123_handle* mh = audio::mpeg::newHandle();
    std::int64_t total = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
        std::vector<float> buf(8192);
        std::size_t bytes = 0;
        int r;
        while ((r = mpg123_read(mh, buf.data(), buf.size() * sizeof(float), &bytes)) == MPG123_OK ||
               r == MPG123_NEW_FORMAT)
            total += static_cast<std::int64_t>(bytes / 8);
        total += static_cast<std::int64_t>(bytes / 8);
    }
    mpg123_delete(mh);
    return total;
}

TEST_F(Sampled, VbrWithoutHeaderGetsItsExactLengthFromTheScan) {
    const std::string vbr = dir.file("vbr.mp3"), bare = dir.file("bare.mp3");
    ASSERT_TRUE(fx::writeVbrMp3(vbr, 44100, 2, 44100 * 6, quietThenLoud(44100)));
    const std::string frames = fx::bareMp3Frames(fx::readBytes(vbr));
    ASSERT_FALSE(frames.empty());
    fx::writeBytes(bare, frames);
    const std::int64_t truth = mpg123Samples(bare);
    ASSERT_GT(truth, 44100 * 5);
    const auto before = audio::mpeg::scanCounts();
    {
        ScanGate gate;
        auto d = openSampled(bare, 44100);
        ASSERT_TRUE(d);
        gate.awaitScanner();
        EXPECT_GT(d->lengthMs(), truth * 1000 / 44100 + 1000) << "the guess from the size is off (else this tests nothing)";
        gate.release();
        audio::waitForSampledScans();
        EXPECT_EQ(d->lengthMs(), truth * 1000 / 44100);
        ASSERT_TRUE(d->prepare());
        EXPECT_EQ(static_cast<std::int64_t>(readAll(*d).size() / 2), truth);
    }
    EXPECT_EQ(audio::mpeg::scanCounts().finished, before.finished + 1);
    // Through the resampler the whole file comes out as long as it should at the new rate.
    auto d = open(bare, 48000);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->lengthMs(), truth * 1000 / 44100) << "known at once: the index is cached";
    EXPECT_EQ(static_cast<std::int64_t>(readAll(*d).size() / 2), (truth * 48000 + 22050) / 44100);
    // A file with its header reports the same exact length before and after its scan.
    auto withHeader = openSampled(vbr, 44100);
    ASSERT_TRUE(withHeader);
    const std::int64_t headerMs = withHeader->lengthMs();
    audio::waitForSampledScans();
    EXPECT_EQ(withHeader->lengthMs(), headerMs);
    EXPECT_EQ(headerMs, mpg123Samples(vbr) * 1000 / 44100);
}

// A seek lands on the same samples whether the index is there yet or not, and with the
// index of another handle just as without.
TEST_F(Sampled, MpegSeeksMatchTheFullDecode) {
    const std::string src = dir.file("src.mp3"), path = dir.file("long.mp3");
    ASSERT_TRUE(fx::writeMp3(src, 44100, 2, 44100 * 10, quietThenLoud(44100)));
    ASSERT_TRUE(fx::repeatMp3(path, src, 3));  // 30 s, about 1150 frames, no header
    auto full = open(path, 44100);
    ASSERT_TRUE(full);
    const auto reference = readAll(*full);
    full.reset();
    audio::waitForSampledScans();
    audio::mpeg::clearCache();
    auto compareAt = [&](Decoder& d, std::int64_t ms, const char* what) {
        ASSERT_TRUE(d.seekMs(ms));
        const auto got = readFrames(d, 4096);
        const auto from = static_cast<std::size_t>((ms * 44100 + 500) / 1000 * 2);
        ASSERT_LE(from + got.size(), reference.size());
        ASSERT_EQ(got.size(), 2u * 4096);
        float worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - reference[from + i]));
        EXPECT_LT(worst, 1e-4f) << what << " at " << ms << " ms";
    };
    {
        ScanGate gate;  // the scan is held back: libmpg123's own seek
        auto d = open(path, 44100);
        ASSERT_TRUE(d);
        gate.awaitScanner();
        for (std::int64_t ms : {25000, 3000, 17777}) compareAt(*d, ms, "before the index");
        gate.release();
        audio::waitForSampledScans();
        for (std::int64_t ms : {25000, 3000, 17777, 0}) compareAt(*d, ms, "with the index");
    }
    const auto counts = audio::mpeg::scanCounts();
    auto again = open(path, 44100);
    ASSERT_TRUE(again);
    for (std::int64_t ms : {29000, 11111}) compareAt(*again, ms, "with the cached index");
    audio::waitForSampledScans();
    EXPECT_EQ(audio::mpeg::scanCounts().started, counts.started) << "the index is reused, not scanned again";
}

TEST_F(Sampled, ClosingStopsTheScanAndTheNextOpenScansAgain) {
    const std::string src = dir.file("src.mp3"), path = dir.file("long.mp3");
    ASSERT_TRUE(fx::writeMp3(src, 44100, 2, 44100 * 10, fx::tone(440, 44100)));
    ASSERT_TRUE(fx::repeatMp3(path, src, 2));
    const auto before = audio::mpeg::scanCounts();
    for (const bool viaCancel : {true, false}) {
        ScanGate gate;
        auto d = openSampled(path, 44100);
        ASSERT_TRUE(d);
        gate.awaitScanner();
        if (viaCancel) d->cancel();  // the track's close, before the worker destroys it
        d.reset();
        gate.release();
        audio::waitForSampledScans();
    }
    auto after = audio::mpeg::scanCounts();
    EXPECT_EQ(after.started, before.started + 2);
    EXPECT_EQ(after.cancelled, before.cancelled + 2);
    EXPECT_EQ(after.finished, before.finished);
    auto d = openSampled(path, 44100);
    ASSERT_TRUE(d);
    audio::waitForSampledScans();
    after = audio::mpeg::scanCounts();
    EXPECT_EQ(after.started, before.started + 3);
    EXPECT_EQ(after.finished, before.finished + 1);
}

TEST_F(Sampled, OneScanPerFileWhileSeveralAreOpen) {
    const std::string path = dir.file("a.mp3");
    ASSERT_TRUE(fx::writeMp3(path, 44100, 2, 44100 * 12, fx::tone(440, 44100)));
    const auto before = audio::mpeg::scanCounts();
    {
        ScanGate gate;
        auto first = openSampled(path, 44100);
        gate.awaitScanner();
        auto second = openSampled(path, 48000);
        ASSERT_TRUE(first && second);
        first.reset();  // the second still wants the scan
        gate.release();
        audio::waitForSampledScans();
        EXPECT_EQ(audio::mpeg::scanCounts().started, before.started + 1);
        EXPECT_EQ(audio::mpeg::scanCounts().finished, before.finished + 1);
    }
    // A changed file is scanned afresh.
    ASSERT_TRUE(fx::writeMp3(path, 44100, 2, 44100 * 13, fx::tone(440, 44100)));
    auto changed = openSampled(path, 44100);
    ASSERT_TRUE(changed);
    audio::waitForSampledScans();
    EXPECT_EQ(audio::mpeg::scanCounts().started, before.started + 2);
    EXPECT_NEAR(static_cast<double>(changed->lengthMs()), 13000.0, 30.0);
}

TEST_F(Sampled, MonoMpegPlaysOnBothSides) {
    const std::string path = dir.file("mono.mp3");
    ASSERT_TRUE(fx::writeMp3(path, 32000, 1, 32000, fx::tone(500, 32000)));
    auto d = open(path, 48000);
    ASSERT_TRUE(d);
    const auto out = readAll(*d);
    ASSERT_GT(out.size(), 2u * 40000);
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
    EXPECT_LE(fx::thdNDb(fx::channel(out, 2), 48000, 500), -40.0) << "still the tone";
}

}  // namespace

// Samples that are not numbers never come out: a float WAV holding NaN, +Inf and 1e30 plays
// finite at both common rates, resampled or not.
TEST_F(Sampled, NonFiniteSamplesBecomeSilence) {
    for (const int fileRate : {44100, 48000}) {
        const std::string path = dir.file("nan" + std::to_string(fileRate) + ".wav");
        ASSERT_TRUE(fx::writeWav(path, fileRate, 2, fileRate, [](std::int64_t i, int) {
            if (i % 100 == 10) return std::numeric_limits<float>::quiet_NaN();
            if (i % 100 == 20) return std::numeric_limits<float>::infinity();
            if (i % 100 == 30) return 1e30f;
            return 0.25f;
        }));
        auto d = open(path, 48000);
        ASSERT_TRUE(d);
        const auto out = readAll(*d);
        ASSERT_FALSE(out.empty());
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << fileRate;
    }
}
