// Internet radio: what playing a stream costs against playing the same MP3 from disk (CPU
// time of the whole process, the transport's thread included, and context switches, per
// second of sound, once each plays), and how soon the first frame is there after the address is opened, from
// a local station (tests/support/stream_server.py, which sends a second ahead and then keeps
// pace, as a real server's burst does).
#include <sys/resource.h>

#include <string>
#include <vector>

#include "BenchFigures.h"
#include "SampledDecoder.h"
#include "Station.h"
#include "StreamFetch.h"

namespace {

using zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;

constexpr int kRate = 48000;
constexpr double kSeconds = 20.0;

struct Usage {
    double cpuMs = 0;
    long switches = 0;
};
Usage usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// Reads `seconds` of sound in the output's blocks; false when it ended before.
bool drain(zet::audio::Decoder& d, double seconds) {
    std::vector<float> block(2 * 1024);
    for (std::size_t done = 0, want = static_cast<std::size_t>(seconds * kRate); done < want;) {
        const std::size_t got = d.read(block.data(), 1024);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

}  // namespace

int main() {
    zet::testing::Station station;
    if (!station.up()) {
        std::fprintf(stderr, "bench_stream: no local station (python3)\n");
        return 0;
    }
    // First frame: from the start of the fetch to a decoder holding its buffer (best of 3).
    double firstMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        auto fetch = zet::net::StreamFetch::start(station.url("/radio.mp3"), nullptr);
        std::string why;
        if (!fetch->waitForSound(why)) return 1;
        auto d = zet::audio::openStream(fetch->takeReader(), fetch->metaInterval(), fetch->contentType(), kRate,
                                        nullptr, &why);
        if (!d) return 1;
        firstMs = std::min(firstMs, msSince(t));
    }
    figure("stream_first_frame_ms", firstMs, "ms", "<=2500");

    // The stream, at the station's pace, once it plays (opening is counted above).
    Usage before, after;
    {
        auto fetch = zet::net::StreamFetch::start(station.url("/radio.mp3"), nullptr);
        std::string why;
        if (!fetch->waitForSound(why)) return 1;
        auto d = zet::audio::openStream(fetch->takeReader(), fetch->metaInterval(), fetch->contentType(), kRate,
                                        nullptr, &why);
        if (!d) return 1;
        before = usage();
        if (!drain(*d, kSeconds)) return 1;
        after = usage();
    }
    const double streamCpu = (after.cpuMs - before.cpuMs) / kSeconds;
    const double streamSwitches = double(after.switches - before.switches) / kSeconds;

    // The same MP3 from disk, as the sound device decodes it (libmpg123), read through as
    // often as it takes; the opening left out as above.
    double diskCpuMs = 0;
    long diskSwitchCount = 0;
    for (double left = kSeconds; left > 0;) {
        auto d = zet::audio::openSampled(station.soundFile(), kRate);
        if (!d || !d->prepare()) return 1;
        const double part = std::min(left, d->lengthMs() / 1000.0);
        before = usage();
        drain(*d, part);
        after = usage();
        diskCpuMs += after.cpuMs - before.cpuMs;
        diskSwitchCount += after.switches - before.switches;
        left -= part;
    }
    const double diskCpu = diskCpuMs / kSeconds;
    const double diskSwitches = double(diskSwitchCount) / kSeconds;
    figure("stream_cpu_ms_per_s", streamCpu, "ms", "report");
    figure("disk_mp3_cpu_ms_per_s", diskCpu, "ms", "report");
    figure("stream_cpu_vs_disk", streamCpu / diskCpu, "x", "<=1.2");
    figure("stream_switches_per_s", streamSwitches, "1/s", "report");
    figure("disk_mp3_switches_per_s", diskSwitches, "1/s", "report");
    return 0;
}
