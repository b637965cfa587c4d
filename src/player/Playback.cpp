// The transport and list handlers of the window: each one is its control's name and runs
// the controller's logic for it. The bar's handshake (bIgnore) and the list box's
// selection are the window's own; the controller tells what to show through its signals.
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <functional>

#include "PictureButton.h"
#include "PlayerFace.h"
#include "mp3player.h"

using Module1::kFalse;
using Module1::kTrue;

namespace {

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

// --- Moving through the playlist --------------------------------------------------------------

int mp3player::selectedIndex() const { return controller_->selectedIndex(); }

void mp3player::selectIndex(int index) { controller_->select(index); }

void mp3player::showSelection(int index) {
    showingSelection_ = true;
    playlist->setCurrentIndex(index >= 0 ? playlist->model()->index(index, 0) : QModelIndex());
    showingSelection_ = false;
}

void mp3player::listSelectionChanged() {
    if (showingSelection_) return;
    // The selected entry is the current one while it is selected (a Ctrl+click can
    // deselect it and leave it current).
    const QModelIndex current = playlist->currentIndex();
    const bool selected = current.isValid() && playlist->selectionModel()->isSelected(current);
    controller_->select(selected ? current.row() : -1);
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
