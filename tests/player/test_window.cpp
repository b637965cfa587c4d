// The window itself: flags, size, every control's place, tool tips, tab order,
// initial focus, the close button versus closing the window.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include "PictureButton.h"
#include "PlayerFixture.h"

using zet::test::PlayerFixture;

// A plain top-level window, not a tool window: tool windows get no keyboard focus and no
// compositor moves under Wayland and Xwayland.
TEST(Window, BorderlessTopLevelOfFixedSize) {
    PlayerFixture f;
    EXPECT_TRUE(f.w->windowFlags() & Qt::FramelessWindowHint);
    // Masking with Qt::WindowType_Mask keeps only the window-type bits and drops hint flags such
    // as FramelessWindowHint, so a tool or dialog type fails this comparison even though it also
    // sets the window bit.
    EXPECT_EQ(f.w->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(f.w->size(), QSize(289, 191));
    // Equal minimum and maximum sizes mean the window cannot be resized, and the check above pins
    // that one size to 289 x 191.
    EXPECT_EQ(f.w->minimumSize(), f.w->maximumSize());
    EXPECT_EQ(f.w->windowTitle(), "Zet MP3");
    EXPECT_FALSE(f.w->windowIcon().isNull());
    // QList comparison is order-sensitive, so the icon must report exactly these six square sizes,
    // smallest first.
    EXPECT_EQ(f.w->windowIcon().availableSizes(),
              (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

TEST(Window, ControlsAtTheirPlaces) {
    PlayerFixture f;
    auto& w = *f.w;
    // Each case gives a control, its expected geometry in its parent's coordinates, and its exact
    // tool tip; an empty string means no tip is set.
    const struct {
        QWidget* control;
        QRect at;
        const char* tip;
    } cases[] = {
        {w.playlist, {8, 120, 273, 60}, ""},
        {w.Check1, {264, 104, 17, 17}, "Randomize playlist"},
        {w.Command8, {248, 104, 17, 17}, "Save playlist"},
        {w.Command7, {232, 104, 17, 17}, "New playlist"},
        {w.Command6, {88, 80, 17, 17}, "Forward"},
        {w.Command4, {72, 80, 17, 17}, "Back"},
        {w.pos, {16, 64, 257, 9}, "Position: click or drag to seek"},
        {w.Command2, {48, 80, 17, 17}, "Stop"},
        {w.Command5, {32, 80, 17, 17}, "Pause"},
        {w.play, {16, 80, 17, 17}, "Play"},
        {w.Command3, {280, 0, 9, 9}, "Close"},
        {w.analyser, {8, 8, 80, 30}, "Analyser: click for the oscilloscope, then off, then back"},  // sized to 80 x 30 pixels when the window loads
        {w.out, {104, 8, 80, 30}, "Title: the mouse wheel over the window sets the volume"},
        {w.Command1, {112, 80, 33, 17}, "Open"},
        {w.playtime, {200, 24, 49, 17}, "Time: click to show the time left, or the time played"},
    };
    // The window is never shown in this test, so isVisible would be false for every control;
    // isHidden checks only that none was hidden explicitly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->geometry(), c.at);
        EXPECT_EQ(c.control->toolTip().toStdString(), c.tip);
        EXPECT_TRUE(c.control->isEnabled());
        EXPECT_FALSE(c.control->isHidden());
    }
}

TEST(Window, ControlSettings) {
    PlayerFixture f;
    auto& w = *f.w;
    EXPECT_EQ(w.pos->orientation(), Qt::Horizontal);
    EXPECT_EQ(w.pos->minimum(), 0);
    EXPECT_EQ(w.pos->maximum(), 100);
    EXPECT_EQ(w.pos->value(), 0);
    EXPECT_EQ(w.pos->singleStep(), 1);
    EXPECT_TRUE(w.Check1->isCheckable());
    EXPECT_FALSE(w.Check1->isChecked());
    EXPECT_EQ(w.playtime->text(), "00:00:00");
    EXPECT_TRUE(w.Command3->text().isEmpty());
    // The one-second timer is already running before the window is shown.
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.playlist->model()->rowCount(), 0);
    // Both black boxes share the same sunken two-pixel frame, and their palette's Window role, the
    // background, is black.
    for (QFrame* box : {w.analyser, w.out}) {
        EXPECT_EQ(box->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(box->lineWidth(), 2);
        EXPECT_EQ(box->palette().color(QPalette::Window), QColor(Qt::black));
    }
    // The starting state.
    EXPECT_TRUE(w.controller().editState().currentMp3.empty());
    EXPECT_EQ(w.controller().editState().vornIsPaused, 0);
    EXPECT_EQ(w.controller().editState().modPlaying, 0);
    EXPECT_EQ(w.bIgnore, 0);
    EXPECT_EQ(w.controller().editState().bRandom, 0);
    EXPECT_EQ(w.controller().editState().clist, 0);
    EXPECT_TRUE(w.controller().editState().fileList.empty());
}

TEST(Window, TabOrderAndInitialFocus) {
    PlayerFixture f;
    auto& w = *f.w;
    // Focus only lands in a shown, active window, so the window is centred on screen and activated
    // before Command1 is expected to hold focus.
    w.showCentered();
    QApplication::setActiveWindow(&w);
    EXPECT_EQ(QApplication::focusWidget(), w.Command1);
    // The list starts at the control after Command1 and ends on Command1, so fourteen presses also
    // prove that the chain wraps round.
    const std::vector<QWidget*> order{w.Command2, w.out,      w.analyser, w.Command3, w.play,
                                      w.Command5, w.pos,      w.playlist, w.Command4, w.Command6,
                                      w.Command7, w.Command8, w.Check1,   w.Command1};
    // Tab moves through the controls in this order and comes back round.
    for (QWidget* next : order) {
        SCOPED_TRACE(next->objectName().toStdString());
        // Each press goes to whichever widget holds focus at that moment, so a break in the chain
        // shows as the first mismatched name in the trace.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    // The time label is not in the tab chain at all.
    EXPECT_EQ(w.playtime->focusPolicy(), Qt::NoFocus);
}

TEST(Window, SkinDrawnUnscaledWithBlackStripBelow) {
    PlayerFixture f;
    const QImage shot = f.w->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(289, 191));
    const QImage skin(":/skin/skin.jpg");
    // The skin is one column wider and six rows shorter than the window, so drawn at its own size
    // it loses one column and leaves rows 185 to 190 black; row 188 lies inside that strip.
    ASSERT_EQ(skin.size(), QSize(290, 185));
    // A pixel with no control over it matches the skin; the last 6 rows are black.
    EXPECT_EQ(shot.pixelColor(150, 100), skin.pixelColor(150, 100));
    for (int x : {0, 100, 288}) EXPECT_EQ(shot.pixelColor(x, 188), QColor(Qt::black)) << x;
}

TEST(Window, CloseButtonEndsAtOnceWithoutUnload) {
    PlayerFixture f;
    QSignalSpy closed(f.w.get(), &mp3player::closed);
    f.w->Command3->click();
    // The close button counts one exit in the fixture, sends no device commands and emits no
    // closed signal.
    EXPECT_EQ(f.exits, 1);
    EXPECT_TRUE(f.mci.sent.empty());
    EXPECT_EQ(closed.count(), 0);
}

TEST(Window, ClosingTheWindowStopsAndClosesTheDevice) {
    PlayerFixture f;
    f.w->playSong(f.track("a.mp3"));
    // Loading the track opens the device; clearing the logs drops the commands sent while loading,
    // so only those caused by closing are compared.
    f.clearLogs();
    QSignalSpy closed(f.w.get(), &mp3player::closed);
    f.w->show();
    f.w->close();
    // Vector equality is exact, so both mode queries, the stop and the close must come in this
    // order and with nothing else in between.
    const std::vector<std::string> unload{"status defDevice mode", "stop defDevice", "status defDevice mode",
                                          "close defDevice"};
    EXPECT_EQ(f.mci.sent, unload);
    EXPECT_TRUE(f.plugin.calls.empty());  // the module instance is not touched
    EXPECT_EQ(closed.count(), 1);
    // Closing the window reports itself through the closed signal alone and never counts as an
    // exit.
    EXPECT_EQ(f.exits, 0);
}

// The line about a track that could not play stands wholly inside the title box: no line's
// descenders cut off, no word out at the sides; a shortened name stays on one line, and the
// reason is there whole.
TEST(Window, FailureLineFitsTheTitleBox) {
    const struct {
        const char* name;
        bool shortened;
    } cases[] = {
        {"missing.mp3", false},
        {"a rather long song name from an album with a long title.mid", true},
        {"bandcamp_download_of_a_whole_album_track_07.mp3", true},
        {"Ünïcödé ßöng — wïth ümläüts and a long tail to it.ogg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own fixture, so every failure line comes from a fresh window.
        PlayerFixture f;
        f.w->show();
        // The open dialog answers with a path in the fixture's folder, and the file is expected to
        // be absent there, so the failure reason is always no such file.
        f.dialog.answers = {f.folder.path().toStdString() + "/" + c.name};
        f.w->Command1_Click();
        QLabel* line = f.w->failureLine();
        ASSERT_NE(line, nullptr);
        const QString text = line->text();
        const QRect box = line->contentsRect();
        // boundingRect lays the text out with the label's wrapping and centring inside its
        // contents rectangle; if the result spills past any edge, a cut-off line or word shows.
        const QRect need = line->fontMetrics().boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, text);
        EXPECT_TRUE(box.contains(need)) << text.toStdString() << ": needs " << need.width() << "x" << need.height()
                                        << " at " << need.x() << "," << need.y() << " in " << box.width() << "x"
                                        << box.height();
        EXPECT_TRUE(text.endsWith(QStringLiteral(": no such file"))) << text.toStdString();
        // The tool tip always carries the full, unshortened name, even when the label shows an
        // ellipsis.
        EXPECT_EQ(line->toolTip(), QStringLiteral("Cannot play %1: no such file").arg(QString::fromUtf8(c.name)));
        // U+2026 is the ellipsis, and only the first, short name is expected to be kept whole.
        EXPECT_EQ(text.contains(QChar(0x2026)), c.shortened) << text.toStdString();
        if (!c.shortened) continue;
        // Laid out as the label lays it out, the shortened name is on one line.
        const qsizetype from = QStringLiteral("Cannot play ").size();
        // lastIndexOf finds the final ": " before the reason, so a colon inside the name itself
        // does not end the span early.
        const qsizetype to = text.lastIndexOf(QStringLiteral(": "));
        QTextLayout layout(text, line->font());
        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(box.width());
            // A line that starts strictly between the two indices would mean the label wraps the
            // shortened name onto a second line.
            EXPECT_FALSE(l.textStart() > from && l.textStart() < to)
                << "a line starts inside the name: " << text.mid(l.textStart()).toStdString();
        }
        layout.endLayout();
        // More than twelve characters between the indices means the shortening kept about a dozen
        // letters plus the ellipsis, rather than cutting the name to almost nothing.
        EXPECT_GT(to - from, 12) << "a dozen letters of the name and the ellipsis";
    }
}
