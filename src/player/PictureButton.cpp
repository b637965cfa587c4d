#include "PictureButton.h"

#include <QPainter>

PictureButton::PictureButton(const QString& picture, QWidget* parent)
    : QAbstractButton(parent), picture_(picture), face_(QColor(0x14, 0x17, 0x1b)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PictureButton::setCheckedPicture(const QString& picture) {
    checkedPicture_ = QPixmap(picture);
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), face_);
    const bool down = isDown() || (isCheckable() && isChecked());
    const QPixmap& pic = (isChecked() && !checkedPicture_.isNull()) ? checkedPicture_ : picture_;
    // The picture is centred and clipped by the face; pressed, it sinks by a pixel.
    const QSizeF size = pic.deviceIndependentSize();
    QPointF at((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
    if (isDown()) at += QPointF(1, 1);
    p.drawPixmap(at, pic);
    if (hover_ && !isDown()) p.fillRect(rect(), QColor(255, 255, 255, 28));
    if (down) p.fillRect(rect(), QColor(0, 0, 0, isDown() ? 70 : 30));
    if (hasFocus()) {
        p.setPen(QPen(QColor(0x4f, 0xd8, 0xe8, 150), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
