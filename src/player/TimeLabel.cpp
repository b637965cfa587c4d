#include "TimeLabel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Skin.h"

namespace {
// A digit is 5 x 9 pixels in a 6 x 11 cell with a pixel of room at the top; the colon's
// cell is 3 wide, the minus's (a lone middle segment) 5.
constexpr int kDigitW = 6, kDigitH = 11, kColonW = 3, kMinusW = 5;
constexpr int kColon = 10, kMinus = 11;  // glyph numbers after the digits

// Segments a b c d e f g (bit 0 is a) of "0".."9".
constexpr std::array<int, 10> kSegments{0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

int glyphOf(QChar c) {
    if (c.unicode() >= '0' && c.unicode() <= '9') return c.unicode() - '0';
    if (c == QLatin1Char(':')) return kColon;
    if (c == QLatin1Char('-')) return kMinus;
    return -1;
}

// White rectangles on transparent, then a glow under them: the lit pixels blurred
// (a Gaussian of 0.8 px), in cyan at 45 % of their strength.
QImage glowing(int width, int height, qreal ratio, const std::vector<QRect>& lit) {
    std::vector<float> mask(std::size_t(width * height), 0.0f);
    for (const QRect& r : lit)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) mask[std::size_t(y * width + x)] = 1.0f;
    const double sigma = 0.8 * ratio;
    const int reach = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * reach + 1));
    float sum = 0;
    for (int i = -reach; i <= reach; ++i) sum += kernel[std::size_t(i + reach)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& k : kernel) k /= sum;
    const auto blur = [&](const std::vector<float>& in, int dx, int dy) {
        std::vector<float> out(in.size(), 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float v = 0;
                for (int i = -reach; i <= reach; ++i) {
                    const int sx = x + i * dx, sy = y + i * dy;
                    if (sx >= 0 && sx < width && sy >= 0 && sy < height)
                        v += kernel[std::size_t(i + reach)] * in[std::size_t(sy * width + sx)];
                }
                out[std::size_t(y * width + x)] = v;
            }
        return out;
    };
    const std::vector<float> glow = blur(blur(mask, 1, 0), 0, 1);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const QColor cyan = skin::kAccent;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y * width + x);
            const int a = mask[i] > 0 ? 255 : std::clamp(int(std::lround(glow[i] * 0.45f * 255)), 0, 255);
            line[x] = mask[i] > 0 ? qRgba(255, 255, 255, 255)
                                  : qPremultiply(qRgba(cyan.red(), cyan.green(), cyan.blue(), a));
        }
    }
    return image;
}
}  // namespace

std::array<QImage, 12> TimeLabel::drawGlyphs(qreal ratio) {
    // Every line of the 1x design starts on the device pixel nearest its own start and is
    // `t` device pixels wide, so all strokes come out alike however the scale falls.
    const auto at = [ratio](int v) { return int(std::lround(v * ratio)); };
    const int t = std::max(1, int(std::lround(ratio)));
    const int left = at(0), right = at(4), top = at(1), middle = at(5), bottom = at(9);
    const int h = at(kDigitH);
    std::array<QImage, 12> glyphs;
    for (int digit = 0; digit < 10; ++digit) {
        const int on = kSegments[std::size_t(digit)];
        std::vector<QRect> lit;
        const auto across = [&](int bit, int y) {
            if (on & (1 << bit)) lit.emplace_back(QPoint(left + t, y), QPoint(right - 1, y + t - 1));
        };
        const auto down = [&](int bit, int x, int y0, int y1) {
            if (on & (1 << bit)) lit.emplace_back(QPoint(x, y0), QPoint(x + t - 1, y1 - 1));
        };
        across(0, top);
        down(1, right, top + t, middle);
        down(2, right, middle + t, bottom);
        across(3, bottom);
        down(4, left, middle + t, bottom);
        down(5, left, top + t, middle);
        across(6, middle);
        glyphs[std::size_t(digit)] = glowing(at(kDigitW), h, ratio, lit);
    }
    glyphs[kColon] = glowing(at(kColonW), h, ratio,
                             {QRect(at(1), at(3), t, t), QRect(at(1), at(7), t, t)});
    glyphs[kMinus] = glowing(at(kMinusW), h, ratio, {QRect(QPoint(at(1), middle), QPoint(at(4) - 1, middle + t - 1))});
    return glyphs;
}

TimeLabel::TimeLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TimeLabel::paintEvent(QPaintEvent* event) {
    const QString t = text();
    for (QChar c : t)
        if (glyphOf(c) < 0) return QLabel::paintEvent(event);
    const qreal ratio = devicePixelRatioF();
    if (ratio != ratio_) {
        glyphs_ = drawGlyphs(ratio);
        ratio_ = ratio;
    }
    int width = 0;
    for (QChar c : t) width += glyphs_[std::size_t(glyphOf(c))].width();
    // Laid out in device pixels, centred in the label.
    QPainter p(this);
    p.scale(1 / ratio, 1 / ratio);
    int x = (int(std::lround(this->width() * ratio)) - width) / 2;
    const int y = (int(std::lround(height() * ratio)) - glyphs_[0].height()) / 2;
    for (QChar c : t) {
        const QImage& glyph = glyphs_[std::size_t(glyphOf(c))];
        p.drawImage(QPoint(x, y), glyph);
        x += glyph.width();
    }
}
