// The face's cost: CPU of the whole player while a 192 kbit/s MP3 plays with the time,
// title and analyser running and the window shown, against the same with the window
// hidden (the display's share, in % of one core); the analyser's frame rate; and the
// resident memory of the real program idle after start-up. Runs on its own Xvfb screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "CommonDialogs.h"
#include "PlayerEngines.h"
#include "PlayerFace.h"
#include "QtFileDialog.h"
#include "SoundFixtures.h"
#include "mp3player.h"

extern char** environ;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds` and returns the process's CPU in % of one core.
double cpuPercentWhile(double seconds) {
    const double c0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (cpuSeconds() - c0) / (double(wall.nsecsElapsed()) / 1e9);
}

// A 192 kbit/s stereo MP3 of `seconds` of a chord that moves, so the analyser has work.
bool writeMusic(const std::string& path, int seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = (320.0 - 192.0) / (320.0 - 32.0);  // libsndfile maps 0..1 onto 320..32 kbit/s
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    std::vector<float> buf(4410 * 2);
    for (int block = 0; block < seconds * 10; ++block) {
        for (int i = 0; i < 4410; ++i) {
            const double t = (block * 4410 + i) / 44100.0;
            const double root = 110.0 * std::pow(2.0, (block / 5 % 12) / 12.0);
            double v = 0;
            for (double h : {1.0, 1.5, 2.0, 3.0, 5.0, 8.0}) v += std::sin(2 * std::numbers::pi * root * h * t) / (h * 3);
            buf[2 * i] = buf[2 * i + 1] = float(0.5 * v);
        }
        sf_writef_float(f, buf.data(), 4410);
    }
    sf_close(f);
    return true;
}

double residentMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        std::getline(in, key);
    }
    return -1;
}

// What this machine charges for the bare minimum of a 31 fps display, to read the face's
// share against: a thread that only wakes 31 times a second, and a Qt widget of the
// analyser's size repainted (black and one moving bar) by a timer at the face's rate.
double wakeFloorPercent(double seconds) {
    const double c0 = cpuSeconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const int wakes = int(seconds * 1000 / PlayerFace::kFrameIntervalMs);
    for (int i = 0; i < wakes; ++i) {
        next.tv_nsec += long(PlayerFace::kFrameIntervalMs) * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 100.0 * (cpuSeconds() - c0) / seconds;
}

class FloorBox : public QWidget {
public:
    using QWidget::QWidget;
    int step = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.fillRect(QRect(step % width(), 0, 3, height()), Qt::green);
    }
};

double repaintFloorPercent(double seconds) {
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(289, 191);
    FloorBox box(&window);
    box.setGeometry(122, 122, 76, 26);
    box.setAttribute(Qt::WA_OpaquePaintEvent);
    window.show();
    QTimer frames;
    frames.setInterval(PlayerFace::kFrameIntervalMs);
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        box.step += 4;
        box.update();
    });
    frames.start();
    cpuPercentWhile(1.0);
    return cpuPercentWhile(seconds);
}

void line(const char* name, double value, const char* unit, const char* target) {
    std::printf("%s %.2f %s target %s\n", name, value, unit, target);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string display = ":" + std::to_string(300 + getpid() % 300);
    pid_t xvfb = 0;
    char* xargs[] = {const_cast<char*>("Xvfb"), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                     const_cast<char*>("0"), const_cast<char*>("800x600x24"), const_cast<char*>("-nolisten"),
                     const_cast<char*>("tcp"), nullptr};
    if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, xargs, environ) != 0) {
        std::fprintf(stderr, "bench_face: Xvfb is missing\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // As the program's main() asks: plain X11 images, no shared-memory completion events.
    setenv("QT_XCB_NO_MITSHM", "1", 1);

    // The real program, idle after start-up.
    if (const char* bin = std::getenv("ZET_BIN")) {
        pid_t pid = 0;
        char* pargs[] = {const_cast<char*>(bin), nullptr};
        if (posix_spawn(&pid, bin, nullptr, nullptr, pargs, environ) == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            line("idle_resident_memory", residentMb(pid), "MB", "<=32");
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        // The display as it is at a first start (spectrum, elapsed time, full volume),
        // whatever the user has chosen in their own settings.
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("zet"), QStringLiteral("zet")).clear();
        zet::testing::TempDir dir;
        const std::string mp3 = dir.file("music.mp3");
        if (!writeMusic(mp3, 120)) return 1;
        zet::PlayerEngines engines;
        zet::dialogs::QtFileDialog dialogPort;
        CommonDialogs dialogs(dialogPort);
        mp3player w(engines.media(), engines.mod(), dialogs);
        w.attachFace(&engines.tap(), &engines.titles());
        w.showCentered();
        w.playSong(mp3);
        cpuPercentWhile(2.0);  // settle: the title read, the output open

        // Frames drawn by the analyser while shown.
        int frames = 0;
        QObject::connect(w.face().frameTimer(), &QTimer::timeout, [&] { ++frames; });
        std::vector<double> shown, hidden;
        QElapsedTimer shownFor;
        qint64 shownNs = 0;
        for (int round = 0; round < 3; ++round) {
            w.show();
            shownFor.start();
            shown.push_back(cpuPercentWhile(6.0));
            shownNs += shownFor.nsecsElapsed();
            w.hide();
            hidden.push_back(cpuPercentWhile(6.0));
        }
        std::sort(shown.begin(), shown.end());
        std::sort(hidden.begin(), hidden.end());
        line("playing_cpu_window_shown", shown[1], "%core", "<=100");
        line("playing_cpu_window_hidden", hidden[1], "%core", "<=100");
        line("display_cpu_share", shown[1] - hidden[1], "%core", "<=0.3");
        line("analyser_frames", frames / (double(shownNs) / 1e9), "fps", ">=30");
        if (!w.face().analyserView()) status = 1;
        w.stopMusic();
        cpuPercentWhile(1.0);
        // The same frames at their cheapest, with the player stopped and hidden.
        const double idle = cpuPercentWhile(4.0);
        const double repaint = repaintFloorPercent(6.0) - idle;
        line("floor_thread_wakes_31hz", wakeFloorPercent(6.0), "%core", "<=100");
        line("floor_qt_repaint_31fps", repaint, "%core", "<=100");
        line("display_cpu_share_above_floor", shown[1] - hidden[1] - repaint, "%core", "<=100");
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return status;
}
