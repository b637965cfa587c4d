// What the `out` box draws: the title of what is playing, scrolling to and fro when it
// is wider than the box (a marquee that pauses at each end), and for a moment the volume
// after the wheel changed it. It sits inside the box's frame and lets clicks through.
//
// Threads: UI thread. It moves only when advance() is called; it runs no timer itself.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class TitleView : public QWidget {
    Q_OBJECT
public:
    explicit TitleView(QWidget* box);

    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    // The volume in place of the title until hideVolume().
    void showVolume(int percent);
    void hideVolume();
    bool showingVolume() const { return volume_ >= 0; }
    // A short note ("ReplayGain -6.2 dB") in place of the title until hideVolume().
    void showNote(const QString& note);
    const QString& note() const { return note_; }

    // True when the title is wider than the box and has to scroll.
    bool scrolls() const;
    // Moves the marquee on by `seconds`; back to its start with rewind().
    void advance(double seconds);
    void rewind();
    double offset() const { return offset_; }  // pixels the title is moved left

    static constexpr double kSpeed = 24.0;  // pixels a second
    static constexpr double kPause = 1.5;   // seconds at each end

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int room() const { return width() - 2 * kMargin; }
    static constexpr int kMargin = 3;

    QFont font_;
    QString title_;
    int titleWidth_ = 0;
    int volume_ = -1;
    QString note_;
    double offset_ = 0.0;
    double pauseLeft_ = kPause;
    int direction_ = 1;  // +1 scrolling towards the title's end, -1 back
};
