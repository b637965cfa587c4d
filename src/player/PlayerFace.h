// The window's face while music plays: the elapsed (or remaining) time in `playtime`,
// the title in `out`, the spectrum analyser in `analyser`, and the volume on the wheel.
// The handlers tell it what they did (a track started, paused, resumed, stopped, seeked);
// it reads positions through CommonMedia and CommonMod and the sound through OutputTap.
//
// At rest it costs nothing: before anything plays it has made no widget and reads
// nothing, and its timers run only while a track plays with the window shown and not
// minimised. Its choices (time left, analyser mode, volume) are kept in QSettings.
//
// Threads: UI thread; titles are read on a worker of its own and handed back queued.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QThreadPool>
#include <memory>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>

#include "Analyser.h"
#include "FacePorts.h"
#include "Volume.h"

class CommonMedia;
class CommonMod;
class OutputTap;
class QSettings;
class QTimer;
class TitleReader;
class TitleView;
class mp3player;

class PlayerFace : public QObject {
    Q_OBJECT
public:
    PlayerFace(mp3player& window, CommonMedia& media, CommonMod& mod);
    ~PlayerFace() override;

    // The sound and the titles; either may be null (then no analyser, no volume, and the
    // file name as the title). Reads the remembered volume and hands it to the output.
    void attach(OutputTap* output, TitleReader* titles);

    // --- Told by the handlers, after they acted -------------------------------------
    void trackStarted();  // the window's currentMp3 started (Play, Open, a move in the list)
    void paused();
    void resumed();
    void stopped();
    void seeked();

    // --- The display's choices ---------------------------------------------------------
    bool remainingTime();
    void setRemainingTime(bool remaining);
    AnalyserView::Mode analyserMode();
    void nextAnalyserMode();  // spectrum -> oscilloscope -> off -> spectrum
    int volume();
    // Wheel units (120 a notch, positive louder): 5 % a notch, shown in `out` for a second.
    void turnVolume(int wheelUnits);
    // The master volume (0..1, linear) was set from outside the window: the desktop's
    // mixer (wired through OutputTap) or, for instance, MPRIS. Shown and remembered; the
    // output already has it (call OutputTap::setMasterVolume as well when it does not).
    void volumeFromSystem(float gain);
    // What was read of the track at `path` (its tags, its picture), read once on the title's
    // worker; null until it has been read: the read is then started, and titleChanged()
    // tells when it is there. Never reads on the calling thread.
    const TrackDescription* description(const std::string& path);
    // The volume as a desktop slider gives it (0..1, the cubic scale the wheel uses): the
    // bus's Volume. Sets the output, shows and remembers it.
    void setVolumeLevel(double level);

signals:
    // The volume changed (the wheel, the desktop's mixer, the bus).
    void volumeChanged();
    // The title shown for the current track changed, or a track's description arrived
    // (read from its tags on a worker).
    void titleChanged();

public:

    // --- For tests and benchmarks ----------------------------------------------------------
    std::int64_t lengthMs() const { return lengthMs_; }  // of the track shown; 0: not known yet
    QTimer* timeTimer() const { return timeTimer_; }
    QTimer* frameTimer() const { return frameTimer_; }
    AnalyserView* analyserView() const { return analyserView_; }
    TitleView* titleView() const { return titleView_; }
    void timeTick();
    // The one-second look while the output is held: the face moves again once sound flows.
    void lookForSound();
    void frameTick(double seconds);

    static constexpr int kTimeIntervalMs = 200;   // 5 times a second
    static constexpr int kFrameIntervalMs = 32;   // 31 frames a second
    static constexpr int kVolumeShownMs = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Idle, Playing, Paused, Stopped };
    QSettings& settings();
    void loadSettings();
    void refresh();  // starts or stops the timers for the state and the window
    void showTime(std::int64_t positionMs, std::int64_t lengthMs);
    bool readPosition(std::int64_t& positionMs, std::int64_t& lengthMs, bool& ended);
    void requestTitle();
    void titleArrived(std::uint64_t request, const QString& title);
    // An internet radio stream's title: "Buffering…", the station's title or name, else the
    // address; shown as it changes (looked at with the time).
    QString streamTitle();
    void showStreamTitle();
    void describeLater(const std::string& path);
    void described(const std::string& path, TrackDescription description);
    TitleView& ensureTitleView();
    bool clicked(QObject* watched, QEvent* event);
    bool wheel(QObject* watched, QEvent* event);

    mp3player& w_;
    CommonMedia& media_;
    CommonMod& mod_;
    OutputTap* tap_ = nullptr;
    TitleReader* titles_ = nullptr;

    State state_ = State::Idle;
    bool resting_ = false;  // the track ended by itself: nothing to follow until the next one
    bool heldOutput_ = false;  // playing, but the output takes no frames (no sound server)
    int stillTicks_ = 0;       // looks in a row that found no new frame handed to the output
    std::uint64_t framesAtLook_ = 0;
    bool analyserQuiet_ = false;     // the analyser fell to nothing with no new sound: no frames for it
    std::uint64_t quietAtFrames_ = 0;  // the tap's count when it did
    std::string path_;      // the track the display is about
    std::int64_t lengthMs_ = 0;

    bool loaded_ = false;   // settings read
    std::unique_ptr<QSettings> settings_;
    bool remaining_ = false;
    AnalyserView::Mode mode_ = AnalyserView::SpectrumMode;
    Volume volume_;

    QTimer* timeTimer_;
    QTimer* frameTimer_;
    QTimer* volumeTimer_;
    QElapsedTimer sinceFrame_;
    double sinceTimeTick_ = 0;  // seconds of frames since the time was last read
    AnalyserView* analyserView_ = nullptr;
    TitleView* titleView_ = nullptr;

    // Left running at the end when a title read does not finish in time (see ~PlayerFace).
    QThreadPool* titleWorker_ = new QThreadPool;
    struct TitleHandoff {
        std::mutex mutex;
        bool open = true;  // false once the face is going: titles read later are dropped
    };
    std::shared_ptr<TitleHandoff> titleHandoff_ = std::make_shared<TitleHandoff>();
    std::uint64_t titleRequest_ = 0;
    std::string titledPath_;  // the path whose title is shown or on its way
    // The last track described, and the one whose description is on its way.
    std::string describedPath_, describingPath_;
    TrackDescription description_;

    QObject* pressedOn_ = nullptr;
    QPoint pressedAt_;
};
