// Sampled files decoded in the decoder helper: every kind sounds exactly as it does when
// decoded in the test's own process (the same frames, to the bit, and the same length);
// refusals keep their reasons; a helper that breaks the protocol (a stand-in,
// FakeModuleHelper.cpp) is stopped, the track refused or ended with the reason, and nothing
// it sent reaches the output; and the tags, title and picture come from the helper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "RegularFile.h"
#include "SampledChild.h"
#include "SampledDecoder.h"
#include "XmpChild.h"

namespace {

using zet::testing::TempDir;

bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

// A second and a half of a 1 kHz tone, left, and 1.5 kHz, right, at 44.1 kHz, 16 bits.
void writeWav(const std::string& path) {
    constexpr int kRate = 44100, kFrames = 66150;
    std::vector<std::int16_t> pcm(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        pcm[2 * i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
        pcm[2 * i + 1] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 1500.0 * i / kRate));
    }
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kRate),
        u32(kRate * 4), u16(4), u16(16), f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

std::vector<float> readAll(zet::audio::Decoder& d) {
    std::vector<float> out, block(2 * 1000);
    for (;;) {
        const std::size_t n = d.read(block.data(), 1000);
        out.insert(out.end(), block.begin(), block.begin() + 2 * static_cast<std::ptrdiff_t>(n));
        if (n == 0) return out;
    }
}

std::unique_ptr<zet::audio::Decoder> inHelper(const std::string& path, std::string* reason = nullptr) {
    auto d = zet::modplug::openSampledInHelper(zet::files::openRegularFile(path), path, 48000, reason);
    if (d && !d->prepare()) return nullptr;
    return d;
}

// Each kind through the helper gives what the same decoders give in this process.
TEST(SampledChild, EveryKindSoundsAsItDoesInProcess) {
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    writeWav(wav);
    struct Case {
        const char* name;
        const char* tool;  // "": none needed
        std::string make;
    };
    const std::string ff = "ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " ";
    const Case cases[] = {
        {"tone.wav", "", ""},
        {"tone.flac", "flac", "flac -s -f -o " + q(dir.file("tone.flac")) + " " + q(wav)},
        {"tone.mp3", "ffmpeg", ff + "-c:a libmp3lame -b:a 160k " + q(dir.file("tone.mp3"))},
        {"tone.ogg", "ffmpeg", ff + "-c:a libvorbis " + q(dir.file("tone.ogg"))},
        {"tone.opus", "ffmpeg", ff + "-c:a libopus " + q(dir.file("tone.opus"))},
        {"tone.m4a", "ffmpeg", ff + "-c:a aac -b:a 160k " + q(dir.file("tone.m4a"))},
        // Cut short: libsndfile refuses it, so a plain helper sends it on to one with FFmpeg.
        {"cut.opus", "ffmpeg", "head -c $(( $(stat -c %s " + q(dir.file("tone.opus")) + ") * 3 / 4 )) " + q(dir.file("tone.opus")) + " > " +
                                q(dir.file("cut.opus"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.tool && !run(std::string("command -v ") + c.tool)) {
            std::cerr << "skipped " << c.name << ": no " << c.tool << "\n";
            continue;
        }
        if (!c.make.empty()) {
            ASSERT_TRUE(run(c.make));
        }
        const std::string path = dir.file(c.name);
        auto local = zet::audio::openSampled(path, 48000);
        ASSERT_NE(local, nullptr);
        ASSERT_TRUE(local->prepare());
        std::string why;
        auto remote = inHelper(path, &why);
        ASSERT_NE(remote, nullptr) << why;
        EXPECT_EQ(remote->lengthMs(), local->lengthMs());
        const std::vector<float> a = readAll(*local), b = readAll(*remote);
        ASSERT_EQ(a.size(), b.size()) << remote->failure();
        EXPECT_TRUE(a == b) << "the helper's frames differ";
        EXPECT_GT(b.size(), 2u * 24000u);
        EXPECT_EQ(remote->failure(), "");
        // A seek lands where it lands in process.
        ASSERT_TRUE(local->seekMs(700));
        ASSERT_TRUE(remote->seekMs(700));
        EXPECT_TRUE(readAll(*local) == readAll(*remote));
    }
}

TEST(SampledChild, RefusalsKeepTheirReasons) {
    TempDir dir;
    const std::string junk = dir.file("junk.mp3"), empty = dir.file("empty.wav");
    std::ofstream(junk) << std::string(5000, 'x');
    std::ofstream{empty};
    for (const std::string& path : {junk, empty}) {
        std::string why;
        EXPECT_EQ(inHelper(path, &why), nullptr) << path;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find("decoder"), std::string::npos) << why;  // the file's fault, not a helper's
    }
}

class SampledStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        writeWav(wav_);
    }
    void TearDown() override {
        ::unsetenv("ZET_FAKE_HELPER");
        zet::modplug::setXmpHelperPath(realHelper_);
        EXPECT_NE(inHelper(wav_), nullptr) << "the real helper plays again";
    }
    void useFake(const char* mode) {
        ::setenv("ZET_FAKE_HELPER", mode, 1);
        zet::modplug::setXmpHelperPath(ZET_FAKE_MODULE_HELPER);
    }
    TempDir dir_;
    const std::string wav_ = dir_.file("tone.wav");
    const std::string realHelper_ = zet::modplug::xmpHelperPath();
};

TEST_F(SampledStandIn, ABrokenOpenIsRefusedWithItsReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"bad-hello", "its decoder answered nonsense on it"},
        {"sandbox-fails", "the decoder helper could not confine itself"},
        {"bad-ok", "its decoder answered nonsense on it"},
        {"bad-rate", "its decoder answered nonsense on it"},
        {"huge-title", "its decoder answered nonsense on it"},
        {"dies-at-load", "the decoder crashed on it"},
        {"hangs-at-load", "its decoder stopped answering on it"},
    };
    for (const auto& [mode, reason] : cases) {
        SCOPED_TRACE(mode);
        useFake(mode);
        std::string why;
        EXPECT_EQ(inHelper(wav_, &why), nullptr);
        EXPECT_EQ(why, reason);
    }
}

// While it plays: the track ends there and says why; what it sent before is sound, and no
// sample that is not a number or is absurdly loud gets through.
TEST_F(SampledStandIn, BrokenReadsEndTheTrackWithTheReason) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    const Case cases[] = {
        {"frames-2^31", "its decoder answered nonsense on it"},
        {"length-negative", "its decoder answered nonsense on it"},
        {"more-than-asked", "its decoder answered nonsense on it"},
        {"dies-mid-play", "the decoder crashed on it"},
        {"hangs-mid-play", "its decoder stopped answering on it"},
        {"bad-seek", "its decoder answered nonsense on it"},
        {"nan", ""},
        {"loud", ""},
        {"huge-gain", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        useFake(c.mode);
        auto d = inHelper(wav_);
        ASSERT_NE(d, nullptr);
        if (std::string(c.mode) == "bad-seek") d->seekMs(500);
        const std::vector<float> heard = readAll(*d);
        for (float x : heard) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << x;
        EXPECT_EQ(d->failure(), c.reason);
        if (std::string(c.mode) == "dies-mid-play") {
            EXPECT_GE(heard.size(), 2u * (4096 + 2 * 32768));  // the three reads before
        }
    }
}

TEST_F(SampledStandIn, DescriptionsAreCheckedBeforeUse) {
    useFake("describe");
    zet::modplug::FileFacts facts = zet::modplug::describeFile(wav_, true);
    EXPECT_EQ(facts.tags.title, "fake title");  // no control characters
    EXPECT_EQ(facts.mime, "image/png");
    EXPECT_EQ(facts.picture, "not really a picture");
    for (const char* mode : {"odd-picture", "huge-picture"}) {
        useFake(mode);
        facts = zet::modplug::describeFile(wav_, true);
        EXPECT_TRUE(facts.picture.empty()) << mode;
        EXPECT_TRUE(facts.mime.empty()) << mode;
    }
}

// Tags, the title and the picture of a real file, read by the real helper.
TEST(SampledChild, TagsAndPictureComeFromTheHelper) {
    if (!run("command -v ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), png = dir.file("cover.png"), mp3 = dir.file("tagged.mp3");
    writeWav(wav);
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + q(png)));
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -i " + q(png) +
                    " -map 0:a -map 1:v -c:a libmp3lame -c:v png -id3v2_version 3 -disposition:v attached_pic"
                    " -metadata title='Ünïcode tïtle' -metadata artist=Someone -metadata album=Somewhere "
                    "-metadata REPLAYGAIN_TRACK_GAIN='-3.5 dB' " + q(mp3)));
    const zet::modplug::FileFacts facts = zet::modplug::describeFile(mp3, true);
    EXPECT_EQ(facts.tags.title, "Ünïcode tïtle");
    EXPECT_EQ(facts.tags.artist, "Someone");
    EXPECT_EQ(facts.tags.album, "Somewhere");
    ASSERT_TRUE(facts.tags.replayGain.trackGainDb.has_value());
    EXPECT_DOUBLE_EQ(*facts.tags.replayGain.trackGainDb, -3.5);
    EXPECT_EQ(facts.mime, "image/png");
    EXPECT_EQ(facts.picture.substr(1, 3), "PNG");
    EXPECT_TRUE(zet::modplug::describeFile(dir.file("missing.mp3"), true).tags.title.empty());
}

}  // namespace
