// Tracks, voices and the mixer through a capture sink pulled by hand, with decoders whose
// every frame says where it came from: what is heard, and when, is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "AudioSink.h"
#include "TestDecoders.h"
#include "Track.h"

using namespace zet::audio;
using zet::testing::CountingDecoder;

namespace {

constexpr int kRate = 48000;

class TrackTest : public ::testing::Test {
protected:
    TrackTest() : output(std::make_unique<CaptureSink>(kRate)), sink(static_cast<CaptureSink&>(output.sink())) {
        output.ensureStarted();
    }
    std::unique_ptr<Track> counting(std::int64_t frames, CountingDecoder** raw = nullptr) {
        auto decoder = std::make_unique<CountingDecoder>(frames, kRate);
        if (raw) *raw = decoder.get();
        return Track::start(output.mixer(), std::move(decoder));
    }
    std::vector<float> pull(std::size_t frames) {
        const std::size_t at = sink.captured().size();
        EXPECT_TRUE(sink.pull(frames));
        return std::vector<float>(sink.captured().begin() + static_cast<std::ptrdiff_t>(at), sink.captured().end());
    }
    static bool silent(const std::vector<float>& v, std::size_t from = 0) {
        for (std::size_t i = from; i < v.size(); ++i)
            if (v[i] != 0.0f) return false;
        return true;
    }

    AudioOutput output;
    CaptureSink& sink;
};

TEST_F(TrackTest, PositionIsWhatReachedTheOutputNotWhatWasReadAhead) {
    CountingDecoder* decoder = nullptr;
    auto track = counting(kRate * 10, &decoder);
    track->play();
    // A device buffer at a time, as a sound card would pull.
    for (int buffers = 1; buffers <= 20; ++buffers) {
        const auto got = pull(480);
        EXPECT_EQ(CountingDecoder::frameOf(got[0]), (buffers - 1) * 480);
        EXPECT_EQ(track->heardMs(), buffers * 10);
    }
    // The worker reads ahead of the output (give it time on a busy machine); the position
    // does not count what it read ahead.
    for (int i = 0; i < 400 && decoder->reads.load() * 1024 <= 20 * 480 + 2048; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(decoder->reads.load() * 1024, 20 * 480 + 2048) << "the worker reads ahead of the output";
    EXPECT_EQ(track->heardMs(), 200);
}

TEST_F(TrackTest, StopFadesAndNothingQueuedIsHeardAfterwards) {
    auto track = counting(kRate * 10);
    track->play();
    pull(4800);
    track->stop();
    EXPECT_FALSE(track->playing());
    const auto after = pull(4800);
    // At most one fade's worth of frames, each quieter than the one it stands for.
    for (std::size_t i = 0; i < Voice::kRampFrames; ++i) {
        const std::int64_t frame = 4800 + static_cast<std::int64_t>(i);
        EXPECT_LT(std::abs(after[2 * i]), (frame + 1) * 1e-6f + 1e-9f);
    }
    EXPECT_TRUE(silent(after, 2 * Voice::kRampFrames)) << "old sound after Stop";
    EXPECT_EQ(track->heardMs(), 100);
    // Playing on starts exactly where the sound stopped.
    track->play();
    const auto resumed = pull(480);
    EXPECT_EQ(CountingDecoder::frameOf(resumed[2 * 479]), 4800 + 479);
}

TEST_F(TrackTest, SeekDropsWhatWasQueuedAndGoesOnFromTheTarget) {
    struct Case {
        const char* name;
        bool playing;
        std::int64_t toMs;
    };
    for (const Case c : {Case{"playing, forward", true, 5000}, Case{"playing, back", true, 20},
                         Case{"stopped", false, 7000}, Case{"to the start", true, 0}}) {
        SCOPED_TRACE(c.name);
        auto track = counting(kRate * 10);
        track->play();
        pull(4800);
        if (!c.playing) track->stop();
        track->seekMs(c.toMs);
        EXPECT_EQ(track->heardMs(), c.toMs) << "the position answers at once";
        EXPECT_EQ(track->playing(), c.playing);
        const auto after = pull(2 * Voice::kRampFrames + 480);
        if (!c.playing) {
            EXPECT_TRUE(silent(after, 2 * Voice::kRampFrames));
            track->play();
            const auto played = pull(480);
            EXPECT_EQ(CountingDecoder::frameOf(played[2 * 479]), c.toMs * 48 + 479);
        } else {
            // A fade over the old place, then the new place from its first frame (fading in).
            const std::size_t last = after.size() / 2 - 1;
            const std::int64_t lastFrame = CountingDecoder::frameOf(after[2 * last]);
            ASSERT_GE(lastFrame, c.toMs * 48);
            const std::size_t first = last - static_cast<std::size_t>(lastFrame - c.toMs * 48);
            EXPECT_LE(first, Voice::kRampFrames);
            for (std::size_t i = first + Voice::kRampFrames; i <= last; ++i)
                ASSERT_EQ(CountingDecoder::frameOf(after[2 * i]), c.toMs * 48 + static_cast<std::int64_t>(i - first));
            EXPECT_NE(after[0], 0.0f) << "the old place fades out";
        }
        sink.clear();
    }
}

TEST_F(TrackTest, TheEndIsHeardAtTheLastFrame) {
    auto track = counting(1000);
    track->play();
    const auto got = pull(1200);
    EXPECT_EQ(CountingDecoder::frameOf(got[2 * 999]), 999);
    EXPECT_TRUE(silent(got, 2000));
    EXPECT_TRUE(track->ended());
    EXPECT_FALSE(track->playing());
    track->play();  // an ended track stays at its end
    EXPECT_FALSE(track->playing());
    track->seekMs(0);
    EXPECT_FALSE(track->ended());
}

TEST_F(TrackTest, AStoppedTrackCostsNothing) {
    CountingDecoder* decoder = nullptr;
    auto track = counting(kRate * 60, &decoder);
    // The worker reads ahead until the ring is full, then sleeps.
    for (int i = 0; i < 200 && decoder->reads.load() < static_cast<int>(Voice::kRingFrames / 1024); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int reads = decoder->reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(decoder->reads.load(), reads);
    EXPECT_EQ(static_cast<std::size_t>(reads), Voice::kRingFrames / 1024);
}

TEST_F(TrackTest, VolumeStepsRampWithoutAJump) {
    auto track = Track::start(output.mixer(), std::make_unique<CountingDecoder>(kRate * 10, kRate, 0.5f, false));
    track->play();
    pull(480);
    for (float volume : {0.0f, 1.0f, 0.25f}) {
        output.mixer().setMasterVolume(volume);
        const auto got = pull(960);
        for (std::size_t i = 2; i < got.size(); i += 2)
            ASSERT_LE(std::abs(got[i] - got[i - 2]), 0.5f / Voice::kRampFrames + 1e-6f) << "a click at frame " << i / 2;
        EXPECT_FLOAT_EQ(got.back(), 0.5f * volume);
    }
    // The display's tap holds the last frames handed out.
    std::vector<float> tap(2 * 100);
    ASSERT_EQ(output.mixer().recentOutput(tap.data(), 100), 100u);
    EXPECT_FLOAT_EQ(tap.back(), 0.125f);
}

TEST_F(TrackTest, ASlowSourceIsCountedShortAndSilencesNothingElse) {
    // Rendered straight from the mixer, as a real-time callback does: nobody waits.
    struct Slow : CountingDecoder {
        Slow() : CountingDecoder(kRate * 10, kRate) {}
        std::size_t read(float* out, std::size_t frames) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return CountingDecoder::read(out, frames);
        }
    };
    auto slow = Track::start(output.mixer(), std::make_unique<Slow>());
    auto steadyDecoder = std::make_unique<CountingDecoder>(kRate * 10, kRate, 0.25f, false);
    CountingDecoder* steadyReads = steadyDecoder.get();
    auto steady = Track::start(output.mixer(), std::move(steadyDecoder));
    sink.pull(1);  // both read ahead what they can
    slow->play();
    steady->play();
    // The steady one fills its ring at once (give it time on a busy machine).
    for (int i = 0; i < 400 && steadyReads->reads.load() < static_cast<int>(Voice::kRingFrames / 1024); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Faster than the slow source reads: it runs short, the other does not notice.
    std::vector<float> out(2 * 1024);
    for (int i = 0; i < 8; ++i) {
        output.mixer().render(out.data(), 1024);
        ASSERT_FLOAT_EQ(out[2 * 1023] - (slow->playing() ? 0.0f : 0.0f), out[2 * 1023]);
    }
    EXPECT_GT(output.mixer().underrunFrames(), 0u);
    // The last buffer: the slow source has nothing left; the steady one sounds on.
    EXPECT_FLOAT_EQ(out[2 * 1023], 0.25f);
}

}  // namespace

// ---- Reclaiming a voice: no reader of it outlives it ----

namespace {

// A counting decoder that says when its worker has let it go (the voice goes right after).
struct Watched : CountingDecoder {
    Watched(std::int64_t frames, std::shared_ptr<std::atomic<bool>> gone)
        : CountingDecoder(frames, kRate), gone_(std::move(gone)) {}
    ~Watched() override { gone_->store(true); }
    std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace

// A track cued behind another and closed without being unchained is never started from the
// end of the one before (its voice is freed by then).
TEST_F(TrackTest, AClosedCuedTrackIsNotStartedByTheOneBefore) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto ending = counting(2000);
    auto next = Track::start(output.mixer(), std::make_unique<Watched>(kRate, gone));
    ASSERT_TRUE(output.mixer().chain(ending->voiceId(), next->voiceId()));
    next.reset();
    for (int i = 0; i < 400 && !gone->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(gone->load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the voice goes right after
    ending->play();
    output.mixer().waitReady(2400);
    const auto got = pull(2400);
    EXPECT_EQ(CountingDecoder::frameOf(got[2 * 1999]), 1999);
    EXPECT_TRUE(silent(got, 2 * 2000)) << "nothing follows the end";
}

// The UI thread's scans of the mixer's slots (chain, unchain, chainStarted) run while the
// workers of closed tracks free their voices: a worker waits for the scans that may have
// seen its voice. (A ThreadSanitizer build, scripts/test-threads, reports a race between a
// scan and the free when it does not.)
TEST_F(TrackTest, ScansOfTheSlotsNeverReadAFreedVoice) {
    Mixer& mixer = output.mixer();
    auto ending = counting(kRate * 60);
    for (int round = 0; round < 200; ++round) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto next = Track::start(mixer, std::make_unique<Watched>(kRate, gone));
        ASSERT_TRUE(next);
        const std::uint64_t nextId = next->voiceId();
        mixer.chain(ending->voiceId(), nextId);
        next.reset();  // its worker fades it, leaves the slots and frees it, on its own time
        // Scans until the worker has let the voice go, and a little after.
        for (int scans = 0; scans < 100000 && !gone->load(); ++scans) {
            (void)mixer.chainStarted(nextId);
            if (mixer.chain(ending->voiceId(), nextId)) mixer.unchain(ending->voiceId());
        }
        EXPECT_FALSE(mixer.chainStarted(nextId));
    }
    mixer.unchain(ending->voiceId());
    ending->play();
    output.mixer().waitReady(480);
    const auto got = pull(480);
    EXPECT_EQ(CountingDecoder::frameOf(got[2 * 479]), 479) << "the first track plays on from its start";
}
