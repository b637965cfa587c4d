// The other lossless and lossy formats, through FFmpeg: each made here by Debian's encoders
// (ffmpeg, wavpack, mpcenc; a row whose encoder is missing is skipped) plays a 1 kHz sine at
// its level and length; the lossless ones decode bit for bit as FFmpeg's own command does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

struct Row {
    const char* name;
    const char* ext;
    const char* tool;
    bool lossless;
    int slack;         // frames a lossy length may be off by (priming and padding it cannot say)
    const char* args;  // the tool's arguments: {in} and {out} stand for the files
};

const Row kRows[] = {
    {"wavpack", "wv", "wavpack", true, 0, "-q -y {in} -o {out}"},
    {"wavpack-ffmpeg", "wv", "ffmpeg", true, 0, "-i {in} -c:a wavpack {out}"},
    {"tta", "tta", "ffmpeg", true, 0, "-i {in} -c:a tta {out}"},
    {"musepack-sv8", "mpc", "mpcenc", false, 2 * 1152, "--silent --overwrite {in} {out}"},
    {"wma-v1", "wma", "ffmpeg", false, 4096, "-i {in} -c:a wmav1 -b:a 192k {out}"},
    {"wma-v2", "wma", "ffmpeg", false, 4096, "-i {in} -c:a wmav2 -b:a 192k {out}"},
    {"ac3", "ac3", "ffmpeg", false, 3 * 1536, "-i {in} -c:a ac3 -b:a 448k {out}"},
    {"ac3-in-m4a", "m4a", "ffmpeg", false, 3 * 1536, "-i {in} -c:a ac3 -b:a 448k -f mp4 {out}"},
    {"eac3-in-m4a", "m4a", "ffmpeg", false, 3 * 1536, "-i {in} -c:a eac3 -b:a 448k -f mp4 {out}"},
    {"flac-in-m4a", "m4a", "ffmpeg", true, 0, "-i {in} -c:a flac -strict -2 -f mp4 {out}"},
    {"opus-in-m4a", "m4a", "ffmpeg", false, 960, "-i {in} -c:a libopus -b:a 256k -strict -2 -f mp4 {out}"},
    {"flac-in-ogg", "oga", "ffmpeg", true, 0, "-i {in} -c:a flac {out}"},
};

std::string command(const Row& r, const std::string& in, const std::string& out) {
    std::string args = r.args;
    args.replace(args.find("{in}"), 4, q(in));
    args.replace(args.find("{out}"), 5, q(out));
    const std::string tool = r.tool;
    return (tool == "ffmpeg" ? "ffmpeg -nostdin -loglevel error -y " : tool + " ") + args;
}

std::vector<float> readAll(audio::Decoder& d) {
    std::vector<float> out, block(2 * 1000);
    for (std::size_t got; (got = d.read(block.data(), 1000)) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    return out;
}

TEST(OtherKinds, EachPlaysItsSineAtItsLevelAndLength) {
    fx::TempDir dir;
    constexpr int kRate = 48000;
    constexpr std::int64_t kFrames = 2 * kRate + 321;
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kFrames, fx::tone(1000, kRate, 0.5f)));
    const double sourceLevel = 20 * std::log10(0.5);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(std::string(r.name) + "." + r.ext);
        if (!run(std::string("command -v ") + r.tool) || !run(command(r, wav, path))) {
            std::printf("skipped %s: %s missing or refuses it\n", r.name, r.tool);
            continue;
        }
        std::string reason;
        auto d = audio::openSampled(path, kRate, &reason);
        ASSERT_TRUE(d) << reason;
        ASSERT_TRUE(d->prepare());
        const auto out = readAll(*d);
        const auto frames = static_cast<std::int64_t>(out.size() / 2);
        const double level = fx::levelDbfs(fx::channel(out, 2));
        const double thd = fx::thdNDb(fx::channel(out, 2), kRate, 1000);
        std::printf("%s: %lld frames of %lld, length %lld ms, level %.2f dBFS, THD+N %.1f dB\n", r.name,
                    static_cast<long long>(frames), static_cast<long long>(kFrames),
                    static_cast<long long>(d->lengthMs()), level, thd);
        if (r.lossless)
            EXPECT_EQ(frames, kFrames);
        else
            EXPECT_LE(std::llabs(frames - kFrames), r.slack);
        // The length as known at the end (an estimate before, for containers that state none).
        EXPECT_NEAR(static_cast<double>(d->lengthMs()), static_cast<double>(frames) * 1000 / kRate, 2.0);
        EXPECT_NEAR(level, sourceLevel, r.lossless ? 0.01 : 0.5);
        EXPECT_LE(thd, r.lossless ? -90.0 : -38.0);
        if (!r.lossless) continue;
        // Bit for bit what FFmpeg's own decode gives.
        const std::string raw = dir.file(std::string(r.name) + ".f32");
        ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i " + q(path) + " -f f32le -c:a pcm_f32le " + q(raw)));
        const std::string bytes = fx::readBytes(raw);
        std::vector<float> theirs(bytes.size() / sizeof(float));
        std::memcpy(theirs.data(), bytes.data(), theirs.size() * sizeof(float));
        ASSERT_EQ(theirs.size(), out.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < out.size(); ++i) differ += out[i] != theirs[i] ? 1 : 0;
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace
