// Internet radio in the window with the real engines, from a local station, heard at a
// capture sink: a stream plays as a track (the time counts up, the bar stays and does
// nothing, Pause stops and Play connects again), its title box says "Buffering…" and then the
// station's titles, and a station that fails is told once and the list goes on.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <cmath>
#include <fstream>
#include <string>

#include "CapturePlayer.h"
#include "Station.h"
#include "PlayerFace.h"
#include "TitleBox.h"

namespace {

using zet::playback::Phase;
using zet::testing::kRate;

// The tone's frequency by its rising zero crossings in the last `seconds` of `s`.
double frequencyAtEnd(const std::vector<float>& s, double seconds) {
    const auto n = static_cast<std::size_t>(seconds * kRate);
    if (s.size() < n + 1) return 0;
    int rises = 0;
    for (std::size_t i = s.size() - n; i < s.size(); ++i) rises += s[i - 1] < 0.0f && s[i] >= 0.0f;
    return rises / seconds;
}

class StreamPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!station.up()) GTEST_SKIP() << "no local station (python3)";
    }
    QString shownTitle() { return p.w.face().titleView() ? p.w.face().titleView()->title() : QString(); }

    zet::testing::Station station;
    zet::testing::CapturePlayer p;
};

TEST_F(StreamPlayer, PlaysAsATrackWithTheStationsTitles) {
    const std::string url = station.url("/radio.mp3");
    p.c.openPath(url);
    EXPECT_EQ(p.c.now().streamTitle, "Buffering\u2026");
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; })) << p.c.now().streamTitle;
    p.play(3.0);
    EXPECT_NEAR(frequencyAtEnd(p.left, 1.0), 440.0, 3.0);
    const zet::playback::NowPlaying now = p.c.now();
    EXPECT_EQ(now.lengthMs, 0);
    EXPECT_GT(now.positionMs, 2000);  // counts up
    EXPECT_EQ(now.streamTitle.rfind("Song ", 0), 0u) << now.streamTitle;
    p.w.face().timeTick();
    EXPECT_EQ(shownTitle().toStdString(), now.streamTitle);
    EXPECT_TRUE(p.failures.empty());

    // The bar does nothing: no seek, the sound goes on.
    p.c.barMoved(50);
    p.c.seekMs(60'000);
    p.play(0.5);
    EXPECT_EQ(p.c.phase(), Phase::Playing);
    EXPECT_GE(p.c.now().positionMs, now.positionMs);
    EXPECT_EQ(p.w.pos->value(), 0);
    EXPECT_NEAR(frequencyAtEnd(p.left, 0.4), 440.0, 5.0);
}

TEST_F(StreamPlayer, PauseStopsAndPlayConnectsAgain) {
    p.c.openPath(station.url("/radio.mp3"));
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; }));
    p.play(0.5);
    p.c.pause();
    EXPECT_EQ(p.c.phase(), Phase::Paused);
    EXPECT_EQ(p.c.now().positionMs, 0);
    p.left.clear();
    p.play(0.5);
    float loudest = 0;
    for (std::size_t i = kRate / 10; i < p.left.size(); ++i) loudest = std::max(loudest, std::fabs(p.left[i]));
    EXPECT_LT(loudest, 0.001f);  // nothing while paused (after the fade)
    p.c.play();
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; }));
    p.play(1.0);
    EXPECT_NEAR(frequencyAtEnd(p.left, 0.5), 440.0, 5.0);
    EXPECT_TRUE(p.failures.empty());
}

TEST_F(StreamPlayer, FromAPlaylistFile) {
    const std::string list = p.dir.file("radio.m3u");
    std::ofstream(list) << "#EXTM3U\n#EXTINF:-1,My Station\n" << station.url("/radio.mp3") << "\n";
    ASSERT_TRUE(p.c.openWinampPlaylist(list));
    ASSERT_EQ(p.c.state().fileList, std::vector<std::string>{station.url("/radio.mp3")});
    p.c.select(0);
    p.c.playSelected();
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; })) << p.c.now().streamTitle;
    p.play(1.0);
    EXPECT_NEAR(frequencyAtEnd(p.left, 0.5), 440.0, 5.0);
}

TEST_F(StreamPlayer, AStationThatGoesAwayMidPlayIsGivenUpAfter30s) {
    p.playList({station.url("/cut.mp3"), station.url("/plain.mp3")});
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; }));
    // 2 s of sound, then every new connection is refused (404) until it is given up.
    for (int s = 0; s < 45 && p.failures.empty(); ++s) p.play(1.0);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0],
              "Cannot play cut.mp3: no sound from the station for 30 s (the server answered 404 (not found))");
    ASSERT_TRUE(p.playUntil([&] { return p.c.phase() == Phase::Playing; }));
    EXPECT_EQ(p.c.state().currentMp3, station.url("/plain.mp3"));
}

TEST_F(StreamPlayer, AFailingStationIsToldOnceAndTheListGoesOn) {
    struct Case {
        const char* name;
        std::string path;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"not found", "/404", "Cannot play 404: the server answered 404 (not found)"},
        {"a web page", "/html", "Cannot play html: the address is a web page (text/html; charset=utf-8), not a stream"},
        {"a redirect loop", "/loop", "Cannot play loop: the address redirects too often (a loop)"},
        {"endless noise", "/noise", "Cannot play noise: the station sends no sound the player can decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zet::testing::CapturePlayer q;
        q.playList({station.url(c.path), station.url("/plain.mp3")});
        ASSERT_TRUE(q.playUntil([&] { return q.c.phase() == Phase::Playing; }));
        EXPECT_EQ(q.c.state().currentMp3, station.url("/plain.mp3"));
        ASSERT_EQ(q.failures.size(), 1u);
        EXPECT_EQ(q.failures[0], c.told);
        q.play(1.0);
        EXPECT_NEAR(frequencyAtEnd(q.left, 0.5), 440.0, 5.0);
        EXPECT_EQ(q.c.now().streamTitle, "Test Station");  // no titles there: the station's name
    }
}

}  // namespace
