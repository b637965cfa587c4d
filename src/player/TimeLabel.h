// The play-time label: its text drawn with the skin's seven-segment digits, so the
// window needs no font to show itself (loading the font database is the slowest part
// of starting up). Text other than digits, colons and a minus falls back to the font.
#pragma once

#include <QLabel>
#include <QPixmap>

class TimeLabel : public QLabel {
    Q_OBJECT
public:
    TimeLabel(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap digits_;
};
