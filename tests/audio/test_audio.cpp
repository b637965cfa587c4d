// The SDL output (through SDL's file-writing "disk" driver, so the test can hear it, and
// its silent "dummy" one) and the MIDI file reader's tempo map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MidiFile.h"
#include "SdlSink.h"
#include "SoundFixtures.h"
#include "TestDecoders.h"
#include "Track.h"

using namespace zet::audio;

namespace {

// A steady value for `seconds`, as a track.
std::unique_ptr<Track> constant(AudioOutput& output, float value, int seconds = 30) {
    const int rate = output.mixer().sampleRate();
    return Track::start(output.mixer(), std::make_unique<zet::testing::CountingDecoder>(std::int64_t{rate} * seconds, rate, value, false));
}

// Waits for a condition that the output's own threads make true; generous, not a timing.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

class SdlSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::make_unique<zet::testing::TempDir>();
        file = dir->file("out.raw");
    }
    void TearDown() override {
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
    // The disk driver then writes in real time, as a sound card plays (by default it waits
    // a buffer's length between buffers).
    void useDriver(const char* name) {
        ::setenv("SDL_AUDIODRIVER", name, 1);
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    std::unique_ptr<zet::testing::TempDir> dir;
    std::string file;
};

TEST_F(SdlSinkTest, MixedSoundReachesTheDeviceWithNoGapAtTheStart) {
    useDriver("disk");
    {
        AudioOutput output(std::make_unique<SdlSink>());
        ASSERT_TRUE(output.ensureStarted());
        EXPECT_GT(output.mixer().sampleRate(), 0);
        auto track = constant(output, 0.25f);
        track->play();
        ASSERT_TRUE(eventually([&] { return track->heardMs() > 500; }));
        EXPECT_EQ(static_cast<SdlSink&>(output.sink()).underrunFrames(), 0u);
    }
    const std::string bytes = zet::testing::readBytes(file);
    ASSERT_GE(bytes.size(), 4096 * sizeof(float));
    // The device starts once the track has read ahead: its first frame is the track's.
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    std::size_t first = 0;
    while (first < bytes.size() / sizeof(float) && samples[first] == 0.0f) ++first;
    ASSERT_LT(first, bytes.size() / sizeof(float));
    for (std::size_t i = first; i < first + 4096; ++i) ASSERT_EQ(samples[i], 0.25f) << "sample " << i;
}

TEST_F(SdlSinkTest, TheDeviceClosesWhenNothingSoundsAndOpensAgainToPlay) {
    useDriver("dummy");
    AudioOutput output(std::make_unique<SdlSink>());
    ASSERT_TRUE(output.ensureStarted());
    auto& sink = static_cast<SdlSink&>(output.sink());
    EXPECT_FALSE(sink.deviceOpen()) << "open before anything plays";
    auto track = constant(output, 0.25f);
    EXPECT_FALSE(sink.deviceOpen());
    track->play();
    ASSERT_TRUE(eventually([&] { return track->heardMs() > 100; }));
    EXPECT_TRUE(sink.deviceOpen());
    track->stop();
    ASSERT_TRUE(eventually([&] { return !sink.deviceOpen(); })) << "still open after Stop";
    const std::int64_t at = track->heardMs();
    track->play();
    ASSERT_TRUE(eventually([&] { return track->heardMs() > at + 100; }));
    // A track that ends lets the device go too.
    auto shortOne = constant(output, 0.1f, 1);
    track.reset();
    shortOne->play();
    ASSERT_TRUE(eventually([&] { return shortOne->ended(); }));
    ASSERT_TRUE(eventually([&] { return !sink.deviceOpen(); }));
    EXPECT_EQ(sink.underrunFrames(), 0u);
}

TEST_F(SdlSinkTest, FallsBackToSilenceWithOneLine) {
    useDriver("no-such-driver");
    ::testing::internal::CaptureStderr();
    {
        AudioOutput output(std::make_unique<SdlSink>());
        ASSERT_TRUE(output.ensureStarted());
        auto track = constant(output, 0.5f);
        track->play();
        EXPECT_TRUE(eventually([&] { return track->heardMs() > 100; })) << "the dummy driver pulls in real time";
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

TEST_F(SdlSinkTest, UnderrunsAreReportedOneLineABurst) {
    useDriver("dummy");
    struct Stalling : zet::testing::CountingDecoder {
        explicit Stalling(int rate) : CountingDecoder(std::int64_t{rate} * 30, rate, 0.5f, false), rate(rate) {}
        std::size_t read(float* out, std::size_t frames) override {
            // Reads fine at first (the ring full, then topped up once), then stalls once for
            // longer than a full ring lasts.
            if (++calls == int(Voice::kRingFrames / frames) + 8)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::int64_t{Voice::kRingFrames} * 1000 / rate + 400));
            return CountingDecoder::read(out, frames);
        }
        int calls = 0;
        const int rate;
    };
    ::testing::internal::CaptureStderr();
    std::uint64_t missing = 0;
    {
        AudioOutput output(std::make_unique<SdlSink>());
        ASSERT_TRUE(output.ensureStarted());
        auto track = Track::start(output.mixer(), std::make_unique<Stalling>(output.mixer().sampleRate()));
        track->play();
        // Played on past the stall (the position stands while the ring is empty).
        const std::int64_t ringMs = std::int64_t{Voice::kRingFrames} * 1000 / output.mixer().sampleRate();
        ASSERT_TRUE(eventually([&] { return track->heardMs() > 2 * ringMs; }));
        missing = static_cast<SdlSink&>(output.sink()).underrunFrames();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(missing, 0u);
    // One line a burst (the stall makes one; a busy machine may add another), and together
    // they count the frames that went missing (a burst still running at the end has no line).
    std::uint64_t told = 0;
    int lines = 0;
    for (std::size_t at = err.find("ran short by "); at != std::string::npos; at = err.find("ran short by ", at + 1)) {
        told += std::stoull(err.substr(at + 13));
        ++lines;
    }
    EXPECT_GE(lines, 1) << err;
    EXPECT_EQ(lines, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_GT(told, 0u) << err;
    EXPECT_LE(told, missing) << err;
}

TEST(MidiFile, TempoMapTurnsTicksIntoMilliseconds) {
    const auto file = MidiFile::parse(zet::testing::midiBytes(2, 4));  // 960 ticks at 120, 1920 at 240
    ASSERT_TRUE(file);
    EXPECT_EQ(2880, file->endTick());
    EXPECT_EQ(2000, file->lengthMs());
    struct Row {
        std::int64_t tick, ms;
    };
    for (Row r : {Row{0, 0}, Row{480, 500}, Row{960, 1000}, Row{1920, 1500}, Row{2880, 2000}}) {
        SCOPED_TRACE(r.tick);
        EXPECT_EQ(r.ms, file->msAtTick(r.tick));
        EXPECT_EQ(r.tick, file->tickAtMs(r.ms));
    }
    EXPECT_EQ(2880, file->tickAtMs(999999));
    EXPECT_EQ(0, file->tickAtMs(-5));
}

TEST(MidiFile, RejectsWhatIsNotASong) {
    const std::string good = zet::testing::midiBytes(2);
    std::string badDivision = good;
    badDivision[12] = badDivision[13] = 0;
    const std::pair<const char*, std::string> rows[] = {
        {"empty", ""},
        {"header only", good.substr(0, 14)},
        {"track cut short", good.substr(0, good.size() - 3)},
        {"division 0", badDivision},
        {"riff but not RMID", "RIFF\x10\x00\x00\x00WAVE"},
        {"silent file of length 0", std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\4\0\xFF\x2F\0", 26)},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MidiFile::parse(bytes));
    }
    EXPECT_TRUE(MidiFile::parse(zet::testing::rmiBytes(good)));
}

}  // namespace
