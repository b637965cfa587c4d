// Tags of the other lossless and lossy kinds, as their own tools and common taggers write
// them: APE tags in Monkey's Audio, WavPack, Musepack and TTA (TTA also ID3v2, as TagLib
// writes it), ASF attributes in WMA (FFmpeg's lower-case names and the upper-case ones other
// taggers use), MP4 atoms around AC-3 and FLAC. Each gives its title and artist, and its
// ReplayGain track gain and peak. A row is skipped only when its encoder is not installed.
#include <gtest/gtest.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>

#include <cstdlib>

#include "Metadata.h"
#include "SoundFixtures.h"

namespace {

using namespace zet::testing;

// True only when the shell command exits with status 0. Output and errors go to /dev/null so tool
// chatter stays out of the log. It also serves with `command -v` to test whether a tool is
// installed.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
// Single-quotes an argument so that spaces and non-ASCII characters in titles and paths reach the
// tool as one shell word.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Non-ASCII on purpose, so that each format's text encoding must carry UTF-8 through to
// readMetadata unchanged.
const std::string kTitle = "Tïtle – 東京", kArtist = "Ärtist";
// Written as text; the test expects them back as the numbers -6.5 and 0.5, so the " dB" unit has
// to be dropped when they are read.
const std::string kGain = "-6.50 dB", kPeak = "0.500000";

// How a row's tags are written after (or while) its file is made.
enum class Tagger { Encoder, TagLibApe, TagLibId3v2, TagLibAsfUpper, TagLibMp4 };

// One format under test: `name` becomes the test's name, `ext` the output file's extension, `tool`
// the program that must be installed, `make` the shell command from the WAV source to the output
// path, and `tagger` how tags get in.
struct Row {
    const char* name;
    const char* ext;
    const char* tool;
    std::string (*make)(const std::string& wav, const std::string& out);
    Tagger tagger;
};

// Leading and trailing spaces let it sit between the codec options and the output path. The peak
// needs no quoting because it holds no spaces.
std::string ffmpegMeta() {
    return " -metadata title=" + q(kTitle) + " -metadata artist=" + q(kArtist) + " -metadata replaygain_track_gain=" +
           q(kGain) + " -metadata replaygain_track_peak=" + kPeak + " ";
}
// Gives everything but the metadata and output path, which callers append. -nostdin keeps ffmpeg
// from reading the terminal, and -y overwrites an existing output.
std::string ffmpeg(const std::string& wav, const std::string& codec) {
    return "ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -c:a " + codec;
}

// Rows with Tagger::Encoder rely on the tool writing the tags itself. The others make an untagged
// file and tag it afterwards with TagLib.
const Row kRows[] = {
    {"wavpack_by_wavpack", "wv", "wavpack",
     [](const std::string& w, const std::string& o) {
         // Each -w adds one Name=Value tag field.
         return "wavpack -q -y -w " + q("Title=" + kTitle) + " -w " + q("Artist=" + kArtist) + " -w " +
                q("REPLAYGAIN_TRACK_GAIN=" + kGain) + " -w " + q("REPLAYGAIN_TRACK_PEAK=" + kPeak) + " " + q(w) +
                " -o " + q(o);
     },
     Tagger::Encoder},
    {"wavpack_by_ffmpeg", "wv", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "wavpack") + ffmpegMeta() + q(o); },
     Tagger::Encoder},
    {"monkeys_audio", "ape", "jmac",
     [](const std::string& w, const std::string& o) { return "jmac c2 " + q(w) + " " + q(o); }, Tagger::TagLibApe},
    {"musepack_by_mpcenc", "mpc", "mpcenc",
     [](const std::string& w, const std::string& o) {
         // Title and artist have their own options, while the ReplayGain fields go in as free
         // --tag items.
         return "mpcenc --silent --overwrite --title " + q(kTitle) + " --artist " + q(kArtist) + " --tag " +
                q("Replaygain_Track_Gain=" + kGain) + " --tag " + q("Replaygain_Track_Peak=" + kPeak) + " " + q(w) +
                " " + q(o);
     },
     Tagger::Encoder},
    {"tta_by_ffmpeg", "tta", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "tta") + ffmpegMeta() + q(o); },
     Tagger::Encoder},
    {"tta_id3v2", "tta", "ffmpeg", [](const std::string& w, const std::string& o) { return ffmpeg(w, "tta") + " " + q(o); },
     Tagger::TagLibId3v2},
    {"wma_by_ffmpeg", "wma", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "wmav2") + ffmpegMeta() + q(o); },
     Tagger::Encoder},
    {"wma_upper_case", "wma", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "wmav2") + " " + q(o); }, Tagger::TagLibAsfUpper},
    {"ac3_in_m4a", "m4a", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "ac3") + " -f mp4 " + q(o); }, Tagger::TagLibMp4},
    {"flac_in_mp4", "mp4", "ffmpeg",
     [](const std::string& w, const std::string& o) { return ffmpeg(w, "flac") + " -strict -2 " + q(o); },
     Tagger::TagLibMp4},
};

// Writes the row's tags with TagLib, as a tagger would; true when written.
bool tagWithTagLib(const std::string& path, Tagger tagger) {
    // Built from UTF-8 so the non-ASCII characters survive. The ASCII gain and peak strings
    // convert directly.
    const TagLib::String title(kTitle, TagLib::String::UTF8), artist(kArtist, TagLib::String::UTF8);
    switch (tagger) {
        case Tagger::TagLibApe: {
            TagLib::APE::File f(path.c_str());
            // true creates the APE tag when the file has none, which is the case for jmac output
            // here.
            TagLib::APE::Tag* t = f.APETag(true);
            t->setTitle(title);
            t->setArtist(artist);
            t->addValue("REPLAYGAIN_TRACK_GAIN", kGain);
            t->addValue("REPLAYGAIN_TRACK_PEAK", kPeak);
            return f.save();
        }
        case Tagger::TagLibId3v2: {
            TagLib::TrueAudio::File f(path.c_str());
            TagLib::PropertyMap map;
            map.replace("TITLE", TagLib::StringList(title));
            map.replace("ARTIST", TagLib::StringList(artist));
            map.replace("REPLAYGAIN_TRACK_GAIN", TagLib::StringList(kGain));
            map.replace("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(kPeak));
            // ID3v2Tag(true) adds an ID3v2 tag to the TTA file, and setProperties turns the map
            // into frames, replacing what it names.
            f.ID3v2Tag(true)->setProperties(map);
            return f.save();
        }
        // Upper-case attribute names, where the wma_by_ffmpeg row gets ffmpeg's lower-case ones.
        case Tagger::TagLibAsfUpper: {
            TagLib::ASF::File f(path.c_str());
            f.tag()->setTitle(title);
            f.tag()->setArtist(artist);
            f.tag()->setAttribute("REPLAYGAIN_TRACK_GAIN", TagLib::ASF::Attribute(TagLib::String(kGain)));
            f.tag()->setAttribute("REPLAYGAIN_TRACK_PEAK", TagLib::ASF::Attribute(TagLib::String(kPeak)));
            return f.save();
        }
        case Tagger::TagLibMp4: {
            TagLib::MP4::File f(path.c_str());
            f.tag()->setTitle(title);
            f.tag()->setArtist(artist);
            // A freeform atom under the iTunes namespace, the form readers look for ReplayGain in
            // MP4.
            f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList(kGain));
            f.tag()->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList(kPeak));
            return f.save();
        }
        // The encoder already wrote the tags.
        case Tagger::Encoder: return true;
    }
    // Reached only by a value outside the listed enumerators.
    return false;
}

// Each test gets a fresh folder, removed with its files when the test ends.
class KindTags : public ::testing::TestWithParam<Row> {
protected:
    TempDir dir;
};

TEST_P(KindTags, TitleArtistAndReplayGain) {
    const Row& r = GetParam();
    // Uses the shell's `command -v`, so a missing tool skips the row instead of failing it.
    if (!run(std::string("command -v ") + r.tool)) GTEST_SKIP() << r.tool << " (the encoder of this row) is not installed";
    const std::string wav = dir.file("src.wav"), path = dir.file(std::string("x.") + r.ext);
    ASSERT_TRUE(writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 24000, tone(1000, 48000)));
    // On failure the message names the tool, telling an encoder refusal apart from a tag or read
    // problem.
    ASSERT_TRUE(run(r.make(wav, path))) << r.tool << " refused the source";
    ASSERT_TRUE(tagWithTagLib(path, r.tagger));
    const zet::tags::Metadata m = zet::tags::readMetadata(path);
    EXPECT_EQ(m.title, kTitle);
    EXPECT_EQ(m.artist, kArtist);
    // Every row writes the same gain and peak, so each format must map its own field names onto
    // trackGainDb and trackPeak.
    ASSERT_TRUE(m.replayGain.trackGainDb.has_value());
    EXPECT_DOUBLE_EQ(*m.replayGain.trackGainDb, -6.5);
    ASSERT_TRUE(m.replayGain.trackPeak.has_value());
    EXPECT_DOUBLE_EQ(*m.replayGain.trackPeak, 0.5);
    // Only track values were written, so an album gain here would mean a field was misread.
    EXPECT_FALSE(m.replayGain.albumGainDb.has_value());
}

// The row's name becomes the test name, so names must stay unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Table, KindTags, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The same kinds without any tag, and cut to their first bytes: no fields, no failure.
TEST(KindTagsDamaged, BareAndCutFilesGiveNothing) {
    TempDir dir;
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 24000, tone(1000, 48000)));
    for (const char* ext : {"wv", "tta", "wma"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("bare.") + ext);
        // -map_metadata -1 drops what the source carried and +bitexact keeps ffmpeg from adding
        // its own encoder fields, so the file has no tags. If ffmpeg fails, the extension is
        // passed over.
        if (!run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -map_metadata -1 -fflags +bitexact " + q(path))) continue;
        EXPECT_TRUE(zet::tags::readMetadata(path).title.empty());
        const std::string bytes = readBytes(path);
        // Cuts range from an empty file up to half of it. Each rewrite replaces the file with a
        // prefix of the original bytes, not of the previous cut.
        for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{40}, bytes.size() / 2}) {
            writeBytes(path, bytes.substr(0, keep));
            const zet::tags::Metadata m = zet::tags::readMetadata(path);
            EXPECT_TRUE(m.title.empty());
            // Neither a title nor any ReplayGain value may come from a cut file.
            EXPECT_FALSE(m.replayGain.any());
        }
    }
}

}  // namespace
