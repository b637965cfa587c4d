/*
 * Tests CommonPaths in three ways. A table of Windows and POSIX paths goes through the pure
 * splitters. Helpers that touch the disk run against one real file in a temporary directory.
 * Lookups of system directories are driven by environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "CommonPaths.h"
#include "SystemFiles.h"

using namespace CommonPaths;

TEST(PathSplitting, Table) {
    const struct {
        const char *in, *ext, *dir, *name, *dirNoSep;
    } cases[] = {
        {"C:\\music\\song.mp3", "mp3", "C:\\music\\", "song.mp3", "C:\\music"},
        {"C:/music/Song.MP3", "MP3", "C:/music/", "Song.MP3", "C:/music"},
        {"C:\\my.dir\\song", "", "C:\\my.dir\\", "song", "C:\\my.dir"},
        {"song.", "", "", "song.", ""},
        {".mp3", "mp3", "", ".mp3", ""},
        {"C:\\music\\", "", "C:\\music\\", "", "C:\\music"},
        {"C:\\", "", "C:\\", "", "C:"},
        {"\\song.mp3", "mp3", "\\", "song.mp3", ""},
        {"a.tar.gz", "gz", "", "a.tar.gz", ""},
        {"", "", "", "", ""},
        {"/home/u/Music/a b.ogg.mp3", "mp3", "/home/u/Music/", "a b.ogg.mp3", "/home/u/Music"},
        {"/mixed\\sep/x.it", "it", "/mixed\\sep/", "x.it", "/mixed\\sep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(getFileExt(c.in), c.ext);
        EXPECT_EQ(getFileDir(c.in), c.dir);
        EXPECT_EQ(getFileName(c.in), c.name);
        EXPECT_EQ(getFileDirNoSep(c.in), c.dirNoSep);
    }
}

class PathsOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps test runs that share one temporary directory
        // apart.
        dir = std::filesystem::temp_directory_path() / ("zet-paths-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        file = (dir / "song.mp3").string();
        // One byte is enough: the helpers only need the file to exist.
        std::ofstream(file) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string file;
};

TEST_F(PathsOnDisk, ShortPathIsThePathItselfOrNothing) {
    // With no short names, an existing path comes back unchanged and a missing one as "".
    // isShortPath treats the empty path as short.
    EXPECT_EQ(getShortPath(file), file);
    EXPECT_EQ(isShortPath(file), Module1::kTrue);
    EXPECT_EQ(getShortPath(file + ".missing"), "");
    EXPECT_EQ(isShortPath(file + ".missing"), Module1::kFalse);
    EXPECT_EQ(isShortPath(""), Module1::kTrue);
}

TEST_F(PathsOnDisk, ShortPathBufferAndCount) {
    std::string buf;
    const auto len = static_cast<unsigned>(file.size());
    // Fits with its NUL: the count of characters copied.
    EXPECT_EQ(zet::files::GetShortPathName(file, buf, len + 1), len);
    EXPECT_EQ(buf.substr(0, len), file);
    // One short: the size needed, counting the NUL, and nothing copied.
    EXPECT_EQ(zet::files::GetShortPathName(file, buf, len), len + 1);
    // After the short call the buffer holds L NULs and no part of the path.
    EXPECT_EQ(buf, std::string(len, '\0'));
    // A missing file gives 0 even with room to spare.
    EXPECT_EQ(zet::files::GetShortPathName(file + "x", buf, 400), 0u);
}

TEST_F(PathsOnDisk, FileExistsAndChangeToDir) {
    EXPECT_EQ(fileExists(file), Module1::kTrue);
    EXPECT_EQ(fileExists(file + ".missing"), Module1::kFalse);
    EXPECT_EQ(fileExists(dir.string() + "/"), Module1::kTrue);  // a directory opens for reading on POSIX
    const auto before = std::filesystem::current_path();
    changeToDir(dir.string());
    // The current directory comes back resolved, so it is compared with the canonical form of dir,
    // which may sit behind a symlink.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
    changeToDir((dir / "missing").string());  // skipped
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
    // Puts the working directory back so later tests see the one they started in.
    std::filesystem::current_path(before);
}

TEST(SystemDirs, EndWithOneSeparator) {
    ::setenv("TMPDIR", "/tmp///", 1);
    // Repeated trailing separators collapse to one.
    EXPECT_EQ(getTempDir(), "/tmp/");
    ::setenv("TMPDIR", "/does/not/exist", 1);
    // A TMPDIR that does not exist falls back to /tmp/.
    EXPECT_EQ(getTempDir(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(getSystemDir(), "/usr/lib/");
    ::setenv("HOME", "/root", 1);
    // getWindowsDir follows HOME and adds one separator.
    EXPECT_EQ(getWindowsDir(), "/root/");
}
