// The transport handlers of the window against fakes: Play, Pause, Stop, playSong and
// stopMusic, the one-second tick, the position bar, Back, Forward, random order and the
// double-click. Each row starts a fresh window, sets a state, runs one action and checks
// the commands each engine received (whole lists) and the fields afterwards.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PictureButton.h"
#include "Commands.h"
#include "PlayerFixture.h"

namespace {

using zet::test::PlayerFixture;
using namespace zet::test;  // Cmds and the expected command lists
using Module1::Flag;
using Module1::kFalse;
using Module1::kTrue;

// A fresh window with a folder of (empty) track files. Every name used goes through p(),
// which creates the file, so that the device layer finds it, and gives it a length.
struct Env {
    QTemporaryDir dir;
    PlayerFixture f;
    mp3player& w = *f.w;

    std::string root() const { return dir.path().toStdString(); }
    std::string p(const std::string& name, std::int32_t lengthMs = 100000) {
        if (name.empty()) return {};
        const std::string path = root() + "/" + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        QFile file(QString::fromStdString(path));
        if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
        f.device.lengths.emplace(path, lengthMs);
        return path;
    }
    Cmds expand(Cmds cmds) const {
        for (auto& c : cmds)
            for (auto at = c.find('@'); at != std::string::npos; at = c.find('@', at + 1))
                c.replace(at, 1, root()), at += root().size() - 1;
        return cmds;
    }
    // The device plays `name` at `positionMs`.
    void mciPlaying(const std::string& name, std::int32_t positionMs, const char* mode = "playing") {
        const std::string path = p(name);
        f.device.open = true;
        f.device.mode = mode;
        f.device.path = path;
        f.device.position = positionMs;
    }
    // A module instance (handle 1) plays `name`.
    void modulePlaying(const std::string& name) {
        f.mod.modLoadPlay(p(name));
        f.clearLogs();
    }
    void pausedOn(const std::string& name, std::int32_t positionMs) {
        w.vornIsPaused = kTrue;
        w.pausedMp3 = p(name);
        w.pausedPos = positionMs;
    }
    // The list holds `names` (through the window's own playlist loading, which plays
    // nothing) and entry `selected` is selected (-1: none).
    void setList(const std::vector<std::string>& names, int selected) {
        const std::string list = root() + "/setup.m3u";
        QFile file(QString::fromStdString(list));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        for (const auto& n : names) file.write((p(n) + "\n").c_str());
        file.close();
        EXPECT_TRUE(w.openWinampPlaylist(list));
        if (selected >= 0) w.selectIndex(selected);
        EXPECT_EQ(w.selectedIndex(), selected);
    }
    void setBar(int value) {
        const QSignalBlocker block(w.pos);
        w.pos->setValue(value);
    }
};

// --- Play, Pause, Stop, playSong, stopMusic ---------------------------------------------------

enum class Act { Play, Pause, Stop, StopMusic, PlaySongB };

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
         [](Env& e) { e.w.modPlaying = kTrue; }, Act::Play, kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0,
         ""},
        {"Play a kind of neither engine stops both and starts nothing", "a.txt",
         [](Env& e) { e.w.modPlaying = kTrue; }, Act::Play, kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0,
         ""},
        {"Play with a pause pending on an MP3 reopens it and seeks back; the advance flag stays on", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000), e.w.modPlaying = kTrue; }, Act::Play,
         openPlay("a.mp3") + seekPlay("5000"), {}, kFalse, kTrue, 5000, "a.mp3"},
        {"Play with a pause pending resumes and leaves the advance flag off", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Play, openPlay("a.mp3") + seekPlay("5000"), {}, kFalse,
         kFalse, 5000, "a.mp3"},
        {"Resume reopens the paused file, not the current one", "b.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 1234); }, Act::Play, openPlay("a.mp3") + seekPlay("1234"), {}, kFalse,
         kFalse, 1234, "a.mp3"},
        {"Play with a pause pending on a module plays the instance on", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.pausedOn("a.mod", 0), e.w.modPlaying = kTrue; }, Act::Play, {},
         {"Play 1"}, kFalse, kTrue, 0, "a.mod"},
        {"Play with a pause pending on a kind of neither engine only clears the pause", "a.txt",
         [](Env& e) { e.pausedOn("a.txt", 0); }, Act::Play, {}, {}, kFalse, kFalse, 0, "a.txt"},

        {"Pause an MP3: position and file saved, device stopped and closed", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 5000), e.w.modPlaying = kTrue; }, Act::Pause,
         Cmds{"status defDevice position"} + kClosePlaying, {}, kTrue, kTrue, 5000, "a.mp3"},
        {"Pause a module stops the instance and keeps it", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.w.modPlaying = kTrue; }, Act::Pause,
         Cmds{"status defDevice position"} + kCloseIdle, {"Stop 1"}, kTrue, kTrue, 0, "a.mod"},
        {"Pause with no current track still records the pause", "", [](Env&) {}, Act::Pause,
         Cmds{"status defDevice position"} + kCloseIdle, {}, kTrue, kFalse, 0, ""},
        {"Pause with a pause pending on an MP3 resumes from the saved position", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Pause, openPlay("a.mp3") + seekPlay("5000"), {}, kFalse,
         kFalse, 5000, "a.mp3"},
        {"Pause with a pause pending on a module resumes it", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.pausedOn("a.mod", 0); }, Act::Pause, {}, {"Play 1"}, kFalse,
         kFalse, 0, "a.mod"},

        {"Stop an MP3: flags cleared, module destroyed, device stopped and closed", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 5000), e.w.modPlaying = kTrue; }, Act::Stop, kClosePlaying,
         {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0, ""},
        {"Stop a module", "a.mod", [](Env& e) { e.modulePlaying("a.mod"), e.w.modPlaying = kTrue; }, Act::Stop,
         kCloseIdle, {"Stop 1", "Destroy 1"}, kFalse, kFalse, 0, ""},
        {"Stop with a pause pending clears it", "a.mp3", [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::Stop,
         kCloseIdle, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 5000, "a.mp3"},
        {"stopMusic is Stop", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 5000), e.w.modPlaying = kTrue; },
         Act::StopMusic, kClosePlaying, {"Stop 0", "Destroy 0"}, kFalse, kFalse, 0, ""},
        {"playSong clears a pending pause and starts the file from its beginning", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); }, Act::PlaySongB, kCloseIdle + kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, kFalse, kTrue, 5000, "a.mp3", "b.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        e->w.currentMp3 = e->p(c.current);
        c.setup(*e);
        e->f.clearLogs();
        switch (c.act) {
        case Act::Play: e->w.play_Click(); break;
        case Act::Pause: e->w.Command5_Click(); break;
        case Act::Stop: e->w.Command2_Click(); break;
        case Act::StopMusic: e->w.stopMusic(); break;
        case Act::PlaySongB: e->w.playSong(e->p("b.mp3")); break;
        }
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->w.vornIsPaused, c.paused);
        EXPECT_EQ(e->w.modPlaying, c.modPlaying);
        EXPECT_EQ(e->w.pausedPos, c.pausedPos);
        EXPECT_EQ(e->w.pausedMp3, e->p(c.pausedMp3));
        EXPECT_EQ(e->w.currentMp3, e->p(c.currentAfter ? c.currentAfter : c.current));
        EXPECT_EQ(e->w.bIgnore, kFalse) << "Play and Pause leave the bar's flag alone";
    }
}

// Every sound format the Open dialog offers plays on one engine; other names on none.
TEST(Transport, PlayChoosesTheEngineByKind) {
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
        e.w.currentMp3 = e.p(c.name);
        e.w.play_Click();
        const Cmds device = c.engine == Device ? kCloseIdle + kCloseIdle + openPlay(c.name) : kCloseIdle;
        const Cmds module = Cmds{"Stop 0", "Destroy 0"} + (c.engine == Module ? loadPlay(1, c.name) : Cmds{});
        EXPECT_EQ(e.f.mci.sent, e.expand(device));
        EXPECT_EQ(e.f.plugin.calls, e.expand(module));
        EXPECT_EQ(e.w.modPlaying, c.engine == None ? kFalse : kTrue);
    }
}

// Pause and resume through the scripted device: the track ends up open again at the saved
// position and playing.
TEST(Transport, PauseThenPauseResumesAnMp3WhereItWas) {
    Env e;
    e.w.playSong(e.p("a.mp3"));
    e.f.device.position = 42000;
    e.w.Command5_Click();
    EXPECT_FALSE(e.f.device.open);
    EXPECT_EQ(e.w.pausedPos, 42000);
    e.f.clearLogs();
    e.w.Command5_Click();
    EXPECT_EQ(e.f.mci.sent, e.expand(openPlay("a.mp3") + seekPlay("42000")));
    EXPECT_TRUE(e.f.device.open);
    EXPECT_EQ(e.f.device.path, e.p("a.mp3"));
    EXPECT_EQ(e.f.device.position, 42000);
    EXPECT_EQ(e.f.device.mode, "playing");
    EXPECT_EQ(e.w.vornIsPaused, kFalse);
}

// A move of the bar while an MP3 is paused sets where it resumes, by Play or by Pause; the
// tick leaves the bar where the user put it; a later pause without a move resumes in place.
TEST(Transport, BarMovedWhileAnMp3IsPausedSetsWhereItResumes) {
    for (const Act resumeBy : {Act::Play, Act::Pause}) {
        SCOPED_TRACE(resumeBy == Act::Play ? "resumed by Play" : "resumed by Pause");
        Env e;
        e.w.playSong(e.p("a.mp3", 200000));
        e.f.device.position = 42000;
        e.w.Timer1_Timer();
        e.w.Command5_Click();
        e.f.clearLogs();
        e.w.pos->setSliderDown(true);
        e.w.pos->setSliderPosition(75);
        e.w.pos->setSliderDown(false);
        e.w.Timer1_Timer();  // the device is closed: the bar keeps the user's place
        EXPECT_EQ(e.w.pos->value(), 75);
        EXPECT_EQ(e.w.vornIsPaused, kTrue);
        e.f.clearLogs();
        resumeBy == Act::Play ? e.w.play_Click() : e.w.Command5_Click();
        EXPECT_EQ(e.f.mci.sent, e.expand(openPlay("a.mp3") + Cmds{"status defDevice length"} + seekPlay("150000")));
        EXPECT_EQ(e.f.device.position, 150000);
        EXPECT_EQ(e.f.device.mode, "playing");
        e.w.Timer1_Timer();
        EXPECT_EQ(e.w.pos->value(), 75) << "the bar does not jump back";

        // Paused again and resumed without a move: back where it was paused.
        e.f.device.position = 160000;
        e.w.Command5_Click();
        e.f.clearLogs();
        e.w.play_Click();
        EXPECT_EQ(e.f.mci.sent, e.expand(openPlay("a.mp3") + seekPlay("160000")));
    }
}

// A paused module keeps a move of the bar too, and resumes from there.
TEST(Transport, BarMovedWhileAModuleIsPausedSeeksIt) {
    Env e;
    e.w.playSong(e.p("a.mod"));
    e.f.plugin.max = 200000;
    e.w.Command5_Click();
    e.f.clearLogs();
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(e.f.plugin.calls, (Cmds{"GetMaxPosition 1", "GetCurrentPosition 1", "GetMaxPosition 1", "SetCurrentPosition 1 2000"}));
    e.f.clearLogs();
    e.w.play_Click();
    EXPECT_EQ(e.f.plugin.calls, Cmds{"Play 1"});
}

// A paused module is not taken for ended by the tick, and Play resumes it where it was.
TEST(Transport, PausedModuleIsNotAdvancedAndResumes) {
    Env e;
    e.setList({"a.mod", "b.mod"}, 0);
    e.w.playSong(e.p("a.mod"));
    e.w.Command5_Click();
    e.f.plugin.playing = 0;  // the instance reports silence while stopped
    e.f.clearLogs();
    e.w.Timer1_Timer();
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.currentMp3, e.p("a.mod"));
    EXPECT_EQ(e.w.selectedIndex(), 0);
    EXPECT_EQ(std::count(e.f.plugin.calls.begin(), e.f.plugin.calls.end(), "Destroy 1"), 0);
    e.f.plugin.playing = 1;
    e.f.clearLogs();
    e.w.play_Click();
    EXPECT_EQ(e.f.plugin.calls, Cmds{"Play 1"});
    EXPECT_EQ(e.w.modPlaying, kTrue) << "resuming keeps the advance flag";
}

// --- The one-second tick ------------------------------------------------------------------------

struct TickCase {
    const char* name;
    const char* current;
    void (*setup)(Env&);
    Cmds mci, plugin;
    int bar;              // the bar starts at 7
    bool advanced;        // Forward ran: entry 1 selected and current
    Flag modPlayingAfter;
    int selectedAfter = 0;  // when Forward did not run
};

TEST(Tick, Table) {
    // Every row: list [a, b] of the row's kind, entry 0 selected, the bar at 7.
    const TickCase cases[] = {
        {"No current track: nothing is asked", "", [](Env&) {}, {}, {}, 7, false, kFalse},
        {"Kind of neither engine: nothing is asked", "a.txt", [](Env& e) { e.w.modPlaying = kTrue; }, {}, {}, 7,
         false, kTrue},
        {"MP3 at 29000 of 100000 shows 28", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 29000); },
         {"status defDevice length", "status defDevice position"}, {}, 28, false, kFalse},
        {"MP3 half played shows 50", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 50000), e.w.modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position"}, {}, 50, false, kTrue},
        {"No device open: length 0, the bar stays", "a.mp3", [](Env&) {},
         {"status defDevice length", "status defDevice position"}, {}, 7, false, kFalse},
        {"Track that did not open, with the advance flag: Forward", "a.mp3", [](Env& e) { e.w.modPlaying = kTrue; },
         Cmds{"status defDevice length", "status defDevice position"} + kCloseIdle + kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, 7, true, kTrue},
        {"Track that did not open, paused: stays", "a.mp3",
         [](Env& e) { e.w.modPlaying = kTrue, e.pausedOn("a.mp3", 1); },
         {"status defDevice length", "status defDevice position"}, {}, 7, false, kTrue},
        {"MP3 stopped at its end with the advance flag: Forward", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"), e.w.modPlaying = kTrue; },
         Cmds{"status defDevice length", "status defDevice position", "status defDevice mode"} + kCloseStopped +
             kCloseIdle + openPlay("b.mp3"),
         {"Stop 0", "Destroy 0"}, 100, true, kTrue},
        {"MP3 at its end without the advance flag stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"); },
         {"status defDevice length", "status defDevice position"}, {}, 100, false, kFalse},
        {"MP3 at its end with a pause pending stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000, "stopped"), e.w.modPlaying = kTrue, e.pausedOn("a.mp3", 1); },
         {"status defDevice length", "status defDevice position"}, {}, 100, false, kTrue},
        {"MP3 at its length but still playing stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 100000), e.w.modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position", "status defDevice mode"}, {}, 100, false, kTrue},
        {"MP3 stopped before its end stays", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 40000, "stopped"), e.w.modPlaying = kTrue; },
         {"status defDevice length", "status defDevice position"}, {}, 40, false, kTrue},
        {"Module playing shows its percentage", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.w.modPlaying = kTrue; }, {},
         {"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1"}, 30, false, kTrue},
        {"Module ended with the advance flag: instance destroyed, Forward", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.w.modPlaying = kTrue, e.f.plugin.playing = 0; }, kCloseIdle,
         Cmds{"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1", "Stop 1", "Destroy 1", "Stop 1",
              "Destroy 1"} +
             loadPlay(2, "b.mod"),
         30, true, kTrue},
        {"Module ended without the advance flag stays", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.playing = 0; }, {},
         {"GetCurrentPosition 1", "GetMaxPosition 1"}, 30, false, kFalse},
        {"Module paused is not ended", "a.mod",
         [](Env& e) {
             e.modulePlaying("a.mod"), e.w.modPlaying = kTrue, e.f.plugin.playing = 0, e.pausedOn("a.mod", 0);
         },
         {}, {"GetCurrentPosition 1", "GetMaxPosition 1"}, 30, false, kTrue},
        {"Module ended with nothing selected: destroyed, nothing follows, the flag stays", "a.mod",
         [](Env& e) {
             e.modulePlaying("a.mod"), e.w.modPlaying = kTrue, e.f.plugin.playing = 0;
             e.w.playlist->setCurrentIndex(QModelIndex());
         },
         {}, {"GetCurrentPosition 1", "GetMaxPosition 1", "IsPlaying 1", "Stop 1", "Destroy 1"}, 30, false, kTrue, -1},
        {"Module kind with no instance: the bar drops to 0", "a.mod", [](Env&) {}, {}, {}, 0, false, kFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        const std::string kind = std::string(c.current).substr(std::string(c.current).find('.') + 1);
        const std::string second = "b." + (kind.empty() ? std::string("mp3") : kind);
        e->setList({c.current[0] ? c.current : "a.mp3", second}, 0);
        e->w.currentMp3 = e->p(c.current);
        e->f.plugin.current = 30;
        e->f.plugin.max = 100;
        e->setBar(7);
        c.setup(*e);
        e->f.clearLogs();
        e->w.Timer1_Timer();
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->w.pos->value(), c.bar);
        EXPECT_EQ(e->w.selectedIndex(), c.advanced ? 1 : c.selectedAfter);
        EXPECT_EQ(e->w.currentMp3, c.advanced ? e->p(second) : e->p(c.current));
        EXPECT_EQ(e->w.modPlaying, c.modPlayingAfter);
        EXPECT_EQ(e->w.bIgnore, kFalse);
    }
}

// --- The position bar ---------------------------------------------------------------------------

struct BarCase {
    const char* name;
    const char* current;
    void (*setup)(Env&);
    void (*move)(QScrollBar&);
    int value;  // the bar starts at 10
    Cmds mci, plugin;
    Flag modPlayingAfter;
};

// A step (arrow, trough, arrow key) first asks where the track is: the bar may lag it.
const Cmds kWhereNow{"status defDevice length", "status defDevice position"};

TEST(Bar, UserMovesSeekOnce) {
    const BarCase cases[] = {
        {"Arrow on an MP3 seeks at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11,
         kWhereNow + Cmds{"status defDevice length"} + seekPlay("11000"), {}, kFalse},
        {"Trough click on an MP3 seeks one step on, at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderPageStepAdd); }, 11,
         kWhereNow + Cmds{"status defDevice length"} + seekPlay("11000"), {}, kFalse},
        {"Thumb drag seeks once, on release", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) {
             b.setSliderDown(true);
             b.setSliderPosition(30);
             b.setSliderPosition(50);
             b.setSliderDown(false);
         },
         50, Cmds{"status defDevice length"} + seekPlay("50000"), {}, kFalse},
        {"End key on the bar seeks at once", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { QTest::keyClick(&b, Qt::Key_End); }, 100,
         Cmds{"status defDevice length"} + seekPlay("100000"), {}, kFalse},
        {"Home key seeks to the start", "a.mp3", [](Env& e) { e.mciPlaying("a.mp3", 10000); },
         [](QScrollBar& b) { QTest::keyClick(&b, Qt::Key_Home); }, 0,
         Cmds{"status defDevice length"} + seekPlay("0"), {}, kFalse},
        {"A long track's position does not overflow", "a.mp3",
         [](Env& e) { e.mciPlaying("a.mp3", 0), e.f.device.lengths[e.p("a.mp3")] = 2000000000; },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderToMaximum); }, 100,
         Cmds{"status defDevice length"} + seekPlay("2000000000"), {}, kFalse},
        {"Paused MP3: nothing is sent to the closed device (the move is kept for the resume)", "a.mp3",
         [](Env& e) { e.pausedOn("a.mp3", 5000); },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kFalse},
        {"Module: sets the advance flag and seeks the module", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.max = 200000; },
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {},
         {"GetMaxPosition 1", "GetCurrentPosition 1", "GetMaxPosition 1", "SetCurrentPosition 1 22000"}, kTrue},
        {"Module thumb drag seeks once, on release", "a.mod",
         [](Env& e) { e.modulePlaying("a.mod"), e.f.plugin.max = 200000; },
         [](QScrollBar& b) {
             b.setSliderDown(true);
             b.setSliderPosition(60);
             b.setSliderPosition(75);
             b.setSliderDown(false);
         },
         75, {}, {"GetMaxPosition 1", "SetCurrentPosition 1 150000"}, kTrue},
        {"Kind of neither engine with no instance: only the flag", "a.txt", [](Env&) {},
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kTrue},
        {"No current track: nothing", "", [](Env&) {},
         [](QScrollBar& b) { b.triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 11, {}, {}, kFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<Env>();
        e->w.currentMp3 = e->p(c.current);
        e->setBar(10);
        c.setup(*e);
        e->f.clearLogs();
        c.move(*e->w.pos);
        EXPECT_EQ(e->w.pos->value(), c.value);
        EXPECT_EQ(e->f.mci.sent, e->expand(c.mci));
        EXPECT_EQ(e->f.plugin.calls, e->expand(c.plugin));
        EXPECT_EQ(e->w.modPlaying, c.modPlayingAfter);
    }
}

// The mouse in the bar's trough, on each side of the thumb: one step, one seek, as the
// arrows do.
TEST(Bar, TroughClickMovesOneStep) {
    const struct {
        const char* name;
        double at;  // across the bar's width
        int value;
        const char* to;
    } cases[] = {{"right of the thumb", 0.85, 41, "41000"}, {"left of the thumb", 0.15, 39, "39000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.w.currentMp3 = e.p("a.mp3");
        e.mciPlaying("a.mp3", 40000);
        e.setBar(40);
        const QPoint at(static_cast<int>(e.w.pos->width() * c.at), e.w.pos->height() / 2);
        QTest::mouseClick(e.w.pos, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(e.w.pos->value(), c.value);
        EXPECT_EQ(e.f.mci.sent, e.expand(kWhereNow + Cmds{"status defDevice length"} + seekPlay(c.to)));
    }
}

// Qt's QScrollBar inverts its key controls by default: with the bar focused, Right must
// still move the track on and Left back.
TEST(Bar, ArrowKeysMoveTheWayTheyPoint) {
    const struct {
        Qt::Key key;
        int value;
        const char* to;
    } cases[] = {{Qt::Key_Right, 11, "11000"}, {Qt::Key_Left, 9, "9000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        Env e;
        e.w.currentMp3 = e.p("a.mp3");
        e.mciPlaying("a.mp3", 10000);
        e.setBar(10);
        QTest::keyClick(e.w.pos, c.key);
        EXPECT_EQ(e.w.pos->value(), c.value);
        EXPECT_EQ(e.f.mci.sent, e.expand(kWhereNow + Cmds{"status defDevice length"} + seekPlay(c.to)));
    }
}

std::vector<std::string> seeks(const Cmds& sent) {
    std::vector<std::string> out;
    for (const auto& c : sent)
        if (c.rfind("seek ", 0) == 0) out.push_back(c);
    return out;
}

// The player's own updates never seek and never swallow the user's next move, also when
// the tick assigns the value the bar already shows, and right after Play.
TEST(Bar, PlayerUpdatesNeverSeekNorSwallowAMove) {
    Env e;
    e.w.playSong(e.p("a.mp3"));
    e.f.device.position = 50000;
    e.w.Timer1_Timer();
    e.w.Timer1_Timer();  // same value again: no change raised
    EXPECT_EQ(e.w.pos->value(), 50);
    EXPECT_TRUE(seeks(e.f.mci.sent).empty());
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  51000"});
    // After a seek, the tick's next change is its own again, and the next move seeks.
    e.f.device.position = 60000;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->value(), 60);
    e.w.pos->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(seeks(e.f.mci.sent), (Cmds{"seek defDevice to  51000", "seek defDevice to  59000"}));

    // Right after Play the first move seeks too; the track starts again at 0, so a step
    // back from the bar the tick has not moved yet goes to the start, not forward.
    e.w.play_Click();
    e.f.clearLogs();
    e.w.pos->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  0"});
}

// While the user holds the thumb the tick leaves the bar alone; the release seeks to where
// the user let go.
TEST(Bar, TickLeavesAHeldThumbAlone) {
    Env e;
    e.w.playSong(e.p("a.mp3"));
    e.f.device.position = 20000;
    e.w.Timer1_Timer();
    ASSERT_EQ(e.w.pos->value(), 20);
    e.w.pos->setSliderDown(true);
    e.w.pos->setSliderPosition(70);
    e.f.device.position = 30000;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->sliderPosition(), 70);
    EXPECT_EQ(e.w.pos->value(), 20);
    EXPECT_TRUE(seeks(e.f.mci.sent).empty());
    e.w.pos->setSliderDown(false);
    EXPECT_EQ(e.w.pos->value(), 70);
    EXPECT_EQ(seeks(e.f.mci.sent), Cmds{"seek defDevice to  70000"});
    // The tick follows the track again after the release.
    e.f.device.position = 71500;
    e.w.Timer1_Timer();
    EXPECT_EQ(e.w.pos->value(), 71);
    EXPECT_EQ(seeks(e.f.mci.sent).size(), 1u);
}

// A tick on a module track moves the bar and never seeks the module.
TEST(Bar, ModuleTickDoesNotSeek) {
    Env e;
    e.w.playSong(e.p("a.mod"));
    e.f.plugin.max = 1000;
    for (int at : {100, 450, 450, 990}) {
        e.f.plugin.current = at;
        e.w.Timer1_Timer();
        EXPECT_EQ(e.w.pos->value(), at / 10);
    }
    for (const auto& call : e.f.plugin.calls) EXPECT_EQ(call.rfind("SetCurrentPosition", 0), std::string::npos);
}

// --- Back, Forward, double-click --------------------------------------------------------------

enum class Move { Back, Forward, DblClick };

struct ListCase {
    const char* name;
    int count;     // entries e0.mod ... of the list
    int selected;  // -1: nothing
    bool random;
    bool pausePending;
    Move move;
    int playedIndex;  // -1: nothing played; -2: the unchanged current track played again
};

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
        e->w.currentMp3 = e->p("cur.mod");
        e->w.bRandom = Module1::toFlag(c.random);
        if (c.pausePending) e->pausedOn("cur.mod", 0);
        e->f.clearLogs();
        switch (c.move) {
        case Move::Back: e->w.Command4_Click(); break;
        case Move::Forward: e->w.Command6_Click(); break;
        case Move::DblClick: e->w.playlist_DblClick(); break;
        }
        const std::string played =
            c.playedIndex >= 0 ? "e" + std::to_string(c.playedIndex) + ".mod" : std::string("cur.mod");
        if (c.playedIndex == -1) {
            EXPECT_TRUE(e->f.mci.sent.empty());
            EXPECT_TRUE(e->f.plugin.calls.empty());
            EXPECT_EQ(e->w.modPlaying, kFalse);
        } else {
            EXPECT_EQ(e->f.mci.sent, kCloseIdle);
            EXPECT_EQ(e->f.plugin.calls, e->expand(Cmds{"Stop 0", "Destroy 0"} + loadPlay(1, played)));
            EXPECT_EQ(e->w.modPlaying, kTrue);
        }
        EXPECT_EQ(e->w.selectedIndex(), c.playedIndex >= 0 ? c.playedIndex : c.selected);
        EXPECT_EQ(e->w.currentMp3, e->p(played));
        EXPECT_EQ(e->w.vornIsPaused, kFalse);
    }
}

// What the README tells users: Play works on the current track whatever is selected; Back
// and Forward move from the selected entry, and after Open nothing is selected.
TEST(List, PlayTakesTheCurrentTrackBackAndForwardTheSelection) {
    Env e;
    e.setList({"a.mod", "b.mod", "c.mod"}, -1);
    e.f.dialog.answers = {e.p("cur.mp3")};
    e.w.Command1_Click();
    EXPECT_EQ(e.w.selectedIndex(), -1) << "Open selects nothing";
    e.f.clearLogs();
    e.w.Command6_Click();
    e.w.Command4_Click();
    EXPECT_TRUE(e.f.mci.sent.empty() && e.f.plugin.calls.empty()) << "Back and Forward wait for a selection";

    e.w.selectIndex(1);
    ASSERT_EQ(e.w.selectedIndex(), 1);
    e.f.clearLogs();
    e.w.play_Click();
    EXPECT_EQ(e.w.currentMp3, e.p("cur.mp3"));
    EXPECT_EQ(e.f.mci.sent, e.expand(kClosePlaying + kCloseIdle + openPlay("cur.mp3")));
    e.w.Command6_Click();
    EXPECT_EQ(e.w.currentMp3, e.p("c.mod")) << "Forward moves from the selected entry";
    EXPECT_EQ(e.w.selectedIndex(), 2);
}

std::vector<int> randomWalk(int forwards) {
    Env e;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("r" + std::to_string(i) + ".mod");
    e.setList(names, 0);
    e.w.Check1->click();
    EXPECT_EQ(e.w.bRandom, kTrue);
    std::vector<int> picks;
    for (int k = 0; k < forwards; ++k) {
        e.w.Command6_Click();
        picks.push_back(e.w.selectedIndex());
        EXPECT_EQ(e.w.currentMp3, e.w.fileList.at(static_cast<std::size_t>(picks.back())));
    }
    return picks;
}

// The random order is the same at every start: two fresh windows pick the same entries.
TEST(List, RandomOrderRepeatsInEveryFreshWindow) {
    const std::vector<int> first = randomWalk(60);
    const std::vector<int> second = randomWalk(60);
    EXPECT_EQ(first, second);
    for (int i : first) {
        EXPECT_GE(i, 0);
        EXPECT_LE(i, 9);
    }
    EXPECT_GE(std::set<int>(first.begin(), first.end()).size(), 5u) << "the picks vary";
    // From the last entry Forward wraps to the first before any random pick.
    int wraps = 0;
    for (std::size_t k = 1; k < first.size(); ++k)
        if (first[k - 1] == 9) {
            EXPECT_EQ(first[k], 0) << "pick " << k;
            ++wraps;
        }
    EXPECT_GT(wraps, 0) << "the walk reached the last entry";
    std::vector<int> inOrder;
    for (int i = 0; i < 60; ++i) inOrder.push_back((i + 1) % 10);
    EXPECT_NE(first, inOrder);
}

TEST(List, RandomToggleFollowsTheButton) {
    Env e;
    EXPECT_EQ(e.w.bRandom, kFalse);
    e.w.Check1->click();
    EXPECT_EQ(e.w.bRandom, kTrue);
    e.w.Check1->click();
    EXPECT_EQ(e.w.bRandom, kFalse);
}

}  // namespace
