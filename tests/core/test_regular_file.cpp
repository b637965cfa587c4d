// Readers open regular files only: every other kind of name is refused at once, never waited on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "RegularFile.h"

namespace fs = std::filesystem;
using zet::files::openRegularFile;
using zet::files::readFileHead;

namespace {

// A fresh folder from mkdtemp, which fills in the XXXXXX of the template. It is removed with
// everything in it when the test ends, so each test starts empty.
struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/zet-regular-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(dir); }
};

}  // namespace

TEST(RegularFile, OnlyRegularFilesOpen) {
    Scratch s;
    const auto file = s.dir / "song.mp3";
    // The temporary stream is flushed and closed at the end of the statement, so the file already
    // holds its bytes when it is opened.
    std::ofstream(file) << "ID3 data";
    ::mkfifo((s.dir / "fifo.mp3").c_str(), 0600);
    fs::create_directory(s.dir / "folder.mp3");
    // A link is judged by what it points to: this one names a device and is refused, while
    // link.mp3 names the regular file and opens.
    fs::create_symlink("/dev/zero", s.dir / "zero.mp3");
    fs::create_symlink(file, s.dir / "link.mp3");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (s.dir / "sock.mp3").string();
    // Copying at most one byte less than sun_path keeps its last byte as the zero set by addr{},
    // so the path stays terminated.
    sockPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const struct {
        const char* name;
        bool opens;
        const char* reason;
    } cases[] = {
        {"song.mp3", true, ""},
        {"link.mp3", true, ""},
        {"fifo.mp3", false, "not a regular file"},
        {"zero.mp3", false, "not a regular file"},
        {"sock.mp3", false, "not a regular file"},
        {"folder.mp3", false, "it is a folder"},
        {"missing.mp3", false, "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto fd = openRegularFile((s.dir / c.name).string(), &reason);
        EXPECT_EQ(static_cast<bool>(fd), c.opens);
        if (!c.opens) {
            EXPECT_EQ(reason, c.reason);
        }
    }
    ::close(sock);
}

TEST(RegularFile, HeadIsCapped) {
    Scratch s;
    std::ofstream(s.dir / "a.bin") << std::string(1000, 'x');
    std::string out;
    // readFileHead stops at the cap: 100 of the 1000 bytes here, and all 1000 when the cap is
    // 5000. /dev/zero, which never ends, is refused rather than read.
    ASSERT_TRUE(readFileHead((s.dir / "a.bin").string(), 100, out));
    EXPECT_EQ(out.size(), 100u);
    ASSERT_TRUE(readFileHead((s.dir / "a.bin").string(), 5000, out));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_FALSE(readFileHead("/dev/zero", 100, out));
}

TEST(RegularFile, LongestPathOpens) {
    // Any path the file system takes: a chain of folders up to PATH_MAX - 1 bytes.
    Scratch s;
    std::string path = s.dir.string();
    // The template path is 23 bytes, and each step adds 201 while the path is under 3839 bytes. It
    // stops at 23 + 19 × 201 = 3842, which leaves a 252-byte last name.
    while (path.size() + 256 < 4095) {
        path += "/" + std::string(200, 'd');
        ASSERT_TRUE(fs::create_directory(path));
    }
    path += "/" + std::string(4095 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 4095u);  // PATH_MAX less its NUL
    std::ofstream(path) << "x";
    EXPECT_TRUE(openRegularFile(path));
}
