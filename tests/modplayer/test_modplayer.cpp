// The module player against a recording fake of the plug-in's functions: what it sends,
// its percent arithmetic, and the life of its hidden host window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <limits>
#include <string>
#include <vector>

#include "CommonMod.h"
#include "QtApp.h"
#include "RecordingModPlug.h"
#include "modplugdummy.h"

using zet::modplayer::testing::RecordingModPlug;
using Calls = std::vector<std::string>;

namespace {

// Drives CommonMod against a RecordingModPlug, which records each plug-in call as a string in
// fake.calls and answers from fields the tests set, such as handle, current, max, volume and
// isPlaying. Each test sets those fields and calls the player's mod* methods. It then compares the
// recorded call list and the player's own state (modHandle, bModCreated, hostWindow()) with what
// it expects. Tests that need an existing instance call created() first. The Qt application is
// made once for the suite because the player's host window is a widget.
class CommonModTest : public ::testing::Test {
protected:
    // ensureApp runs once before any test, so the widget that modCreate builds has an application
    // to belong to.
    static void SetUpTestSuite() { zet::modplayer::testing::ensureApp(); }

    // An instance exists, and the record starts empty.
    void created() {
        mod.modCreate();
        // Clearing after creating drops the create and window entries, so each later expectation
        // lists only the calls of the step under test.
        fake.calls.clear();
    }

    // fake is declared before mod, so it is constructed before mod receives it and is destroyed
    // after mod.
    RecordingModPlug fake;
    CommonMod mod{fake};
};

// ---- call sequences ---------------------------------------------------------------------

TEST_F(CommonModTest, LoadPlayCreatesAnInstanceFirst) {
    // Handle 7 is what creation hands back, and the test expects it in every later call and in
    // modHandle.
    fake.handle = 7;
    fake.playResult = -2;  // a 16-bit result comes back widened with its sign
    EXPECT_EQ(mod.modLoadPlay("/music/a.mod"), -2);
    // Creating the instance and handing it the window come before the load and the play.
    EXPECT_EQ(fake.calls, (Calls{"CreateEx loop|false", "SetWindow 7", "Load 7 /music/a.mod", "Play 7"}));
    EXPECT_EQ(mod.modHandle, 7);
    // bModCreated uses -1 for true and 0 for false, the same convention as the modIsPlaying flag.
    EXPECT_EQ(mod.bModCreated, -1);
}

TEST_F(CommonModTest, LoadPlayReusesAnExistingInstance) {
    created();
    EXPECT_EQ(mod.modLoadPlay("b.xm"), 1);
    EXPECT_EQ(mod.modLoadPlay("c.it"), 1);
    // No creation calls appear: with bModCreated already set, modLoadPlay goes straight to Load
    // and Play on the stored handle 7.
    EXPECT_EQ(fake.calls, (Calls{"Load 7 b.xm", "Play 7", "Load 7 c.it", "Play 7"}));
}

TEST_F(CommonModTest, CreateStoresTheHandleWithoutTestingIt) {
    // The player stores handle 0 and marks itself created anyway, and this test pins that
    // behaviour.
    fake.handle = 0;  // the plug-in could not create one
    mod.modCreate();
    EXPECT_EQ(fake.calls, (Calls{"CreateEx loop|false", "SetWindow 0"}));
    EXPECT_EQ(mod.modHandle, 0);
    EXPECT_EQ(mod.bModCreated, -1);
}

TEST_F(CommonModTest, StopDestroySendsBothAndKeepsTheOldHandle) {
    created();
    mod.modStopDestroy();
    EXPECT_EQ(fake.calls, (Calls{"Stop 7", "Destroy 7"}));
    // Destroy clears the flag but leaves modHandle at 7, which is why a second modStopDestroy
    // again sends Stop 7 and Destroy 7.
    EXPECT_EQ(mod.bModCreated, 0);
    EXPECT_EQ(mod.modHandle, 7);
    // Without an instance both calls still go out, with the stored handle.
    fake.calls.clear();
    mod.modStopDestroy();
    EXPECT_EQ(fake.calls, (Calls{"Stop 7", "Destroy 7"}));
    // ... and the next load-play creates afresh.
    fake.calls.clear();
    // A different handle, 8, shows that the next load-play builds a fresh instance instead of
    // reusing 7.
    fake.handle = 8;
    mod.modLoadPlay("d.s3m");
    EXPECT_EQ(fake.calls, (Calls{"CreateEx loop|false", "SetWindow 8", "Load 8 d.s3m", "Play 8"}));
}

TEST_F(CommonModTest, BeforeTheFirstInstanceStopDestroyUsesHandleZero) {
    // modHandle starts at 0, so stop and destroy without any earlier create go out with handle 0.
    mod.modStopDestroy();
    EXPECT_EQ(fake.calls, (Calls{"Stop 0", "Destroy 0"}));
}

TEST_F(CommonModTest, WithoutAnInstanceNothingIsAsked) {
    // The values are non-zero, so a 0 result can only mean the player skipped the plug-in, not
    // that the fake answered 0.
    fake.current = 500, fake.max = 1000, fake.volume = 80;
    // Before any instance, and again after one came and went.
    for (const char* when : {"never created", "destroyed"}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(mod.modIsPlaying(), 0);
        EXPECT_EQ(mod.modGetPercent(), 0);
        mod.modSetPercent(50);
        EXPECT_EQ(mod.modGetVolume(), 0);
        mod.modSetVolume(30);
        mod.modPause();
        mod.modResume();
        // The streamed front() is evaluated only when the expectation fails, which is exactly when
        // the list is non-empty.
        EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
        mod.modCreate();
        mod.modStopDestroy();
        fake.calls.clear();
    }
}

TEST_F(CommonModTest, PauseStopsAndResumePlaysTheSameInstance) {
    created();
    mod.modPause();
    mod.modResume();
    // Pause is a plain Stop and resume a plain Play on the same handle; neither destroys, so
    // bModCreated stays -1.
    EXPECT_EQ(fake.calls, (Calls{"Stop 7", "Play 7"}));
    EXPECT_EQ(mod.bModCreated, -1);
}

TEST_F(CommonModTest, IsPlayingIsTrueExactlyWhenThePlugInSaysOne) {
    created();
    struct Case {
        std::int16_t plugIn;
        Module1::Flag flag;
    };
    // Only an exact 1 maps to -1. The values 0, -1 and 2 all map to 0, so a plug-in answer of -1
    // does not count as playing.
    for (const Case c : {Case{1, -1}, Case{0, 0}, Case{-1, 0}, Case{2, 0}}) {
        SCOPED_TRACE(c.plugIn);
        fake.isPlaying = c.plugIn;
        EXPECT_EQ(mod.modIsPlaying(), c.flag);
    }
    EXPECT_EQ(fake.calls.back(), "IsPlaying 7");
}

// ---- percent arithmetic -----------------------------------------------------------------

TEST_F(CommonModTest, GetPercentFloorsTheQuotientTimesHundred) {
    created();
    struct Case {
        std::int32_t cur, max, percent;
        const char* why;
    };
    // Taken together, 1/3 gives 33 and 2/3 gives 66, which is flooring, and 1100/1000 gives 110,
    // so nothing clamps the result to 100.
    const Case cases[] = {
        {500, 1000, 50, "halfway"},
        {0, 1000, 0, "start"},
        {1000, 1000, 100, "end"},
        {1, 3, 33, "floored"},
        {2, 3, 66, "floored, not rounded"},
        {999, 1000, 99, "just below the end"},
        {29, 100, 28, "0.29 * 100 is 28.999… in double: quotient first, then product"},
        {57, 100, 56, "0.57 * 100 is 56.999…"},
        {7, 10, 70, "0.7 * 100 is 70.000…1"},
        {500, 0, 0, "no length"},
        {0, 0, 0, "nothing loaded"},
        {1100, 1000, 110, "past the length"},
        {std::numeric_limits<std::int32_t>::max(), 1, 0, "beyond a 32-bit result: the step fails, 0 stays"},
        {std::numeric_limits<std::int32_t>::min(), 1, 0, "beyond a 32-bit result, negative"},
    };
    // Each case clears the record to check that current and then max are read, and nothing else.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fake.current = c.cur, fake.max = c.max;
        fake.calls.clear();
        EXPECT_EQ(mod.modGetPercent(), c.percent);
        EXPECT_EQ(fake.calls, (Calls{"GetCurrentPosition 7", "GetMaxPosition 7"}));
    }
}

TEST_F(CommonModTest, SetPercentSeeksToTheFlooredShare) {
    created();
    struct Case {
        std::int32_t max;
        std::int16_t percent;
        std::int32_t position;
    };
    // The target is floor(max * percent / 100). For example, 999 * 33 = 32967, and /100 floors to
    // 329. 3 at 1% is 0.03, which floors to 0. -1% of 1000 gives -10, so negative percents pass
    // through. 21474836 * 100 = 2147483600 still fits in 32 bits.
    const Case cases[] = {
        {1001, 50, 500},  // 500.5 floored
        {1000, 50, 500},   {1000, 100, 1000}, {1000, 0, 0},  {999, 33, 329},
        {0, 50, 0},        {1000, -1, -10},   {3, 1, 0},     {21474836, 100, 21474836},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.max) + " at " + std::to_string(c.percent) + "%");
        fake.max = c.max;
        fake.calls.clear();
        mod.modSetPercent(c.percent);
        // Before every seek the player reads the max position; it never asks for the current one.
        EXPECT_EQ(fake.calls, (Calls{"GetMaxPosition 7", "SetCurrentPosition 7 " + std::to_string(c.position)}));
    }
}

TEST_F(CommonModTest, VolumeIsPassedAndNarrowedTo16Bits) {
    created();
    struct Case {
        std::int32_t plugIn;
        std::int16_t got;
    };
    // Values inside the int16 range come back unchanged. 32768 and -40000 lie outside it and give
    // 0 rather than a wrapped value.
    for (const Case c : {Case{100, 100}, Case{0, 0}, Case{32767, 32767}, Case{-32768, -32768},
                         Case{32768, 0}, Case{-40000, 0}}) {
        SCOPED_TRACE(c.plugIn);
        fake.volume = c.plugIn;
        EXPECT_EQ(mod.modGetVolume(), c.got);
    }
    fake.calls.clear();
    mod.modSetVolume(42);
    EXPECT_EQ(fake.calls, (Calls{"SetVolume 7 42"}));
}

// ---- the host window --------------------------------------------------------------------

TEST_F(CommonModTest, HostWindowExistsExactlyWhileAnInstanceExists) {
    // hostWindow() is null until the first instance exists.
    EXPECT_EQ(mod.hostWindow(), nullptr);
    mod.modLoadPlay("a.mod");
    const modplugdummy* host = mod.hostWindow();
    ASSERT_NE(host, nullptr);
    // A QPointer becomes null when the widget is deleted, so the test can observe the deletion
    // without holding a dangling pointer.
    QPointer<const modplugdummy> watch(host);

    EXPECT_FALSE(host->isVisible());
    EXPECT_EQ(host->windowTitle(), QStringLiteral("Form2"));
    EXPECT_EQ(host->size(), QSize(172, 33));  // 2580 x 495 twips at 15 twips a pixel
    EXPECT_TRUE(host->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(host->isWindow());
    EXPECT_FALSE(host->testAttribute(Qt::WA_QuitOnClose)) << "closing it must not end the player";
    // Its native window exists, and the plug-in was given exactly that one.
    EXPECT_TRUE(host->testAttribute(Qt::WA_WState_Created));
    EXPECT_NE(fake.lastWindow, 0u);
    // The id handed to the plug-in must be non-zero and equal this widget's winId, so the plug-in
    // got this very window.
    EXPECT_EQ(fake.lastWindow, static_cast<std::uintptr_t>(host->winId()));

    // Loading the next file into the same instance keeps the same window.
    mod.modLoadPlay("b.mod");
    EXPECT_EQ(mod.hostWindow(), host);

    mod.modStopDestroy();
    EXPECT_EQ(mod.hostWindow(), nullptr);
    // A null watch means modStopDestroy deleted the widget, not merely hid it.
    EXPECT_TRUE(watch.isNull()) << "the host window outlived its instance";

    // A new instance gets a new window.
    mod.modLoadPlay("c.mod");
    ASSERT_NE(mod.hostWindow(), nullptr);
    EXPECT_FALSE(mod.hostWindow()->isVisible());
    // The new window's id replaces the old one in lastWindow.
    EXPECT_EQ(fake.lastWindow, static_cast<std::uintptr_t>(mod.hostWindow()->winId()));
    mod.modStopDestroy();
    EXPECT_EQ(mod.hostWindow(), nullptr);
}

TEST_F(CommonModTest, NoTopLevelWindowIsLeftBehind) {
    // Counting top-level widgets catches a host window that is hidden but never deleted. Three
    // rounds show the count returns to the baseline every time.
    const auto before = QApplication::topLevelWidgets().size();
    for (int i = 0; i < 3; ++i) {
        mod.modLoadPlay("a.mod");
        EXPECT_EQ(QApplication::topLevelWidgets().size(), before + 1);
        mod.modStopDestroy();
        EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    }
}

}  // namespace
