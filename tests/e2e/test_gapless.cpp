// Gapless playback with the real engines on a capture sink pulled by hand: a sine cut in
// two at a sample that is not on any frame or buffer boundary, played as two entries of the
// list, must come out whole: no silence at the join, no larger error there than elsewhere,
// and exactly as many frames as the two halves hold. Also: a stop before the join cancels
// the cued track, and a module playing is silenced by an MP3 started after it.
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <cstdlib>
#include <gtest/gtest.h>

#include "CommonDialogs.h"
#include "Fakes.h"
#include "MakeMod.h"
#include "MixerChain.h"
#include "PlayerEngines.h"
#include "SampledDecoder.h"
#include "CapturePlayer.h"
#include "SoundFixtures.h"
#include "mp3player.h"

namespace {

using GaplessPlayer = zet::testing::CapturePlayer;
using zet::testing::kBuffer;
using zet::testing::kRate;

// The test signal: a sine that does not start at 0, so its first frame shows where it is.
zet::testing::SampleFn sine(int rate, std::int64_t from = 0) {
    return [=](std::int64_t i, int) {
        return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i + from) / rate + 0.7));
    };
}

std::size_t firstSound(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 1e-4f) return i;
    return x.size();
}
std::size_t lastSound(const std::vector<float>& x) {
    for (std::size_t i = x.size(); i > 0; --i)
        if (std::fabs(x[i - 1]) > 1e-4f) return i;
    return 0;
}
// The longest run of silent frames between the first and last sound.
std::size_t longestSilence(const std::vector<float>& x) {
    std::size_t run = 0, longest = 0;
    const std::size_t last = lastSound(x);
    for (std::size_t i = firstSound(x); i < last; ++i) {
        run = std::fabs(x[i]) <= 1e-4f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
// RMS of (heard - expected) over [from, to) of the heard signal aligned at `start`.
double rmsError(const std::vector<float>& heard, std::size_t start, const zet::testing::SampleFn& expected,
                std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double d = heard[start + i] - expected(static_cast<std::int64_t>(i), 0);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// What our own decoder makes of a file at the output's rate: left channel, all of it.
std::vector<float> decoded(const std::string& path) {
    std::vector<float> out;
    auto d = zet::audio::openSampled(path, kRate);
    if (!d || !d->prepare()) return out;
    std::vector<float> block(4096 * 2);
    for (std::size_t n; (n = d->read(block.data(), 4096)) > 0;)
        for (std::size_t i = 0; i < n; ++i) out.push_back(block[2 * i]);
    return out;
}

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -loglevel error -version > /dev/null 2>&1") == 0; }

// LAME through FFmpeg: the halves keep their exact lengths (encoder delay and padding are
// trimmed on decoding).
bool writeLameMp3(const std::string& wav, const std::string& mp3) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + wav + "' -c:a libmp3lame -b:a 256k '" +
                            mp3 + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Pair {
    const char* name;
    int rateA, rateB;
    bool mp3A, mp3B;
    bool exact;  // bit-exact: compare sample by sample
    bool flac = false;       // both halves FLAC (24-bit), not WAV
    bool oneStream = false;  // one file rate, resampled: heard as the sine resampled in one go
};

TEST(Gapless, ASineCutInTwoComesOutWhole) {
    const Pair pairs[] = {
        {"two WAVs", 48000, 48000, false, false, true},
        {"two LAME MP3s", 48000, 48000, true, true, false},
        {"a 44.1 kHz and a 48 kHz WAV", 44100, 48000, false, false, false},
        {"an MP3 then a WAV", 48000, 48000, true, false, false},
        // Resampled through one resampler that goes on from the first into the second.
        {"two 44.1 kHz WAVs", 44100, 44100, false, false, false, false, true},
        {"two 44.1 kHz FLACs", 44100, 44100, false, false, false, true, true},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        if ((p.mp3A || p.mp3B) && !haveFfmpeg()) GTEST_SKIP() << "no ffmpeg for the MP3 fixtures";
        GaplessPlayer g;
        // 1.3 s, cut 0.61 s in, on a sample no buffer or MP3 frame boundary falls on.
        const std::int64_t cutA = p.rateA * 61 / 100 + 7, framesB = p.rateB * 69 / 100 + 3;
        std::vector<std::string> paths;
        for (int half = 0; half < 2; ++half) {
            const int rate = half == 0 ? p.rateA : p.rateB;
            const bool mp3 = half == 0 ? p.mp3A : p.mp3B;
            const std::string wav = g.dir.file(std::string(half == 0 ? "a" : "b") + (p.flac ? ".flac" : ".wav"));
            // The second half goes on where the first stopped, at its own rate.
            const std::int64_t from = half == 0 ? 0 : static_cast<std::int64_t>(std::llround(double(cutA) * rate / p.rateA));
            ASSERT_TRUE(zet::testing::writeSound(wav, p.flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 rate, 2, half == 0 ? cutA : framesB, sine(rate, from)));
            if (mp3) {
                const std::string m = g.dir.file(std::string(half == 0 ? "a" : "b") + ".mp3");
                ASSERT_TRUE(writeLameMp3(wav, m));
                paths.push_back(m);
            } else {
                paths.push_back(wav);
            }
        }
        g.playList(paths);
        g.play(2.0);
        ASSERT_GE(g.started.size(), 2u);
        EXPECT_EQ(g.started[0], paths[0]);
        EXPECT_EQ(g.started[1], paths[1]) << "the second took over";
        // What the two files decode to, one after the other, is what must be heard; of one
        // rate, resampled, the sine as one stream resamples it.
        std::vector<float> expected = decoded(paths[0]);
        std::size_t join = expected.size();
        const std::vector<float> second = decoded(paths[1]);
        expected.insert(expected.end(), second.begin(), second.end());
        if (p.oneStream) {
            join = static_cast<std::size_t>(std::llround(double(cutA) * kRate / p.rateA));
            const auto total = static_cast<std::size_t>(std::llround(double(cutA + framesB) * kRate / p.rateA));
            expected.resize(total);
            for (std::size_t i = 0; i < total; ++i) expected[i] = sine(kRate)(static_cast<std::int64_t>(i), 0);
        }
        ASSERT_GT(join, 0u);
        const std::size_t start = firstSound(g.left);
        ASSERT_LT(start, g.left.size());
        const std::size_t heard = lastSound(g.left) - start;
        EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(expected.size()), 1.0) << "total length";
        EXPECT_LE(longestSilence(g.left), 2u) << "no silence at the join";
        ASSERT_GE(g.left.size(), start + expected.size());
        // Sample-aligned error against the sources, within 5 ms of the join and elsewhere.
        auto rms = [&](std::size_t from, std::size_t to) {
            double sum = 0;
            for (std::size_t i = from; i < to; ++i) {
                const double d = g.left[start + i] - expected[i];
                sum += d * d;
            }
            return std::sqrt(sum / static_cast<double>(to - from));
        };
        const std::size_t win = kRate / 200;
        // Against the sine, the stream's own first and last 10 ms (filtered as ends) are left out.
        const std::size_t edge = p.oneStream ? kRate / 100 : 0;
        const double atJoin = rms(join - win, join + win);
        const double elsewhere = std::max(rms(edge, join - win), rms(join + win, expected.size() - edge));
        EXPECT_LE(atJoin, std::max(elsewhere * 1.122, 1e-6)) << atJoin << " at the join, " << elsewhere << " elsewhere";
        // The second half is on the first's grid of output frames, not shifted by a fraction
        // of one (two resamplers start each half at a frame of its own).
        if (p.oneStream) {
            EXPECT_LT(elsewhere, 1e-4) << "error of the whole against the sine";
        }
        if (p.exact) {
            // And against the sine itself: not a sample lost or repeated.
            EXPECT_EQ(heard, static_cast<std::size_t>(cutA + framesB));
            EXPECT_LT(rmsError(g.left, start, sine(kRate), 0, heard), 1e-4);
        }
    }
}

TEST(Gapless, TwoModulesBackToBack) {
    GaplessPlayer g;
    zet::testing::ModSpec spec;
    spec.rowsPerPattern = 16;  // 16 rows x 6 ticks x 20 ms = 1.92 s, a looped sample sounding throughout
    const std::string a = g.dir.file("a.mod"), b = g.dir.file("b.mod");
    ASSERT_TRUE(zet::testing::writeFile(a, zet::testing::makeMod(spec)));
    ASSERT_TRUE(zet::testing::writeFile(b, zet::testing::makeMod(spec)));
    g.playList({a, b});
    g.play(4.5);
    EXPECT_EQ(g.started, (std::vector<std::string>{a, b}));
    const std::size_t heard = lastSound(g.left) - firstSound(g.left);
    EXPECT_NEAR(static_cast<double>(heard) / kRate, 2 * zet::testing::modDurationMs(spec) / 1000.0, 0.05);
    EXPECT_LE(longestSilence(g.left), 2u) << "no silence at the join";
}

// Two MIDI songs: the second is read ahead on a synthesiser of its own and joins the first
// as its last notes die away.
TEST(Gapless, TwoMidiSongsBackToBack) {
    if (!zet::testing::haveSoundFont()) GTEST_SKIP() << "no SoundFont";
    GaplessPlayer g;
    const std::string a = g.dir.file("a.mid"), b = g.dir.file("b.mid");
    zet::testing::writeBytes(a, zet::testing::midiBytes(4));  // a chord held for 2 s
    zet::testing::writeBytes(b, zet::testing::midiBytes(2));
    g.playList({a, b});
    g.play(1.2);  // the tick at 1 s knows the length read on the worker, and cues the next
    EXPECT_EQ(g.c.cuedIndex(), 1) << "the second song is read ahead";
    g.play(4.0);
    EXPECT_EQ(g.started, (std::vector<std::string>{a, b}));
    // The first song rings on until its reverb is below -90 dBFS; the next follows on the
    // very next frame: nowhere between the first sound and the last is the output cut to
    // nothing (a plain advance leaves tens of milliseconds of zeros there).
    std::size_t run = 0, longestZeros = 0;
    for (std::size_t i = firstSound(g.left), last = lastSound(g.left); i < last; ++i) {
        run = g.left[i] == 0.0f ? run + 1 : 0;
        longestZeros = std::max(longestZeros, run);
    }
    EXPECT_LE(longestZeros, static_cast<std::size_t>(kRate / 1000)) << "no gap at the join";
}

// Stop before the join: the cued track goes, nothing more sounds, nothing advances.
TEST(Gapless, StopBeforeTheJoinCancelsTheCue) {
    GaplessPlayer g;
    const std::string a = g.dir.file("a.wav"), b = g.dir.file("b.wav");
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 2, kRate, sine(kRate)));
    ASSERT_TRUE(zet::testing::writeWav(b, kRate, 2, kRate, sine(kRate)));
    g.playList({a, b});
    g.play(0.3);
    EXPECT_EQ(g.c.cuedIndex(), 1) << "a short track cues the next at once";
    g.w.Command2_Click();
    EXPECT_EQ(g.c.cuedIndex(), -1);
    g.play(0.01);  // Stop fades out over a few milliseconds (no click)
    g.left.clear();
    g.play(1.5);
    EXPECT_EQ(lastSound(g.left), 0u) << "silence after Stop";
    EXPECT_EQ(g.c.state().currentMp3, a);
    EXPECT_EQ(g.c.selectedIndex(), 0);
}

// A control used right after the join, before the ended track's end has been heard and
// told, acts on the track that now sounds: Pause keeps its place, Play resumes it there.
TEST(Gapless, ControlsRightAfterTheJoinActOnTheNextTrack) {
    GaplessPlayer g;
    const std::string a = g.dir.file("a.wav"), b = g.dir.file("b.wav");
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 2, kRate / 2, sine(kRate)));
    ASSERT_TRUE(zet::testing::writeWav(b, kRate, 2, kRate * 3, sine(kRate)));
    g.playList({a, b});
    g.play(0.1);
    ASSERT_EQ(g.c.cuedIndex(), 1);
    // The output plays on past the join; the UI thread has not run since.
    for (std::size_t done = 0; done < kRate * 6 / 10; done += kBuffer) {
        g.engines.output().mixer().waitReady(kBuffer);
        g.sink->clear();
        g.sink->pull(kBuffer);
    }
    g.w.Command5_Click();
    EXPECT_EQ(g.c.state().currentMp3, b);
    EXPECT_EQ(g.c.state().pausedMp3, b);
    EXPECT_GT(g.c.state().pausedPos, 150) << "paused where b was heard (0.2 s in)";
    EXPECT_LT(g.c.state().pausedPos, 260);
    const std::int32_t at = g.c.state().pausedPos;
    g.w.play_Click();
    g.play(0.05);
    EXPECT_EQ(g.c.state().currentMp3, b);
    EXPECT_NEAR(static_cast<double>(g.c.positionMs()), at + 50.0, 30.0) << "resumed where it was paused";
}

// Modules and MIDI files read on the workers: the click returns at once, what no engine
// reads is told once and skipped as soon as the worker knows, and what plays has its
// length once it is read.
TEST(Deferred, UnreadableFilesFoundOnTheWorkerAreToldAndSkipped) {
    GaplessPlayer g;
    const std::string badMod = g.dir.file("bad.mod"), badMid = g.dir.file("bad.mid"), wav = g.dir.file("a.wav");
    zet::testing::writeBytes(badMod, std::string("\x01\x02\x03", 3));
    zet::testing::writeBytes(badMid, std::string(300, 'y'));
    ASSERT_TRUE(zet::testing::writeWav(wav, kRate, 2, kRate * 3, sine(kRate)));
    g.playList({badMod, badMid, wav});
    // The workers tell what they found as soon as they know, on their own time.
    EXPECT_TRUE(g.playUntil([&] { return g.c.state().currentMp3 == wav; }));
    const bool haveFont = std::filesystem::exists(zet::mci::kDefaultSoundFont);
    // The engine's own words for what it found.
    std::vector<std::string> expected{"Cannot play bad.mod: not a module"};
    expected.push_back(haveFont ? "Cannot play bad.mid: not a MIDI file it can play"
                                : "Cannot play bad.mid: no SoundFont found");
    EXPECT_EQ(g.failures, expected);
    g.play(0.3);
    EXPECT_GT(lastSound(g.left), 0u);

    // A good module: playing at once, its length known once the worker has read it.
    zet::testing::ModSpec spec;
    spec.rowsPerPattern = 64;
    const std::string mod = g.dir.file("good.mod");
    ASSERT_TRUE(zet::testing::writeFile(mod, zet::testing::makeMod(spec)));
    g.c.playSong(mod);
    EXPECT_TRUE(g.playUntil([&] { return g.c.lengthMs() > 0; }));
    EXPECT_NEAR(static_cast<double>(g.c.lengthMs()), zet::testing::modDurationMs(spec), 50.0);
}

// A module playing, then an MP3 opened: only the MP3 is heard.
TEST(OneAtATime, AnMp3OpenedOverAModuleSoundsAlone) {
    GaplessPlayer g;
    zet::testing::ModSpec spec;
    spec.rowsPerPattern = 64;
    const std::string mod = g.dir.file("song.mod"), mp3 = g.dir.file("tone.mp3");
    ASSERT_TRUE(zet::testing::writeFile(mod, zet::testing::makeMod(spec)));
    ASSERT_TRUE(zet::testing::writeMp3(mp3, kRate, 2, kRate * 2, sine(kRate)));
    g.dialogPort.answers = {mod, mp3};
    g.w.Command1_Click();
    g.play(0.5);
    EXPECT_GT(lastSound(g.left), 0u) << "the module sounds";
    g.w.Command1_Click();
    EXPECT_EQ(g.engines.mod().bModCreated, Module1::kFalse) << "the module's instance is gone";
    g.left.clear();
    g.play(1.0);
    // What is heard is the MP3's sine alone (the module's sample would add to it).
    const std::size_t start = firstSound(g.left);
    ASSERT_LT(start, g.left.size());
    EXPECT_LT(rmsError(g.left, start, sine(kRate), 2400, 24000), 0.02);
}

}  // namespace
