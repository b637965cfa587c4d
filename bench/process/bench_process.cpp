// The whole player process as a user runs it: the real program under Xvfb with its window
// shown and SDL's dummy output (real time, silent), playing a 192 kbit/s 44.1 kHz MP3 given
// on its command line. Measures the process's CPU and its wakeups (context switches of all
// its threads) while it plays, and again after Stop (the V key), when the audio layer must
// rest. ZET_BENCH_SECONDS shortens the playing part (default 30 s).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SoundFixtures.h"

extern char** environ;

namespace {

struct Sample {
    double cpuSeconds = 0;          // user + system of the whole process
    long long switches = 0;         // all threads
    long long audioSwitches = 0;    // every thread but the main (UI) thread
    double at = 0;                  // monotonic seconds
};

long long fieldOf(const std::string& status, const std::string& key) {
    const auto at = status.find(key);
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + key.size());
}

// Wakeups a second of each thread between two readings, as comment lines.
void threadBreakdown(pid_t pid, double seconds) {
    auto read = [&] {
        std::vector<std::pair<std::string, long long>> v;
        const std::string dir = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream comm(dir + "/" + e->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                std::ifstream st(dir + "/" + e->d_name + "/status");
                std::stringstream all;
                all << st.rdbuf();
                v.emplace_back(name + "/" + e->d_name,
                               fieldOf(all.str(), "voluntary_ctxt_switches:") + fieldOf(all.str(), "nonvoluntary_ctxt_switches:"));
            }
            closedir(d);
        }
        return v;
    };
    const auto a = read();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto b = read();
    for (const auto& [name, n] : b)
        for (const auto& [name0, n0] : a)
            if (name == name0 && n != n0) std::printf("#   %s: %.1f wakeups/s\n", name.c_str(), (n - n0) / seconds);
}

Sample sample(pid_t pid) {
    Sample s;
    s.at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string f;
    std::vector<std::string> fields;
    while (in >> f) fields.push_back(f);
    if (fields.size() > 13) s.cpuSeconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream st(dir + "/" + e->d_name + "/status");
            std::stringstream all;
            all << st.rdbuf();
            const long long n = fieldOf(all.str(), "voluntary_ctxt_switches:") + fieldOf(all.str(), "nonvoluntary_ctxt_switches:");
            s.switches += n;
            if (std::atoi(e->d_name) != pid) s.audioSwitches += n;
        }
        closedir(d);
    }
    return s;
}

// `quiet`: its output goes nowhere (helpers whose chatter is not a figure).
pid_t spawn(std::vector<std::string> args, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int run(std::vector<std::string> args) {
    const pid_t pid = spawn(std::move(args), true);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void line(const char* name, double value, const char* unit, const char* target) {
    std::printf("%s %.2f %s target %s\n", name, value, unit, target);
}

}  // namespace

int main() {
    const char* player = std::getenv("ZET_BIN");
    if (!player || access(player, X_OK) != 0) {
        std::fprintf(stderr, "bench_process: set ZET_BIN to the player's binary\n");
        return 1;
    }
    const double seconds = std::getenv("ZET_BENCH_SECONDS") ? std::atof(std::getenv("ZET_BENCH_SECONDS")) : 30.0;
    zet::testing::TempDir dir;
    const std::string mp3 = dir.file("music.mp3");
    // Something like music: a few tones and a little noise, for longer than we listen.
    const int rate = 44100;
    std::srand(1);
    const bool made = zet::testing::writeSound(
        mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 2, static_cast<std::int64_t>(rate * (seconds + 20)),
        [](std::int64_t i, int c) {
            const double t = static_cast<double>(i) / rate;
            return static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * (660 + 5 * c) * t) +
                                      0.05 * std::sin(2 * M_PI * 3520 * t) * std::sin(2 * M_PI * 0.5 * t) +
                                      0.02 * (std::rand() / static_cast<double>(RAND_MAX) - 0.5));
        },
        0.444, SF_BITRATE_MODE_CONSTANT);  // LAME's bit rate at this level: 192 kbit/s
    if (!made) {
        std::fprintf(stderr, "bench_process: could not write the MP3\n");
        return 1;
    }

    const std::string display = ":" + std::to_string(700 + getpid() % 200);
    const pid_t xvfb = spawn({"Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, true);
    if (xvfb <= 0) return 1;
    setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 100 && run({"xdpyinfo", "-display", display}) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A bus of its own, so that the player does not hand the file to another one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    const pid_t zet = spawn({player, mp3}, true);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // settle: window shown, track playing
    const Sample a = sample(zet);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Sample b = sample(zet);
    std::printf("# while playing, by thread:\n");
    threadBreakdown(zet, 3.0);
    // Stop (V), typed over the window: with no window manager the keyboard follows the pointer.
    run({"xdotool", "search", "--name", "^Zet MP3$", "mousemove", "--window", "%1", "40", "40", "key", "v"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Sample c = sample(zet);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Sample d = sample(zet);
    std::printf("# after Stop, by thread:\n");
    threadBreakdown(zet, 3.0);
    kill(zet, SIGKILL);
    waitpid(zet, nullptr, 0);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);

    const double playS = b.at - a.at, restS = d.at - c.at;
    line("process_cpu_playing_mp3", 100.0 * (b.cpuSeconds - a.cpuSeconds) / playS, "%core", "<=0.5");
    line("process_wakeups_playing_mp3", static_cast<double>(b.switches - a.switches) / playS, "per_s", "<=120");
    line("process_cpu_after_stop", 100.0 * (d.cpuSeconds - c.cpuSeconds) / restS, "%core", "<=0.05");
    line("audio_wakeups_after_stop", static_cast<double>(d.audioSwitches - c.audioSwitches) / restS, "per_s", "<=0");
    return 0;
}
