/*
 * Puts the player controller on the session bus as an MPRIS 2 player. Bus commands call the
 * controller and then refresh at once; the controller's changed and barUpdate signals instead
 * start a zero-interval single-shot timer, so a burst of them yields one refresh after the current
 * event. refresh compares a fresh snapshot with published_ and emits propertiesChanged with only
 * the entries that differ, and registerOnBus connects that signal to sendPropertiesChanged, which
 * sends the D-Bus PropertiesChanged signal. Registration waits for the window's first paint
 * through the event filter, then runs from the event loop. Metadata keeps a per-path track serial
 * and a cached description.
 */
#include "Mpris.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QWidget>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "FileKinds.h"
#include "MprisAdaptors.h"
#include "PlayerController.h"
#include "SingleInstance.h"
#include "StreamAddress.h"

namespace zet::app {
namespace {
// Track ids are this prefix plus trackSerial_, which counts up whenever the current path changes,
// so coming back to a file after another gives it a new id.
const QString kTrackPrefix = QStringLiteral("/org/zet/Player/Track/");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
}  // namespace

Mpris::Mpris(QWidget& window, playback::PlayerController& controller)
    : QObject(&window), window_(window), controller_(controller) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // Single-shot with interval 0: start() called again before it fires only restarts it, so many
    // requests give one refresh.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &Mpris::refresh);

    // Whatever moves the player (its buttons, keys, drops, the end of a track, the tick)
    // goes through the controller, which says so; the bus side looks once that is done.
    connect(&controller_, &playback::PlayerController::changed, this, &Mpris::scheduleRefresh);
    connect(&controller_, &playback::PlayerController::barUpdate, this, &Mpris::scheduleRefresh);
    connect(&controller_, &playback::PlayerController::seeked, this, &Mpris::afterSeek);
    window_.installEventFilter(this);
}

bool Mpris::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        // Clearing the flag first means a registration is scheduled only once, however many paints
        // follow.
        if (watched == &window_ && waitingForPaint_) {
            waitingForPaint_ = false;
            // After the paint is on the screen, not inside it.
            QTimer::singleShot(0, this, &Mpris::registerOnBus);
        }
        break;
    default:
        break;
    }
    // Returning false lets the window handle every event as usual.
    return false;
}

void Mpris::registerAfterFirstPaint() { waitingForPaint_ = true; }

bool Mpris::registerOnBus() {
    // Once on the bus further calls succeed without registering again, which also keeps the
    // propertiesChanged connection below from being made twice.
    if (onBus_) return true;
    if (!sessionBusAnnounced()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The object is registered before the name; if neither name can be taken it is unregistered,
    // so a later call starts afresh. The second name looks like
    // "org.mpris.MediaPlayer2.zet.instance4242", with this process's id.
    if (!bus.registerObject(QString::fromLatin1(kMprisPath), this, QDBusConnection::ExportAdaptors)) return false;
    // The name is taken (a player that no longer answers holds it): MPRIS lets a second
    // player be found under a name of its own.
    const QString instance =
        QStringLiteral("%1.instance%2").arg(QString::fromLatin1(kMprisBusName)).arg(QCoreApplication::applicationPid());
    if (!bus.registerService(QString::fromLatin1(kMprisBusName)) && !bus.registerService(instance)) {
        bus.unregisterObject(QString::fromLatin1(kMprisPath));
        return false;
    }
    onBus_ = true;
    // The baseline is taken at registration, so the first PropertiesChanged carries only what
    // changes after it; emissions before this connect reach nobody.
    published_ = snapshot();
    connect(this, &Mpris::propertiesChanged, this, &Mpris::sendPropertiesChanged);
    return true;
}

void Mpris::sendPropertiesChanged(const QVariantMap& changed) {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kMprisPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The signal's arguments: the interface, the changed properties, and an empty list of
    // invalidated ones.
    signal << QString::fromLatin1(kMprisPlayer) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

// --- Root ---------------------------------------------------------------------------------

void Mpris::raise() {
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void Mpris::quit() { window_.close(); }

// --- Player: the buttons ---------------------------------------------------------------------

void Mpris::play() {
    // Refreshing at once here, rather than through the timer, announces the new state right after
    // the command.
    controller_.busPlay();
    refresh();
}

void Mpris::pause() {
    controller_.busPause();
    refresh();
}

void Mpris::playPause() {
    controller_.busPlayPause();
    refresh();
}

void Mpris::stop() {
    controller_.stop();
    refresh();
}

void Mpris::next() {
    controller_.selectCurrentIfNone();
    // selectCurrentIfNone runs first, for Previous as well as Next, before the controller's
    // Forward and Back.
    controller_.forward();
    refresh();
}

void Mpris::previous() {
    controller_.selectCurrentIfNone();
    controller_.back();
    refresh();
}

// --- Player: seeking through the position bar ------------------------------------------------

void Mpris::seekToUs(qlonglong us) {
    const qlonglong length = lengthUs();
    // A length of 0 or less (not known, as for a stream) ignores the seek.
    if (length <= 0) return;
    // Integer division drops the sub-millisecond part: 1500999 µs seeks to 1500 ms.
    controller_.seekMs(us / 1000);  // to the millisecond; the controller's seeked() runs afterSeek
}

void Mpris::afterSeek() {
    refresh();
    emit seeked(positionUs());
}

void Mpris::seek(qlonglong offsetUs) {
    const qlonglong length = lengthUs();
    if (length <= 0) return;
    // Relative to where the player is: at 10 s with an offset of -15 s the target is -5 s and
    // clamps to 0; a target past the length goes to the next track instead.
    const qlonglong target = positionUs() + offsetUs;
    if (target > length) {
        next();  // past the end: as Forward
        return;
    }
    seekToUs(std::max<qlonglong>(0, target));
}

void Mpris::setPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    // A stale track id (the track changed meanwhile) or a place outside it: ignored.
    if (track.path() != metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path()) return;
    if (positionUs < 0 || positionUs > lengthUs()) return;
    seekToUs(positionUs);
}

bool Mpris::openUri(const QString& uri) {
    // An internet radio address plays as a track of its own.
    if (files::isStreamAddress(uri.toStdString()) && QUrl(uri, QUrl::StrictMode).isValid()) {
        controller_.openInTurn(uri.toStdString());
        refresh();
        return true;
    }
    const QUrl url(uri);
    QString problem;
    const QString path = url.toLocalFile();
    // isLocalFile is false for any scheme but file:, so the first check also turns away ftp: and
    // the like.
    if (!url.isLocalFile())
        problem = QStringLiteral("only file:, http: and https: URIs open here");
    else if (!QFileInfo(path).isFile())
        problem = QStringLiteral("no such file: ") + path;
    else if (!player::isOpenable(path.toStdString()))
        problem = QStringLiteral("not a kind of file the player opens: ") + path;
    if (!problem.isEmpty()) {
        // Only a bus caller gets the D-Bus error; a direct call just sees false.
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, problem);
        return false;
    }
    controller_.openInTurn(path.toStdString());
    refresh();
    return true;
}

// --- Player: what it shows --------------------------------------------------------------------

QString Mpris::playbackStatus() const {
    switch (controller_.now().phase) {
    case playback::Phase::Playing:
    // A track still starting already counts as Playing.
    case playback::Phase::Starting: return QStringLiteral("Playing");
    case playback::Phase::Paused: return QStringLiteral("Paused");
    default: return QStringLiteral("Stopped");
    }
}

// The controller keeps milliseconds; MPRIS wants microseconds, hence the factor 1000.
qlonglong Mpris::lengthUs() { return controller_.now().lengthMs * 1000; }

qlonglong Mpris::positionUs() { return controller_.now().positionMs * 1000; }

QString Mpris::fileUrl(const std::string& path) {
    // The path's own bytes, percent-encoded: a name that is not UTF-8 (Latin-1 from an old
    // disk) keeps its bytes instead of turning into U+FFFD.
    QString url = QStringLiteral("file://");
    // Bytes outside letters, digits, "-._~" and "/" become %XX with upper-case hex: a space gives
    // "%20", the Latin-1 byte 0xE9 gives "%E9".
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) url += QLatin1Char(static_cast<char>(c));
        else {
            url += QLatin1Char('%');
            url += QLatin1Char(hex[c >> 4]);
            url += QLatin1Char(hex[c & 15]);
        }
    }
    return url;
}

QVariantMap Mpris::metadata() {
    const std::string& path = controller_.state().currentMp3;
    QVariantMap m;
    // With no current track only the NoTrack id is given.
    if (path.empty()) {
        m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return m;
    }
    if (path != trackPath_) {
        trackPath_ = path;
        ++trackSerial_;
    }
    const QString file = QString::fromStdString(path);
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(kTrackPrefix + QString::number(trackSerial_))));
    m.insert(QStringLiteral("xesam:url"), files::isStreamAddress(path) ? file : fileUrl(path));
    // The description is read once per path; trackDescribed clears infoPath_ so the next call
    // reads it again. Without a describe hook info_ is empty and the title falls back to the
    // file's name up to its last dot: "/m/a.b.mp3" gives "a.b".
    if (infoPath_ != path) {
        infoPath_ = path;
        info_ = describe ? describe(path) : TrackInfo{};
    }
    // A stream's title is the station's, as it changes (the window may be hidden meanwhile).
    const std::string stationTitle = controller_.now().streamTitle;
    m.insert(QStringLiteral("xesam:title"), !stationTitle.empty() ? QString::fromStdString(stationTitle)
                                            : info_.title.isEmpty() ? QFileInfo(file).completeBaseName()
                                                                    : info_.title);
    if (!info_.artist.isEmpty()) m.insert(QStringLiteral("xesam:artist"), QStringList{info_.artist});
    if (!info_.album.isEmpty()) m.insert(QStringLiteral("xesam:album"), info_.album);
    if (!info_.artUrl.isEmpty()) m.insert(QStringLiteral("mpris:artUrl"), info_.artUrl);
    // mpris:length appears only while the length is known.
    if (const qlonglong length = lengthUs(); length > 0) m.insert(QStringLiteral("mpris:length"), length);
    return m;
}

void Mpris::setVolume(double level) {
    if (!setVolumeLevel) return;
    // NaN or infinity becomes 0 and the rest clamps to 0..1, so 1.4 sets 1.0.
    setVolumeLevel(std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0);
    scheduleRefresh();
}

bool Mpris::shuffle() const { return controller_.state().bRandom == Module1::kTrue; }

void Mpris::setShuffle(bool on) {
    controller_.setRandom(on);
    scheduleRefresh();
}

QString Mpris::loopStatus() const {
    return controller_.loop() == playback::Loop::None ? QStringLiteral("None") : QStringLiteral("Playlist");
}

void Mpris::setLoopStatus(const QString& status) {
    if (status == QLatin1String("None") || status == QLatin1String("Playlist")) {
        // The controller's loop is set only from these two names; "Track" or anything else falls
        // through to the error.
        controller_.setLoop(status == QLatin1String("None") ? playback::Loop::None : playback::Loop::Playlist);
        scheduleRefresh();
        return;
    }
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("The player loops the playlist (\"Playlist\") or not at all (\"None\")."));
}

bool Mpris::canPlay() const { return !controller_.state().currentMp3.empty(); }
bool Mpris::canGoNext() const { return !controller_.state().fileList.empty(); }
bool Mpris::canSeek() { return lengthUs() > 0; }

// The keys are the D-Bus property names, so the differences refresh finds go into
// PropertiesChanged as they are; Position is not among them, so the tick announces no position.
QVariantMap Mpris::snapshot() {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPlay()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoNext()},
        {QStringLiteral("CanSeek"), canSeek()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("Shuffle"), shuffle()},
        {QStringLiteral("LoopStatus"), loopStatus()},
    };
}

void Mpris::refresh() {
    const QVariantMap now = snapshot();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (published_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    published_ = now;
    if (!changed.isEmpty()) emit propertiesChanged(changed);
}

}  // namespace zet::app
