// Reading M3U playlists: line endings, comments, encodings, relative and absolute entries.
#include "M3uFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

namespace zet::m3u {
namespace {

using testing::TempDir;
using testing::writeBytes;
using Paths = std::vector<std::string>;
using namespace std::string_literals;  // "..."s keeps embedded NUL bytes

// One row of the parse table: a label shown through SCOPED_TRACE, the raw bytes of a playlist, and
// the paths parsePlaylist must return when the playlist's directory is "/lists/". A relative entry
// "a" is therefore expected as "/lists/a", and an empty vector means every line was blank, a
// comment, or cut to nothing by a NUL.
struct ParseCase {
    const char* name;
    std::string bytes;
    Paths expected;  // for a playlist in /lists/
};

// The rows are built once, on the first call, into a function-local static, so every run walks the
// same rows in the same order. Rows that hold a NUL byte use the "s suffix, because building a
// std::string from a plain char pointer stops at the first zero byte.
const std::vector<ParseCase>& parseCases()
{
    static const std::vector<ParseCase> cases = {
        // line endings
        {"crlf", "a.mp3\r\nb.mp3\r\n", {"/lists/a.mp3", "/lists/b.mp3"}},
        {"lf only", "a.mp3\nb.mp3\n", {"/lists/a.mp3", "/lists/b.mp3"}},
        {"cr only", "a.mp3\rb.mp3\r", {"/lists/a.mp3", "/lists/b.mp3"}},
        {"mixed endings", "a\r\nb\nc\rd\n\re", {"/lists/a", "/lists/b", "/lists/c", "/lists/d", "/lists/e"}},
        {"last line without ending", "a\r\nb", {"/lists/a", "/lists/b"}},
        {"single line without ending", "a", {"/lists/a"}},
        {"empty file", "", {}},
        {"only line ends", "\r\n\n\r\r\n", {}},
        {"blank lines skipped", "\r\n\r\na\r\n\r\n\n\r\rb\r\n\r\n", {"/lists/a", "/lists/b"}},
        // byte-order mark
        {"bom skipped", "\xEF\xBB\xBF" "a.mp3\r\n", {"/lists/a.mp3"}},
        {"bom before header", "\xEF\xBB\xBF#EXTM3U\r\na.mp3\r\n", {"/lists/a.mp3"}},
        {"bom only file", "\xEF\xBB\xBF", {}},
        {"bom later is text", "a\r\n\xEF\xBB\xBF" "b", {"/lists/a", "/lists/\xEF\xBB\xBF" "b"}},
        // comments
        {"extended m3u",
         "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/music/a.mp3\r\n#EXTINF:-1,Other\r\nb.mp3\r\n",
         {"/music/a.mp3", "/lists/b.mp3"}},
        {"only comments", "#EXTM3U\n#x\n#", {}},
        {"space before hash is an entry", " #x.mp3\r\n", {"/lists/ #x.mp3"}},
        {"hash inside is kept", "a#b.mp3\r\n/m/#c.mp3\r\n", {"/lists/a#b.mp3", "/m/#c.mp3"}},
        // no trimming
        {"spaces and tabs kept", "  a.mp3 \t\r\n\t/m/b.mp3 \r\n", {"/lists/  a.mp3 \t", "/lists/\t/m/b.mp3 "}},
        // relative entries resolve against the playlist's directory
        {"bare name", "song.mp3", {"/lists/song.mp3"}},
        {"relative with slash", "music/song.mp3", {"/lists/music/song.mp3"}},
        {"relative with backslash", "music\\sub\\song.mp3", {"/lists/music/sub/song.mp3"}},
        {"relative with dots", "../up/x.mp3", {"/lists/../up/x.mp3"}},
        {"colon later is relative", "ab:cd.mp3\r\nab:/cd\r\n1http://x\r\n",
         {"/lists/ab:cd.mp3", "/lists/ab:/cd", "/lists/1http://x"}},
        // absolute entries are taken as written, '\' read as '/'
        {"absolute slash", "/x/a.mp3", {"/x/a.mp3"}},
        {"absolute backslash", "\\x\\a.mp3", {"/x/a.mp3"}},
        {"unc", "\\\\server\\share\\a.mp3", {"//server/share/a.mp3"}},
        {"drive path", "C:\\x\\a.mp3", {"C:/x/a.mp3"}},
        {"drive without separator", "c:song.mp3", {"c:song.mp3"}},
        {"url", "http://host/a.mp3\r\nhttps+x-y.z://h/b\r\nhttp:\\\\h\\c", {"http://host/a.mp3", "https+x-y.z://h/b", "http://h/c"}},
        // NUL cuts the entry; a line that is empty after the cut is skipped
        {"nul cuts line", "ab\0cd.mp3\r\ne\r\n"s, {"/lists/ab", "/lists/e"}},
        {"nul at start skips line", "\0x\r\ny"s, {"/lists/y"}},
        {"nul before hash", "\0#x"s, {}},
        // encodings
        {"utf8 kept", "caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5.mp3", {"/lists/caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5.mp3"}},
        {"cp1252 e acute", "caf\xE9.mp3\r\n", {"/lists/caf\xC3\xA9.mp3"}},
        {"cp1252 0x80-0x9f", "\x80\x8A\x99\x9F", {"/lists/\xE2\x82\xAC\xC5\xA0\xE2\x84\xA2\xC5\xB8"}},
        {"cp1252 undefined bytes are c1 controls", "\x81\x8D\x8F\x90\x9D",
         {"/lists/\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}},
        {"cp1252 a0-ff", "\xA0\xFF", {"/lists/\xC2\xA0\xC3\xBF"}},
        {"each line decides its encoding", "caf\xC3\xA9\r\n\xE9", {"/lists/caf\xC3\xA9", "/lists/\xC3\xA9"}},
        {"overlong form is not utf8", "\xC0\xAF", {"/lists/\xC3\x80\xC2\xAF"}},
        {"surrogate is not utf8", "\xED\xA0\x80", {"/lists/\xC3\xAD\xC2\xA0\xE2\x82\xAC"}},
        {"above U+10FFFF is not utf8", "\xF4\x90\x80\x80", {"/lists/\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"}},
        {"truncated sequence at end", "a\xC3", {"/lists/a\xC3\x83"}},
        {"bom then cp1252", "\xEF\xBB\xBF" "\xE9", {"/lists/\xC3\xA9"}},
    };
    // The static lives until the program ends, so the returned reference stays valid for the whole
    // test run.
    return cases;
}

// Each row is parsed without a PathExists callback. EXPECT_EQ does not end the test, so one
// failing row is reported under its name and the loop still goes on to the rest.
TEST(M3uParse, Table)
{
    for (const auto& c : parseCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePlaylist(c.bytes, "/lists/"), c.expected);
    }
}

// An empty directory means nothing is put in front of an entry, so relative entries stay relative.
// Their backslashes still become '/', as "m\\b.mp3" turns into "m/b.mp3".
TEST(M3uParse, EmptyPlaylistDirLeavesRelativeEntriesAsWritten)
{
    EXPECT_EQ(parsePlaylist("a.mp3\r\nm\\b.mp3\r\n/c.mp3", ""), (Paths{"a.mp3", "m/b.mp3", "/c.mp3"}));
}

// No separator is added or checked between the prefix and the entry, so here the caller's trailing
// backslash is the only thing separating the two.
TEST(M3uParse, PlaylistDirIsPrefixedUnchanged)
{
    // The directory is the caller's; only the entry's own backslashes are converted.
    EXPECT_EQ(parsePlaylist("a\\b.mp3", "C:\\lists\\"), (Paths{"C:\\lists\\a/b.mp3"}));
}

// This test reads from disk rather than from a string, so the base is the playlist file's own
// folder with a trailing '/'. No entry exists on disk, so the backslash in "sub\\b.mp3" is read as
// a separator, the header line is dropped, and "/abs/c.mp3" stays absolute.
TEST(M3uRead, ResolvesAgainstTheFilesOwnDirectory)
{
    TempDir tmp;
    writeBytes(tmp.file("list.m3u"), "#EXTM3U\r\na.mp3\r\nsub\\b.mp3\r\n/abs/c.mp3\r\n");
    const auto got = readPlaylist(tmp.file("list.m3u"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Paths{tmp.file("a.mp3"), tmp.file("sub/b.mp3"), "/abs/c.mp3"}));
}

// Both lines hold bytes that are not valid UTF-8 and name files that do not exist, so each is
// re-encoded from Windows-1252 into UTF-8. The second line is a drive path: it gets '/' separators
// and no folder prefix.
TEST(M3uRead, Windows1252File)
{
    TempDir tmp;
    writeBytes(tmp.file("old.m3u"), "Beyonc\xE9 - D\xE9j\xE0 Vu.mp3\r\nC:\\Music\\\x93quoted\x94.mp3\r\n");
    const auto got = readPlaylist(tmp.file("old.m3u"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Paths{tmp.file("Beyonc\xC3\xA9 - D\xC3\xA9j\xC3\xA0 Vu.mp3"),
                           "C:/Music/\xE2\x80\x9Cquoted\xE2\x80\x9D.mp3"}));
}

TEST(M3uRead, NamesThatAreNotUtf8KeepTheirBytes)
{
    // A Latin-1 name on disk beside a UTF-8 one: the line's own bytes are the path when the
    // file is there; a missing Latin-1 name is read as Windows-1252.
    TempDir tmp;
    // "sub" is written here as a plain file only to be unlinked below, so that the same name can
    // become a folder.
    for (const char* name : {"caf\xE9.wav", "\xC3\xBC.wav", "sub"})
        writeBytes(tmp.file(name), "x");
    ::unlink(tmp.file("sub").c_str());
    // The third playlist line writes this folder with a backslash. Its file is found only under
    // the '/' form, yet the expected path keeps the line's raw byte, so the on-disk check must
    // also be made on the form with separators converted.
    ASSERT_EQ(::mkdir(tmp.file("sub").c_str(), 0755), 0);
    writeBytes(tmp.file("sub/na\xEFve.mp3"), "x");
    // There are four lines: a raw-byte name that is on disk, a UTF-8 name that is on disk, a
    // backslash entry whose raw-byte file exists only under '/', and a raw-byte name with no file.
    // Only the last one is expected to be re-encoded.
    writeBytes(tmp.file("list.m3u"), "caf\xE9.wav\r\n\xC3\xBC.wav\r\nsub\\na\xEFve.mp3\r\ngone\xE9.wav\r\n");
    const auto got = readPlaylist(tmp.file("list.m3u"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Paths{tmp.file("caf\xE9.wav"), tmp.file("\xC3\xBC.wav"), tmp.file("sub/na\xEFve.mp3"),
                           tmp.file("gone\xC3\xA9.wav")}));
}

TEST(M3uRead, OpenSaveOpenSaveIsByteForByte)
{
    TempDir tmp;
    // Every name exists on disk, including the one with a backslash, so that backslash must
    // survive as a character of the name and not turn into a separator.
    const Paths names = {tmp.file("caf\xE9.wav"), tmp.file("\xC3\xBC.wav"), tmp.file("\xFF\xFE raw \x80.mp3"),
                         tmp.file("back\\slash \xE9.mid"), tmp.file("plain.mod")};
    for (const auto& n : names)
        writeBytes(n, "x");
    std::string error;
    ASSERT_TRUE(writePlaylist(tmp.file("first.m3u"), names, &error)) << error;
    const auto once = readPlaylist(tmp.file("first.m3u"));
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(*once, names);
    ASSERT_TRUE(writePlaylist(tmp.file("second.m3u"), *once, &error)) << error;
    const std::string a = testing::readBytes(tmp.file("first.m3u"));
    // Both saved files must be identical byte for byte, so loading must change no byte of a path
    // whose file exists.
    EXPECT_EQ(a, testing::readBytes(tmp.file("second.m3u")));
    // formatPlaylist gives in memory the bytes that writePlaylist puts in the file; this
    // comparison ties the two together.
    EXPECT_EQ(a, formatPlaylist(names));
}

// An empty file must give an engaged optional with no paths in it, which a caller can tell apart
// from the nullopt of a failed read.
TEST(M3uRead, EmptyFileIsAnEmptyList)
{
    TempDir tmp;
    writeBytes(tmp.file("empty.m3u"), "");
    const auto got = readPlaylist(tmp.file("empty.m3u"));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
}

// Each target has a fixed reason text. A fifo or /dev/zero would block or never end if read like a
// file, so anything that is not a regular file must be rejected before reading. "file/below.m3u"
// sits below a regular file and is reported as "no such file".
TEST(M3uRead, UnreadableTargetsGiveNothingAndSayWhy)
{
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.file("dir.m3u").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(tmp.file("fifo.m3u").c_str(), 0644), 0);  // must not wait for a writer
    writeBytes(tmp.file("file"), "x");
    ASSERT_EQ(::symlink("/dev/zero", tmp.file("zero.m3u").c_str()), 0);  // must not read for ever
    // Binding a Unix socket leaves a socket node at sockPath, one more kind of file that is not
    // regular.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = tmp.file("socket.m3u");
    // sun_path is a fixed-size array. The path and its terminating NUL must fit in it, because
    // memcpy below copies size() + 1 bytes.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing.m3u", "no such file"}, {"dir.m3u", "it is a folder"},     {"fifo.m3u", "not a regular file"},
        {"zero.m3u", "not a regular file"}, {"socket.m3u", "not a regular file"}, {"file/below.m3u", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(readPlaylist(tmp.file(c.name), &reason).has_value());
        EXPECT_EQ(reason, c.reason);
    }
    // An empty path must fail as well. The reason argument is left out, so readPlaylist must also
    // work without one.
    EXPECT_FALSE(readPlaylist("").has_value());
    ::close(sock);
}

}  // namespace
}  // namespace zet::m3u
