// The position bar's steps against a track that has played on since the last tick: the
// thumb lags the track by up to a second, and a step right must still land after the
// place already played (a step left before it), at several places of a long track and on
// a short one, by every way of stepping: the arrows, the trough and the arrow keys.
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;

enum class Way { ArrowRight, ArrowLeft, TroughRight, TroughLeft, KeyRight, KeyLeft, PageAdd, PageSub };

bool forward(Way w) { return w == Way::ArrowRight || w == Way::TroughRight || w == Way::KeyRight || w == Way::PageAdd; }

const char* nameOf(Way w) {
    switch (w) {
    case Way::ArrowRight: return "right arrow";
    case Way::ArrowLeft: return "left arrow";
    case Way::TroughRight: return "trough right of the thumb";
    case Way::TroughLeft: return "trough left of the thumb";
    case Way::KeyRight: return "Right key";
    case Way::KeyLeft: return "Left key";
    case Way::PageAdd: return "page step on";
    case Way::PageSub: return "page step back";
    }
    return "";
}

// Where the skin puts the parts: 9 px of arrow at each end (8 px wide), the groove between,
// and a thumb of its minimum width (a page is one percent) placed by the value.
constexpr int kArrow = 9, kThumb = 12;
QPoint rightArrow(const QScrollBar& b) { return {b.width() - kArrow / 2 - 1, b.height() / 2}; }
QPoint leftArrow(const QScrollBar& b) { return {kArrow / 2, b.height() / 2}; }
int thumbLeft(const QScrollBar& b) { return kArrow + (b.width() - 2 * kArrow - kThumb) * b.value() / b.maximum(); }
QPoint troughRight(const QScrollBar& b) { return {(thumbLeft(b) + kThumb + b.width() - kArrow) / 2, b.height() / 2}; }
QPoint troughLeft(const QScrollBar& b) { return {(kArrow + thumbLeft(b)) / 2, b.height() / 2}; }

// Steps the way the user does, with the mouse where a real click would land.
void step(QScrollBar& bar, Way w) {
    switch (w) {
    case Way::ArrowRight: QTest::mouseClick(&bar, Qt::LeftButton, {}, rightArrow(bar)); break;
    case Way::ArrowLeft: QTest::mouseClick(&bar, Qt::LeftButton, {}, leftArrow(bar)); break;
    case Way::TroughRight: QTest::mouseClick(&bar, Qt::LeftButton, {}, troughRight(bar)); break;
    case Way::TroughLeft: QTest::mouseClick(&bar, Qt::LeftButton, {}, troughLeft(bar)); break;
    case Way::KeyRight: QTest::keyClick(&bar, Qt::Key_Right); break;
    case Way::KeyLeft: QTest::keyClick(&bar, Qt::Key_Left); break;
    case Way::PageAdd: bar.triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Way::PageSub: bar.triggerAction(QAbstractSlider::SliderPageStepSub); break;
    }
}

int expectedAction(Way w) {
    switch (w) {
    case Way::ArrowRight:
    case Way::KeyRight: return QAbstractSlider::SliderSingleStepAdd;
    case Way::ArrowLeft:
    case Way::KeyLeft: return QAbstractSlider::SliderSingleStepSub;
    case Way::TroughRight:
    case Way::PageAdd: return QAbstractSlider::SliderPageStepAdd;
    case Way::TroughLeft:
    case Way::PageSub: return QAbstractSlider::SliderPageStepSub;
    }
    return -1;
}

std::vector<std::int64_t> seekTargets(const std::vector<std::string>& sent) {
    std::vector<std::int64_t> out;
    const std::string seek = "seek defDevice to ";
    for (const auto& c : sent)
        if (c.rfind(seek, 0) == 0) out.push_back(std::stoll(c.substr(seek.size())));
    return out;
}

TEST(BarSteps, NeverTheWrongWayFromALaggingThumb) {
    const struct {
        const char* name;
        std::int32_t lengthMs;
        std::int32_t tickAtMs;  // the last tick set the bar here
        std::int32_t nowMs;     // where the track is when the user steps
    } places[] = {
        {"25 min, early (the fault seen: a step on from 15.3 s went to 15.0 s)", 1500000, 14970, 15300},
        {"60 min, early", 3600000, 14970, 15300},
        {"60 min, a quarter", 3600000, 900500, 901400},
        {"60 min, the middle, on a percent", 3600000, 1800000, 1800900},
        {"60 min, three quarters", 3600000, 2700000 + 35999, 2700000 + 36900},
        {"60 min, near the end", 3600000, 3599000, 3599900},
        {"5 min, a third", 300000, 99500, 100400},
        {"3 s: a second of lag is a third of the bar", 3000, 1000, 1999},
    };
    const Way ways[] = {Way::ArrowRight, Way::ArrowLeft, Way::TroughRight, Way::TroughLeft,
                        Way::KeyRight,   Way::KeyLeft,   Way::PageAdd,     Way::PageSub};
    for (const auto& at : places) {
        for (Way way : ways) {
            SCOPED_TRACE(std::string(at.name) + ", " + nameOf(way));
            PlayerFixture f;
            mp3player& w = *f.w;
            w.resize(w.size());
            w.show();
            const std::string track = f.track("long.mp3", at.lengthMs);
            w.playSong(track);
            f.device.position = at.tickAtMs;
            w.Timer1_Timer();
            f.device.position = at.nowMs;  // played on; no tick yet
            const int thumb = w.pos->value();
            if ((way == Way::TroughLeft && thumb == 0) || (way == Way::TroughRight && thumb == 100)) continue;
            f.clearLogs();
            std::vector<int> actions;
            QObject::connect(w.pos, &QAbstractSlider::actionTriggered, [&](int a) { actions.push_back(a); });
            step(*w.pos, way);
            ASSERT_EQ(actions, std::vector<int>{expectedAction(way)}) << "the click landed on another part";
            const auto targets = seekTargets(f.mci.sent);
            ASSERT_EQ(targets.size(), 1u) << "one seek a step";
            // One step (a percent of the track) from where the track is heard, whatever the
            // thumb shows, to the millisecond.
            const std::int64_t L = at.lengthMs, step = L / 100;
            const std::int64_t want = std::clamp<std::int64_t>(at.nowMs + (forward(way) ? step : -step), 0, L);
            EXPECT_EQ(targets[0], want);
            EXPECT_EQ(w.pos->value(), want * 100 / L) << "the bar shows the place";
        }
    }
}

// A module's step goes from its position too (the plug-in's milliseconds).
TEST(BarSteps, ModuleStepsFromWhereItIs) {
    PlayerFixture f;
    mp3player& w = *f.w;
    w.playSong(f.track("song.mod"));
    f.plugin.max = 200000;
    f.plugin.current = 40000;
    w.Timer1_Timer();
    ASSERT_EQ(w.pos->value(), 20);
    f.plugin.current = 41900;  // 20.95 %: a step on goes to 21.95 %
    f.clearLogs();
    w.pos->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(w.pos->value(), 21);
    f.plugin.current = 42100;  // 21.05 %: a step back goes to 20.05 %
    w.pos->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(w.pos->value(), 20);
    std::vector<std::string> sets;
    for (const auto& c : f.plugin.calls)
        if (c.rfind("SetCurrentPosition", 0) == 0) sets.push_back(c);
    EXPECT_EQ(sets, (std::vector<std::string>{"SetCurrentPosition 1 43900", "SetCurrentPosition 1 40100"}));
}

}  // namespace
