// Gapless playback: the entry the advance would play next is opened ahead and chained
// behind the current track in the output, which starts it on the frame after the last one;
// the controller takes it as current as soon as the output has started it.
#include <cmath>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "PlayerController.h"

namespace zet::playback {

using Module1::kFalse;
using Module1::kTrue;

namespace {
const std::string kAlias = "defDevice";
const std::string kCueAlias = "cueDevice";  // the next track, read ahead for a gapless start
}  // namespace

// --- Gapless ----------------------------------------------------------------------------------------

int PlayerController::nextIndex(bool& randomPick) {
    // The advance's rule from the selected entry; a random pick is drawn now and kept for it.
    randomPick = false;
    const int i = selected_, n = count();
    if (i < 0 || n == 0) return -1;
    if (selectionIsGap_) return i;
    if (i + 1 >= n) return loop_ == Loop::None ? -1 : 0;
    if (s_.bRandom != kTrue) return i + 1;
    if (!peekedRandom_) peekedRandom_ = nextRandom();
    randomPick = true;
    return static_cast<int>(std::floor(*peekedRandom_ * n - 1)) + 1;
}

void PlayerController::maybeArmCue() {
    if (!chain_ || cue_ || s_.modPlaying != kTrue || selected_ < 0) return;
    if (phase() != Phase::Playing && phase() != Phase::Starting) return;
    const bool mci = onDevice(s_.currentMp3);
    if (!mci && !onModulePlayer(s_.currentMp3)) return;
    const std::int64_t length = engineLengthMs();
    if (length <= 0 || length - enginePositionMs() > kCueAheadMs) return;
    const bool sounding = mci ? media_.mciIsNotStopped(kAlias) == kTrue : mod_.modIsPlaying() == kTrue;
    if (!sounding) return;  // ended already: the plain advance does it
    armCue();
}

void PlayerController::armCue() {
    bool randomPick = false;
    const int index = nextIndex(randomPick);
    if (index < 0) return;
    const std::string path = s_.fileList[static_cast<std::size_t>(index)];
    // What cannot open is left to the plain advance, which tells why and skips it; a stream
    // is never cued (it buffers when it starts, and has no frame to join at).
    if (isStream(path) || fileProblem(path)) return;
    const bool endingMci = onDevice(s_.currentMp3);
    const std::uint64_t endingId = endingMci ? media_.mciGetTrackId(kAlias) : mod_.modGetTrackId();
    if (endingId == 0) return;
    Cue cue{path, index, onDevice(path), endingId, 0, randomPick};
    if (cue.mci) {
        if (media_.mciOpenCue(path, kCueAlias) != 0) return;
        cue.nextId = media_.mciGetTrackId(kCueAlias);
    } else if (onModulePlayer(path)) {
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
    // Too late when the output has started it already: then it is the current track.
    if (!chain_->unchain(cue_->endingId) && takeCueIfStarted()) return;
    if (cue_->mci) media_.mciStopClose(kCueAlias);
    else mod_.modDropCue();
    cue_.reset();
}

bool PlayerController::takeCueIfStarted() {
    if (!cue_ || !chain_->chainStarted(cue_->nextId)) return false;
    const Cue cue = *cue_;
    cue_.reset();
    // The ended track goes; the cued one becomes the engine's current track.
    const bool endedMci = onDevice(s_.currentMp3);
    if (endedMci && !cue.mci) media_.mciStopClose(kAlias);
    if (!endedMci && cue.mci) mod_.modStopDestroy();
    if (cue.mci) media_.mciTakeCue(kCueAlias, kAlias);
    else mod_.modTakeCue();
    if (selected_ != cue.index || selectionIsGap_) {
        selected_ = cue.index;
        selectionIsGap_ = false;
        emit selectionChanged(cue.index);
    }
    s_.currentMp3 = cue.path;
    s_.vornIsPaused = kFalse;
    s_.phase = Phase::Playing;
    if (cue.randomPick) peekedRandom_.reset();  // Forward's pick is used up: this is it
    stamp_ = stampOf(cue.path);
    endedLengthMs_ = 0;
    failuresInRow_ = 0;
    emit trackStarted();
    emit changed();
    return true;
}

}  // namespace zet::playback
