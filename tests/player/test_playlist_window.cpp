// The playlist side of the window against fakes: Open (one sound file, or an M3U list),
// New, Save, openWinampPlaylist and writePlaylist, and the double-click on an entry.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "PlayerFixture.h"
#include "PlaylistModel.h"

namespace {

using zet::test::PlayerFixture;
using namespace zet::test;  // Cmds and the expected command lists
using Module1::Flag;
using Module1::kFalse;
using Module1::kTrue;

// Reads in binary mode so CR LF pairs and non-UTF-8 bytes come back exactly as written; a file
// that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Binary mode writes the bytes with no line-end translation; the temporary stream closes at the
// end of the statement, so the file is complete before the next line reads or opens it.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh window and a folder; p(name) gives a file of that name in the folder, created
// empty (so that the device layer finds it) with a length on the scripted device.
struct Env {
    // Declared before the fixture, so the folder outlives the window and is removed only after the
    // fixture is destroyed.
    QTemporaryDir dir;
    PlayerFixture f;
    mp3player& w = *f.w;

    std::string root() const { return dir.path().toStdString(); }
    // An empty name maps to an empty path rather than to the folder itself; the tables use "" for
    // "no file" (a cancelled dialog, or no current track).
    std::string at(const std::string& name) const { return name.empty() ? "" : root() + "/" + name; }
    // Creates missing parent folders and the file itself only when absent, so contents written
    // earlier are kept; the fake device is told the file lasts 100000, and emplace leaves an
    // existing length in place when the same name is asked for twice.
    std::string p(const std::string& name) {
        if (name.empty()) return {};
        const std::string path = at(name);
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        if (!QFileInfo::exists(QString::fromStdString(path))) writeAll(path, "");
        f.device.lengths.emplace(path, 100000);
        return path;
    }
    // Replaces each '@' with the folder; the search resumes past the inserted folder text so an
    // '@' inside the folder path is never replaced again. Example: "Load 1 @/a.xm" becomes "Load 1
    // <folder>/a.xm".
    std::string expand(std::string s) const {
        for (auto i = s.find('@'); i != std::string::npos; i = s.find('@', i + root().size())) s.replace(i, 1, root());
        return s;
    }
    // The command-list form expands every command in place, so expected engine logs can be written
    // with '@'.
    Cmds expand(Cmds cmds) const {
        for (auto& c : cmds) c = expand(c);
        return cmds;
    }
    // Builds the list through the real loader: each name becomes an absolute path (created by p)
    // on its own line of setup.m3u. With selected -1 nothing is selected afterwards, so the check
    // also proves a fresh load selects nothing. Example: {"x.mp3"}, 0 writes "<folder>/x.mp3\n"
    // and selects row 0.
    void setList(const std::vector<std::string>& names, int selected) {
        std::string bytes;
        for (const auto& n : names) bytes += p(n) + "\n";
        writeAll(at("setup.m3u"), bytes);
        EXPECT_TRUE(w.openWinampPlaylist(at("setup.m3u")));
        if (selected >= 0) w.selectIndex(selected);
        EXPECT_EQ(w.selectedIndex(), selected);
    }
    // Reads the display text of each row, i.e. what the user sees, which can differ from the
    // stored paths.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        const auto* model = w.playlist->model();
        for (int i = 0; i < model->rowCount(); ++i)
            names.push_back(model->data(model->index(i, 0), Qt::DisplayRole).toString().toStdString());
        return names;
    }
};

// --- Open -----------------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    const char* chosen;  // file name in the folder; "" = the dialog is cancelled
    // Runs after the starting list and current track are in place but before the logs are cleared,
    // so engine commands it causes are not counted against the row.
    void (*setup)(Env&);
    // Expected commands to the device and to the module engine, with '@' standing for the folder.
    Cmds mci, plugin;
    std::vector<std::string> listAfter;  // file names shown
    const char* currentAfter;
    // Expected pause and advance flags after Open.
    Flag paused, modPlaying;
    // Expected selected row afterwards; -1 means none.
    int selected;
    // Number of messages shown to the user; most rows expect none.
    std::size_t problems = 0;
};

// Every row starts with the list [x.mp3], entry 0 selected, x.mp3 current.
TEST(Open, Table) {
    // Rows that pick an M3U replace the list and select nothing, but keep x.mp3 as the current
    // track; rows that pick a sound file append it and make it current.
    const OpenCase cases[] = {
        {"Cancel changes nothing", "",
         [](Env& e) { e.w.controller().editState().vornIsPaused = kTrue, e.w.controller().editState().modPlaying = kTrue; }, {}, {}, {"x.mp3"}, "x.mp3", kTrue,
         kTrue, 0},
        {"An MP3 is added and played on the device; a pending pause is dropped", "a.mp3",
         [](Env& e) { e.w.controller().editState().vornIsPaused = kTrue; }, kCloseIdle + openPlay("a.mp3"), {}, {"x.mp3", "a.mp3"},
         "a.mp3", kFalse, kFalse, 0},
        {"The advance flag stays as it was", "a.mp3", [](Env& e) { e.w.controller().editState().modPlaying = kTrue; },
         kCloseIdle + openPlay("a.mp3"), {}, {"x.mp3", "a.mp3"}, "a.mp3", kFalse, kTrue, 0},
        {"An MP3 while an MP3 plays: the device closes and opens the new one", "a.mp3",
         [](Env& e) {
             // Makes the fake device report x.mp3 open and playing, so Open must close a playing
             // device rather than an idle one.
             e.f.device.open = true, e.f.device.mode = "playing", e.f.device.path = e.p("x.mp3");
         },
         kClosePlaying + openPlay("a.mp3"), {}, {"x.mp3", "a.mp3"}, "a.mp3", kFalse, kFalse, 0},
        {"An MP3 while a module plays: the module stops first, one track at a time", "a.mp3",
         [](Env& e) { e.f.mod.modLoadPlay(e.p("m.mod")); }, kCloseIdle + openPlay("a.mp3"), {"Stop 1", "Destroy 1"},
         {"x.mp3", "a.mp3"}, "a.mp3", kFalse, kFalse, 0},
        {"A MIDI file plays on the device", "a.midi", [](Env&) {}, kCloseIdle + openPlay("a.midi"), {},
         {"x.mp3", "a.midi"}, "a.midi", kFalse, kFalse, 0},
        {"A module while an MP3 plays: the device stops first, one track at a time", "a.mod",
         [](Env& e) {
             // Same playing-device start as above, here followed by a module so the device is
             // stopped before the module engine loads.
             e.f.device.open = true, e.f.device.mode = "playing", e.f.device.path = e.p("x.mp3");
         },
         kClosePlaying, loadPlay(1, "a.mod"), {"x.mp3", "a.mod"}, "a.mod", kFalse, kFalse, 0},
        {"A module while a module plays loads into the same instance", "a.xm",
         [](Env& e) { e.f.mod.modLoadPlay(e.p("m.mod")); }, kCloseIdle, {"Load 1 @/a.xm", "Play 1"},
         {"x.mp3", "a.xm"}, "a.xm", kFalse, kFalse, 0},
        {"A kind of neither engine goes to the module player", "a.txt", [](Env&) {}, kCloseIdle, loadPlay(1, "a.txt"),
         {"x.mp3", "a.txt"}, "a.txt", kFalse, kFalse, 0},
        {"An M3U replaces the list, plays nothing, leaves the pause and selects nothing", "list.m3u",
         [](Env& e) { writeAll(e.at("list.m3u"), "p.mod\r\nq.mp3\r\n"), e.w.controller().editState().vornIsPaused = kTrue; }, {}, {},
         {"p.mod", "q.mp3"}, "x.mp3", kTrue, kFalse, -1},
        {"An M3U in capitals", "LIST.M3U", [](Env& e) { writeAll(e.at("LIST.M3U"), "p.mod\n"); }, {}, {},
         {"p.mod"}, "x.mp3", kFalse, kFalse, -1},
        {"An M3U in mixed case", "List.m3U", [](Env& e) { writeAll(e.at("List.m3U"), "p.mod\n"); }, {}, {},
         {"p.mod"}, "x.mp3", kFalse, kFalse, -1},
        {"An M3U that cannot be read is told and the list stays", "gone.m3u", [](Env&) {}, {}, {}, {"x.mp3"},
         "x.mp3", kFalse, kFalse, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own window and folder, so flags, lists and logs never carry from one
        // row to the next.
        auto e = std::make_unique<Env>();
        // The common start: the list holds x.mp3, row 0 selected, and x.mp3 is the current track.
        e->setList({"x.mp3"}, 0);
        e->w.controller().editState().currentMp3 = e->p("x.mp3");
        c.setup(*e);
        const std::string chosen = c.chosen;
        // A choice counts as a list when it ends in ".m3u" in any case and has something before
        // the suffix: "List.m3U" and "LIST.M3U" qualify. Lists go through at() so they are not
        // created, which keeps "gone.m3u" missing; sound files go through p() so they exist with a
        // length.
        const bool isList = chosen.size() > 4 && QString::fromStdString(chosen).endsWith(".m3u", Qt::CaseInsensitive);
        // An empty answer makes the fake dialog report a cancel.
        e->f.dialog.answers.push_back(chosen.empty() ? "" : isList ? e->at(chosen) : e->p(chosen));
        // Only what Command1_Click itself sends is compared below.
        e->f.clearLogs();
        e->w.Command1_Click();
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->shownNames(), c.listAfter);
        // The stored list and its count must agree with the rows shown.
        EXPECT_EQ(e->w.controller().editState().fileList.size(), c.listAfter.size());
        EXPECT_EQ(e->w.controller().editState().clist, static_cast<std::int32_t>(c.listAfter.size()));
        // A chosen sound file is always appended at the end of the list.
        if (!chosen.empty() && !isList) {
            EXPECT_EQ(e->w.controller().editState().fileList.back(), e->at(chosen));
        }
        EXPECT_EQ(e->w.controller().editState().currentMp3, e->at(c.currentAfter));
        EXPECT_EQ(e->w.controller().editState().vornIsPaused, c.paused);
        EXPECT_EQ(e->w.controller().editState().modPlaying, c.modPlaying);
        EXPECT_EQ(e->w.selectedIndex(), c.selected);
        // Only the unreadable-list row expects a message.
        EXPECT_EQ(e->f.problems.size(), c.problems);
    }
}

// The dialog Open shows: its title, default extension, the full filter and the owner.
TEST(Open, DialogRequest) {
    const char* pairs[][2] = {
        {"Sound Files",
         "*.m3u;*.mid;*.midi;*.wav;*.mod;*.s3m;*.it;*.xm;*.mp3;*.mp1;*.mp2;*.669;*.amf;*.ams;*.dbm;*.dsm;*.far;"
         "*.med;*.mdl;*.mtm;*.nst;*.okt;*.ptm;*.stm;*.ult;*.umx;*.wow"},
        {"Winamp Playlist (*.m3u)", "*.m3u"},
        {"MIDI Sequence (*.mid)", "*.mid;*.midi"},
        {"MPEG (*.mp3, *.mp2, *.mp1)", "*.mp1;*.mp2;*.mp3"},
        {"WAV Waveform Audio(*.wav)", "*.wav"},
        {"ProTracker Module (*.mod)", "*.mod"},
        {"UNIS 669 Composer (*.669)", "*.669"},
        {"Asylum/DSMI (*.amf)", "*.amf"},
        {"Velvet Studio (*.ams)", "*.ams"},
        {"DigiBooster Pro (*.dbm)", "*.dbm"},
        {"DSIK Internal (*.dsm)", "*.dsm"},
        {"Farandole Composer (*.far)", "*.far"},
        {"Impulse Tracker (*.it)", "*.it"},
        {"OctaMed (*.med)", "*.med"},
        {"DigiTracker 1.x (*.mdl)", "*.mdl"},
        {"MultiTracker (*.mtm)", "*.mtm"},
        {"NoiseTracker (*.nst)", "*.nst"},
        {"OktaLyser (*.okt)", "*.okt"},
        {"PolyTracker (*.ptm)", "*.ptm"},
        {"ScreamTracker III (*.s3m)", "*.s3m"},
        {"ScreamTracker II (*.stm)", "*.stm"},
        {"UltraTracker (*.ult)", "*.ult"},
        {"Unreal Music (*.umx)", "*.umx"},
        {"Grave Composer (*.wow)", "*.wow"},
        {"FastTracker (*.xm)", "*.xm"},
        {"More sound files (*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac)", "*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac"},
        {"Other lossless and lossy (*.wv;*.ape;*.mpc;*.tta;*.wma;*.ac3;*.eac3)", "*.wv;*.ape;*.mpc;*.tta;*.wma;*.ac3;*.eac3"},
        {"Playlists and CUE sheets (*.m3u;*.m3u8;*.pls;*.xspf;*.cue)", "*.m3u;*.m3u8;*.pls;*.xspf;*.cue"},
        {"All files(*.*)", "*.*"},
    };
    // The dialog gets each text NUL-ended and a final NUL.
    std::string filter;
    // Starting from std::string keeps each appended '\0' as a real byte; joining plain literals
    // would cut the text at the first NUL. Example: the last pair adds "All files(*.*)\0*.*\0".
    for (const auto& pair : pairs) filter += std::string(pair[0]) + '\0' + pair[1] + '\0';
    // The extra NUL ends the whole filter, so it finishes with two NULs.
    filter += '\0';

    Env e;
    e.w.Command1_Click();  // no answer queued: cancelled
    // Exactly one dialog is shown, and it is an open dialog, not a save dialog.
    ASSERT_EQ(e.f.dialog.shown.size(), 1u);
    const auto& ofn = e.f.dialog.shown[0];
    EXPECT_FALSE(e.f.dialog.wasSave[0]);
    EXPECT_EQ(ofn.title, "Select Filename");
    EXPECT_EQ(ofn.defExt, "mp3");
    EXPECT_EQ(ofn.filter, filter);
    EXPECT_EQ(ofn.filterIndex, 1);
    EXPECT_EQ(ofn.initialDir, "");
    // The owner is the window's native id, compared as an unsigned integer.
    EXPECT_EQ(ofn.owner, static_cast<std::uintptr_t>(e.w.winId()));
}

// --- New --------------------------------------------------------------------------------------

TEST(New, EmptiesTheListAndLeavesPlaybackAlone) {
    Env e;
    e.setList({"a.mp3", "b.mod"}, 1);
    // Starts b.mod and pauses it, so New is checked against a paused module.
    e.w.playSong(e.p("b.mod"));
    e.w.Command5_Click();
    e.f.clearLogs();
    // New must empty the list without sending anything to either engine.
    e.w.Command7_Click();
    EXPECT_TRUE(e.w.controller().editState().fileList.empty());
    EXPECT_EQ(e.w.controller().editState().clist, 0);
    EXPECT_EQ(e.w.playlist->model()->rowCount(), 0);
    EXPECT_EQ(e.w.selectedIndex(), -1);
    EXPECT_TRUE(e.f.mci.sent.empty());
    EXPECT_TRUE(e.f.plugin.calls.empty());
    // The current track and both flags survive the emptied list.
    EXPECT_EQ(e.w.controller().editState().currentMp3, e.p("b.mod"));
    EXPECT_EQ(e.w.controller().editState().vornIsPaused, kTrue);
    EXPECT_EQ(e.w.controller().editState().modPlaying, kTrue);
    // The paused track still resumes.
    e.w.Command5_Click();
    // Resuming after New sends only Play to the module engine, so the pause still refers to the
    // same loaded module.
    EXPECT_EQ(e.f.plugin.calls, Cmds{"Play 1"});
}

// --- Save ---------------------------------------------------------------------------------------

TEST(Save, WritesTheListAsM3uThroughTheSaveDialog) {
    const struct {
        const char* name;
        std::vector<std::string> list;
        const char* before;  // old contents of the target; null: no file yet
    } cases[] = {
        {"a new file", {"a.mp3", "sub dir/b.mod", "ü.xm"}, nullptr},
        {"replacing an old file", {"a.mp3"}, "old\r\nlonger old contents\r\n"},
        {"an empty list writes an empty file", {}, "old\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        // Nothing selected, so the saved file cannot depend on a selection.
        e.setList(c.list, -1);
        const std::string target = e.at("saved.m3u");
        // Old contents longer than the new ones show that the file is truncated, not overwritten
        // in part.
        if (c.before) writeAll(target, c.before);
        e.f.dialog.answers.push_back(target);
        e.f.clearLogs();
        e.w.Command8_Click();
        std::string expected;
        // Every entry is written as its full path followed by CR LF; an empty list gives an empty
        // file.
        for (const auto& n : c.list) expected += e.at(n) + "\r\n";
        EXPECT_EQ(readAll(target), expected);
        EXPECT_TRUE(e.f.problems.empty());
        ASSERT_EQ(e.f.dialog.shown.size(), 1u);
        const auto& ofn = e.f.dialog.shown[0];
        EXPECT_TRUE(e.f.dialog.wasSave[0]);
        // The overwrite-prompt bit must be set in the flags; other bits are not checked.
        EXPECT_EQ(ofn.flags & zet::dialogs::kOverwritePrompt, zet::dialogs::kOverwritePrompt);
        EXPECT_EQ(ofn.title, "Select Filename");
        EXPECT_EQ(ofn.defExt, "m3u");
        // The length 77 is given because the text holds embedded NULs, including the two at the
        // end, which a plain literal conversion would stop at.
        EXPECT_EQ(ofn.filter, std::string("Winamp Playlist (*.m3u)\0*.m3u\0PLS Playlist (*.pls)\0*.pls\0All files(*.*)\0*.*\0\0", 77));
        EXPECT_EQ(ofn.owner, static_cast<std::uintptr_t>(e.w.winId()));
        EXPECT_TRUE(e.f.mci.sent.empty());
        EXPECT_TRUE(e.f.plugin.calls.empty());
    }
}

TEST(Save, CancelWritesNothing) {
    Env e;
    e.setList({"a.mp3"}, -1);
    // No queued answer, so the save dialog is cancelled.
    e.w.Command8_Click();
    EXPECT_EQ(e.f.dialog.shown.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(e.at("saved.m3u"))));
    EXPECT_EQ(QDir(e.dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2)  // setup.m3u, a.mp3
        << "no stray files";
    EXPECT_TRUE(e.f.problems.empty());
}

// A save that cannot be done is told once, and what was there stays byte for byte.
TEST(Save, FailureIsToldAndDamagesNothing) {
    const struct {
        const char* name;
        const char* target;   // relative to the folder
        const char* keep;     // a file that must stay as it was
        const char* content;  // its bytes
        bool makeDir;         // the target is a directory holding `keep`
    } cases[] = {
        {"target is a directory", "saved.m3u", "saved.m3u/inside.txt", "inside\r\n", true},
        {"parent is a regular file", "plain/saved.m3u", "plain", "old bytes\r\nof a plain file\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.setList({"a.mp3", "b.mod"}, 0);
        // In the directory row the target path itself is a folder, so a file of that name cannot
        // be written.
        if (c.makeDir) QDir().mkpath(QString::fromStdString(e.at(c.target)));
        // In the plain row the parent "plain" is a regular file, so nothing can be created beneath
        // it.
        writeAll(e.at(c.keep), c.content);
        // Listing the folder before and after catches any temporary file the failed save leaves
        // behind.
        const auto filesBefore = QDir(e.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        e.f.dialog.answers.push_back(e.at(c.target));
        e.w.Command8_Click();
        EXPECT_EQ(e.f.problems.size(), 1u);
        EXPECT_EQ(readAll(e.at(c.keep)), c.content);
        // The target must neither be removed as a folder nor turned into one.
        EXPECT_EQ(QFileInfo(QString::fromStdString(e.at(c.target))).isDir(), c.makeDir);
        EXPECT_EQ(QDir(e.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore)
            << "no temporary file left behind";
        // A failed save leaves the list and the selection untouched.
        EXPECT_EQ(e.w.controller().editState().fileList, (std::vector<std::string>{e.at("a.mp3"), e.at("b.mod")}));
        EXPECT_EQ(e.w.selectedIndex(), 0);
        // The public operation says so too.
        EXPECT_FALSE(e.w.writePlaylist(e.at(c.target)));
        EXPECT_EQ(e.f.problems.size(), 2u);
    }
}

// A name holding a line break cannot be one line of the file: Save refuses the list with a
// message naming the first such entry, and the old file stays as it was.
TEST(Save, RefusesAListHoldingALineBreak) {
    Env e;
    e.setList({"a.mp3"}, -1);
    // The first two answers are taken by two Opens and add names holding a line feed and a
    // carriage return; the third is the Save target.
    e.f.dialog.answers = {e.at("two\nlines.mp3"), e.at("car\rriage.mod"), e.at("saved.m3u")};
    e.w.Command1_Click();
    e.w.Command1_Click();
    ASSERT_EQ(e.w.controller().editState().fileList.size(), 3u);
    writeAll(e.at("saved.m3u"), "old\r\n");
    e.w.Command8_Click();
    ASSERT_EQ(e.f.problems.size(), 1u);
    const QString told = e.f.problems[0];
    // Entries are counted from 1 and only the first bad one is named: a.mp3 is entry 1, the
    // line-feed name entry 2, ahead of the carriage-return name.
    EXPECT_TRUE(told.contains(QStringLiteral("entry 2"))) << told.toStdString();
    // The line feed is shown in the message as the visible symbol U+240A, so the name stays on one
    // line.
    EXPECT_TRUE(told.contains(QString::fromStdString(e.at("two")) + QChar(0x240A) + QStringLiteral("lines.mp3")))
        << told.toStdString();
    EXPECT_EQ(readAll(e.at("saved.m3u")), "old\r\n");
    // Hidden files are counted too, so a dot-named temporary file would raise the count above 3.
    EXPECT_EQ(QDir(e.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)  // setup.m3u, a.mp3, saved.m3u
        << "no temporary file left";
}

// --- openWinampPlaylist -------------------------------------------------------------------------

TEST(LoadList, ReplacesTheListAndTouchesNothingElse) {
    const struct {
        const char* name;
        std::string bytes;                 // of lists/pl.m3u
        std::vector<std::string> entries;  // "@": the folder
        std::vector<std::string> shown;
    } cases[] = {
        {"extended header skipped, an info line's title shown for its entry, CR LF ends",
         "#EXTM3U\r\n#EXTINF:12,Song\r\na.mp3\r\n/abs/b.mod\r\n", {"@/lists/a.mp3", "/abs/b.mod"},
         {"Song", "b.mod"}},
        {"relative paths with either separator resolve against the list's folder", "sub/c.mp3\nsub\\d.xm\n",
         {"@/lists/sub/c.mp3", "@/lists/sub/d.xm"}, {"c.mp3", "d.xm"}},
        {"blank lines are skipped, spaces kept", "\n  e f.mp3 \n\n", {"@/lists/  e f.mp3 "}, {"  e f.mp3 "}},
        {"byte-order mark and CR line ends", "\xEF\xBB\xBF" "a.mp3\rb.mp3", {"@/lists/a.mp3", "@/lists/b.mp3"},
         {"a.mp3", "b.mp3"}},
        {"an empty file gives an empty list", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        // Three old entries with row 2 selected, so a changed list and a cleared selection are
        // both visible.
        e.setList({"old1.mp3", "old2.mp3", "old3.mp3"}, 2);
        e.w.playSong(e.p("old3.mp3"));
        // Plays and pauses old3.mp3, so the load is checked against a pending pause it must keep.
        e.w.Command5_Click();
        // The list lives in a subfolder, so relative entries must resolve against "lists", not
        // against the base folder.
        const std::string list = e.at("lists/pl.m3u");
        QDir().mkpath(QString::fromStdString(e.at("lists")));
        writeAll(list, c.bytes);
        e.f.clearLogs();
        EXPECT_TRUE(e.w.openWinampPlaylist(list));
        std::vector<std::string> expected;
        for (const auto& entry : c.entries) expected.push_back(e.expand(entry));
        EXPECT_EQ(e.w.controller().editState().fileList, expected);
        EXPECT_EQ(e.w.controller().editState().clist, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(e.shownNames(), c.shown);
        // Loading a list always leaves nothing selected.
        EXPECT_EQ(e.w.selectedIndex(), -1);
        EXPECT_TRUE(e.f.mci.sent.empty());
        EXPECT_TRUE(e.f.plugin.calls.empty());
        // The current track, the pause flag and the paused track all stay as they were.
        EXPECT_EQ(e.w.controller().editState().currentMp3, e.at("old3.mp3"));
        EXPECT_EQ(e.w.controller().editState().vornIsPaused, kTrue);
        EXPECT_EQ(e.w.controller().editState().pausedMp3, e.at("old3.mp3"));
        EXPECT_TRUE(e.f.problems.empty());
    }
}

TEST(LoadList, UnreadableListIsToldAndTheListStays) {
    const struct {
        const char* name;
        void (*make)(Env&);
    } cases[] = {
        {"missing file", [](Env&) {}},
        {"a directory", [](Env& e) { QDir().mkpath(QString::fromStdString(e.at("pl.m3u"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.setList({"a.mp3", "b.mod"}, 1);
        // The missing case creates nothing; the other makes pl.m3u a folder, which exists but
        // cannot be read as a file.
        c.make(e);
        e.f.clearLogs();
        // Failure returns false, shows one message and leaves the list, its rows, its count and
        // the selection as before.
        EXPECT_FALSE(e.w.openWinampPlaylist(e.at("pl.m3u")));
        EXPECT_EQ(e.f.problems.size(), 1u);
        EXPECT_EQ(e.w.controller().editState().fileList, (std::vector<std::string>{e.at("a.mp3"), e.at("b.mod")}));
        EXPECT_EQ(e.shownNames(), (std::vector<std::string>{"a.mp3", "b.mod"}));
        EXPECT_EQ(e.w.controller().editState().clist, 2);
        EXPECT_EQ(e.w.selectedIndex(), 1);
        EXPECT_TRUE(e.f.mci.sent.empty());
        EXPECT_TRUE(e.f.plugin.calls.empty());
    }
}

// Every entry keeps its path, past the old limit of 1001 too: save then load gives the
// same paths in the same order.
TEST(LoadList, SaveThenLoadRoundTrip) {
    Env e;
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i) {
        // Spreads names over seven subfolders with spaces in their names; the files themselves are
        // never created.
        std::string name = "dir " + std::to_string(i % 7) + "/" + std::to_string(i);
        // Varies the endings by i mod 3: i=0 gives "dir 0/0 tëst #1.mp3", i=1 gives "dir 1/1.mod",
        // i=2 gives "dir 2/2 (live).xm", mixing non-ASCII bytes, '#', spaces and brackets.
        name += i % 3 == 0 ? " tëst #1.mp3" : i % 3 == 1 ? ".mod" : " (live).xm";
        paths.push_back(e.at(name));
    }
    std::string bytes;
    for (const auto& path : paths) bytes += path + "\n";
    writeAll(e.at("in.m3u"), bytes);
    ASSERT_TRUE(e.w.openWinampPlaylist(e.at("in.m3u")));
    ASSERT_EQ(e.w.controller().editState().fileList, paths);
    ASSERT_TRUE(e.w.writePlaylist(e.at("out.m3u")));
    // New empties the list first, so the second load can only have come from out.m3u.
    e.w.Command7_Click();
    ASSERT_TRUE(e.w.openWinampPlaylist(e.at("out.m3u")));
    EXPECT_EQ(e.w.controller().editState().fileList, paths);
    // All 1500 entries survive in the count and in the rows shown.
    EXPECT_EQ(e.w.controller().editState().clist, 1500);
    EXPECT_EQ(e.w.playlist->model()->rowCount(), 1500);
    EXPECT_TRUE(e.f.problems.empty());
}

// --- Double-click through the list box itself ---------------------------------------------------

// Press, release, then the second press that the system reports as a double-click, at a
// point of the list box's viewport.
void doubleClickList(mp3player& w, const QPoint& at) {
    // Item views take mouse input on their viewport, so the events go there rather than to the
    // list box.
    QWidget* viewport = w.playlist->viewport();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                      QEvent::MouseButtonRelease}) {
        // The button stays held for the press and the double-click event and is released in each
        // release event.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

TEST(DoubleClick, OnAnEntryPlaysIt) {
    Env e;
    e.setList({"a.mod", "b.mod", "c.mod"}, -1);
    // Shown and active so the list has a layout and visualRect gives a real point on the row.
    e.w.show();
    QApplication::setActiveWindow(&e.w);
    e.f.clearLogs();
    doubleClickList(e.w, e.w.playlist->visualRect(e.w.playlist->model()->index(1, 0)).center());
    EXPECT_EQ(e.w.selectedIndex(), 1);
    EXPECT_EQ(e.w.controller().editState().currentMp3, e.at("b.mod"));
    // The module engine is stopped and destroyed on instance 0 before b.mod is loaded and played.
    EXPECT_EQ(e.f.plugin.calls, e.expand(Cmds{"Stop 0", "Destroy 0"} + loadPlay(1, "b.mod")));
}

// A double-click on the list box below its entries runs Play on the current track as it
// is: the track starts again from its beginning, or a pending pause resumes.
TEST(DoubleClick, OnTheEmptyAreaPlaysTheCurrentTrack) {
    const struct {
        const char* name;
        std::vector<std::string> list;
        int selected;
        const char* current;
        bool paused;  // the current track is paused at 5000 ms
        Cmds mci, plugin;
    } cases[] = {
        {"empty list: the module opened last starts again", {}, -1, "cur.mod", false, kCloseIdle,
         Cmds{"Stop 0", "Destroy 0"} + loadPlay(1, "cur.mod")},
        {"under the entries, one selected: the selection goes, the current track plays", {"a.mod", "b.mod"}, 1,
         "cur.mp3", false, kCloseIdle + kCloseIdle + openPlay("cur.mp3"), {"Stop 0", "Destroy 0"}},
        {"a paused MP3 resumes where it was", {"a.mod"}, -1, "cur.mp3", true, reopenAt("cur.mp3", "5000"),
         {}},
        {"nothing opened yet: both engines stop, nothing starts", {}, -1, "", false, kCloseIdle,
         {"Stop 0", "Destroy 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.setList(c.list, c.selected);
        // An empty current name gives an empty path, the "nothing opened yet" row.
        e.w.controller().editState().currentMp3 = e.p(c.current);
        if (c.paused) {
            // Sets the pause by hand: paused flag, the paused track equal to the current one, and
            // position 5000.
            e.w.controller().editState().vornIsPaused = kTrue;
            e.w.controller().editState().pausedMp3 = e.w.controller().editState().currentMp3;
            e.w.controller().editState().pausedPos = 5000;
        }
        e.w.show();
        QApplication::setActiveWindow(&e.w);
        e.f.clearLogs();
        const QRect area = e.w.playlist->viewport()->rect();
        // A point two pixels above the viewport's bottom edge, meant to fall below every row.
        const QPoint below(area.center().x(), area.bottom() - 2);
        // Fails here if rows reach that point, instead of testing a click on an entry by mistake.
        ASSERT_FALSE(e.w.playlist->indexAt(below).isValid());
        doubleClickList(e.w, below);
        EXPECT_EQ(e.w.selectedIndex(), -1) << "a press below the entries clears the selection";
        EXPECT_EQ(e.w.controller().editState().currentMp3, e.p(c.current));
        EXPECT_EQ(e.f.mci.sent, e.expand(c.mci));
        EXPECT_EQ(e.f.plugin.calls, e.expand(c.plugin));
        // Every row ends with the pause flag cleared, whether the track restarted or resumed.
        EXPECT_EQ(e.w.controller().editState().vornIsPaused, kFalse);
    }
}

}  // namespace

// A row shows the entry's last element; a station's address ending in '/' shows whole.
TEST(PlaylistRows, NamesShown) {
    PlaylistModel model;
    // A local file, a station address ending in '/', and an address ending in a file name.
    model.append({"/music/a b.mp3", "http://radio.example:8000/", "http://radio.example/live.mp3"});
    auto shown = [&](int row) { return model.data(model.index(row, 0), Qt::DisplayRole).toString().toStdString(); };
    // A local path shows only its last element, spaces kept.
    EXPECT_EQ(shown(0), "a b.mp3");
    // With nothing after the final '/', the whole address is shown rather than an empty name.
    EXPECT_EQ(shown(1), "http://radio.example:8000/");
    // An address with a file part shows only that part, like a local path.
    EXPECT_EQ(shown(2), "live.mp3");
}
