#include "PlayerFace.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Accessibility.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "FacePorts.h"
#include "Module1.h"
#include "TimeDisplay.h"
#include "TitleBox.h"
#include "TrackKinds.h"
#include "mp3player.h"

namespace {
const QString kRemainingKey = QStringLiteral("display/remainingTime");
const QString kAnalyserKey = QStringLiteral("display/analyser");
const QString kVolumeKey = QStringLiteral("volume");
constexpr int kClickSlop = 2;  // pixels a click may move and still be a click, not a drag
}  // namespace

PlayerFace::PlayerFace(mp3player& window, CommonMedia& media, CommonMod& mod)
    : QObject(&window), w_(window), media_(media), mod_(mod) {
    timeTimer_ = new QTimer(this);
    timeTimer_->setInterval(kTimeIntervalMs);
    connect(timeTimer_, &QTimer::timeout, this, &PlayerFace::timeTick);
    frameTimer_ = new QTimer(this);
    frameTimer_->setInterval(kFrameIntervalMs);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, [this] {
        const double seconds = sinceFrame_.isValid() ? double(sinceFrame_.restart()) / 1000.0 : 0.0;
        if (!sinceFrame_.isValid()) sinceFrame_.start();
        // While frames run, they read the time too: one wakeup serves both.
        sinceTimeTick_ += seconds;
        if (sinceTimeTick_ * 1000.0 >= kTimeIntervalMs - kFrameIntervalMs / 2) {
            sinceTimeTick_ = 0;
            timeTick();
        }
        frameTick(std::min(seconds, 0.1));
    });
    volumeTimer_ = new QTimer(this);
    volumeTimer_->setSingleShot(true);
    volumeTimer_->setInterval(kVolumeShownMs);
    connect(volumeTimer_, &QTimer::timeout, this, [this] {
        if (titleView_) titleView_->hideVolume();
        refresh();
    });
    titleWorker_->setMaxThreadCount(1);
    titleWorker_->setExpiryTimeout(2000);  // the worker thread ends soon after its last title
    // While the output is held (the sound server away), the face stands still; the window's
    // one-second tick, which runs anyway, looks whether sound flows again.
    connect(w_.Timer1, &QTimer::timeout, this, &PlayerFace::lookForSound);

    // Clicks on the three displays, the window being shown and hidden, and the wheel
    // anywhere over the window: one filter sees them all.
    qApp->installEventFilter(this);
}

PlayerFace::~PlayerFace() {
    if (qApp) qApp->removeEventFilter(this);
    if (tap_ && loaded_) tap_->setVolumeListener(nullptr);
    // A title read that does not end (a file that never answers) must not keep the program
    // from ending: half a second, then the pool and its thread are left to the end of the
    // process, and what the read finds is never handed to this face.
    titleWorker_->clear();
    const bool done = titleWorker_->waitForDone(500);
    {
        std::lock_guard lock(titleHandoff_->mutex);
        titleHandoff_->open = false;
    }
    if (done) {
        delete titleWorker_;
    } else {
        static std::vector<QThreadPool*> leftRunning;  // kept, never waited for
        leftRunning.push_back(titleWorker_);
    }
}

void PlayerFace::attach(OutputTap* output, TitleReader* titles) {
    tap_ = output;
    titles_ = titles;
    loadSettings();
}

// --- Settings ----------------------------------------------------------------------------

QSettings& PlayerFace::settings() {
    if (!settings_) settings_ = std::make_unique<QSettings>(QStringLiteral("zet"), QStringLiteral("zet"));
    return *settings_;
}

void PlayerFace::loadSettings() {
    if (loaded_) return;
    loaded_ = true;
    QSettings& s = settings();
    remaining_ = s.value(kRemainingKey, false).toBool();
    const int mode = s.value(kAnalyserKey, int(AnalyserView::SpectrumMode)).toInt();
    mode_ = mode == AnalyserView::ScopeMode ? AnalyserView::ScopeMode
            : mode == AnalyserView::Off     ? AnalyserView::Off
                                            : AnalyserView::SpectrumMode;
    volume_.set(s.value(kVolumeKey, 100).toInt());
    if (tap_) {
        tap_->setMasterVolume(volume_.gain());
        tap_->setVolumeListener([this](float gain) { volumeFromSystem(gain); });
    }
}

bool PlayerFace::remainingTime() {
    loadSettings();
    return remaining_;
}

void PlayerFace::setRemainingTime(bool remaining) {
    loadSettings();
    remaining_ = remaining;
    settings().setValue(kRemainingKey, remaining_);
    if (state_ == State::Playing || state_ == State::Paused) timeTick();
}

AnalyserView::Mode PlayerFace::analyserMode() {
    loadSettings();
    return mode_;
}

void PlayerFace::nextAnalyserMode() {
    loadSettings();
    mode_ = static_cast<AnalyserView::Mode>((int(mode_) + 1) % 3);
    settings().setValue(kAnalyserKey, int(mode_));
    if (analyserView_) analyserView_->setMode(mode_);
    analyserQuiet_ = false;
    refresh();
}

int PlayerFace::volume() {
    loadSettings();
    return volume_.percent();
}

void PlayerFace::turnVolume(int wheelUnits) {
    loadSettings();
    if (volume_.turn(wheelUnits)) {
        if (tap_) tap_->setMasterVolume(volume_.gain());
        settings().setValue(kVolumeKey, volume_.percent());
    }
    // Shown even at either end, so that the user sees why nothing changed.
    ensureTitleView().showVolume(volume_.percent());
    volumeTimer_->start();
    emit volumeChanged();
}

void PlayerFace::setVolumeLevel(double level) {
    const double l = std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0);
    const auto gain = static_cast<float>(l * l * l);
    if (tap_) tap_->setMasterVolume(gain);
    volumeFromSystem(gain);
}

void PlayerFace::volumeFromSystem(float gain) {
    // The desktop's mixer moved our volume: shown and remembered like a wheel turn.
    loadSettings();
    volume_.setGain(gain);
    settings().setValue(kVolumeKey, volume_.percent());
    ensureTitleView().showVolume(volume_.percent());
    volumeTimer_->start();
    emit volumeChanged();
}

// --- What the handlers did -------------------------------------------------------------------

void PlayerFace::trackStarted() {
    loadSettings();
    analyserQuiet_ = false;
    path_ = w_.controller().state().currentMp3;
    state_ = zet::playback::onDevice(path_) || zet::playback::onModulePlayer(path_) ? State::Playing : State::Stopped;
    resting_ = false;
    heldOutput_ = false, stillTicks_ = 0;
    lengthMs_ = 0;
    if (tap_ && !analyserView_) {
        analyserView_ = new AnalyserView(w_.analyser);
        analyserView_->setMode(mode_);
        analyserView_->show();
    } else if (analyserView_) {
        analyserView_->clear();
    }
    w_.playtime->setText(timedisplay::kZero);
    requestTitle();
    refresh();
}

void PlayerFace::paused() {
    if (state_ != State::Playing) return;
    state_ = State::Paused;
    // The time stays where Pause took it (the controller keeps it while the device is closed).
    timeTick();
    refresh();
}

void PlayerFace::resumed() {
    if (state_ != State::Paused) return;
    analyserQuiet_ = false;
    state_ = State::Playing;
    resting_ = false;
    heldOutput_ = false, stillTicks_ = 0;
    refresh();
}

void PlayerFace::stopped() {
    if (state_ == State::Idle) return;  // before anything played the window stays as it is
    state_ = State::Stopped;
    w_.playtime->setText(timedisplay::kZero);
    if (analyserView_) analyserView_->clear();
    if (titleView_) titleView_->rewind();
    refresh();
}

void PlayerFace::seeked() {
    if (state_ == State::Paused) {
        timeTick();  // a seek while paused moves the place it resumes from: shown at once
        return;
    }
    if (state_ != State::Playing) return;
    analyserQuiet_ = false;
    resting_ = false;  // a seek plays an ended track on
    heldOutput_ = false, stillTicks_ = 0;
    timeTick();
    refresh();
}

// --- Timers ------------------------------------------------------------------------------------

void PlayerFace::refresh() {
    const bool shown = w_.isVisible() && !w_.isMinimized();
    const bool active = state_ == State::Playing && !resting_ && !heldOutput_ && shown;
    const bool analyserMoves = analyserView_ && mode_ != AnalyserView::Off && !analyserQuiet_;
    // Paused, the analyser still falls to nothing before the frames stop.
    const bool falling = shown && state_ == State::Paused && analyserMoves;
    const bool frames = (active && (analyserMoves || (titleView_ && titleView_->scrolls()))) || falling;
    // The time has a timer of its own only while no frames run (they read it themselves).
    const bool timeOwn = active && !frames;
    if (timeOwn != timeTimer_->isActive()) timeOwn ? timeTimer_->start() : timeTimer_->stop();
    if (frames && !frameTimer_->isActive()) {
        sinceFrame_.invalidate();
        frameTimer_->start();
    } else if (!frames && frameTimer_->isActive()) {
        frameTimer_->stop();
    }
    // The marquee stands at its start whenever it stands still.
    if (!frames && titleView_ && state_ != State::Playing) titleView_->rewind();
}

bool PlayerFace::readPosition(std::int64_t& positionMs, std::int64_t& lengthMs, bool& ended) {
    // The controller's answer, as the bar and the bus read it.
    const zet::playback::NowPlaying now = w_.controller().now();
    if (now.path != path_) return false;
    using zet::playback::Phase;
    lengthMs = now.lengthMs;
    positionMs = now.positionMs;
    ended = now.phase == Phase::Ended || now.phase == Phase::Failed || now.phase == Phase::Stopped;
    if (zet::playback::isStream(path_)) return true;  // no length: the time counts up
    if (Module1::isMciKind(path_)) return lengthMs != 0 || ended;
    return Module1::isModKind(path_);
}

void PlayerFace::lookForSound() {
    if (!heldOutput_ || !tap_ || tap_->outputFrames() == framesAtLook_) return;
    heldOutput_ = false, stillTicks_ = 0;
    analyserQuiet_ = false;
    refresh();
}

void PlayerFace::timeTick() {
    // No frame handed to the output for three looks in a row while playing: the output is
    // held (nothing is heard, the position stands), and the face stands still with it.
    if (tap_ && state_ == State::Playing && !heldOutput_) {
        const std::uint64_t frames = tap_->outputFrames();
        if (frames != framesAtLook_) {
            framesAtLook_ = frames, stillTicks_ = 0;
        } else if (++stillTicks_ >= 3) {
            heldOutput_ = true;
            refresh();
        }
    }
    if (analyserQuiet_ && tap_ && tap_->outputFrames() != quietAtFrames_) {
        analyserQuiet_ = false;  // sound again: the analyser follows it
        refresh();
    }
    if (zet::playback::isStream(path_)) showStreamTitle();
    std::int64_t position = 0, length = 0;
    bool ended = false;
    if (readPosition(position, length, ended)) {
        lengthMs_ = length;
        showTime(position, length);
    }
    if (state_ == State::Playing && ended && !resting_) {
        resting_ = true;
        if (analyserView_) analyserView_->clear();
        refresh();
    }
}

void PlayerFace::showTime(std::int64_t positionMs, std::int64_t lengthMs) {
    // Read five times a second, changed once: the label is painted only when it changes.
    const QString text = timedisplay::format(positionMs, lengthMs, remaining_);
    if (text != w_.playtime->text()) w_.playtime->setText(text);
}

void PlayerFace::frameTick(double seconds) {
    if (analyserView_ && tap_) analyserView_->frame(*tap_, seconds);
    if (titleView_ && !titleView_->showingVolume() && state_ == State::Playing) titleView_->advance(seconds);
    // Fallen to nothing in silence: the frames stop (the time's own timer notices when
    // sound comes again).
    if (analyserView_ && analyserView_->atRest() && !analyserQuiet_) {
        analyserQuiet_ = true;
        quietAtFrames_ = tap_ ? tap_->outputFrames() : 0;
        refresh();
    }
}

// --- The title ----------------------------------------------------------------------------------

TitleView& PlayerFace::ensureTitleView() {
    if (!titleView_) {
        titleView_ = new TitleView(w_.out);
        titleView_->show();
    }
    return *titleView_;
}

void PlayerFace::requestTitle() {
    if (path_ == titledPath_) return;  // the same track again: its title is shown
    titledPath_ = path_;
    const std::uint64_t request = ++titleRequest_;
    const QString name = QFileInfo(QString::fromStdString(path_)).completeBaseName();
    if (zet::playback::isStream(path_)) {
        // A station's titles come with its sound (showStreamTitle), not from tags.
        titleArrived(request, streamTitle());
        return;
    }
    if (!titles_ || state_ != State::Playing) {
        titleArrived(request, name);
        return;
    }
    ensureTitleView().setTitle(QString());
    const std::string path = path_;
    TitleReader* titles = titles_;
    describingPath_ = path;
    titleWorker_->start([this, handoff = titleHandoff_, titles, path, request, name] {
        TrackDescription d = titles->describe(path);
        const QString title = QString::fromStdString(d.title);
        const QString note = QString::fromStdString(d.levelNote);
        std::lock_guard lock(handoff->mutex);
        if (!handoff->open) return;  // the face has gone
        QMetaObject::invokeMethod(
            this,
            [this, request, title, name, note, path, d = std::move(d)]() mutable {
                described(path, std::move(d));
                titleArrived(request, title.isEmpty() ? name : title);
                if (request == titleRequest_ && !note.isEmpty()) {
                    ensureTitleView().showNote(note);
                    volumeTimer_->start();  // gone after a second, as the volume is
                }
            },
            Qt::QueuedConnection);
    });
}

QString PlayerFace::streamTitle() {
    const std::string line = w_.controller().now().streamTitle;
    return QString::fromStdString(line.empty() ? path_ : line);
}

void PlayerFace::showStreamTitle() {
    const QString title = streamTitle();
    if (titleView_ && title == titleView_->title()) return;
    ensureTitleView().setTitle(title);
    zet::player::announceTitle(w_);
    if (tap_) tap_->setMediaTitle(title.toStdString());
    emit titleChanged();
    refresh();
}

const TrackDescription* PlayerFace::description(const std::string& path) {
    if (path.empty()) return nullptr;
    if (path == describedPath_) return &description_;
    if (path != describingPath_) describeLater(path);
    return nullptr;
}

void PlayerFace::describeLater(const std::string& path) {
    if (!titles_) return;
    describingPath_ = path;
    TitleReader* titles = titles_;
    titleWorker_->start([this, handoff = titleHandoff_, titles, path] {
        TrackDescription d = titles->describe(path);
        std::lock_guard lock(handoff->mutex);
        if (!handoff->open) return;  // the face has gone
        QMetaObject::invokeMethod(
            this, [this, path, d = std::move(d)]() mutable {
                described(path, std::move(d));
                emit titleChanged();
            },
            Qt::QueuedConnection);
    });
}

void PlayerFace::described(const std::string& path, TrackDescription description) {
    if (describingPath_ == path) describingPath_.clear();
    describedPath_ = path;
    description_ = std::move(description);
}

void PlayerFace::titleArrived(std::uint64_t request, const QString& title) {
    if (request != titleRequest_) return;  // a later track has been started since
    ensureTitleView().setTitle(title);
    zet::player::announceTitle(w_);
    if (tap_) tap_->setMediaTitle(title.toStdString());
    emit titleChanged();
    refresh();
}

// --- Events -------------------------------------------------------------------------------------

bool PlayerFace::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        if (watched == &w_) refresh();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        clicked(watched, event);
        break;  // the window still sees the press and release (a drag starts anywhere)
    case QEvent::Wheel:
        return wheel(watched, event);
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool PlayerFace::clicked(QObject* watched, QEvent* event) {
    if (watched != w_.playtime && watched != w_.analyser && watched != w_.out) return false;
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() != Qt::LeftButton) return false;
    const QPoint at = e->globalPosition().toPoint();
    if (event->type() == QEvent::MouseButtonPress) {
        pressedOn_ = watched;
        pressedAt_ = at;
        return false;
    }
    // A release where the press was, on the same display: a click (the window did not move).
    const bool click = pressedOn_ == watched && (at - pressedAt_).manhattanLength() <= kClickSlop;
    pressedOn_ = nullptr;
    if (!click) return false;
    if (watched == w_.playtime) setRemainingTime(!remainingTime());
    else if (watched == w_.analyser) nextAnalyserMode();
    return true;
}

bool PlayerFace::wheel(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &w_) return false;
    auto* e = static_cast<QWheelEvent*>(event);
    // The list box scrolls with the wheel; everywhere else the wheel is the volume.
    const QPoint at = e->globalPosition().toPoint();
    if (w_.playlist->rect().contains(w_.playlist->mapFromGlobal(at))) return false;
    const QPoint delta = e->angleDelta();
    turnVolume(delta.y() != 0 ? delta.y() : delta.x());
    return true;
}
