// A button that shows a 32 x 32 picture centred in a smaller face, so only the middle
// of the picture shows; pressed and hovered states are drawn over it. As a toggle it
// can show a second picture while it is down. The pictures are loaded for the screen's
// density when first painted and again when it changes (UI thread only).
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PictureButton(const QString& picture, QWidget* parent = nullptr);
    void setCheckedPicture(const QString& picture);
    void setFaceColor(const QColor& color) { face_ = color; update(); }
    QSize sizeHint() const override { return {17, 17}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { hover_ = true; update(); }
    void leaveEvent(QEvent*) override { hover_ = false; update(); }

private:
    QString picturePath_, checkedPath_;
    QPixmap picture_;
    QPixmap checkedPicture_;
    qreal ratio_ = 0;  // the device pixel ratio the pictures were loaded for
    QColor face_;
    bool hover_ = false;
};
