// The player's window while it plays, for docs/screenshot.png: a small playlist of made-up
// tracks (one with a tag title long enough to scroll), the first one playing for a few
// seconds, then the window as the X server shows it. Usage: screenshot_playing OUT.png
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <numbers>

#include "CommonDialogs.h"
#include "PlayerEngines.h"
#include "QtFileDialog.h"
#include "SoundFixtures.h"
#include "mp3player.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QSettings(QStringLiteral("zet"), QStringLiteral("zet")).clear();
    zet::testing::TempDir dir;
    // A chord with some movement, so that the analyser has something to show.
    const auto music = [](std::int64_t i, int) {
        const double t = double(i) / 44100.0;
        double v = 0;
        for (double hz : {110.0, 220.0, 330.0, 554.0, 880.0, 1760.0, 3520.0})
            v += std::sin(2 * std::numbers::pi * hz * t) * (0.5 + 0.5 * std::sin(t * hz / 97.0)) / (1 + hz / 300.0);
        return float(0.3 * v);
    };
    const std::string first = dir.file("Morning Tone.wav");
    zet::testing::writeWav(first, 44100, 2, 44100 * 30, music);
    // A RIFF INFO title, as a tagging program would write it.
    std::string bytes = zet::testing::readBytes(first);
    const std::string title = "Morning Tone (Long Version)";
    std::string inam = "INAM" + std::string{char(title.size() + 1), 0, 0, 0} + title + '\0';
    if (inam.size() & 1) inam += '\0';
    const std::string list = "LIST" + std::string{char(inam.size() + 4), 0, 0, 0} + "INFO" + inam;
    bytes += list;
    const auto riff = std::uint32_t(bytes.size() - 8);
    bytes.replace(4, 4, std::string{char(riff), char(riff >> 8), char(riff >> 16), char(riff >> 24)});
    zet::testing::writeBytes(first, bytes);
    const std::string second = dir.file("Evening Chord.wav");
    zet::testing::writeWav(second, 44100, 2, 44100 * 10, music);

    zet::PlayerEngines engines;
    zet::dialogs::QtFileDialog dialogPort;
    CommonDialogs dialogs(dialogPort);
    mp3player w(engines.media(), engines.mod(), dialogs);
    w.attachFace(&engines.tap(), &engines.titles());
    const std::string m3u = dir.file("list.m3u");
    zet::testing::writeBytes(m3u, first + "\r\n" + second + "\r\n" + dir.file("missing.mod") + "\r\n");
    w.openWinampPlaylist(m3u);
    w.showCentered();
    w.selectIndex(0);
    w.playlist_DblClick();
    QTimer::singleShot(4300, [&] {
        const QPixmap shot = w.screen()->grabWindow(w.winId());
        app.exit(shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1);
    });
    return app.exec();
}
