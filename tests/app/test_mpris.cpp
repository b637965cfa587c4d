// MPRIS against the window on fakes: each method does exactly what its button does, the
// properties follow the player, seeks go through the position bar, opening through Open,
// and every change is announced once.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QDBusObjectPath>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Mpris.h"
#include "PictureButton.h"
#include "PlayerFixture.h"

namespace {

using zet::app::Mpris;
using zet::test::PlayerFixture;

// A window with two tracks listed; the first is selected and plays.
struct Env {
    PlayerFixture f;
    mp3player& w = *f.w;
    Mpris m{w, w.controller()};
    std::string a, b;

    Env() {
        a = f.track("one.mp3", 100000);
        b = f.track("two.mp3", 50000);
        w.openPath(a);
        w.openPath(b);
        w.selectIndex(0);
        w.playlist_DblClick();
        f.device.position = 20000;
        m.refresh();
        f.clearLogs();
    }
    QString trackId() { return m.metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(); }
};

// The commands and state a step leaves, one line each, with the window's folder as "@";
// the status queries the bus side reads are left out.
std::string outcome(Env& e) {
    const std::string folder = e.f.folder.path().toStdString();
    auto rel = [&](std::string s) {
        for (auto at = s.find(folder); at != std::string::npos; at = s.find(folder)) s.replace(at, folder.size(), "@");
        return s;
    };
    std::string o;
    for (const auto& c : e.f.mci.sent)
        if (c.rfind("status ", 0) != 0) o += "mci " + rel(c) + "\n";
    for (const auto& c : e.f.plugin.calls) o += "mod " + rel(c) + "\n";
    o += "current " + rel(e.w.controller().editState().currentMp3) + "\npaused " + std::to_string(e.w.controller().editState().vornIsPaused) + "\nadvances " +
         std::to_string(e.w.controller().editState().modPlaying) + "\nselected " + std::to_string(e.w.selectedIndex()) + "\n";
    return o;
}

TEST(Mpris, EachMethodDoesWhatItsButtonDoes) {
    const struct {
        const char* name;
        std::function<void(Mpris&)> method;
        std::function<void(mp3player&)> button;
        std::function<void(Env&)> before;
    } rows[] = {
        // MPRIS's Play and Pause are not the window's: Play leaves a playing track alone,
        // Pause a paused or stopped one.
        {"Play while playing does nothing", &Mpris::play, [](mp3player&) {}, {}},
        {"Play while paused resumes", &Mpris::play, &mp3player::play_Click, [](Env& e) { e.w.Command5_Click(); }},
        {"Play while stopped plays", &Mpris::play, &mp3player::play_Click, [](Env& e) { e.w.Command2_Click(); }},
        {"Pause", &Mpris::pause, &mp3player::Command5_Click, {}},
        {"Pause while paused does nothing", &Mpris::pause, [](mp3player&) {}, [](Env& e) { e.w.Command5_Click(); }},
        {"Pause while stopped stays stopped", &Mpris::pause, [](mp3player&) {},
         [](Env& e) { e.w.Command2_Click(); }},
        {"PlayPause while playing pauses", &Mpris::playPause, &mp3player::Command5_Click, {}},
        {"PlayPause while paused plays", &Mpris::playPause, &mp3player::play_Click,
         [](Env& e) { e.w.Command5_Click(); }},
        {"PlayPause while stopped plays", &Mpris::playPause, &mp3player::play_Click,
         [](Env& e) { e.w.Command2_Click(); }},
        {"Stop", &Mpris::stop, &mp3player::Command2_Click, {}},
        {"Next", &Mpris::next, &mp3player::Command6_Click, {}},
        {"Previous", &Mpris::previous, &mp3player::Command4_Click, {}},
        // The bus has no selection: Next and Previous go from the current track's entry.
        {"Next with nothing selected goes on from the current track", &Mpris::next,
         [](mp3player& w) { w.selectIndex(0), w.Command6_Click(); }, [](Env& e) { e.w.playlist->clearSelection(); }},
        {"Previous with nothing selected goes back from the current track", &Mpris::previous,
         [](mp3player& w) { w.selectIndex(0), w.Command4_Click(); }, [](Env& e) { e.w.playlist->clearSelection(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Env viaBus, viaButton;
        for (Env* e : {&viaBus, &viaButton}) {
            if (r.before) r.before(*e);
            e->f.clearLogs();
        }
        r.method(viaBus.m);
        r.button(viaButton.w);
        EXPECT_EQ(outcome(viaBus), outcome(viaButton));
    }
}

// While paused, the position is where the track will resume, and a seek moves that place
// to the millisecond without opening the device.
TEST(Mpris, PausedPositionIsTheResumePoint) {
    Env e;
    e.f.device.position = 42'345;
    e.m.pause();
    EXPECT_EQ(e.m.positionUs(), 42'345'000);
    e.f.clearLogs();
    e.m.setPosition(QDBusObjectPath(e.trackId()), 12'345'000);
    EXPECT_EQ(e.m.positionUs(), 12'345'000);
    for (const auto& c : e.f.mci.sent) EXPECT_EQ(c.rfind("status ", 0), 0u) << "only questions while paused: " << c;
    e.m.play();
    EXPECT_EQ(e.f.device.position, 12'345);
    EXPECT_EQ(e.f.device.mode, "playing");
}

TEST(Mpris, StatusAndMetadataFollowThePlayer) {
    Env e;
    EXPECT_EQ(e.m.playbackStatus(), "Playing");
    const QVariantMap md = e.m.metadata();
    EXPECT_EQ(md.value("xesam:title").toString(), "one");
    EXPECT_EQ(md.value("xesam:url").toString(), QUrl::fromLocalFile(QString::fromStdString(e.a)).toString());
    EXPECT_EQ(md.value("mpris:length").toLongLong(), 100000LL * 1000);
    EXPECT_EQ(e.m.positionUs(), 20000LL * 1000);
    const QString first = e.trackId();

    e.m.pause();
    EXPECT_EQ(e.m.playbackStatus(), "Paused");
    // The device is closed while paused: the length and place are the ones it had.
    EXPECT_EQ(e.m.lengthUs(), 100000LL * 1000);
    EXPECT_EQ(e.m.positionUs(), 20000LL * 1000);
    EXPECT_EQ(e.trackId(), first);

    e.m.next();
    EXPECT_EQ(e.m.metadata().value("xesam:title").toString(), "two");
    EXPECT_NE(e.trackId(), first);
    e.m.stop();
    EXPECT_EQ(e.m.playbackStatus(), "Stopped");

    PlayerFixture empty;
    Mpris none(*empty.w, empty.w->controller());
    EXPECT_EQ(none.playbackStatus(), "Stopped");
    EXPECT_EQ(none.metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(none.canPlay());
    EXPECT_FALSE(none.canSeek());
    EXPECT_FALSE(none.canGoNext());
}

TEST(Mpris, SeeksGoThroughThePositionBar) {
    Env e;
    QSignalSpy seeked(&e.m, &Mpris::seeked);
    e.m.setPosition(QDBusObjectPath(e.trackId()), 30'000'000);
    EXPECT_EQ(e.w.pos->value(), 30);
    EXPECT_EQ(e.f.device.position, 30000);
    EXPECT_EQ(e.f.device.mode, "playing");
    ASSERT_EQ(seeked.size(), 1);
    EXPECT_EQ(seeked[0][0].toLongLong(), 30'000'000);

    // The same place again still seeks (the bar does not change, so no change event).
    e.f.device.position = 30400;
    e.m.setPosition(QDBusObjectPath(e.trackId()), 30'000'000);
    EXPECT_EQ(e.f.device.position, 30000);
    EXPECT_EQ(seeked.size(), 2);

    e.m.seek(-45'000'000);  // before the start: to the start
    EXPECT_EQ(e.w.pos->value(), 0);
    e.m.seek(54'600'000);   // 54.6 s of 100: to the millisecond, the bar at 54 %
    EXPECT_EQ(e.w.pos->value(), 54);
    EXPECT_EQ(e.f.device.position, 54600);

    // Stale track ids and places outside the track are ignored.
    e.f.clearLogs();
    e.m.setPosition(QDBusObjectPath("/org/zet/Player/Track/999"), 10'000'000);
    e.m.setPosition(QDBusObjectPath(e.trackId()), 100'000'001);
    e.m.setPosition(QDBusObjectPath(e.trackId()), -1);
    EXPECT_EQ(e.w.pos->value(), 54);
    EXPECT_EQ(seeked.size(), 4);

    // Past the end: as Forward.
    e.m.seek(60'000'000);
    EXPECT_EQ(e.w.controller().editState().currentMp3, e.b);
    EXPECT_EQ(e.w.selectedIndex(), 1);
}

TEST(Mpris, OpenUriTakesTheOpenPath) {
    Env e;
    const std::string c = e.f.track("three minutes.wav");
    EXPECT_TRUE(e.m.openUri(QUrl::fromLocalFile(QString::fromStdString(c)).toString()));
    EXPECT_EQ(e.w.controller().editState().fileList.size(), 3u);
    EXPECT_EQ(e.w.controller().editState().currentMp3, c);
    EXPECT_EQ(e.w.selectedIndex(), 0);  // Open selects nothing new
    EXPECT_EQ(e.m.metadata().value("xesam:title").toString(), "three minutes");

    for (const QString& bad : {QStringLiteral("ftp://127.0.0.1:1/a.mp3"), QStringLiteral("http://"),
                               QUrl::fromLocalFile(e.f.folder.path() + "/missing.mp3").toString(),
                               QUrl::fromLocalFile(QString::fromStdString(e.f.track("notes.txt"))).toString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(e.m.openUri(bad));
        EXPECT_EQ(e.w.controller().editState().fileList.size(), 3u);
    }

    // An internet radio address is taken as a file is (here behind the file, in its burst).
    const std::string station = "http://127.0.0.1:1/live";
    EXPECT_TRUE(e.m.openUri(QString::fromStdString(station)));
    EXPECT_EQ(e.w.controller().editState().fileList.size(), 4u);
    EXPECT_EQ(e.w.controller().editState().fileList.back(), station);
}

TEST(Mpris, AnnouncesEachChangeOnce) {
    Env e;
    QSignalSpy changed(&e.m, &Mpris::propertiesChanged);
    e.m.refresh();
    EXPECT_EQ(changed.size(), 0);

    // A click on the window's own button is seen once the click has been handled.
    e.w.Command5->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 1);
    QVariantMap props = changed[0][0].toMap();
    EXPECT_EQ(props.keys(), QStringList{"PlaybackStatus"});
    EXPECT_EQ(props.value("PlaybackStatus").toString(), "Paused");

    // Forward: a new track, so new metadata too.
    e.w.Command6->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 2);
    props = changed[1][0].toMap();
    EXPECT_TRUE(props.contains("Metadata"));
    EXPECT_EQ(props.value("PlaybackStatus").toString(), "Playing");

    // A key handled by the window.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
    QCoreApplication::sendEvent(&e.w, &key);
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[2][0].toMap().value("PlaybackStatus").toString(), "Stopped");

    // A track that ends by itself is seen at the tick.
    e.m.play();
    ASSERT_EQ(changed.size(), 4);
    e.f.device.mode = "stopped";
    e.f.device.position = 50000;
    e.w.playlist->clearSelection();
    QMetaObject::invokeMethod(e.w.Timer1, "timeout");  // as the timer fires: the tick, then the bus side
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 5);
    EXPECT_EQ(changed[4][0].toMap().value("PlaybackStatus").toString(), "Stopped");
}

TEST(Mpris, QuitClosesTheWindow) {
    Env e;
    QSignalSpy closed(&e.w, &mp3player::closed);
    e.m.quit();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(e.f.mci.sent.back(), "close defDevice");
}

}  // namespace

// The bus's Volume, Shuffle and LoopStatus are the player's own, both ways; the metadata is
// what the window shows, with the tags' artist and album.
TEST(Mpris, VolumeShuffleLoopAndDescription) {
    Env e;
    double level = 0.7;
    e.m.volumeLevel = [&] { return level; };
    e.m.setVolumeLevel = [&](double l) { level = l; };
    e.m.describe = [](const std::string&) {
        return Mpris::TrackInfo{QStringLiteral("Song"), QStringLiteral("Band"), QStringLiteral("Album"), {}};
    };
    e.m.trackDescribed();
    const struct {
        const char* name;
        std::function<void(Env&)> step;
        double volume;
        bool shuffle;
    } rows[] = {
        {"as it starts", [](Env&) {}, 0.7, false},
        {"Volume set", [](Env& e) { e.m.setVolume(0.5); }, 0.5, false},
        {"Volume beyond the ends is held to them", [](Env& e) { e.m.setVolume(1.7); }, 1.0, false},
        {"Volume below 0", [](Env& e) { e.m.setVolume(-3); }, 0.0, false},
        {"Shuffle on from the bus", [](Env& e) { e.m.setShuffle(true); }, 0.0, true},
        {"the random toggle turned off in the window", [](Env& e) { e.w.Check1->click(); }, 0.0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.step(e);
        EXPECT_DOUBLE_EQ(e.m.volume(), r.volume);
        EXPECT_EQ(e.m.shuffle(), r.shuffle);
        EXPECT_EQ(e.w.Check1->isChecked(), r.shuffle);
        EXPECT_EQ(e.w.controller().state().bRandom == Module1::kTrue, r.shuffle);
        EXPECT_EQ(e.m.loopStatus(), QStringLiteral("Playlist"));
    }
    e.m.setLoopStatus(QStringLiteral("None"));
    EXPECT_EQ(e.m.loopStatus(), QStringLiteral("None"));
    EXPECT_EQ(e.w.controller().loop(), zet::playback::Loop::None);
    e.m.setLoopStatus(QStringLiteral("Track"));  // refused (politely, on the bus): nothing changes
    EXPECT_EQ(e.m.loopStatus(), QStringLiteral("None"));
    e.m.setLoopStatus(QStringLiteral("Playlist"));
    EXPECT_EQ(e.m.loopStatus(), QStringLiteral("Playlist"));
    const QVariantMap meta = e.m.metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Band")});
    EXPECT_EQ(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album"));
}

// A file's URL keeps the bytes of its name, whatever their encoding.
TEST(Mpris, FileUrlsPercentEncodeTheNamesBytes) {
    const struct {
        std::string path;
        const char* url;
    } rows[] = {
        {"/music/a b.mp3", "file:///music/a%20b.mp3"},
        {"/music/caf\xe9.mp3", "file:///music/caf%E9.mp3"},              // Latin-1
        {"/music/caf\xc3\xa9.mp3", "file:///music/caf%C3%A9.mp3"},      // UTF-8
        {"/music/100%#?.mp3", "file:///music/100%25%23%3F.mp3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(Mpris::fileUrl(r.path), QString::fromLatin1(r.url));
    }
}
