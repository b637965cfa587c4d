// The player's one controller: the playlist store, the current track, the pause and
// advance flags, random order, and the logic of every transport and list handler. It
// knows no widget. The window's handlers (play_Click, Command6_Click, Timer1_Timer...),
// MPRIS, the command line, the hand-over from a second start and drops all call its
// methods, and learn what happened from its signals; none of them keeps player state.
//
// Who calls whom: views -> PlayerController -> CommonMedia / CommonMod -> the engines.
// The engines tell the end of a track from a worker thread; that news is posted here,
// queued to the UI thread (trackEnded()), and the controller advances at once.
//
// The state is one machine (PlayerState.h: Stopped, Starting, Playing, Paused, Ended,
// Failed, and the gapless cue beside it). Every way in, whatever calls it, becomes one
// Event for dispatch(), which first brings the machine up to date with the engines (a
// gapless join that has happened, a track found unreadable on its worker, a deferred open
// that turned out fine) and then runs the event's transition. A failure, at once or found
// later, is one event; the advance after an end or a failure runs after the transition, in
// a loop, never nested.
//
// Threads: UI thread only (the end notifier is the one way in from elsewhere).
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PlayerState.h"
#include "TrackChain.h"
#include "TrackFailure.h"
#include "TrackKinds.h"

class CommonMedia;
class CommonMod;

namespace zet::playback {

class PlayerController : public QObject {
    Q_OBJECT
public:
    PlayerController(CommonMedia& media, CommonMod& mod, QObject* parent = nullptr);
    ~PlayerController() override;
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    // --- What views read ------------------------------------------------------------------
    const PlayerState& state() const { return s_; }
    // Tests and benchmarks set up a state directly through this; nothing else does.
    PlayerState& editState() { return s_; }
    int count() const { return static_cast<int>(s_.fileList.size()); }
    // The selected entry, -1 when none.
    int selectedIndex() const { return selected_; }
    // Something sounds now (a track playing or starting, not paused, not ended).
    bool isPlaying();
    // Where the current track is heard and how long it is, in ms (0 when not known).
    std::int64_t positionMs();
    std::int64_t lengthMs();
    // The one answer to "where are we", for the window, the bar, the time box and the bus.
    NowPlaying now();
    Phase phase() const { return s_.vornIsPaused != Module1::kFalse ? Phase::Paused : s_.phase; }
    Loop loop() const { return loop_; }

    // --- The playlist store ---------------------------------------------------------------
    // -1 or an index beyond the list selects nothing.
    void select(int index);
    void appendEntries(const std::vector<std::string>& paths);
    void replaceEntries(std::vector<std::string> paths);  // nothing selected afterwards
    // Reads an M3U playlist into the list; false (and `problem`) keeps the list.
    bool openWinampPlaylist(const std::string& file);
    // Writes the list; false (and `problem`) when nothing could be written.
    bool writePlaylist(const std::string& path);
    // Takes the entries at `rows` out of the list (the files stay; what plays goes on). When
    // the selected entry goes, the one that followed it is selected, and the advance plays
    // that one next (not the one after it); Back then plays the one before the gap.
    void removeEntries(const std::vector<int>& rows);

    // --- The handlers' logic --------------------------------------------------------------
    void play();          // Play button, key X
    void pause();         // Pause button, key C
    void stop();          // Stop button, key V
    void back();          // Back button, key Z
    void forward();       // Forward button, key B
    void setRandom(bool on);  // the random toggle
    // The desktop bus's meanings (MPRIS 2.2): Play does nothing while a track plays and
    // resumes a paused one; Pause does nothing unless a track plays; PlayPause toggles.
    void busPlay();
    void busPause();
    void busPlayPause();
    // Whether the advance wraps round at the end of the list (the buttons always wrap).
    void setLoop(Loop loop);
    void playSelected();  // double-click on an entry
    void tick();          // the one-second tick: the bar, and an end the engines did not tell
    // The user moved the position bar to `percent`.
    void barMoved(int percent);
    // A seek to the millisecond (the bus's Seek and SetPosition): as a move of the bar, but
    // exact; while an MCI track is paused it sets where the track resumes.
    void seekMs(std::int64_t ms);
    // Back and Forward from the current track's entry when nothing is selected (the bus's
    // Previous and Next): the entry holding the current track is selected first.
    void selectCurrentIfNone();
    void playSong(const std::string& file);
    void stopMusic() { stop(); }
    // The Open button's file: `name` (default: the path) decides whether it is an M3U
    // playlist (which replaces the list) or a sound file (added and played).
    void openPath(const std::string& path, const std::string& name = {});
    // Files from outside (the command line, a drop, the bus, a second start), one after
    // the other: the first of a burst plays as Open plays it, the rest are added behind
    // it and the advance goes on through them in order.
    void openInTurn(const std::string& path);
    void openInTurn(const std::vector<std::string>& paths) {
        for (const auto& p : paths) openInTurn(p);
    }
    // The engines' news, on the UI thread: a track has reached its end by itself.
    void trackEnded();

    // Gapless: with a chain, the track Forward would pick next is opened this long before
    // the current one ends and starts on the frame after its last one. Without (tests on
    // fakes), the advance waits for the end as before.
    void setTrackChain(TrackChain* chain) { chain_ = chain; }
    static constexpr std::int64_t kCueAheadMs = 5000;
    // The entry that plays next without a gap, -1 when none is cued (for views and tests).
    int cuedIndex() const { return cue_ ? cue_->index : -1; }
    // Failures in a row of the advance since the last track that played (for tests).
    int failuresInRow() const { return failuresInRow_; }

    // Files that come within this time of the previous one belong to the same burst.
    static constexpr std::chrono::milliseconds kBurstWindow{500};

signals:
    void entriesAppended(int first, int count);
    void entriesReplaced();
    void selectionChanged(int index);
    // The tick's percentage for the position bar.
    void barUpdate(int percent);
    // For the face and the bus: what the handlers did.
    void trackStarted();
    void paused();
    void resumed();
    void stopped();
    void seeked();
    // A track could not be played: one short line for the title box.
    void failed(const QString& line);
    // A failure with a playlist file (reading or saving), for a message box.
    void problem(const QString& text);
    // Something a view shows may have changed.
    void changed();

private:
    // Every way into the machine.
    enum class Ev {
        Play, Pause, Stop, Back, Forward, PlaySelected, BusPlay, BusPause, BusPlayPause,
        Select, Remove, Append, Replace, Random, Loop, BarMoved, SeekMs, PlaySong, OpenPath, OpenInTurn,
        Tick, EngineNews,
    };
    struct Event {
        Event(Ev k, int v = 0) : kind(k), value(v) {}
        Ev kind;
        int value = 0;            // an index, a percentage, a flag
        std::int64_t ms = 0;      // SeekMs
        std::string path, name;   // PlaySong, OpenPath, OpenInTurn
        std::vector<int> rows;    // Remove
        std::vector<std::string> paths;  // Append, Replace
    };
    void dispatch(Event e);
    void transition(Event& e);
    // Brings the machine up to date with the engines: a join, a deferred failure or start.
    void sync();
    bool engineFailure(std::string& why);

    void resume();
    void watchResume();
    bool startCurrent();
    void startOpened(const std::string& path);
    void enterStarted(const std::string& path, bool ok, const std::string& why);
    void moveThroughList(int index);
    void doPause();
    void doStop();
    void clearPause();
    void doBack();
    void doForward(bool byAdvance);
    void doSelect(int index);
    void doReplace(std::vector<std::string> paths);
    void doAppend(const std::vector<std::string>& paths);
    void doRemove(const std::vector<int>& rows);
    void doBarMoved(int percent);
    void doSeekMs(std::int64_t ms);
    void doOpenPath(const std::string& path, const std::string& name);
    void doOpenInTurn(const std::string& path);
    double nextRandom();
    void checkEnd(bool moveBar);
    void ended(std::int64_t lengthMs);
    void endedByItself();
    void trackFailed(const std::string& path, const std::string& engineReason);
    int nextIndex(bool& randomPick);
    void maybeArmCue();
    void armCue();
    void cancelCue();
    bool takeCueIfStarted();
    std::int64_t enginePositionMs();
    std::int64_t engineLengthMs();
    // A stream on the device: playing once sound comes, failed when it stops (checkEnd).
    void checkStream(bool live);

    CommonMedia& media_;
    CommonMod& mod_;
    PlayerState s_;
    int selected_ = -1;
    std::minstd_rand random_;  // never seeded: the same sequence at every start

    // Failures in a row while advancing; a whole lap of them stops the advance. A track
    // counts as played (and the count starts again) only once its engine has it.
    int failuresInRow_ = 0;
    int depth_ = 0;                // dispatch() nesting: the advance runs at depth 0 only
    bool advancePending_ = false;  // an end or a failure wants the next entry
    bool syncing_ = false;
    // The selected entry was taken out of the list: the selection stands on the entry
    // that followed it, and the advance plays that one, not the one after.
    bool selectionIsGap_ = false;
    Loop loop_ = Loop::Playlist;
    // A paused MIDI file resumed: reopened, it is read again before it can go to this place.
    std::optional<std::int32_t> resumeAtMs_;
    bool resumeWatchArmed_ = false;
    std::int64_t endedLengthMs_ = 0;  // the current track's length as last seen, ms
    std::optional<FileStamp> stamp_;  // the current track's file when it started
    std::uint64_t streamSerial_ = 0;  // the current stream's news as last told (changed())

    // Gapless: the next track, open and read ahead, chained behind the current one.
    struct Cue {
        std::string path;
        int index = -1;
        bool mci = false;
        std::uint64_t endingId = 0, nextId = 0;
        bool randomPick = false;  // it is the random pick Forward would use
    };
    TrackChain* chain_ = nullptr;
    std::optional<Cue> cue_;
    std::optional<double> peekedRandom_;  // drawn for the cue; Forward uses it next

    // The burst of files from outside that is being opened.
    int burstIndex_ = -1;
    std::chrono::steady_clock::time_point lastOutsideOpen_{};

    // The engines' end news comes from worker threads; they post through this, which the
    // destructor empties first.
    struct EndMailbox;
    std::shared_ptr<EndMailbox> mailbox_;
};

}  // namespace zet::playback
