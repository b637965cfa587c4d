// The player on the session bus as an MPRIS 2 media player (org.mpris.MediaPlayer2.zet at
// /org/mpris/MediaPlayer2), so that media keys, the desktop's sound menu and playerctl
// drive it. It is a view of the player's controller: every method runs the controller's
// logic for the same button or key, seeks are the bar's seeks and opening is the path
// files from outside take; what it shows is read from the controller.
#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <string>

class QWidget;

namespace zet::playback {
class PlayerController;
}

namespace zet::app {

inline constexpr const char* kMprisBusName = "org.mpris.MediaPlayer2.zet";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisRoot = "org.mpris.MediaPlayer2";
inline constexpr const char* kMprisPlayer = "org.mpris.MediaPlayer2.Player";
// The desktop entry (data/<id>.desktop) and AppStream id.
inline constexpr const char* kDesktopEntry = "org.zetmp3.Zet";

class Mpris : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // `window` is only raised and closed, and tells when it first painted.
    Mpris(QWidget& window, playback::PlayerController& controller);

    // Puts the player on the session bus once the window has painted for the first time, so
    // that start-up does not wait for the bus.
    void registerAfterFirstPaint();
    // False when there is no session bus or another program holds the name.
    bool registerOnBus();

    // --- org.mpris.MediaPlayer2 -------------------------------------------------------
    void raise();
    void quit();  // closes the window: the unload path

    // --- org.mpris.MediaPlayer2.Player --------------------------------------------------
    // MPRIS's meanings, not the window's buttons': Play does nothing while a track plays,
    // Pause nothing unless one plays; PlayPause toggles.
    void play();
    void pause();
    void playPause();
    void stop();       // Stop button (V)
    void next();       // Forward button (B)
    void previous();   // Back button (Z)
    void seek(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath& track, qlonglong positionUs);
    // A file: URI, or an http: or https: address (a stream). False (and a D-Bus error to a
    // bus caller) for other schemes, missing files and kinds the player does not open.
    bool openUri(const QString& uri);

    QString playbackStatus() const;  // "Playing", "Paused" or "Stopped"
    QVariantMap metadata();
    qlonglong positionUs();
    qlonglong lengthUs();  // 0 when not known
    bool canPlay() const;
    bool canGoNext() const;
    bool canSeek();

    // Compares what the bus shows with the player and announces what changed.
    void refresh();
    // Soon, once the current event is handled.
    void refreshSoon() { scheduleRefresh(); }
    // The description of the current track is out of date (its title has been read).
    void trackDescribed() {
        infoPath_.clear();
        scheduleRefresh();
    }

    // What the window shows of a track, and its tags (for Metadata); empty fields are left out.
    struct TrackInfo {
        QString title, artist, album, artUrl;
    };
    // Hooks to the window's face (main wires them): the track's description, and the volume
    // on the desktop sliders' scale (0..1). Without them: the file name, and a fixed 1.0.
    std::function<TrackInfo(const std::string& path)> describe;
    std::function<double()> volumeLevel;
    std::function<void(double)> setVolumeLevel;

    double volume() const { return volumeLevel ? volumeLevel() : 1.0; }
    void setVolume(double level);
    bool shuffle() const;
    void setShuffle(bool on);
    // "Playlist": the advance wraps round to the first entry; "None": it stops at the end.
    // "Track" is refused.
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    // The file: URL of a path, its bytes percent-encoded whatever their encoding.
    static QString fileUrl(const std::string& path);

signals:
    // Player properties that changed since the last announcement, by name.
    void propertiesChanged(const QVariantMap& changed);
    void seeked(qlonglong positionUs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariantMap snapshot();
    void seekToUs(qlonglong us);
    void afterSeek();
    void scheduleRefresh() { refreshTimer_.start(); }
    void sendPropertiesChanged(const QVariantMap& changed);

    QWidget& window_;
    playback::PlayerController& controller_;
    QTimer refreshTimer_;
    QVariantMap published_;
    std::string trackPath_;  // the track that trackSerial_ names
    int trackSerial_ = 0;
    std::string infoPath_;  // the track that info_ describes
    TrackInfo info_;
    bool waitingForPaint_ = false;
    bool onBus_ = false;
};

}  // namespace zet::app
