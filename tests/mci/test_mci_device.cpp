// The sound device against the real decoders, through a capture sink pulled by hand:
// no real time passes, so positions and captured samples are exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "AudioSink.h"
#include "MciDevice.h"
#include "SoundFixtures.h"

using namespace zet;
using zet::testing::TempDir;

namespace {

// Rate of the capture sink and its mixer. Frame counts in the tests turn into milliseconds through
// it, so 48000 frames are 1000 ms and kRate / 4 is 250 ms.
constexpr int kRate = 48000;
// This is also the tolerance of most position checks: positions are read between buffers, so they
// may be up to one buffer, 10 ms, off.
constexpr std::size_t kBuffer = 480;  // 10 ms: "within one buffer"

// The output owns a CaptureSink, and the device plays into that output. Only the test pulls the
// sink, so time in the device advances only as frames are pulled. The members are declared as dir,
// output, device, reply, so the output is built before the device that uses it and destroyed after
// it.
class Device : public ::testing::Test {
protected:
    Device() : output(std::make_unique<audio::CaptureSink>(kRate)), device(output) {}

    // The cast holds because the constructor gave the output a CaptureSink.
    audio::CaptureSink& sink() { return static_cast<audio::CaptureSink&>(output.sink()); }

    // The reply is reset to 255 NULs before every command, so whatever the device writes ends at
    // the first NUL. The return value is the MCI code, and 0 means success.
    int send(const std::string& cmd) {
        reply.assign(255, '\0');
        return device.mciSendString(cmd, reply, 255);
    }
    // A failing command fails the test. The text is cut at the first NUL, or kept whole if there
    // is none.
    std::string answer(const std::string& cmd) {
        EXPECT_EQ(0, send(cmd)) << cmd;
        return reply.substr(0, reply.find('\0'));
    }
    // std::stol throws on a reply that is not a number, which fails the test.
    long number(const std::string& cmd) { return std::stol(answer(cmd)); }
    // The path is always put in double quotes, even when it holds quotes or the word alias itself;
    // FileNamesCannotChangeTheCommand depends on this.
    int openFile(const std::string& path, const std::string& alias = "defDevice") {
        return send("open \"" + path + "\" alias " + alias);
    }
    // Pulls `frames` in buffers of kBuffer (the last one shorter).
    void pull(std::size_t frames) {
        while (frames > 0) {
            const std::size_t n = std::min(frames, kBuffer);
            ASSERT_TRUE(sink().pull(n));
            frames -= n;
        }
    }
    // Pulls until the alias's position reaches `ms`; at most `limit` frames.
    std::size_t pullUntilPosition(const std::string& alias, long ms, std::size_t limit) {
        std::size_t pulled = 0;
        while (pulled < limit && number("status " + alias + " position") < ms) {
            pull(kBuffer);
            sink().clear();
            pulled += kBuffer;
        }
        return pulled;
    }
    // Pulls until the alias stops; at most `limit` frames.
    std::size_t pullUntilStopped(const std::string& alias, std::size_t limit) {
        std::size_t pulled = 0;
        while (pulled < limit && answer("status " + alias + " mode") == "playing") {
            pull(kBuffer);
            sink().clear();
            pulled += kBuffer;
        }
        return pulled;
    }
    // The capture is interleaved stereo, so the left sample of frame f is at index 2f; mono files
    // are checked on this channel. The const_cast reaches the non-const sink() of output.
    float left(std::size_t frame) const {
        return static_cast<const audio::CaptureSink&>(const_cast<Device*>(this)->output.sink()).captured()[frame * 2];
    }

    TempDir dir;
    audio::AudioOutput output;
    mci::MciDevice device;
    std::string reply;
};

// Length in ms is frames * 1000 / rate in integer division: 66150 frames at 44100 Hz give 1500,
// and 22050 at 22050 Hz give 1000.
struct FileCase {
    const char* name;
    const char* ext;
    int rate;
    int channels;
    std::int64_t frames;
};

// Length, position while playing, seek to the middle, play to the end: for each kind
// libsndfile decodes, with and without resampling to the mixer's rate.
const FileCase kFiles[] = {
    {"wav_48k_stereo", "wav", 48000, 2, 96000},
    {"wav_44k_mono", "wav", 44100, 1, 66150},
    {"wav_22k_6ch", "wav", 22050, 6, 22050},
    {"mp3_44k_stereo", "mp3", 44100, 2, 88200},
    {"mp3_48k_mono", "mp3", 48000, 1, 48000},
};

TEST_F(Device, SampledFilesReportLengthPositionSeekAndEnd) {
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + "." + c.ext);
        if (std::string(c.ext) == "wav") {
            ASSERT_TRUE(zet::testing::writeWav(path, c.rate, c.channels, c.frames, zet::testing::tone(440, c.rate)));
        } else {
            // Every non-WAV entry in kFiles is an MP3, so the layer here is always III.
            const int layer = std::string(c.ext) == "mp3" ? SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_MPEG_LAYER_II;
            ASSERT_TRUE(zet::testing::writeSound(path, SF_FORMAT_MPEG | layer, c.rate, c.channels, c.frames,
                                                 zet::testing::tone(440, c.rate)));
        }
        ASSERT_EQ(0, openFile(path));
        // For example, 88200 frames at 44100 Hz give 2000 ms.
        const long length = c.frames * 1000 / c.rate;
        EXPECT_EQ(length, number("status defDevice length"));
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        EXPECT_EQ(0, number("status defDevice position"));

        // A stopped track gives no sound.
        pull(kBuffer);
        EXPECT_EQ(0, number("status defDevice position"));

        ASSERT_EQ(0, send("play defDevice"));
        EXPECT_EQ("playing", answer("status defDevice mode"));
        pull(kRate / 4);  // 250 ms
        EXPECT_NEAR(250, number("status defDevice position"), 10);
        sink().clear();

        ASSERT_EQ(0, send("stop defDevice"));
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        pull(kBuffer);
        EXPECT_NEAR(250, number("status defDevice position"), 10) << "stop keeps the position";

        // Seeking to half the length, 1000 ms for a 2000 ms file, leaves the track stopped at
        // exactly that position.
        ASSERT_EQ(0, send("seek defDevice to " + std::to_string(length / 2)));
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        EXPECT_EQ(length / 2, number("status defDevice position"));
        ASSERT_EQ(0, send("play defDevice"));
        pull(kRate / 10);  // 100 ms
        EXPECT_NEAR(length / 2 + 100, number("status defDevice position"), 10);

        // Sound comes out.
        float peak = 0;
        for (float s : sink().captured()) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.2f);
        sink().clear();

        // The limit is the file's length in mixer frames plus ten buffers of slack, so a track
        // that never stops still ends the loop.
        pullUntilStopped("defDevice", static_cast<std::size_t>(length) * kRate / 1000 + 10 * kBuffer);
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        EXPECT_EQ(length, number("status defDevice position"));
        // Play at the end stays stopped at the end; a seek back plays again.
        ASSERT_EQ(0, send("play defDevice"));
        pull(kBuffer);
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        ASSERT_EQ(0, send("seek defDevice to 0"));
        ASSERT_EQ(0, send("play defDevice"));
        pull(kBuffer);
        EXPECT_EQ("playing", answer("status defDevice mode"));
        ASSERT_EQ(0, send("close defDevice"));
        // After close the alias is unknown, so even a status query on it fails.
        EXPECT_NE(0, send("status defDevice mode"));
        sink().clear();
    }
}

// A ramp from 0 to 1 over the file shows where the decoder really is, sample for sample.
TEST_F(Device, SeekLandsOnTheRightSample) {
    const std::string path = dir.file("ramp.wav");
    // frames is 96000, so the sample at 1000 ms (frame 48000) holds 0.5 and each later frame adds
    // 1/96000.
    const std::int64_t frames = 2 * kRate;
    ASSERT_TRUE(zet::testing::writeWav(path, kRate, 1, frames, [&](std::int64_t i, int) {
        return static_cast<float>(i) / static_cast<float>(frames);
    }));
    ASSERT_EQ(0, openFile(path));
    ASSERT_EQ(0, send("seek defDevice to 1000"));
    ASSERT_EQ(0, send("play defDevice"));
    pull(4800);
    // It fades in over a few milliseconds (a start in the middle of a sound would click).
    const std::size_t ramp = zet::audio::Voice::kRampFrames;
    // The first frame comes out at 1/kRampFrames of the file's value. From frame kRampFrames on
    // the full value is expected, which is 0.5 plus kRampFrames / 96000. Frame 4799 then lies 4799
    // frames past the seek point.
    EXPECT_NEAR(0.5f / ramp, left(0), 1e-5);
    EXPECT_NEAR(0.5f + static_cast<float>(ramp) / frames, left(ramp), 1e-5);
    EXPECT_NEAR(0.5f + 4799.0f / frames, left(4799), 1e-5);
    // 4800 frames at 48000 Hz are 100 ms, added to the 1000 ms seek.
    EXPECT_EQ(1100, number("status defDevice position"));
}

TEST_F(Device, SecondOpenUnderTheSameAliasReplacesTheFirst) {
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    // a.wav is a second of 0.25 and b.wav half a second of 0.5, so the length reported tells which
    // file the alias holds.
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 1, kRate, [](std::int64_t, int) { return 0.25f; }));
    ASSERT_TRUE(zet::testing::writeWav(b, kRate, 1, kRate / 2, [](std::int64_t, int) { return 0.5f; }));
    ASSERT_EQ(0, openFile(a));
    ASSERT_EQ(0, send("play defDevice"));
    pull(kBuffer);
    // Reopening defDevice while a.wav plays leaves the alias holding b.wav, stopped at 0.
    ASSERT_EQ(0, openFile(b));
    pull(zet::audio::Voice::kRampFrames);  // the first file fades out, without a click
    EXPECT_EQ(500, number("status defDevice length"));
    EXPECT_EQ("stopped", answer("status defDevice mode"));
    ASSERT_EQ(0, send("play defDevice"));
    // A play from the file's start gets no fade-in: frame 0 is expected at exactly 0.5, with
    // nothing of a.wav mixed in.
    sink().clear();
    pull(kBuffer);
    EXPECT_FLOAT_EQ(0.5f, left(0)) << "only the second file sounds";
    EXPECT_FLOAT_EQ(0.5f, left(kBuffer - 1));
}

TEST_F(Device, TwoAliasesSoundTogether) {
    const std::string a = dir.file("a.wav"), b = dir.file("b.mp3");
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 1, kRate, [](std::int64_t, int) { return 0.25f; }));
    // b is a stereo MP3 at 44100 Hz, so it is resampled to the mixer's 48000 Hz while a.wav plays
    // at the mixer's own rate.
    ASSERT_TRUE(zet::testing::writeMp3(b, 44100, 2, 44100, zet::testing::tone(1000, 44100, 0.5f)));
    ASSERT_EQ(0, openFile(a, "first"));
    ASSERT_EQ(0, openFile(b, "second"));
    ASSERT_EQ(0, send("play first"));
    ASSERT_EQ(0, send("play second"));
    pull(kRate / 2);
    // The constant 0.25 plus a tone: the mix swings around 0.25 as far as the tone reaches.
    float lo = 1, hi = -1;
    double sum = 0;
    const auto& cap = sink().captured();
    // Only 100 ms to 500 ms is measured. The tone averages to zero, so the mean is a.wav's 0.25.
    // Peaks near 0.75 and troughs near -0.25 show that the two are added, and the 0.65 and -0.15
    // bounds leave room for MP3 loss.
    for (std::size_t i = kRate / 10; i < kRate / 2; ++i) {
        lo = std::min(lo, cap[2 * i]);
        hi = std::max(hi, cap[2 * i]);
        sum += cap[2 * i];
    }
    EXPECT_NEAR(0.25, sum / (kRate / 2 - kRate / 10), 0.02);
    EXPECT_GT(hi, 0.65f);
    EXPECT_LT(lo, -0.15f);
    ASSERT_EQ(0, send("close first"));
    // Closing one alias does not stop the other.
    EXPECT_EQ("playing", answer("status second mode"));
}

// Two MIDI songs at once, each on a synthesiser of its own (one plays while the next is
// read ahead); a third waits for one of them to close.
TEST_F(Device, TwoMidiSongsAtOnceAThirdIsBusy) {
    if (!zet::testing::haveSoundFont()) GTEST_SKIP() << "no SoundFont";
    const std::string mid = dir.file("song.mid");
    zet::testing::writeBytes(mid, zet::testing::midiBytes(4));
    // midiBytes(4) makes a 2000 ms song. The same file may be open under several aliases, and each
    // one takes its own synthesiser.
    ASSERT_EQ(0, openFile(mid, "first"));
    ASSERT_EQ(0, openFile(mid, "second"));
    // With two synthesisers taken, a third alias gets kMciDeviceBusy.
    EXPECT_EQ(mci::kMciDeviceBusy, openFile(mid, "third"));
    ASSERT_EQ(0, openFile(mid, "first")) << "an alias opened again keeps its synthesiser";
    ASSERT_EQ(0, send("play first"));
    ASSERT_EQ(0, send("play second"));
    pull(kRate / 2);
    // After 500 ms of pulling both are past 300 ms, so the two songs sounded at the same time.
    EXPECT_GT(number("status first position"), 300);
    EXPECT_GT(number("status second position"), 300);
    const auto& cap = sink().captured();
    EXPECT_TRUE(std::any_of(cap.begin(), cap.end(), [](float x) { return std::fabs(x) > 0.01f; }));
    ASSERT_EQ(0, send("close second"));
    // Closing second frees its synthesiser for third, after which the count is full again for
    // fourth.
    EXPECT_EQ(0, openFile(mid, "third"));
    EXPECT_EQ(mci::kMciDeviceBusy, openFile(mid, "fourth"));
}

TEST_F(Device, BadFilesFailWithoutCrashing) {
    const std::string wav = dir.file("good.wav");
    ASSERT_TRUE(zet::testing::writeWav(wav, kRate, 2, kRate, zet::testing::tone(440, kRate)));
    const std::string bytes = zet::testing::readBytes(wav);
    const std::string tiny = dir.file("tiny.wav");  // 10 frames: shorter than a millisecond
    ASSERT_TRUE(zet::testing::writeWav(tiny, kRate, 2, 10, zet::testing::tone(440, kRate)));
    struct Bad {
        const char* name;
        std::string file;
        std::string content;  // empty: do not create
    };
    std::string noise(5000, '\0');
    // A fixed byte pattern, the same on every run, written out as a .mid file.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u + 13u) >> 3);
    // Valid WAV bytes named good.xyz or noext must still fail. tiny2.wav holds 10 frames, and 10 *
    // 1000 / 48000 gives 0 whole ms.
    const Bad cases[] = {
        {"missing wav", "missing.wav", ""},
        {"missing mid", "missing.mid", ""},
        {"empty wav", "empty.wav", std::string("\0", 0)},
        {"header cut", "cut.wav", bytes.substr(0, 30)},
        {"text as wav", "text.wav", std::string(300, 'x')},
        {"noise as mid", "noise.mid", noise},
        {"smf cut short", "cut.mid", zet::testing::midiBytes(2).substr(0, 30)},
        {"riff without data", "bad.rmi", "RIFF\x04\x00\x00\x00RMID"},
        {"unknown kind", "good.xyz", bytes},
        {"no extension", "noext", bytes},
        {"a directory", "dir.wav", "<dir>"},
        {"shorter than 1 ms", "tiny2.wav", zet::testing::readBytes(tiny)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        // Cases whose name starts with "missing" are not written, and "<dir>" makes a folder under
        // a .wav name. Every other case, the empty one included, is written as given.
        if (c.content == "<dir>")
            std::filesystem::create_directory(path);
        else if (std::string(c.name).rfind("missing", 0) != 0)
            zet::testing::writeBytes(path, c.content);
        // The reply is filled with 'r' so that any byte the failed open writes shows up.
        reply.assign(255, 'r');
        EXPECT_NE(0, device.mciSendString("open \"" + path + "\" alias defDevice", reply, 255));
        EXPECT_EQ(std::string(255, 'r'), reply) << "a failed command leaves the reply alone";
        // A failed open must not leave defDevice behind half open.
        EXPECT_NE(0, send("status defDevice mode")) << "nothing is left open";
    }
}

// The end of a track is told once, by the track's worker (never the output callback), as
// soon as its last frame has been heard; a track that plays again tells its end again.
TEST_F(Device, TheEndIsToldOnceFromTheWorker) {
    // Counts end notices and records whether any came on the test thread. Every pull runs on this
    // thread, so a notice sent from the output callback during a pull would set onCaller.
    std::atomic<int> told{0};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    device.setEndNotifier([&] {
        if (std::this_thread::get_id() == caller) onCaller = true;
        ++told;
    });
    const std::string wav = dir.file("short.wav");
    // A 100 ms file of 4800 frames, so the 50 ms pulled first stop halfway.
    ASSERT_TRUE(zet::testing::writeWav(wav, kRate, 2, kRate / 10, zet::testing::tone(440, kRate)));
    // Polls up to 2000 times 1 ms, because the notice comes from another thread some time after
    // the mode turns to stopped.
    auto waitTold = [&](int n) {
        for (int i = 0; i < 2000 && told.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return told.load();
    };
    ASSERT_EQ(0, openFile(wav));
    ASSERT_EQ(0, send("play defDevice"));
    output.mixer().waitReady(kBuffer);
    pull(kRate / 20);
    EXPECT_EQ(told.load(), 0) << "not before the end";
    pullUntilStopped("defDevice", kRate);
    EXPECT_EQ(waitTold(1), 1);
    // Another 100 ms of pulling and 20 ms of waiting give a second notice time to arrive, and the
    // count must stay at 1.
    pull(kRate / 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(told.load(), 1) << "once";
    ASSERT_EQ(0, send("seek defDevice to 0"));
    ASSERT_EQ(0, send("play defDevice"));
    output.mixer().waitReady(kBuffer);
    pullUntilStopped("defDevice", kRate);
    EXPECT_EQ(waitTold(2), 2);
    EXPECT_FALSE(onCaller.load());
    // Stopped before its end: nothing is told.
    ASSERT_EQ(0, send("seek defDevice to 0"));
    ASSERT_EQ(0, send("play defDevice"));
    output.mixer().waitReady(kBuffer);
    // Stops 20 ms into the 100 ms track. A further 200 ms of pulling and a wait must not raise the
    // count above 2.
    pull(kRate / 50);
    ASSERT_EQ(0, send("stop defDevice"));
    pull(kRate / 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(told.load(), 2);
}

// For gapless starts: a track's voice number, and a track that changes its alias (what the
// new alias named closes; the old alias is free afterwards).
TEST_F(Device, TrackNumbersAndRenaming) {
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    // a.wav is 100 ms and b.wav 200 ms, so a length of 200 after the rename shows that defDevice
    // holds b.wav.
    ASSERT_TRUE(zet::testing::writeWav(a, kRate, 2, kRate / 10, zet::testing::tone(440, kRate)));
    ASSERT_TRUE(zet::testing::writeWav(b, kRate, 2, kRate / 5, zet::testing::tone(440, kRate)));
    ASSERT_EQ(0, openFile(a, "defDevice"));
    ASSERT_EQ(0, openFile(b, "cueDevice"));
    // Track numbers are positive and grow with each open.
    const long first = number("status defDevice track"), second = number("status cueDevice track");
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    // The rename gives cueDevice's track to defDevice and closes what defDevice held; the old name
    // then answers kMciUnknownAlias.
    EXPECT_EQ(0, send("rename cueDevice to defDevice"));
    EXPECT_EQ(number("status defDevice track"), second);
    EXPECT_EQ(number("status defDevice length"), 200);
    EXPECT_EQ(mci::kMciUnknownAlias, send("status cueDevice mode"));
    // A rename must have exactly the shape "rename <alias> to <alias>"; any other shape gives
    // kMciBadKeyword. A well-formed rename of an unknown alias gives kMciUnknownAlias.
    for (const char* bad : {"rename defDevice", "rename defDevice to", "rename defDevice into x", "rename a to b c"})
        EXPECT_EQ(mci::kMciBadKeyword, send(bad)) << bad;
    EXPECT_EQ(mci::kMciUnknownAlias, send("rename nothing to defDevice"));
}

// Read on its worker, a MIDI file opens at once whatever it holds; one that is not a MIDI
// file then says why, under its alias; a good one says nothing.
TEST_F(Device, AMidiFileReadOnItsWorkerSaysWhyItCannotPlay) {
    // In deferred mode the open returns at once with no open error, and the file is read on the
    // track's worker.
    device.setDeferredMidi(true);
    const std::string junk = dir.file("junk.mid"), good = dir.file("good.mid");
    zet::testing::writeBytes(junk, std::string(3000, '\x5a'));
    zet::testing::writeBytes(good, zet::testing::midiBytes(2));
    const std::pair<std::string, std::string> cases[] = {{junk, "not a MIDI file it can play"}, {good, ""}};
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        ASSERT_EQ(0, openFile(path));
        EXPECT_EQ(device.lastOpenError(), "");
        // Waits up to 200 times 10 ms for the worker either to post a load error or to set a
        // non-zero length.
        for (int i = 0; i < 200 && device.loadError("defDevice").empty() && number("status defDevice length") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(device.loadError("defDevice"), reason);
        // An alias that was never opened has no load error.
        EXPECT_EQ(device.loadError("other"), "");
        ASSERT_EQ(0, send("close defDevice"));
    }
}

// A MIDI file with no SoundFont to play it with is refused with its own code.
TEST(DeviceErrors, MidiWithoutASoundFontSaysSo) {
    TempDir dir;
    // Builds its own output and device because the SoundFont path is given to the constructor,
    // here one that does not exist.
    audio::AudioOutput output(std::make_unique<audio::CaptureSink>(kRate));
    mci::MciDevice device(output, dir.file("none.sf2"));
    const std::string mid = dir.file("song.mid");
    zet::testing::writeBytes(mid, zet::testing::midiBytes(2));
    std::string reply(255, '\0');
    EXPECT_EQ(mci::kMciNoSoundFont, device.mciSendString("open \"" + mid + "\" alias defDevice", reply, 255));
    EXPECT_STREQ(mci::mciErrorText(mci::kMciNoSoundFont), "no SoundFont found");
    EXPECT_NE(0, device.mciSendString("status defDevice mode", reply, 255)) << "nothing is left open";
}

// Half of a file: whatever the decoder makes of it plays to an end and stops there.
TEST_F(Device, TruncatedFilesPlayToTheirEnd) {
    for (const char* ext : {"wav", "mp3"}) {
        SCOPED_TRACE(ext);
        const std::string whole = dir.file(std::string("whole.") + ext), half = dir.file(std::string("half.") + ext);
        // Each format is written whole, one second at 48000 Hz (16-bit PCM for WAV), then cut to
        // its first half.
        ASSERT_TRUE(zet::testing::writeSound(whole,
                                             std::string(ext) == "wav" ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                                                       : (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
                                             kRate, 2, kRate, zet::testing::tone(440, kRate)));
        const std::string bytes = zet::testing::readBytes(whole);
        zet::testing::writeBytes(half, bytes.substr(0, bytes.size() / 2));
        // A half file the decoder refuses to open is skipped; only what does open is checked.
        if (openFile(half) != 0) continue;
        const long length = number("status defDevice length");
        ASSERT_EQ(0, send("play defDevice"));
        // Four seconds is well past the half file's length, so the track has stopped by then.
        pullUntilStopped("defDevice", 4 * kRate);
        EXPECT_EQ("stopped", answer("status defDevice mode"));
        // An MPEG file's length is first guessed from its size; the frame scan corrects it.
        const long exact = number("status defDevice length");
        // The length may only shrink after playing, and the position ends exactly on it.
        EXPECT_LE(exact, length);
        EXPECT_EQ(exact, number("status defDevice position"));
        ASSERT_EQ(0, send("close defDevice"));
    }
}

TEST_F(Device, FileNamesCannotChangeTheCommand) {
    const char* names[] = {
        "we\"ird\" alias x.wav",
        "a.wav\" alias other.wav",
        "alias.wav",
        "x\" alias y\" alias z.wav",
        "  spaced  name .wav",
        "close defDevice.wav",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Each name holds quotes, the word alias or another command's words. Inside the quoted
        // path all of them must stay part of the file name.
        const std::string path = dir.file(name);
        ASSERT_TRUE(zet::testing::writeWav(path, kRate, 1, kRate / 10, [](std::int64_t, int) { return 0.1f; }));
        ASSERT_EQ(0, openFile(path));
        // 4800 frames at 48000 Hz make 100 ms, which shows the file written is the one opened.
        EXPECT_EQ(100, number("status defDevice length"));
        // None of the aliases that a split name could have produced exists.
        for (const char* other : {"x", "y", "z", "other", "ird\""}) EXPECT_NE(0, send(std::string("status ") + other + " mode"));
        ASSERT_EQ(0, send("close defDevice"));
    }
}

TEST_F(Device, CommandsAndTheirErrors) {
    const std::string path = dir.file("a.wav");
    ASSERT_TRUE(zet::testing::writeWav(path, kRate, 1, kRate, [](std::int64_t, int) { return 0.1f; }));
    ASSERT_EQ(0, openFile(path));
    struct Row {
        const char* command;
        bool ok;
        const char* answer;  // checked when not null
    };
    // Keywords and aliases match in any case, and extra spaces are ignored. Seeking to exactly the
    // 1000 ms length is allowed, but 1001 is not, and negative, non-numeric, overflowing or
    // missing numbers fail. An unquoted path, a missing alias or a two-word alias fails, and so do
    // unknown items, unknown aliases and pause.
    const Row rows[] = {
        {"status defDevice length", true, "1000"},
        {"STATUS DEFDEVICE MODE", true, "stopped"},
        {"  status   defDevice   position  ", true, "0"},
        {"seek defDevice to  1000", true, ""},
        {"status defDevice position", true, "1000"},
        {"seek defDevice to 1001", false, nullptr},
        {"seek defDevice to -1", false, nullptr},
        {"seek defDevice to 12x", false, nullptr},
        {"seek defDevice to 99999999999", false, nullptr},
        {"seek defDevice to", false, nullptr},
        {"seek defDevice at 10", false, nullptr},
        {"status defDevice volume", false, nullptr},
        {"status defDevice", false, nullptr},
        {"status other mode", false, nullptr},
        {"play other", false, nullptr},
        {"play defDevice now", false, nullptr},
        {"pause defDevice", false, nullptr},
        {"", false, nullptr},
        {"open", false, nullptr},
        {"open \"\" alias defDevice", false, nullptr},
        {"open a.wav alias x", false, nullptr},
        {"open \"a.wav\" alias", false, nullptr},
        {"open \"a.wav\" alias two words", false, nullptr},
        {"play defDevice", true, ""},
        {"status defDevice mode", true, "playing"},
        {"close nothing", false, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        // Filled with 'r' so that a failed command writing anything would show. A successful
        // command with nothing to report writes an empty string.
        reply.assign(255, 'r');
        const int rc = device.mciSendString(r.command, reply, 255);
        if (!r.ok) {
            EXPECT_NE(0, rc);
            EXPECT_EQ(std::string(255, 'r'), reply);
            continue;
        }
        EXPECT_EQ(0, rc);
        if (r.answer) {
            EXPECT_EQ(r.answer, reply.substr(0, reply.find('\0')));
        }
    }
    // The failed open of a.wav under "x" and the empty path did not touch defDevice... but
    // a failed open under defDevice itself closes it, as a fresh open would.
    EXPECT_EQ("playing", answer("status defDevice mode"));
}

// --- MIDI ------------------------------------------------------------------------------

class MidiDevice : public Device {
protected:
    // The fixture's constructor has already built the output and device; only the tests are
    // skipped when the SoundFont is missing.
    void SetUp() override {
        if (!zet::testing::haveSoundFont()) GTEST_SKIP() << "no SoundFont at " << zet::testing::soundFont();
    }
};

TEST_F(MidiDevice, LengthFollowsTheTempoMapAndPlayingEndsThere) {
    struct Case {
        const char* name;
        std::string bytes;
        long lengthMs;
    };
    // Lengths from midiBytes: 2 quarters at 500 ms make 1000 ms, and 4 more quarters at 250 ms
    // make 2000. The RMID wrapper around 3 quarters gives 1500.
    const Case cases[] = {
        {"one.mid", zet::testing::midiBytes(2), 1000},
        {"two.midi", zet::testing::midiBytes(2, 4), 2000},
        {"three.rmi", zet::testing::rmiBytes(zet::testing::midiBytes(3)), 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        zet::testing::writeBytes(path, c.bytes);
        ASSERT_EQ(0, openFile(path));
        EXPECT_EQ(c.lengthMs, number("status defDevice length"));
        ASSERT_EQ(0, send("play defDevice"));
        pull(kRate / 5);
        EXPECT_NEAR(200, number("status defDevice position"), 10);
        float peak = 0;
        for (float s : sink().captured()) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.01f) << "the chord sounds";
        sink().clear();
        // After the 200 ms already pulled, reaching the length should take the length minus 200 ms
        // of frames, within 15 ms.
        const std::size_t pulled = pullUntilPosition("defDevice", c.lengthMs, 4 * kRate);
        EXPECT_NEAR(static_cast<double>(c.lengthMs - 200), pulled * 1000.0 / kRate, 15);
        // The last notes ring out past the last event, then the track stops at its length.
        EXPECT_EQ("playing", answer("status defDevice mode"));
        pull(kBuffer);
        peak = 0;
        for (float s : sink().captured()) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.001f) << "the release is heard";
        // The release tail must end within about 3 s, after which the position rests on the
        // length.
        const std::size_t tail = pullUntilStopped("defDevice", 4 * kRate);
        EXPECT_LE(tail * 1000.0 / kRate, 3010.0);
        EXPECT_EQ(c.lengthMs, number("status defDevice position"));
    }
}

TEST_F(MidiDevice, SeekStopAndPlayOn) {
    const std::string path = dir.file("song.mid");
    zet::testing::writeBytes(path, zet::testing::midiBytes(2, 4));  // 1000 ms slow + 1000 ms fast
    ASSERT_EQ(0, openFile(path));
    // 1500 ms lies in the fast part, where 4 quarters at 250 ms fill 1000 to 2000 ms.
    ASSERT_EQ(0, send("seek defDevice to 1500"));
    EXPECT_EQ(1500, number("status defDevice position"));
    ASSERT_EQ(0, send("play defDevice"));
    pull(kRate / 10);
    EXPECT_NEAR(1600, number("status defDevice position"), 10);
    ASSERT_EQ(0, send("stop defDevice"));
    pull(kBuffer);
    const long at = number("status defDevice position");
    EXPECT_NEAR(1600, at, 10);
    ASSERT_EQ(0, send("play defDevice"));
    // Playing on from where stop left it, about 1600 ms, should reach 2000 after roughly 400 ms of
    // frames.
    const std::size_t pulled = pullUntilPosition("defDevice", 2000, 4 * kRate);
    EXPECT_NEAR(2000 - at, pulled * 1000.0 / kRate, 15) << "playing on ends where the file ends";
    pullUntilStopped("defDevice", 4 * kRate);
    EXPECT_EQ(2000, number("status defDevice position"));
    // After the end, a seek back plays again.
    ASSERT_EQ(0, send("seek defDevice to 0"));
    ASSERT_EQ(0, send("play defDevice"));
    pull(kRate / 10);
    EXPECT_EQ("playing", answer("status defDevice mode"));
    EXPECT_NEAR(100, number("status defDevice position"), 10);
}

TEST_F(MidiDevice, AnAliasReplacesItsMidiTrackEvenWhilePlaying) {
    const std::string a = dir.file("a.mid"), b = dir.file("b.mid");
    zet::testing::writeBytes(a, zet::testing::midiBytes(2));
    zet::testing::writeBytes(b, zet::testing::midiBytes(4));
    ASSERT_EQ(0, openFile(a));
    // The same alias may replace its track, even while it plays; the new track's player
    // does not run on while the old one still renders the synthesiser.
    ASSERT_EQ(0, send("play defDevice"));
    pull(kRate / 2);
    // defDevice is reopened 500 ms into a.mid's 1000 ms, this time with the 2000 ms b.mid.
    ASSERT_EQ(0, openFile(b));
    EXPECT_EQ(2000, number("status defDevice length"));
    pull(kRate / 2);
    // The new track starts stopped, so another 500 ms of pulling leaves it at 0.
    EXPECT_EQ(0, number("status defDevice position"));
    ASSERT_EQ(0, send("play defDevice"));
    const std::size_t pulled = pullUntilPosition("defDevice", 2000, 4 * kRate);
    EXPECT_NEAR(2000, pulled * 1000.0 / kRate, 15);
    ASSERT_EQ(0, send("close defDevice"));
    // After close, a.mid opens again under a new alias.
    EXPECT_EQ(0, openFile(a, "other"));
}

}  // namespace

// A failed open says why, in words for the user; a good one clears it.
TEST_F(Device, FailedOpenSaysWhy) {
    const std::string fifo = dir.file("fifo.wav");
    // mkfifo makes a named pipe, which exists but is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.mp3"));
    zet::testing::writeBytes(dir.file("text.flac"), std::string(300, 'x'));
    // Each case must fail and leave its reason in lastOpenError: a missing file, a FIFO, a folder
    // or a text file with a sound extension, and an extension the player does not know.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.wav"), "no such file"},
        {fifo, "not a regular file"},
        {dir.file("folder.mp3"), "it is a folder"},
        {dir.file("text.flac"), "not a sound file it can play"},
        {dir.file("notes.txt"), "not a kind of file the player knows"},
    };
    for (const auto& [path, reason] : cases) {
        EXPECT_NE(0, openFile(path)) << path;
        EXPECT_EQ(device.lastOpenError(), reason) << path;
    }
    const std::string wav = dir.file("ok.wav");
    ASSERT_TRUE(zet::testing::writeWav(wav, kRate, 2, kRate, zet::testing::tone(440, kRate)));
    // A successful open clears the reason left by the previous failure.
    EXPECT_EQ(0, openFile(wav));
    EXPECT_EQ(device.lastOpenError(), "");
}
