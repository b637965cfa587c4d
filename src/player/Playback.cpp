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

void mp3player::pos_Step(int action) {
    int direction = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd: direction = 1; break;
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub: direction = -1; break;
    default: return;
    }
    if (controller_->state().currentMp3.empty()) return;
    // A step is one percent of the track from where it is heard, to the millisecond. The bar
    // shows whole percents and may be up to a second behind the track: a step from its own
    // value would land before the place already played, or fall short by the part of a
    // percent it does not show (three steps while paused moved 7.8 s of a 300 s track, not 9).
    const zet::playback::NowPlaying now = controller_->now();
    if (now.lengthMs <= 0) return;
    const std::int64_t stepMs = now.lengthMs * pos->singleStep() / 100;
    const std::int64_t to = std::clamp<std::int64_t>(now.positionMs + direction * stepMs, 0, now.lengthMs);
    // The bar's own change that follows this seeks nothing; the seek is the exact one, and
    // the controller's answer moves the bar.
    pos->setSliderPosition(pos->value());
    controller_->seekMs(to);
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
