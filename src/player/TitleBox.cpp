/*
 * TitleView paints a black strip inside the title box that shows the volume (text over a filled
 * bar), a one-off note, or the track's title, in that order of precedence. showVolume and showNote
 * each clear the other, and hideVolume clears both. A title wider than room() scrolls to its end
 * and back, pausing at each end. The scrolling is driven only by advance() calls with elapsed
 * seconds.
 */
#include "TitleBox.h"

#include <QFontMetrics>
#include <QFrame>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Skin.h"

TitleView::TitleView(QWidget* box) : QWidget(box) {
    // Inside the box's frame (a plain widget has none).
    auto* frame = qobject_cast<QFrame*>(box);
    setGeometry(frame ? frame->contentsRect() : box->rect());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent fills the whole rect black before drawing, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    font_ = QFont(QStringLiteral("DejaVu Sans"));
    font_.setStyleHint(QFont::SansSerif);
    font_.setPixelSize(10);
}

void TitleView::setTitle(const QString& title) {
    title_ = title;
    // The width is measured once here, so scrolls() and paintEvent need not measure the title
    // again.
    titleWidth_ = QFontMetrics(font_).horizontalAdvance(title_);
    rewind();
}

void TitleView::showVolume(int percent) {
    volume_ = percent;
    note_.clear();
    update();
}

void TitleView::showNote(const QString& note) {
    volume_ = -1;
    note_ = note;
    update();
}

void TitleView::hideVolume() {
    volume_ = -1;
    note_.clear();
    update();
}

bool TitleView::scrolls() const { return titleWidth_ > room(); }

void TitleView::rewind() {
    offset_ = 0.0;
    pauseLeft_ = kPause;
    direction_ = 1;
    update();
}

// Time goes first to any pause left, then to moving toward the current end. For a 150 px title in
// 100 px of room, the travel is 150 - 100 = 50 px.
void TitleView::advance(double seconds) {
    if (!scrolls()) return;
    const double end = titleWidth_ - room();
    const double before = offset_;
    while (seconds > 0) {
        if (pauseLeft_ > 0) {
            const double t = std::min(seconds, pauseLeft_);
            pauseLeft_ -= t;
            seconds -= t;
            continue;
        }
        const double target = direction_ > 0 ? end : 0.0;
        const double t = std::min(seconds, std::abs(target - offset_) / kSpeed);
        offset_ += direction_ * kSpeed * t;
        seconds -= t;
        // Snapping within a tiny tolerance lets rounding in the division still land exactly on the
        // end.
        if (std::abs(target - offset_) < 1e-9) {
            offset_ = target;
            direction_ = -direction_;
            pauseLeft_ = kPause;
        }
    }
    // Repaint only when the title moved by a whole pixel.
    if (std::lround(before) != std::lround(offset_)) update();
}

void TitleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    if (volume_ >= 0) {
        // "Volume 75%" over a thin bar that fills with the volume.
        p.setPen(skin::kText);
        const QRect textBox(0, 2, width(), fm.height());
        p.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Volume %1%").arg(volume_));
        const QRect track(kMargin + 4, height() - 8, width() - 2 * (kMargin + 4), 3);
        p.fillRect(track, skin::kWell);
        // The fill is proportional: on an 80 px track, 75 % gives 80 * 75 / 100 = 60 px.
        p.fillRect(QRect(track.left(), track.top(), track.width() * volume_ / 100, track.height()), skin::kAccent);
        return;
    }
    if (!note_.isEmpty()) {
        p.setPen(skin::kText);
        p.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, note_);
        return;
    }
    if (title_.isEmpty()) return;
    p.setPen(skin::kAccent);
    // The clip keeps scrolled text out of the margins on both sides.
    p.setClipRect(QRect(kMargin, 0, room(), height()));
    const int y = (height() - fm.height()) / 2 + fm.ascent();
    const int x = scrolls() ? kMargin - static_cast<int>(std::lround(offset_)) : kMargin + (room() - titleWidth_) / 2;
    p.drawText(x, y, title_);
}
