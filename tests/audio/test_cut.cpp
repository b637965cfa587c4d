// Files cut short (a download stopped halfway, a copy to a full disk): every kind the player
// decodes plays the part that is there, a clean sine to where the cut is, and reports the
// length it really has, not the one its header promised. MP4 files here keep their index at
// the front (an index at the end is cut away with the rest: nothing says where the sound is).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

struct Kind {
    const char* name;
    const char* ext;
    const char* tool;
    bool realLength;  // false: the length is still the one the header claims
    // Shell command from a WAV to the file.
    std::string (*encode)(const std::string& wav, const std::string& out);
};

std::string ffmpeg(const std::string& w, const std::string& o, const std::string& args) {
    return "ffmpeg -nostdin -loglevel error -y -i " + q(w) + " " + args + " " + q(o);
}

const Kind kKinds[] = {
    {"wav", "wav", "cp", true, [](const std::string& w, const std::string& o) { return "cp " + q(w) + " " + q(o); }},
    {"mp3", "mp3", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a libmp3lame -b:a 192k"); }},
    {"flac", "flac", "flac", true, [](const std::string& w, const std::string& o) { return "flac -s -f -o " + q(o) + " " + q(w); }},
    {"vorbis", "ogg", "oggenc", true, [](const std::string& w, const std::string& o) { return "oggenc -Q -o " + q(o) + " " + q(w); }},
    {"opus", "opus", "opusenc", true, [](const std::string& w, const std::string& o) { return "opusenc --quiet " + q(w) + " " + q(o); }},
    {"aac", "m4a", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a aac -b:a 192k -movflags +faststart"); }},
    {"alac", "m4a", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a alac -movflags +faststart"); }},
    // The other kinds.
    {"wavpack", "wv", "wavpack", true, [](const std::string& w, const std::string& o) { return "wavpack -q -y " + q(w) + " -o " + q(o); }},
    {"monkeys_audio", "ape", "jmac", true, [](const std::string& w, const std::string& o) { return "jmac c2 " + q(w) + " " + q(o); }},
    {"tta", "tta", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a tta"); }},
    {"musepack", "mpc", "mpcenc", true, [](const std::string& w, const std::string& o) { return "mpcenc --silent --overwrite " + q(w) + " " + q(o); }},
    {"wma", "wma", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a wmav2 -b:a 192k"); }},
    {"ac3", "ac3", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a ac3 -b:a 448k"); }},
    {"eac3_in_m4a", "m4a", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a eac3 -b:a 448k -f mp4 -movflags +faststart"); }},
    {"flac_in_mp4", "mp4", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a flac -strict -2 -movflags +faststart"); }},
    {"opus_in_mp4", "mp4", "ffmpeg", true, [](const std::string& w, const std::string& o) { return ffmpeg(w, o, "-c:a libopus -b:a 192k -strict -2 -movflags +faststart"); }},
    {"flac_in_ogg", "oga", "flac", true, [](const std::string& w, const std::string& o) { return "flac -s -f --ogg -o " + q(o) + " " + q(w); }},
};

TEST(CutShort, EveryKindPlaysWhatIsThereWithItsRealLength) {
    fx::TempDir dir;
    constexpr int kRate = 48000;
    const std::string wav = dir.file("src.wav");
    constexpr double kSeconds = 8;  // long enough that Opus's one-second pages cut near the half
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, static_cast<std::int64_t>(kSeconds * kRate),
                               fx::tone(1000, kRate)));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        if (!run(std::string("command -v ") + k.tool)) {
            std::printf("skipped %s: %s missing\n", k.name, k.tool);
            continue;
        }
        const std::string full = dir.file(std::string(k.name) + "-full." + k.ext);
        const std::string cut = dir.file(std::string(k.name) + "-cut." + k.ext);
        ASSERT_TRUE(run(k.encode(wav, full)));
        const std::string bytes = fx::readBytes(full);
        fx::writeBytes(cut, bytes.substr(0, bytes.size() / 2));
        std::string reason;
        auto d = audio::openSampled(cut, kRate, &reason);
        ASSERT_TRUE(d) << reason;
        ASSERT_TRUE(d->prepare());
        std::vector<float> out, block(2 * 1000);
        for (std::size_t got; (got = d->read(block.data(), 1000)) > 0;)
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
        const double seconds = static_cast<double>(out.size() / 2) / kRate;
        std::printf("%s cut at half: plays %.3f s, length %.3f s\n", k.name, seconds, d->lengthMs() / 1000.0);
        // About half (headers take their share of the bytes, an Ogg page cut in two is lost).
        EXPECT_GT(seconds, 0.3 * kSeconds);
        EXPECT_LT(seconds, 0.6 * kSeconds);
        if (k.realLength) {
            EXPECT_NEAR(d->lengthMs() / 1000.0, seconds, 0.05) << "the length it really has";
        }
        // Clean up to the cut (the last frame may end in silence or a short burst).
        out.resize(out.size() - std::min<std::size_t>(out.size(), 2 * 4096));
        EXPECT_LE(fx::thdNDb(fx::channel(out, 2), kRate, 1000), -35.0);
    }
}

}  // namespace
