// The machine's one way in (dispatch), its table of transitions, keeping up with the
// engines, what views read, and Play, Pause, Stop, failures, the end of a track, the bar
// and the tick. The kind of a track (its extension) decides the engine: the sound device
// for MP3/WAV/MIDI and the other sampled kinds, the module player for tracker modules.
// The list's transitions are in PlayerList.cpp, the gapless cue's in PlayerCue.cpp.
#include "PlayerController.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "StreamTrack.h"

namespace zet::playback {

using Module1::kFalse;
using Module1::kTrue;

namespace {
const std::string kAlias = "defDevice";

// What the title shows of a stream (NowPlaying::streamTitle).
std::string streamLine(const std::string& path) {
    const auto news = zet::net::streamNews(path);
    if (!news) return {};
    const auto v = news->view();
    using Stage = zet::audio::StreamNews::Stage;
    if (v.stage == Stage::Connecting || v.stage == Stage::Buffering) return "Buffering\u2026";
    if (v.stage == Stage::Reconnecting) return "Reconnecting\u2026";
    return !v.title.empty() ? v.title : v.station;
}
}  // namespace

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::Stopped: return "Stopped";
    case Phase::Starting: return "Starting";
    case Phase::Playing: return "Playing";
    case Phase::Paused: return "Paused";
    case Phase::Ended: return "Ended";
    case Phase::Failed: return "Failed";
    }
    return "?";
}

struct PlayerController::EndMailbox {
    std::mutex mutex;
    PlayerController* target = nullptr;  // guarded by mutex

    void post() {
        std::lock_guard lock(mutex);
        if (target) QMetaObject::invokeMethod(target, &PlayerController::trackEnded, Qt::QueuedConnection);
    }
};

PlayerController::PlayerController(CommonMedia& media, CommonMod& mod, QObject* parent)
    : QObject(parent), media_(media), mod_(mod), mailbox_(std::make_shared<EndMailbox>()) {
    mailbox_->target = this;
    auto box = mailbox_;
    media_.mciNotifyEnd([box] { box->post(); });
    mod_.modNotifyEnd([box] { box->post(); });
    // A playlist that cannot be read or saved is told in a message box by the window, and
    // in one line on stderr here.
    connect(this, &PlayerController::problem, this,
            [](const QString& text) { std::fprintf(stderr, "zet: %s\n", text.toLocal8Bit().constData()); });
}

PlayerController::~PlayerController() {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->target = nullptr;
}

// --- The ways in ---------------------------------------------------------------------------

void PlayerController::play() { dispatch({Ev::Play}); }
void PlayerController::pause() { dispatch({Ev::Pause}); }
void PlayerController::stop() { dispatch({Ev::Stop}); }
void PlayerController::back() { dispatch({Ev::Back}); }
void PlayerController::forward() { dispatch({Ev::Forward}); }
void PlayerController::playSelected() { dispatch({Ev::PlaySelected}); }
void PlayerController::busPlay() { dispatch({Ev::BusPlay}); }
void PlayerController::busPause() { dispatch({Ev::BusPause}); }
void PlayerController::busPlayPause() { dispatch({Ev::BusPlayPause}); }
void PlayerController::select(int index) { dispatch({Ev::Select, index}); }
void PlayerController::removeEntries(const std::vector<int>& rows) {
    Event e{Ev::Remove};
    e.rows = rows;
    dispatch(std::move(e));
}
void PlayerController::appendEntries(const std::vector<std::string>& paths) {
    Event e{Ev::Append};
    e.paths = paths;
    dispatch(std::move(e));
}
void PlayerController::replaceEntries(std::vector<std::string> paths) {
    Event e{Ev::Replace};
    e.paths = std::move(paths);
    dispatch(std::move(e));
}
void PlayerController::setRandom(bool on) { dispatch({Ev::Random, on ? 1 : 0}); }
void PlayerController::setLoop(Loop loop) { dispatch({Ev::Loop, loop == Loop::None ? 1 : 0}); }
void PlayerController::barMoved(int percent) { dispatch({Ev::BarMoved, percent}); }
void PlayerController::seekMs(std::int64_t ms) {
    Event e{Ev::SeekMs};
    e.ms = ms;
    dispatch(std::move(e));
}
void PlayerController::playSong(const std::string& file) {
    Event e{Ev::PlaySong};
    e.path = file;
    dispatch(std::move(e));
}
void PlayerController::openPath(const std::string& path, const std::string& name) {
    Event e{Ev::OpenPath};
    e.path = path;
    e.name = name;
    dispatch(std::move(e));
}
void PlayerController::openInTurn(const std::string& path) {
    Event e{Ev::OpenInTurn};
    e.path = path;
    dispatch(std::move(e));
}
void PlayerController::tick() { dispatch({Ev::Tick}); }
void PlayerController::trackEnded() { dispatch({Ev::EngineNews}); }

void PlayerController::dispatch(Event e) {
    ++depth_;
    sync();
    transition(e);
    --depth_;
    if (depth_ > 0) return;
    // The advance after an end or a failure: one entry after the other in a loop, not
    // nested, so that a long list of failures does not grow the stack.
    while (advancePending_) {
        advancePending_ = false;
        ++depth_;
        doForward(true);
        --depth_;
    }
}

void PlayerController::transition(Event& e) {
    const Phase p = phase();
    const bool sounding = p == Phase::Playing || p == Phase::Starting;
    switch (e.kind) {
    case Ev::Play: case Ev::PlaySelected: case Ev::PlaySong:
    case Ev::Back: case Ev::Forward: case Ev::OpenPath: case Ev::OpenInTurn:
        failuresInRow_ = 0;  // what the user starts begins a new lap of the advance
        break;
    default: break;
    }
    switch (e.kind) {
    case Ev::Play:
        // The window's Play: resumes after Pause, else starts the current track afresh.
        if (p == Phase::Paused) resume();
        else startCurrent();
        break;
    case Ev::Pause: doPause(); break;  // the window's Pause toggles
    case Ev::BusPlay:
        if (p == Phase::Paused) {
            failuresInRow_ = 0;
            resume();
        } else if (!sounding) {
            failuresInRow_ = 0;
            startCurrent();
        }
        break;
    case Ev::BusPause:
        if (sounding) doPause();
        break;
    case Ev::BusPlayPause:
        if (sounding || p == Phase::Paused) {
            if (p == Phase::Paused) failuresInRow_ = 0;
            doPause();
        } else {
            failuresInRow_ = 0;
            startCurrent();
        }
        break;
    case Ev::Stop: doStop(); break;
    case Ev::Back: doBack(); break;
    case Ev::Forward: doForward(false); break;
    case Ev::PlaySelected: {
        s_.vornIsPaused = kFalse;  // the chosen entry plays, not a paused track
        const int i = selected_;
        if (i >= 0 && i < count()) s_.currentMp3 = s_.fileList[static_cast<std::size_t>(i)];
        startCurrent();
        break;
    }
    case Ev::PlaySong:
        s_.vornIsPaused = kFalse;  // the chosen file plays, not a paused one
        s_.currentMp3 = e.path;
        startCurrent();
        break;
    case Ev::Select: doSelect(e.value); break;
    case Ev::Remove: doRemove(e.rows); break;
    case Ev::Append: doAppend(e.paths); break;
    case Ev::Replace: doReplace(std::move(e.paths)); break;
    case Ev::Random:
        cancelCue();
        s_.bRandom = Module1::toFlag(e.value != 0);
        emit changed();
        break;
    case Ev::Loop:
        cancelCue();
        loop_ = e.value ? Loop::None : Loop::Playlist;
        emit changed();
        break;
    case Ev::BarMoved: doBarMoved(e.value); break;
    case Ev::SeekMs: doSeekMs(e.ms); break;
    case Ev::OpenPath: doOpenPath(e.path, e.name); break;
    case Ev::OpenInTurn: doOpenInTurn(e.path); break;
    case Ev::Tick:
        checkEnd(true);
        maybeArmCue();
        break;
    case Ev::EngineNews:
        checkEnd(false);
        maybeArmCue();  // a track read on its worker may have its length now
        break;
    }
}

// --- Keeping up with the engines -------------------------------------------------------------

void PlayerController::watchResume() {
    // Looks again soon while a resumed track waits to be read; nothing runs otherwise.
    if (!resumeAtMs_ || resumeWatchArmed_) return;
    resumeWatchArmed_ = true;
    QTimer::singleShot(20, this, [this] {
        resumeWatchArmed_ = false;
        if (!resumeAtMs_) return;
        sync();
        watchResume();
    });
}

bool PlayerController::engineFailure(std::string& why) {
    if (onDevice(s_.currentMp3)) {
        why = media_.mciLoadError(kAlias);
        return !why.empty();
    }
    if (onModulePlayer(s_.currentMp3) && mod_.modLoadFailed()) {
        why = mod_.modFailReason();
        if (why.empty()) why = "neither module player can read it";
        return true;
    }
    return false;
}

void PlayerController::sync() {
    if (syncing_) return;
    syncing_ = true;
    // A gapless join the output has made: from its first frame, the next track is the one
    // every control acts on.
    takeCueIfStarted();
    if (s_.vornIsPaused == kFalse && (s_.phase == Phase::Starting || s_.phase == Phase::Playing)) {
        std::string why;
        if (resumeAtMs_ && !engineFailure(why) && media_.mciGetLength(kAlias) > 0) {
            // Read: the resumed track goes on from where it was paused.
            const std::int32_t at = *resumeAtMs_;
            resumeAtMs_.reset();
            media_.mciSeekPlay(at, kAlias);
            s_.phase = Phase::Playing;
        }
        if (engineFailure(why)) {
            resumeAtMs_.reset();
            // Found on the engine's worker, after the start answered: the same failure as
            // one at once.
            if (onModulePlayer(s_.currentMp3)) mod_.modStopDestroy();
            trackFailed(s_.currentMp3, why);
        }
    }
    syncing_ = false;
    // Found by a view's look, outside any event: the advance runs as the next event.
    if (depth_ == 0 && advancePending_)
        QMetaObject::invokeMethod(this, &PlayerController::trackEnded, Qt::QueuedConnection);
}

// --- What views read ---------------------------------------------------------------------

std::int64_t PlayerController::enginePositionMs() {
    if (onDevice(s_.currentMp3)) return media_.mciGetPosition(kAlias);
    if (onModulePlayer(s_.currentMp3)) return mod_.modGetPositionMs();
    return 0;
}

std::int64_t PlayerController::engineLengthMs() {
    if (onDevice(s_.currentMp3)) return media_.mciGetLength(kAlias);
    if (onModulePlayer(s_.currentMp3)) return mod_.modGetLengthMs();
    return 0;
}

NowPlaying PlayerController::now() {
    sync();
    NowPlaying n;
    n.phase = phase();
    n.path = s_.currentMp3;
    if (resumeAtMs_ && n.phase == Phase::Starting) {
        n.positionMs = *resumeAtMs_;
    } else if (n.phase == Phase::Paused && onDevice(s_.currentMp3)) {
        // Pause closed the device: the place it resumes from is where we are.
        n.lengthMs = s_.pausedLengthMs;
        n.positionMs = s_.pausedPos;
    } else if (n.phase != Phase::Failed) {
        n.lengthMs = engineLengthMs();
        n.positionMs = enginePositionMs();
        if (n.phase != Phase::Ended && n.lengthMs > 0) endedLengthMs_ = n.lengthMs;
        if (n.phase == Phase::Ended && n.lengthMs == 0) {
            // The advance let the module's instance go: it stands at its end.
            n.lengthMs = n.positionMs = endedLengthMs_;
        }
    }
    if (isStream(n.path) && n.phase != Phase::Paused) n.streamTitle = streamLine(n.path);
    n.lengthMs = std::max<std::int64_t>(n.lengthMs, 0);
    n.positionMs = std::clamp<std::int64_t>(n.positionMs, 0, n.lengthMs > 0 ? n.lengthMs : INT64_MAX);
    return n;
}

bool PlayerController::isPlaying() {
    sync();
    const Phase p = phase();
    return p == Phase::Playing || p == Phase::Starting;
}

std::int64_t PlayerController::positionMs() { return now().positionMs; }
std::int64_t PlayerController::lengthMs() { return now().lengthMs; }

// --- Play, Pause, Stop ---------------------------------------------------------------------

void PlayerController::resume() {
    cancelCue();
    const bool wasSounding = s_.phase == Phase::Playing || s_.phase == Phase::Starting;
    s_.vornIsPaused = kFalse;
    s_.phase = s_.currentMp3.empty() ? Phase::Stopped : Phase::Playing;
    if (onDevice(s_.currentMp3)) {
        // Reopens the paused file and goes back to where it was, or to where the user
        // moved the bar meanwhile.
        media_.mciPlayFile(s_.pausedMp3, kAlias);
        if (media_.mciLastError() != 0) {
            s_.phase = Phase::Stopped;
        } else if (isStream(s_.pausedMp3)) {
            s_.phase = Phase::Starting;  // connects again and plays what the station sends now
        } else if (s_.pausedPos > 0 && media_.mciGetLength(kAlias) == 0) {
            // Read again on its worker (a MIDI file): the device cannot go to the place
            // before it knows the length. It waits there, silent, until it does (sync()).
            media_.mciStop(kAlias);
            resumeAtMs_ = s_.pausedPos;
            s_.phase = Phase::Starting;
            watchResume();
        } else {
            media_.mciSeekPlay(s_.pausedPos, kAlias);
        }
    } else if (onModulePlayer(s_.currentMp3)) {
        if (wasSounding && mod_.bModCreated == kTrue) {
            mod_.modResume();
        } else {
            // Nothing that played was paused (Pause after Stop, after its end or on a module
            // that could not play): the track starts again.
            startCurrent();
            return;
        }
    } else {
        s_.phase = Phase::Stopped;
    }
    emit resumed();
    emit changed();
}

bool PlayerController::startCurrent() {
    cancelCue();
    s_.vornIsPaused = kFalse;
    // Play's first step: the advance flag goes, and comes back below for a kind that plays.
    s_.modPlaying = kFalse;
    // Whatever sounded stops first: one track at a time.
    media_.mciStopClose(kAlias);
    mod_.modStopDestroy();
    const std::string path = s_.currentMp3;
    bool ok = true;
    std::string why;
    if (onDevice(path)) {
        media_.mciStopClose(kAlias);
        media_.mciPlayFile(path, kAlias);
        s_.modPlaying = kTrue;  // advances at its end, like a module track
        ok = media_.mciLastError() == 0;
        why = media_.mciLastErrorText();
        if (why.empty()) why = CommonMedia::mciGetErrorString(media_.mciLastError());
    } else if (onModulePlayer(path)) {
        s_.modPlaying = kTrue;
        mod_.modLoadPlay(path);
        ok = mod_.modLastLoad() == 1;
        why = mod_.modLastErrorText();
        if (why.empty()) why = "neither module player can read it";
    } else if (!path.empty()) {
        // Skipped by the advance like any other failure.
        s_.modPlaying = kTrue;
        ok = false;
        why = "not a kind of file the player plays";
    }
    enterStarted(path, ok, why);
    return ok;
}

void PlayerController::enterStarted(const std::string& path, bool ok, const std::string& why) {
    resumeAtMs_.reset();
    stamp_ = ok ? stampOf(path) : std::nullopt;
    endedLengthMs_ = 0;
    s_.phase = path.empty() ? Phase::Stopped : ok ? Phase::Starting : Phase::Failed;
    emit trackStarted();
    emit changed();
    if (!ok) {
        if (!path.empty()) trackFailed(path, why);
        return;
    }
    // Playing once its engine says it has it (a length, at the next look: checkEnd()).
    maybeArmCue();
}

void PlayerController::doPause() {
    cancelCue();
    if (s_.vornIsPaused != kFalse) {
        resume();
        return;
    }
    // A stream's Pause is a stop: Play connects again, from the start of what it sends.
    s_.pausedPos = isStream(s_.currentMp3) ? 0 : resumeAtMs_ ? *resumeAtMs_ : media_.mciGetPosition(kAlias);
    resumeAtMs_.reset();
    s_.pausedLengthMs = engineLengthMs();
    s_.pausedMp3 = s_.currentMp3;
    media_.mciStopClose(kAlias);
    if (onModulePlayer(s_.currentMp3)) mod_.modPause();
    s_.vornIsPaused = kTrue;
    emit paused();
    emit changed();
}

void PlayerController::doStop() {
    cancelCue();
    resumeAtMs_.reset();
    s_.vornIsPaused = kFalse;
    s_.modPlaying = kFalse;
    mod_.modStopDestroy();
    media_.mciStopClose(kAlias);
    s_.phase = Phase::Stopped;
    emit stopped();
    emit changed();
}

// --- Failures --------------------------------------------------------------------------------

void PlayerController::trackFailed(const std::string& path, const std::string& engineReason) {
    const std::string line =
        failureLine(path, isStream(path) ? engineReason : fileProblem(path).value_or(engineReason));
    std::fprintf(stderr, "zet: %s\n", line.c_str());
    s_.phase = Phase::Failed;
    stamp_.reset();
    emit failed(QString::fromStdString(line));
    emit changed();
    // The advance skips what cannot play, at once; after a whole lap of failures it stops,
    // so that a list of missing files is not tried for ever.
    if (s_.modPlaying != kTrue) return;
    if (++failuresInRow_ >= std::max(count(), 1)) {
        s_.modPlaying = kFalse;
        failuresInRow_ = 0;
        emit changed();
        return;
    }
    advancePending_ = true;
}

void PlayerController::endedByItself() {
    // A file replaced or deleted while it played ends early or mid-way: say so.
    if (!stamp_) return;
    const auto now = stampOf(s_.currentMp3);
    if (now && *now == *stamp_) return;
    const std::string reason = now ? "the file changed while it played" : "the file is gone";
    const std::string line = failureLine(s_.currentMp3, reason);
    std::fprintf(stderr, "zet: %s\n", line.c_str());
    emit failed(QString::fromStdString(line));
}

// --- Position bar and tick -------------------------------------------------------------------

void PlayerController::ended(std::int64_t lengthMs) {
    // It played: the failures in a row are over.
    failuresInRow_ = 0;
    if (lengthMs > 0) endedLengthMs_ = lengthMs;
    endedByItself();
    if (s_.modPlaying != kTrue) {
        s_.phase = Phase::Ended;
        emit changed();
        return;
    }
    if (onModulePlayer(s_.currentMp3)) mod_.modStopDestroy();
    s_.phase = Phase::Ended;
    advancePending_ = true;
}

void PlayerController::checkEnd(bool moveBar) {
    if (s_.currentMp3.empty()) return;
    const Phase p = phase();
    const bool live = p == Phase::Starting || p == Phase::Playing;
    // Ended with the advance still on: Forward found nothing selected. As at the end, each
    // tick tries again, so that a click on an entry goes on from there.
    const bool retry = moveBar && p == Phase::Ended && s_.modPlaying == kTrue;
    if (isStream(s_.currentMp3)) {
        checkStream(live);
        return;
    }
    if (onDevice(s_.currentMp3)) {
        const std::int32_t length = media_.mciGetLength(kAlias);
        const std::int32_t position = media_.mciGetPosition(kAlias);
        if (length == 0) {
            // Still read on its worker (it has no length yet), or it did not open at all.
            if (live && !resumeAtMs_ && media_.mciIsNotStopped(kAlias) == kFalse)
                trackFailed(s_.currentMp3, "not a sound file the player can decode");
            return;
        }
        if (p == Phase::Starting) s_.phase = Phase::Playing;  // the device has it
        if (moveBar) {
            const double q = static_cast<double>(position) / static_cast<double>(length);
            emit barUpdate(static_cast<int>(std::floor(q * 100.0)));
        }
        // The end of a track: the device stopped by itself at its length.
        if ((live || retry) && position >= length && media_.mciIsNotStopped(kAlias) == kFalse) {
            if (live) ended(length);
            else advancePending_ = true;
        } else if (p == Phase::Ended && media_.mciIsNotStopped(kAlias) == kTrue) {
            s_.phase = Phase::Playing;  // a seek plays an ended track on
        }
        return;
    }
    if (!onModulePlayer(s_.currentMp3)) return;
    if (moveBar) emit barUpdate(mod_.modGetPercent());
    if (!live && !retry) return;
    if (mod_.modIsPlaying() == kTrue) {
        if (p == Phase::Starting && mod_.modGetLengthMs() > 0) s_.phase = Phase::Playing;
        return;
    }
    if (live) {
        ended(0);
    } else {
        mod_.modStopDestroy();
        advancePending_ = true;
    }
}

void PlayerController::checkStream(bool live) {
    // What the title shows changed (buffering, a new song, reconnecting): views look again.
    if (const auto news = zet::net::streamNews(s_.currentMp3)) {
        const std::uint64_t serial = news->view().serial;
        if (serial != streamSerial_) {
            streamSerial_ = serial;
            emit changed();
        }
    }
    if (!live || resumeAtMs_) return;
    if (media_.mciIsNotStopped(kAlias) == kFalse) {
        // A stream never ends by itself: the station stopped, and the transport gave up.
        const auto news = zet::net::streamNews(s_.currentMp3);
        std::string why = news ? news->view().problem : std::string();
        trackFailed(s_.currentMp3, why.empty() ? "the station stopped sending" : why);
        return;
    }
    if (s_.phase == Phase::Starting && media_.mciGetPosition(kAlias) > 0) {
        s_.phase = Phase::Playing;  // sound comes
        emit changed();
    }
}

void PlayerController::doBarMoved(int value) {
    cancelCue();
    if (s_.currentMp3.empty() || isStream(s_.currentMp3)) return;  // a stream cannot be moved in
    const Phase p = phase();
    // After Stop, or on a track that could not play, a move of the bar starts nothing.
    if (p == Phase::Stopped || p == Phase::Failed) return;
    if (!onDevice(s_.currentMp3)) {
        s_.modPlaying = kTrue;
        mod_.modSetPercent(static_cast<std::int16_t>(value));
        if (p == Phase::Ended && mod_.modIsPlaying() == kTrue) s_.phase = Phase::Playing;
    } else if (p == Phase::Paused) {
        // Pause closed the device: the move sets where the track resumes, at once. With no
        // length (paused after Stop) there is nowhere to go.
        if (s_.pausedLengthMs <= 0) return;
        s_.pausedPos = static_cast<std::int32_t>(s_.pausedLengthMs * value / 100);
    } else {
        const std::int64_t length = media_.mciGetLength(kAlias);
        media_.mciSeekPlay(static_cast<std::int32_t>(length * value / 100), kAlias);
        if (p == Phase::Ended && media_.mciIsNotStopped(kAlias) == kTrue) s_.phase = Phase::Playing;
    }
    emit barUpdate(value);  // a seek from elsewhere (the bus) shows on the bar too
    emit seeked();
    emit changed();
}

void PlayerController::doSeekMs(std::int64_t ms) {
    cancelCue();
    if (s_.currentMp3.empty() || isStream(s_.currentMp3)) return;
    const Phase p = phase();
    if (p == Phase::Stopped || p == Phase::Failed) return;
    const std::int64_t length = std::max<std::int64_t>(
        p == Phase::Paused && onDevice(s_.currentMp3) ? s_.pausedLengthMs : engineLengthMs(), 0);
    ms = std::max<std::int64_t>(ms, 0);
    if (length > 0) ms = std::min(ms, length);
    if (!onDevice(s_.currentMp3)) {
        s_.modPlaying = kTrue;
        mod_.modSetPositionMs(static_cast<std::int32_t>(ms));
    } else if (p == Phase::Paused) {
        if (length <= 0) return;
        s_.pausedPos = static_cast<std::int32_t>(ms);
    } else {
        media_.mciSeekPlay(static_cast<std::int32_t>(ms), kAlias);
        if (p == Phase::Ended && media_.mciIsNotStopped(kAlias) == kTrue) s_.phase = Phase::Playing;
    }
    if (length > 0) emit barUpdate(static_cast<int>(ms * 100 / length));
    emit seeked();
    emit changed();
}

void PlayerController::selectCurrentIfNone() {
    if (selected_ != -1 || s_.currentMp3.empty()) return;
    for (int i = 0; i < count(); ++i)
        if (s_.fileList[static_cast<std::size_t>(i)] == s_.currentMp3) {
            select(i);
            return;
        }
}

}  // namespace zet::playback
