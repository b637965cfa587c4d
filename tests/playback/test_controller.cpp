// The controller's handler logic against the recording fakes, without a window: Play,
// Pause, Stop, playSong and stopMusic, the one-second tick, Back, Forward, random order
// and the double-click; then what the controller adds: the end of a track as an event,
// failures the user is told of, one track at a time and several files at once. Each row
// starts a fresh controller, sets a state, runs one action and checks the commands each
// engine received (whole lists) and the state afterwards.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "Fakes.h"
#include "PlayerController.h"

namespace {

using namespace zet::test;  // Cmds and the expected command lists
using zet::playback::PlayerController;
using zet::playback::PlayerState;
using Module1::Flag;
using Module1::kFalse;
using Module1::kTrue;

// A fresh controller on fakes, with a folder of (empty) track files. Every name used goes
// through p(), which creates the file, so that the device layer finds it, and gives it a
// length. `bar` is what the controller last showed on the position bar.
struct Env {
    // Owns the folder every track file lives in; QTemporaryDir deletes it with its contents when
    // the Env goes, so no row sees files left by another.
    QTemporaryDir dir;
    // Records each command string the media layer sends and passes it to whatever `answer` holds,
    // which the constructor points at `device`.
    FakeMci mci;
    ScriptedDevice device;
    FakeModPlug plugin;
    // Built after the fakes it wraps because members are constructed in declaration order; placed
    // above `mci` it would be handed an object not yet constructed. The same holds for `mod` and
    // for the controller below them.
    CommonMedia media{mci};
    CommonMod mod{plugin};
    PlayerController c{media, mod};
    // Set only by the barUpdate connection, so a row that sets it to 7 and still finds 7
    // afterwards sees no update to any other value.
    int bar = 0;
    // Each `failed` line in the order it was emitted, so an expectation on the whole vector checks
    // both how many times and in what order the user was told.
    std::vector<std::string> failures;

    // References to the three fakes, reached as `e.f.mci` and so on. clearLogs empties only the
    // two command logs; the device's open flag, mode, path, position and lengths survive, so a
    // setup's device state is still there when the action runs.
    struct Logs {
        FakeMci& mci;
        FakeModPlug& plugin;
        ScriptedDevice& device;
        void clearLogs() {
            mci.sent.clear();
            plugin.calls.clear();
        }
    } f{mci, plugin, device};

    // The lambdas capture `this`, so an Env must stay at its address; every caller keeps it on the
    // stack or behind unique_ptr and never moves it.
    Env() {
        // std::ref stores a reference rather than a copy, so settings made on `device` later
        // (open, mode, position, lengths) are what the fake answers from.
        mci.answer = std::ref(device);
        QObject::connect(&c, &PlayerController::barUpdate, [this](int percent) { bar = percent; });
        QObject::connect(&c, &PlayerController::failed,
                         [this](const QString& line) { failures.push_back(line.toStdString()); });
    }
    // Mutable state, so setups can put the controller into a state without driving it there
    // through its handlers.
    PlayerState& s() { return c.editState(); }
    std::string root() const { return dir.path().toStdString(); }
    // Creates the file (and any missing folders) and registers its length with the device. An
    // empty name returns an empty string, so "" in a table means no track and compares equal to an
    // unset path. emplace never overwrites, so the first length given for a path wins:
    // `p("bad.mid", 0)` before any other call keeps 0.
    std::string p(const std::string& name, std::int32_t lengthMs = 100000) {
        if (name.empty()) return {};
        const std::string path = root() + "/" + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        QFile file(QString::fromStdString(path));
        if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
        device.lengths.emplace(path, lengthMs);
        return path;
    }
    // Expected commands name the temporary folder as '@'. Each '@' becomes the root, and `at` then
    // skips past the inserted text, so an '@' inside the root itself is never replaced again. With
    // root "/t", "open @/a.mp3" becomes "open /t/a.mp3".
    Cmds expand(Cmds cmds) const {
        for (auto& cmd : cmds)
            for (auto at = cmd.find('@'); at != std::string::npos; at = cmd.find('@', at + 1))
                cmd.replace(at, 1, root()), at += root().size() - 1;
        return cmds;
    }
    // The device plays `name` at `positionMs`.
    void mciPlaying(const std::string& name, std::int32_t positionMs, const char* mode = "playing") {
        const std::string path = p(name);
        device.open = true;
        device.mode = mode;
        device.path = path;
        device.position = positionMs;
        s().phase = zet::playback::Phase::Playing;
    }
    // A module instance (handle 1) plays `name`.
    void modulePlaying(const std::string& name) {
        mod.modLoadPlay(p(name));
        s().phase = zet::playback::Phase::Playing;
        f.clearLogs();
    }
    // Leaves the three pause fields as a pause would, without any engine command, so a row can
    // start from a pending pause on any file.
    void pausedOn(const std::string& name, std::int32_t positionMs) {
        s().vornIsPaused = kTrue;
        s().pausedMp3 = p(name);
        s().pausedPos = positionMs;
    }
    // The list holds `names` and entry `selected` is selected (-1: none).
    void setList(const std::vector<std::string>& names, int selected) {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(p(n));
        c.replaceEntries(paths);
        c.select(selected);
        EXPECT_EQ(c.selectedIndex(), selected);
    }
};

// --- Play, Pause, Stop, playSong, stopMusic ---------------------------------------------------

enum class Act { Play, Pause, Stop, StopMusic, PlaySongB };

// One row: the starting current track, a setup, one action, then whole expected command lists in
// '@' form and the pause, advance and current fields afterwards. Names go through p(), so "" means
// none.
struct TransportCase {
    const char* name;
    const char* current;  // track name of currentMp3 ("" = none)
    void (*setup)(Env&);
    Act act;
    Cmds mci, plugin;
    Flag paused, modPlaying;
    std::int32_t pausedPos;
    const char* pausedMp3;
    const char* currentAfter = nullptr;  // null: unchanged
};

// Covers each transport handler from the states that change what it does: nothing open, the same
// or the other engine playing, and a pause pending on each kind.
TEST(Transport, PlayPauseStopTable) {
    const TransportCase cases[] = {
        {"Play an MP3 with nothing open: both engines stop, the device opens and plays it, it will advance",
         "a.mp3", [](Env&) {}, Act::Play, kCloseIdle + kCloseIdle + openPlay("a.mp3"), {"Stop 0", "Destroy 0"},
         kFalse, kTrue, 0, ""},
        {"Play an MP3 while another MP3 plays: the playing one stops and closes first", "a.mp3",
         [](Env& e) { e.mciPlaying("b.mp3", 700); }, Act::Play,
         kClosePlaying + kCloseIdle + openPlay("a.mp3"), {"Stop 0", "Destroy 0"}, kFalse, kTrue, 0, ""},
        {"Play a module while a module plays: the old instance goes, a new one loads and plays", "a.mod",
         [](Env& e) { e.modulePlaying("b.mod"); }, Act::Play, kCloseIdle,
         Cmds{"Stop 1", "Destroy 1"} + loadPlay(2, "a.mod"), kFalse, kTrue, 0, ""},
        {"Play a module while an MP3 plays: the MP3 stops", "a.mod", [](Env& e) { e.mciPlaying("b.mp3", 10); },
         Act::Play, kClosePlaying, Cmds{"Stop 0", "Destroy 0"} + loadPlay(1, "a.mod"), kFalse, kTrue, 0, ""},
        {"Play with no current track stops both engines and clears the advance flag", "",
         [](Env& e) { e.s().modPlaying = kTrue; }, Act::Play, kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0,
         ""},
        {"Play a kind of neither engine stops both and starts nothing", "a.txt",
         [](Env& e) { e.s().modPlaying = kTrue; }, Act::Play, kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0,
         ""},
        {"Play with a pause pending on an MP3 reopens it and seeks back; the advance flag stays on", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000), e.s().modPlaying = kTrue; }, Act::Play,
         reopenAt("a.mp3", "5000"), {}, kFalse, kTrue, 5000, "a.mp3"},
        {"Play with a pause pending resumes and leaves the advance flag off", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Play, reopenAt("a.mp3", "5000"), {}, kFalse,
         kFalse, 5000, "a.mp3"},
        {"Resume reopens the paused file, not the current one", "b.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 1234); }, Act::Play, reopenAt("a.mp3", "1234"), {}, kFalse,
         kFalse, 1234, "a.mp3"},
        {"Play with a pause pending on a module plays the instance on", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.pausedOn("a.mod", 0), e.s().modPlaying = kTrue; }, Act::Play, {},
         {"Play 1"}, kFalse, kTrue, 0, "a.mod"},
        {"Play with a pause pending on a kind of neither engine only clears the pause", "a.txt",
         [](Env& e) { e.pausedOn("a.txt", 0); }, Act::Play, {}, {}, kFalse, kFalse, 0, "a.txt"},

        {"Pause an MP3: position and file saved, device stopped and closed", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 5000), e.s().modPlaying = kTrue; }, Act::Pause,
         Cmds{"status defDevice position", "status defDevice length"} + kClosePlaying, {}, kTrue, kTrue, 5000,
         "a.mp3"},
        {"Pause a module stops the instance and keeps it", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.s().modPlaying = kTrue; }, Act::Pause,
         Cmds{"status defDevice position"} + kCloseIdle, {"GetMaxPosition 1", "Stop 1"}, kTrue, kTrue, 0, "a.mod"},
        {"Pause with no current track still records the pause", "", [](Env&) {}, Act::Pause,
         Cmds{"status defDevice position"} + kCloseIdle, {}, kTrue, kFalse, 0, ""},
        {"Pause with a pause pending on an MP3 resumes from the saved position", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Pause, reopenAt("a.mp3", "5000"), {}, kFalse,
         kFalse, 5000, "a.mp3"},
        {"Pause with a pause pending on a module resumes it", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.pausedOn("a.mod", 0); }, Act::Pause, {}, {"Play 1"}, kFalse,
         kFalse, 0, "a.mod"},

        {"Stop an MP3: flags cleared, module destroyed, device stopped and closed", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 5000), e.s().modPlaying = kTrue; }, Act::Stop, kClosePlaying,
         {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0, ""},
        {"Stop a module", "a.mod", [](Env& e) { e.modulePlaying("a.mod"), e.s().modPlaying = kTrue; }, Act::Stop,
         kCloseIdle, {"Stop 1", "Destroy 1"}, kFalse, kFalse, 0, ""},
        {"Stop with a pause pending clears it", "a.mp3", [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Stop,
         kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 5000, "a.mp3"},
        {"stopMusic is Stop", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 5000), e.s().modPlaying = kTrue; },
         Act::StopMusic, kClosePlaying, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0, ""},
        {"playSong clears a pending pause and starts the file from its beginning", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::PlaySongB, kCloseIdle + kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, kFalse, kTrue, 5000, "a.mp3", "b.mp3"},
    };
    // Each row gets its own Env and temporary folder, so no device state, instance handle or file
    // length leaks between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        // Set before the setup so that a setup such as pausedOn can name a different file than the
        // current one, as in the resume row where b.mp3 is current and a.mp3 is paused.
        e->s().currentMp3 = e->p(c.current);
        c.setup(*e);
        // Only the action's own commands are compared; anything the setup caused is dropped here.
        e->f.clearLogs();
        switch (c.act) {
        case Act::Play: e->c.play(); break;
        case Act::Pause: e->c.pause(); break;
        case Act::Stop: e->c.stop(); break;
        case Act::StopMusic: e->c.stopMusic(); break;
        // Plays b.mp3 while a.mp3 is current, which is why that row expects the current track to
        // change to b.mp3.
        case Act::PlaySongB: e->c.playSong(e->p("b.mp3")); break;
        }
        // Whole lists compared, so an extra, missing or reordered command fails the row.
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->s().vornIsPaused, c.paused);
        EXPECT_EQ(e->s().modPlaying, c.modPlaying);
        EXPECT_EQ(e->s().pausedPos, c.pausedPos);
        EXPECT_EQ(e->s().pausedMp3, e->p(c.pausedMp3));
        EXPECT_EQ(e->s().currentMp3, e->p(c.currentAfter ? c.currentAfter : c.current));
    }
}

// Every sound format the Open dialog offers plays on one engine; other names on none.
TEST(Transport, PlayChoosesTheEngineByKind) {
    // Extensions count without regard to case (A.Mp3, B.XM) and only as the file name's last
    // suffix: "a.mp3.bak" and "track" inside a folder named dir.mp3 play on neither engine. p()
    // creates that folder.
    enum Engine { Device, Module, None };
    const struct {
        const char* name;
        Engine engine;
    } cases[] = {
        {"a.mp3", Device},  {"a.wav", Device},  {"a.mid", Device},  {"a.midi", Device}, {"a.mp2", Device},
        {"a.mp1", Device},  {"A.Mp3", Device},  {"a.mod", Module},  {"a.s3m", Module},  {"a.it", Module},
        {"a.xm", Module},   {"a.669", Module},  {"a.amf", Module},  {"a.ams", Module},  {"a.dbm", Module},
        {"a.dsm", Module},  {"a.far", Module},  {"a.med", Module},  {"a.mdl", Module},  {"a.mtm", Module},
        {"a.nst", Module},  {"a.okt", Module},  {"a.ptm", Module},  {"a.stm", Module},  {"a.ult", Module},
        {"a.umx", Module},  {"a.wow", Module},  {"B.XM", Module},   {"a.m3u", None},    {"a.txt", None},
        {"noext", None},    {"a.mp3.bak", None}, {"dir.mp3/track", None}, {"a.", None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.s().currentMp3 = e.p(c.name);
        e.c.play();
        // A device kind sees two idle closes before the open and play; any other kind sees one.
        // The module side always starts with Stop 0 and Destroy 0, even though no instance was
        // loaded, and only a module kind adds a load as handle 1.
        const Cmds device = c.engine == Device ? kCloseIdle + kCloseIdle + openPlay(c.name) : kCloseIdle;
        const Cmds module = Cmds{"Stop 0", "Destroy 0"} + (c.engine == Module ? loadPlay(1, c.name) : Cmds{});
        EXPECT_EQ(e.f.mci.sent, e.expand(device));
        EXPECT_EQ(e.f.plugin.calls, e.expand(module));
        // The advance flag is set whenever either engine started something, and left off when
        // neither could.
        EXPECT_EQ(e.s().modPlaying, c.engine == None ? kFalse : kTrue);
    }
}

// Pause and resume through the scripted device: the track ends up open again at the saved
// position and playing.
TEST(Transport, PauseThenPauseResumesAnMp3WhereItWas) {
    // Runs through the scripted device rather than setting fields, so it checks the state the
    // device is left in, not just the commands.
    Env e;
    e.c.playSong(e.p("a.mp3"));
    // Moves the device's position as if 42 seconds had played, so the saved position must come
    // from the device's answer.
    e.f.device.position = 42000;
    e.c.pause();
    EXPECT_FALSE(e.f.device.open);
    EXPECT_EQ(e.s().pausedPos, 42000);
    e.f.clearLogs();
    e.c.pause();
    EXPECT_EQ(e.f.mci.sent, e.expand(reopenAt("a.mp3", "42000")));
    EXPECT_TRUE(e.f.device.open);
    EXPECT_EQ(e.f.device.path, e.p("a.mp3"));
    EXPECT_EQ(e.f.device.position, 42000);
    EXPECT_EQ(e.f.device.mode, "playing");
    EXPECT_EQ(e.s().vornIsPaused, kFalse);
}

// A paused module is not taken for ended by the tick, and Play resumes it where it was.
TEST(Transport, PausedModuleIsNotAdvancedAndResumes) {
    // A module stopped by pause reports silence, which the tick must not take for the end of the
    // track.
    Env e;
    e.setList({"a.mod", "b.mod"}, 0);
    e.c.playSong(e.p("a.mod"));
    e.c.pause();
    // The fake now reports the instance as not playing. Without the pause, two ticks would destroy
    // it and move on to b.mod.
    e.f.plugin.playing = 0;  // the instance reports silence while stopped
    e.f.clearLogs();
    e.c.tick();
    e.c.tick();
    EXPECT_EQ(e.s().currentMp3, e.p("a.mod"));
    EXPECT_EQ(e.c.selectedIndex(), 0);
    EXPECT_EQ(std::count(e.f.plugin.calls.begin(), e.f.plugin.calls.end(), "Destroy 1"), 0);
    e.f.plugin.playing = 1;
    e.f.clearLogs();
    // Resuming sends only Play to the kept instance: no reload and no new handle.
    e.c.play();
    EXPECT_EQ(e.f.plugin.calls, Cmds{"Play 1"});
    EXPECT_EQ(e.s().modPlaying, kTrue) << "resuming keeps the advance flag";
}

// --- The one-second tick ------------------------------------------------------------------------

struct TickCase {
    const char* name;
    const char* current;
    void (*setup)(Env&);
    Cmds mci, plugin;
    // Rows start with the bar at 7, so an expected 7 means it was not moved to another value.
    int bar;              // the bar starts at 7
    // When true, the selection must be 1 and the current track the list's second entry. Otherwise
    // both stay as the row set them.
    bool advanced;        // Forward ran: entry 1 selected and current
    Flag modPlayingAfter;
    int selectedAfter = 0;  // when Forward did not run
};

// The module rows rely on the plugin fake reporting position 30 of 100, set in the loop below,
// hence their expected 30.
TEST(Tick, Table) {
    // Every row: list [a, b] of the row's kind, entry 0 selected, the bar at 7.
    const TickCase cases[] = {
        {"No current track: nothing is asked", "", [](Env&) {}, {}, {}, 7, false, kFalse},
        {"Kind of neither engine: nothing is asked", "a.txt", [](Env& e) { e.s().modPlaying = kTrue; }, {}, {}, 7,
         false, kTrue},
        {"MP3 at 29000 of 100000 shows 28", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 29000); },
         {"status defDevice length", "status defDevice position"}, {}, 28, false, kFalse},
        {"MP3 half played shows 50", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 50000), e.s().modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position"}, {}, 50, false, kTrue},
        {"No device open: length 0, the bar stays", "a.mp3", [](Env&) {},
         {"status defDevice length", "status defDevice position"}, {}, 7, false, kFalse},
        {"Track that did not open, with the advance flag: told, and Forward at once", "a.mp3",
         [](Env& e) { e.s().modPlaying = kTrue, e.s().phase = zet::playback::Phase::Starting; },
         Cmds{"status defDevice length", "status defDevice position", "status defDevice mode"} + kCloseIdle +
             kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, 7, true, kTrue},
        {"Track that did not open, paused: stays", "a.mp3",
         [](Env& e) { e.s().modPlaying = kTrue, e.pausedOn("a.mp3", 1); },
         {"status defDevice length", "status defDevice position"}, {}, 7, false, kTrue},
        {"MP3 stopped at its end with the advance flag: Forward", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"), e.s().modPlaying = kTrue; },
         Cmds{"status defDevice length", "status defDevice position", "status defDevice mode"} + kCloseStopped +
             kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, 100, true, kTrue},
        {"MP3 at its end without the advance flag stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"); },
         {"status defDevice length", "status defDevice position", "status defDevice mode"}, {}, 100, false, kFalse},
        {"MP3 at its end with a pause pending stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"), e.s().modPlaying = kTrue, e.pausedOn("a.mp3", 1); },
         {"status defDevice length", "status defDevice position"}, {}, 100, false, kTrue},
        {"MP3 at its length but still playing stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000), e.s().modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position", "status defDevice mode"}, {}, 100, false, kTrue},
        {"MP3 stopped before its end stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 40000, "stopped"), e.s().modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position"}, {}, 40, false, kTrue},
        {"Module playing shows its percentage", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.s().modPlaying = kTrue; }, {},
         {"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1"}, 30, false, kTrue},
        {"Module ended with the advance flag: instance destroyed, Forward", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.s().modPlaying = kTrue, e.f.plugin.playing = 0; }, kCloseIdle,
         Cmds{"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1", "Stop 1", "Destroy 1", "Stop 1",
              "Destroy 1"} +
             loadPlay(2, "b.mod"),
         30, true, kTrue},
        {"Module ended without the advance flag stays", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.playing = 0; }, {},
         {"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1"}, 30, false, kFalse},
        {"Module paused is not ended", "a.mod",
         [](Env& e) {
             // Silent instance, but with a pause pending: only the position is read, with no
             // IsPlaying query and no destroy.
             e.modulePlaying("a.mod"), e.s().modPlaying = kTrue, e.f.plugin.playing = 0, e.pausedOn("a.mod", 0);
         },
         {}, {"GetCurrentPosition 1", "GetMaxPosition 1"}, 30, false, kTrue},
        {"Module ended with nothing selected: destroyed, nothing follows, the flag stays", "a.mod",
         [](Env& e) {
             e.modulePlaying("a.mod"), e.s().modPlaying = kTrue, e.f.plugin.playing = 0;
             // With no selection the advance has nowhere to go; the row expects the instance
             // destroyed and the selection left at -1.
             e.c.select(-1);
         },
         {}, {"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1", "Stop 1", "Destroy 1"}, 30, false, kTrue, -1},
        {"Module kind with no instance: the bar drops to 0", "a.mod", [](Env&) {}, {}, {}, 0, false, kFalse},
    };
    // The list's second entry takes the kind of the current track, so any advance stays on the
    // engine the row is about.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        // Takes the text after the first dot. For "" find gives npos, npos + 1 wraps to 0 and
        // substr(0) is "", so the kind falls back to mp3 on the next line. "a.txt" gives "txt" and
        // a second entry "b.txt".
        const std::string kind = std::string(c.current).substr(std::string(c.current).find('.') + 1);
        const std::string second = "b." + (kind.empty() ? std::string("mp3") : kind);
        // An empty current track still gets a two-entry list, [a.mp3, b.mp3], while currentMp3
        // stays empty.
        e->setList({c.current[0] ? c.current : "a.mp3", second}, 0);
        e->s().currentMp3 = e->p(c.current);
        // The plugin reports position 30 of a maximum 100, which the module rows expect to see as
        // 30 on the bar.
        e->f.plugin.current = 30;
        e->f.plugin.max = 100;
        // Set after setList and before the setup, so only the tick and the setup can change it.
        e->bar = 7;
        c.setup(*e);
        e->f.clearLogs();
        e->c.tick();
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->bar, c.bar);
        // A Forward that ran shows as entry 1. Otherwise the selection is the row's selectedAfter,
        // which defaults to 0.
        EXPECT_EQ(e->c.selectedIndex(), c.advanced ? 1 : c.selectedAfter);
        EXPECT_EQ(e->s().currentMp3, c.advanced ? e->p(second) : e->p(c.current));
        EXPECT_EQ(e->s().modPlaying, c.modPlayingAfter);
    }
}

// --- Back, Forward, double-click --------------------------------------------------------------

enum class Move { Back, Forward, DblClick };

// Entries are e0.mod, e1.mod and so on. The current track is cur.mod, which is in no list, so
// playing it again is told apart from playing an entry.
struct ListCase {
    const char* name;
    int count;     // entries e0.mod ... of the list
    int selected;  // -1: nothing
    bool random;
    bool pausePending;
    Move move;
    // A value of 0 or more is the entry that must play and become selected. -1 means no engine is
    // touched and the selection stays. -2 means cur.mod plays again and the selection stays.
    int playedIndex;  // -1: nothing played; -2: the unchanged current track played again
};

// Every row uses module files, so a play shows on the device only as the idle close and on the
// plugin as a load.
TEST(List, BackForwardDoubleClickTable) {
    const ListCase cases[] = {
        {"Back from the third entry plays the second", 3, 2, false, false, Move::Back, 1},
        {"Back on the first entry replays it", 3, 0, false, false, Move::Back, 0},
        {"Back with nothing selected only clears the pause", 3, -1, false, true, Move::Back, -1},
        {"Back with a pause pending plays afresh", 3, 1, false, true, Move::Back, 0},
        {"Forward plays the next entry", 3, 0, false, false, Move::Forward, 1},
        {"Forward on the last entry wraps to the first", 3, 2, false, false, Move::Forward, 0},
        {"Forward on the last entry wraps also in random order", 3, 2, true, false, Move::Forward, 0},
        {"Forward in random order on a one-entry list wraps", 1, 0, true, false, Move::Forward, 0},
        {"Forward with nothing selected only clears the pause", 3, -1, false, true, Move::Forward, -1},
        {"Forward on an empty list does nothing", 0, -1, false, false, Move::Forward, -1},
        {"Forward with a pause pending plays the next entry afresh", 3, 0, false, true, Move::Forward, 1},
        {"Double-click plays the selected entry", 3, 1, false, false, Move::DblClick, 1},
        {"Double-click with a pause pending plays the selected entry, not the paused one", 3, 1, false, true,
         Move::DblClick, 1},
        {"Double-click with nothing selected plays the current track again", 3, -1, false, false, Move::DblClick,
         -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        std::vector<std::string> names;
        for (int i = 0; i < c.count; ++i) names.push_back("e" + std::to_string(i) + ".mod");
        e->setList(names, c.selected);
        // Set after setList, so it is not one of the list's entries.
        e->s().currentMp3 = e->p("cur.mod");
        e->s().bRandom = Module1::toFlag(c.random);
        // The pending pause names cur.mod, so a play of an entry shows that the pause was dropped
        // rather than resumed.
        if (c.pausePending) e->pausedOn("cur.mod", 0);
        e->f.clearLogs();
        switch (c.move) {
        case Move::Back: e->c.back(); break;
        case Move::Forward: e->c.forward(); break;
        case Move::DblClick: e->c.playSelected(); break;
        }
        // For -1 and -2 the expected current track is cur.mod: unchanged when nothing plays,
        // replayed for -2.
        const std::string played =
            c.playedIndex >= 0 ? "e" + std::to_string(c.playedIndex) + ".mod" : std::string("cur.mod");
        // Nothing played: no command at all reaches either engine, and the advance flag stays off.
        if (c.playedIndex == -1) {
            EXPECT_TRUE(e->f.mci.sent.empty());
            EXPECT_TRUE(e->f.plugin.calls.empty());
            EXPECT_EQ(e->s().modPlaying, kFalse);
        } else {
            // With no instance loaded the plugin first sees Stop 0 and Destroy 0, then the new
            // load as handle 1.
            EXPECT_EQ(e->f.mci.sent, kCloseIdle);
            EXPECT_EQ(e->f.plugin.calls, e->expand(Cmds{"Stop 0", "Destroy 0"} + loadPlay(1, played)));
            EXPECT_EQ(e->s().modPlaying, kTrue);
        }
        // The selection moves to the played entry, and stays where it was when nothing plays or
        // the current track is replayed.
        EXPECT_EQ(e->c.selectedIndex(), c.playedIndex >= 0 ? c.playedIndex : c.selected);
        EXPECT_EQ(e->s().currentMp3, e->p(played));
        // Every move leaves no pause pending, whether or not it played anything.
        EXPECT_EQ(e->s().vornIsPaused, kFalse);
    }
}

// Ten entries r0.mod to r9.mod, entry 0 selected, random order on; records the selection after
// each Forward.
std::vector<int> randomWalk(int forwards) {
    Env e;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("r" + std::to_string(i) + ".mod");
    e.setList(names, 0);
    e.c.setRandom(true);
    EXPECT_EQ(e.s().bRandom, kTrue);
    std::vector<int> picks;
    for (int k = 0; k < forwards; ++k) {
        e.c.forward();
        picks.push_back(e.c.selectedIndex());
        // Each pick must be the track that plays. at() throws on a selection of -1, because the
        // cast to size_t makes it huge, so a lost selection fails here.
        EXPECT_EQ(e.s().currentMp3, e.s().fileList.at(static_cast<std::size_t>(picks.back())));
    }
    return picks;
}

// The random order is the same at every start: two fresh controllers pick the same entries.
TEST(List, RandomOrderRepeatsInEveryFreshController) {
    // Two fresh controllers must agree pick for pick, so the random order is fixed at each start
    // and not drawn anew.
    const std::vector<int> first = randomWalk(60);
    const std::vector<int> second = randomWalk(60);
    EXPECT_EQ(first, second);
    for (int i : first) {
        EXPECT_GE(i, 0);
        EXPECT_LE(i, 9);
    }
    // At least 5 distinct entries in 60 picks rules out a walk stuck on a few entries.
    EXPECT_GE(std::set<int>(first.begin(), first.end()).size(), 5u) << "the picks vary";
    // From the last entry Forward wraps to the first before any random pick.
    int wraps = 0;
    // Each time the walk stands on entry 9, the next pick must be 0.
    for (std::size_t k = 1; k < first.size(); ++k)
        if (first[k - 1] == 9) {
            EXPECT_EQ(first[k], 0) << "pick " << k;
            ++wraps;
        }
    EXPECT_GT(wraps, 0) << "the walk reached the last entry";
    // Forward in plain order from entry 0 gives 1, 2, ... 9, 0, 1 and so on. The random walk must
    // differ from that sequence.
    std::vector<int> inOrder;
    for (int i = 0; i < 60; ++i) inOrder.push_back((i + 1) % 10);
    EXPECT_NE(first, inOrder);
}


}  // namespace

namespace {

// --- The end of a track is an event ------------------------------------------------------------

// What the engines tell from their workers reaches the controller queued, on its thread.
void tellEndFromAWorker(const std::function<void()>& notify) {
    // The fake's notifyEnd is filled in by the code under test. A fatal gtest assertion in a
    // helper returns only from the helper, so the caller's later expectations still run and fail
    // on their own.
    ASSERT_TRUE(notify) << "the controller asked to be told";
    // join() before processEvents(), so the call from the worker has been queued before the event
    // loop is asked to deliver it on this thread.
    std::thread([notify] { notify(); }).join();
    QCoreApplication::processEvents();
}

// The end arrives through the engine's callback rather than the tick. The rows check that the
// controller advances at once, and that it does not while a pause is pending or the advance flag
// is off.
TEST(End, TheEnginesNewsAdvancesAtOnce) {
    const struct {
        const char* name;
        const char* kind;
        bool paused, advanceFlag;
        bool advances;
    } rows[] = {
        {"MP3 that reached its end", "mp3", false, true, true},
        {"module that reached its end", "mod", false, true, true},
        {"MP3 with a pause pending stays", "mp3", true, true, false},
        {"module without the advance flag stays", "mod", false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto e = std::make_unique<Env>();
        const std::string a = std::string("a.") + r.kind, b = std::string("b.") + r.kind;
        e->setList({a, b}, 0);
        // Starts a, so the engines and the controller hold a running track before the end is
        // reported.
        e->c.playSelected();
        // An MP3 is ended by leaving the device stopped at its full length, a module by the plugin
        // reporting silence.
        if (std::string(r.kind) == "mp3") e->mciPlaying(a, 100000, "stopped");
        else e->plugin.playing = 0;
        // Overrides the flag the play just set, so the row alone decides whether the end may
        // advance.
        e->s().modPlaying = Module1::toFlag(r.advanceFlag);
        if (r.paused) e->s().vornIsPaused = kTrue;
        // Set just before the event, so a 7 afterwards shows the event did not update the bar.
        e->bar = 7;
        e->f.clearLogs();
        tellEndFromAWorker(std::string(r.kind) == "mp3" ? e->mci.notifyEnd : e->plugin.notifyEnd);
        EXPECT_EQ(e->s().currentMp3, e->p(r.advances ? b : a));
        EXPECT_EQ(e->c.selectedIndex(), r.advances ? 1 : 0);
        EXPECT_EQ(e->bar, 7) << "the event leaves the bar to the tick";
    }
}

// --- Failures the user sees ----------------------------------------------------------------------

// A list mixing what plays and what cannot: each failure is told once (a line and one on
// stderr), the advance skips it at once, and what can play plays.
TEST(Failures, AMixedListPlaysThroughTellingEachFailureOnce) {
    // The list runs a.wav, missing.mp3, b.mid, folder.wav, bad.mod, c.mod, t.txt. Each reported
    // end must jump over every failing entry up to the next playable one.
    Env e;
    // Built without p(), so no file exists and no length is registered.
    const std::string missing = e.root() + "/missing.mp3";  // no file, so the device refuses it
    // A folder whose name has a device extension, so only the check for a folder can reject it.
    const std::string folder = e.root() + "/folder.wav";
    QDir().mkpath(QString::fromStdString(folder));
    // The plugin fake refuses to load this path, so the module engine is reached and then
    // declines.
    e.plugin.refused.insert(e.p("bad.mod"));
    e.c.replaceEntries({e.p("a.wav"), missing, e.p("b.mid"), folder, e.p("bad.mod"), e.p("c.mod"), e.p("t.txt")});
    e.c.select(0);
    e.c.playSelected();
    EXPECT_EQ(e.s().currentMp3, e.p("a.wav"));
    EXPECT_TRUE(e.failures.empty());

    // p() is called again here, but the file already exists and its length is already set, so
    // nothing changes.
    e.mciPlaying("a.wav", 100000, "stopped");
    tellEndFromAWorker(e.mci.notifyEnd);
    EXPECT_EQ(e.s().currentMp3, e.p("b.mid")) << "the missing file is skipped at once";
    e.mciPlaying("b.mid", 100000, "stopped");
    tellEndFromAWorker(e.mci.notifyEnd);
    EXPECT_EQ(e.s().currentMp3, e.p("c.mod")) << "the folder and the refused module are skipped";
    e.plugin.playing = 0;
    tellEndFromAWorker(e.plugin.notifyEnd);
    // From c.mod the advance passes t.txt and wraps to entry 0: four failures over the whole list,
    // in list order.
    EXPECT_EQ(e.s().currentMp3, e.p("a.wav")) << "a kind of neither engine is skipped too; the list wraps";
    EXPECT_EQ(e.c.selectedIndex(), 0);
    // Exact lines in exact order, each once: one per unplayable entry across the lap.
    EXPECT_EQ(e.failures, (std::vector<std::string>{"Cannot play missing.mp3: no such file",
                                                    "Cannot play folder.wav: it is a folder",
                                                    "Cannot play bad.mod: neither module player can read it",
                                                    "Cannot play t.txt: not a kind of file the player plays"}));
}

// Nothing playable: one lap, each entry tried and told once, then the advance stops; the
// tick does not try again.
TEST(Failures, AListOfOnlyUnplayableEntriesStopsAfterOneLap) {
    // Same expectations in both orders: the lap ends after every entry has been tried once.
    for (const bool random : {false, true}) {
        SCOPED_TRACE(random ? "random order" : "in order");
        Env e;
        std::vector<std::string> gone;
        // Paths without p(): none of these files exists.
        for (int i = 0; i < 4; ++i) gone.push_back(e.root() + "/gone" + std::to_string(i) + ".mp3");
        e.c.replaceEntries(gone);
        e.c.setRandom(random);
        e.c.select(1);
        // A single call walks the whole lap: starting at entry 1, in order it tries gone1, gone2,
        // gone3 and then wraps to gone0.
        e.c.playSelected();
        EXPECT_EQ(e.failures.size(), 4u);
        if (!random) {
            EXPECT_EQ(e.failures.front(), "Cannot play gone1.mp3: no such file");
            EXPECT_EQ(e.failures.back(), "Cannot play gone0.mp3: no such file");
        }
        // After the lap the advance flag is off, which is what keeps the tick from starting
        // another lap.
        EXPECT_EQ(e.s().modPlaying, kFalse);
        e.f.clearLogs();
        e.c.tick();
        e.c.tick();
        EXPECT_EQ(e.failures.size(), 4u) << "no retry";
        // rfind with start 0 only matches at the front, so this fails on any command beginning
        // with "open".
        for (const auto& cmd : e.mci.sent) EXPECT_EQ(cmd.rfind("open", 0), std::string::npos) << cmd;
        // The user may try again: one more lap, no more.
        e.c.forward();
        EXPECT_EQ(e.failures.size(), 8u);
    }
}

// A file read on its worker after it started (a MIDI file, a module) that turns out
// unreadable: told once with its reason, whether it came from the Open button (the list
// stands still) or from the list (which moves on at once).
TEST(Failures, AFileFoundUnreadableOnItsWorkerIsToldOnce) {
    // The failure appears only after the file started: MIDI through a load error the device
    // reports, a module through the plugin failing later.
    const struct {
        const char* name;
        const char* file;
        bool fromList;
        const char* line;
    } rows[] = {
        {"MIDI file opened", "bad.mid", false, "Cannot play bad.mid: not a MIDI file it can play"},
        {"MIDI file in the list", "bad.mid", true, "Cannot play bad.mid: not a MIDI file it can play"},
        {"module opened", "bad.it", false, "Cannot play bad.it: neither module player can read it"},
        {"module in the list", "bad.it", true, "Cannot play bad.it: neither module player can read it"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Env e;
        // The bad file gets length 0 and next.wav the default length.
        const std::string bad = e.p(r.file, 0), next = e.p("next.wav");
        // The kind decides which fake carries the delayed error: the device's load error for an
        // MCI kind, the plugin's failLater set otherwise.
        const bool midi = Module1::isMciKind(bad);
        if (midi) e.mci.loadErrors["defDevice"] = "not a MIDI file it can play";
        else e.plugin.failLater.insert(bad);
        // The device forgets the error when it opens another file.
        e.mci.answer = [&e, next, base = e.mci.answer](const std::string& c) {
            if (c.find(next) != std::string::npos) e.mci.loadErrors.clear();
            return base(c);
        };
        // From the list, the failure must move on to next.wav. Opened on its own, the failing file
        // stays current.
        if (r.fromList) {
            e.c.replaceEntries({bad, next});
            e.c.select(0);
            e.c.playSelected();
        } else {
            e.c.openPath(bad);
        }
        // Nothing is told at open, because the error shows only once the file has started.
        EXPECT_TRUE(e.failures.empty()) << "open answered at once";
        // The file stops at once, as a file that could not be read would.
        if (midi) e.device.mode = "stopped";  // it ended at once
        else e.plugin.playing = 0;
        tellEndFromAWorker(midi ? e.mci.notifyEnd : e.plugin.notifyEnd);
        // Two ticks after the event must not tell the same failure a second time.
        e.c.tick();
        e.c.tick();
        EXPECT_EQ(e.failures, std::vector<std::string>{r.line});
        // Opened alone, the failing file stays current; from the list, next.wav has taken over.
        EXPECT_EQ(e.s().currentMp3, r.fromList ? next : bad);
    }
}

// A file that cannot play leaves nothing of the old track sounding under its name.
TEST(Failures, ARefusedFileLeavesNothingPlaying) {
    // A module is playing as handle 1, with the logs already cleared.
    Env e;
    e.modulePlaying("old.mod");
    const std::string missing = e.root() + "/missing.mp3";
    e.c.openPath(missing);
    // The old instance is stopped and destroyed even though the new file never opens.
    EXPECT_EQ(e.f.plugin.calls, (Cmds{"Stop 1", "Destroy 1"}));
    EXPECT_FALSE(e.device.open);
    // The refused path still becomes the current track, while the device stays closed.
    EXPECT_EQ(e.s().currentMp3, missing);
    EXPECT_EQ(e.failures, std::vector<std::string>{"Cannot play missing.mp3: no such file"});
}

// A file replaced while it played: told when its end comes, and the list goes on.
TEST(Failures, AFileChangedWhilePlayingIsTold) {
    // Plays a.mp3 from the list, then grows the file on disk before its end is reported.
    Env e;
    e.setList({"a.mp3", "b.mp3"}, 0);
    e.c.playSelected();
    QFile file(QString::fromStdString(e.p("a.mp3")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // p() created the file empty, so appending changes its contents while it plays.
    file.write("more");
    file.close();
    e.mciPlaying("a.mp3", 100000, "stopped");
    tellEndFromAWorker(e.mci.notifyEnd);
    EXPECT_EQ(e.failures, std::vector<std::string>{"Cannot play a.mp3: the file changed while it played"});
    EXPECT_EQ(e.s().currentMp3, e.p("b.mp3"));
}

// --- Several files at once ---------------------------------------------------------------------------

TEST(Several, TheFirstPlaysAndTheAdvanceGoesThroughTheRestInOrder) {
    // The list already holds old.mp3 with nothing selected, so the opened files are checked to be
    // appended after it.
    Env e;
    e.setList({"old.mp3"}, -1);
    // The opened files join the end of the list in the given order. The first plays and is
    // selected at its list index, 1.
    e.c.openInTurn(std::vector<std::string>{e.p("a.wav"), e.p("b.mod"), e.p("c.mp3")});
    EXPECT_EQ(e.s().fileList, (std::vector<std::string>{e.p("old.mp3"), e.p("a.wav"), e.p("b.mod"), e.p("c.mp3")}));
    EXPECT_EQ(e.s().currentMp3, e.p("a.wav"));
    // The device's path shows that a.wav was really opened, not only recorded as current.
    EXPECT_EQ(e.device.path, e.p("a.wav"));
    EXPECT_EQ(e.c.selectedIndex(), 1);
    e.mciPlaying("a.wav", 100000, "stopped");
    tellEndFromAWorker(e.mci.notifyEnd);
    EXPECT_EQ(e.s().currentMp3, e.p("b.mod"));
    // b.mod is a module, so its end comes from the plugin's callback, not the device's.
    e.plugin.playing = 0;
    tellEndFromAWorker(e.plugin.notifyEnd);
    EXPECT_EQ(e.s().currentMp3, e.p("c.mp3"));
    EXPECT_TRUE(e.failures.empty());
    // One file alone is opened as the Open button opens it: it plays once.
    Env one;
    one.setList({"old.mp3"}, -1);
    one.c.openInTurn(std::vector<std::string>{one.p("x.mp3")});
    EXPECT_EQ(one.c.selectedIndex(), -1);
    EXPECT_EQ(one.s().modPlaying, kFalse);
    one.mciPlaying("x.mp3", 100000, "stopped");
    tellEndFromAWorker(one.mci.notifyEnd);
    EXPECT_EQ(one.s().currentMp3, one.p("x.mp3"));
    // At the end of that file the controller stays on it and reports the Ended phase.
    EXPECT_EQ(one.c.phase(), zet::playback::Phase::Ended);
}

// A burst whose first file cannot play: the next one plays instead.
TEST(Several, AFailedFirstFileHandsOverToTheNext) {
    // Fresh list. gone.mp3 has no file; b.mp3 and c.mp3 do.
    Env e;
    e.c.openInTurn(std::vector<std::string>{e.root() + "/gone.mp3", e.p("b.mp3"), e.p("c.mp3")});
    EXPECT_EQ(e.s().currentMp3, e.p("b.mp3"));
    // Selection 1 with b.mp3 current means the missing file still took entry 0 of the list.
    EXPECT_EQ(e.c.selectedIndex(), 1);
    EXPECT_EQ(e.failures, std::vector<std::string>{"Cannot play gone.mp3: no such file"});
}

}  // namespace

// Entries taken out of the list (Delete in the window): the list, the selection afterwards,
// and what the advance plays when the current track ends: what followed the removed.
TEST(List, RemovingEntriesKeepsWhatFollows) {
    // Each row plays one entry, removes some rows, then ends the current track.
    const struct {
        const char* name;
        int playing;  // the entry that plays, and is selected
        std::vector<int> rows;
        std::vector<std::string> left;
        int selectedAfter;
        // An empty string means the current track stays after its end.
        const char* next;  // what plays after the current track's end ("": it stays)
    } cases[] = {
        {"the playing entry, in the middle: its follower plays next", 1, {1}, {"a.mp3", "c.mp3", "d.mp3"}, 1, "c.mp3"},
        {"the playing entry, last: the new last is selected, the list wraps", 3, {3}, {"a.mp3", "b.mp3", "c.mp3"}, 2,
         "a.mp3"},
        {"another entry: the selection stays on its entry", 2, {0}, {"b.mp3", "c.mp3", "d.mp3"}, 1, "d.mp3"},
        {"several, any order, repeats once", 0, {2, 0, 2}, {"b.mp3", "d.mp3"}, 0, "b.mp3"},
        {"all: nothing follows", 1, {0, 1, 2, 3}, {}, -1, ""},
        {"rows that name no entry are ignored", 1, {-1, 4, 99}, {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}, 1, "c.mp3"},
    };
    // Worked case "another entry": c.mp3 at index 2 plays and row 0 is removed. c.mp3 moves to
    // index 1 and stays selected, and its follower d.mp3 plays next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.setList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}, c.playing);
        // Starts the selected entry, so `playing` below is the path the removal must leave
        // sounding.
        e.c.playSelected();
        const std::string playing = e.s().currentMp3;
        // Rows may come in any order and repeat; each named entry goes once, and rows outside the
        // list are skipped.
        e.c.removeEntries(c.rows);
        std::vector<std::string> left;
        for (const auto& name : c.left) left.push_back(e.p(name));
        EXPECT_EQ(e.s().fileList, left);
        EXPECT_EQ(e.c.selectedIndex(), c.selectedAfter);
        EXPECT_EQ(e.s().currentMp3, playing) << "what plays goes on";
        // Marks the device as stopped at its full length, so the direct trackEnded() call below
        // finds the track really ended.
        e.device.position = 100000;
        e.device.mode = "stopped";
        // Called directly, without a worker or event loop, so the advance runs before the check
        // that follows.
        e.c.trackEnded();
        // When every entry was removed, nothing follows and the removed track stays current.
        EXPECT_EQ(e.s().currentMp3, *c.next ? e.p(c.next) : playing);
    }
}
