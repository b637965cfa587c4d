// The command line against a folder of real files: options, files in order, relative
// paths, and the files that are left out with a line naming them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "TempDir.h"

namespace {

using zet::app::parseCommandLine;

// One row of the table: what the arguments are, and what parsing them against the test folder must
// give.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;                    // -1: the player starts
    std::vector<std::string> files;  // relative to the folder
    std::vector<std::string> named;  // what the error lines name, in order
};

// Each row is parsed against the same folder, so rows depend only on the files made here, not on
// one another.
TEST(CommandLine, Table) {
    zet::testing::TempDir dir;
    for (const char* f : {"a.mp3", "b.MOD", "list.m3u", "notes.txt", "-dash.wav", "sub/c.mid", "sub/d.xm", "radio.PLS",
                          "list.xspf", "album.cue"}) {
        // Names such as "sub/c.mid" need their folder made before the file can be written; each
        // file holds one zero byte.
        std::filesystem::create_directories(std::filesystem::path(dir.file(f)).parent_path());
        dir.write(f, {0});
    }
    // A folder with no files at all, for the row that expects it to be named as having nothing to
    // play.
    std::filesystem::create_directories(dir.file("empty"));
    // Expected files are written relative to this folder and joined to it below, so "sub/../a.mp3"
    // must come back as cwd + "/a.mp3".
    const std::string cwd = dir.dir();
    const std::vector<Case> cases = {
        {"nothing", {}, -1, {}, {}},
        {"files in order, the last one last", {"list.m3u", "b.MOD", "a.mp3"}, -1, {"list.m3u", "b.MOD", "a.mp3"}, {}},
        {"every kind of playlist, and a CUE sheet", {"radio.PLS", "list.xspf", "album.cue"}, -1,
         {"radio.PLS", "list.xspf", "album.cue"}, {}},
        {"missing and unknown kinds left out, the rest kept",
         {"a.mp3", "gone.wav", "notes.txt", "sub/d.xm"}, -1, {"a.mp3", "sub/d.xm"},
         {"gone.wav", "notes.txt"}},
        {"a folder adds its sound files in name order, as a drop does",
         {"sub", "a.mp3"}, -1, {"sub/c.mid", "sub/d.xm", "a.mp3"}, {}},
        {"the current folder, all the way down (no playlists from inside)", {"."}, -1,
         {"-dash.wav", "a.mp3", "b.MOD", "sub/c.mid", "sub/d.xm"}, {}},
        {"a folder with nothing to play is named", {"empty"}, -1, {}, {"empty"}},
        {"relative paths climb", {"sub/../a.mp3", "./sub/c.mid"}, -1, {"a.mp3", "sub/c.mid"}, {}},
        {"absolute path and file URI", {cwd + "/a.mp3", "file://" + cwd + "/sub/c.mid"}, -1, {"a.mp3", "sub/c.mid"}, {}},
        {"after --, a dash is a file", {"--", "-dash.wav"}, -1, {"-dash.wav"}, {}},
        {"help", {"a.mp3", "--help"}, 0, {}, {}},
        {"short help", {"-h"}, 0, {}, {}},
        {"version", {"--version", "--bogus"}, 0, {}, {}},
        {"unknown long option", {"a.mp3", "--bogus"}, 2, {}, {"--bogus"}},
        {"unknown short option", {"-x", "a.mp3"}, 2, {}, {"-x"}},
        {"dash file without --", {"-dash.wav"}, 2, {}, {"-dash.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cl = parseCommandLine(c.args, cwd);
        // An absent exit code is read as -1, so a row with -1 demands that the parser set none.
        EXPECT_EQ(cl.exitCode.value_or(-1), c.exitCode);
        std::vector<std::string> want;
        for (const auto& f : c.files) want.push_back(cwd + "/" + f);
        EXPECT_EQ(cl.files, want);
        // ASSERT rather than EXPECT: the loop below indexes the errors by the row's names and must
        // not run past them.
        ASSERT_EQ(cl.errors.size(), c.named.size());
        for (std::size_t i = 0; i < c.named.size(); ++i) {
            const std::string& line = cl.errors[i];
            // An error line passes if it quotes the name in single quotes or begins "zet: name: ",
            // the two forms the parser's messages take.
            EXPECT_TRUE(line.find("'" + c.named[i] + "'") != std::string::npos ||
                        line.rfind("zet: " + c.named[i] + ": ", 0) == 0)
                << line;
            EXPECT_EQ(cl.errors[i].find('\n'), std::string::npos);  // one line each
        }
        // Help and version rows must also leave text to print.
        if (c.exitCode == 0) {
            EXPECT_FALSE(cl.output.empty());
        }
    }
}

// The working folder is "/" because addresses are not looked up on disk; only http and https, in
// any case, are kept.
TEST(CommandLine, StationAddressesGoAsTheyAre) {
    const auto cl = parseCommandLine({"http://radio.example/live", "HTTPS://radio.example:8443/a%20b.mp3", "ftp://x/y.mp3"}, "/");
    EXPECT_EQ(cl.files, (std::vector<std::string>{"http://radio.example/live", "HTTPS://radio.example:8443/a%20b.mp3"}));
    ASSERT_EQ(cl.errors.size(), 1u);  // no other scheme is fetched
    EXPECT_NE(cl.errors[0].find("ftp://x/y.mp3"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionText) {
    EXPECT_NE(parseCommandLine({"--help"}, "/").output.find("Usage: zet [OPTIONS] [FILE...]"), std::string::npos);
    // rfind from position 0 checks that the version text starts with "zet ".
    EXPECT_EQ(parseCommandLine({"--version"}, "/").output.rfind("zet ", 0), 0u);
}

}  // namespace
