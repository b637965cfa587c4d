// The controller against a small reference model of what the player must do, over the
// simulated engines: seeded random sequences of every user action and engine event, with
// the invariants checked after every step. A failing seed is cut down to the shortest
// sequence that still fails, and printed.
//
// ZET_MODEL_RUNS sets the number of sequences (default 1500), ZET_MODEL_SEED the first seed.
#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "Mpris.h"
#include "PlayerController.h"
#include "SimEngines.h"

namespace {

using zet::playback::Loop;
using zet::playback::Phase;
using zet::playback::PlayerController;
using zet::test::SimEngines;
using Fate = SimEngines::Fate;

// The order is load-bearing: randomSteps casts rolls 0 to 21 straight to these 22 acts, and
// kActNames is indexed by the same cast, so a new act must go in both lists at the same place, and
// the roll bound must change with it.
enum class Act {
    Play, Pause, Stop, Back, Forward, BusPlay, BusPause, BusPlayPause, BusNext, BusPrevious,
    Select, ClickEnter, Delete, BarMove, SeekMs, Open, Add, Random, Loop, Time, Tick, Crash,
};
// Indexed by static_cast<int>(Act) in describe, so each name must sit at its act's position.
const char* const kActNames[] = {
    "Play", "Pause", "Stop", "Back", "Forward", "BusPlay", "BusPause", "BusPlayPause", "BusNext", "BusPrevious",
    "Select", "ClickEnter", "Delete", "BarMove", "SeekMs", "Open", "Add", "Random", "Loop", "Time", "Tick", "Crash",
};
// randomSteps gives arg 0 to 999; each act narrows it its own way: pick for list indices, % 101
// for the bar, * 37 % 7000 for a seek, modulo the path count for Open and Add.
struct Step {
    Act act;
    int arg = 0;
};

enum class Kind { Device, Module, None };
// The device test runs first, so a path both predicates accept counts as Device; a path neither
// accepts is None and fails at once when started or opened.
Kind kindOf(const std::string& path) {
    if (Module1::isMciKind(path)) return Kind::Device;
    if (Module1::isModKind(path)) return Kind::Module;
    return Kind::None;
}

// What the player must do, written from its rules, not from its code.
struct Model {
    // Keeps a reference to the file map, which must outlive the model; in Run it is the World's
    // map.
    explicit Model(const std::map<std::string, SimEngines::File>& f) : files(f) {}
    const std::map<std::string, SimEngines::File>& files;
    std::vector<std::string> list;
    // -1 means no selection; back and forward then do nothing.
    int sel = -1;
    bool gap = false;  // the selected entry was removed; the selection stands on its follower
    std::string current;
    Phase phase = Phase::Stopped;
    // The phase when pause was pressed; resume restarts a module unless this was Playing.
    Phase beforePause = Phase::Stopped;
    // Whether an ending or failing track moves on to the next; check compares it with the
    // controller's modPlaying flag.
    bool advance = false;
    bool random = false, loopNone = false;
    // failures counts failures in a row while advancing; told counts failures the player must
    // report, compared with the failed signals counted in Run.
    int failures = 0, told = 0;
    // Set by fail and ended, drained by runAdvance, so a move on happens after the event's own
    // bookkeeping.
    bool advancePending = false;
    // Default-constructed, so every model draws the same random sequence from its first Forward
    // on.
    std::minstd_rand rng;

    int n() const { return static_cast<int>(list.size()); }
    Fate fate(const std::string& p) const {
        auto it = files.find(p);
        // A path with no file entry is treated as refused at once.
        return it == files.end() ? Fate::RefusedAtOnce : it->second.fate;
    }
    // After as many failures in a row as there are entries (at least one), advancing stops instead
    // of queuing another forward; with 3 entries the third failure in a row turns advance off and
    // resets the count.
    void fail() {
        phase = Phase::Failed;
        ++told;
        if (!advance) return;
        if (++failures >= std::max(n(), 1)) {
            advance = false, failures = 0;
            return;
        }
        advancePending = true;
    }
    // Play's start of the current track (both engines stop first).
    void start() {
        if (current.empty()) {
            phase = Phase::Stopped;
            return;
        }
        // Set even when the start fails, so fail below queues a move to the next entry.
        advance = true;
        // FailsLater tracks start as Playing here; their failure comes later, from Time, Crash or
        // the told loop in Run::step.
        if (kindOf(current) == Kind::None || fate(current) == Fate::RefusedAtOnce) return fail();
        phase = Phase::Playing;
    }
    void select(int i) {
        // Any out-of-range index, including one past the end, clears the selection, and every
        // select clears the gap.
        sel = i >= 0 && i < n() ? i : -1;
        gap = false;
    }
    // A paused track counts as stopped once back or forward moves away, so resume never applies to
    // the new track.
    void clearPause() {
        if (phase == Phase::Paused) phase = Phase::Stopped;
    }
    void moveTo(int i) {
        select(i);
        if (sel >= 0) current = list[static_cast<std::size_t>(sel)];
        start();
    }
    void back() {
        clearPause();
        if (sel == -1) return;
        // At the first entry, back restarts that same entry.
        moveTo(std::max(sel - 1, 0));
    }
    void forward(bool byAdvance) {
        clearPause();
        if (sel == -1) return;
        int i;
        // After a deletion the follower already sits at sel, so it is the next entry and nothing
        // is skipped.
        if (gap) {
            i = sel;
        } else if (sel + 1 >= n()) {
            // Only an automatic advance stops at the end with no loop; the user's forward still
            // wraps to 0.
            if (byAdvance && loopNone) {
                advance = false;
                return;
            }
            i = 0;
        } else if (random) {
            // r lies in [0, 1), so i runs from 0 to n-1: with n = 4, r = 0.1 gives floor(-0.6) + 1
            // = 0 and r = 0.5 gives floor(1) + 1 = 2; it may equal sel.
            const double r = double(rng() - rng.min()) / double(rng.max() - rng.min() + 1);
            i = static_cast<int>(std::floor(r * n() - 1)) + 1;
        } else {
            i = sel + 1;
        }
        moveTo(i);
    }
    void resume() {
        const Phase was = beforePause;
        // A device resumes in place unless refused; a module continues only if it was Playing
        // before the pause, otherwise it starts afresh and may fail.
        if (current.empty() || kindOf(current) == Kind::None) {
            phase = Phase::Stopped;
        } else if (kindOf(current) == Kind::Device) {
            phase = fate(current) == Fate::RefusedAtOnce ? Phase::Stopped : Phase::Playing;
        } else if (was == Phase::Playing) {
            phase = Phase::Playing;
        } else {
            start();
        }
    }
    void pauseButton() {
        if (phase == Phase::Paused) return resume();
        // Pausing from any phase, Stopped or Failed included, records that phase and shows Paused.
        beforePause = phase;
        phase = Phase::Paused;
    }
    void selectCurrentIfNone() {
        // Bus next and previous with no selection pick the first list entry equal to the current
        // track; with none found, sel stays -1 and the move does nothing.
        if (sel != -1 || current.empty()) return;
        for (int i = 0; i < n(); ++i)
            if (list[static_cast<std::size_t>(i)] == current) return select(i);
    }
    void seekLike(bool lengthKnown) {
        if (current.empty() || phase == Phase::Stopped || phase == Phase::Failed) return;
        // A paused device whose length is unknown ignores the seek; any other seek on a non-device
        // track turns advancing on.
        if (phase == Phase::Paused && kindOf(current) == Kind::Device && !lengthKnown) return;
        if (kindOf(current) != Kind::Device) advance = true;
    }
    void ended() {
        failures = 0;
        phase = Phase::Ended;
        if (advance) advancePending = true;
    }
    void runAdvance() {
        // A loop, since forward can start a track that fails and queues another move; fail's limit
        // and the no-loop stop end it.
        while (advancePending) {
            advancePending = false;
            forward(true);
        }
    }
};

const char* busStatus(Phase p) {
    // Starting reads as Playing on the bus; Stopped, Ended and Failed all read as Stopped.
    return p == Phase::Playing || p == Phase::Starting ? "Playing" : p == Phase::Paused ? "Paused" : "Stopped";
}

// One run of a sequence: "" when every invariant held, else what broke and where.
class Run {
public:
    Run(const std::vector<std::string>& paths, const std::map<std::string, SimEngines::File>& files)
        : paths_(paths), model_(files) {
        sim_.files = files;
        c_.setTrackChain(&sim_);
        QObject::connect(&c_, &PlayerController::failed, [this](const QString&) { ++told_; });
        // The first half of the paths, rounded down, is the starting list: 5 paths give 2 entries.
        std::vector<std::string> list(paths.begin(), paths.begin() + static_cast<long>(paths.size() / 2));
        c_.replaceEntries(list);
        model_.list = list;
    }

    // Returns the first broken invariant after applying one step to both the controller and the
    // model.
    std::string step(const Step& s) {
        const Phase before = c_.phase();
        const std::int64_t shownBefore = c_.now().positionMs;
        const std::string currentBefore = c_.state().currentMp3;
        apply(s);
        model_.runAdvance();
        // The window's face looks after every event, and what the look finds runs next.
        c_.now();
        QCoreApplication::processEvents();
        // A track found unreadable while it was paused or cued is told when it would play.
        // (The bus's own look at the player may be what finds it.)
        for (int i = 0; i < 64 && model_.phase == Phase::Playing && told_ > model_.told; ++i) {
            if (model_.fate(model_.current) != Fate::FailsLater) break;
            model_.fail();
            model_.runAdvance();
        }
        QCoreApplication::processEvents();  // the engines' posted news (none expected)
        std::string why = check();
        if (!why.empty()) return why;
        // Across a pause and a resume of one track, what is shown is what is heard.
        const auto* t = heardTrack();
        // Checked only for a device track that stayed current and whose readLeftMs is zero.
        if (t && c_.state().currentMp3 == currentBefore && kindOf(currentBefore) == Kind::Device &&
            t->readLeftMs == 0) {
            if (before == Phase::Paused && c_.phase() == Phase::Playing && t->positionMs != shownBefore)
                return "resumed at " + std::to_string(t->positionMs) + " ms, shown " + std::to_string(shownBefore);
        }
        return {};
    }

    // Both sides in one line, for the printed sequence.
    std::string status() {
        // The file name without its folder, or "-" when there is no current track.
        auto name = [](const std::string& p) { return p.empty() ? std::string("-") : p.substr(p.rfind('/') + 1); };
        std::ostringstream o;
        o << "player " << name(c_.state().currentMp3) << " " << phaseName(c_.phase()) << " sel " << c_.selectedIndex()
          << " adv " << (c_.state().modPlaying == Module1::kTrue) << " fails " << c_.failuresInRow() << " | model " << name(model_.current) << " "
          << phaseName(model_.phase) << " sel " << model_.sel << " adv " << model_.advance << " fails "
          << model_.failures << " told " << model_.told << "/" << told_;
        return o.str();
    }

private:
    const SimEngines::Track* heardTrack() {
        // A device track is looked up by path; a module track only through the plug-in handle
        // while an instance exists, otherwise there is none.
        if (Module1::isMciKind(c_.state().currentMp3)) return sim_.current(c_.state().currentMp3);
        return mod_.bModCreated == Module1::kTrue ? simByHandle() : nullptr;
    }
    const SimEngines::Track* simByHandle() {
        const std::uint64_t id = sim_.ModPlug_GetTrackId(mod_.modHandle);
        auto it = sim_.tracks.find(id);
        return it == sim_.tracks.end() ? nullptr : &it->second;
    }
    // Gives -1 to n, so no selection and one past the end both occur: with n = 3, arg 0 gives -1,
    // arg 14 gives 14 % 4 - 1 = 1, arg 3 gives 3. An empty list passes arg through, which is
    // always out of range.
    int pick(int arg) const { return model_.n() == 0 ? arg : arg % (model_.n() + 1) - (arg % 7 == 0 ? 1 : 0); }

    void apply(const Step& s) {
        switch (s.act) {
        case Act::Play:
            c_.play();
            // Play resets the failure count, then resumes a paused track or restarts the current
            // one.
            model_.failures = 0;
            if (model_.phase == Phase::Paused) model_.resume();
            else model_.start();
            break;
        case Act::Pause:
            c_.pause();
            model_.pauseButton();
            break;
        case Act::Stop:
            c_.stop();
            model_.phase = Phase::Stopped, model_.advance = false;
            break;
        case Act::Back:
            c_.back();
            model_.failures = 0;
            model_.back();
            break;
        case Act::Forward:
            c_.forward();
            model_.failures = 0;
            model_.forward(false);
            break;
        case Act::BusPlay:
            bus_.play();
            // Bus play changes nothing while already Playing, and resets failures only when it
            // acts.
            if (model_.phase == Phase::Paused) model_.failures = 0, model_.resume();
            else if (model_.phase != Phase::Playing) model_.failures = 0, model_.start();
            break;
        case Act::BusPause:
            bus_.pause();
            // Bus pause only pauses; it never resumes.
            if (model_.phase == Phase::Playing) model_.pauseButton();
            break;
        case Act::BusPlayPause:
            bus_.playPause();
            if (model_.phase != Phase::Playing) model_.failures = 0;
            // Bus play-pause toggles from Playing or Paused; from any other phase it starts.
            if (model_.phase == Phase::Playing || model_.phase == Phase::Paused) model_.pauseButton();
            else model_.start();
            break;
        case Act::BusNext:
            bus_.next();
            model_.selectCurrentIfNone();
            model_.failures = 0;
            model_.forward(false);
            break;
        case Act::BusPrevious:
            bus_.previous();
            model_.selectCurrentIfNone();
            model_.failures = 0;
            model_.back();
            break;
        case Act::Select: {
            const int i = pick(s.arg);
            c_.select(i);
            model_.select(i);
            break;
        }
        case Act::ClickEnter: {
            const int i = pick(s.arg);
            c_.select(i);
            c_.playSelected();
            model_.select(i);
            model_.failures = 0;
            if (model_.sel >= 0) model_.current = model_.list[static_cast<std::size_t>(model_.sel)];
            model_.start();
            break;
        }
        case Act::Delete: {
            const int i = pick(s.arg);
            c_.select(i);
            model_.select(i);
            // With no valid selection nothing is deleted.
            if (model_.sel < 0) break;
            c_.removeEntries({model_.sel});
            model_.list.erase(model_.list.begin() + model_.sel);
            // Removing the last entry moves the selection to the new last one (-1 when the list
            // empties): deleting index 2 of 3 leaves sel 1, while deleting index 0 leaves sel 0
            // with gap set.
            if (model_.sel < model_.n()) model_.gap = true;
            else model_.sel = model_.n() - 1;
            break;
        }
        case Act::BarMove:
            // The model decides from the length known before the move; % 101 keeps the bar value
            // within 0 to 100.
            model_.seekLike(c_.now().lengthMs > 0);
            c_.barMoved(s.arg % 101);
            afterSeek();
            break;
        case Act::SeekMs:
            model_.seekLike(c_.now().lengthMs > 0);
            // Targets 0 to 6999 ms.
            c_.seekMs(s.arg * 37 % 7000);
            afterSeek();
            break;
        case Act::Open: {
            // The path index wraps over all paths, so a file already listed can be opened again
            // and appears twice.
            const std::string& path = paths_[static_cast<std::size_t>(s.arg) % paths_.size()];
            c_.openPath(path);
            model_.list.push_back(path);
            model_.failures = 0;
            model_.current = path;
            if (model_.fate(path) == Fate::RefusedAtOnce || kindOf(path) == Kind::None) model_.fail();
            else model_.phase = Phase::Playing;
            break;
        }
        case Act::Add: {
            const std::string& path = paths_[static_cast<std::size_t>(s.arg) % paths_.size()];
            c_.appendEntries({path});
            model_.list.push_back(path);
            break;
        }
        case Act::Random:
            model_.random = !model_.random;
            c_.setRandom(model_.random);
            break;
        case Act::Loop:
            model_.loopNone = !model_.loopNone;
            c_.setLoop(model_.loopNone ? Loop::None : Loop::Playlist);
            break;
        case Act::Time: {
            // Time passes in output-sized slices; the engines' news reaches the controller
            // after each, and the tick once a second, as in the program.
            for (int left = 100 + s.arg % 1900; left > 0; left -= 200) {
                const std::string cur = c_.state().currentMp3;
                const SimEngines::Track* t = heardTrack();
                // State before the slice, so a failure or an ending within it can be told apart; a
                // track that stops because it failed counts as failed, not ended.
                const bool wasPlaying = t && t->playing, wasFailed = t && t->failed;
                const std::uint64_t id = t ? t->id : 0;
                sim_.advance(std::min(left, 200));
                const auto it = sim_.tracks.find(id);
                const bool failedNow = it != sim_.tracks.end() && it->second.failed && !wasFailed;
                const bool endedNow = it != sim_.tracks.end() && wasPlaying && !it->second.playing && !failedNow;
                // The model reacts only while the controller's track is the model's and the model
                // holds it Playing.
                if (cur == model_.current && (model_.phase == Phase::Playing)) {
                    if (failedNow) model_.fail();
                    else if (endedNow) model_.ended();
                    model_.runAdvance();
                }
                // Each item of engine news reaches the controller as one trackEnded call.
                for (; sim_.news > 0; --sim_.news) c_.trackEnded();
                // clock_ carries the remainder across Time steps: 550 ms then 550 ms ticks once,
                // in the second step, leaving 100.
                clock_ += std::min(left, 200);
                if (clock_ >= 1000) {
                    clock_ -= 1000;
                    tick();
                }
            }
            break;
        }
        case Act::Tick: tick(); break;
        case Act::Crash:
            if (sim_.crashPlayingModule()) {
                // The model fails the crash only for a playing module track.
                if (kindOf(model_.current) == Kind::Module && model_.phase == Phase::Playing) model_.fail();
                model_.runAdvance();
                for (; sim_.news > 0; --sim_.news) c_.trackEnded();
            }
            break;
        }
    }
    void tick() {
        c_.tick();
        // Retries the move on for a track left Ended while advancing, as when forward found no
        // selection.
        if (model_.phase == Phase::Ended && model_.advance) model_.forward(true);
        model_.runAdvance();
    }
    void afterSeek() {
        // A seek plays an ended track of the device on; a module's ended instance stays.
        if (model_.phase == Phase::Ended && kindOf(model_.current) == Kind::Device) {
            const auto* t = heardTrack();
            if (t && t->playing) model_.phase = Phase::Playing;
        }
    }

    std::string check() {
        const auto& st = c_.state();
        // Starting and Playing count as one phase here.
        auto phaseOf = [](Phase p) { return p == Phase::Starting ? Phase::Playing : p; };
        // Every mismatch is appended with "; ", so an empty result means all invariants held.
        std::ostringstream why;
        // At most one track may sound at any time.
        if (sim_.soundingCount() > 1) why << sim_.soundingCount() << " tracks sound at once; ";
        if (st.currentMp3 != model_.current) why << "current " << st.currentMp3 << ", model " << model_.current << "; ";
        if (phaseOf(c_.phase()) != model_.phase)
            why << "phase " << phaseName(c_.phase()) << ", model " << phaseName(model_.phase) << "; ";
        if (st.fileList != model_.list) why << "the list differs; ";
        if (c_.selectedIndex() != model_.sel) why << "selected " << c_.selectedIndex() << ", model " << model_.sel << "; ";
        if ((st.modPlaying == Module1::kTrue) != model_.advance)
            why << "advance " << (st.modPlaying == Module1::kTrue) << ", model " << model_.advance << "; ";
        if (told_ != model_.told) why << told_ << " failures told, model " << model_.told << "; ";
        const bool silentPhase = model_.phase != Phase::Playing;
        if (silentPhase && sim_.soundingCount() != 0) why << "something sounds while " << phaseName(model_.phase) << "; ";
        const auto* heard = heardTrack();
        // Starting: the engine reads the track and has not said it plays; no more is asked.
        const bool sure = c_.phase() == Phase::Playing;
        if (sure && (!heard || !heard->playing)) why << "nothing of the current track sounds; ";
        const auto now = c_.now();
        if (sure && heard && now.positionMs != heard->positionMs)
            why << "position shown " << now.positionMs << ", heard " << heard->positionMs << "; ";
        if (bus_.playbackStatus() != QString::fromLatin1(busStatus(c_.phase())))
            why << "the bus says " << bus_.playbackStatus().toStdString() << "; ";
        // The bus reports microseconds, so it must equal the shown milliseconds times 1000.
        if (bus_.positionUs() != now.positionMs * 1000) why << "the bus's position differs; ";
        return why.str();
    }

    const std::vector<std::string>& paths_;
    // Declaration order is construction order: sim_ must precede media_, mod_ and c_, which are
    // built on it, and window_ must precede bus_.
    SimEngines sim_;
    CommonMedia media_{sim_};
    CommonMod mod_{sim_};
    PlayerController c_{media_, mod_};
    QWidget window_;
    zet::app::Mpris bus_{window_, c_};
    Model model_;
    int told_ = 0;
    int clock_ = 0;
};

struct World {
    QTemporaryDir dir;
    std::vector<std::string> paths;
    std::map<std::string, SimEngines::File> files;
    explicit World(std::minstd_rand& rng) {
        // mp3 and mod appear twice each, so they come up more often than wav, mid or txt.
        const char* exts[] = {"mp3", "mp3", "wav", "mid", "mod", "mod", "txt"};
        // 4 to 8 files per world.
        const int count = 4 + static_cast<int>(rng() % 5);
        for (int i = 0; i < count; ++i) {
            const std::string ext = exts[rng() % 7];
            const std::string path = dir.path().toStdString() + "/t" + std::to_string(i) + "." + ext;
            QFile f(QString::fromStdString(path));
            // Empty files that exist on disk; a failed open is ignored.
            if (f.open(QIODevice::WriteOnly)) f.close();
            SimEngines::File file;
            // 800 to 5999 ms.
            file.lengthMs = 800 + static_cast<std::int32_t>(rng() % 5200);
            const unsigned roll = rng() % 100;
            const bool deferred = ext == "mid" || ext == "mod";
            // A roll under 15 refuses at once; 15 to 29 fails later only for mid and mod, so an
            // mp3 rolling 20 plays.
            file.fate = roll < 15 ? Fate::RefusedAtOnce : roll < 30 && deferred ? Fate::FailsLater : Fate::Plays;
            files[path] = file;
            paths.push_back(path);
        }
    }
};

std::vector<Step> randomSteps(std::minstd_rand& rng, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        // Time and the tick come often: most faults need the engines to move.
        const unsigned roll = rng() % 40;
        // Rolls 22 to 33 add to Time's one in 40 and 34 to 39 to Tick's, giving 13 and 7 in 40.
        const Act act = roll < 22 ? static_cast<Act>(roll) : roll < 34 ? Act::Time : Act::Tick;
        steps.push_back({act, static_cast<int>(rng() % 1000)});
    }
    return steps;
}

std::string runAll(const World& w, const std::vector<Step>& steps, std::size_t* at = nullptr) {
    // A fresh Run each call, so every replay starts from the same state.
    Run run(w.paths, w.files);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string why = run.step(steps[i]);
        if (!why.empty()) {
            if (at) *at = i;
            return why;
        }
    }
    return {};
}

// Replays the steps with a fresh Run, listing the files and then both sides after each step,
// without stopping at a failure.
std::string describe(const World& w, const std::vector<Step>& steps) {
    std::ostringstream out;
    Run run(w.paths, w.files);
    for (const auto& p : w.paths) {
        const auto& f = w.files.at(p);
        out << "  file " << p.substr(p.rfind('/') + 1) << " " << f.lengthMs << " ms "
            << (f.fate == Fate::Plays ? "plays" : f.fate == Fate::RefusedAtOnce ? "refused" : "fails later") << "\n";
    }
    for (const auto& s : steps) {
        run.step(s);
        out << "  " << kActNames[static_cast<int>(s.act)] << " " << s.arg << "  -> " << run.status() << "\n";
    }
    return out.str();
}

// The controller's lines on stderr go nowhere while the model runs thousands of sequences.
struct QuietStderr {
    // Initialized before the constructor body runs, so the real stderr is saved before it is
    // pointed at /dev/null; the destructor restores it.
    int saved = dup(2);
    QuietStderr() {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved, 2);
        close(saved);
    }
};

TEST(Model, RandomSequencesKeepEveryInvariant) {
    QuietStderr quiet;
    const char* runsEnv = std::getenv("ZET_MODEL_RUNS");
    const char* seedEnv = std::getenv("ZET_MODEL_SEED");
    // Text that atoi cannot read gives 0 runs or seed 0.
    const int runs = runsEnv ? std::atoi(runsEnv) : 1500;
    const unsigned first = seedEnv ? static_cast<unsigned>(std::atoi(seedEnv)) : 1;
    for (unsigned seed = first; seed < first + static_cast<unsigned>(runs); ++seed) {
        // One generator per seed builds both the world and the steps, so a seed reproduces its
        // sequence exactly.
        std::minstd_rand rng(seed);
        World w(rng);
        std::vector<Step> steps = randomSteps(rng, 40);
        std::size_t at = 0;
        std::string why = runAll(w, steps, &at);
        if (why.empty()) continue;
        // The shortest sequence that still fails: drop steps one at a time while it does.
        steps.resize(at + 1);
        // Tries removing each step in turn and keeps the first shorter sequence that still fails,
        // cut after its own failing step, even for another reason; stops when no single removal
        // still fails.
        for (bool shorter = true; shorter;) {
            shorter = false;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                auto fewer = steps;
                fewer.erase(fewer.begin() + static_cast<long>(i));
                std::size_t a = 0;
                if (const std::string w2 = runAll(w, fewer, &a); !w2.empty()) {
                    fewer.resize(a + 1);
                    steps = fewer, why = w2, shorter = true;
                    break;
                }
            }
        }
        // FAIL returns from the test, so only the first failing seed is reported.
        FAIL() << "seed " << seed << ": " << why << "\n" << describe(w, steps);
    }
}

}  // namespace
