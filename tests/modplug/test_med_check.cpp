// The OctaMED header check that picks the engine for a MED file (medHasSynthSounds) on hostile
// headers: offsets near 2^32, files shorter than the song header, every cut of a real file.
// Under ASan these show any read outside the file; the stand-in must refuse such files, say
// why, and go on. And MED files that a library loads but would play as silence (no note in
// them survives the reading) are refused with their reason, while real songs still load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/TempDir.h"
#include "AudioSink.h"
#include "MakeMed.h"
#include "MakeMod.h"
#include "ModPlugOpenMpt.h"
#include "ModuleEngine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// "MMD0", then the song and instrument table offsets the case gives, padded to `size` bytes.
Bytes mmdHeader(std::size_t size, std::uint32_t song, std::uint32_t instruments) {
    Bytes b(size, 0xff);
    b[0] = 'M', b[1] = 'M', b[2] = 'D', b[3] = '0';
    put32(b, 8, song);
    put32(b, 24, instruments);
    return b;
}

// A real MMD1 file with a synth sound, with the offsets of its instrument table and its first
// instrument.
struct SynthMmd {
    Bytes bytes = zet::testing::makeMmd(1, 2, 1);
    std::size_t table = get32(bytes, 24);
    std::size_t first = get32(bytes, table);
};

TEST(MedCheck, HostileOffsetsReadNothingOutsideTheFile) {
    const SynthMmd real;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"100 bytes, song at 0xFFFFF000", mmdHeader(100, 0xFFFFF000u, 52)},
        {"100 bytes, song at 52", mmdHeader(100, 52, 60)},
        {"60 bytes, song at 52", mmdHeader(60, 52, 56)},
        {"song at 0xFFFFFFFF, table at 0xFFFFFFFF", mmdHeader(900, 0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"song so its header ends at 2^32", mmdHeader(900, 0xFFFFFFFFu - 787, 52)},
        {"52 bytes: the header alone", mmdHeader(52, 0xFFFFF000u, 40)},
        {"real file cut to 60 bytes", Bytes(real.bytes.begin(), real.bytes.begin() + 60)},
    };
    {
        Bytes b = real.bytes;  // the table at the file's last two bytes
        put32(b, 24, static_cast<std::uint32_t>(b.size() - 2));
        cases.push_back({"instrument table in the last two bytes", b});
    }
    for (std::uint32_t at : {0xFFFFFFFEu, 0xFFFFFFFFu - 5, static_cast<std::uint32_t>(real.bytes.size() - 5)}) {
        Bytes b = real.bytes;  // the first instrument far away or across the end
        put32(b, real.table, at);
        cases.push_back({"instrument at an offset past the end", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(zet::modplug::medHasSynthSounds(c.bytes.data(), c.bytes.size()));
    }
}

TEST(MedCheck, EveryCutOfARealFileIsJudgedWithinIt) {
    // A cut file counts as having a synth sound exactly when the song header, the table's first
    // slot and the first instrument's type all lie inside it.
    const SynthMmd real;
    ASSERT_TRUE(zet::modplug::medHasSynthSounds(real.bytes.data(), real.bytes.size()));
    const std::size_t needed = std::max({std::size_t{52 + 788}, real.table + 4, real.first + 6});
    for (std::size_t cut = 0; cut <= real.bytes.size(); ++cut) {
        const Bytes part(real.bytes.begin(), real.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(zet::modplug::medHasSynthSounds(part.data(), part.size()), cut >= needed) << "cut to " << cut;
    }
}

TEST(MedCheck, HostileFilesAreRefusedWithAReason) {
    // The 100-byte file that once took the player down, and every length of MED header up to
    // a whole song header: refused, with words for the user, and the player goes on.
    for (std::size_t size : {std::size_t{100}, std::size_t{0}, std::size_t{4}, std::size_t{51}, std::size_t{52},
                             std::size_t{60}, std::size_t{787}, std::size_t{800}}) {
        SCOPED_TRACE("MMD0 header of " + std::to_string(size) + " bytes");
        Bytes b = mmdHeader(std::max<std::size_t>(size, 28), 0xFFFFF000u, 52);
        b.resize(size);
        std::string reason;
        EXPECT_EQ(zet::modplug::loadModuleEngine(b.data(), b.size(), false, &reason), nullptr);
        EXPECT_FALSE(reason.empty());
    }
}

Bytes seed(const std::string& name) {
    std::ifstream in(std::string(ZET_MODPLUG_SEEDS) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An MMD1 song whose one note was lost (the block's first note zeroed): it loads, and plays
// its length in silence.
Bytes mmdWithoutItsNote() {
    Bytes b = zet::testing::makeMmd(1);
    const std::size_t block = get32(b, get32(b, 16));
    b[block + 8] = b[block + 9] = 0;  // after the block's tracks, lines and info: note, instrument
    return b;
}

TEST(MedCheck, SongsThatWouldPlaySilenceAreRefusedAndRealOnesLoad) {
    const struct {
        const char* name;
        Bytes bytes;
        bool plays;
    } cases[] = {
        {"MED 2.10 song whose blocks libxmp reads empty", seed("med4.med"), false},
        {"damaged MED 2.10 song, a sample past its names", seed("med4-sample-beyond-names.med"), false},
        {"MMD1 song whose note was lost", mmdWithoutItsNote(), false},
        {"MED 2.00 song", zet::testing::makeMed3({}), true},
        {"MMD0 song", zet::testing::makeMmd(0), true},
        {"MMD3 song with a synth sound", zet::testing::makeMmd(3, 1, 1), true},
        {"MOD song", zet::testing::makeMod({}), true},
        {"XM song with one note and no instruments", zet::testing::makeXm(16, 6, 125), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        std::string reason;
        const auto engine = zet::modplug::loadModuleEngine(c.bytes.data(), c.bytes.size(), false, &reason);
        EXPECT_EQ(engine != nullptr, c.plays);
        if (!c.plays) {
            EXPECT_EQ(reason, zet::modplug::kNoNotesReason);
        }
    }
}

TEST(MedCheck, ThePlayerLearnsWhyASilentSongIsRefused) {
    // As the player loads: on the instance's worker, after ModPlug_Load answered.
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    plugin.setDeferredLoading(true);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    ASSERT_EQ(plugin.ModPlug_Load(h, dir.write("song.med", seed("med4.med"))), 1);
    plugin.ModPlug_Play(h);
    for (int i = 0; i < 200 && plugin.ModPlug_LoadFailed(h) == 0; ++i) {
        sink.pull(480);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(plugin.ModPlug_LoadFailed(h), 1);
    EXPECT_EQ(plugin.ModPlug_FailReason(h), zet::modplug::kNoNotesReason);
    EXPECT_EQ(plugin.ModPlug_GetMaxPosition(h), 0) << "no length of silence";
}

}  // namespace
