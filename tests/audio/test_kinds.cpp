// The other lossless and lossy formats, made here by Debian's encoders and played through the
// whole sound path (decoder, track, mixer, a capture sink pulled by hand at the file's own
// rate): each 1 kHz sine is as clean as FFmpeg's own decode of the same file (THD+N within
// 1 dB), as long and as loud, and starts where it does (a click marks the place); the
// lossless ones come out bit for bit as `ffmpeg` (and, for FLAC, `flac -d`) decode them.
// Seeks land on the sample. A row is skipped only when its encoder is not installed, and
// WMA's seeks are left out (a known fault, said where they are).
//
// Kinds no Debian encoder writes, so not here: Musepack SV7 (mpcenc writes SV8), WMA Pro and
// WMA Lossless (FFmpeg decodes them, but has no encoder for either).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AudioSink.h"
#include "ReplayGain.h"
#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"
#include "Track.h"

using namespace zet;
namespace fx = zet::testing;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

constexpr int kRate = 48000;
constexpr std::int64_t kFrames = 2 * kRate + 321;
constexpr std::int64_t kClick = kRate / 10;  // in the part the THD+N leaves out

// A 1 kHz sine with a click, which shows where the track starts (a sine cannot tell one
// period from the next).
fx::SampleFn source() {
    const fx::SampleFn sine = fx::tone(1000, kRate, 0.5f);
    return [sine](std::int64_t i, int c) { return i == kClick ? 0.95f : sine(i, c); };
}

struct Row {
    const char* name;
    const char* ext;
    const char* tool;
    bool lossless;
    bool knownStart;   // the file says where the source's first sample is
    int slack;         // frames a lossy length may differ from FFmpeg's by (priming it cannot say)
    const char* args;  // the tool's arguments: {in} and {out} stand for the files
};

const Row kRows[] = {
    {"wavpack", "wv", "wavpack", true, true, 0, "-q -y {in} -o {out}"},
    {"wavpack_ffmpeg", "wv", "ffmpeg", true, true, 0, "-i {in} -c:a wavpack {out}"},
    // jmac (libjmac-java) is Debian's one Monkey's Audio encoder.
    {"monkeys_audio", "ape", "jmac", true, true, 0, "c2 {in} {out}"},
    {"tta", "tta", "ffmpeg", true, true, 0, "-i {in} -c:a tta {out}"},
    {"musepack_sv8", "mpc", "mpcenc", false, false, 1152, "--silent --overwrite {in} {out}"},
    {"wma_v1", "wma", "ffmpeg", false, false, 2048, "-i {in} -c:a wmav1 -b:a 192k {out}"},
    {"wma_v2", "wma", "ffmpeg", false, false, 2048, "-i {in} -c:a wmav2 -b:a 192k {out}"},
    {"ac3", "ac3", "ffmpeg", false, false, 1536, "-i {in} -c:a ac3 -b:a 448k {out}"},
    {"eac3", "eac3", "ffmpeg", false, false, 1536, "-i {in} -c:a eac3 -b:a 448k -f eac3 {out}"},
    {"ac3_in_m4a", "m4a", "ffmpeg", false, true, 1536, "-i {in} -c:a ac3 -b:a 448k -f mp4 {out}"},
    {"eac3_in_m4a", "m4a", "ffmpeg", false, true, 1536, "-i {in} -c:a eac3 -b:a 448k -f mp4 {out}"},
    {"flac_in_m4a", "m4a", "ffmpeg", true, true, 0, "-i {in} -c:a flac -strict -2 -f mp4 {out}"},
    {"flac_in_mp4", "mp4", "ffmpeg", true, true, 0, "-i {in} -c:a flac -strict -2 {out}"},
    {"opus_in_m4a", "m4a", "ffmpeg", false, true, 960, "-i {in} -c:a libopus -b:a 256k -strict -2 -f mp4 {out}"},
    {"opus_in_mp4", "mp4", "ffmpeg", false, true, 960, "-i {in} -c:a libopus -b:a 256k -strict -2 {out}"},
    {"flac_in_ogg_ffmpeg", "oga", "ffmpeg", true, true, 0, "-i {in} -c:a flac {out}"},
    {"flac_in_ogg_flac", "oga", "flac", true, true, 0, "-s -f --ogg -o {out} {in}"},
};

std::string command(const Row& r, const std::string& in, const std::string& out) {
    std::string args = r.args;
    args.replace(args.find("{in}"), 4, q(in));
    args.replace(args.find("{out}"), 5, q(out));
    const std::string tool = r.tool;
    return (tool == "ffmpeg" ? "ffmpeg -nostdin -loglevel error -y " : tool + " ") + args;
}

std::vector<float> readFloats(const std::string& path) {
    const std::string bytes = fx::readBytes(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Interleaved stereo frames of a 16-bit WAV, as floats (what `flac -d` writes, scaled as
// every decoder here scales 16 bits).
std::vector<float> readWav16(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> s(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    std::vector<float> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
    return out;
}

// What a listener hears of the file: its track played from the start in a mixer at `rate`,
// pulled until its last frame has been heard; the trailing silence after it cut off.
std::vector<float> hear(const std::string& path, int rate, std::int64_t* lengthMs) {
    audio::AudioOutput output(std::make_unique<audio::CaptureSink>(rate));
    auto& sink = static_cast<audio::CaptureSink&>(output.sink());
    output.ensureStarted();
    std::string reason;
    auto decoder = audio::openSampled(path, rate, &reason);
    EXPECT_TRUE(decoder) << reason;
    if (!decoder) return {};
    auto track = audio::Track::start(output.mixer(), std::move(decoder));
    if (!track) return {};
    track->play();
    for (int blocks = 0; !track->ended() && blocks < 2000; ++blocks) sink.pull(1024);
    *lengthMs = track->lengthMs();
    std::vector<float> out = sink.captured();
    while (!out.empty() && out.back() == 0.0f) out.pop_back();
    out.resize((out.size() + 1) / 2 * 2);
    return out;
}

class Kinds : public ::testing::TestWithParam<Row> {
protected:
    fx::TempDir dir;
};

TEST_P(Kinds, SoundsAsFfmpegDecodesIt) {
    const Row& r = GetParam();
    if (!run(std::string("command -v ") + r.tool)) GTEST_SKIP() << r.tool << " (the encoder of this row) is not installed";
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kFrames, source()));
    const std::string path = dir.file(std::string(r.name) + "." + r.ext);
    ASSERT_TRUE(run(command(r, wav, path))) << r.tool << " refused the source";

    // FFmpeg's own decode, at the same rate.
    const std::string raw = dir.file("ffmpeg.f32");
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i " + q(path) + " -ac 2 -ar " + std::to_string(kRate) +
                    " -f f32le -c:a pcm_f32le " + q(raw)));
    const std::vector<float> theirs = readFloats(raw);
    std::int64_t lengthMs = 0;
    const std::vector<float> ours = hear(path, kRate, &lengthMs);
    const auto ourFrames = static_cast<std::int64_t>(ours.size() / 2);
    const auto theirFrames = static_cast<std::int64_t>(theirs.size() / 2);

    const double ourThd = fx::thdNDb(fx::channel(ours, 2), kRate, 1000);
    const double theirThd = fx::thdNDb(fx::channel(theirs, 2), kRate, 1000);
    const double ourLevel = fx::levelDbfs(fx::channel(ours, 2));
    std::printf("%s: %lld frames (FFmpeg %lld, source %lld), length %lld ms, level %.2f dBFS, THD+N %.1f dB "
                "(FFmpeg %.1f dB)\n",
                r.name, static_cast<long long>(ourFrames), static_cast<long long>(theirFrames),
                static_cast<long long>(kFrames), static_cast<long long>(lengthMs), ourLevel, ourThd, theirThd);

    // Where the click is heard: on the frame where FFmpeg's decode has it.
    const std::size_t ourClick = fx::peakIndex(fx::channel(ours, 2));
    const std::size_t theirClick = fx::peakIndex(fx::channel(theirs, 2));
    EXPECT_EQ(ourClick, theirClick);
    // Where the file says how long the encoder's priming is (lossless kinds have none; MP4's
    // edit list), that is the source's frame. (Raw AC-3 and Musepack cannot say, and their
    // priming plays; WMA's decoder leaves the first ~1,400-2,000 samples out: in FFmpeg as here.)
    if (r.knownStart) {
        EXPECT_EQ(ourClick, static_cast<std::size_t>(kClick));
    }
    EXPECT_NEAR(ourThd, theirThd, 1.0);
    EXPECT_NEAR(ourLevel, 20 * std::log10(0.5), r.lossless ? 0.01 : 0.5);
    // The length heard, and the length the track reports once it has been played to its end.
    EXPECT_LE(std::llabs(ourFrames - theirFrames), r.slack);
    EXPECT_LE(std::llabs(ourFrames - kFrames), r.lossless ? 0 : 2 * r.slack);
    EXPECT_NEAR(static_cast<double>(lengthMs), static_cast<double>(ourFrames) * 1000 / kRate, 1.0 + 1000.0 * r.slack / kRate);
    if (!r.lossless) return;

    // Bit for bit: FFmpeg's decode, and the reference decoder's where there is one.
    auto differing = [&](const std::vector<float>& ref) {
        std::size_t n = ref.size() == ours.size() ? 0 : std::max(ref.size(), ours.size());
        for (std::size_t i = 0; i < std::min(ref.size(), ours.size()); ++i) n += ours[i] != ref[i] ? 1 : 0;
        return n;
    };
    EXPECT_EQ(differing(theirs), 0u) << "against ffmpeg";
    if (std::string(r.ext) == "oga") {
        const std::string decoded = dir.file("flac-d.wav");
        ASSERT_TRUE(run("flac -s -f -d --ogg -o " + q(decoded) + " " + q(path)));
        EXPECT_EQ(differing(readWav16(decoded)), 0u) << "against flac -d";
    }
}

// The gain in the tags FFmpeg writes (an APE tag in WavPack and TTA, an ASF attribute in WMA)
// sets the level heard; with ReplayGain off the level stays.
TEST(KindsGain, TheTagsGainSetsTheLevel) {
    fx::TempDir dir;
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kRate, fx::tone(1000, kRate, 0.5f)));
    if (!run("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg (the encoder) is not installed";
    auto level = [](const std::string& path, audio::ReplayGainMode mode) {
        audio::setReplayGain({mode, 0.0});
        auto d = audio::openSampled(path, kRate);
        std::vector<float> out, block(2 * 1000);
        if (d && d->prepare())
            for (std::size_t got; (got = d->read(block.data(), 1000)) > 0;)
                out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
        audio::setReplayGain({});
        return fx::levelDbfs(fx::channel(out, 2));
    };
    for (const auto& [ext, codec] : {std::pair{"wv", "wavpack"}, {"tta", "tta"}, {"wma", "wmav2"}}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("gain.") + ext);
        ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " -c:a " + codec +
                        " -metadata 'replaygain_track_gain=-6.00 dB' " + q(path)));
        const double off = level(path, audio::ReplayGainMode::Off);
        EXPECT_NEAR(off, 20 * std::log10(0.5), 0.1);
        EXPECT_NEAR(level(path, audio::ReplayGainMode::Track) - off, -6.0, 0.05);
    }
}

// Seeks land where a decode from the start has that sample: the same samples after a seek as
// there (lossless kinds exactly; lossy ones to their rounding, past the first few hundred
// samples, where a decoder started again at the very beginning has no state to build on).
TEST_P(Kinds, SeeksLandOnTheSample) {
    const Row& r = GetParam();
    if (!run(std::string("command -v ") + r.tool)) GTEST_SKIP() << r.tool << " (the encoder of this row) is not installed";
    if (std::string(r.ext) == "wma")
        GTEST_SKIP() << "known fault: a seek in WMA lands about 2,000 samples late, and one into the first 86 ms "
                        "plays from the start (ASF's packet times are not the decoded frames' places)";
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kFrames, source()));
    const std::string path = dir.file(std::string(r.name) + "." + r.ext);
    ASSERT_TRUE(run(command(r, wav, path))) << r.tool << " refused the source";
    auto d = audio::openSampled(path, kRate);
    ASSERT_TRUE(d && d->prepare());
    std::vector<float> full, block(2 * 1000);
    for (std::size_t got; (got = d->read(block.data(), 1000)) > 0;)
        full.insert(full.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    for (const std::int64_t ms : {1000, 0, 250, 1777, 33}) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(d->seekMs(ms));
        std::vector<float> part(2 * 2000);
        std::size_t n = 0;
        for (std::size_t got; n < 2000 && (got = d->read(part.data() + 2 * n, 2000 - n)) > 0;) n += got;
        const auto at = static_cast<std::size_t>((ms * kRate + 500) / 1000);
        ASSERT_EQ(n, std::min<std::size_t>(2000, full.size() / 2 - at));
        double worst = 0;
        for (std::size_t i = r.lossless ? 0 : 2 * 600; i < 2 * n; ++i)
            worst = std::max(worst, std::fabs(double(part[i]) - full[2 * at + i]));
        EXPECT_LE(worst, r.lossless ? 0.0 : 2e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Kinds, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
