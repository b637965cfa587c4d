// The display's arithmetic: the analyser's bars for pure tones and silence, the peak caps,
// the time text, the volume steps and the title's marquee.
#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Spectrum.h"
#include "TimeDisplay.h"
#include "TitleBox.h"
#include "Volume.h"

namespace {

std::vector<float> sine(double hz, int rate, std::size_t frames, float amp) {
    std::vector<float> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = amp * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

TEST(Spectrum, PureToneLightsItsOwnBar) {
    // A tone in the middle of each bar's band (on the logarithmic axis), and a few
    // everyday ones; at both usual output rates.
    Spectrum axis(19);
    std::vector<double> tones{440.0, 1000.0, 3000.0};
    const double step = std::pow(16000.0 / 40.0, 1.0 / 19);
    for (int b = 0; b < 19; ++b) tones.push_back(40.0 * std::pow(step, b + 0.5));
    for (int rate : {44100, 48000}) {
        for (double hz : tones) {
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, tone " + std::to_string(hz));
            Spectrum s(19);
            const auto tone = sine(hz, rate, Spectrum::kFftFrames, 0.5f);
            s.update(tone.data(), Spectrum::kFftFrames, rate, 0.03);
            const auto& lv = s.levels();
            const int loudest = int(std::max_element(lv.begin(), lv.end()) - lv.begin());
            EXPECT_EQ(loudest, s.barOf(hz));
            // Half of full scale is -6 dB: 0.9 of the -60..0 dB range (less where a low
            // tone falls between two bins).
            EXPECT_NEAR(lv[std::size_t(loudest)], 0.9f, 0.05f);
            // Bars two away from it stay at least 12 dB lower (Hann keeps leakage low).
            for (int b = 0; b < s.barCount(); ++b) {
                if (std::abs(b - loudest) >= 2) {
                    EXPECT_LT(lv[std::size_t(b)], lv[std::size_t(loudest)] - 0.2f) << "bar " << b;
                }
            }
        }
    }
}

TEST(Spectrum, SilenceAndTooLittleSound) {
    Spectrum s(19);
    const std::vector<float> silence(Spectrum::kFftFrames * 2, 0.0f);
    s.update(silence.data(), Spectrum::kFftFrames, 48000, 0.03);
    for (float v : s.levels()) EXPECT_EQ(v, 0.0f);
    for (float v : s.bars()) EXPECT_EQ(v, 0.0f);
    for (float v : s.peaks()) EXPECT_EQ(v, 0.0f);
    // Nothing played yet: no frames at all reads as silence.
    s.update(silence.data(), 0, 48000, 0.03);
    for (float v : s.levels()) EXPECT_EQ(v, 0.0f);
    // A short stretch (fewer frames than the transform) still finds its tone.
    const auto tone = sine(1000, 48000, 1024, 0.5f);
    s.update(tone.data(), 1024, 48000, 0.03);
    const auto& lv = s.levels();
    EXPECT_EQ(int(std::max_element(lv.begin(), lv.end()) - lv.begin()), s.barOf(1000));
}

TEST(Spectrum, BarsFallAndPeakCapsHoldThenFall) {
    Spectrum s(19);
    const auto tone = sine(1000, 48000, Spectrum::kFftFrames, 1.0f);
    const std::vector<float> silence(tone.size(), 0.0f);
    const auto bar = std::size_t(s.barOf(1000));
    s.update(tone.data(), Spectrum::kFftFrames, 48000, 0.03);
    const float top = s.bars()[bar];
    EXPECT_NEAR(top, 1.0f, 0.03f);
    s.update(silence.data(), Spectrum::kFftFrames, 48000, 0.1);
    EXPECT_NEAR(s.bars()[bar], top - Spectrum::kBarFall * 0.1f, 1e-4f);
    EXPECT_EQ(s.peaks()[bar], top);  // held
    s.update(silence.data(), Spectrum::kFftFrames, 48000, Spectrum::kPeakHold);
    EXPECT_LT(s.peaks()[bar], top);  // falling after the hold
    EXPECT_GE(s.peaks()[bar], s.bars()[bar]);
    for (int i = 0; i < 100; ++i) s.update(silence.data(), Spectrum::kFftFrames, 48000, 0.1);
    EXPECT_EQ(s.bars()[bar], 0.0f);
    EXPECT_EQ(s.peaks()[bar], 0.0f);
}

TEST(TimeText, ElapsedAndRemaining) {
    const struct {
        std::int64_t position, length;
        bool remaining;
        const char* text;
    } cases[] = {
        {0, 0, false, "00:00:00"},
        {999, 60000, false, "00:00:00"},
        {61500, 600000, false, "00:01:01"},
        {3599999, 7200000, false, "00:59:59"},
        {3723000, 7200000, false, "01:02:03"},
        {360000000, 400000000, false, "100:00:00"},
        {3000, 60000, true, "-00:00:57"},
        {3001, 60000, true, "-00:00:57"},
        {59001, 60000, true, "-00:00:01"},
        {60000, 60000, true, "-00:00:00"},
        {0, 5400000, true, "-01:30:00"},
        {5000, 0, true, "00:00:05"},       // no length: the elapsed time
        {90000, 60000, false, "00:01:00"},  // past the end reads as the end
        {-20, 60000, false, "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(timedisplay::format(c.position, c.length, c.remaining).toStdString(), c.text);
    }
}

// Steps of equal loudness: the gain is the cube of the percent, as on the desktop's sliders,
// so the system's mixer and the wheel show the same number.
TEST(VolumeSteps, CubicScale) {
    Volume v;
    for (auto [percent, db] : {std::pair{100, 0.0}, {50, -18.06}, {25, -36.12}, {10, -60.0}}) {
        v.set(percent);
        EXPECT_NEAR(20 * std::log10(v.gain()), db, 0.01) << percent;
    }
    v.set(0);
    EXPECT_EQ(v.gain(), 0.0f);
    // What the system's mixer sets comes back as its percent, off the step grid too.
    v.setGain(0.37f * 0.37f * 0.37f);
    EXPECT_EQ(v.percent(), 37);
    v.setGain(1.0f);
    EXPECT_EQ(v.percent(), 100);
    EXPECT_EQ(v.gain(), 1.0f);
}

TEST(VolumeSteps, NotchesClampAndSmallTurns) {
    Volume v;
    EXPECT_EQ(v.percent(), 100);
    EXPECT_FALSE(v.turn(120));  // already at the top
    EXPECT_TRUE(v.turn(-120));
    EXPECT_EQ(v.percent(), 95);
    EXPECT_TRUE(v.turn(-360));
    EXPECT_EQ(v.percent(), 80);
    // A touchpad's small turns add up to one notch.
    EXPECT_FALSE(v.turn(-60));
    EXPECT_TRUE(v.turn(-60));
    EXPECT_EQ(v.percent(), 75);
    // Turning back forgets half a notch the other way.
    EXPECT_FALSE(v.turn(-60));
    EXPECT_FALSE(v.turn(60));
    EXPECT_EQ(v.percent(), 75);
    EXPECT_TRUE(v.turn(-120 * 30));
    EXPECT_EQ(v.percent(), 0);
    EXPECT_FLOAT_EQ(v.gain(), 0.0f);
    // Remembered values off the grid or out of range.
    for (auto [in, out] : {std::pair{42, 40}, {43, 45}, {-7, 0}, {250, 100}}) {
        v.set(in);
        EXPECT_EQ(v.percent(), out) << in;
    }
}

TEST(Marquee, ScrollsToAndFroWithAPauseAtEachEnd) {
    QWidget box;
    box.resize(80, 30);
    TitleView view(&box);
    view.setTitle(QStringLiteral("Short"));
    EXPECT_FALSE(view.scrolls());
    view.advance(10);
    EXPECT_EQ(view.offset(), 0.0);

    view.setTitle(QStringLiteral("A title far too long to fit in the little box at once"));
    ASSERT_TRUE(view.scrolls());
    view.advance(TitleView::kPause - 0.1);
    EXPECT_EQ(view.offset(), 0.0);  // the pause at the start
    view.advance(1.1);
    EXPECT_NEAR(view.offset(), TitleView::kSpeed, 1e-6);
    view.advance(1000);  // long enough for several trips: still within the title
    EXPECT_GE(view.offset(), 0.0);
    // Walk one full cycle in small steps: it reaches the end, waits, and comes back.
    view.rewind();
    double far = 0;
    int pausedFrames = 0;
    double last = -1;
    for (int i = 0; i < 2000; ++i) {
        view.advance(0.032);
        far = std::max(far, view.offset());
        if (view.offset() == last && view.offset() > 0) ++pausedFrames;
        last = view.offset();
    }
    EXPECT_GT(far, 100.0);
    EXPECT_GT(pausedFrames, int(TitleView::kPause / 0.032) - 2);  // it stopped at the far end
    view.rewind();
    EXPECT_EQ(view.offset(), 0.0);
}

}  // namespace
