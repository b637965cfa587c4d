// Saving M3U playlists: exact bytes, atomic replacement, permissions, links, failures.
#include "M3uFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

namespace zet::m3u {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;
using Paths = std::vector<std::string>;

// Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, so the result
// compares with plain octal such as 0640. A failed stat is reported as a test failure and returns
// 0 from the zeroed struct.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// lstat examines the link itself rather than its target. A path that does not exist gives false.
bool isSymlink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each path is written exactly as stored, followed by CRLF, with no header line and no trimming.
// An empty path still gives an empty line, backslashes stay as they are, and an empty list gives
// zero bytes.
TEST(M3uFormat, ExactBytes)
{
    const struct {
        const char* name;
        Paths paths;
        std::string bytes;
    } cases[] = {
        {"empty list, empty file", {}, ""},
        {"one path", {"/m/a.mp3"}, "/m/a.mp3\r\n"},
        {"paths as stored", {" /sp ace/a.mp3 ", "C:\\x\\b.mp3", ""}, " /sp ace/a.mp3 \r\nC:\\x\\b.mp3\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatPlaylist(c.paths), c.bytes);
    }
}

// The expected 0640 is 0666 with the umask 027 bits cleared. The old umask is restored before any
// ASSERT can end the test early and leave the mask changed for later tests.
TEST(M3uWrite, NewFileGetsExactBytesAndUmaskMode)
{
    TempDir tmp;
    const mode_t oldMask = ::umask(027);
    std::string error;
    const bool ok = writePlaylist(tmp.file("new.m3u"), {"/m/a.mp3", "/m/b c.mp3"}, &error);
    ::umask(oldMask);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(readBytes(tmp.file("new.m3u")), "/m/a.mp3\r\n/m/b c.mp3\r\n");
    EXPECT_EQ(modeOf(tmp.file("new.m3u")), 0640u);
    // Only the target is left, so any temporary file the save used is gone.
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"new.m3u"}));
}

// The old contents are longer than the new ones, so stale bytes would show up if the file were
// overwritten without truncating it. 0604 is an unusual mode, so finding it afterwards shows it
// came from the old file and not from the umask.
TEST(M3uWrite, ReplacingKeepsPermissionBits)
{
    TempDir tmp;
    const std::string target = tmp.file("list.m3u");
    writeBytes(target, "old contents that are longer than the new ones\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    std::string error;
    ASSERT_TRUE(writePlaylist(target, {"/n.mp3"}, &error)) << error;
    EXPECT_EQ(readBytes(target), "/n.mp3\r\n");
    EXPECT_EQ(modeOf(target), 0604u);
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"list.m3u"}));
}

// The first row is 30000 lines of 10 bytes each ("/m/a.mp3" plus CRLF), which gives 300000 bytes.
TEST(M3uWrite, FileHoldsExactlyTheFormattedBytes)
{
    // Long lists and very long paths are written in pieces; the file must not show it.
    const struct {
        const char* name;
        Paths paths;
    } cases[] = {
        {"many short paths", Paths(30000, "/m/a.mp3")},
        {"one path longer than any buffer", {"/m/" + std::string(300000, 'x') + ".mp3"}},
        {"long and short mixed", {"/a", std::string(70000, 'y'), "/b", std::string(65534, 'z'), "/c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string error;
        ASSERT_TRUE(writePlaylist(tmp.file("list.m3u"), c.paths, &error)) << error;
        // The strings are compared with == inside EXPECT_TRUE so that a failure does not print
        // hundreds of kilobytes from both sides.
        EXPECT_TRUE(readBytes(tmp.file("list.m3u")) == formatPlaylist(c.paths));
    }
}

// uid 12345 and gid 23456 need not belong to any account. The replaced file must keep both ids and
// the 0640 mode.
TEST(M3uWrite, ReplacingKeepsTheOwnerWhenAllowed)
{
    // Only root can hand a file to someone else; tests here usually run as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    TempDir tmp;
    const std::string target = tmp.file("theirs.m3u");
    writeBytes(target, "old\r\n");
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(writePlaylist(target, {"/new.mp3"}, nullptr));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An empty list writes zero bytes, so the old file is emptied rather than left untouched.
TEST(M3uWrite, EmptyListEmptiesTheFile)
{
    TempDir tmp;
    writeBytes(tmp.file("list.m3u"), "/a.mp3\r\n");
    ASSERT_TRUE(writePlaylist(tmp.file("list.m3u"), {}, nullptr));
    EXPECT_EQ(readBytes(tmp.file("list.m3u")), "");
}

// There are three links: a relative one into real/, a link to that link, and a dangling link whose
// target does not exist yet. In every case the link must stay a link while the file at the end of
// the chain gets the bytes. For the dangling link, that file is created.
TEST(M3uWrite, SymlinkReplacesTheFileItPointsTo)
{
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0755), 0);
    writeBytes(tmp.file("real/list.m3u"), "old\r\n");
    ASSERT_EQ(::chmod(tmp.file("real/list.m3u").c_str(), 0600), 0);
    // The relative target "real/list.m3u" is resolved against the link's own folder, not against
    // the working directory.
    ASSERT_EQ(::symlink("real/list.m3u", tmp.file("relative.m3u").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.file("relative.m3u").c_str(), tmp.file("chain.m3u").c_str()), 0);
    ASSERT_EQ(::symlink("real/later.m3u", tmp.file("dangling.m3u").c_str()), 0);

    std::string error;
    ASSERT_TRUE(writePlaylist(tmp.file("relative.m3u"), {"/one.mp3"}, &error)) << error;
    EXPECT_TRUE(isSymlink(tmp.file("relative.m3u")));
    EXPECT_EQ(readBytes(tmp.file("real/list.m3u")), "/one.mp3\r\n");
    // The real file keeps 0600, so its mode, not the link's, is the one carried over.
    EXPECT_EQ(modeOf(tmp.file("real/list.m3u")), 0600u);

    ASSERT_TRUE(writePlaylist(tmp.file("chain.m3u"), {"/two.mp3"}, &error)) << error;
    EXPECT_TRUE(isSymlink(tmp.file("chain.m3u")));
    EXPECT_TRUE(isSymlink(tmp.file("relative.m3u")));
    EXPECT_EQ(readBytes(tmp.file("real/list.m3u")), "/two.mp3\r\n");

    ASSERT_TRUE(writePlaylist(tmp.file("dangling.m3u"), {"/three.mp3"}, &error)) << error;
    EXPECT_TRUE(isSymlink(tmp.file("dangling.m3u")));
    EXPECT_EQ(readBytes(tmp.file("real/later.m3u")), "/three.mp3\r\n");

    // names() lists only the top folder. This check says nothing about leftovers inside real/.
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"real", "relative.m3u", "chain.m3u", "dangling.m3u"}));
}

// Every path is absolute, or a URL or drive path, and none holds a backslash. A suffix such as
// "#start.mp3" therefore never begins a line and cannot be read as a comment, and no path needs a
// file on disk to come back equal.
TEST(M3uWrite, SaveThenLoadGivesBackTheSamePaths)
{
    TempDir tmp;
    Paths paths;
    const char* odd[] = {" leading space.mp3", "trailing space.mp3 ", "\ttab.mp3", "a#b.mp3", "#start.mp3",
                         "caf\xC3\xA9 \xE2\x99\xAA.mp3", "\xF0\x9F\x8E\xB5.ogg", "semi;colon,comma.mp3",
                         "dots...mp3", "%20percent.mp3", "no extension"};
    // i % 37 spreads the 5000 entries over 37 folders, while i % std::size(odd) cycles through the
    // odd suffixes.
    for (int i = 0; i < 5000; ++i)
        paths.push_back("/music/dir " + std::to_string(i % 37) + "/" + std::to_string(i) + odd[i % std::size(odd)]);
    paths.push_back("http://radio.example/stream");
    paths.push_back("C:/Music/windows.mp3");

    std::string error;
    ASSERT_TRUE(writePlaylist(tmp.file("big.m3u"), paths, &error)) << error;
    const auto loaded = readPlaylist(tmp.file("big.m3u"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, paths);
}

// Failed saves: each row builds a place that cannot be written and names the files that
// must stay exactly as they were.
struct FailCase {
    const char* name;
    std::function<std::string(TempDir&)> setUp;  // returns the target path
    std::string expectedError;                   // empty: any non-empty text
};

// For each row, the folder's names and the bytes of every regular file in it are recorded first.
// The save must then fail and give the expected text, or any non-empty text when the row leaves it
// empty. Afterwards the same names and bytes must be there.
TEST(M3uWrite, FailedSaveLeavesEverythingAsItWas)
{
    const std::vector<FailCase> cases = {
        {"parent is a regular file",
         [](TempDir& t) {
             writeBytes(t.file("file"), "keep me\r\n");
             // The parent is a regular file, so nothing can be created below it. The expected text
             // is the system's message for that error.
             return t.file("file/list.m3u");
         },
         "Not a directory"},
        {"parent directory missing", [](TempDir& t) { return t.file("missing/list.m3u"); },
         "No such file or directory"},
        {"target is a directory",
         [](TempDir& t) {
             ::mkdir(t.file("list.m3u").c_str(), 0755);
             // Only names directly in tmp are compared, so the bytes of "inside" are not checked
             // by the loop below.
             writeBytes(t.file("list.m3u/inside"), "inside\r\n");
             return t.file("list.m3u");
         },
         "Is a directory"},
        {"target is a directory given with a slash",
         [](TempDir& t) {
             ::mkdir(t.file("d").c_str(), 0755);
             // The trailing slash names the folder d itself.
             return t.file("d/");
         },
         "Is a directory"},
        {"target is a fifo",
         [](TempDir& t) {
             ::mkfifo(t.file("list.m3u").c_str(), 0644);
             // Only a non-empty error is required here. Opening a fifo for writing can block while
             // no reader has it open.
             return t.file("list.m3u");
         },
         ""},
        {"symlink loop",
         [](TempDir& t) {
             ::symlink("b.m3u", t.file("a.m3u").c_str());
             ::symlink("a.m3u", t.file("b.m3u").c_str());
             // The two links point at each other, so resolving either one never reaches a file.
             return t.file("a.m3u");
         },
         ""},
        {"link into a missing directory",
         [](TempDir& t) {
             writeBytes(t.file("old.m3u"), "/old.mp3\r\n");
             ::symlink("nowhere/list.m3u", t.file("link.m3u").c_str());
             // Unlike the dangling link that succeeds above, this link's target folder nowhere/
             // does not exist. old.m3u must stay untouched.
             return t.file("link.m3u");
         },
         "No such file or directory"},
        {"empty path", [](TempDir&) { return std::string(); }, ""},
        {"read-only file (root too)",
         [](TempDir& t) {
             writeBytes(t.file("list.m3u"), "/old.mp3\r\n");
             ::chmod(t.file("list.m3u").c_str(), 0444);
             // Mode 0444 must be refused with "it is read-only" even for root, who could otherwise
             // write the file or rename another one over it.
             return t.file("list.m3u");
         },
         "it is read-only"},
        {"link to a read-only file",
         [](TempDir& t) {
             writeBytes(t.file("real.m3u"), "/old.mp3\r\n");
             ::chmod(t.file("real.m3u").c_str(), 0400);
             ::symlink("real.m3u", t.file("link.m3u").c_str());
             // The mode is taken from the file the link resolves to, so the 0400 of real.m3u
             // decides.
             return t.file("link.m3u");
         },
         "it is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string target = c.setUp(tmp);
        const auto before = tmp.names();
        std::map<std::string, std::string> contents;
        for (const auto& n : before) {
            struct stat st {};
            // lstat keeps links, folders and fifos out of the byte check. readBytes would follow a
            // link, or block on a fifo.
            if (::lstat(tmp.file(n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                contents[n] = readBytes(tmp.file(n));
        }

        std::string error;
        EXPECT_FALSE(writePlaylist(target, {"/new.mp3"}, &error));
        if (c.expectedError.empty())
            EXPECT_FALSE(error.empty());
        else
            EXPECT_EQ(error, c.expectedError);

        EXPECT_EQ(tmp.names(), before);  // no temporary file left behind
        for (const auto& [n, bytes] : contents)
            EXPECT_EQ(readBytes(tmp.file(n)), bytes) << n;
    }
}

// The save runs in a forked child, so dropping to uid and gid 65534 does not affect the rest of
// the tests. The child reports back only through its exit code, which the message below decodes.
TEST(M3uWrite, AnotherUsersFileIsRefused)
{
    // As the user nobody, in a folder anyone may write to: renaming over root's file would
    // work, writing it would not, so the save is refused and the file stays.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.dir().c_str(), 0777), 0);
    const std::string target = tmp.file("roots.m3u");
    writeBytes(target, "/old.mp3\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // setgid must come before setuid, because once the user id is dropped the process may no
        // longer change its group. The child uses _exit so that it does not run the parent's exit
        // handlers or report test results of its own.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        std::string error;
        const bool saved = writePlaylist(target, {"/new.mp3"}, &error);
        ::_exit(saved ? 3 : error == "no permission to write it" ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody, 3: saved, 4: another reason";
    EXPECT_EQ(readBytes(target), "/old.mp3\r\n");
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"roots.m3u"}));
}

// A leftover that goes must match ".<name>.m3u.<six letters or digits>" (the extension in either
// case), be a regular file and be an hour old. It goes even when it belongs to another list. A
// wrong shape, another extension, a folder, a link or a fresh time keeps the entry.
TEST(M3uWrite, LeftoversOfAKilledSaveGoAtTheNextSave)
{
    TempDir tmp;
    const std::string target = tmp.file("list.m3u");
    writeBytes(target, "/old.mp3\r\n");
    // Ours, from a save killed half-way: this list's, another list's, and one just made
    // (a save in progress elsewhere). Not ours: other names, a folder, a link.
    const std::vector<std::string> old = {".list.m3u.Ab3dE9", ".other.M3U.zzzzzz"};
    const std::vector<std::string> kept = {".list.m3u.x1y2z3", ".notes.txt.Ab3dE9", ".list.m3u.Ab3d", "list.m3u.Ab3dE9",
                                           ".list.m3u.Ab-dE9", ".dir.m3u.Ab3dE9", ".link.m3u.Ab3dE9"};
    for (const auto& n : old)
        writeBytes(tmp.file(n), "/half.mp3\r\n");
    for (const auto& n : kept) {
        if (n == ".dir.m3u.Ab3dE9")
            ::mkdir(tmp.file(n).c_str(), 0755);
        else if (n == ".link.m3u.Ab3dE9")
            ::symlink("list.m3u", tmp.file(n).c_str());
        else
            writeBytes(tmp.file(n), "/keep.mp3\r\n");
    }
    // Both access and modification times are set an hour back. That is old enough to be removed,
    // while the fresh ".list.m3u.x1y2z3" stands for a save still running elsewhere.
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& n : old)
        ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file(n).c_str(), anHourAgo, 0), 0);
    // AT_SYMLINK_NOFOLLOW ages the link itself rather than list.m3u. So these entries are kept
    // because of what they are or how they are named, not because of their age.
    for (const auto& n : kept)
        if (n != ".list.m3u.x1y2z3")
            ::utimensat(AT_FDCWD, tmp.file(n).c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW);

    std::string error;
    ASSERT_TRUE(writePlaylist(target, {"/new.mp3"}, &error)) << error;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("list.m3u");
    EXPECT_EQ(tmp.names(), expected);
}

// 2000 lines of 42 bytes plus CRLF make 88000 bytes, far over the 4096-byte limit, so a write
// fails part way through. The expected text is the system's message for EFBIG.
TEST(M3uWrite, WriteFailingHalfwayKeepsTheOldFile)
{
    // A file-size limit makes write() fail part way through, even for root.
    TempDir tmp;
    const std::string target = tmp.file("list.m3u");
    const std::string old = "/old/a.mp3\r\n/old/b.mp3\r\n";
    writeBytes(target, old);
    Paths big(2000, "/a/rather/long/path/to/some/music/file.mp3");

    // With SIGXFSZ ignored, going over the limit makes write fail instead of killing the process.
    // The signal stays ignored for the rest of the run.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = writePlaylist(target, big, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readBytes(target), old);
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"list.m3u"}));
}

// With nullptr in place of the error string, a failing save must still just return false.
TEST(M3uWrite, NullErrorPointerIsAllowed)
{
    TempDir tmp;
    EXPECT_FALSE(writePlaylist(tmp.file("missing/x.m3u"), {"/a"}, nullptr));
}

}  // namespace
}  // namespace zet::m3u
