// Paths that are hard to keep in an M3U line: backslashes (a legal character of a file
// name here, a separator in playlists made on Windows) and line breaks (which no line can
// hold).
#include "M3uFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zet::m3u {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;
using Paths = std::vector<std::string>;

TEST(M3uParse, BackslashEntryIsTakenAsWrittenWhenItExists)
{
    const std::set<std::string> onDisk = {"/m/AC\\DC - Thunder.mp3", "/lists/AC\\DC.mp3", "/lists/sub\\x\\y.mp3",
                                          "C:\\here.mp3"};
    const PathExists exists = [&](const std::string& p) { return onDisk.count(p) > 0; };
    const struct {
        const char* name;
        std::string line;
        std::string expected;
    } cases[] = {
        {"absolute name holding a backslash", "/m/AC\\DC - Thunder.mp3", "/m/AC\\DC - Thunder.mp3"},
        {"relative name, checked beside the playlist", "AC\\DC.mp3", "/lists/AC\\DC.mp3"},
        {"relative, several backslashes", "sub\\x\\y.mp3", "/lists/sub\\x\\y.mp3"},
        {"drive-like name that exists as written", "C:\\here.mp3", "C:\\here.mp3"},
        {"absolute name not on disk: separators", "/m/AC\\DC - Live.mp3", "/m/AC/DC - Live.mp3"},
        {"relative name not on disk: separators", "music\\a.mp3", "/lists/music/a.mp3"},
        {"Windows path: separators", "C:\\Music\\a.mp3", "C:/Music/a.mp3"},
        {"no backslash: the file system is not asked", "/m/plain.mp3", "/m/plain.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const PathExists recording = [&](const std::string& p) {
            asked.push_back(p);
            return exists(p);
        };
        EXPECT_EQ(parsePlaylist(c.line + "\r\n", "/lists/", recording), Paths{c.expected});
        EXPECT_EQ(asked.size(), c.line.find('\\') == std::string::npos ? 0u : 1u);
    }
}

// Every path the player can hold (full paths of UTF-8 names, as the file dialog gives
// them) comes back equal after a save and a load while its file exists, whatever the
// characters of its names. Only CR and LF cannot be in a line (refused below).
TEST(M3uRoundTrip, EveryStorablePathComesBackEqual)
{
    TempDir tmp;
    std::vector<std::string> names;
    // Every ASCII character but NUL, '/', CR and LF, at the start, inside and at the end.
    for (int c = 1; c < 0x80; ++c) {
        if (c == '/' || c == '\r' || c == '\n')
            continue;
        const std::string ch(1, static_cast<char>(c));
        names.push_back(ch + "x" + ch + "y" + ch);
    }
    const char* odd[] = {
        "AC\\DC - Thunder.mp3", "\\lead.mp3", "trail\\", "\\\\server\\share", "C:\\Music\\a.mp3", "c:song.mp3",
        "http:\\\\host\\a.mp3", "http:", "#EXTM3U", "#start.mp3", " #x.mp3", "  spaces  ", "\ttab\t",
        "caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5.mp3", "\xEF\xBB\xBF" "bom.mp3",
        "nel\xC2\x85" "and ls\xE2\x80\xA8" "and ps\xE2\x80\xA9.mp3",  // Unicode line breaks are no line ends
        "c1 \xC2\x81\xC2\x9D.mp3", "..", "...", ". ", "%20;,'\"`$(x)*?[a]{b}|&<>!~=+@^.mp3"};
    names.insert(names.end(), std::begin(odd), std::end(odd));

    Paths paths;
    ASSERT_EQ(::mkdir(tmp.file("AC\\DC").c_str(), 0755), 0);
    for (const auto& name : names) {
        const std::string path = tmp.file(name);
        if (name != ".." && name != "...") {  // ".." is the parent folder; "..." a folder of its own
            writeBytes(path, "");
        } else if (name == "...") {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        }
        paths.push_back(path);
        // The same name one folder down, in a folder whose own name holds a backslash.
        if (name != ".." && name != "...") {
            writeBytes(tmp.file("AC\\DC/" + name), "");
            paths.push_back(tmp.file("AC\\DC/" + name));
        }
    }
    // Entries the reader itself stores for lines of other machines' playlists.
    paths.push_back("C:/Music/windows.mp3");
    paths.push_back("http://radio.example/stream");
    paths.push_back("/gone/but/no/backslash.mp3");

    std::string error;
    ASSERT_TRUE(writePlaylist(tmp.file("list.m3u"), paths, &error)) << error;
    const auto loaded = readPlaylist(tmp.file("list.m3u"));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ((*loaded)[i], paths[i]) << "entry " << i;
}

// A name with a backslash whose file is gone by the time the list loads cannot be told
// from a Windows path: its backslashes read as separators.
TEST(M3uRoundTrip, BackslashOfAFileThatIsGoneReadsAsASeparator)
{
    TempDir tmp;
    std::string error;
    ASSERT_TRUE(writePlaylist(tmp.file("list.m3u"), {tmp.file("AC\\DC.mp3")}, &error)) << error;
    EXPECT_EQ(readPlaylist(tmp.file("list.m3u")), Paths{tmp.file("AC/DC.mp3")});
}

TEST(M3uWrite, RefusesPathsHoldingLineBreaks)
{
    const struct {
        const char* name;
        Paths paths;
        std::optional<std::size_t> firstBad;
        std::string shown;  // how the error names it
    } cases[] = {
        {"line feed", {"/m/a.mp3", "/m/b\nc.mp3"}, 1, "entry 2 holds a line break, which no playlist line can hold: "
                                                      "/m/b\xE2\x90\x8A" "c.mp3"},
        {"carriage return", {"/m/a\r.mp3"}, 0, "entry 1 holds a line break, which no playlist line can hold: "
                                               "/m/a\xE2\x90\x8D.mp3"},
        {"the first of several", {"/x", "/y", "/m/\r\n", "/m/\n"}, 2,
         "entry 3 holds a line break, which no playlist line can hold: /m/\xE2\x90\x8D\xE2\x90\x8A"},
        {"none", {"/m/a.mp3", "/m/\xC2\x85.mp3", "/m/\\.mp3"}, std::nullopt, ""},
        {"empty list", {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstUnwritablePath(c.paths), c.firstBad);
        TempDir tmp;
        writeBytes(tmp.file("list.m3u"), "/old/one.mp3\r\n");
        std::string error;
        const bool ok = writePlaylist(tmp.file("list.m3u"), c.paths, &error);
        EXPECT_EQ(ok, !c.firstBad.has_value());
        if (!c.firstBad)
            continue;
        EXPECT_EQ(error, c.shown);
        EXPECT_EQ(readBytes(tmp.file("list.m3u")), "/old/one.mp3\r\n") << "the old file stays as it was";
        EXPECT_EQ(tmp.names(), std::set<std::string>{"list.m3u"}) << "no temporary file";
        EXPECT_FALSE(writePlaylist(tmp.file("new.m3u"), c.paths, nullptr));
        EXPECT_EQ(::access(tmp.file("new.m3u").c_str(), F_OK), -1) << "no new file either";
    }
}

}  // namespace
}  // namespace zet::m3u
