// The window on the desktop: files dropped on it, and the names a screen reader announces.
#include <QAccessible>
#include <QPushButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "FileDrop.h"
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
        {w.pos, "Position", QAccessible::ScrollBar},    {w.playlist, "Playlist", QAccessible::List},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(r.control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromLatin1(r.name));
        EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
        if (!r.control->toolTip().isEmpty()) {
            EXPECT_EQ(a->text(QAccessible::Name), r.control->toolTip());
        }
        EXPECT_EQ(a->role(), r.role);
    }
}

}  // namespace
