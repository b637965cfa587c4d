#include "Mpris.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "CommonMedia.h"
#include "CommonMod.h"
#include "FileKinds.h"
#include "ModPlugPort.h"
#include "MprisAdaptors.h"
#include "SingleInstance.h"
#include "mp3player.h"

namespace zet::app {
namespace {
const std::string kAlias = "defDevice";
const QString kTrackPrefix = QStringLiteral("/org/zet/Player/Track/");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
}  // namespace

Mpris::Mpris(mp3player& window, CommonMedia& media, CommonMod& mod, modplug::ModPlugPort& plugin)
    : QObject(&window), window_(window), media_(media), mod_(mod), plugin_(plugin) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &Mpris::refresh);

    // What can change the state behind the bus's back: the buttons, the double-click, the
    // tick (a track that ends), the keys and drops. These run after the window's handlers.
    for (QAbstractButton* b : window_.findChildren<QAbstractButton*>())
        connect(b, &QAbstractButton::clicked, this, &Mpris::scheduleRefresh);
    connect(window_.playlist, &QListView::doubleClicked, this, &Mpris::scheduleRefresh);
    connect(window_.Timer1, &QTimer::timeout, this, &Mpris::scheduleRefresh);
    // A move of the bar by the user (not the tick's own) has sought by now.
    connect(window_.pos, &QScrollBar::valueChanged, this, [this] {
        if (window_.bIgnore != Module1::kTrue) afterSeek();
    });
    window_.installEventFilter(this);
    qApp->installEventFilter(this);
}

bool Mpris::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == &window_) scheduleRefresh();
        break;
    case QEvent::Drop:
        if (watched == &window_) scheduleRefresh();
        break;
    case QEvent::Paint:
        if (watched == &window_ && waitingForPaint_) {
            waitingForPaint_ = false;
            // After the paint is on the screen, not inside it.
            QTimer::singleShot(0, this, &Mpris::registerOnBus);
        }
        break;
    default:
        break;
    }
    return false;
}

void Mpris::registerAfterFirstPaint() { waitingForPaint_ = true; }

bool Mpris::registerOnBus() {
    if (onBus_) return true;
    if (!sessionBusAnnounced()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(QString::fromLatin1(kMprisPath), this, QDBusConnection::ExportAdaptors)) return false;
    if (!bus.registerService(QString::fromLatin1(kMprisBusName))) {
        bus.unregisterObject(QString::fromLatin1(kMprisPath));
        return false;
    }
    onBus_ = true;
    published_ = snapshot();
    connect(this, &Mpris::propertiesChanged, this, &Mpris::sendPropertiesChanged);
    return true;
}

void Mpris::sendPropertiesChanged(const QVariantMap& changed) {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kMprisPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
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
    window_.play_Click();
    refresh();
}

void Mpris::pause() {
    window_.Command5_Click();
    refresh();
}

void Mpris::playPause() {
    if (playbackStatus() == QLatin1String("Playing"))
        window_.Command5_Click();
    else
        window_.play_Click();
    refresh();
}

void Mpris::stop() {
    window_.Command2_Click();
    refresh();
}

void Mpris::next() {
    window_.Command6_Click();
    refresh();
}

void Mpris::previous() {
    window_.Command4_Click();
    refresh();
}

// --- Player: seeking through the position bar ------------------------------------------------

void Mpris::seekToUs(qlonglong us) {
    const qlonglong length = lengthUs();
    if (length <= 0) return;
    const int percent = static_cast<int>(std::lround(100.0 * static_cast<double>(us) / static_cast<double>(length)));
    QScrollBar* bar = window_.pos;
    if (bar->value() != percent) {
        bar->setValue(percent);  // the bar's change handler seeks, then afterSeek runs
    } else {
        window_.pos_Change();    // the same place again: no change event, so seek by hand
        afterSeek();
    }
}

void Mpris::afterSeek() {
    refresh();
    emit seeked(positionUs());
}

void Mpris::seek(qlonglong offsetUs) {
    const qlonglong length = lengthUs();
    if (length <= 0) return;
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
    const QUrl url(uri);
    QString problem;
    const QString path = url.toLocalFile();
    if (!url.isLocalFile())
        problem = QStringLiteral("only file: URIs open here");
    else if (!QFileInfo(path).isFile())
        problem = QStringLiteral("no such file: ") + path;
    else if (!player::isOpenable(path.toStdString()))
        problem = QStringLiteral("not a kind of file the player opens: ") + path;
    if (!problem.isEmpty()) {
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, problem);
        return false;
    }
    window_.openPath(path.toStdString());
    refresh();
    return true;
}

// --- Player: what it shows --------------------------------------------------------------------

QString Mpris::playbackStatus() const {
    if (media_.mciIsNotStopped(kAlias) == Module1::kTrue || mod_.modIsPlaying() == Module1::kTrue)
        return QStringLiteral("Playing");
    if (window_.vornIsPaused == Module1::kTrue) return QStringLiteral("Paused");
    return QStringLiteral("Stopped");
}

qlonglong Mpris::lengthUs() {
    const std::string& path = window_.currentMp3;
    if (path.empty()) return 0;
    qlonglong ms = 0;
    if (Module1::isMciKind(path))
        ms = media_.mciGetLength(kAlias);
    else if (Module1::isModKind(path) && mod_.bModCreated == Module1::kTrue)
        ms = plugin_.ModPlug_GetMaxPosition(mod_.modHandle);
    // A paused track has no open device; its length is the one seen while it played.
    if (ms > 0) {
        lengthPath_ = path;
        knownLengthUs_ = ms * 1000;
    }
    return lengthPath_ == path ? knownLengthUs_ : 0;
}

qlonglong Mpris::positionUs() {
    const std::string& path = window_.currentMp3;
    qlonglong ms = 0;
    if (Module1::isMciKind(path))
        ms = window_.vornIsPaused == Module1::kTrue ? window_.pausedPos : media_.mciGetPosition(kAlias);
    else if (Module1::isModKind(path) && mod_.bModCreated == Module1::kTrue)
        ms = plugin_.ModPlug_GetCurrentPosition(mod_.modHandle);
    return ms * 1000;
}

QVariantMap Mpris::metadata() {
    const std::string& path = window_.currentMp3;
    QVariantMap m;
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
    m.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    m.insert(QStringLiteral("xesam:title"), QFileInfo(file).completeBaseName());
    if (const qlonglong length = lengthUs(); length > 0) m.insert(QStringLiteral("mpris:length"), length);
    return m;
}

bool Mpris::canPlay() const { return !window_.currentMp3.empty(); }
bool Mpris::canGoNext() const { return !window_.fileList.empty(); }
bool Mpris::canSeek() { return lengthUs() > 0; }

QVariantMap Mpris::snapshot() {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPlay()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoNext()},
        {QStringLiteral("CanSeek"), canSeek()},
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
