#include "Analyser.h"

#include <QFrame>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "FacePorts.h"
#include "Skin.h"

namespace {
// The content of an 80 x 30 box inside its two-pixel frame: 19 bars of 3 + 1 pixels.
int barsFor(int width) { return std::max(1, (width + AnalyserView::kBarGap) / (AnalyserView::kBarWidth + AnalyserView::kBarGap)); }
}  // namespace

namespace {
QRect inside(QWidget* box) {
    auto* frame = qobject_cast<QFrame*>(box);
    return frame ? frame->contentsRect() : box->rect();
}
}  // namespace

AnalyserView::AnalyserView(QWidget* box) : QWidget(box), spectrum_(barsFor(inside(box).width())) {
    setGeometry(inside(box));
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a click belongs to the box
    setAttribute(Qt::WA_OpaquePaintEvent);           // every pixel is painted: nothing behind is redrawn
    samples_.resize(Spectrum::kFftFrames * 2);
    scope_.resize(static_cast<std::size_t>(width()));
}

void AnalyserView::setMode(Mode mode) {
    mode_ = mode;
    clear();
}

void AnalyserView::clear() {
    spectrum_.reset();
    blank_ = true;
    atRest_ = false;
    drawn_.clear();
    update();
}

void AnalyserView::frame(const OutputTap& tap, double seconds) {
    if (mode_ == Off) return;
    // Nothing new reached the output (paused, stopped, the last track over): what the tap
    // still holds is old sound, and the display falls as it does in silence.
    const std::uint64_t written = tap.outputFrames();
    const bool fresh = written != seenFrames_;
    seenFrames_ = written;
    const std::size_t got = fresh ? tap.recentOutput(samples_.data(), Spectrum::kFftFrames) : 0;
    const float* newest = samples_.data();
    if (mode_ == SpectrumMode) {
        spectrum_.update(newest, got, tap.sampleRate(), seconds);
    } else {
        // About 20 ms of sound across the box, each column the mean of its frames.
        const std::size_t span = std::min<std::size_t>(got, static_cast<std::size_t>(std::max(1, tap.sampleRate() / 50)));
        const float* from = newest + (got - span) * 2;
        const std::size_t cols = scope_.size();
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t a = span * c / cols, b = std::max(a + 1, span * (c + 1) / cols);
            float sum = 0.0f;
            for (std::size_t i = a; i < b && i < span; ++i) sum += from[2 * i] + from[2 * i + 1];
            scope_[c] = span ? std::clamp(sum / float(2 * (b - a)), -1.0f, 1.0f) : 0.0f;
        }
    }
    // Only a frame with other pixels than the last is painted.
    const int h = height();
    next_.clear();
    if (mode_ == SpectrumMode) {
        for (int i = 0; i < spectrum_.barCount(); ++i) {
            next_.push_back(static_cast<int>(std::lround(spectrum_.bars()[std::size_t(i)] * float(h - 2))));
            next_.push_back(static_cast<int>(std::lround(spectrum_.peaks()[std::size_t(i)] * float(h - 2))));
        }
    } else {
        for (float v : scope_) next_.push_back(static_cast<int>(std::lround(v * float(h) * 2)));
    }
    atRest_ = !fresh && std::all_of(next_.begin(), next_.end(), [](int px) { return px == 0; });
    if (!blank_ && next_ == drawn_) return;
    // Only the bars whose top or cap moved are painted again (and sent to the screen).
    // One rectangle from the first to the last bar that moved: one image for the X server.
    QRect dirty;
    if (blank_ || mode_ != SpectrumMode || drawn_.size() != next_.size()) {
        dirty = rect();
    } else {
        for (std::size_t i = 0; i + 1 < next_.size(); i += 2)
            if (next_[i] != drawn_[i] || next_[i + 1] != drawn_[i + 1])
                dirty |= QRect(int(i / 2) * (kBarWidth + kBarGap), 0, kBarWidth, h);
    }
    drawn_.swap(next_);
    blank_ = false;
    update(dirty);
}

void AnalyserView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, Qt::black);
    if (blank_ || mode_ == Off) return;
    const int h = height();
    if (mode_ == SpectrumMode) {
        if (barPicture_.height() != h) {
            QLinearGradient bar(0, h, 0, 0);
            bar.setColorAt(0.0, skin::kAccentDim);
            bar.setColorAt(0.6, skin::kAccent);
            bar.setColorAt(1.0, skin::kText);
            barPicture_ = QPixmap(kBarWidth, h);
            QPainter(&barPicture_).fillRect(barPicture_.rect(), bar);
        }
        const auto& bars = spectrum_.bars();
        const auto& peaks = spectrum_.peaks();
        const int first = std::max(0, area.left() / (kBarWidth + kBarGap));
        const int last = std::min(spectrum_.barCount() - 1, area.right() / (kBarWidth + kBarGap));
        for (int i = first; i <= last; ++i) {
            const int x = i * (kBarWidth + kBarGap);
            const int top = h - static_cast<int>(std::lround(bars[std::size_t(i)] * float(h - 2)));
            if (top < h) p.drawPixmap(QPoint(x, top), barPicture_, QRect(0, top, kBarWidth, h - top));
            // A cap below a pixel's height is not drawn: it would sit lit just above the floor.
            const int capPx = static_cast<int>(std::lround(peaks[std::size_t(i)] * float(h - 2)));
            if (capPx > 0) p.fillRect(QRect(x, h - 2 - capPx, kBarWidth, 1), skin::kText);
        }
        return;
    }
    // The oscilloscope: a centre line and the waveform over it.
    p.fillRect(QRect(0, h / 2, width(), 1), skin::kWell);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(skin::kAccent, 1.0));
    QPolygonF line;
    const double mid = (h - 1) / 2.0;
    for (std::size_t c = 0; c < scope_.size(); ++c) line << QPointF(double(c) + 0.5, mid - double(scope_[c]) * mid);
    p.drawPolyline(line);
}
