// The advance from one track to the next, and what starting a large file costs the UI
// thread, with the real engines on a capture sink:
// - the silence at a gapless join (two halves of a sine), pulled by hand;
// - the silence where the next entry cannot play and is skipped, pulled at the pace of a
//   real output (so that the workers and the UI thread take their real time);
// - the UI thread's time inside the controller's start of a 256 MB module, a 64 MB MIDI
//   file and a 60-minute MP3 (what is read, parsed and measured on workers is not in it).
#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "BenchFigures.h"
#include "MakeMod.h"
#include "MixerChain.h"
#include "PlayerController.h"
#include "PlayerEngines.h"
#include "SoundFixtures.h"

namespace {

using zet::bench::Clock;
using zet::bench::figure;
using zet::bench::msSince;

constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 512;

struct Player {
    zet::audio::CaptureSink* sink = nullptr;
    zet::PlayerEngines engines;
    zet::MixerChain chain{engines.output().mixer()};
    zet::playback::PlayerController c{engines.media(), engines.mod()};
    std::vector<float> left;

    Player() : engines(makeSink()) {
        c.setTrackChain(&chain);
        engines.device().setDeferredMidi(true);
        engines.device().setDeferredSampled(true);
        engines.modules().setDeferredLoading(true);
    }
    std::unique_ptr<zet::audio::AudioSink> makeSink() {
        auto s = std::make_unique<zet::audio::CaptureSink>(kRate);
        sink = s.get();
        return s;
    }
    // Pulls `seconds`; with `realTime`, one buffer per buffer's duration.
    void play(double seconds, bool realTime) {
        const auto total = static_cast<std::size_t>(seconds * kRate);
        auto next = Clock::now();
        for (std::size_t done = 0; done < total; done += kBuffer) {
            if (realTime) {
                next += std::chrono::microseconds(kBuffer * 1000000 / kRate);
                std::this_thread::sleep_until(next);
            } else {
                engines.output().mixer().waitReady(kBuffer);
            }
            sink->clear();
            sink->pull(kBuffer);
            const auto& got = sink->captured();
            for (std::size_t i = 0; i < got.size(); i += 2) left.push_back(got[i]);
            QCoreApplication::processEvents();
        }
    }
    // The longest run of silent frames between the first and the last sound.
    std::size_t longestSilence() const {
        std::size_t first = left.size(), last = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > 1e-4f) first = std::min(first, i), last = i;
        std::size_t run = 0, longest = 0;
        for (std::size_t i = first; i < last; ++i) {
            run = std::fabs(left[i]) <= 1e-4f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

zet::testing::SampleFn sine(std::int64_t from) {
    return [=](std::int64_t i, int) {
        return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i + from) / kRate + 0.7));
    };
}


// A standard MIDI file of about `bytes`: one track of notes, each a few milliseconds long.
void writeBigMidi(const std::string& path, std::size_t bytes) {
    std::string track;
    track.reserve(bytes);
    while (track.size() + 16 < bytes) {
        track += std::string("\x00\x90\x3c\x40", 4);
        track += std::string("\x01\x80\x3c\x00", 4);
    }
    track += std::string("\x00\xff\x2f\x00", 4);
    std::ofstream f(path, std::ios::binary);
    const auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    f << "MThd" << be32(6) << std::string("\x00\x00\x00\x01\x01\xe0", 6) << "MTrk" << be32(std::uint32_t(track.size())) << track;
}

double uiStartMs(Player& p, const std::string& path) {
    const auto t = Clock::now();
    p.c.playSong(path);
    return msSince(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zet::testing::TempDir dir;

    {  // A gapless join: a sine cut in two, 0.61 s in.
        Player p;
        const std::int64_t cut = kRate * 61 / 100 + 7;
        const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), end = dir.file("end.txt");
        zet::testing::writeSound(a, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, cut, sine(0));
        zet::testing::writeSound(b, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate / 2, sine(cut));
        p.c.replaceEntries({a, b, end});
        p.c.select(0);
        p.c.playSelected();
        p.play(1.5, false);
        figure("advance_silence_gapless", double(p.longestSilence()), "frames", "<=0");
    }
    {  // The next entry cannot play: it is skipped at once, in real time.
        Player p;
        const std::string a = dir.file("s1.wav"), gone = dir.file("gone.mp3"), b = dir.file("s2.wav"),
                          end = dir.file("end.txt");
        zet::testing::writeSound(a, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate / 2, sine(0));
        zet::testing::writeSound(b, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate / 2, sine(0));
        p.c.replaceEntries({a, gone, b, end});
        p.c.select(0);
        p.c.playSelected();
        p.play(1.5, true);
        figure("advance_silence_skipping", 1000.0 * double(p.longestSilence()) / kRate, "ms", "<=20");
    }
    {  // What a start costs the UI thread.
        const std::string mod = dir.file("big.mod");
        {
            auto bytes = zet::testing::makeMod(zet::testing::busySongSpec());
            bytes.resize(256u << 20, 0);
            zet::testing::writeFile(mod, bytes);
        }
        const std::string mid = dir.file("big.mid");
        writeBigMidi(mid, 64u << 20);
        // A 60-minute MP3: ten seconds of LAME frames, 360 times over (no length header).
        const std::string piece = dir.file("piece.mp3"), mp3 = dir.file("hour.mp3");
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 "
                                "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 '" + piece + "' > /dev/null 2>&1";
        const bool haveMp3 = std::system(cmd.c_str()) == 0;
        if (haveMp3) {
            std::ifstream in(piece, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(mp3, std::ios::binary);
            for (int i = 0; i < 360; ++i) out << bytes;
        }
        Player p;
        const std::string warm = dir.file("warm.wav");
        zet::testing::writeSound(warm, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate, sine(0));
        uiStartMs(p, warm);  // the output opens on the first start
        p.play(0.1, false);
        figure("ui_start_module_256mb", uiStartMs(p, mod), "ms", "<=1");
        p.play(0.1, true);
        figure("ui_start_midi_64mb", uiStartMs(p, mid), "ms", "<=1");
        p.play(0.1, true);
        if (haveMp3) figure("ui_start_mp3_60min", uiStartMs(p, mp3), "ms", "<=1");
        p.c.stop();
        p.play(0.1, true);
    }
    return 0;
}
