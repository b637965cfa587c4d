// Play, Pause, Stop, the position bar, the one-second tick, and moving through the
// playlist. The kind of a track (its extension) decides the engine: the sound device
// for MP3/WAV/MIDI and the other sampled kinds, the module player for tracker modules.
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <functional>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "PictureButton.h"
#include "PlayerFace.h"
#include "mp3player.h"

using Module1::kFalse;
using Module1::kTrue;

namespace {

const std::string kAlias = "defDevice";

// Reports a double-click on the list box's viewport where no entry is (the list box
// itself reports only those on an entry).
class EmptyAreaDoubleClick : public QObject {
public:
    EmptyAreaDoubleClick(QListView* list, std::function<void()> onDoubleClick)
        : QObject(list), list_(list), viewport_(list->viewport()), onDoubleClick_(std::move(onDoubleClick)) {
        viewport_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type first: the viewport also sees events while the list box is destroyed.
        if (event->type() == QEvent::MouseButtonDblClick && watched == viewport_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && !list_->indexAt(mouse->position().toPoint()).isValid())
                onDoubleClick_();
        }
        return false;
    }

private:
    QListView* list_;
    QObject* viewport_;
    std::function<void()> onDoubleClick_;
};

}  // namespace

// --- Play, Pause, Stop ----------------------------------------------------------------

void mp3player::resume() {
    vornIsPaused = kFalse;
    if (Module1::isMciKind(currentMp3)) {
        // Reopens the paused file and goes back to where it was, or to where the user
        // moved the bar meanwhile (a percentage: the length is known once it is open).
        media_.mciPlayFile(pausedMp3, kAlias);
        if (pausedBarPercent >= 0) {
            const std::int64_t length = media_.mciGetLength(kAlias);
            pausedPos = static_cast<std::int32_t>(length * pausedBarPercent / 100);
            pausedBarPercent = -1;
        }
        media_.mciSeekPlay(pausedPos, kAlias);
    } else if (Module1::isModKind(currentMp3)) {
        mod_.modResume();
    }
    face_->resumed();
}

void mp3player::play_Click() {
    if (vornIsPaused != kFalse) {
        // Resuming keeps the track's advance flag as Pause left it.
        resume();
        return;
    }
    modPlaying = kFalse;
    startCurrent();
}

void mp3player::startCurrent() {
    media_.mciStopClose(kAlias);
    mod_.modStopDestroy();
    if (Module1::isMciKind(currentMp3)) {
        media_.mciStopClose(kAlias);
        media_.mciPlayFile(currentMp3, kAlias);
        modPlaying = kTrue;  // advances at its end, like a module track
    } else if (Module1::isModKind(currentMp3)) {
        modPlaying = kTrue;
        mod_.modLoadPlay(currentMp3);
    }
    face_->trackStarted();
}

void mp3player::Command5_Click() {
    if (vornIsPaused != kFalse) {
        resume();
        return;
    }
    pausedPos = media_.mciGetPosition(kAlias);
    pausedMp3 = currentMp3;
    pausedBarPercent = -1;
    media_.mciStopClose(kAlias);
    if (Module1::isModKind(currentMp3)) mod_.modPause();
    vornIsPaused = kTrue;
    face_->paused();
}

void mp3player::Command2_Click() {
    vornIsPaused = kFalse;
    modPlaying = kFalse;
    mod_.modStopDestroy();
    media_.mciStopClose(kAlias);
    face_->stopped();
}

void mp3player::playSong(const std::string& file) {
    vornIsPaused = kFalse;  // the chosen file plays, not a paused one
    currentMp3 = file;
    play_Click();
}

void mp3player::stopMusic() { Command2_Click(); }

// --- Position bar and tick --------------------------------------------------------------

void mp3player::setPosFromPlayer(int percent) {
    // Never while the user holds the thumb; the change this raises is the player's own
    // and seeks nothing.
    if (pos->isSliderDown() || percent < pos->minimum() || percent > pos->maximum()) return;
    bIgnore = kTrue;
    pos->setValue(percent);
    bIgnore = kFalse;
}

void mp3player::Timer1_Timer() {
    if (currentMp3.empty()) return;
    if (Module1::isMciKind(currentMp3)) {
        const std::int32_t length = media_.mciGetLength(kAlias);
        const std::int32_t position = media_.mciGetPosition(kAlias);
        if (length == 0) {
            // A track that did not open has no length: it counts as ended, as a module
            // the plug-in cannot play does, so a broken file does not stop the list.
            if (modPlaying == kTrue && vornIsPaused == kFalse) Command6_Click();
            return;
        }
        const double q = static_cast<double>(position) / static_cast<double>(length);
        setPosFromPlayer(static_cast<int>(std::floor(q * 100.0)));
        // The end of a track: the device stopped by itself at its length.
        if (modPlaying == kTrue && vornIsPaused == kFalse && position >= length &&
            media_.mciIsNotStopped(kAlias) == kFalse)
            Command6_Click();
        return;
    }
    if (!Module1::isModKind(currentMp3)) return;
    setPosFromPlayer(mod_.modGetPercent());
    if (modPlaying != kTrue) return;
    if (vornIsPaused != kFalse) return;  // a paused module has not ended
    if (mod_.modIsPlaying() == kTrue) return;
    mod_.modStopDestroy();
    Command6_Click();
}

void mp3player::pos_Change() {
    if (currentMp3.empty()) return;
    const int value = pos->value();
    if (!Module1::isMciKind(currentMp3)) {
        modPlaying = kTrue;
        mod_.modSetPercent(static_cast<std::int16_t>(value));
    } else if (vornIsPaused != kFalse) {
        // Pause closed the device: the move sets where the track resumes.
        pausedBarPercent = value;
    } else {
        const std::int64_t length = media_.mciGetLength(kAlias);
        media_.mciSeekPlay(static_cast<std::int32_t>(length * value / 100), kAlias);
    }
    face_->seeked();
}

bool mp3player::playedPercent(double& percent) {
    std::int64_t position = 0, length = 0;
    if (Module1::isMciKind(currentMp3)) {
        if (vornIsPaused != kFalse) return false;  // the device is closed while paused
        length = media_.mciGetLength(kAlias);
        position = media_.mciGetPosition(kAlias);
    } else if (Module1::isModKind(currentMp3)) {
        length = mod_.modGetLengthMs();
        position = mod_.modGetPositionMs();
    }
    if (length <= 0) return false;
    percent = std::clamp(100.0 * double(position) / double(length), 0.0, 100.0);
    return true;
}

void mp3player::pos_Step(int action) {
    // The tick moves the bar once a second, so the thumb can sit up to a second behind the
    // track: a step right from it could land before the place already played, a step left
    // after it. Such a step goes from where the track is instead.
    int direction = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd: direction = 1; break;
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub: direction = -1; break;
    default: return;
    }
    if (currentMp3.empty()) return;
    double now = 0;
    if (!playedPercent(now)) return;
    const int proposed = pos->sliderPosition();
    int to = proposed;
    if (direction > 0 && proposed <= now) to = static_cast<int>(std::floor(now)) + 1;
    if (direction < 0 && proposed >= now) to = static_cast<int>(std::ceil(now)) - 1;
    to = std::clamp(to, pos->minimum(), pos->maximum());
    if (to != proposed) pos->setSliderPosition(to);
    // The same value as before raises no change; a step that still moves the track (to
    // the start from a bar at 0, to the end from one at 100) seeks all the same, once.
    if (to == pos->value() && double(to) != now) pos_Change();
}

// --- Moving through the playlist --------------------------------------------------------------

int mp3player::selectedIndex() const {
    const QModelIndex current = playlist->currentIndex();
    if (!current.isValid() || !playlist->selectionModel()->isSelected(current)) return -1;
    return current.row();
}

void mp3player::selectIndex(int index) {
    playlist->setCurrentIndex(playlist->model()->index(index, 0));
}

void mp3player::moveThroughList(int index) {
    selectIndex(index);
    if (index >= 0 && static_cast<std::size_t>(index) < fileList.size()) currentMp3 = fileList[static_cast<std::size_t>(index)];
    play_Click();
}

double mp3player::nextRandom() {
    // minstd values lie in [1, 2^31 - 2]: map them onto [0, 1).
    return static_cast<double>(random_() - random_.min()) / static_cast<double>(random_.max() - random_.min() + 1);
}

void mp3player::Command4_Click() {
    vornIsPaused = kFalse;
    int i = selectedIndex();
    if (i == -1) return;
    i = i - 1 < 0 ? 0 : i - 1;
    moveThroughList(i);
}

void mp3player::Command6_Click() {
    vornIsPaused = kFalse;
    int i = selectedIndex();
    if (i == -1) return;
    const int count = playlist->model()->rowCount();
    if (i + 1 >= count) {
        i = 0;  // wraps before the random pick is considered
    } else if (bRandom == kTrue) {
        const double r = nextRandom();
        i = static_cast<int>(std::floor(r * count - 1)) + 1;
    } else {
        i = i + 1;
    }
    moveThroughList(i);
}

void mp3player::Check1_Click() { bRandom = Module1::toFlag(Check1->isChecked()); }

void mp3player::playlist_DblClick() {
    vornIsPaused = kFalse;  // the chosen entry plays, not a paused track
    const int i = selectedIndex();
    if (i >= 0 && static_cast<std::size_t>(i) < fileList.size()) currentMp3 = fileList[static_cast<std::size_t>(i)];
    play_Click();
}

void mp3player::playlistEmptyArea_DblClick() {
    // No entry was chosen: Play on the current track as it is, so it starts again, or a
    // pending pause resumes.
    play_Click();
}

void mp3player::watchListEmptyArea() {
    new EmptyAreaDoubleClick(playlist, [this] { playlistEmptyArea_DblClick(); });
}
