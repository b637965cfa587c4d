// The module player over the real stand-in and libopenmpt, pulled by hand through a
// capture sink: what the player's tick sees of a module that plays to its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "CommonMod.h"
#include "MakeMod.h"
#include "ModPlugOpenMpt.h"
#include "QtApp.h"

namespace {

// Runs CommonMod over ModPlugOpenMpt, which renders through an AudioOutput whose sink is a 48000
// Hz CaptureSink, so audio advances only when a test calls sink.pull. Each test writes generated
// module bytes into a fresh temporary directory, pulls a known number of frames and checks the
// player's queries. At 48 frames a millisecond, pull(960 * 48) covers 960 ms of the 1920 ms song
// (16 rows × 6 ticks × 20 ms), hence 50%. Members are built in declaration order: output, then
// sink taken from it, then plugin on output, then mod on plugin.
class ModPlayerOnOpenMpt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zet::modplayer::testing::ensureApp(); }

    ModPlayerOnOpenMpt() {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used when set and non-empty, else /tmp. mkdtemp rewrites the XXXXXX in place,
        // so the pattern string becomes the directory's path.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zet_modplayer_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
    }
    ~ModPlayerOnOpenMpt() override {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string write(const std::string& name, const zet::testing::ModSpec& spec) {
        const std::string path = dir + "/" + name;
        zet::testing::writeFile(path, zet::testing::makeMod(spec));
        return path;
    }

    std::string dir;
    zet::audio::AudioOutput output{std::make_unique<zet::audio::CaptureSink>(48000)};
    // The static_cast holds because the sink was built as a CaptureSink on the line above.
    zet::audio::CaptureSink& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin{output};
    CommonMod mod{plugin};
};

TEST_F(ModPlayerOnOpenMpt, PlaysToTheEndWithPercentsOnTheWay) {
    const std::string path = write("song.mod", {1, 16, 6, 125});  // 1920 ms
    mod.modLoadPlay(path);
    EXPECT_EQ(mod.modIsPlaying(), -1);
    EXPECT_EQ(mod.modGetPercent(), 0);
    sink.pull(960 * 48);  // halfway
    EXPECT_EQ(mod.modGetPercent(), 50);
    EXPECT_EQ(mod.modIsPlaying(), -1);
    mod.modSetPercent(75);
    EXPECT_EQ(mod.modGetPercent(), 75);
    // From 75%, which is 1440 ms, another 480 ms reaches the end at 1920 ms. The extra 480 frames
    // (10 ms) go past it, so the module reports finished at 100%.
    sink.pull(480 * 48 + 480);
    EXPECT_EQ(mod.modIsPlaying(), 0);
    EXPECT_EQ(mod.modGetPercent(), 100);
    mod.modStopDestroy();
    EXPECT_EQ(plugin.instanceCount(), 0u);
}

TEST_F(ModPlayerOnOpenMpt, PauseHoldsTheModuleWhereItWas) {
    mod.modLoadPlay(write("song.mod", {1, 16, 6, 125}));
    sink.pull(480 * 48);
    mod.modPause();
    EXPECT_EQ(mod.modIsPlaying(), 0);
    sink.pull(480 * 48);
    // 480 ms were pulled before the pause, which is 25%. The frames pulled while paused leave the
    // position where it was.
    EXPECT_EQ(mod.modGetPercent(), 25);
    mod.modResume();
    EXPECT_EQ(mod.modIsPlaying(), -1);
    sink.pull(480 * 48);
    EXPECT_EQ(mod.modGetPercent(), 50);
}

TEST_F(ModPlayerOnOpenMpt, AFileThatIsNoModuleReadsAsNotPlaying) {
    const std::string path = dir + "/broken.mod";
    zet::testing::writeFile(path, {'n', 'o', 'p', 'e'});
    mod.modLoadPlay(path);
    // The instance is created even though the load fails, so bModCreated is -1 while both queries
    // read 0.
    EXPECT_EQ(mod.bModCreated, -1);
    EXPECT_EQ(mod.modIsPlaying(), 0);
    EXPECT_EQ(mod.modGetPercent(), 0);
    mod.modStopDestroy();
    mod.modStopDestroy();  // the stale handle again: harmless
    EXPECT_EQ(plugin.instanceCount(), 0u);
}

TEST_F(ModPlayerOnOpenMpt, OpenLoadsTheNextFileIntoTheSameInstance) {
    mod.modLoadPlay(write("a.mod", {1, 16, 6, 125}));
    const std::int32_t handle = mod.modHandle;
    sink.pull(480 * 48);
    mod.modLoadPlay(write("b.mod", {1, 8, 6, 125}));  // 960 ms
    EXPECT_EQ(mod.modHandle, handle);
    EXPECT_EQ(plugin.instanceCount(), 1u);
    // The position restarts at 0 for b.mod, and 480 ms later it is halfway through its 960 ms.
    EXPECT_EQ(mod.modGetPercent(), 0);
    sink.pull(480 * 48);
    EXPECT_EQ(mod.modGetPercent(), 50);
}

}  // namespace
