// The window with the real engines on a capture sink pulled by hand, and a scripted
// file dialog: open a WAV, then a module, then a playlist of both; each plays, Forward
// moves on at the end of a track, Stop silences.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

#include "CommonDialogs.h"
#include "Fakes.h"
#include "MakeMod.h"
#include "PlayerEngines.h"
#include "SoundFixtures.h"
#include "mp3player.h"

namespace {

constexpr int kRate = 48000;

double peak(const std::vector<float>& samples) {
    double p = 0;
    for (float s : samples) p = std::max(p, std::fabs(static_cast<double>(s)));
    return p;
}

struct RealPlayer {
    zet::testing::TempDir dir;
    zet::audio::CaptureSink* sink;
    zet::PlayerEngines engines;
    zet::test::FakeDialog dialogPort;
    CommonDialogs dialogs{dialogPort};
    mp3player w{engines.media(), engines.mod(), dialogs};

    RealPlayer() : engines(makeSink()) { w.reportProblem = [](const QString&) {}; }
    std::unique_ptr<zet::audio::AudioSink> makeSink() {
        auto s = std::make_unique<zet::audio::CaptureSink>(kRate);
        sink = s.get();
        return s;
    }
    // Plays `seconds` of sound, ticking once a second as the window's timer would.
    double play(double seconds) {
        sink->clear();
        for (double t = 0; t < seconds; t += 1.0) {
            sink->pull(static_cast<std::size_t>(kRate * std::min(1.0, seconds - t)));
            w.Timer1_Timer();
        }
        return peak(sink->captured());
    }
};

}  // namespace

TEST(EndToEnd, OpenPlayAdvanceStop) {
    RealPlayer p;
    const std::string wav = p.dir.file("tone.wav");
    ASSERT_TRUE(zet::testing::writeWav(wav, 44100, 2, 44100 * 3, zet::testing::tone(440, 44100)));
    zet::testing::ModSpec spec;
    spec.orders = 1;
    spec.rowsPerPattern = 32;  // 32 rows x 6 ticks x 20 ms = 3.84 s
    const std::string mod = p.dir.file("song.mod");
    ASSERT_TRUE(zet::testing::writeFile(mod, zet::testing::makeMod(spec)));
    const std::string list = p.dir.file("both.m3u");
    std::ofstream(list, std::ios::binary) << "#EXTM3U\r\ntone.wav\r\nsong.mod\r\n";

    // Open a WAV: it is listed and plays at once; the bar follows it.
    p.dialogPort.answers = {wav, mod, list};
    p.w.Command1_Click();
    EXPECT_EQ(p.w.controller().editState().currentMp3, wav);
    EXPECT_GT(p.play(1.5), 0.1);
    EXPECT_GT(p.w.pos->value(), 0);
    EXPECT_GT(p.engines.media().mciGetPosition("defDevice"), 1000);

    // Open a module: it plays too (beside the WAV, which Open leaves alone).
    p.w.Command1_Click();
    EXPECT_EQ(p.w.controller().editState().currentMp3, mod);
    EXPECT_GT(p.play(1.0), 0.1);
    EXPECT_GT(p.engines.mod().modGetPercent(), 0);
    EXPECT_EQ(p.w.controller().editState().clist, 2);

    // Open the playlist of both: it replaces the list; nothing new starts.
    p.w.Command1_Click();
    ASSERT_EQ(p.w.controller().editState().clist, 2);
    EXPECT_EQ(p.w.controller().editState().fileList[0], wav);
    EXPECT_EQ(p.w.controller().editState().fileList[1], mod);
    EXPECT_EQ(p.w.playlist->model()->rowCount(), 2);

    // Double-click the first entry: the WAV alone, from its start.
    p.w.selectIndex(0);
    p.w.playlist_DblClick();
    EXPECT_EQ(p.w.controller().editState().currentMp3, wav);
    EXPECT_EQ(p.engines.mod().bModCreated, Module1::kFalse);
    EXPECT_GT(p.play(2.0), 0.1);
    // At its end the next tick moves on to the module.
    p.play(2.0);
    EXPECT_EQ(p.w.controller().editState().currentMp3, mod);
    EXPECT_EQ(p.w.selectedIndex(), 1);
    EXPECT_GT(p.play(1.0), 0.1);
    EXPECT_EQ(p.engines.mod().modIsPlaying(), Module1::kTrue);
    // At the module's end Forward wraps to the first entry.
    p.play(4.0);
    EXPECT_EQ(p.w.controller().editState().currentMp3, wav);
    EXPECT_EQ(p.w.selectedIndex(), 0);

    // Stop silences everything, after a fade of a few milliseconds (no click).
    p.w.Command2_Click();
    p.play(0.01);
    EXPECT_EQ(p.play(1.0), 0.0);
}

TEST(EndToEnd, PauseAndResumeKeepThePlace) {
    RealPlayer p;
    const std::string wav = p.dir.file("tone.wav");
    ASSERT_TRUE(zet::testing::writeWav(wav, 44100, 2, 44100 * 4, zet::testing::tone(440, 44100)));
    p.w.playSong(wav);
    p.play(2.0);
    p.w.Command5_Click();
    EXPECT_NEAR(p.w.controller().editState().pausedPos, 2000, 50);
    p.play(0.01);  // a fade of a few milliseconds, no click
    EXPECT_EQ(p.play(1.0), 0.0);
    p.w.Command5_Click();
    EXPECT_NEAR(p.engines.media().mciGetPosition("defDevice"), 2000, 50);
    EXPECT_GT(p.play(1.0), 0.1);
}
