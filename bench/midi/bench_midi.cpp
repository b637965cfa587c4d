// The MIDI decoder against FluidSynth alone, one figure a line:
//   <name> <value> <unit> target <op><number>
// Lines starting with '#' are context. Songs play in real time (1024-frame reads paced by
// the clock, as an output would pull them); ZET_MIDI_BENCH_SECONDS shortens the runs
// (default 15 s a run).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "LazyLibs.h"
#include "MidiDecoder.h"
#include "MidiSongs.h"
#include "SoundFixtures.h"

using namespace zet;
using audio::FluidApi;
using audio::fluidApi;
using Clock = zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;
using testing::ev;
using testing::gmSong;
using testing::manyPrograms;
using testing::varlen;

namespace {

// Measures the MIDI decoder against FluidSynth driven directly, in four passes: resident memory
// while playing, open plus prepare plus first read, process CPU over a real-time run, and the
// longest single read once the SoundFont has left the page cache. Memory is taken in a child
// started from this same executable with --memory, which runs memoryChild and prints one number
// that childResident reads back. realTime paces every render call to the block period, the way a
// live output pulls 1024-frame stereo blocks at 48 kHz. One MidiSynth is shared by sections 2 to
// 4, and its first open is timed on its own.
constexpr int kRate = 48000;
// Frames per render call; at 48000 Hz one block lasts 1024 / 48000, about 21.33 ms.
constexpr std::size_t kBlock = 1024;



// The second field of /proc/self/statm is resident pages, scaled to MiB by the page size; the
// first field is read only to skip it.
double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Process-wide CPU clock, so time spent in every thread of the process counts, not just the
// caller's.
double processCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Falls back to 15 when the variable is unset, not a number (atoi gives 0) or not positive.
int runSeconds() {
    const char* s = std::getenv("ZET_MIDI_BENCH_SECONDS");
    const int v = s ? std::atoi(s) : 15;
    return v > 0 ? v : 15;
}

// Calls `render(out)` once a block, in real time, for `seconds`; gives the process CPU
// time spent and the longest single call.
template <class F>
std::pair<double, double> realTime(int seconds, F render) {
    std::vector<float> out(kBlock * 2);
    // Integer nanoseconds: 1e9 * 1024 / 48000 = 21333333 ns.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRate);
    const double cpu0 = processCpuMs();
    double longest = 0;
    // Deadlines advance by a fixed period from the start rather than from each call's end, so a
    // slow call does not push later blocks back; sleep_until returns at once for a deadline
    // already passed.
    auto next = Clock::now();
    // Runs ceil(seconds * 48000 / 1024) blocks: 15 s is 720000 frames, so 704 calls.
    for (std::int64_t frames = 0; frames < static_cast<std::int64_t>(seconds) * kRate; frames += kBlock) {
        const auto t = Clock::now();
        // A render that reports no sound ends the run early, before the time limit.
        if (!render(out.data())) break;
        longest = std::max(longest, msSince(t));
        next += period;
        std::this_thread::sleep_until(next);
    }
    return {processCpuMs() - cpu0, longest};
}

// FluidSynth on its own with the synth settings of MidiSynth::load.
struct BareFluid {
    explicit BareFluid(const std::string& smf) {
        const FluidApi& f = *fluidApi();
        settings = f.new_fluid_settings();
        f.fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        f.fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        f.fluid_settings_setstr(settings, "player.timing-source", "sample");
        f.fluid_settings_setint(settings, "synth.threadsafe-api", 1);
        synth = f.new_fluid_synth(settings);
        f.fluid_synth_sfload(synth, testing::soundFont(), 1);
        player = f.new_fluid_player(synth);
        f.fluid_player_set_loop(player, 1);
        f.fluid_player_add_mem(player, smf.data(), smf.size());
        f.fluid_player_play(player);
    }
    ~BareFluid() {
        const FluidApi& f = *fluidApi();
        f.delete_fluid_player(player);
        f.delete_fluid_synth(synth);
        f.delete_fluid_settings(settings);
    }
    bool render(float* out) {
        // Writing left at offset 0 and right at offset 1, both with stride 2, fills `out` as
        // interleaved stereo; always returning true means only realTime's limit ends the run.
        fluidApi()->fluid_synth_write_float(synth, kBlock, out, 0, 2, out, 1, 2);
        return true;
    }
    fluid_settings_t* settings;
    fluid_synth_t* synth;
    fluid_player_t* player;
};

// Flushes the file's data, then asks the kernel to drop all its cached pages (length 0 reaches the
// end); false only when open or the advice call fails.
bool evict(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    ::fdatasync(fd);
    const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// Run as `bench_midi --memory <song>` by main(): a fresh process, so that what other
// measurements freed does not hide what playing takes.
int memoryChild(const std::string& path) {
    audio::MidiSynth synth(testing::soundFont());
    auto d = audio::openMidi(path, synth, kRate);
    if (!d || !d->prepare()) return 1;
    std::vector<float> out(kBlock * 2);
    double peak = 0;
    // 20 * 48000 / 1024 = 937 blocks, about 20 s; resident memory is sampled every 50 blocks
    // (about 1.07 s) and once more after the loop, and the peak is printed.
    for (int i = 0; i < 20 * kRate / static_cast<int>(kBlock) && d->read(out.data(), kBlock) > 0; ++i)
        if (i % 50 == 0) peak = std::max(peak, residentMb());
    std::printf("%.3f\n", std::max(peak, residentMb()));
    return 0;
}

double childResident(const std::string& song) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not add a terminator, so only its n bytes are used; single quotes keep paths
    // with spaces intact for the shell.
    const std::string cmd = "'" + std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0) + "' --memory '" + song + "'";
    FILE* child = ::popen(cmd.c_str(), "r");
    double mb = -1;
    if (child) {
        // -1 stands for a child that did not start or printed no number.
        if (std::fscanf(child, "%lf", &mb) != 1) mb = -1;
        ::pclose(child);
    }
    return mb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--memory") return memoryChild(argv[2]);
    // Without a SoundFont or FluidSynth the run prints a note and exits with success, so no
    // figures appear.
    if (!testing::haveSoundFont() || !fluidApi()) {
        std::printf("# no SoundFont at %s or no FluidSynth: nothing to measure\n", testing::soundFont());
        return 0;
    }
    const int seconds = runSeconds();
    testing::TempDir dir;
    const std::string gm = dir.file("gm.mid"), busy = dir.file("busy.mid"), big = dir.file("big.mid");
    testing::writeBytes(gm, gmSong(120));
    testing::writeBytes(busy, manyPrograms(120));
    testing::writeBytes(big, gmSong(8400));  // 2.4 MB

    // 1. Resident memory of a process playing General MIDI through the decoder.
    figure("midi_gm_playing_resident", childResident(gm), "MB", "<=80");
    std::printf("# the same with a new instrument on every channel every bar (%s): %.1f MB\n", "busy.mid",
                childResident(busy));

    audio::MidiSynth synth(testing::soundFont());
    {
        const auto t = Clock::now();
        // The first open through the shared synth loads the SoundFont; timing it here keeps that
        // load out of section 2's figures.
        auto d = audio::openMidi(gm, synth, kRate);
        if (!d || !d->prepare()) return 1;
        std::printf("# first MIDI track: open and prepare, loading the SoundFont: %.1f ms\n", msSince(t));
    }

    // 2. Open, prepare and the first read, as a track's worker does them.
    for (const auto& [name, path] : {std::pair{"gm", gm}, std::pair{"big", big}}) {
        std::vector<double> open, prepare, first;
        for (int i = 0; i < 5; ++i) {
            std::vector<float> out(kBlock * 2);
            auto t = Clock::now();
            auto d = audio::openMidi(path, synth, kRate);
            open.push_back(msSince(t));
            t = Clock::now();
            d->prepare();
            prepare.push_back(msSince(t));
            t = Clock::now();
            d->read(out.data(), kBlock);
            first.push_back(msSince(t));
        }
        for (auto* v : {&open, &prepare, &first}) std::sort(v->begin(), v->end());
        // Index 2 of five sorted values is each step's median; the figure adds the three medians
        // rather than taking a median of totals.
        const double total = open[2] + prepare[2] + first[2];
        figure((std::string("midi_") + name + "_open_prepare_first_read").c_str(), total, "ms", "<=20");
        std::printf("# %s (%.0f KB): open %.1f ms (UI thread), prepare %.1f ms, first read %.2f ms (medians of 5)\n", name,
                    static_cast<double>(testing::readBytes(path).size()) / 1024, open[2], prepare[2], first[2]);
    }

    // 3. CPU in real time: the decoder against FluidSynth alone, interleaved, best of two.
    {
        const std::string smf = testing::readBytes(gm);
        double dec = 1e18, bare = 1e18;
        // Each run does FluidSynth alone and then the decoder, so drift in machine load touches
        // both, and the lower CPU time of each is kept.
        for (int run = 0; run < 2; ++run) {
            {
                BareFluid b(smf);
                bare = std::min(bare, realTime(seconds, [&](float* out) { return b.render(out); }).first);
            }
            {
                auto d = audio::openMidi(gm, synth, kRate);
                if (!d || !d->prepare()) return 1;
                dec = std::min(dec, realTime(seconds, [&](float* out) { return d->read(out, kBlock) > 0; }).first);
            }
        }
        figure("midi_realtime_cpu_vs_bare", dec / bare, "ratio", "<=1.1");
        // CPU ms over seconds * 1000 ms, times 100, is a percentage of one core: 300 ms over 15 s
        // gives 2.00 %.
        std::printf("# %d s of gm.mid in real time: decoder %.0f ms CPU (%.2f %% of a core), FluidSynth alone %.0f ms\n",
                    seconds, dec, dec / (seconds * 10.0), bare);
    }

    // 4. The busy song with the SoundFont out of the page cache: the longest read.
    {
        // With the SoundFont evicted, prepare and the early reads must fetch samples from disk,
        // which the longest-read figure is meant to catch.
        const bool evicted = evict(testing::soundFont());
        auto t = Clock::now();
        auto d = audio::openMidi(busy, synth, kRate);
        if (!d || !d->prepare()) return 1;
        const double prepareMs = msSince(t);
        const auto [cpu, longest] = realTime(seconds, [&](float* out) { return d->read(out, kBlock) > 0; });
        figure("midi_cold_soundfont_longest_read", longest, "ms", "<=5");
        std::printf("# busy.mid after %s: prepare %.0f ms (pins %s), %d s in real time, CPU %.0f ms\n",
                    evicted ? "evicting the SoundFont" : "(eviction failed)", prepareMs, "its presets", seconds, cpu);
        // The decoder is released before the second eviction, so FluidSynth alone also starts with
        // a cold SoundFont.
        d.reset();
        evict(testing::soundFont());
        BareFluid b(testing::readBytes(busy));
        // Only the longest block is kept; the CPU time of this run is not reported.
        const double bareLongest = realTime(seconds, [&](float* out) { return b.render(out); }).second;
        std::printf("# the same on FluidSynth alone (samples loaded at each program change): longest block %.1f ms\n",
                    bareLongest);
    }
    return 0;
}
