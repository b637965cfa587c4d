// The two MPRIS 2 interfaces as Qt D-Bus adaptors over Mpris: thin, every call forwards.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include "FileKinds.h"
#include "Mpris.h"

namespace zet::app {

// The org.mpris.MediaPlayer2 interface. Built with the Mpris as its parent, it is owned and
// deleted with it, and registerObject's ExportAdaptors flag publishes it at the Mpris's path. Each
// Q_PROPERTY becomes a read-only bus property through its READ getter; CanQuit and CanRaise share
// yes(), so both are always true and HasTrackList always false.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mimeTypes)
public:
    explicit MprisRootAdaptor(Mpris* m) : QDBusAbstractAdaptor(m), m_(m) {}
    bool yes() const { return true; }
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Zet MP3"); }
    QString desktopEntry() const { return QString::fromLatin1(kDesktopEntry); }
    QStringList uriSchemes() const { return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}; }
    // The MIME types come from the player's list of kinds it opens.
    QStringList mimeTypes() const { return player::openableMimeTypes(); }
public slots:
    // Slot names are capitalised because Qt D-Bus exports them as the bus method names.
    void Raise() { m_->raise(); }
    void Quit() { m_->quit(); }

private:
    Mpris* m_;
};

// The org.mpris.MediaPlayer2.Player interface. Properties with a WRITE accessor (Rate, Volume,
// Shuffle, LoopStatus) can be set from the bus; the rest are read-only. Pairs of properties share
// a getter: CanGoPrevious reads canGoNext and CanPause reads canPlay.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ one WRITE setRate)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoNext)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayerAdaptor(Mpris* m) : QDBusAbstractAdaptor(m), m_(m) {
        // The Mpris's seeked signal is relayed to this adaptor's Seeked, which Qt D-Bus sends on
        // the bus.
        connect(m, &Mpris::seeked, this, &MprisPlayerAdaptor::Seeked);
    }
    QString playbackStatus() const { return m_->playbackStatus(); }
    double one() const { return 1.0; }
    // Writes to Rate are accepted and dropped, so Rate, MinimumRate and MaximumRate all stay 1.0.
    void setRate(double) {}    // one speed only
    double volume() const { return m_->volume(); }
    void setVolume(double level) { m_->setVolume(level); }
    bool shuffle() const { return m_->shuffle(); }
    void setShuffle(bool on) { m_->setShuffle(on); }
    QString loopStatus() const { return m_->loopStatus(); }
    void setLoopStatus(const QString& status) { m_->setLoopStatus(status); }
    QVariantMap metadata() const { return m_->metadata(); }
    // Read on demand only: Position is not in the snapshot that refresh compares.
    qlonglong position() const { return m_->positionUs(); }
    bool canGoNext() const { return m_->canGoNext(); }
    bool canPlay() const { return m_->canPlay(); }
    bool canSeek() const { return m_->canSeek(); }
    bool yes() const { return true; }
public slots:
    void Play() { m_->play(); }
    void Pause() { m_->pause(); }
    void PlayPause() { m_->playPause(); }
    void Stop() { m_->stop(); }
    void Next() { m_->next(); }
    void Previous() { m_->previous(); }
    void Seek(qlonglong Offset) { m_->seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { m_->setPosition(TrackId, Position); }
    // The bool is dropped; a bus caller learns of a refusal through the error reply Mpris::openUri
    // sends.
    void OpenUri(const QString& Uri) { m_->openUri(Uri); }
signals:
    void Seeked(qlonglong Position);

private:
    Mpris* m_;
};

}  // namespace zet::app
