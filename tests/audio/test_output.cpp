// The output layer with a fake backend that the test pulls by hand: when the output opens,
// starts, stops and closes, what it says when a backend fails, and how positions take the
// system's delay into account. Also the mixer's guards: the clamp at full scale, a worker
// stuck at exit, a decoder that throws, and no click when a playing track is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "OutputLayer.h"
#include "OutputLayerFixture.h"
#include "TestDecoders.h"
#include "Track.h"

using namespace zet::audio;
using zet::testing::CountingDecoder;
using zet::testing::OutputLayerTest;
using zet::testing::Script;
using zet::testing::eventually;
using zet::testing::kRate;

namespace {


TEST_F(OutputLayerTest, OpensToPlayAndClosesAtRest) {
    make();
    EXPECT_EQ(first.opens, 0) << "nothing opens before something plays";
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    EXPECT_TRUE(layer->deviceOpen());
    for (int i = 0; i < 20; ++i) pullOnce(first);
    EXPECT_EQ(buffer[0], 0.25f) << "the voices read ahead before the output starts";
    track->stop();
    // The fade, then silence: the layer lets the output go.
    ASSERT_TRUE(eventually([&] { return !pullOnce(first); }));
    ASSERT_TRUE(eventually([&] { return !layer->deviceOpen(); }));
    EXPECT_EQ(first.closes, 1);
}

// Seeking flushes the voice's ring; the output must not take that moment for silence and
// close under a track that still wants to play.
TEST_F(OutputLayerTest, SeeksWhilePlayingNeverLetTheOutputGo) {
    make();
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    std::atomic<bool> done{false};
    // Tiny buffers, pulled as fast as they come: many renders fall inside a flush.
    buffer.resize(8 * kChannels);
    std::thread puller([&] {
        while (!done) {
            if (!pullOnce(first)) std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        track->seekMs((i * 7919) % 50000);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
    puller.join();
    EXPECT_EQ(first.stops, 0) << "the output stopped under a playing track";
    EXPECT_TRUE(track->playing());
}

// A wake that comes while the output is about to rest is answered again: the output does
// not stay open at rest.
TEST_F(OutputLayerTest, AWakeDuringSilenceStillLetsTheOutputRest) {
    make();
    for (int round = 0; round < 30; ++round) {
        auto track = constant(0.25f, kRate / 10);
        track->play();
        ASSERT_TRUE(eventually([&] { return first.running.load(); }));
        track->stop();
        pullOnce(first);  // the fade, then "nothing sounds"
        pullOnce(first);
        output->mixer().wake();  // something wanted to play for a moment
        const bool rested = eventually([&] {
            pullOnce(first);
            return !first.running.load();
        });
        ASSERT_TRUE(rested) << "round " << round << ": the output stayed open at rest";
    }
}

// A backend that opened once and then fails: one line, then the next backend plays.
TEST_F(OutputLayerTest, AFailedReopenSaysSoOnceAndFallsBack) {
    first.failOpensAfter = 1;
    make(true);
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    track->stop();
    ASSERT_TRUE(eventually([&] { return !pullOnce(first) && !layer->deviceOpen(); }));
    ::testing::internal::CaptureStderr();
    track->play();
    const bool fellBack = eventually([&] { return second.running.load(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fellBack) << "the failed reopen was not followed by the fallback";
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(err.find("second"), std::string::npos) << err;
    EXPECT_EQ(layer->backendName(), "second");
    for (int i = 0; i < 10; ++i) pullOnce(second);
    EXPECT_EQ(buffer[0], 0.25f) << "the track plays on through the fallback";
    EXPECT_TRUE(track->playing());
}

TEST_F(OutputLayerTest, NoBackendAtAllPlaysSilentlyWithOneLine) {
    first.failPrepare = true;
    ::testing::internal::CaptureStderr();
    make();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    auto track = constant(0.25f);
    track->play();
    EXPECT_TRUE(eventually([&] { return silent.running.load(); }));
}

// The position as heard leaves out what the system still holds.
TEST_F(OutputLayerTest, PositionsLeaveOutTheSystemsDelay) {
    make();
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    const std::uint64_t delay = kRate / 2;  // half a second queued in the server
    for (int i = 0; i < 200; ++i) {  // 200 * 512 frames: 2133 ms
        output->mixer().waitReady(512);
        pullOnce(first, delay);
    }
    const std::int64_t rendered = 200 * 512 * 1000 / kRate;
    const std::int64_t heard = track->heardMs();
    // Real time passes as the test runs and lets the listener catch up; never beyond.
    EXPECT_LE(heard, rendered - 500);
    EXPECT_GE(heard, rendered - 500 - 11 - 10);
}

// A track has ended when its last frame is heard, not when it left the mixer.
TEST_F(OutputLayerTest, TheEndIsWhenTheLastFrameIsHeard) {
    make();
    auto track = constant(0.25f, kRate / 10);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    const std::uint64_t delay = kRate / 2;  // half a second queued in the server
    for (int i = 0; i < 20; ++i) {  // 213 ms: the track's 100 ms went out
        output->mixer().waitReady(512);
        pullOnce(first, delay);
    }
    const auto pulled = std::chrono::steady_clock::now();
    EXPECT_FALSE(track->ended()) << "ended before the server played it";
    EXPECT_TRUE(eventually([&] { return track->ended(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - pulled, std::chrono::milliseconds(300));
}

// ---- The mixer's guards, through a sink pulled by hand ----

class GuardTest : public ::testing::Test {
protected:
    GuardTest()
        : output(std::make_unique<AudioOutput>(std::make_unique<CaptureSink>(kRate))),
          sink(static_cast<CaptureSink&>(output->sink())) {
        output->ensureStarted();
    }
    std::unique_ptr<AudioOutput> output;
    CaptureSink& sink;
};

struct ValueDecoder : zet::audio::Decoder {
    explicit ValueDecoder(float v) : v_(v) {}
    std::size_t read(float* out, std::size_t frames) override {
        std::fill(out, out + frames * kChannels, v_);
        return frames;
    }
    bool seekMs(std::int64_t) override { return true; }
    std::int64_t lengthMs() const override { return 60000; }
    float v_;
};

TEST_F(GuardTest, NothingAboveFullScaleOrNotANumberReachesTheOutput) {
    struct Case {
        float value;
        float expected;
    };
    for (const Case c : {Case{3.0f, 1.0f}, Case{-2.5f, -1.0f}, Case{NAN, 0.0f}, Case{INFINITY, 0.0f}, Case{-INFINITY, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.5f}}) {
        auto track = Track::start(output->mixer(), std::make_unique<ValueDecoder>(c.value));
        track->play();
        sink.clear();
        sink.pull(4800);
        for (float x : sink.captured()) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << c.value;
        EXPECT_EQ(sink.captured().back(), c.expected) << c.value;
        track.reset();
        sink.pull(4800);
    }
}

TEST_F(GuardTest, ADecoderThatThrowsEndsItsTrackNotThePlayer) {
    struct Throwing : ValueDecoder {
        Throwing() : ValueDecoder(0.25f) {}
        std::size_t read(float* out, std::size_t frames) override {
            if (++calls > 30) throw std::bad_alloc();
            return ValueDecoder::read(out, frames);
        }
        int calls = 0;
    };
    ::testing::internal::CaptureStderr();
    auto track = Track::start(output->mixer(), std::make_unique<Throwing>());
    track->play();
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        sink.pull(4800);
        ended = track->ended();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // A seek after the failure is answered at once, with nothing to play.
    track->seekMs(1000);
    sink.pull(480);
    EXPECT_TRUE(eventually([&] { return track->ended(); }));
}

// A worker stuck in its decoder at exit: the output does not wait for ever, and what the
// worker still refers to is not freed under it.
TEST_F(GuardTest, AWorkerStuckAtExitIsLeftBehindSafely) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false, entered = false, destroyed = false;
    };
    auto gate = std::make_shared<Gate>();
    struct Stuck : ValueDecoder {
        explicit Stuck(std::shared_ptr<Gate> g) : ValueDecoder(0.25f), g_(std::move(g)) {}
        ~Stuck() override {
            std::lock_guard lk(g_->m);
            g_->destroyed = true;
            g_->cv.notify_all();
        }
        std::size_t read(float* out, std::size_t frames) override {
            if (++calls > 4) {
                std::unique_lock lk(g_->m);
                g_->entered = true;
                g_->cv.notify_all();
                g_->cv.wait(lk, [&] { return g_->open; });  // a hung file system
            }
            return ValueDecoder::read(out, frames);
        }
        std::shared_ptr<Gate> g_;
        int calls = 0;
    };
    auto track = Track::start(output->mixer(), std::make_unique<Stuck>(gate));
    {
        std::unique_lock lk(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lk, std::chrono::seconds(10), [&] { return gate->entered; }));
    }
    track.reset();
    const auto before = std::chrono::steady_clock::now();
    output.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(3)) << "the exit waited for the stuck worker";
    // The worker comes back later and finishes against the mixer that was kept for it.
    std::unique_lock lk(gate->m);
    gate->open = true;
    gate->cv.notify_all();
    EXPECT_TRUE(gate->cv.wait_for(lk, std::chrono::seconds(10), [&] { return gate->destroyed; }));
}

// Closing a playing track fades it: no step in the output at the moment of the close.
TEST_F(GuardTest, ClosingAPlayingTrackDoesNotClick) {
    struct Sine : ValueDecoder {
        Sine() : ValueDecoder(0) {}
        std::size_t read(float* out, std::size_t frames) override {
            for (std::size_t i = 0; i < frames; ++i, ++n) out[2 * i] = out[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * n / kRate);
            return frames;
        }
        std::int64_t n = 0;
    };
    auto track = Track::start(output->mixer(), std::make_unique<Sine>());
    track->play();
    sink.pull(4800);
    track.reset();
    sink.pull(4800);
    const auto& v = sink.captured();
    float maxStep = 0;
    for (std::size_t i = 2; i < v.size(); i += 2) maxStep = std::max(maxStep, std::fabs(v[i] - v[i - 2]));
    // The sine itself moves by at most 0.5 * 2π * 1000 / 48000 = 0.065 a frame.
    EXPECT_LT(maxStep, 0.07f);
    EXPECT_EQ(v.back(), 0.0f);
}

}  // namespace

