// The SDL output (through SDL's file-writing "disk" driver, so the test can hear it) and
// the MIDI file reader's tempo map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MidiFile.h"
#include "SdlSink.h"
#include "SoundFixtures.h"

using namespace zet::audio;

namespace {

class Constant : public MixerSource {
public:
    explicit Constant(float v) : value(v) {}
    std::size_t render(float* out, std::size_t frames) override {
        for (std::size_t i = 0; i < frames * kChannels; ++i) out[i] = value;
        rendered += frames;
        return frames;
    }
    float value;
    std::atomic<std::size_t> rendered{0};
};

// Waits for a condition that the output's own threads make true; generous, not a timing.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

TEST(SdlSink, MixedSoundReachesTheDevice) {
    zet::testing::TempDir dir;
    const std::string out = dir.file("out.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        AudioOutput output(std::make_unique<SdlSink>());
        auto source = std::make_shared<Constant>(0.25f);
        output.mixer().add(source);
        ASSERT_TRUE(output.ensureStarted());
        EXPECT_GT(output.mixer().sampleRate(), 0);
        ASSERT_TRUE(eventually([&] { return source->rendered > 20000; }));
    }
    ::unsetenv("SDL_AUDIODRIVER");
    const std::string bytes = zet::testing::readBytes(out);
    ASSERT_GE(bytes.size(), 4096 * sizeof(float));
    // Past the first buffers (silence until the ring has filled), every sample is the source's.
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    const std::size_t n = bytes.size() / sizeof(float);
    std::size_t ours = 0;
    for (std::size_t i = 0; i < n; ++i) ours += samples[i] == 0.25f;
    EXPECT_GT(ours, n / 2);
}

TEST(SdlSink, FallsBackToSilenceWithOneLine) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ::testing::internal::CaptureStderr();
    {
        AudioOutput output(std::make_unique<SdlSink>());
        auto source = std::make_shared<Constant>(0.5f);
        output.mixer().add(source);
        ASSERT_TRUE(output.ensureStarted());
        EXPECT_TRUE(eventually([&] { return source->rendered > 4800; })) << "the dummy driver pulls in real time";
        output.mixer().remove(source.get());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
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
