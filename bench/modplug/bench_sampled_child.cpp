// What reading sampled files in the decoder helper costs against the same decoders in the
// player's own process (plain timing program, ratios and targets printed):
//   sampled_<kind>_first_frame_ms: open, prepare and the first 1024 frames through a helper
//     started ahead (the player keeps one waiting), median of 15;
//   sampled_<kind>_helper_vs_in_process: frames decoded per CPU second (this process and the
//     helper together) through the helper against in process, a 30 s file at 48 kHz;
//   sampled_<kind>_seek_ms: a far seek and the first 1024 frames after it, median of 15;
//   sampled_helper_private_mb: the memory of a helper playing an MP3 that is its own (the
//     player's side holds what it held before: its ring and its resampler);
//   ffmpeg_helper_start_ms / plain_helper_start_ms: a start until the sandbox is in place.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "RegularFile.h"
#include "SampledChild.h"
#include "SampledDecoder.h"
#include "XmpChild.h"
#include "XmpProtocol.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double cpuSelfAndChildren() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double cpuOf(pid_t pid) {
    clockid_t c;
    timespec t{};
    if (pid <= 0 || clock_getcpuclockid(pid, &c) != 0 || clock_gettime(c, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::unique_ptr<zet::audio::Decoder> inHelper(const std::string& path) {
    auto d = zet::modplug::openSampledInHelper(zet::files::openRegularFile(path), path, kRate);
    if (d && !d->prepare()) return nullptr;
    return d;
}

std::size_t drain(zet::audio::Decoder& d) {
    std::vector<float> block(2 * 4096);
    std::size_t total = 0;
    for (std::size_t n; (n = d.read(block.data(), 4096)) > 0;) total += n;
    return total;
}

double startMs(bool ffmpeg) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    char* argv[] = {const_cast<char*>("zet-xmp"), ffmpeg ? const_cast<char*>("--ffmpeg") : nullptr, nullptr};
    const std::string path = zet::modplug::xmpHelperPath();
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    zet::modplug::xmpwire::Hello hello{0, -1};
    const bool ok = rc == 0 && ::recv(sv[0], &hello, sizeof hello, MSG_WAITALL) == static_cast<ssize_t>(sizeof hello);
    const double took = ms(t0, Clock::now());
    ::close(sv[0]);
    if (rc == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ok ? took : -1.0;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zet_bench_sampled_XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string wav = dir + "/tone.wav";
    auto run = [](const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()) == 0; };
    if (!run("ffmpeg -nostdin -y -f lavfi -i 'sine=f=440:d=30' -ac 2 -ar 44100 " + wav)) {
        std::puts("bench_sampled_child: no ffmpeg");
        return 0;
    }
    struct Kind {
        const char* name;
        std::string args;
    };
    const Kind kinds[] = {{"mp3", "-c:a libmp3lame -b:a 192k"}, {"flac", ""}, {"ogg", "-c:a libvorbis"},
                          {"m4a", "-c:a aac -b:a 192k"}};
    std::vector<float> block(2 * 1024);
    for (const Kind& k : kinds) {
        const std::string path = dir + "/tone." + k.name;
        run("ffmpeg -nostdin -y -i " + wav + " " + k.args + " " + path);
        (void)inHelper(path);  // the first of its flavour starts one ahead
        std::vector<double> first, seeks;
        for (int i = 0; i < 15; ++i) {
            ::usleep(150000);  // as between clicks: the next helper starts meanwhile
            const auto t0 = Clock::now();
            auto d = inHelper(path);
            if (!d || d->read(block.data(), 1024) == 0) return 1;
            first.push_back(ms(t0, Clock::now()));
            const auto t1 = Clock::now();
            d->seekMs(20000 + i * 100);
            d->read(block.data(), 1024);
            seeks.push_back(ms(t1, Clock::now()));
        }
        std::printf("sampled_%s_first_frame_ms %.2f ms target <=20\n", k.name, median(first));
        std::printf("sampled_%s_seek_ms %.2f ms target <=20\n", k.name, median(seeks));
        // Frames per CPU second, both processes counted.
        double local = 0, remote = 0;
        for (int round = 0; round < 3; ++round) {
            auto l = zet::audio::openSampled(path, kRate);
            l->prepare();
            const double c0 = cpuSelfAndChildren();
            const std::size_t nl = drain(*l);
            local = std::max(local, nl / (cpuSelfAndChildren() - c0));
            auto r = inHelper(path);
            const pid_t helper = zet::modplug::sampledHelperPid(*r);
            const double h0 = cpuOf(helper), c1 = cpuSelfAndChildren();
            const std::size_t nr = drain(*r);
            remote = std::max(remote, nr / (cpuSelfAndChildren() - c1 + cpuOf(helper) - h0));
            if (k.name == std::string("mp3") && round == 0) {
                std::ifstream status("/proc/" + std::to_string(helper) + "/status");
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("VmRSS:", 0) == 0)
                        std::printf("sampled_helper_rss_mb %.1f MB (shared library pages counted)\n",
                                    std::atof(line.c_str() + 6) / 1024.0);
                // Its own memory: the pages no other process shares, and its share of the rest.
                std::ifstream rollup("/proc/" + std::to_string(helper) + "/smaps_rollup");
                double privateKb = 0, pssKb = 0;
                for (std::string line; std::getline(rollup, line);) {
                    if (line.rfind("Private_", 0) == 0) privateKb += std::atof(line.c_str() + line.find(':') + 1);
                    if (line.rfind("Pss:", 0) == 0) pssKb = std::atof(line.c_str() + 4);
                }
                std::printf("sampled_helper_private_mb %.1f MB target <=8\n", privateKb / 1024.0);
                std::printf("sampled_helper_pss_mb %.1f MB\n", pssKb / 1024.0);
            }
        }
        std::printf("sampled_%s_helper_vs_in_process %.3f ratio target >=0.90\n", k.name, remote / local);
    }
    std::vector<double> plain, ffmpeg;
    for (int i = 0; i < 9; ++i) {
        plain.push_back(startMs(false));
        ffmpeg.push_back(startMs(true));
    }
    std::printf("plain_helper_start_ms %.2f ms target <=15\n", median(plain));
    std::printf("ffmpeg_helper_start_ms %.2f ms (started ahead, only for FFmpeg's kinds)\n", median(ffmpeg));
    run("rm -rf " + dir);
    return 0;
}
