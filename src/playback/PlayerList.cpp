// The playlist store, moving through it (Back, Forward, random order, the gap a removed
// entry leaves) and adding files (the Open button's file, files from outside): transitions
// of the controller's machine, reached through dispatch() only.
#include <QString>
#include <algorithm>
#include <cmath>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "M3uFile.h"
#include "PlayerController.h"
#include "SoundKinds.h"

namespace zet::playback {

using Module1::kFalse;
using Module1::kTrue;

namespace {
const std::string kAlias = "defDevice";
}  // namespace

// --- The playlist store --------------------------------------------------------------------

void PlayerController::doSelect(int index) {
    if (index < 0 || index >= count()) index = -1;
    const bool wasGap = selectionIsGap_;
    selectionIsGap_ = false;
    if (index == selected_ && !wasGap) return;
    cancelCue();  // Forward now starts from elsewhere (a click on a gap's entry too)
    if (index == selected_) return;
    selected_ = index;
    emit selectionChanged(index);
}

void PlayerController::doAppend(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    cancelCue();  // what follows the last entry changes
    const int first = count();
    s_.fileList.insert(s_.fileList.end(), paths.begin(), paths.end());
    s_.clist = static_cast<std::int32_t>(s_.fileList.size());
    emit entriesAppended(first, static_cast<int>(paths.size()));
    emit changed();
}

void PlayerController::doReplace(std::vector<std::string> paths) {
    cancelCue();
    s_.fileList = std::move(paths);
    s_.clist = static_cast<std::int32_t>(s_.fileList.size());
    selected_ = -1;
    selectionIsGap_ = false;
    burstIndex_ = -1;
    failuresInRow_ = 0;
    emit entriesReplaced();
    emit selectionChanged(-1);
    emit changed();
}

void PlayerController::doRemove(const std::vector<int>& rows) {
    std::vector<bool> gone(s_.fileList.size(), false);
    int removed = 0;
    for (int r : rows)
        if (r >= 0 && r < count() && !gone[static_cast<std::size_t>(r)]) gone[static_cast<std::size_t>(r)] = true, ++removed;
    if (removed == 0) return;
    cancelCue();
    std::vector<std::string> kept;
    int newSelected = -1;
    bool gap = false;
    int newBurst = -1;
    for (int i = 0; i < count(); ++i) {
        const bool g = gone[static_cast<std::size_t>(i)];
        if (i == selected_) {
            // The selected entry: kept, it stays selected; removed, the selection stands on
            // the entry that followed it.
            newSelected = static_cast<int>(kept.size());
            gap = g;
        }
        if (i == burstIndex_ && !g) newBurst = static_cast<int>(kept.size());
        if (!g) kept.push_back(s_.fileList[static_cast<std::size_t>(i)]);
    }
    const int n = static_cast<int>(kept.size());
    if (gap && newSelected >= n) {
        // The removed ran to the end: the new last entry is selected, and what follows it
        // is what followed the removed (the first entry, or the end).
        newSelected = n - 1;
        gap = false;
    }
    s_.fileList = std::move(kept);
    s_.clist = static_cast<std::int32_t>(n);
    burstIndex_ = newBurst;
    selected_ = newSelected;
    selectionIsGap_ = gap;
    emit entriesReplaced();
    emit selectionChanged(selected_);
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

// --- Moving through the playlist ---------------------------------------------------------------

void PlayerController::moveThroughList(int index) {
    doSelect(index);
    if (index >= 0 && index < count()) s_.currentMp3 = s_.fileList[static_cast<std::size_t>(index)];
    startCurrent();
}

double PlayerController::nextRandom() {
    // minstd values lie in [1, 2^31 - 2]: map them onto [0, 1).
    return static_cast<double>(random_() - random_.min()) / static_cast<double>(random_.max() - random_.min() + 1);
}

void PlayerController::clearPause() {
    // A pending pause given up without a resume: the paused track is not heard any more.
    if (s_.vornIsPaused == kFalse) return;
    s_.vornIsPaused = kFalse;
    s_.phase = Phase::Stopped;
}

void PlayerController::doBack() {
    clearPause();
    int i = selected_;
    if (i == -1) {
        emit changed();
        return;
    }
    // From a removed entry's gap, the one before the gap.
    i = i - 1 < 0 ? 0 : i - 1;
    moveThroughList(i);
}

void PlayerController::doForward(bool byAdvance) {
    clearPause();
    int i = selected_;
    if (i == -1) {
        emit changed();
        return;
    }
    const int n = count();
    if (selectionIsGap_) {
        // The selected entry was taken out: the one that followed it is next.
    } else if (i + 1 >= n) {
        if (byAdvance && loop_ == Loop::None) {
            // The end of the list, and the list does not loop: the advance stops here.
            s_.modPlaying = kFalse;
            emit changed();
            return;
        }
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

// --- Adding files ------------------------------------------------------------------------------------

void PlayerController::doOpenPath(const std::string& path, const std::string& name) {
    // Any playlist file (M3U, PLS, XSPF, a CUE sheet) replaces the list.
    if (zet::kinds::engineOf(name.empty() ? path : name) == zet::kinds::Engine::Playlist) {
        openWinampPlaylist(path);
        return;
    }
    doAppend({path});
    s_.vornIsPaused = kFalse;  // the chosen file plays, not a paused one
    startOpened(path);
}

void PlayerController::startOpened(const std::string& path) {
    cancelCue();
    // One track at a time: the other engine stops first. The Open button loads a module
    // into the instance there is (the plug-in stops what it played).
    bool ok;
    std::string why;
    if (!onDevice(path)) {
        media_.mciStopClose(kAlias);
        mod_.modLoadPlay(path);
        ok = mod_.modLastLoad() == 1;
        why = onModulePlayer(path) ? mod_.modLastErrorText() : "not a kind of file the player plays";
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
    enterStarted(path, ok, why);
}

void PlayerController::doOpenInTurn(const std::string& path) {
    if (zet::kinds::engineOf(path) == zet::kinds::Engine::Playlist) {
        burstIndex_ = -1;
        doOpenPath(path, {});
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const Phase p = phase();
    const bool burst = burstIndex_ >= 0 && burstIndex_ < count() && now - lastOutsideOpen_ < kBurstWindow &&
                       s_.fileList[static_cast<std::size_t>(burstIndex_)] == s_.currentMp3 &&
                       p != Phase::Failed && p != Phase::Stopped;
    lastOutsideOpen_ = now;
    if (!burst) {
        // One file alone plays as the Open button plays it: once. Files that follow it
        // within the burst's window make the advance go on through them (below).
        doOpenPath(path, {});
        burstIndex_ = count() - 1;
        return;
    }
    // Behind the burst's first file: added, and the advance goes on through them from it.
    doAppend({path});
    if (selected_ != burstIndex_) doSelect(burstIndex_);
    if (s_.vornIsPaused == kFalse) s_.modPlaying = kTrue;
    emit changed();
    maybeArmCue();
}

}  // namespace zet::playback
