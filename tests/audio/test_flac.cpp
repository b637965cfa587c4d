// FLAC through libFLAC: every bit depth from 4 to 32, mono and stereo, native and in Ogg,
// with and without a seek table, behind an ID3v2 tag, and streams written without a total
// length decode sample for sample as `flac -d` decodes them, report their real length and
// seek to the exact sample; a file cut short plays what is there with the length it has.
// Fixtures come from the `flac` tool at test time; without it the tests are skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "SampledDecoder.h"
#include "SignalMeasure.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kFrames = 66150;  // 1.5 s: the last block is a short one

bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }
bool haveFlac() { return run("command -v flac"); }

// A sample of `bits` bits: two tones under a little noise, so that every bit changes.
std::int32_t sampleAt(std::int64_t i, int c, int bits) {
    const double top = std::ldexp(1.0, bits - 1) - 1;
    const std::uint32_t noise = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::uint32_t>(c) * 40503u) >> 16;
    const double x = 0.85 * std::sin(2 * M_PI * (440.0 + 110 * c) * static_cast<double>(i) / kRate) +
                     0.05 * (static_cast<double>(noise) / 65535.0 - 0.5);
    return static_cast<std::int32_t>(std::lround(x * top));
}

std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int b = 0; b < bytes; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
    return s;
}

// The samples of `bits` bits left-justified in `container`-bit words: a WAVE_FORMAT_EXTENSIBLE
// file when `header`, raw little-endian samples otherwise.
std::string pcm(int bits, int container, int channels, bool header) {
    const int bytes = container / 8;
    std::string data;
    for (std::int64_t i = 0; i < kFrames; ++i)
        for (int c = 0; c < channels; ++c)
            data += le(static_cast<std::uint64_t>(static_cast<std::int64_t>(sampleAt(i, c, bits)) << (container - bits)), bytes);
    if (!header) return data;
    const std::string guidPcm("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    const std::string fmt = le(0xFFFE, 2) + le(static_cast<std::uint64_t>(channels), 2) + le(kRate, 4) +
                            le(static_cast<std::uint64_t>(kRate * channels * bytes), 4) +
                            le(static_cast<std::uint64_t>(channels * bytes), 2) + le(static_cast<std::uint64_t>(container), 2) +
                            le(22, 2) + le(static_cast<std::uint64_t>(bits), 2) + le(channels == 1 ? 4 : 3, 4) + guidPcm;
    return "RIFF" + le(4 + 8 + fmt.size() + 8 + data.size(), 4) + "WAVE" + "fmt " + le(fmt.size(), 4) + fmt + "data" +
           le(data.size(), 4) + data;
}

// What `flac -d` makes of `file`, as the floats the player gives: sample / 2^(bits-1), stereo.
std::vector<float> reference(const fx::TempDir& dir, const std::string& file, int bits, int channels) {
    const std::string wav = dir.file("reference.wav");
    if (!run("flac -s -d -f -o " + q(wav) + " " + q(file))) return {};
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int> in(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_int(f, in.data(), info.frames);
    sf_close(f);
    std::vector<float> out;
    const float scale = 1.0f / static_cast<float>(std::int64_t{1} << (bits - 1));
    for (std::size_t i = 0; i < in.size(); i += static_cast<std::size_t>(channels))
        for (int c = 0; c < 2; ++c)
            out.push_back(static_cast<float>(in[i + static_cast<std::size_t>(channels == 1 ? 0 : c)] >> (32 - bits)) * scale);
    return out;
}

std::vector<float> readAll(audio::Decoder& d, std::size_t limit = std::size_t{1} << 24) {
    std::vector<float> out, block(2 * 999);
    for (std::size_t got; out.size() / 2 < limit && (got = d.read(block.data(), std::min<std::size_t>(999, limit - out.size() / 2))) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    return out;
}

// The first sample where `a` and `b` differ (as frames), or -1 when they agree.
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0) {
    if (a.size() + from > b.size()) return static_cast<std::int64_t>(b.size() / 2);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[from + i]) return static_cast<std::int64_t>((from + i) / 2);
    return -1;
}

// STREAMINFO's total, native or in Ogg (where its block follows the mapping header).
std::uint64_t totalSamples(const std::string& bytes) {
    const std::size_t at = bytes.find("fLaC");
    if (at == std::string::npos || bytes.size() < at + 26) return ~std::uint64_t{0};
    std::uint64_t v = static_cast<unsigned char>(bytes[at + 21]) & 0x0F;
    for (std::size_t k = at + 22; k < at + 26; ++k) v = v << 8 | static_cast<unsigned char>(bytes[k]);
    return v;
}

enum class Make { Plain, Lax, Ogg, NoSeekTableNoTotal, Pipe, OggPipe, Id3 };

struct Case {
    const char* name;
    int bits, container, channels;
    Make make;
};

const Case kCases[] = {
    {"4-bit", 4, 8, 2, Make::Lax},
    {"8-bit", 8, 8, 2, Make::Plain},
    {"12-bit", 12, 16, 2, Make::Plain},
    {"16-bit", 16, 16, 2, Make::Plain},
    {"16-bit mono", 16, 16, 1, Make::Plain},
    {"20-bit", 20, 24, 2, Make::Plain},
    {"24-bit", 24, 24, 2, Make::Plain},
    {"32-bit", 32, 32, 2, Make::Plain},
    {"ogg 16-bit", 16, 16, 2, Make::Ogg},
    {"ogg 24-bit", 24, 24, 2, Make::Ogg},
    {"no seek table, total zeroed", 24, 24, 2, Make::NoSeekTableNoTotal},
    {"written to a pipe", 16, 16, 2, Make::Pipe},
    {"ogg written to a pipe", 16, 16, 2, Make::OggPipe},
    {"after an ID3v2 tag", 16, 16, 2, Make::Id3},
};

// Makes the file of `c` in `dir`; empty when the tool failed.
std::string make(const fx::TempDir& dir, const Case& c) {
    const std::string wav = dir.file("source.wav");
    fx::writeBytes(wav, pcm(c.bits, c.container, c.channels, true));
    const bool ogg = c.make == Make::Ogg || c.make == Make::OggPipe;
    const std::string out = dir.file(std::string("x.") + (ogg ? "oga" : "flac"));
    const std::string flac = "flac -s -f ";
    bool ok = false;
    switch (c.make) {
        case Make::Plain: ok = run(flac + "-o " + q(out) + " " + q(wav)); break;
        case Make::Lax: ok = run(flac + "--lax -o " + q(out) + " " + q(wav)); break;
        case Make::Ogg: ok = run(flac + "--ogg -o " + q(out) + " " + q(wav)); break;
        case Make::NoSeekTableNoTotal: {
            ok = run(flac + "--no-seektable -o " + q(out) + " " + q(wav));
            std::string bytes = fx::readBytes(out);
            bytes[21] = static_cast<char>(bytes[21] & 0xF0);
            for (int k = 22; k < 26; ++k) bytes[static_cast<std::size_t>(k)] = 0;
            fx::writeBytes(out, bytes);
            break;
        }
        case Make::Pipe:
        case Make::OggPipe: {
            // A streaming encoder: raw samples in, the stream out through a pipe, so the
            // encoder can never go back to write the total length.
            const std::string raw = dir.file("source.raw");
            fx::writeBytes(raw, pcm(c.bits, c.container, c.channels, false));
            ok = run("cat " + q(raw) + " | " + flac + (ogg ? "--ogg " : "") + "--force-raw-format --endian=little --sign=signed --channels=" +
                     std::to_string(c.channels) + " --bps=" + std::to_string(c.bits) +
                     " --sample-rate=" + std::to_string(kRate) + " - -c | cat > " + q(out));
            break;
        }
        case Make::Id3: {
            ok = run(flac + "-o " + q(out) + " " + q(wav));
            const std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, '\0');
            fx::writeBytes(out, tag + fx::readBytes(out));
            break;
        }
    }
    return ok ? out : std::string();
}

TEST(Flac, EveryDepthAndWayDecodesAsTheReferenceWithItsLengthAndExactSeeks) {
    if (!haveFlac()) GTEST_SKIP() << "flac missing";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        const std::string file = make(dir, c);
        ASSERT_FALSE(file.empty()) << "the flac tool failed";
        if (c.make == Make::Pipe || c.make == Make::OggPipe || c.make == Make::NoSeekTableNoTotal) {
            ASSERT_EQ(totalSamples(fx::readBytes(file)), 0u) << "the fixture still says how long it is";
        }
        const std::vector<float> want = reference(dir, file, c.bits, c.channels);
        ASSERT_EQ(want.size(), static_cast<std::size_t>(2 * kFrames));

        std::string reason;
        auto d = audio::openSampled(file, kRate, &reason);
        ASSERT_TRUE(d) << reason;
        ASSERT_TRUE(d->prepare());
        EXPECT_EQ(d->lengthMs(), kFrames * 1000 / kRate);
        const std::vector<float> got = readAll(*d);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(firstDifference(got, want), -1);

        // Seeks after the end was reached, back and forth, each to the exact sample.
        for (const std::int64_t ms : {1000, 1, 333, 0, 1499, 777}) {
            SCOPED_TRACE(ms);
            ASSERT_TRUE(d->seekMs(ms));
            const std::vector<float> part = readAll(*d, 500);
            const auto from = static_cast<std::size_t>((ms * kRate + 500) / 1000);
            ASSERT_EQ(part.size(), std::min<std::size_t>(1000, want.size() - 2 * from));
            EXPECT_EQ(firstDifference(part, want, 2 * from), -1);
        }
        ASSERT_TRUE(d->seekMs(d->lengthMs()));
        const std::vector<float> tail = readAll(*d);
        EXPECT_LT(tail.size() / 2, static_cast<std::size_t>(kRate / 1000 + 1)) << "what is left after the last whole ms";
    }
}

TEST(Flac, ACutShortFilePlaysWhatIsThereWithTheLengthItHas) {
    if (!haveFlac()) GTEST_SKIP() << "flac missing";
    for (const Case& c : {Case{"native", 16, 16, 2, Make::Plain}, Case{"ogg", 16, 16, 2, Make::Ogg},
                          Case{"no total", 24, 24, 2, Make::NoSeekTableNoTotal}}) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        const std::string file = make(dir, c);
        ASSERT_FALSE(file.empty());
        const std::vector<float> want = reference(dir, file, c.bits, c.channels);
        const std::string bytes = fx::readBytes(file);
        const std::string cut = dir.file(std::string("cut.") + (c.make == Make::Ogg ? "oga" : "flac"));
        fx::writeBytes(cut, bytes.substr(0, bytes.size() / 2));
        std::string reason;
        auto d = audio::openSampled(cut, kRate, &reason);
        ASSERT_TRUE(d) << reason;
        ASSERT_TRUE(d->prepare());
        const std::vector<float> got = readAll(*d);
        const auto frames = static_cast<std::int64_t>(got.size() / 2);
        EXPECT_GT(frames, kFrames / 5);  // Ogg loses the page cut in two, a few frames long
        EXPECT_LT(frames, kFrames * 2 / 3);
        EXPECT_EQ(d->lengthMs(), frames * 1000 / kRate) << "the length it really has";
        EXPECT_EQ(firstDifference(got, want), -1) << "the first part as it was";
        // A seek into what is there lands on its sample, up to its last whole millisecond.
        for (const std::int64_t ms : {std::int64_t{250}, d->lengthMs() - 1, std::int64_t{0}}) {
            SCOPED_TRACE(ms);
            ASSERT_TRUE(d->seekMs(ms));
            const auto from = static_cast<std::size_t>((ms * kRate + 500) / 1000);
            const std::vector<float> part = readAll(*d, 300);
            EXPECT_EQ(part.size(), std::min<std::size_t>(600, got.size() - 2 * from));
            EXPECT_EQ(firstDifference(part, want, 2 * from), -1);
        }
    }
}

TEST(Flac, AStreamThatIsNoneIsRefusedWithAReason) {
    fx::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } kBad[] = {
        {"magic only", "fLaC"},
        {"magic and noise", "fLaC" + std::string(4000, '\x5A')},
        {"ogg page saying FLAC, nothing after", std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x33" +
                                                     "\x7F" "FLAC" + std::string(46, '\0')},
    };
    for (const auto& b : kBad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir.file("bad.flac");
        fx::writeBytes(path, b.bytes);
        std::string reason;
        auto d = audio::openSampled(path, kRate, &reason);
        if (d) {
            EXPECT_FALSE(d->prepare()) << "nothing to play in it";
        } else {
            EXPECT_FALSE(reason.empty());
        }
    }
}

}  // namespace

namespace {

// Two streams one after the other in one file (written by `cat`): the second one's channels
// are followed, and so is its rate (resampled to the first), with the length played.
TEST(Flac, AChangeOfChannelsOrRateMidStreamIsFollowed) {
    if (!haveFlac()) GTEST_SKIP() << "flac missing";
    fx::TempDir dir;
    auto encode = [&](const char* name, int channels, int rate, std::int64_t frames) {
        const std::string wav = dir.file(std::string(name) + ".wav"), out = dir.file(std::string(name) + ".flac");
        // Noisy enough that a stream takes more than the tail the length is measured from.
        const auto noisy = [rate](std::int64_t i, int c) {
            const std::uint32_t noise = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::uint32_t>(c) * 40503u) >> 16;
            return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate)) +
                   0.02f * (static_cast<float>(noise) / 65535.0f - 0.5f);
        };
        fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames, noisy);
        return run("flac -s -f -o " + q(out) + " " + q(wav)) ? fx::readBytes(out) : std::string();
    };
    const std::string stereo = encode("stereo", 2, kRate, kRate);
    const std::string mono = encode("mono", 1, kRate, kRate);
    const std::string other = encode("other", 2, 48000, 48000);
    ASSERT_FALSE(stereo.empty() || mono.empty() || other.empty());
    const struct {
        const char* name;
        std::string bytes;
        std::int64_t frames;  // what plays
        std::int64_t slack;   // frames the resampler may round off
        bool monoAfter;
    } kCases[] = {
        {"stereo then mono", stereo + mono, 2 * kRate, 0, true},
        {"44.1 then 48 kHz", stereo + other, 2 * kRate, 4, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("joined.flac");
        fx::writeBytes(path, c.bytes);
        auto d = audio::openSampled(path, kRate);
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->prepare());
        const std::vector<float> got = readAll(*d);
        ASSERT_GT(c.bytes.size(), 1u << 16) << "the fixture fits in the tail measured first";
        const auto frames = static_cast<std::int64_t>(got.size() / 2);
        EXPECT_NEAR(frames, c.frames, c.slack);
        EXPECT_NEAR(d->lengthMs(), frames * 1000 / kRate, 1);
        // The second stream as loud as the first: followed, not garbled or silent.
        const std::vector<double> left = fx::channel(got, 2);
        const auto rms = [&](std::size_t from, std::size_t to) {
            double sum = 0;
            for (std::size_t i = from; i < to; ++i) sum += left[i] * left[i];
            return std::sqrt(sum / static_cast<double>(to - from));
        };
        const auto half = static_cast<std::size_t>(kRate);
        EXPECT_NEAR(20 * std::log10(rms(half + 2000, left.size() - 2000) / rms(2000, half - 2000)), 0.0, 0.2);
        const std::vector<double> after(left.begin() + static_cast<std::ptrdiff_t>(half), left.end());
        EXPECT_LT(fx::thdNDb(after, kRate, 440), -25.0) << "at its own pitch";
        if (c.monoAfter && got.size() / 2 > static_cast<std::size_t>(kRate) + 100) {
            const std::size_t at = 2 * (static_cast<std::size_t>(kRate) + 100);
            EXPECT_EQ(got[at], got[at + 1]) << "the mono part on both sides";
            EXPECT_NE(got[at], 0.0f);
        }
    }
}

}  // namespace
