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
