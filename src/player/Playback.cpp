// The transport and list handlers of the window: each one is its control's name and runs
// the controller's logic for it. The bar's handshake (bIgnore) and the list box's
// selection are the window's own; the controller tells what to show through its signals.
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

// The entry the list box shows selected; -1 when none (one at most: single selection).
int shownSelection(const QListView& list) {
    const QModelIndexList rows = list.selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace

// --- Play, Pause, Stop ----------------------------------------------------------------

void mp3player::play_Click() { controller_->play(); }
void mp3player::Command5_Click() { controller_->pause(); }
void mp3player::Command2_Click() { controller_->stop(); }
void mp3player::playSong(const std::string& file) { controller_->playSong(file); }
void mp3player::stopMusic() { controller_->stopMusic(); }

// --- Position bar and tick --------------------------------------------------------------

void mp3player::setPosFromPlayer(int percent) {
    // Never while the user holds the thumb; the change this raises is the player's own
    // and seeks nothing.
    if (pos->isSliderDown() || percent < pos->minimum() || percent > pos->maximum()) return;
    bIgnore = kTrue;
    pos->setValue(percent);
    bIgnore = kFalse;
}

void mp3player::Timer1_Timer() { controller_->tick(); }

void mp3player::pos_Change() { controller_->barMoved(pos->value()); }

bool mp3player::playedPercent(double& percent) {
    const auto& state = controller_->state();
    std::int64_t position = 0, length = 0;
    if (Module1::isMciKind(state.currentMp3)) {
        if (state.vornIsPaused != kFalse) return false;  // the device is closed while paused
        length = media_.mciGetLength(kAlias);
        position = media_.mciGetPosition(kAlias);
    } else if (Module1::isModKind(state.currentMp3)) {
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
    if (controller_->state().currentMp3.empty()) return;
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

int mp3player::selectedIndex() const { return controller_->selectedIndex(); }

void mp3player::selectIndex(int index) { controller_->select(index); }

void mp3player::showSelection(int index) {
    // The controller answering the list box's own change (a click, a key) finds it shown
    // already: the list box is left alone, in the middle of its mouse or key handling.
    if (index == shownSelection(*playlist)) return;
    showingSelection_ = true;
    playlist->setCurrentIndex(index >= 0 ? playlist->model()->index(index, 0) : QModelIndex());
    showingSelection_ = false;
}

void mp3player::listSelectionChanged() {
    if (showingSelection_) return;
    // The selection itself, not the current entry: a click moves the current entry first
    // and selects it after, and a Ctrl+click or Ctrl+arrow leaves them apart. What shows
    // selected is what Enter, Delete and a double-click act on.
    controller_->select(shownSelection(*playlist));
}

void mp3player::Command4_Click() { controller_->back(); }
void mp3player::Command6_Click() { controller_->forward(); }
void mp3player::Check1_Click() { controller_->setRandom(Check1->isChecked()); }
void mp3player::playlist_DblClick() { controller_->playSelected(); }

void mp3player::playlistEmptyArea_DblClick() {
    // No entry was chosen: Play on the current track as it is, so it starts again, or a
    // pending pause resumes.
    controller_->play();
}

void mp3player::watchListEmptyArea() {
    new EmptyAreaDoubleClick(playlist, [this] { playlistEmptyArea_DblClick(); });
}
