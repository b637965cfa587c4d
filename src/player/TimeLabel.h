// The play-time label: its text drawn with the skin's seven-segment digits, so the
// window needs no font to show itself (loading the font database is the slowest part
// of starting up). Text other than digits, colons and a minus falls back to the font.
// The digits are drawn on the screen's own pixels at any device pixel ratio, every
// stroke the same whole number of pixels wide; UI thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <array>

class TimeLabel : public QLabel {
    Q_OBJECT
public:
    TimeLabel(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The cells "0".."9", ":" and "-" at `ratio` device pixels to the pixel: white
    // segments with a faint cyan glow, on transparent.
    static std::array<QImage, 12> drawGlyphs(qreal ratio);

    std::array<QImage, 12> glyphs_;
    qreal ratio_ = 0;  // what glyphs_ were drawn for
};
