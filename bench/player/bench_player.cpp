// The window's own costs: loading and saving a 100 000-entry playlist against merely
// reading its lines and writing its bytes, and one tick while an MP3 plays.
#include <QApplication>
#include <QListView>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "CommonDialogs.h"
#include "QtFileDialog.h"
#include "M3uFile.h"
#include "PlayerEngines.h"
#include "SoundFixtures.h"
#include "mp3player.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the fastest of `runs` timings in seconds, so runs slowed by cache misses or scheduling
// drop out; with `runs` of 0 it returns the 1e300 start value.
template <typename F>
double bestOf(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void line(const char* name, double value, const char* unit, const char* target) {
    std::printf("%s %.3f %s target %s\n", name, value, unit, target);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the window is built offscreen, but a platform already set by the caller is
    // kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zet::testing::TempDir dir;

    // A playlist of 100 000 entries, as a player on another machine might have saved it.
    const std::string list = dir.file("big.m3u");
    {
        // Binary mode keeps the "\r\n" line ends exactly as written.
        std::ofstream out(list, std::ios::binary);
        for (int i = 0; i < 100000; ++i)
            out << "/home/user/Music/Artist " << i % 500 << "/Album " << i % 37 << "/Track " << i << ".mp3\r\n";
    }

    // The NullSink given here is what the static_cast further down relies on when it takes
    // `engines.output().sink()`.
    zet::PlayerEngines engines(std::make_unique<zet::audio::NullSink>());
    zet::dialogs::QtFileDialog dialogPort;  // never shown here
    CommonDialogs dialogs(dialogPort);
    mp3player w(engines.media(), engines.mod(), dialogs);
    w.reportProblem = [](const QString&) {};
    w.resize(w.size());

    // Baseline: only reading the file's lines into memory, with no parsing and no window.
    const double readLines = bestOf(5, [&] {
        std::ifstream in(list, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(std::move(l));
    });
    // Each run reloads the same file, then scrolls to the end and grabs the window so that layout
    // and painting of the list are counted too.
    const double load = bestOf(5, [&] {
        w.openWinampPlaylist(list);
        w.playlist->scrollToBottom();
        (void)w.grab();  // the list box laid out and drawn
    });
    // Exits with 1 before any figure if the list did not end up with all 100 000 entries, so a
    // partial load is never reported as fast.
    if (w.controller().editState().clist != 100000) return 1;
    line("m3u_load_100k_into_window_vs_read_lines", load / readLines, "ratio", "<=3");

    const std::string saved = dir.file("saved.m3u");
    // The bytes are formatted once, outside the timing, so the baseline measures only open, write,
    // fsync and close of the same content; a failed open or short write aborts.
    const std::string bytes = zet::m3u::formatPlaylist(w.controller().editState().fileList);
    const double oneWrite = bestOf(5, [&] {
        const int fd = ::open(dir.file("raw.m3u").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        ::fsync(fd);
        ::close(fd);
    });
    const double save = bestOf(5, [&] {
        if (!w.writePlaylist(saved)) std::abort();
    });
    line("m3u_save_100k_from_window_vs_write_fsync", save / oneWrite, "ratio", "<=3");

    // One tick while an MP3 plays: the position bar follows the device.
    const std::string mp3 = dir.file("tick.mp3");
    zet::testing::writeMp3(mp3, 44100, 2, 44100 * 30, zet::testing::tone(440, 44100));
    w.Command7_Click();
    w.playSong(mp3);
    auto& sink = static_cast<zet::audio::NullSink&>(engines.output().sink());
    // Pulls 240 000 frames (five seconds at 48 kHz) before timing, so the measured ticks run well
    // past the start of playback.
    sink.pull(48000 * 5);
    constexpr int ticks = 2000;
    const double tickTime = bestOf(3, [&] {
        for (int i = 0; i < ticks; ++i) {
            sink.pull(480);
            w.Timer1_Timer();
        }
    });
    const double pullOnly = bestOf(3, [&] {
        for (int i = 0; i < ticks; ++i) sink.pull(480);
    });
    // Per-tick cost is the tick loop minus the pull-only loop, clamped at 0 because noise can make
    // it negative; e.g. 0.05 s minus 0.04 s over 2000 ticks gives 5 us.
    line("tick_while_mp3_plays", std::max(0.0, tickTime - pullOnly) / ticks * 1e6, "us", "<=100");
    w.stopMusic();
    return 0;
}
