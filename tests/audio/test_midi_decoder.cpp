// The MIDI decoder on the default General MIDI SoundFont, pulled by hand: the instruments a
// song selects, the ring-out after the last event, no SoundFont reads while rendering,
// seeking, one decoder at a time on the synth, and files it must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "LazyLibs.h"
#include "MidiDecoder.h"
#include "MidiFile.h"
#include "SoundFixtures.h"

using namespace zet::audio;
using zet::testing::varlen;

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBlock = 1024;

std::string ev(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

std::string endOfTrack(std::uint32_t delta = 0) { return varlen(delta) + ev({0xFF, 0x2F, 0x00}); }

// One track of events, ending a beat after the last (a song of length 0 is refused).
std::string song(const std::string& events) { return zet::testing::smfWithTrack(events + endOfTrack(480)); }

// A format 1 SMF at 480 ticks a quarter (120 beats a minute) around several tracks.
std::string smfWithTracks(const std::vector<std::string>& tracks) {
    auto be = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    std::string out = "MThd" + be(6, 4) + be(1, 2) + be(static_cast<std::uint32_t>(tracks.size()), 2) + be(480, 2);
    for (const auto& t : tracks) out += "MTrk" + be(static_cast<std::uint32_t>(t.size()), 4) + t;
    return out;
}

// One piano note held `ms` (a multiple of 250), then the end of the song.
std::string oneNote(int ms) {
    return zet::testing::smfWithTrack(varlen(0) + ev({0xC0, 0}) + varlen(0) + ev({0x90, 60, 110}) +
                                      varlen(static_cast<std::uint32_t>(ms * 480 / 500)) + ev({0x80, 60, 0}) +
                                      endOfTrack());
}

// Quarter notes on 15 channels and the drums, each bar a new instrument on every channel
// (bank selects included): a song that keeps changing programs.
std::string manyPrograms(int bars) {
    std::string t;
    for (int bar = 0; bar < bars; ++bar) {
        for (int ch = 0; ch < 16; ++ch) {
            if (ch == MidiFile::kPercussionChannel) {
                t += varlen(0) + ev({0xC9, (bar % 2) * 8});  // standard and room kits
                continue;
            }
            const int program = (bar * 16 + ch * 5) % 128;
            t += varlen(0) + ev({0xB0 | ch, 0, (bar + ch) % 3 == 0 ? 8 : 0}) + varlen(0) + ev({0xC0 | ch, program});
        }
        for (int beat = 0; beat < 4; ++beat) {
            for (int ch = 0; ch < 16; ++ch) t += varlen(0) + ev({0x90 | ch, ch == 9 ? 36 + beat : 48 + ch, 90});
            for (int ch = 0; ch < 16; ++ch)
                t += varlen(ch == 0 ? 480 : 0) + ev({0x80 | ch, ch == 9 ? 36 + beat : 48 + ch, 0});
        }
    }
    return zet::testing::smfWithTrack(t + endOfTrack());
}

float peakOf(const float* s, std::size_t n) {
    float p = 0;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

// Reads to the end (or `maxFrames`), all frames interleaved.
std::vector<float> readAll(Decoder& d, std::size_t maxFrames = 60 * kRate) {
    std::vector<float> out;
    std::vector<float> block(kBlock * 2);
    while (out.size() / 2 < maxFrames) {
        const std::size_t n = d.read(block.data(), kBlock);
        if (n == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * n));
    }
    return out;
}

// Bytes this thread has passed through read() and pread() so far, page cache or not.
std::int64_t threadReadBytes() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::int64_t value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(MidiFile, CollectsTheProgramsASongSelects) {
    using P = MidiFile::Program;
    const auto note = [](int ch) { return varlen(0) + ev({0x90 | ch, 60, 100}); };
    struct Row {
        const char* name;
        std::string smf;
        std::vector<P> programs;
    };
    const Row rows[] = {
        {"a program change", song(varlen(0) + ev({0xC0, 5}) + note(0)), {{0, 0, 5}}},
        {"bank select, then the program",
         song(varlen(0) + ev({0xB1, 0, 8}) + varlen(0) + ev({0xC1, 48})),
         {{1, 8, 48}}},
        {"bank LSB leaves the bank",
         song(varlen(0) + ev({0xB1, 0, 8}) + varlen(0) + ev({32, 5}) + varlen(0) + ev({0xC1, 48})),
         {{1, 8, 48}}},
        {"bank select holds for later changes",
         song(varlen(0) + ev({0xB3, 0, 1}) + varlen(10) + ev({0xC3, 1}) + varlen(10) +
                                    ev({0xC3, 2}) + varlen(0) + ev({0xB3, 0, 0}) + varlen(10) + ev({0xC3, 3})),
         {{3, 0, 3}, {3, 1, 1}, {3, 1, 2}}},
        {"percussion: bank 128, deaf to bank selects",
         song(varlen(0) + ev({0xB9, 0, 5}) + varlen(0) + ev({0xC9, 16}) + note(9)),
         {{9, 128, 16}}},
        {"notes before any program change play program 0",
         song(note(2) + varlen(0) + ev({0xB2, 0, 8}) + varlen(480) + ev({0xC2, 7})),
         {{2, 0, 0}, {2, 8, 7}}},
        {"percussion notes alone play the first kit", song(note(9)), {{9, 128, 0}}},
        {"a note-on of velocity 0 plays nothing",
         song(varlen(0) + ev({0x93, 60, 0})), {}},
        {"running status",
         song(varlen(0) + ev({0xC4, 1}) + varlen(0) + ev({2})),
         {{4, 0, 1}, {4, 0, 2}}},
        {"data bytes over 127: the synth refuses the message",
         song(varlen(0) + ev({0xB0, 0, 0x88}) + varlen(0) + ev({0xC0, 5}) + varlen(0) + ev({0xC1, 0x85})),
         {{0, 0, 5}}},
        {"tracks merged in time: the bank select comes first",
         smfWithTracks({varlen(0) + ev({0xB0, 0, 2}) + endOfTrack(), varlen(10) + ev({0xC0, 5}) + endOfTrack()}),
         {{0, 2, 5}}},
        {"tracks merged in time: the bank select comes too late",
         smfWithTracks({varlen(20) + ev({0xB0, 0, 2}) + endOfTrack(), varlen(10) + ev({0xC0, 5}) + endOfTrack()}),
         {{0, 0, 5}}},
        {"sixteen channels, once each",
         [] {
             std::string t;
             for (int ch = 0; ch < 16; ++ch) t += varlen(0) + ev({0xC0 | ch, 3}) + varlen(0) + ev({0xC0 | ch, 3});
             return song(t);
         }(),
         [] {
             std::vector<P> v;
             for (int ch = 0; ch < 16; ++ch) v.push_back({ch, ch == 9 ? 128 : 0, 3});
             return v;
         }()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = MidiFile::parse(r.smf);
        ASSERT_TRUE(file);
        EXPECT_EQ(r.programs, file->programs());
    }
}

// What the decoder helper sends the player: the song written anew keeps its length, tempo
// map and instruments, and drops what the synthesiser never needed.
TEST(MidiFile, TheSongWrittenAnewPlaysTheSame) {
    const std::string runningStatus = varlen(0) + ev({0xC0, 5}) + varlen(0) + ev({0x90, 60, 100}) + varlen(240) +
                                      ev({62, 100}) + varlen(240) + ev({60, 0}) + varlen(0) + ev({62, 0});
    const std::string texts = varlen(0) + ev({0xFF, 0x03, 4}) + "Name" + varlen(0) + ev({0xFF, 0x58, 4, 4, 2, 24, 8});
    const std::string tempo = varlen(480) + ev({0xFF, 0x51, 3, 0x03, 0x0D, 0x40}) + varlen(0) + ev({0x91, 64, 90});
    const std::string sysex = varlen(0) + ev({0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) + varlen(0) + ev({0x92, 64, 90});
    struct Row {
        const char* name;
        std::string smf;
    };
    const Row rows[] = {
        {"running status", song(runningStatus)},
        {"names and time signatures", song(texts + runningStatus)},
        {"a tempo change", song(runningStatus + tempo)},
        {"system exclusive", song(sysex + runningStatus)},
        {"two tracks", smfWithTracks({runningStatus + endOfTrack(100), tempo + endOfTrack(960)})},
        {"many programs", manyPrograms(3)},
        {"inside RMI", zet::testing::rmiBytes(song(runningStatus))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = MidiFile::parse(r.smf);
        ASSERT_TRUE(file);
        const std::string again = file->canonical();
        const auto copy = MidiFile::parse(again);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->lengthMs(), file->lengthMs());
        EXPECT_EQ(copy->endTick(), file->endTick());
        EXPECT_EQ(copy->programs(), file->programs());
        for (std::int64_t tick : {0, 100, 480, 700, 1000, 1500})
            EXPECT_EQ(copy->msAtTick(tick), file->msAtTick(tick)) << tick;
        EXPECT_EQ(copy->canonical(), again) << "written anew once and for all";
        EXPECT_EQ(again.find("Name"), std::string::npos);
    }
    // A message whose data byte is out of range (the synthesiser refuses it) is left out.
    const auto bad = MidiFile::parse(song(varlen(0) + ev({0xC0, 200}) + varlen(0) + ev({0x90, 60, 100})));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->canonical().find(ev({0xC0})), std::string::npos);
}

class MidiDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zet::testing::haveSoundFont()) GTEST_SKIP() << "no SoundFont at " << zet::testing::soundFont();
        if (!fluidApi()) GTEST_SKIP() << "no FluidSynth";
    }
    std::unique_ptr<Decoder> open(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        zet::testing::writeBytes(path, bytes);
        return openMidi(path, synth, kRate);
    }
    zet::testing::TempDir dir;
    MidiSynth synth{zet::testing::soundFont()};
};

TEST_F(MidiDecoderTest, TheLastNoteRingsOutThenTheSongEnds) {
    auto d = open("one.mid", oneNote(500));
    ASSERT_TRUE(d);
    EXPECT_EQ(500, d->lengthMs());
    ASSERT_TRUE(d->prepare());
    const std::vector<float> s = readAll(*d);
    const std::size_t frames = s.size() / 2, endFrame = kRate / 2;
    ASSERT_GT(frames, endFrame);
    // The release is heard past the last event (its first 150 ms fall from -31 to -50 dBFS),
    // and the song goes on until it has faded.
    const std::size_t later = endFrame + kRate * 15 / 100;
    ASSERT_GT(frames, endFrame + kRate * 4 / 10);
    EXPECT_GT(peakOf(&s[2 * later], 2 * kRate / 10), 1e-3f);
    // It ends once silent, well before the cap.
    EXPECT_LT(frames, endFrame + static_cast<std::size_t>(MidiDecoder::kTailSeconds * kRate * 0.9));
    EXPECT_LT(peakOf(&s[s.size() - 2 * kRate / 100], 2 * kRate / 100), MidiDecoder::kSilence);
    std::vector<float> block(kBlock * 2);
    EXPECT_EQ(0u, d->read(block.data(), kBlock)) << "stays ended";
}

TEST_F(MidiDecoderTest, AHeldNoteIsCutAtTheCap) {
    // The note is never released: the tail stops at its cap, not at silence.
    auto d = open("held.mid", zet::testing::smfWithTrack(varlen(0) + ev({0xC0, 19}) + varlen(0) + ev({0x90, 60, 100}) +
                                                         endOfTrack(480)));  // church organ
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->prepare());
    const double seconds = static_cast<double>(readAll(*d).size() / 2) / kRate;
    EXPECT_NEAR(0.5 + MidiDecoder::kTailSeconds, seconds, 0.05);
}

TEST_F(MidiDecoderTest, SongsRenderWithoutReadingTheSoundFont) {
    const std::string song = manyPrograms(16);
    const auto file = MidiFile::parse(song);
    ASSERT_TRUE(file);
    EXPECT_GT(file->programs().size(), 100u);

    // The probe sees SoundFont reads on this thread: the same song on a bare synth with
    // the same settings (samples loaded at each program change) reads plenty.
    {
        MidiSynth bare(zet::testing::soundFont());
        ASSERT_TRUE(bare.load(kRate));
        const FluidApi& f = *fluidApi();
        fluid_player_t* player = f.new_fluid_player(bare.synth());
        f.fluid_player_add_mem(player, file->smf().data(), file->smf().size());
        f.fluid_player_play(player);
        std::vector<float> block(kBlock * 2);
        const std::int64_t before = threadReadBytes();
        for (int i = 0; i < 8 * kRate / static_cast<int>(kBlock); ++i)
            f.fluid_synth_write_float(bare.synth(), kBlock, block.data(), 0, 2, block.data(), 1, 2);
        EXPECT_GT(threadReadBytes() - before, 1 << 20) << "the probe does not see the reads";
        f.delete_fluid_player(player);
    }

    auto d = open("busy.mid", song);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->prepare());
    std::vector<float> block(kBlock * 2);
    const std::int64_t before = threadReadBytes();
    std::size_t frames = 0;
    float peak = 0;
    while (std::size_t n = d->read(block.data(), kBlock)) {
        frames += n;
        peak = std::max(peak, peakOf(block.data(), 2 * n));
    }
    const std::int64_t read = threadReadBytes() - before;
    EXPECT_GE(frames, static_cast<std::size_t>(d->lengthMs()) * kRate / 1000);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(read, 512) << "bytes read while rendering (the probe itself reads ~150)";
}

TEST_F(MidiDecoderTest, SeekGoesToTheTimeAndSilencesWhatSounded) {
    // A loud chord for a second, a rest, one note at 2000 ms.
    std::string t = varlen(0) + ev({0x90, 60, 120}) + varlen(0) + ev({0x90, 64, 120}) + varlen(0) + ev({0x90, 67, 120}) +
                    varlen(960) + ev({0x80, 60, 0}) + varlen(0) + ev({0x80, 64, 0}) + varlen(0) + ev({0x80, 67, 0}) +
                    varlen(960) + ev({0x90, 72, 110}) + varlen(480) + ev({0x80, 72, 0}) + endOfTrack();
    auto d = open("seek.mid", zet::testing::smfWithTrack(t));
    ASSERT_TRUE(d);
    ASSERT_EQ(2500, d->lengthMs());
    ASSERT_TRUE(d->prepare());
    const std::vector<float> start = readAll(*d, kRate / 2);
    ASSERT_GT(peakOf(start.data(), start.size()), 0.05f);

    ASSERT_TRUE(d->seekMs(1200));
    const std::vector<float> after = readAll(*d);
    std::size_t first = 0;
    while (first < after.size() / 2 && std::max(std::fabs(after[2 * first]), std::fabs(after[2 * first + 1])) < 1e-2f)
        ++first;
    EXPECT_NEAR(800.0, first * 1000.0 / kRate, 10) << "the chord stopped and the note at 2000 ms came 800 ms later";
    EXPECT_GT(after.size() / 2, static_cast<std::size_t>(kRate * 13 / 10)) << "the note rings out";

    // After the end, a seek back plays from the start again.
    ASSERT_TRUE(d->seekMs(0));
    const std::vector<float> again = readAll(*d, kRate / 10);
    EXPECT_GE(again.size() / 2, static_cast<std::size_t>(kRate / 10));
    EXPECT_GT(peakOf(again.data(), again.size()), 0.05f);

    // A seek to the end: nothing left but silence, which ends at once.
    ASSERT_TRUE(d->seekMs(d->lengthMs()));
    EXPECT_LT(readAll(*d).size() / 2, static_cast<std::size_t>(kRate / 10));
}

TEST_F(MidiDecoderTest, OneDecoderAtATimeOnTheSynth) {
    auto first = open("a.mid", oneNote(1000));
    auto second = open("b.mid", oneNote(500));
    auto third = open("c.mid", oneNote(500));
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(first->prepare());
    std::vector<float> block(kBlock * 2);
    ASSERT_EQ(kBlock, first->read(block.data(), kBlock));

    auto secondReady = std::async(std::launch::async, [&] { return second->prepare(); });
    EXPECT_EQ(std::future_status::timeout, secondReady.wait_for(std::chrono::milliseconds(200)))
        << "the second prepare waits while the first decoder lives";
    // A waiting decoder whose track closes gives up, and holds nothing afterwards.
    auto thirdReady = std::async(std::launch::async, [&] { return third->prepare(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    third->cancel();
    ASSERT_EQ(std::future_status::ready, thirdReady.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(thirdReady.get());
    third.reset();
    EXPECT_EQ(std::future_status::timeout, secondReady.wait_for(std::chrono::milliseconds(100)));

    first.reset();
    ASSERT_EQ(std::future_status::ready, secondReady.wait_for(std::chrono::seconds(10)));
    ASSERT_TRUE(secondReady.get());
    const std::vector<float> s = readAll(*second);
    EXPECT_GT(peakOf(s.data(), s.size()), 0.05f);
    EXPECT_GT(s.size() / 2, static_cast<std::size_t>(kRate / 2));
}

TEST_F(MidiDecoderTest, RefusesWhatItCannotPlay) {
    const std::string good = oneNote(500);
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 4)},
        {"not a song", "RIFF\x24\x00\x00\x00WAVEfmt "},
        {"a bad length in a track", [&] {
             std::string b = good;
             b[21] = '\x7f';
             return b;
         }()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(open("bad.mid", r.bytes));
    }
    EXPECT_FALSE(openMidi(dir.file("missing.mid"), synth, kRate));
    EXPECT_FALSE(openMidi(dir.dir(), synth, kRate)) << "a folder";
    {
        const std::string big = dir.file("big.mid");
        zet::testing::writeBytes(big, good);
        ASSERT_EQ(0, ::truncate(big.c_str(), (64 << 20) + 1));
        EXPECT_FALSE(openMidi(big, synth, kRate)) << "over 64 MB";
    }
    {
        MidiSynth noFont(dir.file("none.sf2"));
        zet::testing::writeBytes(dir.file("ok.mid"), good);
        EXPECT_FALSE(openMidi(dir.file("ok.mid"), noFont, kRate)) << "no SoundFont";
        // A file that is there but no SoundFont: the track fails to prepare, and the synth
        // is not tried again.
        zet::testing::writeBytes(dir.file("none.sf2"), "not a SoundFont");
        auto d = openMidi(dir.file("ok.mid"), noFont, kRate);
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->prepare());
        std::vector<float> block(kBlock * 2);
        EXPECT_EQ(0u, d->read(block.data(), kBlock));
        d.reset();
        EXPECT_FALSE(openMidi(dir.file("ok.mid"), noFont, kRate));
    }
}

}  // namespace
