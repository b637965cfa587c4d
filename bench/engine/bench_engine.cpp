// The sound engines on the real output (SDL's dummy driver: real time, silent), driven as the
// player's window drives them, one figure a line:
//   <name> <value> <unit> target <op><number>
// 1. Pause then Play at 59:00 of a 60-minute MP3 (the commands the window sends: position,
//    stop, close; then open, seek, play): how long the UI thread is busy, and how long until
//    the sound is heard again. Once with the file's frame index ready, once right after
//    opening the file.
// 2. Seeks in a 975 s module while a WAV plays: frames the output ran short.
// 3. A MIDI song with many program changes started beside a playing WAV, the SoundFont
//    out of the page cache: frames the output ran short.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "AudioSink.h"
#include "MakeMod.h"
#include "MciDevice.h"
#include "MidiSongs.h"
#include "ModPlugOpenMpt.h"
#include "Mp3Fixtures.h"
#include "MpegIndex.h"
#include "SampledDecoder.h"
#include "SdlSink.h"
#include "SoundFixtures.h"

using namespace zet;
using Clock = zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;

namespace {

struct Rig {
    audio::AudioOutput output{std::make_unique<audio::SdlSink>()};
    mci::MciDevice device{output};
    modplug::ModPlugOpenMpt plugin{output};
    std::string reply;
    int send(const std::string& c) {
        reply.assign(255, '\0');
        return device.mciSendString(c, reply, 255);
    }
    long number(const std::string& c) { return send(c) == 0 ? std::atol(reply.c_str()) : -1; }
    std::uint64_t underruns() { return static_cast<audio::SdlSink&>(output.sink()).underrunFrames(); }
    // Waits until what is heard of `alias` has passed `ms`; the time it took.
    double untilHeard(const std::string& alias, long ms, Clock::time_point from) {
        while (number("status " + alias + " position") <= ms && msSince(from) < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return msSince(from);
    }
};

struct PausePlay {
    double uiMs;     // the longest of the two keys
    double soundMs;  // from the Play key until sound past the paused place is heard
};

PausePlay pauseThenPlay(Rig& rig, const std::string& path) {
    auto t = Clock::now();
    const long at = rig.number("status defDevice position");
    rig.send("stop defDevice");
    rig.send("close defDevice");
    const double pauseMs = msSince(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t = Clock::now();
    rig.send("open \"" + path + "\" alias defDevice");
    rig.send("seek defDevice to " + std::to_string(at));
    rig.send("play defDevice");
    const double playMs = msSince(t);
    const double sound = rig.untilHeard("defDevice", at + 1, t);
    return {std::max(pauseMs, playMs), sound};
}

}  // namespace

int main() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    testing::TempDir dir;
    const std::string wav = dir.file("beside.wav");
    testing::writeWav(wav, 44100, 2, 44100 * 60, testing::tone(440, 44100, 0.2f));

    // 1. Pause then Play on an hour-long MP3.
    {
        const std::string one = dir.file("one.mp3"), hour = dir.file("hour.mp3");
        testing::writeMp3(one, 44100, 2, 44100 * 60, testing::tone(330, 44100, 0.3f));
        if (!testing::repeatMp3(hour, one, 60)) {
            std::fprintf(stderr, "bench_engine: could not make the MP3\n");
            return 1;
        }
        const long target = 59L * 60 * 1000;
        for (const bool fresh : {false, true}) {
            audio::mpeg::clearCache();
            Rig rig;
            rig.output.ensureStarted();
            rig.send("open \"" + hour + "\" alias defDevice");
            if (!fresh) audio::waitForSampledScans();
            rig.send("seek defDevice to " + std::to_string(target));
            rig.send("play defDevice");
            rig.untilHeard("defDevice", target + 200, Clock::now());
            const PausePlay p = pauseThenPlay(rig, hour);
            const char* when = fresh ? "right_after_open" : "index_ready";
            figure((std::string("mp3_hour_pause_play_ui_") + when).c_str(), p.uiMs, "ms", "<=5");
            figure((std::string("mp3_hour_pause_play_sound_back_") + when).c_str(), p.soundMs, "ms", "<=30");
            figure((std::string("mp3_hour_pause_play_underrun_frames_") + when).c_str(), static_cast<double>(rig.underruns()), "frames", "<=0");
        }
        audio::waitForSampledScans();
    }

    // 2. Seeks in a 975 s module beside a playing WAV.
    {
        Rig rig;
        const std::string mod = dir.file("long.mod");
        testing::writeFile(mod, testing::makeMod({127, 64, 6, 125}));
        rig.send("open \"" + wav + "\" alias defDevice");
        rig.send("play defDevice");
        const std::int32_t h = rig.plugin.ModPlug_CreateEx("loop|false");
        rig.plugin.ModPlug_Load(h, mod);
        std::printf("# module length %d ms\n", rig.plugin.ModPlug_GetMaxPosition(h));
        rig.plugin.ModPlug_Play(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double longest = 0;
        for (int i = 0; i < 12; ++i) {
            const auto t = Clock::now();
            rig.plugin.ModPlug_SetCurrentPosition(h, (i * 397'000) % 970'000);
            longest = std::max(longest, msSince(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        figure("module_seek_ui_ms", longest, "ms", "<=5");
        figure("module_seek_beside_wav_underrun_frames", static_cast<double>(rig.underruns()), "frames", "<=0");
        rig.plugin.ModPlug_Destroy(h);
    }

    // 3. A MIDI song with many program changes, the SoundFont evicted, beside a playing WAV.
    {
        Rig rig;
        const std::string busy = dir.file("busy.mid");
        testing::writeBytes(busy, testing::manyPrograms(60));
        rig.send("open \"" + wav + "\" alias beside");
        rig.send("play beside");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = ::open(mci::kDefaultSoundFont, O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const auto t = Clock::now();
        rig.send("open \"" + busy + "\" alias defDevice");
        rig.send("play defDevice");
        const double ui = msSince(t);
        rig.untilHeard("defDevice", 10'000, t);
        figure("midi_open_play_ui_ms", ui, "ms", "<=5");
        figure("midi_cold_beside_wav_underrun_frames", static_cast<double>(rig.underruns()), "frames", "<=0");
    }
    return 0;
}
