// The player program: one output and mixer, the two engines on it, the file dialog,
// and the window.
#include <QApplication>
#include <memory>

#include "AudioSink.h"
#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "QtFileDialog.h"
#include "mp3player.h"
#include "PlayerEngines.h"
#include "UnixSignals.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The window is a tool window, which does not end the program when it closes; the
    // window's own closed() signal does.
    app.setQuitOnLastWindowClosed(false);

    zet::PlayerEngines engines;
    zet::dialogs::QtFileDialog dialogPort;
    CommonDialogs dialogs(dialogPort);
    mp3player window(engines.media(), engines.mod(), dialogs);
    window.attachFace(&engines.tap(), &engines.titles());
    QObject::connect(&window, &mp3player::closed, &app, &QCoreApplication::quit);
    // SIGINT, SIGTERM and SIGHUP close the window: the program ends as when it is closed.
    zet::UnixSignals endSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&endSignals, &zet::UnixSignals::received, &window, &QWidget::close);
    window.showCentered();
    return app.exec();
}
