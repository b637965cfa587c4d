#include "TimeLabel.h"

#include <QPainter>

namespace {
// Cells of the digit strip "0123456789:", in pixels.
constexpr int kDigitW = 6, kDigitH = 11, kColonW = 3;
}  // namespace

TimeLabel::TimeLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), digits_(QStringLiteral(":/skin/time-digits.png")) {}

void TimeLabel::paintEvent(QPaintEvent* event) {
    const QString t = text();
    int width = 0;
    for (QChar c : t) {
        if (c.isDigit() && c.unicode() < 128) width += kDigitW;
        else if (c == QLatin1Char(':')) width += kColonW;
        else return QLabel::paintEvent(event);
    }
    QPainter p(this);
    int x = (this->width() - width) / 2;
    const int y = (height() - kDigitH) / 2;
    for (QChar c : t) {
        const bool colon = c == QLatin1Char(':');
        const int src = colon ? 10 * kDigitW : (c.unicode() - '0') * kDigitW;
        const int w = colon ? kColonW : kDigitW;
        p.drawPixmap(QPoint(x, y), digits_, QRect(src, 0, w, kDigitH));
        x += w;
    }
}
