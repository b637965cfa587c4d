// Timing program for the libxmp module engine. Prints one line a figure:
//   <name> <value> <unit> target <op><number>
// 1. module_xmp_render_vs_bare: frames a second through the engine (480-frame reads, as
//    the output asks), against a bare libxmp xmp_play_frame loop with the same settings on
//    the same module.
//    module_xmp_helper_render_vs_in_process: the same through the libxmp helper process
//    (the way the player plays it), against the engine in this process.
// 0. module_xmp_helper_cold_first_frame_ms: the first module of the process, helper not yet
//    started: starting it (libopenmpt's own set-up included, ~17 ms), loading a small MED
//    module there and its first frame. Later loads find a helper started ahead.
// 2. module_xmp_load_first_frame_ms: loadModuleEngine of a 1 MB module only libxmp reads
//    (libopenmpt tries it first and refuses it) until the first frame is read; a tenth of a
//    second between loads.
// 3. module_xmp_packed_load_first_frame_ms: the same for a 1 MB module packed by gzip,
//    which libxmp undoes on loading.
// 4. module_helper_start_ms: starting the module helper until it says its sandbox is in
//    place (the player keeps one started ahead, so a load normally does not wait for this);
//    module_helper_warm_first_frame_ms: a small module's load and first frame with a helper
//    started ahead and waiting.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MakeMed.h"
#include "MakeMod.h"
#include "ModuleEngine.h"
#include "XmpChild.h"
#include "XmpEngine.h"
#include "XmpProtocol.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 480;  // 10 ms

volatile float g_sink = 0.0f;  // keeps the converted frames from being optimised away

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Bare libxmp: the engine's settings, every tick converted to float as any player would.
double bareRender(const Bytes& bytes, std::size_t& frames) {
    xmp_context c = xmp_create_context();
    xmp_set_player(c, XMP_PLAYER_DEFPAN, 50);
    xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size()));
    xmp_start_player(c, kRate, 0);
    xmp_set_player(c, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
    std::vector<float> out(XMP_MAX_FRAMESIZE * 2);
    frames = 0;
    const auto t0 = Clock::now();
    xmp_frame_info fi;
    while (xmp_play_frame(c) == 0) {
        xmp_get_frame_info(c, &fi);
        if (fi.loop_count > 0) break;
        const auto* in = static_cast<const std::int16_t*>(fi.buffer);
        const int n = fi.buffer_size / 2;
        for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = in[i] * (1.0f / 32768.0f);
        frames += static_cast<std::size_t>(n / 2);
        g_sink = g_sink + out[0];
    }
    const double t = seconds(t0, Clock::now());
    xmp_end_player(c);
    xmp_release_module(c);
    xmp_free_context(c);
    return t;
}

using Loader = std::unique_ptr<zet::modplug::ModuleEngine> (*)(const void*, std::size_t, bool);

std::unique_ptr<zet::modplug::ModuleEngine> viaHelper(const void* data, std::size_t size, bool loop) {
    return zet::modplug::loadXmpInChild(data, size, loop);
}

double engineRender(const Bytes& bytes, std::size_t& frames, Loader load = zet::modplug::loadXmp) {
    auto e = load(bytes.data(), bytes.size(), false);
    std::vector<float> out(kBuffer * 2);
    frames = 0;
    // The helper the next load will take starts after this load: not timed with the render.
    ::usleep(50000);
    const auto t0 = Clock::now();
    for (;;) {
        const std::size_t got = e->read(kRate, out.data(), kBuffer);
        frames += got;
        g_sink = g_sink + out[0];
        if (got < kBuffer) break;
    }
    return seconds(t0, Clock::now());
}

double medianLoadToFirstFrameMs(const Bytes& bytes) {
    std::vector<double> times;
    std::vector<float> out(kBuffer * 2);
    for (int round = 0; round < 15; ++round) {
        ::usleep(100000);  // as between a user's clicks: the next helper starts meanwhile
        const auto t0 = Clock::now();
        auto e = zet::modplug::loadModuleEngine(bytes.data(), bytes.size(), false);
        if (!e || e->read(kRate, out.data(), kBuffer) != kBuffer) return -1.0;
        times.push_back(seconds(t0, Clock::now()) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Bytes gzipped(const Bytes& bytes) {
    std::string dir = (std::filesystem::temp_directory_path() / "zet_bench_engines_XXXXXX").string();
    Bytes out;
    if (::mkdtemp(dir.data()) == nullptr) return out;
    const std::string path = dir + "/large.mod";
    zet::testing::writeFile(path, bytes);
    if (FILE* p = ::popen(("gzip -c -n '" + path + "'").c_str(), "r")) {
        unsigned char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        ::pclose(p);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

// One start of the helper program, as the player starts it, until its first words.
double helperStartMs() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    char* argv[] = {const_cast<char*>("zet-xmp"), nullptr};
    const std::string path = zet::modplug::xmpHelperPath();
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    zet::modplug::xmpwire::Hello hello{0, -1};
    const bool ok = rc == 0 && ::recv(sv[0], &hello, sizeof hello, MSG_WAITALL) == static_cast<ssize_t>(sizeof hello) &&
                    hello.failedStep == zet::modplug::xmpwire::kSandboxed;
    const double ms = seconds(t0, Clock::now()) * 1000.0;
    ::close(sv[0]);
    if (rc == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ok ? ms : -1.0;
}

}  // namespace

int main() {
    // 0. The first module of all: the helper starts for it.
    {
        const Bytes med = zet::testing::makeMed3({});
        std::vector<float> out(kBuffer * 2);
        const auto t0 = Clock::now();
        auto e = zet::modplug::loadXmpInChild(med.data(), med.size(), false);
        const bool ok = e && e->read(kRate, out.data(), kBuffer) == kBuffer;
        std::printf("module_xmp_helper_cold_first_frame_ms %.2f ms target <=20\n", ok ? seconds(t0, Clock::now()) * 1000.0 : -1.0);
        std::fflush(stdout);
    }

    // 1. Render throughput: a busy four-channel song of about 30 s.
    {
        const Bytes bytes = zet::testing::makeMod(zet::testing::busySongSpec());
        double bestBare = 1e9, bestOurs = 1e9;
        std::size_t bareFrames = 0, ourFrames = 0;
        for (int round = 0; round < 5; ++round) {  // interleaved, best of each
            bestBare = std::min(bestBare, bareRender(bytes, bareFrames));
            bestOurs = std::min(bestOurs, engineRender(bytes, ourFrames));
        }
        const double bareRate = bareFrames / bestBare, ourRate = ourFrames / bestOurs;
        std::printf("module_xmp_render_realtime_factor %.0f x target >=100\n", ourRate / kRate);
        std::printf("module_xmp_render_vs_bare %.3f ratio target >=0.90\n", ourRate / bareRate);
        std::fflush(stdout);

        double bestHelper = 1e9;
        std::size_t helperFrames = 0;
        for (int round = 0; round < 9; ++round) {  // two processes: more rounds to find a quiet moment
            bestOurs = std::min(bestOurs, engineRender(bytes, ourFrames));
            bestHelper = std::min(bestHelper, engineRender(bytes, helperFrames, viaHelper));
        }
        if (helperFrames != ourFrames) std::fprintf(stderr, "bench_module_engines: the helper rendered %zu frames, not %zu\n", helperFrames, ourFrames);
        std::printf("module_xmp_helper_render_vs_in_process %.3f ratio target >=0.90\n",
                    (helperFrames / bestHelper) / (ourFrames / bestOurs));
        std::fflush(stdout);
    }

    // 2. and 3. Loading a 1 MB module until its first frame.
    {
        zet::testing::MedSpec spec;
        spec.blocks = 8;
        spec.samples = 8;
        spec.sampleBytes = 131070;  // 8 of them make 1 MB
        spec.notesEvery = 4;
        const Bytes med = zet::testing::makeMed3(spec);
        std::fprintf(stderr, "bench_module_engines: %.2f MB MED module, median of 15 runs\n", med.size() / 1048576.0);
        std::printf("module_xmp_load_first_frame_ms %.2f ms target <=20\n", medianLoadToFirstFrameMs(med));

        const Bytes packed = gzipped(zet::testing::makeMod(zet::testing::oneMegabyteSongSpec()));
        if (packed.empty()) {
            std::fprintf(stderr, "bench_module_engines: gzip did not run; no packed figure\n");
        } else {
            std::fprintf(stderr, "bench_module_engines: 1 MB MOD packed to %zu bytes\n", packed.size());
            std::printf("module_xmp_packed_load_first_frame_ms %.2f ms target <=20\n", medianLoadToFirstFrameMs(packed));
        }
        std::fflush(stdout);
    }
    // 4. The helper's start, and a load that finds one started.
    {
        std::vector<double> starts, warm;
        const Bytes med = zet::testing::makeMed3({});
        std::vector<float> out(kBuffer * 2);
        for (int round = 0; round < 15; ++round) {
            starts.push_back(helperStartMs());
            zet::modplug::dropXmpWarmHelper();
            { auto first = zet::modplug::loadModuleEngine(med.data(), med.size(), false); }  // starts the next ahead
            ::usleep(100000);
            const auto t0 = Clock::now();
            auto e = zet::modplug::loadModuleEngine(med.data(), med.size(), false);
            const bool ok = e && e->read(kRate, out.data(), kBuffer) == kBuffer;
            warm.push_back(ok ? seconds(t0, Clock::now()) * 1000.0 : -1.0);
        }
        std::sort(starts.begin(), starts.end());
        std::sort(warm.begin(), warm.end());
        std::printf("module_helper_start_ms %.2f ms target <=15\n", starts[starts.size() / 2]);
        std::printf("module_helper_warm_first_frame_ms %.2f ms target <=20\n", warm[warm.size() / 2]);
    }
    return 0;
}
