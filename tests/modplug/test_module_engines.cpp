// The two module engines (libopenmpt, and libxmp for what libopenmpt refuses, both in this
// process and through its helper process) on modules the tests build themselves, read by
// hand at the rates an output asks for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "AudioSink.h"
#include "MakeMed.h"
#include "MakeMod.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"
#include "OpenMptEngine.h"
#include "XmpChild.h"
#include "XmpEngine.h"

using zet::modplug::ModuleEngine;
using zet::testing::makeMed3;
using zet::testing::makeMod;
using zet::testing::MedSpec;
using zet::testing::ModSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Loader = std::unique_ptr<ModuleEngine> (*)(const void*, std::size_t, bool);

struct Engine {
    const char* name;
    Loader load;
};
std::unique_ptr<ModuleEngine> viaHelper(const void* data, std::size_t size, bool loop) {
    return zet::modplug::loadXmpInChild(data, size, loop);
}
std::unique_ptr<ModuleEngine> viaStandIn(const void* data, std::size_t size, bool loop) {
    return zet::modplug::loadModuleEngine(data, size, loop);
}
const Engine kEngines[] = {
    {"libopenmpt", zet::modplug::loadOpenMpt}, {"libxmp", zet::modplug::loadXmp}, {"libxmp helper", viaHelper}};
bool isXmp(const Engine& e) { return std::string(e.name).starts_with("libxmp"); }

constexpr std::size_t kChunk = 480;

std::unique_ptr<ModuleEngine> load(Loader loader, const Bytes& b, bool loop = false) {
    return loader(b.data(), b.size(), loop);
}

// Reads to the end (or `limitFrames`) in output-sized chunks and gives the frames read. Every
// read but the last must be full: fewer frames than asked mean the end.
std::size_t readToEnd(ModuleEngine& e, int rate, std::vector<float>* keep = nullptr,
                      std::size_t limitFrames = 600 * 48000) {
    std::vector<float> buf(kChunk * 2);
    std::size_t total = 0;
    while (total < limitFrames) {
        const std::size_t got = e.read(rate, buf.data(), kChunk);
        EXPECT_LE(got, kChunk);
        if (keep != nullptr) keep->insert(keep->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
        total += got;
        if (got < kChunk) break;
    }
    return total;
}

double peak(const std::vector<float>& v, std::size_t fromFrame, std::size_t toFrame) {
    double p = 0.0;
    for (std::size_t i = 2 * fromFrame; i < std::min(v.size(), 2 * toFrame); ++i) p = std::max(p, std::fabs(double{v[i]}));
    return p;
}

// A ProTracker module written cell by cell: four channels, one looped sine sample.
struct Cell {
    int sample = 0, period = 0, effect = 0, param = 0;
};
using Pattern = std::vector<std::array<Cell, 4>>;

Bytes modFromPatterns(const std::vector<Pattern>& patterns, const std::vector<int>& orders) {
    Bytes m;
    auto put = [&](int b) { m.push_back(static_cast<std::uint8_t>(b)); };
    auto put16 = [&](int v) { put(v >> 8); put(v & 0xff); };
    const std::string title = "two songs";
    for (int i = 0; i < 20; ++i) put(i < static_cast<int>(title.size()) ? title[i] : 0);
    for (int i = 0; i < 31; ++i) {
        for (int j = 0; j < 22; ++j) put(0);
        put16(i == 0 ? 1024 : 0);
        put(0);
        put(i == 0 ? 64 : 0);
        put16(0);
        put16(i == 0 ? 1024 : 1);
    }
    put(static_cast<int>(orders.size()));
    put(127);
    for (int i = 0; i < 128; ++i) put(i < static_cast<int>(orders.size()) ? orders[i] : 0);
    put('M'); put('.'); put('K'); put('.');
    for (const Pattern& p : patterns)
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < 4; ++ch) {
                const Cell c = row < static_cast<int>(p.size()) ? p[row][ch] : Cell{};
                put((c.sample & 0xf0) | ((c.period >> 8) & 0x0f));
                put(c.period & 0xff);
                put(((c.sample & 0x0f) << 4) | c.effect);
                put(c.param);
            }
    for (int j = 0; j < 2048; ++j) put(static_cast<std::int8_t>(std::lround(100.0 * std::sin(j * 6.283185307179586 / 64.0))));
    return m;
}

// Two songs in one module: order 0 is a 0.18 s stub (speed 3, three rows, then a jump back
// to itself: the end of that song); orders 1 and 2, which the stub never reaches, hold the
// 10 s song (speed 6 at 150 BPM: 100 ms a row, 64 + 36 rows).
Bytes twoSongMod() {
    Pattern stub(3), first(64), second(64);
    stub[0][0] = {1, 428, 0, 0};
    stub[0][1] = {0, 0, 0xF, 3};
    stub[2][3] = {0, 0, 0xB, 0};
    first[0][0] = {1, 428, 0, 0};
    first[0][1] = {0, 0, 0xF, 6};
    first[0][2] = {0, 0, 0xF, 150};
    second[0][0] = {1, 339, 0, 0};
    second[35][3] = {0, 0, 0xD, 0};
    return modFromPatterns({stub, first, second}, {0, 1, 2});
}

// `bytes` packed by gzip, which every Debian system has (libopenmpt reads no gzip; libxmp's
// depackers undo it as they undo the packers of the trackers' days).
Bytes gzipped(const Bytes& bytes) {
    zet::testing::TempDir dir;
    const std::string path = dir.write("song.mod", bytes);
    Bytes out;
    if (FILE* p = ::popen(("gzip -c -n '" + path + "'").c_str(), "r")) {
        unsigned char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        ::pclose(p);
    }
    return out;
}

const ModSpec kSong{2, 16, 6, 125};  // 3.84 s, titled "zet test module"

// ---- length, the end, the title -----------------------------------------------------------

TEST(ModuleEngines, LengthEndAndTitleAtEveryRate) {
    const Bytes mod = makeMod(kSong);
    const double seconds = zet::testing::modDurationMs(kSong) / 1000.0;
    for (const Engine& engine : kEngines) {
        for (int rate : {48000, 44100, 22050, 96000}) {
            SCOPED_TRACE(std::string(engine.name) + " at " + std::to_string(rate));
            auto e = load(engine.load, mod);
            ASSERT_NE(e, nullptr);
            EXPECT_NEAR(e->durationSeconds(), seconds, 0.001);
            EXPECT_EQ(e->title(), "zet test module");
            std::vector<float> pcm;
            const std::size_t frames = readToEnd(*e, rate, &pcm);
            EXPECT_NEAR(static_cast<double>(frames), seconds * rate, rate / 1000.0);
            EXPECT_GT(peak(pcm, 0, frames), 0.05);
            float more[2 * kChunk];
            EXPECT_EQ(e->read(rate, more, kChunk), 0u) << "the end stays the end";
        }
    }
}

TEST(ModuleEngines, ALoopingModuleNeverEnds) {
    const Bytes songs[] = {makeMod(kSong), twoSongMod()};
    for (const Engine& engine : kEngines) {
        for (const Bytes& song : songs) {
            SCOPED_TRACE(engine.name);
            auto e = load(engine.load, song, true);
            ASSERT_NE(e, nullptr);
            const auto limit = static_cast<std::size_t>(2.5 * e->durationSeconds() * 48000);
            std::vector<float> pcm;
            EXPECT_EQ(readToEnd(*e, 48000, &pcm, limit), (limit + kChunk - 1) / kChunk * kChunk);
            EXPECT_GT(peak(pcm, limit - 48000, limit), 0.05) << "still sounding the second time round";
        }
    }
}

TEST(ModuleEngines, BothSoundAlikeOnTheSameModule) {
    // One channel, placed left as on the Amiga: libopenmpt puts it at 25 %, and libxmp is
    // set to do the same, so a packed module sounds as its unpacked twin does.
    ModSpec spec = kSong;
    spec.orders = 1;
    const Bytes mod = makeMod(spec);
    double rms[2][2] = {};
    for (int i = 0; i < 2; ++i) {
        auto e = load(kEngines[i].load, mod);
        ASSERT_NE(e, nullptr);
        std::vector<float> pcm;
        const std::size_t frames = readToEnd(*e, 48000, &pcm);
        for (std::size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c) rms[i][c] += double{pcm[2 * f + c]} * pcm[2 * f + c] / frames;
    }
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        ASSERT_GT(rms[0][c], 0.0);
        EXPECT_NEAR(10.0 * std::log10(rms[1][c] / rms[0][c]), 0.0, 1.0) << "dB from libopenmpt's level";
    }
}

// ---- seeking -------------------------------------------------------------------------------

TEST(ModuleEngines, SeekReturnsWhereItLandedAndPlaysOnFromThere) {
    // Rows last 120 ms. libxmp lands on the tick (20 ms) that holds the time asked for.
    const Bytes mod = makeMod(kSong);
    const double seconds = zet::testing::modDurationMs(kSong) / 1000.0;
    for (const Engine& engine : kEngines) {
        auto e = load(engine.load, mod);
        ASSERT_NE(e, nullptr);
        for (double target : {1.23, 0.0, 1.92, 3.0, 0.5, 3.83, seconds}) {
            SCOPED_TRACE(std::string(engine.name) + " to " + std::to_string(target));
            const double landed = e->seekSeconds(target);
            EXPECT_NEAR(landed, target, 0.120);
            if (isXmp(engine)) {
                EXPECT_LE(landed, target + 1e-9);
                EXPECT_GT(landed, target - 0.020 - 1e-9);
            }
            const std::size_t rest = readToEnd(*e, 48000);
            EXPECT_NEAR(static_cast<double>(rest), (seconds - landed) * 48000, 48.0);
        }
    }
}

TEST(ModuleEngines, ANewOutputRateKeepsThePlace) {
    const Bytes mod = makeMod(kSong);
    const double seconds = zet::testing::modDurationMs(kSong) / 1000.0;
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        auto e = load(engine.load, mod);
        ASSERT_NE(e, nullptr);
        std::vector<float> buf(48000 * 2);
        ASSERT_EQ(e->read(48000, buf.data(), 48000), 48000u);  // one second
        std::vector<float> pcm;
        const std::size_t rest = readToEnd(*e, 44100, &pcm);
        EXPECT_NEAR(static_cast<double>(rest), (seconds - 1.0) * 44100, 44.1 * 2);
        EXPECT_GT(peak(pcm, 0, 4410), 0.05) << "the note sounding at 1 s goes on";
    }
}

// ---- several songs in one module -------------------------------------------------------------

TEST(ModuleEngines, EverySubsongPlaysInOrderAsOneSong) {
    // libopenmpt renders a tempo set on a song's first row from its second tick on, so
    // the 10 s song may sound a tick (20 ms) longer than it is timed.
    const Bytes mod = twoSongMod();
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        auto e = load(engine.load, mod);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->durationSeconds(), 10.18, 0.001);
        std::vector<float> pcm;
        const std::size_t frames = readToEnd(*e, 48000, &pcm);
        EXPECT_NEAR(static_cast<double>(frames), 10.18 * 48000, 0.021 * 48000);
        EXPECT_GT(peak(pcm, 0, 8640), 0.05) << "the stub";
        EXPECT_GT(peak(pcm, 5 * 48000, 6 * 48000), 0.05) << "the song after it";
        EXPECT_GT(peak(pcm, 9 * 48000, 10 * 48000), 0.05) << "the song's second pattern";

        const double landed = e->seekSeconds(7.0);  // into the second song's second pattern
        EXPECT_NEAR(landed, 7.0, 0.1);
        EXPECT_NEAR(static_cast<double>(readToEnd(*e, 48000)), (10.18 - landed) * 48000, 0.021 * 48000);
    }
}

// ---- what only libxmp reads ----------------------------------------------------------------

struct OnlyXmp {
    const char* name;
    Bytes bytes;
    double seconds;
};

std::vector<OnlyXmp> onlyXmpFiles() {
    const MedSpec med{2, 3, 4, 4000, 2};
    return {
        {"MED 2.00 (MED3)", makeMed3(med), zet::testing::medDurationMs(med) / 1000.0},
        {"MED 2.00, one note", makeMed3({}), zet::testing::medDurationMs({}) / 1000.0},
        {"gzip-packed MOD", gzipped(makeMod(kSong)), zet::testing::modDurationMs(kSong) / 1000.0},
    };
}

TEST(ModuleEngines, WhatLibopenmptRefusesLibxmpPlays) {
    for (const OnlyXmp& f : onlyXmpFiles()) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.bytes.size(), 100u);
        EXPECT_EQ(load(zet::modplug::loadOpenMpt, f.bytes), nullptr) << "libopenmpt reads it now";
        auto e = load(viaStandIn, f.bytes);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->durationSeconds(), f.seconds, 0.001);
        std::vector<float> pcm;
        const std::size_t frames = readToEnd(*e, 48000, &pcm);
        EXPECT_NEAR(static_cast<double>(frames), f.seconds * 48000, 48.0);
        EXPECT_GT(peak(pcm, 0, 4800), 0.05);
    }
}

TEST(ModuleEngines, TheStandInPlaysAnOldMedFile) {
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    const MedSpec med{1, 4, 2, 3000, 4};
    ASSERT_EQ(plugin.ModPlug_Load(h, dir.write("old.med", makeMed3(med))), 1);
    EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), static_cast<std::int32_t>(zet::testing::medDurationMs(med)));
    plugin.ModPlug_SetCurrentPosition(h, 2345);
    plugin.ModPlug_Play(h);
    ASSERT_TRUE(output.ensureStarted());
    ASSERT_TRUE(sink.pull(48000));
    EXPECT_EQ(plugin.ModPlug_GetCurrentPosition(h), 3345);
    bool sound = false;
    for (float x : sink.captured()) sound = sound || x != 0.0f;
    EXPECT_TRUE(sound);
    while (plugin.ModPlug_IsPlaying(h) == 1 && sink.captured().size() < 2u * 48000 * 10) sink.pull(4800);
    EXPECT_EQ(plugin.ModPlug_IsPlaying(h), 0) << "plays once and stops at its end";
    plugin.ModPlug_Destroy(h);
}

// ---- damaged files ---------------------------------------------------------------------------

// Loads `bytes` through both engines; whatever loads is played, sought and played again.
void playWhateverLoads(const Bytes& bytes) {
    auto e = zet::modplug::loadModuleEngine(bytes.data(), bytes.size(), false);
    if (!e) return;
    const double seconds = e->durationSeconds();
    EXPECT_TRUE(std::isfinite(seconds) && seconds >= 0.0);
    readToEnd(*e, 48000, nullptr, 2 * 48000);
    const double landed = e->seekSeconds(seconds / 2);
    EXPECT_TRUE(std::isfinite(landed) && landed >= 0.0 && landed <= seconds + 0.001) << landed;
    readToEnd(*e, 44100, nullptr, 4410);
    (void)e->title();
}

TEST(ModuleEngines, DamagedFilesNeverCrash) {
    std::vector<Bytes> whole = {makeMod({2, 16, 6, 125, 2, 4000}), zet::testing::makeXm(16, 6, 125), twoSongMod()};
    for (const OnlyXmp& f : onlyXmpFiles()) whole.push_back(f.bytes);
    for (const Bytes& file : whole) {
        for (std::size_t len : {std::size_t{4}, std::size_t{16}, std::size_t{64}, std::size_t{200}, file.size() / 3,
                                file.size() / 2, file.size() - 1}) {
            if (len >= file.size()) continue;
            SCOPED_TRACE("cut to " + std::to_string(len) + " of " + std::to_string(file.size()));
            playWhateverLoads(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len)));
        }
        for (std::size_t at : {std::size_t{4}, std::size_t{10}, std::size_t{20}, std::size_t{60}, std::size_t{300}}) {
            SCOPED_TRACE("bytes spoilt from " + std::to_string(at));
            Bytes spoilt = file;
            for (std::size_t i = at; i < std::min(spoilt.size(), at + 8); ++i) spoilt[i] = 0xff;
            playWhateverLoads(spoilt);
        }
    }
    // Noise behind the signatures of formats and packers either library knows.
    const std::string signatures[] = {"MED\x02", "MED\x03", "MED\x04", "MMD0", "Ice!", "ICE!", "PP20", "XPKF",
                                      "\x1f\x8b\x08", "BZh9", "ziRCONia", "PK\x03\x04", "Extended Module: ", ""};
    for (const std::string& sig : signatures) {
        SCOPED_TRACE("noise after " + sig);
        Bytes noise(sig.begin(), sig.end());
        for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<std::uint8_t>(i * 7919 % 251));
        playWhateverLoads(noise);
    }
}

TEST(ModuleEngines, NoProgramStartsForAFile) {
    // libxmp hands RAR archives and MO3 files to the programs unrar and unmo3. Stand-ins
    // for them, first on the PATH, leave a mark if they ever run.
    zet::testing::TempDir dir;
    const std::string mark = dir.file("ran");
    for (const char* program : {"unrar", "unmo3"}) {
        const std::string path = dir.file(program);
        std::ofstream(path) << "#!/bin/sh\ntouch '" << mark << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", (dir.dir() + ":" + saved).c_str(), 1);
    for (const std::string& head : {std::string("Rar!\x1a\x07\x00", 7), std::string("Rar\x00", 4), std::string("MO3\x05")}) {
        Bytes bytes(head.begin(), head.end());
        bytes.resize(2000, 0x55);
        EXPECT_EQ(zet::modplug::loadModuleEngine(bytes.data(), bytes.size(), false), nullptr);
    }
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace

// ---- OctaMED synth sounds ------------------------------------------------------------------

TEST(ModuleEngines, OctaMedSynthSoundsPlayThroughLibxmp) {
    // libopenmpt loads these but plays their synth sounds silent; libxmp plays them.
    for (int version = 0; version <= 3; ++version) {
        for (int synths : {0, 1}) {
            SCOPED_TRACE("MMD" + std::to_string(version) + (synths ? " with a synth sound" : " with samples"));
            const Bytes mmd = zet::testing::makeMmd(version, 1, synths);
            EXPECT_EQ(zet::modplug::medHasSynthSounds(mmd.data(), mmd.size()), synths == 1);
            auto e = load(viaStandIn, mmd);
            ASSERT_NE(e, nullptr);
            std::vector<float> pcm;
            readToEnd(*e, 48000, &pcm, 24000);
            EXPECT_GT(peak(pcm, 0, 24000), 0.05);
        }
    }
    // A hybrid sound counts too; damaged tables never read outside the file.
    Bytes hybrid = zet::testing::makeMmd(1, 2, 1);
    const std::size_t table = (std::size_t{hybrid[24]} << 24) | (hybrid[25] << 16) | (hybrid[26] << 8) | hybrid[27];
    const std::size_t first = (std::size_t{hybrid[table]} << 24) | (hybrid[table + 1] << 16) | (hybrid[table + 2] << 8) | hybrid[table + 3];
    hybrid[first + 5] = 0xfe;  // type -2
    EXPECT_TRUE(zet::modplug::medHasSynthSounds(hybrid.data(), hybrid.size()));
    for (std::size_t cut : {std::size_t{60}, std::size_t{900}, table + 2, first + 5}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        const Bytes part(hybrid.begin(), hybrid.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(zet::modplug::medHasSynthSounds(part.data(), part.size()));
    }
}

// ---- above libxmp's rates -------------------------------------------------------------------

// Energy of `pcm`'s left channel between `lowHz` and `highHz`, against all of it, in dB
// (Hann-windowed DFT of `n` frames from `from`).
double bandDb(const std::vector<float>& pcm, std::size_t from, std::size_t n, int rate, double lowHz, double highHz) {
    double inBand = 0.0, total = 0.0;
    const double pi = 3.141592653589793;
    for (std::size_t k = 1; k < n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * pi * i / n);
            const double x = pcm[2 * (from + i)] * w;
            re += x * std::cos(2 * pi * k * i / n);
            im -= x * std::sin(2 * pi * k * i / n);
        }
        const double e = re * re + im * im, hz = static_cast<double>(k) * rate / n;
        total += e;
        if (hz >= lowHz && hz <= highHz) inBand += e;
    }
    return 10.0 * std::log10(std::max(inBand, 1e-30) / total);
}

TEST(ModuleEngines, LibxmpAboveItsRatesLeavesNoImages) {
    // libxmp mixes at 48 kHz for a 96 kHz output: nothing of the song may appear above the
    // 24 kHz that 48 kHz can hold (a straight line between frames left images at -30 dB).
    const Bytes mod = makeMod(kSong);
    for (const Engine& engine : kEngines) {
        if (!isXmp(engine)) continue;
        SCOPED_TRACE(engine.name);
        auto e = load(engine.load, mod);
        ASSERT_NE(e, nullptr);
        std::vector<float> pcm;
        readToEnd(*e, 96000, &pcm, 96000);
        ASSERT_GE(pcm.size(), 2u * 96000);
        EXPECT_LT(bandDb(pcm, 24000, 2048, 96000, 26000.0, 46000.0), -90.0);
    }
}

// ---- any path the file system takes ----------------------------------------------------------

TEST(ModuleEngines, TheStandInLoadsFromAnyPathItIsGiven) {
    // Long paths (up to the system's limit) and names that are not UTF-8 play; what is not a
    // regular file is refused at once with its reason.
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    const Bytes mod = makeMod(kSong);
    std::string deep = dir.dir();
    if (deep.back() != '/') deep += '/';
    for (std::size_t want : {std::size_t{1030}, std::size_t{2048}, std::size_t{4000}}) {
        while (deep.size() + 260 < want) {
            deep += std::string(200, 'd') + "/";
            ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep.size();
        }
        const std::string path = deep + std::string(want - deep.size() - 4, 'm') + ".mod";
        SCOPED_TRACE("path of " + std::to_string(path.size()) + " bytes");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mod.data()), static_cast<std::streamsize>(mod.size()));
        EXPECT_EQ(plugin.ModPlug_Load(h, path), 1) << plugin.lastError();
    }
    EXPECT_EQ(plugin.ModPlug_Load(h, dir.write("caf\xE9 \xFF.mod", mod)), 1) << plugin.lastError();

    ASSERT_EQ(::mkfifo((dir.dir() + "/fifo.mod").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir.dir() + "/zero.mod").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.dir() + "/folder.mod").c_str(), 0755), 0);
    const std::pair<const char*, const char*> refused[] = {
        {"fifo.mod", "not a regular file"}, {"zero.mod", "not a regular file"},
        {"folder.mod", "it is a folder"},   {"missing.mod", "no such file"},
    };
    for (const auto& [name, reason] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plugin.ModPlug_Load(h, dir.dir() + "/" + name), 0);
        EXPECT_EQ(plugin.lastError(), reason);
    }
    plugin.ModPlug_Destroy(h);
}
