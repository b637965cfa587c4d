// Colours of the skin (scripts/make-artwork draws the pictures in the same ones), and the
// skin's pictures at the screen's density. Used on the UI thread only (pictures are
// QPixmaps).
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace skin {
inline const QColor kAccent{0x34, 0xd6, 0xe6};     // lit cyan
inline const QColor kAccentDim{0x1b, 0x6e, 0x78};  // cyan, unlit
inline const QColor kText{0xe6, 0xf2, 0xf4};       // light text, peak caps
inline const QColor kWell{0x0c, 0x1c, 0x20};       // faint guide lines on black

// The picture at `path` (":/skin/play.png") for a screen of `ratio` device pixels to the
// pixel: the 1x drawing at 1 and below, the 2x one ("play@2x.png", drawn at twice the
// size) at 2, and for any other ratio the 2x drawing brought smoothly to the screen's own
// pixels, so that no part of it is doubled and another not. The logical size stays the
// 1x drawing's.
inline QPixmap picture(const QString& path, qreal ratio) {
    if (ratio <= 1.0) return QPixmap(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    QPixmap twice(path.left(dot) + QStringLiteral("@2x") + path.mid(dot));
    if (twice.isNull()) return QPixmap(path);
    twice.setDevicePixelRatio(2.0);
    if (qFuzzyCompare(ratio, 2.0)) {
        twice.setDevicePixelRatio(ratio);
        return twice;
    }
    const QSizeF logical = twice.deviceIndependentSize();
    QPixmap fitted = twice.scaled(QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    return fitted;
}
}  // namespace skin
