// The window's own part of the handlers, against fakes: the position bar (its handshake
// with the tick, the user's moves, a held thumb), the list box's selection and the random
// toggle button. The handlers' logic itself is tested on the controller alone
// (tests/playback/test_controller.cpp).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PictureButton.h"
#include "Commands.h"
#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;
using namespace zet::test;  // Cmds and the expected command lists
using Module1::Flag;
using Module1::kFalse;
using Module1::kTrue;

// A fresh window with a folder of (empty) track files. Every name used goes through p(),
// which creates the file, so that the device layer finds it, and gives it a length.
struct Env {
    QTemporaryDir dir;
    PlayerFixture f;
    mp3player& w = *f.w;

    std::string root() const { return dir.path().toStdString(); }
    std::string p(const std::string& name, std::int32_t lengthMs = 100000) {
        if (name.empty()) return {};
        const std::string path = root() + "/" + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        QFile file(QString::fromStdString(path));
        if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
        f.device.lengths.emplace(path, lengthMs);
        return path;
    }
    Cmds expand(Cmds cmds) const {
        for (auto& c : cmds)
            for (auto at = c.find('@'); at != std::string::npos; at = c.find('@', at + 1))
                c.replace(at, 1, root()), at += root().size() - 1;
        return cmds;
    }
    // The device plays `name` at `positionMs`.
    void mciPlaying(const std::string& name, std::int32_t positionMs, const char* mode = "playing") {
        const std::string path = p(name);
        f.device.open = true;
        f.device.mode = mode;
        f.device.path = path;
        f.device.position = positionMs;
        w.controller().editState().phase = zet::playback::Phase::Playing;
    }
    // A module instance (handle 1) plays `name`.
    void modulePlaying(const std::string& name) {
        f.mod.modLoadPlay(p(name));
        w.controller().editState().phase = zet::playback::Phase::Playing;
        f.clearLogs();
    }
    void pausedOn(const std::string& name, std::int32_t positionMs) {
        w.controller().editState().vornIsPaused = kTrue;
        w.controller().editState().pausedMp3 = p(name);
        w.controller().editState().pausedPos = positionMs;
    }
    // The list holds `names` (through the window's own playlist loading, which plays
    // nothing) and entry `selected` is selected (-1: none).
    void setList(const std::vector<std::string>& names, int selected) {
        const std::string list = root() + "/setup.m3u";
        QFile file(QString::fromStdString(list));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        for (const auto& n : names) file.write((p(n) + "\n").c_str());
        file.close();
        EXPECT_TRUE(w.openWinampPlaylist(list));
        if (selected >= 0) w.selectIndex(selected);
        EXPECT_EQ(w.selectedIndex(), selected);
    }
    void setBar(int value) {
        const QSignalBlocker block(w.pos);
        w.pos->setValue(value);
    }
};

// --- Play, Pause, Stop, playSong, stopMusic ---------------------------------------------------

// A move of the bar while an MP3 is paused sets where it resumes, by Play or by Pause; the
// tick leaves the bar where the user put it; a later pause without a move resumes in place.
TEST(Transport, BarMovedWhileAnMp3IsPausedSetsWhereItResumes) {
    for (const bool byPlay : {true, false}) {
        SCOPED_TRACE(byPlay ? "resumed by Play" : "resumed by Pause");
        Env e;
        e.w.playSong(e.p("a.mp3", 200000));
        e.f.device.position = 42000;
        e.w.Timer1_Timer();
        e.w.Command5_Click();
        e.f.clearLogs();
        e.w.pos->setSliderDown(true);
        e.w.pos->setSliderPosition(75);
        e.w.pos->setSliderDown(false);
        e.w.Timer1_Timer();  // the device is closed: the bar keeps the user's place
        EXPECT_EQ(e.w.pos->value(), 75);
        EXPECT_EQ(e.w.controller().editState().vornIsPaused, kTrue);
        e.f.clearLogs();
        byPlay ? e.w.play_Click() : e.w.Command5_Click();
        EXPECT_EQ(e.f.mci.sent, e.expand(reopenAt("a.mp3", "150000")));
        EXPECT_EQ(e.f.device.position, 150000);
        EXPECT_EQ(e.f.device.mode, "playing");
        e.w.Timer1_Timer();
        EXPECT_EQ(e.w.pos->value(), 75) << "the bar does not jump back";

        // Paused again and resumed without a move: back where it was paused.
        e.f.device.position = 160000;
        e.w.Command5_Click();
        e.f.clearLogs();
        e.w.play_Click();
        EXPECT_EQ(e.f.mci.sent, e.expand(reopenAt("a.mp3", "160000")));
    }
}

// Steps of the bar while an MP3 is paused move the place it resumes from by exactly one
// step each, from where it was paused, not from the whole percent the bar shows.
TEST(Transport, StepsWhilePausedAddUpExactly) {
    Env e;
    e.w.playSong(e.p("a.mp3", 300000));
    e.f.device.position = 151800;  // 50.6 %: the bar shows 50
    e.w.Timer1_Timer();
    e.w.Command5_Click();
    for (int i = 0; i < 3; ++i) e.w.pos->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(e.w.controller().state().pausedPos, 151800 + 9000);
    EXPECT_EQ(e.w.controller().now().positionMs, 151800 + 9000) << "shown at once";
    EXPECT_EQ(e.w.pos->value(), 53);
    e.w.play_Click();
    EXPECT_EQ(e.f.device.position, 151800 + 9000);
}

// A paused module keeps a move of the bar too, and resumes from there.
TEST(Transport, BarMovedWhileAModuleIsPausedSeeksIt) {
    Env e;
    e.w.playSong(e.p("a.mod"));
    e.f.plugin.max = 200000;
    e.w.Command5_Click();
    e.f.clearLogs();
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The step, the seek, then the time box shows the new place at once.
    EXPECT_EQ(e.f.plugin.calls, (Cmds{"GetMaxPosition 1", "GetCurrentPosition 1", "GetMaxPosition 1",
                                      "SetCurrentPosition 1 2000", "GetMaxPosition 1", "GetCurrentPosition 1"}));
    e.f.clearLogs();
    e.w.play_Click();
    EXPECT_EQ(e.f.plugin.calls, Cmds{"Play 1"});
}

// --- The one-second tick ------------------------------------------------------------------------

// --- The position bar ---------------------------------------------------------------------------

struct BarCase {
    const char* name;
    const char* current;
    void (*setup)(Env&);
    void (*move)(QScrollBar&);
    int value;  // the bar starts at 10
    Cmds mci, plugin;
    Flag modPlayingAfter;
};

// A step (arrow, trough, arrow key) first asks where the track is: the bar may lag it.
const Cmds kWhereNow{"status defDevice length", "status defDevice position"};

TEST(Bar, UserMovesSeekOnce) {
    const BarCase cases[] = {
        {"Arrow on an MP3 seeks at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11,
         kWhereNow + Cmds{"status defDevice length"} + seekPlay("11000"), {}, kFalse},
        {"Trough click on an MP3 seeks one step on, at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderPageStepAdd); }, 11,
         kWhereNow + Cmds{"status defDevice length"} + seekPlay("11000"), {}, kFalse},
        {"Thumb drag seeks once, on release", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) {
             b.setSliderDown(true);
             b.setSliderPosition(30);
             b.setSliderPosition(50);
             b.setSliderDown(false);
         },
         50, Cmds{"status defDevice length"} + seekPlay("50000"), {}, kFalse},
        {"End key on the bar seeks at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { QTest::keyClick(&b, Qt::Key_End); }, 100,
         Cmds{"status defDevice length"} + seekPlay("100000"), {}, kFalse},
        {"Home key seeks to the start", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { QTest::keyClick(&b, Qt::Key_Home); }, 0,
         Cmds{"status defDevice length"} + seekPlay("0"), {}, kFalse},
        {"A long track's position does not overflow", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 0), e.f.device.lengths[e.p("a.mp3")] = 2000000000; },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderToMaximum); }, 100,
         Cmds{"status defDevice length"} + seekPlay("2000000000"), {}, kFalse},
        {"Paused MP3: nothing is sent to the closed device (the move is kept for the resume)", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kFalse},
        {"Module: sets the advance flag and seeks the module one step on from where it plays", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.max = 200000; },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 1, {},
         {"GetMaxPosition 1", "GetCurrentPosition 1", "GetMaxPosition 1", "SetCurrentPosition 1 2000"}, kTrue},
        {"Module thumb drag seeks once, on release", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.max = 200000; },
         [](QScrollBar& b) {
             b.setSliderDown(true);
             b.setSliderPosition(60);
             b.setSliderPosition(75);
             b.setSliderDown(false);
         },
         75, {}, {"GetMaxPosition 1", "SetCurrentPosition 1 150000"}, kTrue},
        {"Kind of neither engine, nothing playing: the move starts nothing", "a.txt", [](Env&) {},
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kFalse},
        {"No current track: nothing", "", [](Env&) {},
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        e->w.controller().editState().currentMp3 = e->p(c.current);
        e->setBar(10);
        c.setup(*e);
        e->f.clearLogs();
        c.move(*e->w.pos);
        EXPECT_EQ(e->w.pos->value(), c.value);
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->w.controller().editState().modPlaying, c.modPlayingAfter);
    }
}

// The mouse in the bar's trough, on each side of the thumb: one step, one seek, as the
// arrows do.
TEST(Bar, TroughClickMovesOneStep) {
    const struct {
        const char* name;
        double at;  // across the bar's width
        int value;
        const char* to;
    } cases[] = {{"right of the thumb", 0.85, 41, "41000"}, {"left of the thumb", 0.15, 39, "39000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.w.controller().editState().currentMp3 = e.p("a.mp3");
        e.mciPlaying("a.mp3", 40000);
        e.setBar(40);
        const QPoint at(static_cast<int>(e.w.pos->width() * c.at), e.w.pos->height() / 2);
        QTest::mouseClick(e.w.pos, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(e.w.pos->value(), c.value);
        EXPECT_EQ(e.f.mci.sent, e.expand(kWhereNow + Cmds{"status defDevice length"} + seekPlay(c.to)));
    }
}

// Qt's QScrollBar inverts its key controls by default: with the bar focused, Right must
// still move the track on and Left back.
TEST(Bar, ArrowKeysMoveTheWayTheyPoint) {
    const struct {
        Qt::Key key;
        int value;
        const char* to;
    } cases[] = {{Qt::Key_Right, 11, "11000"}, {Qt::Key_Left, 9, "9000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        Env e;
        e.w.controller().editState().currentMp3 = e.p("a.mp3");
        e.mciPlaying("a.mp3", 10000);
        e.setBar(10);
        QTest::keyClick(e.w.pos, c.key);
        EXPECT_EQ(e.w.pos->value(), c.value);
        EXPECT_EQ(e.f.mci.sent, e.expand(kWhereNow + Cmds{"status defDevice length"} + seekPlay(c.to)));
    }
}

std::vector<std::string> seeks(const Cmds& sent) {
    std::vector<std::string> out;
    for (const auto& c : sent)
        if (c.rfind("seek ", 0) == 0) out.push_back(c);
    return out;
}

// The player's own updates never seek and never swallow the user's next move, also when
// the tick assigns the value the bar already shows, and right after Play.
TEST(Bar, PlayerUpdatesNeverSeekNorSwallowAMove) {
    Env e;
    e.w.playSong(e.p("a.mp3"));
    e.f.device.position = 50000;
    e.w.Timer1_Timer();
    e.w.Timer1_Timer();  // same value again: no change raised
    EXPECT_EQ(e.w.pos->value(), 50);
    EXPECT_TRUE(seeks(e.f.mci.sent).empty());
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  51000"});
    // After a seek, the tick's next change is its own again, and the next move seeks.
    e.f.device.position = 60000;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->value(), 60);
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(seeks(e.f.mci.sent), (Cmds{"seek defDevice to  51000", "seek defDevice to  59000"}));

    // Right after Play the first move seeks too; the track starts again at 0, so a step
    // back from the bar the tick has not moved yet goes to the start, not forward.
    e.w.play_Click();
    e.f.clearLogs();
    e.w.pos->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  0"});
}

// While the user holds the thumb the tick leaves the bar alone; the release seeks to where
// the user let go.
TEST(Bar, TickLeavesAHeldThumbAlone) {
    Env e;
    e.w.playSong(e.p("a.mp3"));
    e.f.device.position = 20000;
    e.w.Timer1_Timer();
    ASSERT_EQ(e.w.pos->value(), 20);
    e.w.pos->setSliderDown(true);
    e.w.pos->setSliderPosition(70);
    e.f.device.position = 30000;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->sliderPosition(), 70);
    EXPECT_EQ(e.w.pos->value(), 20);
    EXPECT_TRUE(seeks(e.f.mci.sent).empty());
    e.w.pos->setSliderDown(false);
    EXPECT_EQ(e.w.pos->value(), 70);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  70000"});
    // The tick follows the track again after the release.
    e.f.device.position = 71500;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->value(), 71);
    EXPECT_EQ(seeks(e.f.mci.sent).size(), 1u);
}

// A tick on a module track moves the bar and never seeks the module.
TEST(Bar, ModuleTickDoesNotSeek) {
    Env e;
    e.w.playSong(e.p("a.mod"));
    e.f.plugin.max = 1000;
    for (int at : {100, 450, 450, 990}) {
        e.f.plugin.current = at;
        e.w.Timer1_Timer();
        EXPECT_EQ(e.w.pos->value(), at / 10);
    }
    for (const auto& call : e.f.plugin.calls) EXPECT_EQ(call.rfind("SetCurrentPosition", 0), std::string::npos);
}

// --- Back, Forward, double-click --------------------------------------------------------------

// What the README tells users: Play works on the current track whatever is selected; Back
// and Forward move from the selected entry, and after Open nothing is selected.
TEST(List, PlayTakesTheCurrentTrackBackAndForwardTheSelection) {
    Env e;
    e.setList({"a.mod", "b.mod", "c.mod"}, -1);
    e.f.dialog.answers = {e.p("cur.mp3")};
    e.w.Command1_Click();
    EXPECT_EQ(e.w.selectedIndex(), -1) << "Open selects nothing";
    e.f.clearLogs();
    e.w.Command6_Click();
    e.w.Command4_Click();
    EXPECT_TRUE(e.f.mci.sent.empty() && e.f.plugin.calls.empty()) << "Back and Forward wait for a selection";

    e.w.selectIndex(1);
    ASSERT_EQ(e.w.selectedIndex(), 1);
    e.f.clearLogs();
    e.w.play_Click();
    EXPECT_EQ(e.w.controller().editState().currentMp3, e.p("cur.mp3"));
    EXPECT_EQ(e.f.mci.sent, e.expand(kClosePlaying + kCloseIdle + openPlay("cur.mp3")));
    e.w.Command6_Click();
    EXPECT_EQ(e.w.controller().editState().currentMp3, e.p("c.mod")) << "Forward moves from the selected entry";
    EXPECT_EQ(e.w.selectedIndex(), 2);
}

TEST(List, RandomToggleFollowsTheButton) {
    Env e;
    EXPECT_EQ(e.w.controller().editState().bRandom, kFalse);
    e.w.Check1->click();
    EXPECT_EQ(e.w.controller().editState().bRandom, kTrue);
    e.w.Check1->click();
    EXPECT_EQ(e.w.controller().editState().bRandom, kFalse);
}

// The list box and the controller agree on the selection both ways: a click on an entry,
// a Ctrl+click that deselects it, and a move made by the controller (Forward).
TEST(List, TheListBoxAndTheControllerShareTheSelection) {
    Env e;
    e.setList({"a.mod", "b.mod", "c.mod"}, -1);
    QListView& list = *e.w.playlist;
    list.show();
    const QRect second = list.visualRect(list.model()->index(1, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    EXPECT_EQ(e.w.controller().selectedIndex(), 1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
    EXPECT_EQ(e.w.controller().selectedIndex(), -1) << "deselected";
    e.w.controller().select(0);
    EXPECT_EQ(list.currentIndex().row(), 0);
    e.w.Command6_Click();
    EXPECT_EQ(list.currentIndex().row(), 1) << "the list box shows where Forward went";
    EXPECT_TRUE(list.selectionModel()->isSelected(list.currentIndex()));
}

// A track that cannot play: one line over the title box, gone after a few seconds.
TEST(Failures, TheLineShowsOverTheTitleBoxForAFewSeconds) {
    Env e;
    e.f.dialog.answers = {e.root() + "/missing.mp3"};
    e.w.Command1_Click();
    QLabel* line = e.w.failureLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), e.w.out);
    EXPECT_TRUE(line->isVisibleTo(&e.w));
    EXPECT_EQ(line->text(), QStringLiteral("Cannot play missing.mp3: no such file"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isVisibleTo(&e.w); }, mp3player::kFailureShownMs + 2000));

    // A long name gives up its middle in the box; the reason is always there whole.
    const QString longName = QStringLiteral("a rather long song name from an album with a long title.mid");
    e.f.dialog.answers = {e.root() + "/" + longName.toStdString()};
    e.w.Command1_Click();
    EXPECT_TRUE(line->isVisibleTo(&e.w));
    // (The shortened name is one word: its spaces do not break.)
    EXPECT_TRUE(QString(line->text()).replace(QChar(QChar::Nbsp), QLatin1Char(' ')).startsWith(QStringLiteral("Cannot play a rather")))
        << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral(".mid: no such file"))) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QChar(0x2026)));
    const QRect need = line->fontMetrics().boundingRect(line->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, line->text());
    EXPECT_LE(need.height(), line->contentsRect().height() + line->fontMetrics().lineSpacing() / 2);
    EXPECT_EQ(line->toolTip(), QStringLiteral("Cannot play ") + longName + QStringLiteral(": no such file"));
}

}  // namespace
