// The output layer with a fake backend that the test pulls by hand: when the output opens,
// starts, stops and closes, what it says when a backend fails, how positions take the
// system's delay into account, and how it lives through a server that goes away (its socket
// a real one, watched), a stream that is cut and a sink that goes. Also the mixer's guards: the clamp at full scale, a worker
// stuck at exit, a decoder that throws, and no click when a playing track is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "OutputLayer.h"
#include "TempDir.h"
#include "TestDecoders.h"
#include "Track.h"

using namespace zet::audio;
using zet::testing::CountingDecoder;

namespace {

constexpr int kRate = 48000;

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

// What the layer did to a backend, and a script of what fails.
struct Script {
    std::atomic<int> opens{0}, failedOpens{0}, starts{0}, stops{0}, closes{0};
    std::atomic<bool> running{false};
    int failOpensAfter = 1000;  // opens that succeed before every further one fails
    std::atomic<bool> failPrepare{false};
    std::atomic<bool> sink{true};
    std::string socket;  // the server's socket, when it has one
};

class FakeBackend : public OutputBackend {
public:
    FakeBackend(Script& script, const char* name) : s_(script), name_(name) {}
    const char* name() const override { return name_; }
    bool prepare(int& rate) override {
        if (rate <= 0) rate = kRate;
        return !s_.failPrepare;
    }
    bool open(int, OutputLayer&, int& bufferFrames) override {
        if (s_.opens.load() >= s_.failOpensAfter) {
            ++s_.failedOpens;
            return false;
        }
        ++s_.opens;
        bufferFrames = 1024;
        return true;
    }
    void start() override {
        ++s_.starts;
        s_.running = true;
    }
    void stop() override {
        ++s_.stops;
        s_.running = false;
    }
    void close() override { ++s_.closes; }
    void release() override {}
    bool hasSink() const override { return s_.sink; }
    std::string where() const override { return std::string(name_) + " sink"; }
    std::string serverSocket() const override { return s_.socket; }

private:
    Script& s_;
    const char* name_;
};

class OutputLayerTest : public ::testing::Test {
protected:
    void make(bool fallback = false) {
        std::vector<OutputLayer::Factory> choices{[this] { return std::make_unique<FakeBackend>(first, "first"); }};
        if (fallback) choices.push_back([this] { return std::make_unique<FakeBackend>(second, "second"); });
        output = std::make_unique<AudioOutput>(std::make_unique<OutputLayer>(
            std::move(choices), [this] { return std::make_unique<FakeBackend>(silent, "silent"); }));
        ASSERT_TRUE(output->ensureStarted());
        layer = static_cast<OutputLayer*>(&output->sink());
    }
    // One buffer as the backend's real-time thread would pull it (only while started).
    bool pullOnce(Script& s, std::uint64_t delay = 0) {
        if (!s.running) return false;
        layer->pull(buffer.data(), buffer.size() / kChannels, delay);
        return true;
    }
    // Pulls until the track has been heard `ms` further.
    void playFor(Script& s, std::int64_t ms, const std::unique_ptr<Track>& track) {
        const std::int64_t until = track->heardMs() + ms;
        for (int i = 0; i < 2000 && track->heardMs() < until; ++i) {
            output->mixer().waitReady(512);
            pullOnce(s);
        }
    }
    std::unique_ptr<Track> constant(float value, std::int64_t frames = kRate * 60) {
        return Track::start(output->mixer(), std::make_unique<CountingDecoder>(frames, kRate, value, false));
    }

    Script first, second, silent;
    std::unique_ptr<AudioOutput> output;
    OutputLayer* layer = nullptr;
    std::vector<float> buffer = std::vector<float>(512 * kChannels);
};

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

namespace {

// A server's socket that answers: listening, at `path`.
class Listening {
public:
    explicit Listening(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) ADD_FAILURE() << path;
    }
    ~Listening() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int fd_ = -1;
};

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The server goes away while a track plays: one line, the position held (nothing pulls),
// no fallback to silence; its socket appears again and the sound is back where it was.
TEST_F(OutputLayerTest, AServerThatGoesIsWaitedForWithThePositionHeld) {
    zet::testing::TempDir dir;
    first.socket = dir.file("server-0");
    auto server = std::make_unique<Listening>(first.socket);
    make(true);
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    playFor(first, 200, track);
    ASSERT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; }));

    ::testing::internal::CaptureStderr();
    server.reset();  // the server ends: its socket goes with it
    first.failPrepare = true;
    layer->lost(true);
    ASSERT_TRUE(eventually([&] { return layer->state() == output::State::WaitingForServer; }));
    EXPECT_FALSE(first.running) << "nothing pulls while the server is away";
    EXPECT_FALSE(second.running) << "a server that played here is waited for, not replaced";
    EXPECT_FALSE(silent.running);
    const std::int64_t held = track->heardMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(track->heardMs(), held) << "the track ran on unheard";

    first.failPrepare = false;
    server = std::make_unique<Listening>(first.socket);  // the server is back: the watch wakes the layer
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    output->mixer().waitReady(512);
    pullOnce(first);
    EXPECT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; }));
    EXPECT_EQ(buffer[0], 0.25f) << "the track plays on";
    EXPECT_LE(track->heardMs(), held + 20) << "it goes on from where it was";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zet: sound server gone; waiting\nzet: sound back on first sink\n");
}

// What a backend tells while a track plays, and the one line it leads to once the sound is
// heard again.
TEST_F(OutputLayerTest, ACutStreamOrAGoneSinkIsToldOnceAndHeldUntilBack) {
    struct Case {
        const char* what;
        std::function<void(OutputLayer&, Script&)> cut, mend;
        output::State between;
        const char* lines;
    };
    const Case cases[] = {
        {"stream cut", [](OutputLayer& l, Script&) { l.lost(false); }, [](OutputLayer&, Script&) {}, output::State::Connecting,
         "zet: sound stream was cut; back on first sink\n"},
        {"last sink gone",
         [](OutputLayer& l, Script& s) {
             s.sink = false;
             l.sinks(false);
         },
         [](OutputLayer& l, Script& s) {
             s.sink = true;
             l.sinks(true);
         },
         output::State::WaitingForSink, "zet: no sound device left; waiting\nzet: sound back on first sink\n"},
    };
    make();
    auto track = constant(0.25f);
    track->play();
    for (const Case& c : cases) {
        ASSERT_TRUE(eventually([&] { return first.running.load(); })) << c.what;
        playFor(first, 100, track);
        ASSERT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; })) << c.what;
        ::testing::internal::CaptureStderr();
        const int opens = first.opens;
        c.cut(*layer, first);
        ASSERT_TRUE(eventually([&] { return layer->state() == c.between; })) << c.what;
        if (c.between == output::State::WaitingForSink) {
            EXPECT_FALSE(first.running) << c.what << ": held while there is no sink";
            EXPECT_EQ(first.opens, opens) << c.what << ": the stream is kept";
        } else {
            EXPECT_EQ(first.opens, opens + 1) << c.what << ": a new stream";
        }
        c.mend(*layer, first);
        ASSERT_TRUE(eventually([&] { return first.running.load(); })) << c.what;
        output->mixer().waitReady(512);
        pullOnce(first);
        EXPECT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; })) << c.what;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.lines) << c.what;
        EXPECT_EQ(countLines(err), countLines(c.lines));
    }
}

}  // namespace
