// FLAC frames with no stream header before them: a file that starts at a frame header, a piece
// cut from the middle of a stream (its first bytes the end of a frame cut in two), and a piece
// from the middle to the end. Each plays what it holds sample for sample as `flac -d` decoded
// the whole stream there, with the length it has, and seeks to the exact sample; frames that
// leave their rate to the missing header are refused with the reason, and noise is no FLAC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "FlacFrames.h"
#include "SampledDecoder.h"
#include "SoundFixtures.h"

using namespace zet;
namespace fx = zet::testing;
namespace ff = zet::audio::flacframes;

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kFrames = 3 * kRate + 777;  // the last block is a short one

bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& s) { return "'" + s + "'"; }

std::vector<float> readAll(audio::Decoder& d, std::size_t limit = std::size_t{1} << 24) {
    std::vector<float> out, block(2 * 999);
    for (std::size_t got; out.size() / 2 < limit && (got = d.read(block.data(), std::min<std::size_t>(999, limit - out.size() / 2))) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    return out;
}

// 16-bit stereo floats of a WAV file.
std::vector<float> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> s(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    std::vector<float> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
    return out;
}

// Offsets of every frame header (checked) in a native FLAC file, after its metadata.
std::vector<std::size_t> frameOffsets(const std::string& bytes) {
    std::vector<std::size_t> out;
    for (std::size_t at = 4; at + 16 < bytes.size(); ++at)
        if (ff::parseHeader(std::string_view(bytes).substr(at)) && (out.empty() || at > out.back()))
            if (auto h = ff::parseHeader(std::string_view(bytes).substr(at)); h && h->number == out.size()) out.push_back(at);
    return out;
}

class FlacFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!run("command -v flac")) GTEST_SKIP() << "flac (the encoder) is not installed";
        const std::string wav = dir.file("source.wav"), flac = dir.file("whole.flac");
        // Noisy, so that frames are large and every bit of a sample matters.
        const auto noisy = [](std::int64_t i, int c) {
            const std::uint32_t noise = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::uint32_t>(c) * 40503u) >> 16;
            return 0.6f * static_cast<float>(std::sin(2 * M_PI * (440 + 110 * c) * static_cast<double>(i) / kRate)) +
                   0.05f * (static_cast<float>(noise) / 65535.0f - 0.5f);
        };
        ASSERT_TRUE(fx::writeSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kFrames, noisy));
        ASSERT_TRUE(run("flac -s -f -o " + q(flac) + " " + q(wav)));
        const std::string decoded = dir.file("reference.wav");
        ASSERT_TRUE(run("flac -s -f -d -o " + q(decoded) + " " + q(flac)));
        whole = fx::readBytes(flac);
        reference = readWav(decoded);
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(2 * kFrames));
        offsets = frameOffsets(whole);
        ASSERT_GT(offsets.size(), 20u);
    }

    fx::TempDir dir;
    std::string whole;
    std::vector<float> reference;
    std::vector<std::size_t> offsets;  // of each frame, in `whole`
};

TEST_F(FlacFrames, APieceOfAStreamPlaysWhatItHoldsWithItsLengthAndExactSeeks) {
    const std::size_t block = 4096;  // flac's block at 44.1 kHz
    const struct {
        const char* name;
        std::size_t from, to;     // bytes of the whole file
        std::int64_t firstFrame;  // the first whole frame in them
        std::int64_t frames;      // the samples that play
    } kCases[] = {
        {"starts at a frame header", offsets[0], whole.size(), 0, kFrames},
        {"cut from the middle", offsets[5] + 100, offsets[20] + 50, 6, 14 * block},
        {"from the middle to the end", offsets[9] - 3, whole.size(), 9, kFrames - 9 * std::int64_t(block)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("piece.flac");
        fx::writeBytes(path, whole.substr(c.from, c.to - c.from));
        std::string reason;
        auto d = audio::openSampled(path, kRate, &reason);
        ASSERT_TRUE(d) << reason;
        ASSERT_TRUE(d->prepare());
        EXPECT_EQ(d->lengthMs(), c.frames * 1000 / kRate);
        const std::vector<float> got = readAll(*d);
        ASSERT_EQ(static_cast<std::int64_t>(got.size() / 2), c.frames);
        const auto first = static_cast<std::size_t>(2 * c.firstFrame * std::int64_t(block));
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != reference[first + i] ? 1 : 0;
        EXPECT_EQ(differ, 0u) << "as flac -d decoded the stream there";
        for (const std::int64_t ms : {std::int64_t{150}, std::int64_t{0}, d->lengthMs() - 1, std::int64_t{77}}) {
            SCOPED_TRACE(ms);
            ASSERT_TRUE(d->seekMs(ms));
            const std::vector<float> part = readAll(*d, 300);
            const auto at = static_cast<std::size_t>((ms * kRate + 500) / 1000);
            ASSERT_EQ(part.size(), std::min<std::size_t>(600, got.size() - 2 * at));
            differ = 0;
            for (std::size_t i = 0; i < part.size(); ++i) differ += part[i] != got[2 * at + i] ? 1 : 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

TEST_F(FlacFrames, FramesThatNeedTheMissingHeaderAreToldAndNoiseIsNoFlac) {
    // Every frame's rate moved into the header the piece lacks (rate code 0), the checksums
    // put right: nothing can say how fast it plays.
    std::string piece = whole.substr(offsets[3], offsets[12] - offsets[3]);
    auto* p = reinterpret_cast<unsigned char*>(piece.data());
    for (std::size_t k = 3; k < 12; ++k) {
        const std::size_t at = offsets[k] - offsets[3], end = offsets[k + 1] - offsets[3];
        const auto h = ff::parseHeader(std::string_view(piece).substr(at));
        ASSERT_TRUE(h);
        p[at + 2] = static_cast<unsigned char>(p[at + 2] & 0xF0);
        p[at + h->size - 1] = ff::crc8(p + at, h->size - 1);
        const std::uint16_t crc = ff::crc16(p + at, end - at - 2);
        p[end - 2] = static_cast<unsigned char>(crc >> 8);
        p[end - 1] = static_cast<unsigned char>(crc & 0xFF);
    }
    const std::string path = dir.file("piece.flac");
    fx::writeBytes(path, piece);
    std::string reason;
    EXPECT_FALSE(audio::openSampled(path, kRate, &reason));
    EXPECT_EQ(reason, "it is a piece of a FLAC stream without the header its frames refer to");

    // Noise with frame sync codes sprinkled in is not taken for frames.
    std::string noise(1 << 16, '\0');
    std::uint32_t x = 12345;
    for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (std::size_t at = 0; at + 2 < noise.size(); at += 997) noise[at] = '\xFF', noise[at + 1] = '\xF8';
    fx::writeBytes(path, noise);
    EXPECT_FALSE(audio::openSampled(path, kRate, &reason));
    EXPECT_EQ(reason, "not a sound file it can play");
}

}  // namespace
