// Paths are bytes: a playlist naming files whose names are not UTF-8 (beside UTF-8 ones)
// loads into the window's list with every path's bytes kept, shows them readably, and saves
// back byte for byte; a list the user may not write is refused with a message naming it.
#include <QAbstractItemModel>
#include <QListView>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "PlayerFixture.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PathBytes, OpenSaveOpenSaveKeepsEveryByte) {
    QStandardPaths::setTestModeEnabled(true);
    zet::test::PlayerFixture f;
    const std::string dir = f.folder.path().toStdString() + "/";
    const std::string latin1 = dir + "caf\xE9.wav", utf8 = dir + "\xC3\xBC.wav";
    for (const std::string& file : {latin1, utf8}) std::ofstream(file, std::ios::binary) << "x";  // by their bytes
    const std::string first = dir + "first.m3u", second = dir + "second.m3u";
    std::ofstream(first, std::ios::binary) << "caf\xE9.wav\r\n\xC3\xBC.wav\r\n";

    ASSERT_TRUE(f.w->openWinampPlaylist(first));
    EXPECT_EQ(f.w->controller().state().fileList, (std::vector<std::string>{latin1, utf8}));
    const QAbstractItemModel* model = f.w->playlist->model();
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("caf\uFFFD.wav"));
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), QStringLiteral("\u00FC.wav"));

    ASSERT_TRUE(f.w->writePlaylist(second));
    ASSERT_TRUE(f.w->openWinampPlaylist(second));
    EXPECT_EQ(f.w->controller().state().fileList, (std::vector<std::string>{latin1, utf8}));
    ASSERT_TRUE(f.w->writePlaylist(second));
    EXPECT_EQ(readAll(second), "" + latin1 + "\r\n" + utf8 + "\r\n");
    EXPECT_TRUE(f.problems.empty());
}

TEST(PathBytes, AReadOnlyListIsRefusedWithItsName) {
    QStandardPaths::setTestModeEnabled(true);
    zet::test::PlayerFixture f;
    f.w->controller().replaceEntries({f.track("a.wav")});
    const std::string list = f.folder.path().toStdString() + "/kept.m3u";
    std::ofstream(list, std::ios::binary) << "old\r\n";
    ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
    EXPECT_FALSE(f.w->writePlaylist(list));
    EXPECT_EQ(readAll(list), "old\r\n");
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_TRUE(f.problems[0].contains(QString::fromStdString(list))) << f.problems[0].toStdString();
    EXPECT_TRUE(f.problems[0].contains(QStringLiteral("read-only"))) << f.problems[0].toStdString();
}

}  // namespace
