/*
 * Paints the button itself in layers: the face colour, the picture for the current state, hover or
 * press shading, and a dotted frame when it has focus. The pictures are reloaded from the skin
 * only when the device pixel ratio differs from the cached one.
 */
#include "PictureButton.h"

#include <QPainter>
#include <cmath>

#include "Skin.h"

PictureButton::PictureButton(const QString& picture, QWidget* parent)
    : QAbstractButton(parent), picturePath_(picture), face_(QColor(0x14, 0x17, 0x1b)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PictureButton::setCheckedPicture(const QString& picture) {
    checkedPath_ = picture;
    // Zero matches no real ratio, so the next paint reloads both pictures, including the new
    // checked one.
    ratio_ = 0;
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (ratio != ratio_) {
        ratio_ = ratio;
        picture_ = skin::picture(picturePath_, ratio);
        checkedPicture_ = checkedPath_.isEmpty() ? QPixmap() : skin::picture(checkedPath_, ratio);
    }
    QPainter p(this);
    p.fillRect(rect(), face_);
    // A checked toggle is shaded as down but does not sink. Only a real press shifts the picture
    // and gets the darker shade.
    const bool down = isDown() || (isCheckable() && isChecked());
    const QPixmap& pic = (isChecked() && !checkedPicture_.isNull()) ? checkedPicture_ : picture_;
    // The picture is centred and clipped by the face, on whole pixels (a 32 px picture in a
    // 17 px face shows its columns 7 to 23); pressed, it sinks by a pixel.
    const QSizeF size = pic.deviceIndependentSize();
    QPoint at(int(std::ceil((width() - size.width()) / 2.0)), int(std::ceil((height() - size.height()) / 2.0)));
    if (isDown()) at += QPoint(1, 1);
    p.drawPixmap(at, pic);
    if (hover_ && !isDown()) p.fillRect(rect(), QColor(255, 255, 255, 28));
    if (down) p.fillRect(rect(), QColor(0, 0, 0, isDown() ? 70 : 30));
    if (hasFocus()) {
        p.setPen(QPen(QColor(0x4f, 0xd8, 0xe8, 150), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
