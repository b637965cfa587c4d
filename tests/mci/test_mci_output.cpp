// The whole road as the program runs it: device, mixer, SDL output thread and ring, SDL's
// callback. SDL's "disk" driver writes what the callback hands it to a file, so the test can
// check that the track's own samples come out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "AudioSink.h"
#include "MciDevice.h"
#include "SdlSink.h"
#include "SoundFixtures.h"

namespace {

TEST(MciOutput, TrackSoundsThroughTheSdlOutput) {
    zet::testing::TempDir dir;
    const std::string out = dir.file("out.raw"), wav = dir.file("level.wav");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        zet::audio::AudioOutput output(std::make_unique<zet::audio::SdlSink>());
        zet::mci::MciDevice device(output);
        std::string reply;
        // The output opens at the first track, at its own rate; the file is written for it.
        ASSERT_TRUE(output.ensureStarted());
        const int rate = output.mixer().sampleRate();
        ASSERT_TRUE(zet::testing::writeWav(wav, rate, 1, rate * 10, [](std::int64_t, int) { return 0.25f; }));
        ASSERT_EQ(0, device.mciSendString("open \"" + wav + "\" alias defDevice", reply, 255));
        ASSERT_EQ(0, device.mciSendString("play defDevice", reply, 255));
        long position = 0;
        for (int i = 0; i < 500 && position < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(0, device.mciSendString("status defDevice position", reply, 255));
            position = std::stol(reply.c_str());
        }
        EXPECT_GE(position, 300) << "the output thread plays the track on its own";
        ASSERT_EQ(0, device.mciSendString("close defDevice", reply, 255));
    }
    ::unsetenv("SDL_AUDIODRIVER");
    const std::string bytes = zet::testing::readBytes(out);
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    std::size_t ours = 0;
    for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i) ours += samples[i] == 0.25f;
    EXPECT_GT(ours, 2u * 4800u) << "at least 100 ms of the track's own samples came out";
}

}  // namespace

namespace {

// No command clicks: play, stop, play on, seeks while playing, a restart from the start,
// and a change of track all fade, so that the sound never jumps by more than a sine's own
// step at the press.
TEST(MciOutput, NoCommandClicks) {
    constexpr int kRate = 48000;
    zet::testing::TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 2, kRate * 10, zet::testing::tone(1000, kRate, 0.5f)));
    ASSERT_TRUE(zet::testing::writeWav(b, kRate, 2, kRate * 10, zet::testing::tone(700, kRate, 0.5f)));
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(kRate));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::mci::MciDevice device(output);
    std::string reply;
    auto send = [&](const std::string& command) { ASSERT_EQ(0, device.mciSendString(command, reply, 255)) << command; };
    struct Step {
        const char* name;
        std::vector<std::string> commands;
        float overlap = 0;  // another sine sounds at the same time (one fades out, one starts)
    };
    const std::vector<Step> steps = {
        {"play", {"open \"" + a + "\" alias defDevice", "play defDevice"}},
        {"stop", {"stop defDevice"}},
        {"play on", {"play defDevice"}},
        {"seek while playing", {"seek defDevice to 4321", "play defDevice"}},
        {"restart", {"seek defDevice to 0", "play defDevice"}},
        {"pause as the player does it", {"status defDevice position", "close defDevice"}},
        {"resume", {"open \"" + a + "\" alias defDevice", "seek defDevice to 1234", "play defDevice"}},
        // The old track's fade (its step, plus 0.5/240 a frame) overlaps the new one's start.
        {"change of track", {"close defDevice", "open \"" + b + "\" alias defDevice", "play defDevice"}, 0.0458f + 0.0021f},
        {"close", {"close defDevice"}},
    };
    // The sines move by at most 0.5 * 2 pi * 1000 / 48000 = 0.065 a frame.
    constexpr float kSineStep = 0.0655f;
    for (const Step& step : steps) {
        sink.clear();
        sink.pull(480);  // the moment before the press
        for (const auto& command : step.commands) send(command);
        sink.pull(4800);
        const auto& v = sink.captured();
        float worst = 0;
        for (std::size_t i = 2; i < v.size(); ++i) worst = std::max(worst, std::abs(v[i] - v[i - 2]));
        EXPECT_LT(worst, kSineStep + step.overlap) << step.name;
    }
}

}  // namespace
