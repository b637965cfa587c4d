// libxmp runs in a helper process: when it crashes on a file, the file is refused with a
// reason, the player's process goes on, and the next module loads and plays in a fresh
// helper. The crash comes from a small library preloaded into the helper (its loader aborts
// on files that hold a mark), as libxmp 4.5 aborts on some damaged MED files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "AudioSink.h"
#include "MakeMed.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"
#include "XmpChild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const zet::testing::MedSpec kMed{1, 3, 2, 3000, 4};

Bytes crashingMed() {
    Bytes b = zet::testing::makeMed3(kMed);
    const std::string mark = "ZET-LIBXMP-CRASHES-HERE";
    b.insert(b.end(), mark.begin(), mark.end());
    return b;
}

class XmpChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Only helpers started from now on see it; this process does not load libxmp.
        ::setenv("LD_PRELOAD", ZET_XMP_CRASH_PRELOAD, 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0").c_str(), 1);
    }
};

TEST_F(XmpChild, ACrashRefusesTheFileAndTheNextModulePlays) {
    ASSERT_FALSE(zet::modplug::xmpHelperPath().empty());
    const Bytes bad = crashingMed();
    const Bytes good = zet::testing::makeMed3(kMed);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string reason;
        EXPECT_EQ(zet::modplug::loadModuleEngine(bad.data(), bad.size(), false, &reason), nullptr);
        EXPECT_EQ(reason, "the module library crashed on it");
        auto e = zet::modplug::loadModuleEngine(good.data(), good.size(), false, &reason);
        ASSERT_NE(e, nullptr);
        std::vector<float> pcm(2 * 4800);
        EXPECT_EQ(e->read(48000, pcm.data(), 4800), 4800u);
        float peak = 0.0f;
        for (float x : pcm) peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 0.05f);
    }
    EXPECT_EQ(zet::modplug::xmpChildCounts().crashed, 2);
}

TEST_F(XmpChild, TheHelperCannotStartProgramsOrOpenSockets) {
    Bytes b = zet::testing::makeMed3(kMed);
    const std::string mark = "ZET-LIBXMP-BREAKS-OUT";
    b.insert(b.end(), mark.begin(), mark.end());
    const int crashedBefore = zet::modplug::xmpChildCounts().crashed;
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(b.data(), b.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, "not a module") << "the helper let a program start or a socket open";
    EXPECT_EQ(zet::modplug::xmpChildCounts().crashed, crashedBefore);
}

TEST_F(XmpChild, AHelperThatStopsAnsweringIsKilledAndTheFileRefused) {
    Bytes b = zet::testing::makeMed3(kMed);
    const std::string mark = "ZET-LIBXMP-HANGS-HERE";
    b.insert(b.end(), mark.begin(), mark.end());
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(b.data(), b.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, "the module library stopped answering on it");
    EXPECT_EQ(zet::modplug::xmpChildCounts().timedOut, 1);
    const Bytes good = zet::testing::makeMed3(kMed);
    EXPECT_NE(zet::modplug::loadModuleEngine(good.data(), good.size(), false), nullptr);
}

TEST_F(XmpChild, ACrashWhilePlayingEndsTheModuleOnly) {
    // A hundred ticks of 20 ms: libxmp aborts two seconds in; the module ends there.
    Bytes b = zet::testing::makeMed3({4, 1, 2, 3000, 4});
    const std::string mark = "ZET-LIBXMP-CRASHES-LATER";
    b.insert(b.end(), mark.begin(), mark.end());
    auto e = zet::modplug::loadModuleEngine(b.data(), b.size(), true);
    ASSERT_NE(e, nullptr);
    std::vector<float> pcm(2 * 480);
    std::size_t frames = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t got = e->read(48000, pcm.data(), 480);
        frames += got;
        if (got < 480) break;
    }
    EXPECT_LT(frames, 48000u * 3) << "a looping module ended: the helper died under it";
    EXPECT_GT(frames, 48000u);
    EXPECT_EQ(e->read(48000, pcm.data(), 480), 0u);
    EXPECT_EQ(zet::modplug::xmpChildCounts().crashed, 1);
    e.reset();
    const Bytes good = zet::testing::makeMed3(kMed);
    auto next = zet::modplug::loadModuleEngine(good.data(), good.size(), false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->read(48000, pcm.data(), 480), 480u);
}

TEST_F(XmpChild, TheStandInReportsWhyAndPlaysOn) {
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    EXPECT_EQ(plugin.ModPlug_Load(h, dir.write("broken.med", crashingMed())), 0);
    EXPECT_EQ(plugin.lastError(), "the module library crashed on it");
    EXPECT_EQ(plugin.ModPlug_Play(h), 0);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
    ASSERT_EQ(plugin.ModPlug_Load(h, dir.write("next.med", zet::testing::makeMed3(kMed))), 1);
    EXPECT_EQ(plugin.lastError(), "");
    plugin.ModPlug_Play(h);
    ASSERT_TRUE(sink.pull(9600));
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1);
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 200);
}

}  // namespace
