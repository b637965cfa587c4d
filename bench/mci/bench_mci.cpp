// Speed and memory of the sound device, printed one figure a line:
//   <name> <value> <unit> target <op><number>
// Lines starting with '#' are context, not figures. The long fixtures (a 10-minute and a
// 60-minute MP3, a 3-minute WAV, a busy 60-second MIDI file) are made in a temp dir at
// start, which takes half a minute or so.
#include <fluidsynth.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "BenchFigures.h"
#include "AudioSink.h"
#include "MciDevice.h"
#include "SoundFixtures.h"

using namespace zet;
using Clock = zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;

namespace {

double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Frames of an MPEG stream without the leading ID3 tag and the encoder's Xing/Info frame,
// so that copies can be joined into one longer stream (as a constant bitrate file without a
// header, which is also the hardest case for seeking).
std::string bareFrames(const std::string& b) {
    std::size_t at = 0;
    if (b.compare(0, 3, "ID3") == 0 && b.size() > 10)
        at = 10 + ((static_cast<std::size_t>(b[6] & 0x7f) << 21) | (static_cast<std::size_t>(b[7] & 0x7f) << 14) |
                   (static_cast<std::size_t>(b[8] & 0x7f) << 7) | static_cast<std::size_t>(b[9] & 0x7f));
    if (b.size() < at + 4) return {};
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[] = {44100, 48000, 32000, 0};
    const auto h2 = static_cast<unsigned char>(b[at + 2]);
    const int rate = rates[(h2 >> 2) & 3];
    if (rate == 0) return {};
    const std::size_t len = static_cast<std::size_t>(144000 * kbps[h2 >> 4] / rate + ((h2 >> 1) & 1));
    const std::string first = b.substr(at, len);
    const bool header = first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos;
    return b.substr(header ? at + len : at);
}

// `minutes` of MP3 at 44.1 kHz stereo, 160 kbit/s constant: one encoded minute repeated.
bool longMp3(const std::string& path, const std::string& minuteFile, int minutes) {
    const std::string frames = bareFrames(testing::readBytes(minuteFile));
    if (frames.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < minutes; ++i) out << frames;
    return static_cast<bool>(out);
}

// A tone with some noise, so that the encoder spends a music-like bitrate on it.
testing::SampleFn music(int rate) {
    return [rate, seed = 12345u](std::int64_t i, int c) mutable {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        return 0.3f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * i / rate)) + 0.1f * noise;
    };
}

// `seconds` of eighth notes at 120 beats a minute, four-note chords on four channels.
std::string busyMidi(int seconds) {
    using testing::varlen;
    std::string t = varlen(0) + "\xFF\x51\x03\x07\xA1\x20";
    for (int ch = 0; ch < 4; ++ch) t += varlen(0) + std::string{static_cast<char>(0xC0 | ch), static_cast<char>(ch * 8)};
    const int steps = seconds * 4;
    for (int s = 0; s < steps; ++s) {
        for (int ch = 0; ch < 4; ++ch)
            t += varlen(0) + std::string{static_cast<char>(0x90 | ch), static_cast<char>(48 + ch * 7 + s % 12), 90};
        for (int ch = 0; ch < 4; ++ch)
            t += varlen(ch == 0 ? 240 : 0) +
                 std::string{static_cast<char>(0x80 | ch), static_cast<char>(48 + ch * 7 + s % 12), 0};
    }
    t += varlen(0) + std::string("\xFF\x2F\x00", 3);
    return testing::smfWithTrack(t);
}

constexpr std::size_t kPull = 1024;

// The device on a null sink pulled by hand.
struct Rig {
    explicit Rig(int rate) : output(std::make_unique<audio::NullSink>(rate)), device(output) {}
    audio::NullSink& sink() { return static_cast<audio::NullSink&>(output.sink()); }
    int send(const std::string& cmd) { return device.mciSendString(cmd, reply, 255); }
    bool playing() { return send("status a mode") == 0 && reply.compare(0, 7, "playing") == 0; }
    bool open(const std::string& path) { return send("open \"" + path + "\" alias a") == 0; }
    bool heard() {
        const auto& b = sink().last();
        return std::any_of(b.begin(), b.end(), [](float s) { return s != 0.0f; });
    }
    // Pulls until the first frame of sound; gives up after a second of silence.
    void pullUntilSound() {
        for (int i = 0; i < 100; ++i) {
            sink().pull(kPull);
            if (heard()) return;
        }
    }
    audio::AudioOutput output;
    mci::MciDevice device;
    std::string reply;
};

// Milliseconds to play `path` to its end through the device; `frames` (when given) gets how
// many frames that took (a MIDI song rings on a little past its last event).
double deviceRender(const std::string& path, int rate, std::int64_t* frames = nullptr) {
    Rig rig(rate);
    if (!rig.open(path) || rig.send("play a") != 0) return -1;
    const auto t = Clock::now();
    std::int64_t pulled = 0;
    for (int i = 0;; ++i) {
        rig.sink().pull(kPull);
        pulled += static_cast<std::int64_t>(kPull);
        if (i % 64 == 0 && !rig.playing()) break;
    }
    if (frames) *frames = pulled;
    return msSince(t);
}

double bareSndfile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> buf(kPull * static_cast<std::size_t>(info.channels));
    const auto t = Clock::now();
    while (sf_readf_float(f, buf.data(), kPull) > 0) {
    }
    const double ms = msSince(t);
    sf_close(f);
    return ms;
}

double bareFluid(const std::string& smf, std::int64_t frames, int rate) {
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", rate);
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setstr(s, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(s);
    fluid_synth_sfload(synth, testing::soundFont(), 1);
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add_mem(player, smf.data(), smf.size());
    fluid_player_play(player);
    std::vector<float> buf(kPull * 2);
    const auto t = Clock::now();
    for (std::int64_t done = 0; done < frames; done += kPull)
        fluid_synth_write_float(synth, kPull, buf.data(), 0, 2, buf.data(), 1, 2);
    const double ms = msSince(t);
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(s);
    return ms;
}

template <class F>
double best(int runs, F f) {
    double b = 1e18;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

template <class F>
double median(int runs, F f) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(f());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Run as `bench_mci --memory <mp3>` by main(): a fresh process, so that memory freed by the
// other measurements does not hide what the device takes.
int memoryChild(const std::string& mp3) {
    Rig rig(44100);
    rig.output.ensureStarted();
    const double before = residentMb();
    rig.open(mp3);
    rig.send("play a");
    for (int i = 0; i < 200; ++i) rig.sink().pull(kPull);
    usleep(300000);  // let the frame scan finish and count it too
    rig.send("seek a to 300000");
    rig.send("play a");
    for (int i = 0; i < 200; ++i) rig.sink().pull(kPull);
    std::printf("%.3f\n", residentMb() - before);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--memory") return memoryChild(argv[2]);
    testing::TempDir dir;
    const std::string ten = dir.file("ten.mp3"), hour = dir.file("hour.mp3"), wav = dir.file("three.wav"),
                      mid = dir.file("busy.mid");
    auto t = Clock::now();
    const std::string minute = dir.file("minute.mp3");
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        SNDFILE* f = sf_open(minute.c_str(), SFM_WRITE, &info);
        int mode = SF_BITRATE_MODE_CONSTANT;
        double level = 0.5;  // 160 kbit/s
        sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
        std::vector<float> buf(44100 * 2);
        auto fn = music(44100);
        for (int s = 0; s < 60; ++s) {
            for (int i = 0; i < 44100; ++i)
                for (int c = 0; c < 2; ++c) buf[static_cast<std::size_t>(2 * i + c)] = fn(s * 44100LL + i, c);
            sf_writef_float(f, buf.data(), 44100);
        }
        sf_close(f);
    }
    if (!longMp3(ten, minute, 10) || !longMp3(hour, minute, 60)) {
        std::fprintf(stderr, "bench_mci: could not make the MP3 fixtures\n");
        return 1;
    }
    testing::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 180LL * 44100, music(44100));
    const std::string smf = busyMidi(60);
    testing::writeBytes(mid, smf);
    std::printf("# fixtures made in %.1f s\n", msSince(t) / 1000);

    // 1. Throughput through device and mixer against the bare library loop, same rate.
    for (auto [name, path] : {std::pair{"mp3", ten}, std::pair{"wav", wav}}) {
        double bare = 1e18, dev = 1e18;
        const int runs = std::string(name) == "wav" ? 15 : 5;  // the WAV pass is short: more runs
        for (int i = 0; i < runs; ++i) {  // interleaved, best of each
            bare = std::min(bare, bareSndfile(path));
            dev = std::min(dev, deviceRender(path, 44100));
        }
        figure((std::string(name) + "_render_vs_bare").c_str(), bare / dev, "ratio", ">=0.90");
        const double resampled = best(2, [&] { return deviceRender(path, 48000); });
        std::printf("# %s: bare %.1f ms, device %.1f ms, device resampling to 48 kHz %.1f ms (%.2f of bare)\n", name,
                    bare, dev, resampled, bare / resampled);
    }
    const bool sf2 = testing::haveSoundFont();
    if (sf2) {
        const std::int64_t frames = 60LL * 48000;
        double bare = 1e18, dev = 1e18;
        std::int64_t devFrames = frames;
        for (int i = 0; i < 3; ++i) {  // interleaved, best of each
            bare = std::min(bare, bareFluid(smf, frames, 48000));
            dev = std::min(dev, deviceRender(mid, 48000, &devFrames));
        }
        // Per frame: the device also plays the last notes' release, which the bare loop does not.
        figure("midi_render_vs_bare", (bare / static_cast<double>(frames)) / (dev / static_cast<double>(devFrames)), "ratio", ">=0.90");
        std::printf("# midi: bare %.1f ms, device %.1f ms for 60 s\n", bare, dev);
    }

    // 2. open + play until the first frame reaches the sink.
    {
        Rig rig(44100);
        for (auto [name, path] : {std::pair{"mp3", ten}, std::pair{"wav", wav}}) {
            const double ms = median(7, [&] {
                const auto t0 = Clock::now();
                rig.open(path);
                rig.send("play a");
                rig.pullUntilSound();
                const double d = msSince(t0);
                rig.send("close a");
                return d;
            });
            figure((std::string(name) + "_open_play_first_frame").c_str(), ms, "ms", "<=20");
        }
    }
    if (sf2) {
        Rig rig(48000);
        auto t0 = Clock::now();
        rig.open(mid);
        std::printf("# midi: first open, loading the SoundFont: %.1f ms (once per run of the program)\n", msSince(t0));
        rig.send("close a");
        const double ms = median(7, [&] {
            const auto t1 = Clock::now();
            rig.open(mid);
            rig.send("play a");
            rig.pullUntilSound();
            const double d = msSince(t1);
            rig.send("close a");
            return d;
        });
        figure("midi_open_play_first_frame", ms, "ms", "<=20");
    }

    // 3. Seek to 59:00 in an hour-long MP3 until the first frame from there.
    {
        Rig rig(44100);
        auto seek = [&] {
            const auto t0 = Clock::now();
            rig.send("seek a to 3540000");
            rig.send("play a");
            rig.pullUntilSound();
            return msSince(t0);
        };
        rig.open(hour);
        rig.send("play a");
        rig.pullUntilSound();
        const double immediate = seek();
        rig.send("close a");
        rig.open(hour);
        rig.send("play a");
        // A listener seeks after hearing the start: by then the frame scan has finished.
        for (int i = 0; i < 20; ++i) {
            rig.sink().pull(kPull);
            usleep(10000);
        }
        figure("mp3_seek_59min_first_frame", seek(), "ms", "<=20");
        std::printf("# seek issued at once after open+play (waits for the frame scan): %.1f ms\n", immediate);
        {
            SF_INFO info{};
            SNDFILE* f = sf_open(hour.c_str(), SFM_READ, &info);
            std::vector<float> buf(kPull * 2);
            const auto t0 = Clock::now();
            sf_seek(f, 3540LL * 44100, SEEK_SET);
            sf_readf_float(f, buf.data(), kPull);
            std::printf("# the same seek on a fresh libsndfile handle, no scan: %.1f ms\n", msSince(t0));
            sf_close(f);
        }
        rig.send("status a position");
        std::printf("# position after seek: %s ms\n", rig.reply.c_str());
    }

    // 4. Memory of one MP3 playing, beyond the output itself (in a fresh process).
    {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string cmd = "'";
        cmd.append(self, n > 0 ? static_cast<std::size_t>(n) : 0);
        cmd.append("' --memory '");
        cmd.append(ten);
        cmd.append("'");
        FILE* child = ::popen(cmd.c_str(), "r");
        double mb = -1;
        if (child) {
            if (std::fscanf(child, "%lf", &mb) != 1) mb = -1;
            ::pclose(child);
        }
        figure("mp3_playing_adds_resident", mb, "MB", "<=10");
    }
    return 0;
}
