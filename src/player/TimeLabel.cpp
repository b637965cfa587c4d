#include "TimeLabel.h"

#include <QPainter>

namespace {
// Cells of the digit strip "0123456789:", in pixels; the minus (time left) is drawn
// as a lone middle segment in the strip's own white with its cyan glow.
constexpr int kDigitW = 6, kDigitH = 11, kColonW = 3, kMinusW = 5;

void drawMinus(QPainter& p, int x, int y) {
    p.fillRect(QRect(x, y + 4, 5, 3), QColor(0x34, 0xd6, 0xe6, 70));
    p.fillRect(QRect(x + 1, y + 5, 3, 1), Qt::white);
}
}  // namespace

TimeLabel::TimeLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), digits_(QStringLiteral(":/skin/time-digits.png")) {}

void TimeLabel::paintEvent(QPaintEvent* event) {
    const QString t = text();
    int width = 0;
    for (QChar c : t) {
        if (c.isDigit() && c.unicode() < 128) width += kDigitW;
        else if (c == QLatin1Char(':')) width += kColonW;
        else if (c == QLatin1Char('-')) width += kMinusW;
        else return QLabel::paintEvent(event);
    }
    QPainter p(this);
    int x = (this->width() - width) / 2;
    const int y = (height() - kDigitH) / 2;
    for (QChar c : t) {
        if (c == QLatin1Char('-')) {
            drawMinus(p, x, y);
            x += kMinusW;
            continue;
        }
        const bool colon = c == QLatin1Char(':');
        const int src = colon ? 10 * kDigitW : (c.unicode() - '0') * kDigitW;
        const int w = colon ? kColonW : kDigitW;
        p.drawPixmap(QPoint(x, y), digits_, QRect(src, 0, w, kDigitH));
        x += w;
    }
}
