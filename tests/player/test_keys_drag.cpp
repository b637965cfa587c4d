// The window offscreen: the five letter keys and the transport buttons act exactly like
// their handlers, whichever control of the window has the focus; other keys do nothing,
// but for Enter, Delete and Backspace in the list box;
// dragging the window's surface moves it so that the grabbed point stays under the pointer.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PictureButton.h"
#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;
using Module1::kTrue;

// A shown, active window with three module entries (names that no letter key starts, so
// the list box's type-ahead leaves the selection alone), entry 1 selected and playing.
struct Shown {
    QTemporaryDir dir;
    PlayerFixture f;
    mp3player& w = *f.w;

    Shown() {
        const std::string list = dir.path().toStdString() + "/list.m3u";
        FILE* out = std::fopen(list.c_str(), "w");
        std::fputs("one.mod\ntwo.mod\nthree.mod\n", out);
        std::fclose(out);
        w.openWinampPlaylist(list);
        w.selectIndex(1);
        w.playSong(w.controller().editState().fileList.at(1));
        w.move(100, 100);
        w.show();
        QApplication::setActiveWindow(&w);
        w.Command1->setFocus();
        f.clearLogs();
    }

    // Everything a handler can change that the tests look at.
    std::string snapshot() const {
        std::ostringstream s;
        s << "mci:";
        for (const auto& c : f.mci.sent) s << " [" << c << "]";
        s << "\nplugin:";
        for (const auto& c : f.plugin.calls) s << " [" << c << "]";
        s << "\nselected " << w.selectedIndex() << " current " << w.controller().editState().currentMp3 << " paused " << w.controller().editState().vornIsPaused
          << " pausedMp3 " << w.controller().editState().pausedMp3 << " modPlaying " << w.controller().editState().modPlaying;
        // The track folder differs from window to window.
        std::string text = s.str();
        const std::string root = dir.path().toStdString();
        for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at)) text.replace(at, root.size(), "@");
        return text;
    }
};

enum class Handler { None, Back, Play, Pause, Stop, Forward };

void run(mp3player& w, Handler h) {
    switch (h) {
    case Handler::None: break;
    case Handler::Back: w.Command4_Click(); break;
    case Handler::Play: w.play_Click(); break;
    case Handler::Pause: w.Command5_Click(); break;
    case Handler::Stop: w.Command2_Click(); break;
    case Handler::Forward: w.Command6_Click(); break;
    }
}

// What the handler alone does from the same starting state.
std::string expectedAfter(Handler h) {
    Shown ref;
    run(ref.w, h);
    return ref.snapshot();
}

TEST(Keys, LettersActLikeTheirHandlersOtherKeysDoNothing) {
    enum Focus { Button, List };
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        Focus focus;
        Handler handler;
    } cases[] = {
        {"z: Back", Qt::Key_Z, Qt::NoModifier, Button, Handler::Back},
        {"x: Play", Qt::Key_X, Qt::NoModifier, Button, Handler::Play},
        {"c: Pause", Qt::Key_C, Qt::NoModifier, Button, Handler::Pause},
        {"v: Stop", Qt::Key_V, Qt::NoModifier, Button, Handler::Stop},
        {"b: Forward", Qt::Key_B, Qt::NoModifier, Button, Handler::Forward},
        {"Shift+Z: Back", Qt::Key_Z, Qt::ShiftModifier, Button, Handler::Back},
        {"Shift+X: Play", Qt::Key_X, Qt::ShiftModifier, Button, Handler::Play},
        {"Shift+B: Forward", Qt::Key_B, Qt::ShiftModifier, Button, Handler::Forward},
        {"z in the list box: Back", Qt::Key_Z, Qt::NoModifier, List, Handler::Back},
        {"x in the list box: Play", Qt::Key_X, Qt::NoModifier, List, Handler::Play},
        {"c in the list box: Pause", Qt::Key_C, Qt::NoModifier, List, Handler::Pause},
        {"v in the list box: Stop", Qt::Key_V, Qt::NoModifier, List, Handler::Stop},
        {"b in the list box: Forward", Qt::Key_B, Qt::NoModifier, List, Handler::Forward},
        {"Shift+B in the list box: Forward", Qt::Key_B, Qt::ShiftModifier, List, Handler::Forward},
        {"F7 does nothing", Qt::Key_F7, Qt::NoModifier, Button, Handler::None},
        {"F9 does nothing", Qt::Key_F9, Qt::NoModifier, Button, Handler::None},
        {"F11 does nothing", Qt::Key_F11, Qt::NoModifier, Button, Handler::None},
        {"keypad 2 does nothing", Qt::Key_2, Qt::KeypadModifier, Button, Handler::None},
        {"keypad 3 does nothing", Qt::Key_3, Qt::KeypadModifier, Button, Handler::None},
        {"keypad 2 in the list box does nothing", Qt::Key_2, Qt::KeypadModifier, List, Handler::None},
        {"another letter does nothing", Qt::Key_A, Qt::NoModifier, Button, Handler::None},
        {"F7 in the list box does nothing", Qt::Key_F7, Qt::NoModifier, List, Handler::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = expectedAfter(c.handler);
        Shown s;
        QWidget* target = c.focus == List ? static_cast<QWidget*>(s.w.playlist) : s.w.Command1;
        target->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), target);
        QTest::keyClick(target, c.key, c.mods);
        EXPECT_EQ(s.snapshot(), expected);
    }
}

// The five letters are the player's alone in the list box: its type-ahead never sees them
// (pressed three times, B moved the selection to the entries starting with "b" and on from
// there), while other letters still search the list.
TEST(Keys, TheFiveLettersNeverReachTheListSearch) {
    const struct {
        const char* name;
        std::vector<Qt::Key> keys;
        int selectedAfter;
        const char* currentAfter;  // the track that plays afterwards
    } cases[] = {
        {"b three times: Forward three times, no search", {Qt::Key_B, Qt::Key_B, Qt::Key_B}, 4, "delta.mod"},
        {"v stops, no search for vol1k", {Qt::Key_V}, 1, "cello.mod"},
        {"c pauses, no search", {Qt::Key_C}, 1, "cello.mod"},
        {"another letter searches: d", {Qt::Key_D}, 4, "cello.mod"},
        {"another letter searches: a", {Qt::Key_A}, 0, "cello.mod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        const std::string list = s.dir.path().toStdString() + "/abc.m3u";
        FILE* out = std::fopen(list.c_str(), "w");
        std::fputs("alpha.mod\ncello.mod\nbeta.mod\nbravo.mod\ndelta.mod\nvol1k.mod\n", out);
        std::fclose(out);
        ASSERT_TRUE(s.w.openWinampPlaylist(list));
        s.w.selectIndex(1);
        s.w.playlist_DblClick();
        s.w.playlist->setFocus();
        for (Qt::Key k : c.keys) QTest::keyClick(s.w.playlist, k);
        EXPECT_EQ(s.w.selectedIndex(), c.selectedAfter);
        EXPECT_EQ(s.w.controller().state().currentMp3, s.dir.path().toStdString() + "/" + c.currentAfter);
    }
}

// Enter on an entry plays it as a double-click does; with nothing selected it does nothing.
TEST(Keys, EnterInTheListPlaysTheEntry) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        Shown ref;
        ref.w.selectIndex(2);
        ref.w.playlist_DblClick();
        Shown s;
        s.w.selectIndex(2);
        s.w.playlist->setFocus();
        QTest::keyClick(s.w.playlist, key);
        EXPECT_EQ(s.snapshot(), ref.snapshot());

        Shown none;
        none.w.playlist->setCurrentIndex(QModelIndex());
        const std::string before = none.snapshot();
        none.w.playlist->setFocus();
        QTest::keyClick(none.w.playlist, key);
        EXPECT_EQ(none.snapshot(), before);
    }
}

// Delete and Backspace take the selected entry out of the list and select the one that
// took its place; the files stay, and the track that plays plays on, its own entry
// removed or not. Nothing is sent to either engine.
TEST(Keys, DeleteRemovesTheSelectedEntryOnly) {
    const struct {
        const char* name;
        Qt::Key key;
        int selected;  // -1: none
        std::vector<std::string> left;
        int selectedAfter;
    } cases[] = {
        {"Delete on the playing entry", Qt::Key_Delete, 1, {"one.mod", "three.mod"}, 1},
        {"Backspace on the first", Qt::Key_Backspace, 0, {"two.mod", "three.mod"}, 0},
        {"Delete on the last selects the new last", Qt::Key_Delete, 2, {"one.mod", "two.mod"}, 1},
        {"nothing selected: nothing removed", Qt::Key_Delete, -1, {"one.mod", "two.mod", "three.mod"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        const std::string root = s.dir.path().toStdString() + "/";
        const std::string playing = s.w.controller().state().currentMp3;
        if (c.selected >= 0) s.w.selectIndex(c.selected);
        else s.w.playlist->setCurrentIndex(QModelIndex());
        s.w.playlist->setFocus();
        QTest::keyClick(s.w.playlist, c.key);
        std::vector<std::string> left;
        for (const auto& p : s.w.controller().state().fileList) left.push_back(p.substr(root.size()));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(s.w.controller().state().clist, static_cast<std::int32_t>(c.left.size()));
        EXPECT_EQ(s.w.playlist->model()->rowCount(), static_cast<int>(c.left.size()));
        EXPECT_EQ(s.w.selectedIndex(), c.selectedAfter);
        EXPECT_EQ(s.w.controller().state().currentMp3, playing);
        EXPECT_TRUE(s.f.mci.sent.empty());
        EXPECT_TRUE(s.f.plugin.calls.empty());
    }
}

// Delete twice removes two neighbours; on the emptied list it does nothing more.
TEST(Keys, DeleteUntilTheListIsEmpty) {
    Shown s;
    s.w.selectIndex(0);
    s.w.playlist->setFocus();
    for (int i = 0; i < 4; ++i) QTest::keyClick(s.w.playlist, Qt::Key_Delete);
    EXPECT_TRUE(s.w.controller().state().fileList.empty());
    EXPECT_EQ(s.w.selectedIndex(), -1);
    EXPECT_EQ(s.w.controller().state().clist, 0);
}

// Each key-down acts, auto-repeated ones too.
TEST(Keys, AutoRepeatActsAgain) {
    Shown ref;
    ref.w.Command6_Click();
    ref.w.Command6_Click();
    Shown s;
    QKeyEvent first(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    QApplication::sendEvent(s.w.Command1, &first);
    QApplication::sendEvent(s.w.Command1, &repeat);
    EXPECT_EQ(s.snapshot(), ref.snapshot());
}

// Keys typed into another window of the program are not the player's.
TEST(Keys, OtherWindowsKeysDoNotAct) {
    const std::string expected = expectedAfter(Handler::None);
    Shown s;
    QWidget other;
    auto* edit = new QLineEdit(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    QTest::keyClicks(edit, "zxcvb");
    EXPECT_EQ(edit->text(), QStringLiteral("zxcvb"));
    EXPECT_EQ(s.snapshot(), expected);
}

// Clicking a transport button is its handler.
TEST(Buttons, TransportButtonsRunTheirHandlers) {
    const struct {
        const char* name;
        PictureButton* mp3player::*button;
        Handler handler;
    } cases[] = {
        {"play", &mp3player::play, Handler::Play},         {"Command5", &mp3player::Command5, Handler::Pause},
        {"Command2", &mp3player::Command2, Handler::Stop}, {"Command4", &mp3player::Command4, Handler::Back},
        {"Command6", &mp3player::Command6, Handler::Forward},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = expectedAfter(c.handler);
        Shown s;
        QTest::mouseClick(s.w.*c.button, Qt::LeftButton);
        EXPECT_EQ(s.snapshot(), expected);
    }
}

// --- Dragging -------------------------------------------------------------------------------

struct Step {
    QEvent::Type type;
    QPoint at;  // press: local point; move and release: global point
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPoint windowAfter;
};

void send(mp3player& w, const Step& s) {
    const QPoint local = s.type == QEvent::MouseButtonPress ? s.at : s.at - w.QWidget::pos();
    const QPoint global = s.type == QEvent::MouseButtonPress ? w.QWidget::pos() + s.at : s.at;
    QMouseEvent e(s.type, QPointF(local), QPointF(local), QPointF(global), s.button, s.buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

TEST(Drag, SurfaceDragKeepsTheGrabbedPointUnderThePointer) {
    constexpr auto Press = QEvent::MouseButtonPress;
    constexpr auto Move = QEvent::MouseMove;
    constexpr auto Release = QEvent::MouseButtonRelease;
    constexpr auto L = Qt::LeftButton;
    constexpr auto R = Qt::RightButton;
    constexpr auto No = Qt::NoButton;
    const Qt::MouseButtons LR = Qt::LeftButton | Qt::RightButton;
    const struct {
        const char* name;
        std::vector<Step> steps;  // the window starts at (100, 100)
        std::int16_t mp3x, mp3y;  // grab point afterwards, twips
    } cases[] = {
        {"left drag follows from the first move, also outside the window, and ends at release",
         {{Press, {20, 10}, L, L, {100, 100}},
          {Move, {200, 150}, No, L, {180, 140}},
          {Move, {205, 152}, No, L, {185, 142}},
          {Move, {-50, -30}, No, L, {-70, -40}},
          {Release, {-50, -30}, L, No, {-70, -40}},
          {Move, {300, 300}, No, L, {-70, -40}}},
         300, 150},
        {"each drag grabs afresh",
         {{Press, {20, 10}, L, L, {100, 100}},
          {Move, {130, 120}, No, L, {110, 110}},
          {Release, {130, 120}, L, No, {110, 110}},
          {Press, {250, 150}, L, L, {110, 110}},
          {Move, {400, 400}, No, L, {150, 250}}},
         3750, 2250},
        {"a grab at the left edge still grabs",
         {{Press, {0, 5}, L, L, {100, 100}}, {Move, {300, 300}, No, L, {300, 295}}},
         0, 75},
        {"the right button never moves the window",
         {{Press, {20, 10}, R, R, {100, 100}}, {Move, {200, 200}, No, R, {100, 100}},
          {Move, {250, 200}, No, L, {100, 100}}},
         0, 0},
        {"left and right together never move the window",
         {{Press, {20, 10}, L, LR, {100, 100}}, {Move, {200, 200}, No, LR, {100, 100}}},
         0, 0},
        {"a second button during a drag holds the window until it is let go",
         {{Press, {20, 10}, L, L, {100, 100}},
          {Move, {200, 200}, No, LR, {100, 100}},
          {Move, {220, 210}, No, L, {200, 200}}},
         300, 150},
        {"moves without a press do nothing", {{Move, {200, 200}, No, L, {100, 100}}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        int systemMoves = 0;
        s.w.systemMove = [&] { ++systemMoves; return false; };  // refused: the window follows by hand
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            send(s.w, c.steps[i]);
            EXPECT_EQ(s.w.QWidget::pos(), c.steps[i].windowAfter);
        }
        EXPECT_EQ(s.w.mp3x, c.mp3x);
        EXPECT_EQ(s.w.mp3y, c.mp3y);
        EXPECT_TRUE(s.f.mci.sent.empty());
        EXPECT_TRUE(s.f.plugin.calls.empty());
        // The window system is asked first, once for each left press that grabs.
        int grabs = 0;
        for (const Step& step : c.steps) grabs += step.type == Press && step.button == L && step.buttons == L;
        EXPECT_EQ(systemMoves, grabs);
    }
}

// Where the window system takes the drag (Wayland, an X11 window manager), it moves the
// window: the player records the grab point and moves nothing itself, also when the
// release never reaches it (the window manager holds the pointer); the next drag asks again.
TEST(Drag, TheWindowSystemMovesTheWindowWhereItCan) {
    Shown s;
    int systemMoves = 0;
    bool accept = true;
    s.w.systemMove = [&] { ++systemMoves; return accept; };
    send(s.w, {QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::LeftButton, {}});
    EXPECT_EQ(systemMoves, 1);
    EXPECT_EQ(s.w.mp3x, 300);
    EXPECT_EQ(s.w.mp3y, 150);
    send(s.w, {QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::LeftButton, {}});
    EXPECT_EQ(s.w.QWidget::pos(), QPoint(100, 100)) << "the window system moves it, not the player";
    // No release came; a later drag the window system refuses follows by hand.
    accept = false;
    send(s.w, {QEvent::MouseButtonPress, {30, 20}, Qt::LeftButton, Qt::LeftButton, {}});
    EXPECT_EQ(systemMoves, 2);
    send(s.w, {QEvent::MouseMove, {230, 220}, Qt::NoButton, Qt::LeftButton, {}});
    EXPECT_EQ(s.w.QWidget::pos(), QPoint(200, 200));
    // The right button never hands anything over.
    send(s.w, {QEvent::MouseButtonRelease, {230, 220}, Qt::LeftButton, Qt::NoButton, {}});
    send(s.w, {QEvent::MouseButtonPress, {30, 20}, Qt::RightButton, Qt::RightButton, {}});
    EXPECT_EQ(systemMoves, 2);
}

// Offscreen, as on any platform without system moves, the default hook refuses and the
// window follows by hand.
TEST(Drag, WithoutSystemMovesTheWindowFollowsByHand) {
    Shown s;
    send(s.w, {QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::LeftButton, {}});
    send(s.w, {QEvent::MouseMove, {200, 150}, Qt::NoButton, Qt::LeftButton, {}});
    EXPECT_EQ(s.w.QWidget::pos(), QPoint(180, 140));
}

}  // namespace
