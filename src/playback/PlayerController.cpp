// Play, Pause, Stop, the position bar, the tick, moving through the playlist and adding
// files. The kind of a track (its extension) decides the engine: the sound device for
// MP3/WAV/MIDI and the other sampled kinds, the module player for tracker modules.
#include "PlayerController.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "M3uFile.h"

namespace zet::playback {

using Module1::kFalse;
using Module1::kTrue;

namespace {
const std::string kAlias = "defDevice";
const std::string kCueAlias = "cueDevice";  // the next track, read ahead for a gapless start
}  // namespace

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

// --- What views read ---------------------------------------------------------------------

bool PlayerController::isPlaying() {
    return media_.mciIsNotStopped(kAlias) == kTrue || mod_.modIsPlaying() == kTrue;
}

std::int64_t PlayerController::positionMs() {
    if (Module1::isMciKind(s_.currentMp3))
        return s_.vornIsPaused == kTrue ? s_.pausedPos : media_.mciGetPosition(kAlias);
    if (Module1::isModKind(s_.currentMp3)) return mod_.modGetPositionMs();
    return 0;
}

std::int64_t PlayerController::lengthMs() {
    if (Module1::isMciKind(s_.currentMp3)) return media_.mciGetLength(kAlias);
    if (Module1::isModKind(s_.currentMp3)) return mod_.modGetLengthMs();
    return 0;
}

// --- The playlist store --------------------------------------------------------------------

void PlayerController::select(int index) {
    if (index < 0 || index >= count()) index = -1;
    if (index == selected_) return;
    if (!takingCue_) cancelCue();  // Forward now starts from elsewhere
    selected_ = index;
    emit selectionChanged(index);
}

void PlayerController::appendEntries(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    cancelCue();  // what follows the last entry changes
    const int first = count();
    s_.fileList.insert(s_.fileList.end(), paths.begin(), paths.end());
    s_.clist = static_cast<std::int32_t>(s_.fileList.size());
    emit entriesAppended(first, static_cast<int>(paths.size()));
    emit changed();
}

void PlayerController::replaceEntries(std::vector<std::string> paths) {
    cancelCue();
    s_.fileList = std::move(paths);
    s_.clist = static_cast<std::int32_t>(s_.fileList.size());
    selected_ = -1;
    burstIndex_ = -1;
    emit entriesReplaced();
    emit selectionChanged(-1);
    emit changed();
}

bool PlayerController::openWinampPlaylist(const std::string& file) {
    std::string reason;
    auto entries = zet::m3u::readPlaylist(file, &reason);
    if (!entries) {
        emit problem(QStringLiteral("The playlist \"%1\" could not be read (%2). The list is unchanged.")
                         .arg(QString::fromStdString(file), QString::fromStdString(reason)));
        return false;
    }
    replaceEntries(std::move(*entries));
    return true;
}

bool PlayerController::writePlaylist(const std::string& path) {
    std::string error;
    if (zet::m3u::writePlaylist(path, s_.fileList, &error)) return true;
    emit problem(QStringLiteral("The playlist could not be saved to \"%1\": %2. Nothing was changed on disk.")
                     .arg(QString::fromStdString(path), QString::fromStdString(error)));
    return false;
}

// --- Play, Pause, Stop ---------------------------------------------------------------------

void PlayerController::resume() {
    s_.vornIsPaused = kFalse;
    if (Module1::isMciKind(s_.currentMp3)) {
        // Reopens the paused file and goes back to where it was, or to where the user
        // moved the bar meanwhile (a percentage: the length is known once it is open).
        media_.mciPlayFile(s_.pausedMp3, kAlias);
        if (s_.pausedBarPercent >= 0) {
            const std::int64_t length = media_.mciGetLength(kAlias);
            s_.pausedPos = static_cast<std::int32_t>(length * s_.pausedBarPercent / 100);
            s_.pausedBarPercent = -1;
        }
        media_.mciSeekPlay(s_.pausedPos, kAlias);
    } else if (Module1::isModKind(s_.currentMp3)) {
        mod_.modResume();
    }
    emit resumed();
    emit changed();
}

void PlayerController::play() {
    if (s_.vornIsPaused != kFalse) {
        // Resuming keeps the track's advance flag as Pause left it.
        resume();
        return;
    }
    s_.modPlaying = kFalse;
    startCurrent();
}

bool PlayerController::startCurrent() {
    cancelCue();
    // Whatever sounded stops first: one track at a time.
    media_.mciStopClose(kAlias);
    mod_.modStopDestroy();
    const std::string path = s_.currentMp3;
    bool ok = true;
    std::string why;
    if (Module1::isMciKind(path)) {
        media_.mciStopClose(kAlias);
        media_.mciPlayFile(path, kAlias);
        s_.modPlaying = kTrue;  // advances at its end, like a module track
        ok = media_.mciLastError() == 0;
        why = media_.mciLastErrorText();
        if (why.empty()) why = CommonMedia::mciGetErrorString(media_.mciLastError());
    } else if (Module1::isModKind(path)) {
        s_.modPlaying = kTrue;
        mod_.modLoadPlay(path);
        ok = mod_.modLastLoad() == 1;
        why = mod_.modLastErrorText();
        if (why.empty()) why = "neither module player can read it";
    } else if (!path.empty()) {
        ok = false;
        why = "not a kind of file the player plays";
    }
    stamp_ = ok ? stampOf(path) : std::nullopt;
    emit trackStarted();
    emit changed();
    lastStartFailed_ = !ok;
    if (!ok) trackFailed(path, why);
    else if (!path.empty()) failuresInRow_ = 0;
    if (ok) maybeArmCue();
    return ok;
}

void PlayerController::pause() {
    cancelCue();
    if (s_.vornIsPaused != kFalse) {
        resume();
        return;
    }
    s_.pausedPos = media_.mciGetPosition(kAlias);
    s_.pausedMp3 = s_.currentMp3;
    s_.pausedBarPercent = -1;
    media_.mciStopClose(kAlias);
    if (Module1::isModKind(s_.currentMp3)) mod_.modPause();
    s_.vornIsPaused = kTrue;
    emit paused();
    emit changed();
}

void PlayerController::stop() {
    cancelCue();
    s_.vornIsPaused = kFalse;
    s_.modPlaying = kFalse;
    mod_.modStopDestroy();
    media_.mciStopClose(kAlias);
    emit stopped();
    emit changed();
}

void PlayerController::playSong(const std::string& file) {
    s_.vornIsPaused = kFalse;  // the chosen file plays, not a paused one
    s_.currentMp3 = file;
    play();
}

// --- Failures --------------------------------------------------------------------------------

void PlayerController::trackFailed(const std::string& path, const std::string& engineReason) {
    const std::string line = failureLine(path, fileProblem(path).value_or(engineReason));
    std::fprintf(stderr, "zet: %s\n", line.c_str());
    emit failed(QString::fromStdString(line));
    // The advance skips what cannot play, at once; after a whole lap of failures it stops,
    // so that a list of missing files is not tried for ever.
    if (s_.modPlaying != kTrue) return;
    if (++failuresInRow_ >= count()) {
        s_.modPlaying = kFalse;
        failuresInRow_ = 0;
        emit changed();
        return;
    }
    // One entry after the other in a loop, not nested: a long list of failures must not
    // grow the stack.
    skipPending_ = true;
    if (skipping_) return;
    skipping_ = true;
    while (skipPending_) {
        skipPending_ = false;
        forward();
    }
    skipping_ = false;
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

void PlayerController::checkEnd(bool moveBar) {
    if (s_.currentMp3.empty()) return;
    if (takeCueIfStarted()) return;  // the next track took over at the frame after the end
    const bool advance = s_.modPlaying == kTrue && s_.vornIsPaused == kFalse;
    if (Module1::isMciKind(s_.currentMp3)) {
        const std::int32_t length = media_.mciGetLength(kAlias);
        const std::int32_t position = media_.mciGetPosition(kAlias);
        if (length == 0 && !lastStartFailed_) {
            // Read on its worker after it started (a MIDI file), and not readable: told once,
            // whether or not the list moves on.
            if (const std::string why = media_.mciLoadError(kAlias); !why.empty()) {
                lastStartFailed_ = true;
                trackFailed(s_.currentMp3, why);
                return;
            }
        }
        if (length == 0) {
            // A track that did not open has no length: it counts as ended, as a module
            // the plug-in cannot play does, so a broken file does not stop the list. One
            // still being read on its worker plays (and has no length yet).
            if (advance && media_.mciIsNotStopped(kAlias) == kFalse) {
                if (lastStartFailed_) {
                    if (moveBar) forward();
                } else {
                    lastStartFailed_ = true;
                    trackFailed(s_.currentMp3, "not a sound file the player can decode");
                }
            }
            return;
        }
        if (moveBar) {
            const double q = static_cast<double>(position) / static_cast<double>(length);
            emit barUpdate(static_cast<int>(std::floor(q * 100.0)));
        }
        // The end of a track: the device stopped by itself at its length.
        if (advance && position >= length && media_.mciIsNotStopped(kAlias) == kFalse) {
            endedByItself();
            forward();
        }
        return;
    }
    if (!Module1::isModKind(s_.currentMp3)) return;
    if (moveBar) emit barUpdate(mod_.modGetPercent());
    if (mod_.modLoadFailed()) {
        // Read on the instance's worker, and no engine took it: told once, whether or not
        // the list moves on (the Open button leaves it still), and skipped when it does.
        mod_.modStopDestroy();
        lastStartFailed_ = true;
        trackFailed(s_.currentMp3, "neither module player can read it");
        return;
    }
    if (s_.modPlaying != kTrue) return;
    if (s_.vornIsPaused != kFalse) return;  // a paused module has not ended
    if (mod_.modIsPlaying() == kTrue) return;
    mod_.modStopDestroy();
    endedByItself();
    forward();
}

void PlayerController::tick() {
    checkEnd(true);
    maybeArmCue();
}

void PlayerController::trackEnded() { checkEnd(false); }

void PlayerController::barMoved(int value) {
    cancelCue();
    if (s_.currentMp3.empty()) return;
    if (!Module1::isMciKind(s_.currentMp3)) {
        s_.modPlaying = kTrue;
        mod_.modSetPercent(static_cast<std::int16_t>(value));
    } else if (s_.vornIsPaused != kFalse) {
        // Pause closed the device: the move sets where the track resumes.
        s_.pausedBarPercent = value;
    } else {
        const std::int64_t length = media_.mciGetLength(kAlias);
        media_.mciSeekPlay(static_cast<std::int32_t>(length * value / 100), kAlias);
    }
    emit barUpdate(value);  // a seek from elsewhere (the bus) shows on the bar too
    emit seeked();
    emit changed();
}

void PlayerController::seekMs(std::int64_t ms) {
    cancelCue();
    if (s_.currentMp3.empty()) return;
    // A paused MCI track has no open device and no length now; resuming clamps to it.
    const std::int64_t length = std::max<std::int64_t>(lengthMs(), 0);
    ms = std::max<std::int64_t>(ms, 0);
    if (length > 0) ms = std::min(ms, length);
    if (!Module1::isMciKind(s_.currentMp3)) {
        s_.modPlaying = kTrue;
        mod_.modSetPositionMs(static_cast<std::int32_t>(ms));
    } else if (s_.vornIsPaused != kFalse) {
        s_.pausedPos = static_cast<std::int32_t>(ms);
        s_.pausedBarPercent = -1;
    } else {
        media_.mciSeekPlay(static_cast<std::int32_t>(ms), kAlias);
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

// --- Moving through the playlist ---------------------------------------------------------------

void PlayerController::moveThroughList(int index) {
    select(index);
    if (index >= 0 && index < count()) s_.currentMp3 = s_.fileList[static_cast<std::size_t>(index)];
    play();
}

double PlayerController::nextRandom() {
    // minstd values lie in [1, 2^31 - 2]: map them onto [0, 1).
    return static_cast<double>(random_() - random_.min()) / static_cast<double>(random_.max() - random_.min() + 1);
}

void PlayerController::back() {
    s_.vornIsPaused = kFalse;
    int i = selected_;
    if (i == -1) {
        emit changed();
        return;
    }
    i = i - 1 < 0 ? 0 : i - 1;
    moveThroughList(i);
}

void PlayerController::forward() {
    s_.vornIsPaused = kFalse;
    int i = selected_;
    if (i == -1) {
        emit changed();
        return;
    }
    const int n = count();
    if (i + 1 >= n) {
        i = 0;  // wraps before the random pick is considered
    } else if (s_.bRandom == kTrue) {
        // The pick a gapless cue drew already, so that what plays is what Forward picks.
        const double r = peekedRandom_ ? *peekedRandom_ : nextRandom();
        peekedRandom_.reset();
        i = static_cast<int>(std::floor(r * n - 1)) + 1;
    } else {
        i = i + 1;
    }
    moveThroughList(i);
}

void PlayerController::setRandom(bool on) {
    cancelCue();
    s_.bRandom = Module1::toFlag(on);
    emit changed();
}

void PlayerController::playSelected() {
    s_.vornIsPaused = kFalse;  // the chosen entry plays, not a paused track
    const int i = selected_;
    if (i >= 0 && i < count()) s_.currentMp3 = s_.fileList[static_cast<std::size_t>(i)];
    play();
}

// --- Adding files ------------------------------------------------------------------------------------

void PlayerController::openPath(const std::string& path, const std::string& name) {
    if (Module1::upperExt(name.empty() ? path : name) == "M3U") {
        openWinampPlaylist(path);
        return;
    }
    appendEntries({path});
    s_.vornIsPaused = kFalse;  // the chosen file plays, not a paused one
    startOpened(path);
}

void PlayerController::startOpened(const std::string& path) {
    cancelCue();
    // One track at a time: the other engine stops first. The Open button loads a module
    // into the instance there is (the plug-in stops what it played).
    bool ok;
    std::string why;
    if (!Module1::isMciKind(path)) {
        media_.mciStopClose(kAlias);
        mod_.modLoadPlay(path);
        ok = mod_.modLastLoad() == 1;
        why = Module1::isModKind(path) ? mod_.modLastErrorText() : "not a kind of file the player plays";
        if (why.empty()) why = "neither module player can read it";
    } else {
        if (mod_.bModCreated == kTrue) mod_.modStopDestroy();
        media_.mciStopClose(kAlias);
        media_.mciPlayFile(path, kAlias);
        ok = media_.mciLastError() == 0;
        why = media_.mciLastErrorText();
        if (why.empty()) why = CommonMedia::mciGetErrorString(media_.mciLastError());
    }
    s_.currentMp3 = path;
    stamp_ = ok ? stampOf(path) : std::nullopt;
    lastStartFailed_ = !ok;
    emit trackStarted();
    emit changed();
    if (!ok) trackFailed(path, why);
    else maybeArmCue();
}

void PlayerController::openInTurn(const std::string& path) {
    if (Module1::upperExt(path) == "M3U") {
        burstIndex_ = -1;
        openPath(path);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool burst = burstIndex_ >= 0 && burstIndex_ < count() && now - lastOutsideOpen_ < kBurstWindow &&
                       s_.fileList[static_cast<std::size_t>(burstIndex_)] == s_.currentMp3 && !lastStartFailed_;
    lastOutsideOpen_ = now;
    if (!burst) {
        openPath(path);
        burstIndex_ = count() - 1;
        return;
    }
    // Behind the burst's first file: added, and the advance goes on through them from it.
    appendEntries({path});
    if (selected_ != burstIndex_) select(burstIndex_);
    if (s_.vornIsPaused == kFalse) s_.modPlaying = kTrue;
    emit changed();
    maybeArmCue();
}

// --- Gapless ----------------------------------------------------------------------------------------

int PlayerController::nextIndex() {
    // Forward's rule from the selected entry; a random pick is drawn now and kept for it.
    const int i = selected_, n = count();
    if (i < 0 || n == 0) return -1;
    if (i + 1 >= n) return 0;
    if (s_.bRandom != kTrue) return i + 1;
    if (!peekedRandom_) peekedRandom_ = nextRandom();
    return static_cast<int>(std::floor(*peekedRandom_ * n - 1)) + 1;
}

void PlayerController::maybeArmCue() {
    if (!chain_ || cue_ || s_.modPlaying != kTrue || s_.vornIsPaused != kFalse || selected_ < 0 || lastStartFailed_)
        return;
    const bool mci = Module1::isMciKind(s_.currentMp3);
    if (!mci && !Module1::isModKind(s_.currentMp3)) return;
    const std::int64_t length = lengthMs();
    if (length <= 0 || length - positionMs() > kCueAheadMs) return;
    if (!isPlaying()) return;  // ended already: the plain advance does it
    armCue();
}

void PlayerController::armCue() {
    const int index = nextIndex();
    if (index < 0) return;
    const std::string path = s_.fileList[static_cast<std::size_t>(index)];
    // What cannot open is left to the plain advance, which tells why and skips it.
    if (fileProblem(path)) return;
    const bool endingMci = Module1::isMciKind(s_.currentMp3);
    const std::uint64_t endingId = endingMci ? media_.mciGetTrackId(kAlias) : mod_.modGetTrackId();
    if (endingId == 0) return;
    Cue cue{path, index, Module1::isMciKind(path), endingId, 0};
    if (cue.mci) {
        if (media_.mciOpenCue(path, kCueAlias) != 0) return;
        cue.nextId = media_.mciGetTrackId(kCueAlias);
    } else if (Module1::isModKind(path)) {
        if (mod_.modCueLoad(path) == 1) cue.nextId = mod_.modGetCueTrackId();
    }
    if (cue.nextId == 0 || !chain_->chain(endingId, cue.nextId)) {
        if (cue.mci) media_.mciStopClose(kCueAlias);
        else mod_.modDropCue();
        return;
    }
    cue_ = cue;
}

void PlayerController::cancelCue() {
    if (!cue_) return;
    chain_->unchain(cue_->endingId);
    if (cue_->mci) media_.mciStopClose(kCueAlias);
    else mod_.modDropCue();
    cue_.reset();
}

bool PlayerController::takeCueIfStarted() {
    if (!cue_ || !chain_->chainStarted(cue_->nextId)) return false;
    const Cue cue = *cue_;
    cue_.reset();
    // The ended track goes; the cued one becomes the engine's current track.
    const bool endedMci = Module1::isMciKind(s_.currentMp3);
    if (endedMci && !cue.mci) media_.mciStopClose(kAlias);
    if (!endedMci && cue.mci) mod_.modStopDestroy();
    if (cue.mci) media_.mciTakeCue(kCueAlias, kAlias);
    else mod_.modTakeCue();
    takingCue_ = true;
    select(cue.index);
    takingCue_ = false;
    s_.currentMp3 = cue.path;
    s_.vornIsPaused = kFalse;
    peekedRandom_.reset();  // Forward's pick is used up: this is it
    stamp_ = stampOf(cue.path);
    failuresInRow_ = 0;
    lastStartFailed_ = false;
    emit trackStarted();
    emit changed();
    maybeArmCue();
    return true;
}

}  // namespace zet::playback
