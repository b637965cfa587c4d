// The player program: one output and mixer, the two engines on it, the file dialog,
// and the window.
#include <QApplication>
#include <QTimer>
#include <memory>

#include "AudioSink.h"
#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "CommandLine.h"
#include "MixerChain.h"
#include "Mpris.h"
#include "PlayerFace.h"
#include "TitleBox.h"
#include "QtFileDialog.h"
#include "mp3player.h"
#include "PlayerEngines.h"
#include "ReplayGainSettings.h"
#include "SingleInstance.h"
#include "UnixSignals.h"

int main(int argc, char* argv[]) {
    const zet::app::CommandLine commandLine = zet::app::readCommandLine(argc, argv);
    if (commandLine.exitCode) return *commandLine.exitCode;
    // The window is small: X11 shared-memory images save nothing on it, and every repaint
    // of the time or the analyser would cost a completion event that wakes two threads.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // Before Qt starts: its X11 plugin takes DESKTOP_STARTUP_ID out of the environment.
    const QVariantMap launch = zet::app::activationData();
    QApplication app(argc, argv);
    // The desktop entry's name: the Wayland app id, and on X11 the window's desktop-file
    // hint; the window class stays "zet", which the entry names as its StartupWMClass.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(zet::app::kDesktopEntry));
    if (zet::app::handToRunningPlayer(commandLine.files, launch)) return 0;
    // The window's own closed() signal ends the program, after its unload step, and
    // nothing else does: not the last of its dialogs closing, nor a window of the module
    // host.
    app.setQuitOnLastWindowClosed(false);

    zet::app::loadReplayGainSettings();
    zet::PlayerEngines engines;
    // Large modules and MIDI files are read on the tracks' workers, not in a click.
    engines.device().setDeferredMidi(true);
    engines.device().setDeferredSampled(true);
    engines.modules().setDeferredLoading(true);
    zet::dialogs::QtFileDialog dialogPort;
    CommonDialogs dialogs(dialogPort);
    zet::MixerChain chain(engines.output().mixer());
    mp3player window(engines.media(), engines.mod(), dialogs);
    window.controller().setTrackChain(&chain);
    window.attachFace(&engines.tap(), &engines.titles());
    QObject::connect(&window, &mp3player::closed, &app, &QCoreApplication::quit);
    // SIGINT, SIGTERM and SIGHUP close the window: the program ends as when it is closed.
    zet::UnixSignals endSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&endSignals, &zet::UnixSignals::received, &window, &QWidget::close);
    window.showCentered();
    // The window first; then the files (loading the engines) and the bus.
    zet::app::Mpris mpris(window, window.controller());
    // The bus shows what the window shows: its titles, the tags' artist and album, its volume.
    // The tags are read once a track, on the face's worker, for the window and the bus alike:
    // until they are there the bus has the file's name, then it is told again.
    mpris.describe = [&window](const std::string& path) {
        zet::app::Mpris::TrackInfo info;
        // The title the window shows (tags, a module's or MIDI file's own title, else the name).
        if (window.face().titleView() && window.controller().state().currentMp3 == path)
            info.title = window.face().titleView()->title();
        if (const TrackDescription* d = window.face().description(path)) {
            if (info.title.isEmpty()) info.title = QString::fromStdString(d->title);
            info.artist = QString::fromStdString(d->artist);
            info.album = QString::fromStdString(d->album);
            info.artUrl = QString::fromStdString(d->artUrl);
        }
        return info;
    };
    mpris.volumeLevel = [&window] { return window.face().volume() / 100.0; };
    mpris.setVolumeLevel = [&window](double level) { window.face().setVolumeLevel(level); };
    QObject::connect(&window.face(), &PlayerFace::volumeChanged, &mpris, &zet::app::Mpris::refreshSoon);
    QObject::connect(&window.face(), &PlayerFace::titleChanged, &mpris, &zet::app::Mpris::trackDescribed);
    // A second start with no files brings the window forward through this, with its token.
    zet::app::Activation activation(window);
    activation.registerOnBus();
    mpris.registerAfterFirstPaint();
    QTimer::singleShot(0, &window, [&] {
        window.controller().openInTurn(commandLine.files);
        mpris.refresh();
    });
    return app.exec();
}
