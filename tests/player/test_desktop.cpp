// The window on the desktop: files dropped on it, and the names a screen reader announces.
#include <QAccessible>
#include <QPushButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "Accessibility.h"
#include "FileDrop.h"
#include "PlayerFace.h"
#include "PictureButton.h"
#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;

std::string touch(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.path() + "/" + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    (void)f.open(QIODevice::WriteOnly);
    return path.toStdString();
}

QMimeData* urls(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& p : paths) list.push_back(QUrl::fromLocalFile(p));
    data->setUrls(list);
    return data;
}

// Drags `paths` over the window and drops them, as the window system does: the drop goes
// to the widget that took the drag on entering. True when the drop was taken.
bool dropOn(QWidget& w, const QStringList& paths) {
    std::unique_ptr<QMimeData> data(urls(paths));
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    return drop.isAccepted();
}

TEST(FileDrop, FolderInNaturalOrderFilesOfKnownKinds) {
    QTemporaryDir dir;
    for (const char* n : {"music/Track 10.mp3", "music/track 2.wav", "music/cover.jpg", "music/list.m3u",
                          "music/b/1.xm", "music/a/z.mod", "music/.hidden.mid", "music/.cache/x.mp3", "single.it",
                          "readme.txt"})
        touch(dir, n);
    const QString d = dir.path();
    std::unique_ptr<QMimeData> data(urls({d + "/single.it", d + "/readme.txt", d + "/music", d + "/gone.mp3"}));
    const std::vector<std::string> want = {
        (d + "/single.it").toStdString(),
        (d + "/music/a/z.mod").toStdString(),      (d + "/music/b/1.xm").toStdString(),
        (d + "/music/track 2.wav").toStdString(),  (d + "/music/Track 10.mp3").toStdString(),
    };
    EXPECT_EQ(zet::player::droppedFiles(*data), want);
}

TEST(FileDrop, StationAddressesFromABrowser) {
    QMimeData data;
    data.setUrls({QUrl("http://radio.example/live.mp3"), QUrl("https://radio.example/a b"), QUrl("ftp://x/y.mp3")});
    const std::vector<std::string> want = {"http://radio.example/live.mp3", "https://radio.example/a%20b"};
    EXPECT_EQ(zet::player::droppedFiles(data), want);
}

TEST(FileDrop, NaturalOrder) {
    using zet::player::naturalLess;
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {
        {"track 2", "track 10"}, {"Track 2", "track 10"}, {"a9b", "a10a"},      {"x", "x1"},
        {"1", "a"},              {"007", "8"},            {"track", "Track 1"}, {"b", "C"},
        {"010", "10"},  // the same number: the plain comparison decides, so the order stays total
    };
    for (const auto& r : ordered) {
        SCOPED_TRACE(std::string(r.a) + " < " + r.b);
        EXPECT_TRUE(naturalLess(QString::fromLatin1(r.a), QString::fromLatin1(r.b)));
        EXPECT_FALSE(naturalLess(QString::fromLatin1(r.b), QString::fromLatin1(r.a)));
    }
    EXPECT_FALSE(naturalLess(QStringLiteral("same 1"), QStringLiteral("same 1")));
}

TEST(FileDrop, DropOpensAsOpenDoesWithoutDraggingTheWindow) {
    PlayerFixture f;
    mp3player& w = *f.w;
    const std::string a = f.track("a.mp3"), b = f.track("b.mp3");
    touch(f.folder, "notes.txt");
    w.move(100, 100);

    EXPECT_TRUE(dropOn(w, {QString::fromStdString(a), f.folder.path() + "/notes.txt", QString::fromStdString(b)}));
    EXPECT_EQ(w.controller().editState().fileList, (std::vector<std::string>{a, b}));
    // The first plays; the advance goes on to the next from it.
    EXPECT_EQ(w.controller().state().currentMp3, a);
    EXPECT_EQ(w.selectedIndex(), 0);
    EXPECT_EQ(w.controller().state().modPlaying, Module1::kTrue);
    EXPECT_EQ(f.device.path, a);
    EXPECT_EQ(f.device.mode, "playing");
    EXPECT_TRUE(f.problems.empty());  // the text file is skipped without a word

    // The button is still down when the pointer moves on after the drop: no window drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 90), QPointF(180, 190), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
    EXPECT_EQ(w.QWidget::pos(), QPoint(100, 100));

    // A playlist replaces the list.
    const QString list = f.folder.path() + "/two.m3u";
    QFile m3u(list);
    ASSERT_TRUE(m3u.open(QIODevice::WriteOnly));
    m3u.write("a.mp3\r\n");
    m3u.close();
    EXPECT_TRUE(dropOn(w, {list}));
    EXPECT_EQ(w.controller().editState().fileList, (std::vector<std::string>{a}));

    // So does every other kind of playlist, and a CUE sheet (with its tracks).
    const struct {
        const char* name;
        const char* text;
        const char* entry;  // what the list then holds, in the folder
    } others[] = {
        {"three.pls", "[playlist]\nFile1=a.mp3\nTitle1=A\n", "a.mp3"},
        {"four.xspf", "<playlist><trackList><track><location>a.mp3</location></track></trackList></playlist>", "a.mp3"},
        {"five.m3u8", "#EXTM3U\n#EXTINF:1,A\na.mp3\n", "a.mp3"},
        {"six.cue", "FILE \"a.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "six.cue#1"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        const QString path = f.folder.path() + "/" + other.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other.text);
        file.close();
        w.controller().replaceEntries({});
        EXPECT_TRUE(dropOn(w, {path}));
        EXPECT_EQ(w.controller().editState().fileList,
                  (std::vector<std::string>{(f.folder.path() + "/" + other.entry).toStdString()}));
    }

    // Text without files is not taken.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enterText(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enterText);
    EXPECT_FALSE(enterText.isAccepted());
}

TEST(Accessibility, ControlsHaveNamesAndDescriptions) {
    PlayerFixture f;
    mp3player& w = *f.w;
    const struct {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    } rows[] = {
        {w.play, "Play", QAccessible::Button},          {w.Command5, "Pause", QAccessible::Button},
        {w.Command2, "Stop", QAccessible::Button},      {w.Command4, "Back", QAccessible::Button},
        {w.Command6, "Forward", QAccessible::Button},   {w.Command1, "Open", QAccessible::Button},
        {w.Command7, "New playlist", QAccessible::Button}, {w.Command8, "Save playlist", QAccessible::Button},
        {w.Check1, "Randomize playlist", QAccessible::CheckBox}, {w.Command3, "Close", QAccessible::Button},
        {w.pos, "Position", QAccessible::Slider},       {w.playlist, "Playlist", QAccessible::List},
        {w.analyser, "Analyser", QAccessible::Graphic}, {w.out, "No title", QAccessible::StaticText},
        {w.playtime, "Time 00:00:00", QAccessible::StaticText},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(r.control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromLatin1(r.name));
        EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
        if (!r.control->toolTip().isEmpty() && r.control != w.out && r.control != static_cast<QWidget*>(w.playtime)) {
            EXPECT_TRUE(r.control->toolTip().startsWith(a->text(QAccessible::Name))) << r.control->toolTip().toStdString();
        }
        if (r.control->focusPolicy() != Qt::NoFocus) {
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        }
        EXPECT_EQ(a->role(), r.role);
    }
}

// The displays speak: the title box names the title (the announcement of a new one needs
// a live bridge: tests/e2e/screen_reader.sh), the time
// box gives its text and a press that switches to the time left, the bar its place as time.
TEST(Accessibility, DisplaysTellWhatTheyShow) {
    PlayerFixture f;
    mp3player& w = *f.w;
    const std::string track = f.track("Song.mp3", 296000);
    w.playSong(track);  // no title reader: the file name is the title
    QAccessibleInterface* title = QAccessible::queryAccessibleInterface(w.out);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Song"));

    QAccessibleInterface* time = QAccessible::queryAccessibleInterface(w.playtime);
    ASSERT_NE(time->actionInterface(), nullptr);
    EXPECT_EQ(time->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    const bool before = w.face().remainingTime();
    time->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_NE(w.face().remainingTime(), before);
    time->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.face().remainingTime(), before);
    EXPECT_TRUE(time->text(QAccessible::Name).startsWith(QStringLiteral("Time ")));
}

TEST(Accessibility, BarValueAsTime) {
    using zet::player::barValueText;
    const struct {
        int percent;
        std::int64_t lengthMs;
        const char* text;
    } rows[] = {
        {28, 296000, "1:22 of 4:56"}, {0, 296000, "0:00 of 4:56"}, {100, 296000, "4:56 of 4:56"},
        {50, 3600000, "0:30:00 of 1:00:00"}, {37, 0, "37 %"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(barValueText(r.percent, r.lengthMs), QString::fromLatin1(r.text));
    }
    PlayerFixture f;
    mp3player& w = *f.w;
    f.device.position = 0;
    w.playSong(f.track("a.mp3", 296000));
    f.device.position = 83000;
    w.face().timeTick();
    w.Timer1_Timer();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.pos)->text(QAccessible::Value), QStringLiteral("1:22 of 4:56"));
}

// A hidden top-level window (the module player's host) is not in the tree; the shown
// player window is.
TEST(Accessibility, HiddenWindowsAreLeftOut) {
    PlayerFixture f;
    mp3player& w = *f.w;
    w.show();
    QWidget host(nullptr, Qt::Tool);
    host.setWindowTitle(QStringLiteral("Form2"));
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    host.hide();
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(app, nullptr);
    QStringList names;
    for (int i = 0; i < app->childCount(); ++i) names << app->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains(QStringLiteral("Zet MP3"))) << names.join(u',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Form2"))) << names.join(u',').toStdString();
}

}  // namespace
