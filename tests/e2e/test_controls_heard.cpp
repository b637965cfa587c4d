// The controls against what is heard, with the real engines on a capture sink pulled by
// hand: seeded random sequences of the buttons, the bus, the list and the bar over a list
// of sines of different pitches (and a broken module and a missing file). After every step
// the output is listened to: in Playing, the current track's pitch and no other; in every
// other phase, silence. A failing seed prints its steps.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CapturePlayer.h"

namespace {

using zet::playback::Phase;

using zet::testing::kRate;
const double kPitches[] = {300, 500, 700, 900};

struct Heard : zet::testing::CapturePlayer {
    std::vector<std::string> paths;
    std::vector<float> last;  // the left channel of the last listen

    Heard() {
        for (std::size_t i = 0; i < std::size(kPitches); ++i) {
            const double f = kPitches[i];
            const std::string path = dir.file("s" + std::to_string(i) + ".wav");
            const auto frames = static_cast<std::int64_t>(kRate * (1.2 + 0.3 * double(i)));
            zet::testing::writeWav(path, kRate, 2, frames, [f](std::int64_t n, int) {
                return 0.4f * static_cast<float>(std::sin(2 * M_PI * f * double(n) / kRate));
            });
            paths.push_back(path);
        }
        const std::string broken = dir.file("broken.mod");
        zet::testing::writeBytes(broken, "not a module");
        paths.push_back(broken);
        paths.push_back(dir.file("missing.wav"));
        c.replaceEntries(paths);
    }
    // Pulls `ms` of output as the device would, and keeps what was heard.
    void listen(int ms) {
        left.clear();
        play(ms / 1000.0);
        last.swap(left);
    }
    // The level of `hz` in the last 40 ms heard (Goertzel), and the whole level.
    double levelAt(double hz) const {
        const std::size_t n = kRate / 25, from = last.size() > n ? last.size() - n : 0;
        double s1 = 0, s2 = 0;
        const double k = 2 * std::cos(2 * M_PI * hz / kRate);
        for (std::size_t i = from; i < last.size(); ++i) {
            const double s0 = last[i] + k * s1 - s2;
            s2 = s1, s1 = s0;
        }
        return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / double(last.size() - from);
    }
    double rms() const {
        const std::size_t n = kRate / 25, from = last.size() > n ? last.size() - n : 0;
        double sum = 0;
        for (std::size_t i = from; i < last.size(); ++i) sum += double(last[i]) * last[i];
        return std::sqrt(sum / double(std::max<std::size_t>(last.size() - from, 1)));
    }
};

// How many listens found a track playing and how many silence (so that the test is known
// to have listened to both).
int heardPlaying = 0, heardSilence = 0;

std::string check(Heard& h) {
    const auto now = h.c.now();
    std::ostringstream why;
    if (now.phase == Phase::Playing) {
        int current = -1;
        for (std::size_t i = 0; i < std::size(kPitches); ++i)
            if (h.paths[i] == now.path) current = static_cast<int>(i);
        if (current < 0) return "playing something that is not a sine: " + now.path;
        // Near a track's end, the next may already sound (and the last frames are quiet).
        if (now.lengthMs - now.positionMs < 120 || now.positionMs < 60) return {};
        ++heardPlaying;
        const double mine = h.levelAt(kPitches[current]);
        if (mine < 0.05) why << "the current track (" << kPitches[current] << " Hz) is not heard: " << mine << "; ";
        for (std::size_t i = 0; i < std::size(kPitches); ++i)
            if (static_cast<int>(i) != current && h.levelAt(kPitches[i]) > 0.02)
                why << kPitches[i] << " Hz is heard too; ";
    } else if (now.phase != Phase::Starting) {
        ++heardSilence;
        if (h.rms() > 1e-3) why << "sound (rms " << h.rms() << ") while " << phaseName(now.phase) << "; ";
    }
    return why.str();
}

TEST(ControlsHeard, WhatPlaysIsWhatIsHeardAndNothingElse) {
    const char* names[] = {"Play", "Pause", "Stop", "Back", "Forward", "BusPlay", "BusPause", "Enter", "Bar", "Time"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::minstd_rand rng(seed);
        Heard h;
        std::ostringstream steps;
        for (int step = 0; step < 24; ++step) {
            const unsigned act = rng() % 10, arg = rng() % 1000;
            steps << "  " << names[act] << " " << arg << "\n";
            switch (act) {
            case 0: h.w.play_Click(); break;
            case 1: h.w.Command5_Click(); break;
            case 2: h.w.Command2_Click(); break;
            case 3: h.w.Command4_Click(); break;
            case 4: h.w.Command6_Click(); break;
            case 5: h.c.busPlay(); break;
            case 6: h.c.busPause(); break;
            case 7:
                h.c.select(static_cast<int>(arg % h.paths.size()));
                h.c.playSelected();
                break;
            case 8: h.c.barMoved(static_cast<int>(arg % 101)); break;
            case 9: h.listen(200 + static_cast<int>(arg)); break;
            }
            // What the listener hears once the change has had a few buffers to take.
            h.listen(80);
            const std::string why = check(h);
            ASSERT_TRUE(why.empty()) << why << "after:\n" << steps.str();
        }
    }
    EXPECT_GT(heardPlaying, 40);
    EXPECT_GT(heardSilence, 40);
}

}  // namespace
