// What the `analyser` box draws while music plays: the spectrum of the output (bars with
// falling peak caps), or its waveform (oscilloscope), or nothing. It sits inside the
// box's frame and lets clicks through to the box.
//
// Threads: UI thread. It draws only when frame() is called; it runs no timer itself.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "Spectrum.h"

class OutputTap;

class AnalyserView : public QWidget {
    Q_OBJECT
public:
    enum Mode { SpectrumMode = 0, ScopeMode = 1, Off = 2 };
    static constexpr int kBarWidth = 3, kBarGap = 1;

    explicit AnalyserView(QWidget* box);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    // Reads the newest output from `tap` and draws it; `seconds` since the last frame.
    void frame(const OutputTap& tap, double seconds);
    // Back to black, bars and caps at zero.
    void clear();
    // True once no new sound has come since the last frame and everything drawn has
    // fallen to nothing: further frames would draw the same black box.
    bool atRest() const { return atRest_; }
    const Spectrum& spectrum() const { return spectrum_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Mode mode_ = SpectrumMode;
    Spectrum spectrum_;
    std::vector<float> samples_;  // interleaved stereo, newest last
    std::vector<float> scope_;    // one value a column, -1..1
    bool blank_ = true;
    std::uint64_t seenFrames_ = ~std::uint64_t(0);  // the tap's count at the last frame
    bool atRest_ = false;
    // What was last drawn, in pixels (bar tops and caps, or the scope's rows): a frame
    // that would draw the same pixels is not drawn.
    std::vector<int> drawn_, next_;
    QPixmap barPicture_;  // one bar at full height, its gradient painted once
};
