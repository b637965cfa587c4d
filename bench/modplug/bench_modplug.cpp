// Timing program for the module player's engine. Prints one line a figure:
//   <name> <value> <unit> target <op><number>
// 1. module_render_vs_bare: frames a second through the stand-in, the mixer and a null
//    sink, against a bare libopenmpt read_interleaved_stereo loop on the same module.
//    module_render_cpu_vs_bare: the CPU time of playing, once loaded: this process and the
//    module helper (which renders in a process of its own), reading 480 frames at a time
//    through the engine, against bare libopenmpt's CPU time. (Each track's helper also costs
//    its start, about 20 ms of CPU, paid ahead by the helper kept waiting.)
// 2. module_loadplay_first_frame_ms: modLoadPlay of a 1 MB module (new instance and host
//    window included) until the first frame with sound reaches the sink; a tenth of a second
//    between loads, as between a user's clicks (the helper for the next one starts
//    meanwhile).
#include <QApplication>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "AudioSink.h"
#include "CommonMod.h"
#include "MakeMod.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"
#include "XmpChild.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 480;  // 10 ms, as the output asks

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of a process (0: this one).
double cpuSeconds(pid_t pid = 0) {
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid > 0 && ::clock_getcpuclockid(pid, &clock) != 0) return 0.0;
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of playing a loaded module to its end through the engine, both processes.
double engineRenderCpu(const std::vector<std::uint8_t>& bytes, std::size_t& frames) {
    auto e = zet::modplug::loadModuleEngine(bytes.data(), bytes.size(), false);
    if (!e) return 1e9;
    const int helper = zet::modplug::helperPidOf(*e);
    ::usleep(50000);  // the helper the next load will take starts meanwhile, not timed
    std::vector<float> out(2 * kBuffer);
    const double c0 = cpuSeconds() + cpuSeconds(helper);
    frames = 0;
    for (std::size_t got = kBuffer; got == kBuffer;) {
        got = e->read(kRate, out.data(), kBuffer);
        frames += got;
    }
    return cpuSeconds() + cpuSeconds(helper) - c0;
}

// Bare libopenmpt: the same settings the stand-in uses, rendered to the end.
double bareRender(const std::vector<std::uint8_t>& bytes, std::size_t& frames) {
    std::ostringstream log;
    openmpt::module m(bytes.data(), bytes.size(), log, {{"play.at_end", "stop"}, {"seek.sync_samples", "1"}});
    m.set_repeat_count(0);
    std::vector<float> buf(kBuffer * 2);
    frames = 0;
    const auto t0 = Clock::now();
    for (;;) {
        const std::size_t got = m.read_interleaved_stereo(kRate, kBuffer, buf.data());
        frames += got;
        if (got < kBuffer) break;
    }
    return seconds(t0, Clock::now());
}

// The stand-in as the player uses it: an instance in the mixer, pulled by a null sink.
double standInRender(const std::string& path, std::size_t& frames) {
    zet::audio::AudioOutput output(std::make_unique<zet::audio::NullSink>(kRate));
    auto& sink = static_cast<zet::audio::NullSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    plugin.ModPlug_Load(h, path);
    ::usleep(50000);  // the helper the next load will take starts meanwhile, not timed
    plugin.ModPlug_Play(h);
    frames = 0;
    const auto t0 = Clock::now();
    while (plugin.ModPlug_IsPlaying(h) == 1) {
        sink.pull(kBuffer);
        frames += kBuffer;
    }
    return seconds(t0, Clock::now());
}

bool hasSound(const std::vector<float>& v) {
    return std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform's notes on the hidden host window are noise here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);

    std::string dir = (std::filesystem::temp_directory_path() / "zet_bench_modplug_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 1;

    // 1. Render throughput: a busy four-channel song of about 30 s.
    {
        const auto bytes = zet::testing::makeMod(zet::testing::busySongSpec());
        const std::string path = dir + "/busy.mod";
        zet::testing::writeFile(path, bytes);
        double bestBare = 1e9, bestOurs = 1e9, bareCpu = 1e9, ourCpu = 1e9;
        std::size_t bareFrames = 0, ourFrames = 0, engineFrames = 0;
        for (int round = 0; round < 5; ++round) {  // interleaved, best of each
            const double c0 = cpuSeconds();
            bestBare = std::min(bestBare, bareRender(bytes, bareFrames));
            bareCpu = std::min(bareCpu, cpuSeconds() - c0);
            bestOurs = std::min(bestOurs, standInRender(path, ourFrames));
            ourCpu = std::min(ourCpu, engineRenderCpu(bytes, engineFrames));
        }
        const double bareRate = bareFrames / bestBare, ourRate = ourFrames / bestOurs;
        std::printf("module_render_realtime_factor %.0f x target >=100\n", ourRate / kRate);
        std::printf("module_render_vs_bare %.3f ratio target >=0.90\n", ourRate / bareRate);
        std::printf("module_render_cpu_vs_bare %.3f ratio target >=0.90\n",
                    (engineFrames / ourCpu) / (bareFrames / bareCpu));
    }

    // 2. modLoadPlay of a 1 MB module until its first sound reaches the sink.
    {
        const auto bytes = zet::testing::makeMod(zet::testing::oneMegabyteSongSpec());
        const std::string path = dir + "/large.mod";
        zet::testing::writeFile(path, bytes);

        zet::audio::AudioOutput output(std::make_unique<zet::audio::NullSink>(kRate));
        auto& sink = static_cast<zet::audio::NullSink&>(output.sink());
        zet::modplug::ModPlugOpenMpt plugin(output);
        CommonMod mod(plugin);
        std::vector<double> times;
        for (int round = 0; round < 15; ++round) {
            const auto t0 = Clock::now();
            mod.modLoadPlay(path);
            int buffers = 0;
            do {
                sink.pull(kBuffer);
            } while (!hasSound(sink.last()) && ++buffers < 1000);
            times.push_back(seconds(t0, Clock::now()) * 1000.0);
            mod.modStopDestroy();
            ::usleep(100000);
        }
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "bench_modplug: %.2f MB module, median of %zu runs\n", bytes.size() / 1048576.0,
                     times.size());
        std::printf("module_loadplay_first_frame_ms %.2f ms target <=20\n", times[times.size() / 2]);
        std::fflush(stdout);
    }

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
