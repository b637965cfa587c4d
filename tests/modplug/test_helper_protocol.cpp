// The player's side of the module helper against a helper that breaks the protocol (a
// stand-in program, FakeModuleHelper.cpp, in place of zet-xmp) and against a library that
// spins: each time the helper is stopped, the file is refused or ends with the reason told,
// nothing it sent reaches the output, and the next module plays. And the damaged file from
// the fuzzer that once kept libopenmpt busy for most of a minute.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/TempDir.h"
#include "AudioSink.h"
#include "MakeMed.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"
#include "XmpChild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kSong = zet::testing::makeMed3({1, 3, 2, 3000, 4});

class HelperProtocol : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("ZET_FAKE_HELPER");
        ::unsetenv("LD_PRELOAD");
        zet::modplug::setXmpHelperPath(realHelper_);
        const auto e = zet::modplug::loadModuleEngine(kSong.data(), kSong.size(), false);
        ASSERT_NE(e, nullptr) << "the real helper plays again";
        EXPECT_EQ(zet::modplug::helperPidOf(*e) > 0, true);
    }
    void useFake(const char* mode) {
        ::setenv("ZET_FAKE_HELPER", mode, 1);
        zet::modplug::setXmpHelperPath(ZET_FAKE_MODULE_HELPER);
    }
    const std::string realHelper_ = zet::modplug::xmpHelperPath();
};

// Broken at the start or at the load: the file is refused with the reason.
TEST_F(HelperProtocol, ABrokenLoadIsRefusedWithItsReason) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    const Case cases[] = {
        {"bad-hello", "its decoder answered nonsense on it"},
        {"sandbox-fails", "the decoder helper could not confine itself"},
        {"huge-title", "its decoder answered nonsense on it"},
        {"bad-ok", "its decoder answered nonsense on it"},
        {"dies-at-load", "the decoder crashed on it"},
        {"hangs-at-load", "its decoder stopped answering on it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        useFake(c.mode);
        std::string reason;
        EXPECT_EQ(zet::modplug::loadModuleEngine(kSong.data(), kSong.size(), false, &reason), nullptr);
        EXPECT_EQ(reason, c.reason);
    }
}

// Broken while it plays: the module ends there with the reason; what came before is sound.
TEST_F(HelperProtocol, BrokenReadsEndTheModuleWithTheReason) {
    struct Case {
        const char* mode;
        const char* reason;
        std::size_t framesBefore;  // what plays before the failure
    };
    const Case cases[] = {
        {"frames-2^31", "its decoder answered nonsense on it", 0},
        {"dies-mid-play", "the decoder crashed on it", 3 * 16384},
        {"hangs-mid-play", "its decoder stopped answering on it", 3 * 16384},
        // Half a reply, then the next: its bytes read as sound, the next length as nonsense.
        {"short-frames", "its decoder answered nonsense on it", 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        useFake(c.mode);
        auto e = zet::modplug::loadModuleEngine(kSong.data(), kSong.size(), true);
        ASSERT_NE(e, nullptr);
        std::vector<float> pcm(2 * 4096);
        std::size_t frames = 0;
        for (std::size_t got = 1; got > 0 && frames < 48000 * 10;) {
            got = e->read(48000, pcm.data(), 4096);
            frames += got;
        }
        EXPECT_EQ(frames, c.framesBefore);
        EXPECT_EQ(e->failure(), c.reason);
        EXPECT_EQ(e->read(48000, pcm.data(), 4096), 0u);
    }
}

// NaN where numbers go: the length reads 0, a seek lands at 0, and the samples are silence.
TEST_F(HelperProtocol, NotANumberNeverReachesTheOutput) {
    useFake("nan");
    auto e = zet::modplug::loadModuleEngine(kSong.data(), kSong.size(), false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->durationSeconds(), 0.0);
    EXPECT_EQ(e->seekSeconds(0.5), 0.0);
    std::vector<float> pcm(2 * 4800, 1.0f);
    ASSERT_EQ(e->read(48000, pcm.data(), 4800), 4800u);
    for (float x : pcm) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(e->failure(), "");
}

// A damaged IT file found by fuzzing: 20480 orders that libopenmpt reads as 1488 subsongs.
// Its patterns are empty, so it is refused at once for having no notes.
Bytes slowLoad() {
    std::ifstream in(ZET_MODPLUG_SEEDS "/slow-load.it", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The same file with one note in its first pattern (appended at its end, pattern 0's offset
// pointed at it): measuring its 1488 subsongs kept libopenmpt busy for most of a minute.
// It plays its first subsong now.
Bytes withANote(Bytes b) {
    const auto u16 = [&b](std::size_t at) { return static_cast<std::size_t>(b[at] | (b[at + 1] << 8)); };
    const std::size_t patternOffsets = 0xC0 + u16(0x20) + 4 * u16(0x22) + 4 * u16(0x24);
    const std::size_t at = b.size();
    for (int i = 0; i < 4; ++i) b[patternOffsets + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(at >> (8 * i));
    Bytes rows = {0x81, 0x01, 60, 0x00};  // channel 1: note C-5; end of row 0
    rows.resize(rows.size() + 63, 0x00);   // 63 empty rows
    const Bytes head = {static_cast<std::uint8_t>(rows.size()), 0, 64, 0, 0, 0, 0, 0};
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

TEST_F(HelperProtocol, TheFuzzersSlowFileIsReadQuickly) {
    const Bytes slow = slowLoad();
    ASSERT_EQ(slow.size(), 97072u);
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(slow.data(), slow.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, zet::modplug::kNoNotesReason);
    const Bytes noted = withANote(slow);
    const auto before = zet::modplug::xmpChildCounts();
    auto e = zet::modplug::loadModuleEngine(noted.data(), noted.size(), false, &reason);
    ASSERT_NE(e, nullptr) << reason;
    EXPECT_GT(e->durationSeconds(), 0.0);
    std::vector<float> pcm(2 * 480);
    EXPECT_EQ(e->read(48000, pcm.data(), 480), 480u);
    EXPECT_EQ(zet::modplug::xmpChildCounts().overBudget, before.overBudget);
}

// A file that makes a library spin (libxmp made to, by a library preloaded into the helper):
// the load is given up at its CPU budget, its helper killed, and the file told.
const Bytes kSpinning = [] {
    Bytes b = zet::testing::makeMed3({1, 3, 2, 3000, 4});
    const std::string mark = "ZET-LIBXMP-SPINS-HERE";
    b.insert(b.end(), mark.begin(), mark.end());
    return b;
}();

void preloadMisbehaviour() {
    ::setenv("LD_PRELOAD", ZET_XMP_CRASH_PRELOAD, 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0").c_str(), 1);
    zet::modplug::dropXmpWarmHelper();
}

TEST_F(HelperProtocol, ALoadThatSpinsIsGivenUpAtItsBudget) {
    preloadMisbehaviour();
    const auto before = zet::modplug::xmpChildCounts();
    const auto start = Clock::now();
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(kSpinning.data(), kSpinning.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, "its decoder took too long on it");
    EXPECT_EQ(zet::modplug::xmpChildCounts().overBudget - before.overBudget, 1);
    // Its budget is CPU time; on a busy machine the wall clock runs ahead of it, but nowhere
    // near a minute.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(25));
}

// The player moving on (a new load, the stand-in going at the end of the program) does not
// wait for a load in progress: the stand-in goes at once, the helper with it.
TEST_F(HelperProtocol, TheStandInGoesWithoutWaitingForALoad) {
    zet::testing::TempDir dir;
    preloadMisbehaviour();
    const std::string path = dir.write("spins.med", kSpinning);
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto plugin = std::make_unique<zet::modplug::ModPlugOpenMpt>(output);
    plugin->setDeferredLoading(true);
    const std::int32_t h = plugin->ModPlug_CreateEx("loop|false");
    ASSERT_EQ(plugin->ModPlug_Load(h, path), 1);
    ASSERT_EQ(plugin->ModPlug_Play(h), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker waits on the helper
    const auto before = zet::modplug::xmpChildCounts();
    const auto start = Clock::now();
    plugin.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the end waited for the load's budget";
    EXPECT_EQ(zet::modplug::xmpChildCounts().overBudget, before.overBudget);
}

}  // namespace
