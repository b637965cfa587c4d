// The module libraries run in a confined helper process: when libxmp crashes on a file or
// tries to leave the sandbox, the file is refused with a reason, the player's process goes
// on, and the next module loads and plays in a fresh helper; when it crashes or hangs while
// a module plays, the module ends there, and the stand-in says why and tells the player
// once. The misbehaviour comes from a small library preloaded into the helper (its libxmp
// loader does what a mark in the file asks), as a library taken over by a file would.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/TempDir.h"
#include "AudioSink.h"
#include "MakeMed.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"
#include "Voice.h"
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the helper has no address-space limit (HelperSandbox.h)
#else
constexpr bool kSanitized = false;
#endif

Bytes marked(const char* mark, const zet::testing::MedSpec& spec = kMed) {
    Bytes b = zet::testing::makeMed3(spec);
    b.insert(b.end(), mark, mark + std::strlen(mark));
    return b;
}

void expectAModulePlays() {
    const Bytes good = zet::testing::makeMed3(kMed);
    auto e = zet::modplug::loadModuleEngine(good.data(), good.size(), false);
    ASSERT_NE(e, nullptr);
    std::vector<float> pcm(2 * 480);
    EXPECT_EQ(e->read(48000, pcm.data(), 480), 480u);
    EXPECT_EQ(e->failure(), "");
}

class XmpChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Only helpers started from now on see it; this process does not load libxmp.
        ::setenv("LD_PRELOAD", ZET_XMP_CRASH_PRELOAD, 1);
        // A sanitizer's helper has no address-space limit; its allocator stands in for one.
        const std::string limit = "max_allocation_size_mb=1024:allocator_may_return_null=1";
        const char* asan = std::getenv("ASAN_OPTIONS");
        const char* tsan = std::getenv("TSAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0:" + limit).c_str(), 1);
        ::setenv("TSAN_OPTIONS", ((tsan ? std::string(tsan) + ":" : std::string()) + limit).c_str(), 1);
        zet::modplug::dropXmpWarmHelper();
    }
    void TearDown() override {
        ::unsetenv("ZET_TEST_SANDBOX_FAILS");
        zet::modplug::dropXmpWarmHelper();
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
        EXPECT_EQ(reason, "the decoder crashed on it");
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

// Each way out of the sandbox ends the helper (the system kills it at the call) or fails;
// the file is refused with the reason, and the next module plays.
TEST_F(XmpChild, TheSandboxStopsEveryWayOut) {
    zet::testing::TempDir dir;
    const std::string escape = dir.file("escaped");
    ::setenv("ZET_TEST_ESCAPE_FILE", escape.c_str(), 1);
    const std::string out = "its decoder tried to leave its sandbox on it";
    struct Case {
        const char* mark;
        std::string reason;
    };
    const Case cases[] = {
        {"ZET-LIBXMP-OPENS-PASSWD", out},
        {"ZET-LIBXMP-WRITES-FILE", out},
        {"ZET-LIBXMP-FORKS", out},
        {"ZET-LIBXMP-STARTS-PROGRAM", out},
        {"ZET-LIBXMP-OPENS-SOCKET", out},
        {"ZET-LIBXMP-SIGNALS-PLAYER", out},
        {"ZET-LIBXMP-MAPS-CODE", out},
        {"ZET-LIBXMP-USES-X32", out},
        // The address-space limit makes the allocation fail.
        {"ZET-LIBXMP-ALLOCATES-4GB", "not a module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        const auto before = zet::modplug::xmpChildCounts();
        const Bytes b = marked(c.mark);
        std::string reason;
        EXPECT_EQ(zet::modplug::loadModuleEngine(b.data(), b.size(), false, &reason), nullptr);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(zet::modplug::xmpChildCounts().forbidden - before.forbidden, c.reason == out ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(escape));
        expectAModulePlays();
    }
    ::unsetenv("ZET_TEST_ESCAPE_FILE");
}

// Setting up the sandbox fails: the helper ends before it takes the file.
TEST_F(XmpChild, AHelperThatCannotConfineItselfTakesNoFile) {
    ::setenv("ZET_TEST_SANDBOX_FAILS", "1", 1);
    zet::modplug::dropXmpWarmHelper();
    const Bytes good = zet::testing::makeMed3(kMed);
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(good.data(), good.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, "the decoder helper could not confine itself");
    ::unsetenv("ZET_TEST_SANDBOX_FAILS");
    zet::modplug::dropXmpWarmHelper();
    expectAModulePlays();
}

std::string procLine(int pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line;
    return {};
}

// As any tool sees it from outside: the helper of a playing module runs under its seccomp
// filter with no new privileges, finite limits, and no descriptor but its socket.
TEST_F(XmpChild, ThePlayingHelperIsConfinedAsSeenFromOutside) {
    ::unsetenv("LD_PRELOAD");
    zet::modplug::dropXmpWarmHelper();
    const Bytes good = zet::testing::makeMed3(kMed);
    auto e = zet::modplug::loadModuleEngine(good.data(), good.size(), true);
    ASSERT_NE(e, nullptr);
    std::vector<float> pcm(2 * 480);
    ASSERT_EQ(e->read(48000, pcm.data(), 480), 480u);
    const int pid = zet::modplug::helperPidOf(*e);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(procLine(pid, "status", "Seccomp:"), "Seccomp:\t2");
    EXPECT_EQ(procLine(pid, "status", "NoNewPrivs:"), "NoNewPrivs:\t1");
    const auto limit = [pid](const char* name) {
        std::istringstream words(procLine(pid, "limits", name).substr(std::strlen(name)));
        std::string soft, hard;
        words >> soft >> hard;
        return soft + " " + hard;
    };
    EXPECT_EQ(limit("Max file size"), "0 0");
    EXPECT_EQ(limit("Max core file size"), "0 0");
    EXPECT_EQ(limit("Max processes"), "0 0");
    EXPECT_EQ(limit("Max open files"), "4 4");
    EXPECT_EQ(limit("Max cpu time").find("unlimited"), std::string::npos) << limit("Max cpu time");
    if (!kSanitized) {
        EXPECT_EQ(limit("Max address space"), "1073741824 1073741824");
    }
    std::vector<std::string> fds;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (entry->d_name[0] != '.') fds.emplace_back(entry->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(fds, std::vector<std::string>{"0"}) << "the file is closed once read; nothing else is open";
}

TEST_F(XmpChild, AHelperThatStopsAnsweringIsKilledAndTheFileRefused) {
    Bytes b = zet::testing::makeMed3(kMed);
    const std::string mark = "ZET-LIBXMP-HANGS-HERE";
    b.insert(b.end(), mark.begin(), mark.end());
    std::string reason;
    EXPECT_EQ(zet::modplug::loadModuleEngine(b.data(), b.size(), false, &reason), nullptr);
    EXPECT_EQ(reason, "its decoder stopped answering on it");
    EXPECT_EQ(zet::modplug::xmpChildCounts().timedOut, 1);
    const Bytes good = zet::testing::makeMed3(kMed);
    EXPECT_NE(zet::modplug::loadModuleEngine(good.data(), good.size(), false), nullptr);
}

// A module whose helper crashes or hangs a hundred ticks (two seconds) into it.
struct LaterFailure {
    const char* mark;
    const char* reason;
    bool hang;
};
const LaterFailure kLaterFailures[] = {
    {"ZET-LIBXMP-CRASHES-LATER", "the decoder crashed on it", false},
    {"ZET-LIBXMP-HANGS-LATER", "its decoder stopped answering on it", true},
};

Bytes failingLater(const LaterFailure& f) {
    Bytes b = zet::testing::makeMed3({4, 1, 2, 3000, 4});  // 5.12 s
    b.insert(b.end(), f.mark, f.mark + std::strlen(f.mark));
    return b;
}

TEST_F(XmpChild, AFailureWhilePlayingEndsTheModuleOnlyAndSaysWhy) {
    for (const LaterFailure& f : kLaterFailures) {
        SCOPED_TRACE(f.mark);
        const auto before = zet::modplug::xmpChildCounts();
        const Bytes b = failingLater(f);
        auto e = zet::modplug::loadModuleEngine(b.data(), b.size(), true);
        ASSERT_NE(e, nullptr);
        std::vector<float> pcm(2 * 480);
        std::size_t frames = 0;
        // No read waits longer for a hung helper than a track's ring holds when its worker
        // comes for more: the output never runs short before the failure is known.
        const auto ringHolds = std::chrono::milliseconds(1000 * zet::audio::Voice::kLowFrames / 48000);
        auto longest = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < 1000; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::size_t got = e->read(48000, pcm.data(), 480);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            frames += got;
            if (got < 480) break;
        }
        EXPECT_LT(frames, 48000u * 3) << "a looping module ended: the helper failed under it";
        EXPECT_GT(frames, 48000u);
        EXPECT_LT(longest, ringHolds);
        EXPECT_EQ(e->failure(), f.reason);
        EXPECT_EQ(e->read(48000, pcm.data(), 480), 0u);
        const auto after = zet::modplug::xmpChildCounts();
        EXPECT_EQ(after.crashed - before.crashed, f.hang ? 0 : 1);
        EXPECT_EQ(after.timedOut - before.timedOut, f.hang ? 1 : 0);
        e.reset();
        const Bytes good = zet::testing::makeMed3(kMed);
        auto next = zet::modplug::loadModuleEngine(good.data(), good.size(), false);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->read(48000, pcm.data(), 480), 480u);
        EXPECT_EQ(next->failure(), "");
    }
}

// Through the stand-in, as the player meets it: the instance fails with its reason, the end
// notifier runs once, and Play or a seek do not start it again; the next load plays. A
// module that plays to its end is told once too, and is no failure.
TEST_F(XmpChild, TheStandInTellsAFailureWhilePlayingOnce) {
    struct Case {
        const char* name;
        const LaterFailure* failure;  // null: plays to its end
        bool deferred;
    };
    const Case cases[] = {
        {"crash", &kLaterFailures[0], false},
        {"hang", &kLaterFailures[1], false},
        {"crash, loaded on the worker", &kLaterFailures[0], true},
        {"hang, loaded on the worker", &kLaterFailures[1], true},
        {"no failure", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zet::testing::TempDir dir;
        zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
        auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
        zet::modplug::ModPlugOpenMpt plugin(output);
        plugin.setDeferredLoading(c.deferred);
        std::atomic<int> told{0};
        plugin.setEndNotifier([&told] { ++told; });
        const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
        const Bytes song = c.failure ? failingLater(*c.failure) : zet::testing::makeMed3({4, 1, 2, 3000, 4});
        ASSERT_EQ(plugin.ModPlug_Load(h, dir.write("song.med", song)), 1);
        ASSERT_EQ(plugin.ModPlug_Play(h), 1);
        std::size_t pulled = 0;  // 10 ms at a time until told, 8 s at most
        while (told == 0 && pulled < 8 * 48000) {
            sink.pull(480);
            pulled += 480;
        }
        ASSERT_EQ(told, 1);
        EXPECT_EQ(plugin.ModPlug_LoadFailed(h), c.failure ? 1 : 0);
        EXPECT_EQ(plugin.ModPlug_FailReason(h), c.failure ? c.failure->reason : "");
        if (c.failure) {
            EXPECT_LT(pulled, 3u * 48000) << "told at the failure, two seconds in";
            EXPECT_EQ(plugin.ModPlug_Play(h), 0);
            plugin.ModPlug_SetCurrentPosition(h, 0);
        }
        sink.pull(2 * 48000);  // what the ring held at the failure, and more
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(told, 1) << "told again";
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0);
        ASSERT_EQ(plugin.ModPlug_Load(h, dir.write("next.med", zet::testing::makeMed3(kMed))), 1);
        EXPECT_EQ(plugin.ModPlug_LoadFailed(h), 0);
        EXPECT_EQ(plugin.ModPlug_FailReason(h), "");
        ASSERT_EQ(plugin.ModPlug_Play(h), 1);
        sink.pull(4800);
        EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 1);
    }
}

TEST_F(XmpChild, TheStandInReportsWhyAndPlaysOn) {
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    EXPECT_EQ(plugin.ModPlug_Load(h, dir.write("broken.med", crashingMed())), 0);
    EXPECT_EQ(plugin.lastError(), "the decoder crashed on it");
    EXPECT_EQ(plugin.ModPlug_FailReason(h), "the decoder crashed on it");
    EXPECT_EQ(plugin.ModPlug_LoadFailed(h), 0) << "refused at once: the load said so";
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
