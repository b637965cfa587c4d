// FLAC, Ogg Vorbis, Opus, AAC and ALAC made here with Debian's encoders: each plays cleanly,
// is exactly as long as its source (lossy: within a codec frame), seeks where a full decode
// says, and its tags give title, artist and album; any path length opens; ReplayGain from
// each format's tags sets the level, limited by the peak.
#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/fileref.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Metadata.h"
#include "MidiDecoder.h"
#include "ReplayGain.h"
#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;
namespace fs = std::filesystem;

namespace {

std::vector<float> readAll(audio::Decoder& d, std::size_t limitFrames = std::size_t{1} << 26) {
    std::vector<float> out, block(2 * 1001);
    while (out.size() / 2 < limitFrames) {
        const std::size_t got = d.read(block.data(), 1001);
        if (got == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return out;
}

std::unique_ptr<audio::Decoder> open(const std::string& path, int rate, std::string* reason = nullptr) {
    auto d = audio::openSampled(path, rate, reason);
    if (d && !d->prepare()) return nullptr;
    return d;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

struct Format {
    const char* name;
    const char* ext;
    bool lossless;
    int frameSamples;  // one codec frame, the slack a lossy length may have
    // Shell command from a WAV to the file, with title, artist and album.
    std::string (*encode)(const std::string& wav, const std::string& out);
};

const std::string kMeta = " 'Tïtle' 'Ärtist' 'Älbum'";

const Format kFormats[] = {
    {"flac", "flac", true, 0,
     [](const std::string& w, const std::string& o) {
         return "flac -s -f -T TITLE=Tïtle -T ARTIST=Ärtist -T ALBUM=Älbum -o " + q(o) + " " + q(w);
     }},
    {"vorbis", "ogg", false, 2048,
     [](const std::string& w, const std::string& o) {
         return "oggenc -Q -q 10 -t Tïtle -a Ärtist -l Älbum -o " + q(o) + " " + q(w);
     }},
    {"opus", "opus", false, 960,
     [](const std::string& w, const std::string& o) {
         return "opusenc --quiet --bitrate 256 --title Tïtle --artist Ärtist --album Älbum " + q(w) + " " + q(o);
     }},
    {"aac", "m4a", false, 1024,
     [](const std::string& w, const std::string& o) {
         return "ffmpeg -nostdin -loglevel error -y -i " + q(w) +
                " -c:a aac -b:a 320k -metadata title=Tïtle -metadata artist=Ärtist -metadata album=Älbum " + q(o);
     }},
    {"alac", "m4a", true, 0,
     [](const std::string& w, const std::string& o) {
         return "ffmpeg -nostdin -loglevel error -y -i " + q(w) +
                " -c:a alac -metadata title=Tïtle -metadata artist=Ärtist -metadata album=Älbum " + q(o);
     }},
};

struct Case {
    const Format* format;
    int rate;
    int channels;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.format->name) + "_" + std::to_string(info.param.rate) + "_" +
           std::to_string(info.param.channels);
}

std::vector<Case> allCases() {
    std::vector<Case> out;
    for (const Format& f : kFormats)
        for (int rate : {44100, 48000})
            for (int channels : {1, 2, 6}) out.push_back({&f, rate, channels});
    return out;
}

class Formats : public ::testing::TestWithParam<Case> {
protected:
    fx::TempDir dir;
};

// A 1 kHz sine (lossless sources in 24 bits), the same on every channel; more than two
// channels at a level whose fold-down stays under full scale (the limiter stays out of it).
std::string makeFile(const fx::TempDir& dir, const Case& c, std::int64_t frames, const std::string& stem = "x") {
    const std::string wav = dir.file(stem + ".wav");
    const std::string out = dir.file(stem + "." + c.format->ext);
    // More than two channels: WAVE_FORMAT_EXTENSIBLE, as the encoders want it.
    const int container = c.channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    const float amp = c.channels > 2 ? 0.3f : 0.5f;
    if (!fx::writeSound(wav, container | SF_FORMAT_PCM_24, c.rate, c.channels, frames, fx::tone(1000, c.rate, amp)))
        return {};
    if (!run(c.format->encode(wav, out))) return {};
    return out;
}

TEST_P(Formats, PlaysCleanlyExactlyAsLongSeeksAndNamesItself) {
    const Case c = GetParam();
    const std::int64_t frames = c.rate * 3 + 123;
    const std::string tool = c.format->encode("", "").substr(0, c.format->encode("", "").find(' '));
    if (!run("command -v " + tool)) GTEST_SKIP() << tool << " missing";
    const std::string path = makeFile(dir, c, frames);
    ASSERT_FALSE(path.empty()) << "the encoder refused the source";
    // Opus decodes at 48 kHz whatever the source's rate; every other format at its own.
    const int fileRate = std::string(c.format->name) == "opus" ? 48000 : c.rate;
    std::string reason;
    auto d = open(path, fileRate, &reason);
    ASSERT_TRUE(d) << reason;
    const auto full = readAll(*d);
    const std::int64_t expected = frames * fileRate / c.rate;
    const auto got = static_cast<std::int64_t>(full.size() / 2);
    if (c.format->lossless)
        EXPECT_EQ(got, expected);
    else
        EXPECT_LE(std::llabs(got - expected), c.format->frameSamples * fileRate / c.rate);
    EXPECT_NEAR(static_cast<double>(d->lengthMs()), static_cast<double>(got) * 1000 / fileRate, 1.0);

    // The fold-down of six equal channels is the same sine, at a known level.
    // Lossy codecs measure -47 to -54 dB on a pure 1 kHz sine at high rates here (what they
    // hide under the masking threshold counts as noise here), AAC 5.1 at 320 kbit/s -39 dB.
    const double limit = c.format->lossless ? -120.0 : -38.0;
    for (std::size_t side : {0, 1}) EXPECT_LE(fx::thdNDb(fx::channel(full, 2, side), fileRate, 1000), limit);

    // Five seeks: what follows each is what the full decode holds there.
    for (const std::int64_t ms : {0, 250, 1000, 1777, 2900}) {
        ASSERT_TRUE(d->seekMs(ms));
        std::vector<float> block(2 * 2000);
        std::size_t n = 0;
        while (n < 2000) {
            const std::size_t r = d->read(block.data() + 2 * n, 2000 - n);
            if (r == 0) break;
            n += r;
        }
        const auto at = static_cast<std::size_t>((ms * fileRate + 500) / 1000);  // rounded, as the decoder does
        ASSERT_EQ(n, std::min<std::size_t>(2000, full.size() / 2 - at)) << "seek to " << ms;
        double worst = 0;
        for (std::size_t i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(double(block[i]) - full[2 * at + i]));
        // Lossless formats decode the same samples after a seek, the lossy ones the same to
        // their rounding (AAC's decoder state is rebuilt from a pre-roll).
        EXPECT_LE(worst, c.format->lossless ? 1e-6 : 2e-3) << "seek to " << ms;
    }

    const tags::Metadata m = tags::readMetadata(path);
    EXPECT_EQ(m.title, "Tïtle");
    EXPECT_EQ(m.artist, "Ärtist");
    EXPECT_EQ(m.album, "Älbum");
}

INSTANTIATE_TEST_SUITE_P(Table, Formats, ::testing::ValuesIn(allCases()), caseName);

// Every path the file system takes opens, up to PATH_MAX (4095 bytes and its NUL), for every
// kind the sound device plays.
TEST(LongPaths, EveryKindOpensAtEveryLength) {
    fx::TempDir dir;
    const std::string src = dir.file("src.wav");
    ASSERT_TRUE(fx::writeWav(src, 44100, 2, 44100, fx::tone(440, 44100)));
    struct Kind {
        const char* ext;
        std::string command;  // makes `out` from `src`; empty: written here
    };
    const std::vector<Kind> kinds{
        {"wav", "cp"}, {"mp3", ""}, {"mid", ""},
        {"flac", "flac -s -f -o"}, {"ogg", "oggenc -Q -o"}, {"opus", "opusenc --quiet"},
        {"m4a", "ffmpeg"},
    };
    audio::MidiSynth synth(fx::soundFont());
    for (const std::size_t length : {std::size_t{1029}, std::size_t{1030}, std::size_t{2048}, std::size_t{4095}}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.ext) + " at " + std::to_string(length) + " bytes");
            // Folders of at most 255-byte names, then the file's name, to exactly `length` bytes.
            std::string path = dir.dir();
            const std::string name = std::string("f.") + k.ext;
            while (path.size() + 1 + name.size() < length) {
                const std::size_t left = length - path.size() - 1 - name.size();
                const std::size_t folder = left > 256 ? std::min<std::size_t>(255, left - 2) : left - 1;
                path += "/" + std::string(folder, 'd');
                fs::create_directories(path);
            }
            path += "/" + name;
            ASSERT_EQ(path.size(), length);
            const std::string ext = k.ext;
            // Made at a short path and moved into place: the encoders need not take long ones.
            const std::string shortPath = dir.file("made." + ext);
            bool made = true;
            if (ext == "wav") made = run("cp " + q(src) + " " + q(shortPath));
            else if (ext == "mp3") made = fx::writeMp3(shortPath, 44100, 2, 44100, fx::tone(440, 44100));
            else if (ext == "mid") fx::writeBytes(shortPath, fx::midiBytes(2));
            else if (ext == "opus") made = run(k.command + " " + q(src) + " " + q(shortPath));
            else if (ext == "m4a") made = run("ffmpeg -nostdin -loglevel error -y -i " + q(src) + " -c:a aac " + q(shortPath));
            else made = run(k.command + " " + q(shortPath) + " " + q(src));
            if (!made) continue;
            fs::rename(shortPath, path);
            std::string reason;
            std::unique_ptr<audio::Decoder> d;
            if (ext == "mid") {
                if (!fx::haveSoundFont()) continue;
                d = audio::openMidi(path, synth, 48000, &reason);
            } else {
                d = open(path, 48000, &reason);
            }
            ASSERT_TRUE(d) << reason;
            EXPECT_GT(d->lengthMs(), 900);
            if (ext != "mid") {
                std::vector<float> block(2 * 4800);
                EXPECT_EQ(d->read(block.data(), 4800), 4800u);
            }
            EXPECT_FALSE(tags::readMetadata(path).title.size() > 0 && ext == "wav");
            fs::remove(path);
        }
    }
}

// Special files are refused at once with a reason; nothing blocks or spins.
TEST(SpecialFiles, RefusedAtOnceWithAReason) {
    fx::TempDir dir;
    const std::string fifo = dir.file("fifo.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero.m4a");
    fs::create_symlink("/dev/zero", zero);
    fs::create_directory(dir.file("folder.opus"));
    for (const std::string& path : {fifo, zero, dir.file("folder.opus"), dir.file("missing.ogg")}) {
        SCOPED_TRACE(path);
        std::string reason;
        EXPECT_FALSE(audio::openSampled(path, 48000, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(tags::readMetadata(path).title.empty());
    }
    std::string reason;
    audio::openSampled(fifo, 48000, &reason);
    EXPECT_EQ(reason, "not a regular file");
    // An M4A file holding no audio stream.
    const std::string video = dir.file("video.mp4");
    if (run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=1 -c:v mpeg4 " + q(video))) {
        EXPECT_FALSE(audio::openSampled(video, 48000, &reason));
        EXPECT_EQ(reason, "it holds no sound (no audio stream)");
    }
}

// ReplayGain: a table of each format's tags; the level heard moves by the tag's gain, a
// peak limits it so that it cannot clip, "off" leaves the level alone.
struct GainCase {
    const char* name;
    const char* ext;
    double gainDb;         // written as the track gain (R128: as its Q7.8 value)
    double peak;           // 0: none written
    double albumDb;        // 0: none written
    audio::ReplayGainMode mode;
    double expectDb;       // the change of level expected
};

void writeGainTags(const std::string& path, const std::string& ext, const GainCase& g) {
    auto fmt = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%+.2f dB", v);
        return std::string(b);
    };
    if (ext == "m4a") {
        TagLib::MP4::File f(path.c_str());
        f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList(fmt(g.gainDb)));
        if (g.peak > 0)
            f.tag()->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList(std::to_string(g.peak)));
        if (g.albumDb != 0)
            f.tag()->setItem("----:com.apple.iTunes:replaygain_album_gain", TagLib::StringList(fmt(g.albumDb)));
        f.save();
        return;
    }
    if (std::string(g.name) == "mp3-ape") {
        TagLib::MPEG::File f(path.c_str());
        auto* ape = f.APETag(true);
        ape->addValue("REPLAYGAIN_TRACK_GAIN", fmt(g.gainDb));
        if (g.peak > 0) ape->addValue("REPLAYGAIN_TRACK_PEAK", std::to_string(g.peak));
        f.save(TagLib::MPEG::File::APE);
        return;
    }
    TagLib::FileRef f(path.c_str());
    ASSERT_FALSE(f.isNull());
    TagLib::PropertyMap map = f.file()->properties();
    if (ext == "opus") {
        map.replace("R128_TRACK_GAIN", TagLib::StringList(std::to_string(std::lround((g.gainDb - 5) * 256))));
        if (g.albumDb != 0)
            map.replace("R128_ALBUM_GAIN", TagLib::StringList(std::to_string(std::lround((g.albumDb - 5) * 256))));
    } else {
        map.replace("REPLAYGAIN_TRACK_GAIN", TagLib::StringList(fmt(g.gainDb)));
        if (g.albumDb != 0) map.replace("REPLAYGAIN_ALBUM_GAIN", TagLib::StringList(fmt(g.albumDb)));
    }
    if (g.peak > 0) map.replace("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(std::to_string(g.peak)));
    f.file()->setProperties(map);
    f.save();
}

TEST(ReplayGainTable, LevelFollowsTheTagsLimitedByThePeak) {
    using M = audio::ReplayGainMode;
    const GainCase cases[] = {
        {"mp3-id3v2", "mp3", -6.0, 0, 0, M::Track, -6.0},
        {"mp3-ape", "mp3", -4.5, 0, 0, M::Track, -4.5},
        {"wav-id3v2", "wav", -3.0, 0, 0, M::Track, -3.0},
        {"flac", "flac", -7.25, 0, 0, M::Track, -7.25},
        {"vorbis", "ogg", 2.0, 0, 0, M::Track, 2.0},
        {"opus-r128", "opus", -5.5, 0, 0, M::Track, -5.5},
        {"m4a", "m4a", -2.5, 0, 0, M::Track, -2.5},
        {"flac-album", "flac", -7.0, 0, -3.0, M::Album, -3.0},
        {"opus-album", "opus", -7.0, 0, -1.0, M::Album, -1.0},
        {"peak-limits", "flac", 10.0, 0.5, 0, M::Track, 20 * std::log10(2.0)},
        {"off", "flac", -6.0, 0, 0, M::Off, 0.0},
    };
    fx::TempDir dir;
    for (const GainCase& g : cases) {
        SCOPED_TRACE(g.name);
        const std::string ext = g.ext;
        const std::string wav = dir.file(std::string(g.name) + "-src.wav");
        const std::string path = dir.file(std::string(g.name) + "." + ext);
        ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 48000, fx::tone(1000, 48000, 0.25f)));
        bool made = true;
        if (ext == "wav") made = run("cp " + q(wav) + " " + q(path));
        else if (ext == "mp3") made = fx::writeMp3(path, 48000, 2, 48000, fx::tone(1000, 48000, 0.25f));
        else if (ext == "flac") made = run("flac -s -f -o " + q(path) + " " + q(wav));
        else if (ext == "ogg") made = run("oggenc -Q -o " + q(path) + " " + q(wav));
        else if (ext == "opus") made = run("opusenc --quiet " + q(wav) + " " + q(path));
        else if (ext == "m4a") made = run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -c:a aac -b:a 256k " + q(path));
        if (!made) continue;
        audio::setReplayGain({M::Off, 0.0});
        auto plain = open(path, 48000);
        ASSERT_TRUE(plain);
        const double before = fx::levelDbfs(fx::channel(readAll(*plain), 2));
        writeGainTags(path, ext, g);
        audio::setReplayGain({g.mode, 0.0});
        auto tagged = open(path, 48000);
        ASSERT_TRUE(tagged);
        const auto out = readAll(*tagged);
        const double after = fx::levelDbfs(fx::channel(out, 2));
        EXPECT_NEAR(after - before, g.expectDb, 0.1);
        if (g.peak > 0) {
            float top = 0;
            for (float v : out) top = std::max(top, std::fabs(v));
            EXPECT_LE(top * g.peak, 1.0f) << "the peak keeps it from clipping";
        }
    }
    audio::setReplayGain({});
}

TEST(ReplayGainTable, ValuesAsTaggersWriteThem) {
    EXPECT_DOUBLE_EQ(*tags::parseGainValue("-7.25 dB"), -7.25);
    EXPECT_DOUBLE_EQ(*tags::parseGainValue("+1.5dB"), 1.5);
    EXPECT_DOUBLE_EQ(*tags::parseGainValue(" 0.988831 "), 0.988831);
    EXPECT_FALSE(tags::parseGainValue("loud"));
    EXPECT_FALSE(tags::parseGainValue("nan"));
    EXPECT_DOUBLE_EQ(*tags::parseR128Db("-1280"), 0.0);  // -5 dB from -23 LUFS is ReplayGain's 0
    EXPECT_DOUBLE_EQ(*tags::parseR128Db("256"), 6.0);
    EXPECT_FALSE(tags::parseR128Db("1.5"));
    EXPECT_EQ(audio::parseReplayGainMode("ALBUM"), audio::ReplayGainMode::Album);
    EXPECT_EQ(audio::parseReplayGainMode("off"), audio::ReplayGainMode::Off);
    EXPECT_EQ(audio::parseReplayGainMode("whatever"), audio::ReplayGainMode::Track);
    // Without tags: the pre-amp, and nothing at its default.
    EXPECT_FLOAT_EQ(audio::replayGainFactor({}, {audio::ReplayGainMode::Track, 0.0}), 1.0f);
    EXPECT_NEAR(audio::replayGainFactor({}, {audio::ReplayGainMode::Track, -6.0}), 0.501, 0.001);
}

// The output gain in an Opus header (Q7.8 dB) is applied: +6 dB here, written into the
// header of an encoded file with its page checksum put right.
TEST(OpusHeader, OutputGainIsApplied) {
    fx::TempDir dir;
    const std::string wav = dir.file("src.wav"), path = dir.file("x.opus");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 48000, fx::tone(1000, 48000, 0.2f)));
    if (!run("opusenc --quiet " + q(wav) + " " + q(path))) GTEST_SKIP() << "opusenc missing";
    auto level = [&] {
        auto d = open(path, 48000);
        return d ? fx::levelDbfs(fx::channel(readAll(*d), 2)) : -300.0;
    };
    const double before = level();
    std::string bytes = fx::readBytes(path);
    const std::size_t head = bytes.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    bytes[head + 16] = 0x00;  // 6 * 256 = 0x0600, little-endian
    bytes[head + 17] = 0x06;
    // The first page's CRC (Ogg's polynomial 0x04C11DB7, over the page with the field zeroed).
    const std::size_t segments = static_cast<unsigned char>(bytes[26]);
    std::size_t pageSize = 27 + segments;
    for (std::size_t k = 0; k < segments; ++k) pageSize += static_cast<unsigned char>(bytes[27 + k]);
    for (int k = 22; k < 26; ++k) bytes[static_cast<std::size_t>(k)] = 0;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < pageSize; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(22 + k)] = static_cast<char>(crc >> (8 * k));
    fx::writeBytes(path, bytes);
    EXPECT_NEAR(level() - before, 6.0, 0.1);
}

// Raw ADTS AAC has no container length: the length is FFmpeg's estimate from the bit rate,
// and the sound plays to the end of the data, every frame of it.
TEST(Adts, PlaysAllItHolds) {
    fx::TempDir dir;
    const std::string wav = dir.file("src.wav"), path = dir.file("x.aac");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 3, fx::tone(1000, 48000)));
    if (!run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -c:a aac -b:a 256k -f adts " + q(path)))
        GTEST_SKIP() << "ffmpeg missing";
    std::string reason;
    auto d = open(path, 48000, &reason);
    ASSERT_TRUE(d) << reason;
    EXPECT_NEAR(static_cast<double>(d->lengthMs()), 3000.0, 150.0);
    const auto out = readAll(*d);
    // The encoder's priming and padding stay in (ADTS cannot say how long they are).
    EXPECT_GE(out.size() / 2, 48000u * 3);
    EXPECT_LE(out.size() / 2, 48000u * 3 + 3 * 1024);
    EXPECT_LE(fx::thdNDb(fx::channel(out, 2), 48000, 1000), -38.0);
}

// Gapless AAC without an edit list: iTunes' iTunSMPB record says how many samples the track
// holds; the priming before them and the padding after them are not heard.
TEST(Itunsmpb, TrimsWhereThereIsNoEditList) {
    fx::TempDir dir;
    const std::string wav = dir.file("src.wav"), path = dir.file("x.m4a");
    const std::int64_t frames = 44100 * 2 + 333;
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames, fx::tone(1000, 44100)));
    if (!run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -c:a aac -b:a 256k -use_editlist 0 " + q(path)))
        GTEST_SKIP() << "ffmpeg missing";
    {
        TagLib::MP4::File f(path.c_str());
        char smpb[128];
        std::snprintf(smpb, sizeof smpb, " 00000000 00000400 %08X %016llX 00000000 00000000", 0u,
                      static_cast<unsigned long long>(frames));
        f.tag()->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::StringList(smpb));
        ASSERT_TRUE(f.save());
    }
    auto d = open(path, 44100);
    ASSERT_TRUE(d);
    const auto out = readAll(*d);
    EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), frames);
    EXPECT_EQ(d->lengthMs(), frames * 1000 / 44100);
    EXPECT_LE(fx::thdNDb(fx::channel(out, 2), 44100, 1000), -38.0);
}

}  // namespace
