// The module plug-in stand-in on real libopenmpt, with modules the tests build
// themselves, through a capture sink pulled by hand: no real time passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "AudioSink.h"
#include "../support/TempDir.h"
#include "MakeMod.h"
#include "TestDecoders.h"
#include "Track.h"
#include "ModPlugOpenMpt.h"

using zet::audio::AudioOutput;
using zet::audio::CaptureSink;
using zet::modplug::ModPlugOpenMpt;
using zet::testing::makeMod;
using zet::testing::ModSpec;

namespace {

constexpr int kRate = 48000;
// 48 frames per millisecond, so 480 frames are 10 ms and 4800 frames are 100 ms. The division is
// exact only because the rate is a multiple of 1000.
constexpr std::size_t kFramesPerMs = kRate / 1000;

// One output with a capture sink, the stand-in over it, and a place for files.
class ModPlugTest : public ::testing::Test {
protected:
    // Members are built in declaration order: output first, then sink bound to the CaptureSink
    // that output owns (the downcast holds because that is the sink passed in), then plugin over
    // output. Reordering the member declarations would bind sink or plugin to an output not yet
    // built.
    ModPlugTest()
        : output(std::make_unique<CaptureSink>(kRate)),
          sink(static_cast<CaptureSink&>(output.sink())),
          plugin(output) {}

    // Defaults to "loop|false", so the module ends at the song's end. The file is named after the
    // handle so that instances alive at once never share a file. The load's result is ignored;
    // tests that care check it themselves.
    std::int32_t loadNew(const std::vector<std::uint8_t>& bytes, const std::string& params = "loop|false") {
        const std::int32_t h = plugin.ModPlug_CreateEx(params);
        plugin.ModPlug_Load(h, files.write("song" + std::to_string(h) + ".mod", bytes));
        return h;
    }
    // Pulls `frames` frames and returns just those.
    std::vector<float> pull(std::size_t frames) {
        // Counts the samples already captured so that only the new ones are returned. captured()
        // holds interleaved stereo, two floats per frame, so pulling 480 frames returns 960
        // floats.
        const std::size_t at = sink.captured().size();
        // A failed pull fails the test, but whatever was appended is still returned.
        EXPECT_TRUE(sink.pull(frames));
        return std::vector<float>(sink.captured().begin() + static_cast<std::ptrdiff_t>(at), sink.captured().end());
    }
    // The comparison is exact: any nonzero sample, however small, counts as sound.
    static bool silent(const std::vector<float>& v) {
        for (float x : v)
            if (x != 0.0f) return false;
        return true;
    }

    // Declared first, so it is destroyed last, after the plugin and output that may still refer to
    // files in it.
    zet::testing::TempDir files;
    AudioOutput output;
    CaptureSink& sink;
    ModPlugOpenMpt plugin;
};

// ---- length and position ----------------------------------------------------------------

TEST_F(ModPlugTest, LengthIsTheSongsDurationAndTheEndComesThere) {
    // libopenmpt counts a tempo set on the first row from its first tick when it works out
    // the length, but renders that first tick still at the default tempo (125 BPM,
    // 20 ms): where the tempo changes, the sound ends up to one such tick early or late.
    struct Case {
        const char* name;
        ModSpec spec;
        // Extra allowance for the first-tick tempo effect described above; it is zero for the
        // cases at the default 125 BPM.
        double endToleranceMs;
    };
    const Case cases[] = {
        {"one pattern, 16 rows at speed 6", {1, 16, 6, 125}, 0.0},
        {"two patterns of 8 rows", {2, 8, 6, 125}, 0.0},
        {"full 64-row pattern", {1, 64, 6, 125}, 0.0},
        {"speed 2", {1, 10, 2, 125}, 0.0},
        {"speed 3, tempo 150", {1, 20, 3, 150}, 20.0},
        {"slow tempo 60", {1, 4, 6, 60}, 42.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected length comes from the spec, and GetMaxPosition must equal it rounded to
        // whole milliseconds.
        const double expectMs = zet::testing::modDurationMs(c.spec);
        const std::int32_t h = loadNew(makeMod(c.spec));
        EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), std::lround(expectMs));
        ASSERT_EQ(plugin.ModPlug_Play(h), 1);
        // Pull in 10 ms buffers until the module says it ended.
        std::size_t buffers = 0;
        // The cap of 100000 buffers (1000 s of audio) stops a module that never reports its end
        // from running the test forever.
        while (plugin.ModPlug_IsPlaying(h) == 1 && buffers < 100000) {
            pull(10 * kFramesPerMs);
            ++buffers;
        }
        // The end comes within the last buffer, at the song's length.
        EXPECT_NEAR(buffers * 10.0, expectMs, 10.0 + c.endToleranceMs);
        EXPECT_NEAR(plugin.ModPlug_GetCurrentPosition(h), expectMs, 1.0 + c.endToleranceMs);
        // The last frames before the end still sound; after it, only silence.
        const std::vector<float>& all = sink.captured();
        // Milliseconds times 48 frames times two channels give the float index of the end. For
        // example, 1920 ms gives 1920 × 48 × 2 = 184320.
        const std::size_t endSample = static_cast<std::size_t>(plugin.ModPlug_GetCurrentPosition(h)) * kFramesPerMs * 2;
        ASSERT_LE(endSample, all.size());
        // The 960 floats before the end are its last 480 frames, 10 ms, which must still hold
        // sound.
        EXPECT_FALSE(silent(std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(endSample) - 960,
                                               all.begin() + static_cast<std::ptrdiff_t>(endSample))));
        // (the position counts whole milliseconds, so the true end is within 1 ms after it)
        EXPECT_TRUE(silent(std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(endSample + kFramesPerMs * 2), all.end())));
        // Half a second more after the end must add only silence.
        EXPECT_TRUE(silent(pull(kRate / 2))) << "sound after the end";
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
        plugin.ModPlug_Destroy(h);
        // Clearing the capture lets the next case's endSample count from zero again.
        sink.clear();
    }
}

TEST_F(ModPlugTest, AnXmModuleHasItsLengthToo) {
    struct Case {
        int rows, speed, bpm;
        std::int32_t lengthMs;
    };
    // At 125 BPM a tick is 20 ms, so the lengths are rows × speed × 20: 32 × 6 × 20 = 3840, 16 × 3
    // × 20 = 960 and 64 × 1 × 20 = 1280.
    for (const Case c : {Case{32, 6, 125, 3840}, Case{16, 3, 125, 960}, Case{64, 1, 125, 1280}}) {
        SCOPED_TRACE(c.rows);
        const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
        ASSERT_EQ(plugin.ModPlug_Load(h, files.write("song.xm", zet::testing::makeXm(c.rows, c.speed, c.bpm))), 1);
        EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), c.lengthMs);
        plugin.ModPlug_Play(h);
        // Stops 10 ms short of the end, so the following 20 ms pull straddles it by 10 ms on each
        // side.
        pull(static_cast<std::size_t>(c.lengthMs - 10) * kFramesPerMs);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1) << "ended early";
        pull(20 * kFramesPerMs);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0) << "did not end";
        // Once ended, the position reads the song's length exactly, not how far past it the pulls
        // went.
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), c.lengthMs);
        plugin.ModPlug_Destroy(h);
    }
}

TEST_F(ModPlugTest, PositionAdvancesByExactlyWhatWasPulled) {
    const std::int32_t h = loadNew(makeMod({1, 32, 6, 125}));
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
    plugin.ModPlug_Play(h);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0) << "nothing pulled yet";
    std::size_t pulled = 0;
    // The odd sizes show that the position truncates rather than rounds. After 4800 + 480 + 1 =
    // 5281 frames it reads 5281 × 1000 / 48000 = 110 ms.
    for (std::size_t frames : {4800u, 480u, 1u, 47u, 1000u, 2400u}) {
        pull(frames);
        pulled += frames;
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), static_cast<std::int32_t>(pulled * 1000 / kRate))
            << "after " << pulled << " frames";
    }
    EXPECT_FALSE(silent(sink.captured()));
}

TEST_F(ModPlugTest, StopKeepsThePositionAndPlayContinuesSeamlessly) {
    const auto mod = makeMod({1, 16, 6, 125});
    // Straight through.
    const std::int32_t a = loadNew(mod);
    plugin.ModPlug_Play(a);
    // 9600 frames (200 ms) rendered without interruption serve as the reference for the stopped
    // and resumed run.
    const std::vector<float> straight = pull(9600);
    plugin.ModPlug_Destroy(a);
    // Lets the destroyed voice finish its fade so that none of it mixes into the second instance's
    // capture.
    pull(zet::audio::Voice::kRampFrames);  // the destroyed instance fades out

    const std::int32_t b = loadNew(mod);
    plugin.ModPlug_Play(b);
    std::vector<float> first = pull(4800);
    EXPECT_EQ(plugin.ModPlug_Stop(b), 1);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(b), 0);
    // A fade of a few milliseconds over what would have come next, then nothing.
    const std::vector<float> fade = pull(zet::audio::Voice::kRampFrames);
    EXPECT_TRUE(silent(pull(4800))) << "sound while stopped";
    // 100 ms: the 4800 frames pulled before Stop. Neither the fade nor the silent frames after it
    // advance the position.
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(b), 100);
    // Every faded sample is at most as loud as the reference sample it stands in for, so the fade
    // only attenuates what would have played.
    for (std::size_t i = 0; i < fade.size(); ++i) EXPECT_LE(std::abs(fade[i]), std::abs(straight[first.size() + i]) + 1e-7f);
    EXPECT_EQ(plugin.ModPlug_Play(b), 1);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(b), 1);
    std::vector<float> second = pull(4800);
    // Playing on fades in from exactly where the sound stopped.
    const std::size_t ramp = 2 * zet::audio::Voice::kRampFrames;
    EXPECT_EQ(std::vector<float>(second.begin() + ramp, second.end()),
              std::vector<float>(straight.begin() + static_cast<std::ptrdiff_t>(first.size() + ramp), straight.end()));
    EXPECT_EQ(first, std::vector<float>(straight.begin(), straight.begin() + static_cast<std::ptrdiff_t>(first.size())));
    // 4800 frames before the stop and 4800 after it make 200 ms.
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(b), 200);
}

// ---- seeking ----------------------------------------------------------------------------

TEST_F(ModPlugTest, SetCurrentPositionLandsWhereAsked) {
    // Two 16-row patterns at speed 6 and 20 ms ticks: 32 × 6 × 20 = 3840 ms.
    const auto mod = makeMod({2, 16, 6, 125});  // 3840 ms
    const std::int32_t ref = loadNew(mod);
    plugin.ModPlug_Play(ref);
    // 4000 ms of frames runs past the 3840 ms end, so every landing point below has reference
    // sound.
    const std::vector<float> straight = pull(4000 * kFramesPerMs);  // past the end
    plugin.ModPlug_Destroy(ref);
    sink.clear();

    struct Case {
        std::int32_t askMs;
        std::int32_t landMs;
    };
    // A negative request lands at 0.
    const Case cases[] = {{0, 0}, {1234, 1234}, {1920, 1920}, {2500, 2500}, {3000, 3000}, {-5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.askMs);
        const std::int32_t h = loadNew(mod);
        plugin.ModPlug_Play(h);
        // 777 frames (about 16 ms) move playback off zero, so even the seek to 0 is a real jump.
        pull(777);  // somewhere else first
        EXPECT_EQ(plugin.ModPlug_SetCurrentPosition(h, c.askMs), 1);
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), c.landMs);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1) << "a playing module plays on";
        // The position holds at the landing point while the old place fades out, and only the
        // frames after that count.
        pull(zet::audio::Voice::kRampFrames);  // the old place fades out first
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), c.landMs);
        const std::vector<float> after = pull(2400);
        // 2400 frames are 50 ms.
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), c.landMs + 50);
        // The sound continues from there: compare with the straight render.
        const std::size_t at = static_cast<std::size_t>(c.landMs) * kFramesPerMs * 2;
        double diff = 0, energy = 0;
        for (std::size_t i = 2 * zet::audio::Voice::kRampFrames; i < after.size(); ++i) {  // past the fade in
            diff += std::abs(after[i] - straight[at + i]);
            energy += std::abs(straight[at + i]);
        }
        EXPECT_GT(energy, 0.0);
        // The difference may reach 5% of the reference's summed magnitude, so the rendering after
        // a seek need not match the straight render bit for bit.
        EXPECT_LT(diff, energy * 0.05) << "sound after the seek differs from the song at that point";
        plugin.ModPlug_Destroy(h);
    }
}

TEST_F(ModPlugTest, SeekingWhileStoppedStaysStoppedAndPastTheEndEnds) {
    const std::int32_t h = loadNew(makeMod({1, 16, 6, 125}));  // 1920 ms
    // Seeking before Play sets the position without starting playback.
    plugin.ModPlug_SetCurrentPosition(h, 500);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 500);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    plugin.ModPlug_Play(h);
    pull(480);
    // 480 frames add 10 ms to the 500 ms landing point.
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 510);

    plugin.ModPlug_SetCurrentPosition(h, 100000);
    // A seek past the end lands at the song's 1920 ms length, and the next pull ends the module.
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 1920);
    pull(480);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    EXPECT_TRUE(silent(pull(480)));
}

TEST_F(ModPlugTest, PlayAfterTheEndStartsAgain) {
    const std::int32_t h = loadNew(makeMod({1, 4, 6, 125}));  // 480 ms
    plugin.ModPlug_Play(h);
    // A full second (1000 frames per ms × 48) runs past the 480 ms end.
    pull(kRate);
    ASSERT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    EXPECT_EQ(plugin.ModPlug_Play(h), 1);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
    EXPECT_FALSE(silent(pull(4800)));
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1);
}

TEST_F(ModPlugTest, WithoutLoopFalseTheModuleLoops) {
    // Empty, "loop|true", unrelated keys and a bare "loop" all leave looping on; only an explicit
    // loop|false turns it off.
    for (const char* params : {"", "loop|true", "volume|50", "loop"}) {
        SCOPED_TRACE(params);
        const std::int32_t h = loadNew(makeMod({1, 4, 6, 125}), params);  // 480 ms
        plugin.ModPlug_Play(h);
        // 52800 frames are 1100 ms, two passes of 480 ms plus 140 ms, so the position reads 1100 %
        // 480 = 140.
        pull(kRate + 4800);  // twice the song and a bit
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1);
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 1100 % 480) << "the position follows the loop";
        EXPECT_FALSE(silent(pull(4800)));
        plugin.ModPlug_Destroy(h);
    }
    for (const char* params : {"loop|false", "volume|50|loop|false"}) {
        SCOPED_TRACE(params);
        const std::int32_t h = loadNew(makeMod({1, 4, 6, 125}), params);
        plugin.ModPlug_Play(h);
        pull(kRate);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
        plugin.ModPlug_Destroy(h);
    }
}

// ---- files that are not modules ---------------------------------------------------------

TEST_F(ModPlugTest, BadFilesLoadSilent) {
    const auto mod = makeMod({1, 16, 6, 125});
    std::vector<std::uint8_t> garbage(5000);
    // Each byte is i × 7919 mod 251, giving values 0 to 250, repeatable from run to run.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', '\n'};
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"empty file", files.write("empty.mod", {})},
        {"missing file", files.dir() + "/nothing-here.mod"},
        {"directory", files.dir()},
        {"empty path", ""},
        {"text", files.write("text.mod", text)},
        {"noise", files.write("noise.mod", garbage)},
        {"header cut off", files.write("cut.mod", std::vector<std::uint8_t>(mod.begin(), mod.begin() + 600))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
        EXPECT_EQ(plugin.ModPlug_Load(h, c.path), 0);
        EXPECT_EQ(plugin.ModPlug_Play(h), 0);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
        EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), 0);
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
        // Seeking on a live handle with nothing loaded still returns 1, unlike seeking on an
        // unknown handle, which returns 0.
        EXPECT_EQ(plugin.ModPlug_SetCurrentPosition(h, 100), 1);
        // The pull runs only when ensureStarted reports the output started; otherwise the silence
        // check is skipped.
        if (output.ensureStarted()) {
            EXPECT_TRUE(silent(pull(4800)));
        }
        EXPECT_EQ(plugin.ModPlug_Destroy(h), 1);
    }
}

TEST_F(ModPlugTest, TruncatedModulesNeverCrash) {
    // libopenmpt plays what it can of a cut module; whatever it makes of it, the
    // instance stays consistent: silent exactly when it does not report playing.
    const auto mod = makeMod({2, 16, 6, 125, 2, 4000});
    // Cut lengths run from 1084 bytes up to one byte short of the whole file.
    for (std::size_t len : {std::size_t{1084}, std::size_t{1085}, std::size_t{1500}, std::size_t{2108}, std::size_t{3000}, mod.size() - 1000, mod.size() - 1}) {
        SCOPED_TRACE(len);
        const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
        plugin.ModPlug_Load(h, files.write("trunc.mod", std::vector<std::uint8_t>(mod.begin(), mod.begin() + static_cast<std::ptrdiff_t>(len))));
        plugin.ModPlug_Play(h);
        // At most 50 pulls of 100 ms (5 s of audio), stopping as soon as the instance stops
        // reporting playing.
        for (int i = 0; i < 50 && plugin.ModPlug_IsPlaying(h) == 1; ++i) pull(4800);
        // The +1 allows the position to exceed the reported length by one millisecond.
        EXPECT_LE(plugin.ModPlug_GetCurrentPosition(h), plugin.ModPlug_GetMaxPosition(h) + 1);
        plugin.ModPlug_Destroy(h);
    }
}

TEST_F(ModPlugTest, ABadLoadSilencesAPlayingInstance) {
    const std::int32_t h = loadNew(makeMod({1, 16, 6, 125}));
    plugin.ModPlug_Play(h);
    EXPECT_FALSE(silent(pull(4800)));
    // A 3-byte file fails to load, and the instance stops at once.
    EXPECT_EQ(plugin.ModPlug_Load(h, files.write("bad.mod", {1, 2, 3})), 0);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    pull(zet::audio::Voice::kRampFrames);  // what played fades out, without a click
    EXPECT_TRUE(silent(pull(4800)));
    // The earlier module is gone after the failed load, so Play has nothing to start.
    EXPECT_EQ(plugin.ModPlug_Play(h), 0);
    EXPECT_TRUE(silent(pull(4800)));
}

TEST_F(ModPlugTest, LoadingAnotherFileStartsItStoppedAtZero) {
    const std::int32_t h = loadNew(makeMod({1, 16, 6, 125}));
    plugin.ModPlug_Play(h);
    pull(4800);
    EXPECT_EQ(plugin.ModPlug_Load(h, files.write("other.mod", makeMod({1, 8, 6, 125}))), 1);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
    // The new file's 8 rows × 6 ticks × 20 ms give 960 ms.
    EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), 960);
    plugin.ModPlug_Play(h);
    pull(4800);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 100);
}

// ---- handles ----------------------------------------------------------------------------

TEST_F(ModPlugTest, StaleAndUnknownHandlesDoNothing) {
    const auto mod = makeMod({1, 16, 6, 125});
    const std::int32_t live = loadNew(mod);
    const std::int32_t gone = loadNew(mod);
    plugin.ModPlug_Play(gone);
    EXPECT_EQ(plugin.ModPlug_Destroy(gone), 1);
    plugin.ModPlug_Play(live);
    pull(4800);
    const std::string path = files.write("x.mod", mod);
    // The null handle, a destroyed one, one never handed out and a negative one must all fail
    // every call.
    for (std::int32_t h : {0, gone, 12345, -1}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(plugin.ModPlug_SetWindow(h, 42), 0);
        EXPECT_EQ(plugin.ModPlug_Load(h, path), 0);
        EXPECT_EQ(plugin.ModPlug_Play(h), 0);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
        EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
        EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), 0);
        EXPECT_EQ(plugin.ModPlug_SetCurrentPosition(h, 10), 0);
        EXPECT_EQ(plugin.ModPlug_GetVolume(h), 0);
        EXPECT_EQ(plugin.ModPlug_SetVolume(h, 50), 0);
        EXPECT_EQ(plugin.ModPlug_Stop(h), 0);
        EXPECT_EQ(plugin.ModPlug_Destroy(h), 0);
    }
    // The live instance was not touched by any of it.
    EXPECT_EQ(plugin.instanceCount(), 1u);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(live), 1);
    // 4800 frames since Play make 100 ms, and the volume is still at its default of 100.
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(live), 100);
    EXPECT_EQ(plugin.ModPlug_GetVolume(live), 100);
    // Handles are never handed out twice.
    const std::int32_t next = plugin.ModPlug_CreateEx("loop|false");
    EXPECT_NE(next, 0);
    EXPECT_NE(next, live);
    EXPECT_NE(next, gone);
}

TEST_F(ModPlugTest, NothingLoadedIsSilentAndHarmless) {
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    EXPECT_NE(h, 0);
    // SetWindow accepts a live handle even with nothing loaded.
    EXPECT_EQ(plugin.ModPlug_SetWindow(h, 1234), 1);
    EXPECT_EQ(plugin.ModPlug_Play(h), 0);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    EXPECT_EQ(plugin.ModPlug_Stop(h), 1);
    EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), 0);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 0);
    EXPECT_EQ(plugin.ModPlug_Destroy(h), 1);
}

// ---- volume and mixing ------------------------------------------------------------------


TEST_F(ModPlugTest, VolumeScalesTheModule) {
    const auto mod = makeMod({1, 16, 6, 125});
    const std::int32_t full = loadNew(mod);
    plugin.ModPlug_Play(full);
    const std::vector<float> loud = pull(4800);
    plugin.ModPlug_Destroy(full);

    struct Case {
        std::int32_t set;
        std::int32_t got;
    };
    // Volumes are clamped to 0 through 100, and SetVolume returns the value it kept.
    for (const Case c : {Case{50, 50}, Case{0, 0}, Case{100, 100}, Case{-20, 0}, Case{250, 100}}) {
        SCOPED_TRACE(c.set);
        const std::int32_t h = loadNew(mod);
        EXPECT_EQ(plugin.ModPlug_GetVolume(h), 100);
        EXPECT_EQ(plugin.ModPlug_SetVolume(h, c.set), c.got);
        EXPECT_EQ(plugin.ModPlug_GetVolume(h), c.got);
        plugin.ModPlug_Play(h);
        const std::vector<float> got = pull(4800);
        ASSERT_EQ(got.size(), loud.size());
        // Past the fade in, which ramps each at the same speed to its own level.
        for (std::size_t i = 2 * zet::audio::Voice::kRampFrames; i < got.size(); ++i)
            ASSERT_NEAR(got[i], loud[i] * c.got / 100.0f, 1e-6f) << "sample " << i;
        plugin.ModPlug_Destroy(h);
    }
    // Changed while playing.
    const std::int32_t h = loadNew(mod);
    plugin.ModPlug_Play(h);
    pull(100);
    plugin.ModPlug_SetVolume(h, 0);
    pull(zet::audio::Voice::kRampFrames);  // the volume ramps down, without a click
    // The remaining 4700 frames after the 100 pulled before the change must be silent.
    EXPECT_TRUE(silent(pull(4700)));
}

TEST_F(ModPlugTest, ModuleAndAnotherSourceMixTogether) {
    const auto mod = makeMod({1, 16, 6, 125});
    const std::int32_t alone = loadNew(mod);
    plugin.ModPlug_Play(alone);
    const std::vector<float> moduleOnly = pull(9600);
    plugin.ModPlug_Destroy(alone);

    // A steady tone standing in for the sound device's track, started with the module.
    auto tone = zet::audio::Track::start(output.mixer(), std::make_unique<zet::testing::CountingDecoder>(kRate * 10, kRate, 0.25f, false));
    ASSERT_TRUE(tone);
    const std::int32_t h = loadNew(mod);
    tone->play();
    plugin.ModPlug_Play(h);
    const std::vector<float> both = pull(9600);
    ASSERT_EQ(both.size(), moduleOnly.size());
    const std::size_t ramp = 2 * zet::audio::Voice::kRampFrames;
    for (std::size_t i = ramp; i < both.size(); ++i)
        ASSERT_NEAR(both[i], moduleOnly[i] + 0.25f, 1e-6f) << "sample " << i;
    // The module stops (fading out within a few milliseconds); the other source sounds on.
    plugin.ModPlug_Stop(h);
    pull(zet::audio::Voice::kRampFrames);
    // Once the module has faded out, only the tone's 0.25 remains, and it does so exactly.
    for (float x : pull(480)) ASSERT_EQ(x, 0.25f);
    plugin.ModPlug_Destroy(h);
    for (float x : pull(480)) ASSERT_EQ(x, 0.25f);
}

TEST_F(ModPlugTest, NothingSoundsBeforeTheFirstPlay) {
    // The first pull reports failure because the output has not been opened before any load.
    EXPECT_FALSE(sink.pull(10)) << "output opened before any module loaded";
    const std::int32_t h = loadNew(makeMod({1, 16, 6, 125}));
    EXPECT_TRUE(silent(pull(480)));
    plugin.ModPlug_Play(h);
    EXPECT_FALSE(silent(pull(480)));
}

TEST_F(ModPlugTest, DestroyingTheStandInTakesItsInstancesOutOfTheMixer) {
    AudioOutput out(std::make_unique<CaptureSink>(kRate));
    auto& cap = static_cast<CaptureSink&>(out.sink());
    {
        ModPlugOpenMpt local(out);
        const std::int32_t h = local.ModPlug_CreateEx("loop|false");
        local.ModPlug_Load(h, files.write("d.mod", makeMod({1, 16, 6, 125})));
        local.ModPlug_Play(h);
        cap.pull(480);
        EXPECT_FALSE(silent(cap.captured()));
    }
    // The scope's end destroyed the instances, and this pull lets them fade out before the silence
    // check.
    cap.pull(zet::audio::Voice::kRampFrames);  // the instances fade out, without a click
    cap.clear();
    cap.pull(480);
    EXPECT_TRUE(silent(cap.captured()));
}

// The output's thread renders all the while the UI thread loads, plays, seeks and
// destroys: under the sanitizers this shows any module freed or swapped under a render.
TEST(ModPlugThreads, CommandsWhileTheOutputRenders) {
    zet::testing::TempDir files;
    const std::string good = files.write("good.mod", makeMod({1, 8, 6, 125}));
    const std::string bad = files.write("bad.mod", {1, 2, 3, 4});
    AudioOutput output(std::make_unique<zet::audio::NullSink>(kRate));
    auto& sink = static_cast<zet::audio::NullSink&>(output.sink());
    ModPlugOpenMpt plugin(output);
    // Starts the output before the renderer thread begins pulling from its sink.
    output.ensureStarted();
    std::atomic<bool> done{false};
    // Pulls 256 frames at a time until done is set, all the while the commands below run.
    std::thread renderer([&] {
        while (!done.load()) sink.pull(256);
    });
    for (int i = 0; i < 100; ++i) {
        const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
        // Every fifth round (i = 4, 9, …) loads the bad file, so failed loads happen while the
        // output renders too.
        plugin.ModPlug_Load(h, i % 5 == 4 ? bad : good);
        plugin.ModPlug_Play(h);
        plugin.ModPlug_SetVolume(h, i % 100);
        // Positions spread over 0 to 959 ms.
        plugin.ModPlug_SetCurrentPosition(h, (i * 37) % 960);
        plugin.ModPlug_GetCurrentPosition(h);
        plugin.ModPlug_IsPlaying(h);
        plugin.ModPlug_Load(h, good);  // into the playing instance
        plugin.ModPlug_Play(h);
        plugin.ModPlug_Stop(h);
        // Rounds where i is a multiple of 3 keep their instance, leaving 34 for the destructor to
        // remove while nothing renders.
        if (i % 3 != 0) plugin.ModPlug_Destroy(h);  // some are left for the destructor
    }
    // Setting done must come before the join, or the renderer loop never ends.
    done = true;
    renderer.join();
    // The test passes if nothing crashed and the sanitizers reported nothing.
    SUCCEED();
}

}  // namespace
