// The real file dialog set up from the window's own Open and Save records: the list of
// types shows each description once, as the window's filter table writes it, and the
// chosen type lists the files it names ("All files" every file, with or without a dot).
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PlayerFixture.h"
#include "QtFileDialog.h"

namespace {

using zet::dialogs::OpenFileName;
using zet::dialogs::QtFileDialog;

// The record the window hands to the dialog for Open (or Save).
OpenFileName recordOf(bool save) {
    zet::test::PlayerFixture f;
    save ? f.w->Command8_Click() : f.w->Command1_Click();
    EXPECT_EQ(f.dialog.shown.size(), 1u);
    return f.dialog.shown.at(0);
}

// The descriptions of a "description NUL pattern NUL ... NUL NUL" filter, in order.
std::vector<std::string> descriptionsOf(const std::string& filter) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < filter.size();) {
        const std::size_t end = filter.find('\0', at);
        if (end == at || end == std::string::npos) break;
        parts.push_back(filter.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back(parts[i]);
    return out;
}

std::vector<std::string> typeList(QFileDialog& dialog) {
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    EXPECT_NE(combo, nullptr);
    std::vector<std::string> out;
    for (int i = 0; combo && i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
}

TEST(FileDialog, ListOfTypesShowsEachDescriptionOnce) {
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Open");
        const OpenFileName ofn = recordOf(save);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QtFileDialog::configure(dialog, ofn, save);
        const std::vector<std::string> expected = descriptionsOf(ofn.filter);
        EXPECT_EQ(expected.size(), save ? 3u : 29u);
        EXPECT_EQ(typeList(dialog), expected);
        EXPECT_EQ(expected.back(), "All files(*.*)");
    }
}

TEST(FileDialog, EachTypeListsTheFilesItNames) {
    QTemporaryDir dir;
    for (const char* name : {"README", "a.mp3", "b.MID", "c.midi", "list.m3u", "notes.txt", "x.mod", "y.FLAC", "z.opus", "w.WV"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const OpenFileName ofn = recordOf(false);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QtFileDialog::configure(dialog, ofn, false);
    dialog.setDirectory(dir.path());
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const auto listed = [&] {
        std::set<std::string> names;
        const QModelIndex root = model->index(dir.path());
        for (int i = 0; i < model->rowCount(root); ++i)
            names.insert(model->index(i, 0, root).data().toString().toStdString());
        return names;
    };
    const struct {
        int type;  // index in the list of types
        std::set<std::string> names;
    } cases[] = {
        {0, {"a.mp3", "b.MID", "c.midi", "list.m3u", "x.mod"}},  // Sound Files
        {1, {"list.m3u"}},                                      // Winamp Playlist
        {2, {"b.MID", "c.midi"}},                               // MIDI Sequence: both patterns
        {25, {"y.FLAC", "z.opus"}},  // More sound files
        {26, {"w.WV"}},              // Other lossless and lossy
        {27, {"list.m3u"}},          // Playlists and CUE sheets
        {28, {"README", "a.mp3", "b.MID", "c.midi", "list.m3u", "notes.txt", "w.WV", "x.mod", "y.FLAC", "z.opus"}},  // All files
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        dialog.selectNameFilter(dialog.nameFilters().at(c.type));
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == c.names; }, 5000));
        EXPECT_EQ(listed(), c.names);
    }
}

}  // namespace
