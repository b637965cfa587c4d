// The window's face against fakes of its ports: the time from the fake engines (pause,
// stop, time left, hours), the title, the analyser's modes, the volume on the wheel,
// what is remembered across starts, and that nothing runs at rest.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "FacePorts.h"
#include "PictureButton.h"
#include "PlayerFace.h"
#include "PlayerFixture.h"
#include "TitleBox.h"

namespace {

using zet::test::PlayerFixture;

class FakeTap : public OutputTap {
public:
    std::vector<float> output;  // interleaved stereo, oldest first
    std::vector<float> volumes;
    int sampleRate() const override { return 48000; }
    std::size_t recentOutput(float* out, std::size_t frames) const override {
        const std::size_t have = std::min(frames, output.size() / 2);
        std::copy(output.end() - std::ptrdiff_t(have * 2), output.end(), out);
        return have;
    }
    std::uint64_t outputFrames() const override { return output.size() / 2; }
    void setMasterVolume(float volume) override { volumes.push_back(volume); }
};

class FakeTitles : public TitleReader {
public:
    std::map<std::string, std::string> titles;  // by path; others have none
    std::atomic<int> calls{0};
    std::string titleOf(const std::string& path) override {
        ++calls;
        const auto it = titles.find(path);
        return it == titles.end() ? std::string() : it->second;
    }
    std::map<std::string, std::string> notes;  // level notes, by path
    std::string levelNoteOf(const std::string& path) override {
        const auto it = notes.find(path);
        return it == notes.end() ? std::string() : it->second;
    }
};

// The ports outlive the window, as the engines do in the program.
struct Ports {
    FakeTap tap;
    FakeTitles titles;
};

struct Face : Ports, PlayerFixture {
    Face() {
        w->attachFace(&tap, &titles);
        w->show();
    }
    PlayerFace& face() { return w->face(); }
    std::string time() const { return w->playtime->text().toStdString(); }
    bool running() { return face().timeTimer()->isActive() || face().frameTimer()->isActive(); }
};

// Every test starts with nothing remembered, in Qt's test location for settings.
void forgetSettings() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings(QStringLiteral("zet"), QStringLiteral("zet")).clear();
}

void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// The time is read by its own timer, or by the frames while the analyser or marquee run.
template <class F>
bool timeRuns(F& f) {
    return f.face().timeTimer()->isActive() || f.face().frameTimer()->isActive();
}

// New output: `frames` of a sine (the tap's count moves on).
void appendTone(FakeTap& tap, double hz, float level, std::size_t frames = 8192) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = level * float(std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
        tap.output.push_back(v);
        tap.output.push_back(v);
    }
}

bool allBlack(const QImage& image) {
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) != QColor(Qt::black)) return false;
    return true;
}

void wheel(QWidget* over, int units) {
    const QPointF at = QPointF(over->rect().center());
    QWheelEvent e(at, over->mapToGlobal(at), QPoint(), QPoint(0, units), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &e);
}

TEST(Face, TimeOfATrackOnTheSoundDevice) {
    forgetSettings();
    Face f;
    const std::string track = f.track("a.mp3", 2 * 3600000);
    f.w->playSong(track);
    EXPECT_EQ(f.time(), "00:00:00");
    EXPECT_TRUE(timeRuns(f));
    EXPECT_LE(f.face().timeTimer()->interval(), 250);  // at least 4 times a second
    // The timer of its own follows the device.
    f.device.position = 3723000;
    QTRY_COMPARE_WITH_TIMEOUT(f.w->playtime->text(), QStringLiteral("01:02:03"), 1000);
    EXPECT_TRUE(f.w->Timer1->isActive());
    EXPECT_EQ(f.w->Timer1->interval(), 1000);

    // Pause holds the time where Pause took it; nothing runs.
    f.device.position = 3724500;
    f.w->Command5_Click();
    EXPECT_EQ(f.time(), "01:02:04");
    EXPECT_FALSE(f.running());
    // Play resumes, and the time goes on from there.
    f.w->play_Click();
    EXPECT_TRUE(timeRuns(f));
    f.device.position = 3730000;
    f.face().timeTick();
    EXPECT_EQ(f.time(), "01:02:10");
    // Stop: back to zero, nothing runs.
    f.w->Command2_Click();
    EXPECT_EQ(f.time(), "00:00:00");
    EXPECT_FALSE(f.running());
}

TEST(Face, TimeOfAModule) {
    forgetSettings();
    Face f;
    f.plugin.max = 300000;
    f.w->playSong("/music/song.mod");
    f.plugin.current = 65400;
    f.face().timeTick();
    EXPECT_EQ(f.time(), "00:01:05");
    f.plugin.current = 66000;
    f.w->Command5_Click();  // the instance keeps its place while paused
    EXPECT_EQ(f.time(), "00:01:06");
    for (int i = 0; i < 200 && f.running(); ++i) f.face().frameTick(0.032);  // the analyser falls first
    EXPECT_EQ(f.time(), "00:01:06");
    EXPECT_FALSE(f.running());
    f.w->play_Click();
    EXPECT_TRUE(f.running());
    // The module ends by itself: the time stays at its end and the face rests.
    f.plugin.current = 300000;
    f.plugin.playing = 0;
    f.w->controller().trackEnded();  // the engine's news
    f.face().timeTick();
    EXPECT_EQ(f.time(), "00:05:00");
    EXPECT_FALSE(f.running());
}

TEST(Face, TrackThatEndsOnTheDeviceRestsUntilTheNextOne) {
    forgetSettings();
    Face f;
    const std::string track = f.track("a.wav", 10000);
    f.w->playSong(track);
    f.device.position = 10000;
    f.device.mode = "stopped";
    f.w->controller().trackEnded();  // the engine's news
    f.face().timeTick();
    EXPECT_EQ(f.time(), "00:00:10");
    EXPECT_FALSE(f.running());
    // A move of the bar plays it on.
    f.w->pos->setValue(50);
    EXPECT_TRUE(timeRuns(f));
}

TEST(Face, ClickOnTheTimeTogglesTimeLeftAndItIsRemembered) {
    forgetSettings();
    {
        Face f;
        f.w->playSong(f.track("a.mp3", 60000));
        f.device.position = 3000;
        f.face().timeTick();
        EXPECT_EQ(f.time(), "00:00:03");
        click(f.w->playtime);
        EXPECT_EQ(f.time(), "-00:00:57");
        f.w->Command2_Click();
        EXPECT_EQ(f.time(), "00:00:00");  // stopped reads zero whichever way
    }
    {
        Face f;  // the next start
        EXPECT_EQ(f.time(), "00:00:00");  // nothing played yet: as it always was
        EXPECT_TRUE(f.face().remainingTime());
        f.w->playSong(f.track("a.mp3", 60000));
        f.device.position = 59500;
        f.face().timeTick();
        EXPECT_EQ(f.time(), "-00:00:01");
        click(f.w->playtime);
        EXPECT_EQ(f.time(), "00:00:59");
    }
    Face f;
    EXPECT_FALSE(f.face().remainingTime());
}

TEST(Face, TitleFromTheReaderElseTheFileName) {
    forgetSettings();
    Face f;
    const std::string tagged = f.track("tagged.mp3"), plain = f.track("My.Song.mp3");
    f.titles.titles[tagged] = "Gr\xc3\xbc\xc3\x9f" "e";
    f.w->playSong(tagged);
    ASSERT_NE(f.face().titleView(), nullptr);
    QTRY_COMPARE(f.face().titleView()->title(), QStringLiteral("Grüße"));
    f.w->playSong(plain);
    QTRY_COMPARE(f.face().titleView()->title(), QStringLiteral("My.Song"));
    // The same track again is not read again.
    const int calls = f.titles.calls;
    f.w->play_Click();
    QTest::qWait(20);
    EXPECT_EQ(f.titles.calls, calls);
    // A quick move on: only the last track's title shows.
    f.w->playSong(tagged);
    f.w->playSong(plain);
    QTest::qWait(50);
    EXPECT_EQ(f.face().titleView()->title(), QStringLiteral("My.Song"));
}

// The tags are read once a track, on the worker, for the window and the desktop's media
// controls alike; a track the window has not read is read on demand and told by a signal.
TEST(Face, DescriptionReadOnceForTheWindowAndTheBus) {
    forgetSettings();
    Face f;
    const std::string played = f.track("played.mp3"), other = f.track("other.mp3");
    f.titles.titles[played] = "Played";
    f.titles.titles[other] = "Other";
    f.w->playSong(played);
    ASSERT_NE(f.face().titleView(), nullptr);
    QTRY_COMPARE(f.face().titleView()->title(), QStringLiteral("Played"));
    const TrackDescription* d = f.face().description(played);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, "Played");
    EXPECT_EQ(f.titles.calls, 1);

    QSignalSpy told(&f.face(), &PlayerFace::titleChanged);
    EXPECT_EQ(f.face().description(other), nullptr);  // never read on the caller's thread
    EXPECT_EQ(f.face().description(other), nullptr);  // asked twice, read once
    QTRY_COMPARE(told.size(), 1);
    d = f.face().description(other);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, "Other");
    EXPECT_EQ(f.titles.calls, 2);
    EXPECT_EQ(f.face().description(""), nullptr);
}

// A track that plays with a ReplayGain adjustment says so in the title box for a second;
// one without plays as it is and says nothing.
TEST(Face, LevelNoteShowsForASecond) {
    forgetSettings();
    Face f;
    const std::string gained = f.track("gained.mp3"), plain = f.track("plain.mp3");
    f.titles.titles[gained] = "Loud Song";
    f.titles.notes[gained] = "ReplayGain -6.2 dB";
    f.w->playSong(gained);
    ASSERT_NE(f.face().titleView(), nullptr);
    QTRY_COMPARE(f.face().titleView()->note(), QStringLiteral("ReplayGain -6.2 dB"));
    EXPECT_EQ(f.face().titleView()->title(), QStringLiteral("Loud Song"));
    QTRY_COMPARE_WITH_TIMEOUT(f.face().titleView()->note(), QString(), 3000);
    f.w->playSong(plain);
    QTRY_COMPARE(f.face().titleView()->title(), QStringLiteral("plain"));
    EXPECT_EQ(f.face().titleView()->note(), QString());
}

TEST(Face, WithoutPortsTheFileNameAndTheTime) {
    forgetSettings();
    PlayerFixture f;  // no output and no title reader attached
    f.w->show();
    f.w->playSong(f.track("Plain Name.wav"));
    ASSERT_NE(f.w->face().titleView(), nullptr);
    EXPECT_EQ(f.w->face().titleView()->title(), QStringLiteral("Plain Name"));
    EXPECT_EQ(f.w->face().analyserView(), nullptr);  // nothing to analyse: the box stays black
    EXPECT_TRUE(f.w->face().timeTimer()->isActive());
}

TEST(Face, AnalyserShowsTheOutputAndClicksCycleItsModes) {
    forgetSettings();
    Face f;
    f.w->playSong(f.track("a.mp3"));
    AnalyserView* view = f.face().analyserView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), f.w->analyser->contentsRect());
    EXPECT_TRUE(f.face().frameTimer()->isActive());
    EXPECT_LE(f.face().frameTimer()->interval(), 33);  // 30 frames a second or more

    // Silence: every bar at zero and the box all black.
    f.tap.output.assign(8192 * 2, 0.0f);
    f.face().frameTick(0.032);
    for (float v : view->spectrum().bars()) EXPECT_EQ(v, 0.0f);
    const QImage black = view->grab().toImage();
    for (int x = 0; x < black.width(); x += 5)
        for (int y = 0; y < black.height(); y += 5) ASSERT_EQ(black.pixelColor(x, y), QColor(Qt::black));

    // A 1 kHz tone lights its own bar.
    appendTone(f.tap, 1000.0, 0.5f);
    f.face().frameTick(0.032);
    const auto& bars = view->spectrum().bars();
    EXPECT_EQ(int(std::max_element(bars.begin(), bars.end()) - bars.begin()), view->spectrum().barOf(1000));
    const QImage lit = view->grab().toImage();
    const int x = view->spectrum().barOf(1000) * (AnalyserView::kBarWidth + AnalyserView::kBarGap) + 1;
    EXPECT_NE(lit.pixelColor(x, lit.height() - 2), QColor(Qt::black));

    // Spectrum -> oscilloscope -> off -> spectrum, each remembered.
    const AnalyserView::Mode cycle[] = {AnalyserView::ScopeMode, AnalyserView::Off, AnalyserView::SpectrumMode};
    for (AnalyserView::Mode next : cycle) {
        click(f.w->analyser);
        EXPECT_EQ(view->mode(), next);
        EXPECT_EQ(QSettings(QStringLiteral("zet"), QStringLiteral("zet")).value("display/analyser").toInt(), int(next));
        // Off with a title that fits: no frames are drawn.
        EXPECT_EQ(f.face().frameTimer()->isActive(), next != AnalyserView::Off);
    }
    click(f.w->analyser);
    Face again;
    EXPECT_EQ(again.face().analyserMode(), AnalyserView::ScopeMode);
}

TEST(Face, NothingRunsAtRest) {
    forgetSettings();
    Face f;
    // Before anything plays: the window as it always was, nothing made, nothing running.
    EXPECT_EQ(f.face().analyserView(), nullptr);
    EXPECT_EQ(f.face().titleView(), nullptr);
    EXPECT_FALSE(f.running());
    EXPECT_EQ(f.time(), "00:00:00");
    f.w->Command2_Click();  // Stop with nothing played changes nothing
    EXPECT_EQ(f.face().titleView(), nullptr);

    f.w->playSong(f.track("a.mp3"));
    EXPECT_TRUE(f.running());
    f.w->hide();
    EXPECT_FALSE(f.running());
    f.w->show();
    EXPECT_TRUE(f.running());
    f.w->showMinimized();
    EXPECT_FALSE(f.running());
    f.w->showNormal();
    EXPECT_TRUE(f.running());
    f.w->Command5_Click();
    // Paused, the analyser falls to nothing first; then nothing runs.
    for (int i = 0; i < 200 && f.running(); ++i) f.face().frameTick(0.032);
    EXPECT_FALSE(f.running());
    f.w->Command5_Click();
    EXPECT_TRUE(f.running());
    f.w->Command2_Click();
    EXPECT_FALSE(f.running());
    // A file of no playable kind starts nothing.
    f.w->playSong("/music/notes.txt");
    EXPECT_FALSE(f.running());
}

TEST(Face, WheelStepsTheVolumeAndItIsRemembered) {
    forgetSettings();
    {
        Face f;
        EXPECT_EQ(f.tap.volumes, std::vector<float>{1.0f});  // the remembered volume, at start
        wheel(f.w.get(), -120);
        wheel(f.w->play, -120);
        wheel(f.w->pos, -120);  // the position bar does not seek with the wheel: it is the volume
        EXPECT_EQ(f.face().volume(), 85);
        EXPECT_FLOAT_EQ(f.tap.volumes.back(), 0.85f * 0.85f * 0.85f);  // the cubic scale
        EXPECT_TRUE(f.mci.sent.empty());
        // The list box scrolls with the wheel; the volume stays.
        wheel(f.w->playlist->viewport(), -120);
        EXPECT_EQ(f.face().volume(), 85);
        // `out` shows it for a second, then goes back to what it showed.
        ASSERT_NE(f.face().titleView(), nullptr);
        EXPECT_TRUE(f.face().titleView()->showingVolume());
        QTRY_VERIFY_WITH_TIMEOUT(!f.face().titleView()->showingVolume(), 2000);
        for (int i = 0; i < 30; ++i) wheel(f.w.get(), -120);
        EXPECT_EQ(f.face().volume(), 0);
        wheel(f.w.get(), 120);
        EXPECT_EQ(f.face().volume(), 5);
    }
    Face f;
    EXPECT_EQ(f.face().volume(), 5);
    EXPECT_EQ(f.tap.volumes, std::vector<float>{0.05f * 0.05f * 0.05f});
}

// When nothing new sounds (the last track over, a pause, a stall), the bars and their caps
// fall to nothing, no cap stays lit just above the floor, and then the frames stop; new
// sound brings them back at the next reading of the time.
TEST(Face, AnalyserFallsToNothingInSilenceThenRests) {
    forgetSettings();
    Face f;
    f.w->playSong(f.track("a.mp3"));
    AnalyserView* view = f.face().analyserView();
    ASSERT_NE(view, nullptr);
    appendTone(f.tap, 1000.0, 0.9f);
    appendTone(f.tap, 150.0, 0.9f);
    f.face().frameTick(0.032);
    ASSERT_FALSE(allBlack(view->grab().toImage()));
    // The output stands still from here: the frames fall, then stop.
    int frames = 0;
    while (f.face().frameTimer()->isActive() && frames < 500) {
        f.face().frameTick(0.032);
        ++frames;
    }
    EXPECT_FALSE(f.face().frameTimer()->isActive()) << "the frames never stopped";
    EXPECT_LT(frames, 200) << "about three seconds of falling at most";
    for (float v : view->spectrum().bars()) EXPECT_EQ(std::lround(v * float(view->height() - 2)), 0);
    for (float v : view->spectrum().peaks()) EXPECT_EQ(std::lround(v * float(view->height() - 2)), 0);
    EXPECT_TRUE(allBlack(view->grab().toImage())) << "something is still lit";
    // The time still follows the track on its own timer, and new sound wakes the frames.
    EXPECT_TRUE(f.face().timeTimer()->isActive());
    appendTone(f.tap, 440.0, 0.5f);
    f.face().timeTick();
    EXPECT_TRUE(f.face().frameTimer()->isActive());
}

// A cap so low it would round to the floor is not drawn: nothing lit 1 px above it.
TEST(Face, NoCapLitJustAboveTheFloor) {
    forgetSettings();
    Face f;
    f.w->playSong(f.track("a.mp3"));
    AnalyserView* view = f.face().analyserView();
    ASSERT_NE(view, nullptr);
    // -59 dB: a level just above the floor of the scale, well under a pixel.
    appendTone(f.tap, 1000.0, 0.0012f);
    f.face().frameTick(0.032);
    ASSERT_GT(*std::max_element(view->spectrum().peaks().begin(), view->spectrum().peaks().end()), 0.0f);
    EXPECT_TRUE(allBlack(view->grab().toImage()));
}

}  // namespace

// The output held (no sound server: nothing takes frames) while a track plays: after a few
// looks the face stands still; the window's one-second tick finds the sound again.
TEST(Face, StandsStillWhileTheOutputIsHeld) {
    forgetSettings();
    Face f;
    f.w->playSong(f.track("a.wav", 60000));
    appendTone(f.tap, 440, 0.5f);
    for (int i = 0; i < 4; ++i) f.face().timeTick();
    EXPECT_FALSE(f.running()) << "nothing moves while nothing is heard";
    emit f.w->Timer1->timeout({});  // the tick, while still held
    EXPECT_FALSE(f.running());
    appendTone(f.tap, 440, 0.5f);  // the output takes frames again
    emit f.w->Timer1->timeout({});
    EXPECT_TRUE(f.running());
}
