// The list box by mouse and keys, as a user drives it: clicks on entries (plain and Ctrl),
// arrow keys, then Enter, a double-click or Delete. Each acts on the entry the list box
// shows selected, whichever entry was selected before the click.
#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;

// A shown window whose list holds a.mod, b.mod and c.mod, nothing selected, nothing playing.
struct ListWindow {
    PlayerFixture f;
    mp3player& w = *f.w;
    QListView& list = *w.playlist;

    ListWindow() {
        const std::string m3u = f.folder.path().toStdString() + "/abc.m3u";
        std::ofstream out(m3u);
        for (const char* name : {"a.mod", "b.mod", "c.mod"}) out << f.track(name) << "\n";
        out.close();
        EXPECT_TRUE(w.openWinampPlaylist(m3u));
        w.show();
        QApplication::setActiveWindow(&w);
        list.setFocus();
        f.clearLogs();
    }
    QPoint centreOf(int row) const { return list.visualRect(list.model()->index(row, 0)).center(); }
    void click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, mods, centreOf(row));
    }
    // Press, release, then the second press the system reports as a double-click.
    void doubleClick(int row) {
        QWidget* viewport = list.viewport();
        const QPointF at(centreOf(row));
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                          QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, at, viewport->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    // The module loaded since the last look ("-" when none), by its name.
    std::string started() {
        std::string name = "-";
        for (const std::string& call : f.plugin.calls)
            if (call.rfind("Load ", 0) == 0) name = call.substr(call.rfind('/') + 1);
        f.clearLogs();
        return name;
    }
    // The row the list box shows selected; -1 when none.
    int shown() const {
        const QModelIndexList rows = list.selectionModel()->selectedIndexes();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const std::string& path : w.controller().state().fileList) out.push_back(path.substr(path.rfind('/') + 1));
        return out;
    }
};

// Steps, separated by spaces: "a", "b", "c" click that entry, "^b" Ctrl+clicks it, "Down",
// "Up" and "Enter" are keys. Each Enter records the module it started ("-" for none).
std::vector<std::string> drive(ListWindow& lw, const std::string& steps) {
    std::vector<std::string> played;
    std::istringstream in(steps);
    for (std::string step; in >> step;) {
        SCOPED_TRACE("after " + step);
        if (step == "Enter") {
            QTest::keyClick(&lw.list, Qt::Key_Return);
            played.push_back(lw.started());
        } else if (step == "Down" || step == "Up") {
            QTest::keyClick(&lw.list, step == "Down" ? Qt::Key_Down : Qt::Key_Up);
        } else {
            const bool ctrl = step[0] == '^';
            lw.click(step[ctrl ? 1 : 0] - 'a', ctrl ? Qt::ControlModifier : Qt::NoModifier);
        }
        // The controller holds what the list box shows, after every step.
        EXPECT_EQ(lw.w.controller().selectedIndex(), lw.shown());
    }
    return played;
}

TEST(ListByMouseAndKeys, EnterPlaysTheEntryShownSelected) {
    const struct {
        const char* steps;
        std::vector<std::string> played;
    } cases[] = {
        {"c Enter b Enter c Enter a Enter", {"c.mod", "b.mod", "c.mod", "a.mod"}},
        {"b Enter b Enter", {"b.mod", "b.mod"}},
        {"a c Enter", {"c.mod"}},
        {"a b c b Enter", {"b.mod"}},
        {"c ^c Enter", {"-"}},
        {"b ^b c Enter", {"c.mod"}},
        {"a Enter ^a Enter", {"a.mod", "-"}},
        {"a Down Enter", {"b.mod"}},
        {"c Up Up Enter", {"a.mod"}},
        {"b Enter c Down Enter a Up Enter", {"b.mod", "c.mod", "a.mod"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        ListWindow lw;
        EXPECT_EQ(drive(lw, c.steps), c.played);
    }
}

TEST(ListByMouseAndKeys, DoubleClickAndDeleteActOnTheClickedEntry) {
    for (int from : {-1, 0, 2}) {
        SCOPED_TRACE("selected before: " + std::to_string(from));
        {
            ListWindow lw;
            if (from >= 0) lw.click(from);
            lw.doubleClick(1);
            EXPECT_EQ(lw.started(), "b.mod");
            EXPECT_EQ(lw.w.controller().selectedIndex(), 1);
        }
        {
            ListWindow lw;
            if (from >= 0) lw.click(from);
            lw.click(1);
            QTest::keyClick(&lw.list, Qt::Key_Delete);
            EXPECT_EQ(lw.names(), (std::vector<std::string>{"a.mod", "c.mod"}));
            EXPECT_EQ(lw.w.controller().selectedIndex(), 1) << "the entry that took its place";
            EXPECT_EQ(lw.shown(), 1);
            EXPECT_EQ(lw.started(), "-");
        }
    }
}

}  // namespace
