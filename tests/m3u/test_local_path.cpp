// Names that are not UTF-8, as a dialog, a drop or the list hand them over: the bytes of
// the file on disk come back exactly, and the screen shows U+FFFD for the odd bytes.
#include "LocalPath.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

#include <string>

namespace {

using zet::m3u::testing::TempDir;
using zet::m3u::testing::writeBytes;

TEST(LocalPath, NamesThatAreNotUtf8ComeBackAsTheirBytes)
{
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.file("d\xE9p").c_str(), 0755), 0);
    const std::string files[] = {tmp.file("caf\xE9.wav"), tmp.file("\xC3\xBC.wav"), tmp.file("d\xE9p/x\xFF\xFE.mod"),
                                 tmp.file("plain.mp3")};
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        writeBytes(f, "x");
        const QString shown = QFile::decodeName(QByteArray::fromStdString(f));
        EXPECT_EQ(zet::dialogs::localPathBytes(shown), f) << "from a dialog or a folder listing";
        const QUrl url = QUrl::fromEncoded("file://" + QByteArray::fromStdString(f).toPercentEncoding("/"));
        EXPECT_EQ(zet::dialogs::localPathBytes(url), f) << "from a drop";
    }
    // A name that is not there stays as Qt's text gives it.
    EXPECT_EQ(zet::dialogs::localPathBytes(QStringLiteral("/nowhere/x\uFFFD.mp3")), "/nowhere/x\xEF\xBF\xBD.mp3");
}

TEST(LocalPath, TheScreenShowsReplacementCharacters)
{
    EXPECT_EQ(zet::dialogs::displayPath("caf\xE9.wav"), QStringLiteral("caf\uFFFD.wav"));
    EXPECT_EQ(zet::dialogs::displayPath("\xC3\xBC.wav"), QStringLiteral("\u00FC.wav"));
}

}  // namespace
