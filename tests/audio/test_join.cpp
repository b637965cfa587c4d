// Gapless joins of resampled tracks, through the mixer and a capture sink pulled by hand: a
// sine at 44.1 kHz cut in two at a sample off any frame boundary, its halves played as two
// tracks chained in the mixer at 48 kHz, must come out as if it had been resampled as one
// stream: the error at the join no larger than elsewhere, the frame count exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "AudioSink.h"
#include "SampledDecoder.h"
#include "SoundFixtures.h"
#include "Track.h"

using namespace zet::audio;
namespace fx = zet::testing;

namespace {

constexpr int kOut = 48000;

// One sine, sample `i` of it at `rate`; `from` is the first frame of a piece.
fx::SampleFn sine(int rate, std::int64_t from = 0) {
    return [=](std::int64_t i, int) {
        return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i + from) / rate + 0.7));
    };
}

std::size_t firstSound(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 1e-4f) return i;
    return x.size();
}
std::size_t lastSound(const std::vector<float>& x) {
    for (std::size_t i = x.size(); i > 0; --i)
        if (std::fabs(x[i - 1]) > 1e-4f) return i;
    return 0;
}

// The error against the sine at the output's rate over [from, to) of what was heard from
// `start` on, in dB against the sine's own level.
double errorDb(const std::vector<float>& heard, std::size_t start, std::size_t from, std::size_t to) {
    const fx::SampleFn expected = sine(kOut);
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double d = heard[start + i] - expected(static_cast<std::int64_t>(i), 0);
        sum += d * d;
    }
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    return 20 * std::log10(std::max(rms, 1e-12) / (0.5 / std::sqrt(2.0)));
}

struct Played {
    std::vector<float> left;  // everything pulled, left channel
    bool firstEnded = false, secondChained = false, secondEnded = false;
};

// The two files chained in the mixer, the first played, `seconds` pulled.
Played playJoined(const std::string& a, const std::string& b, double seconds) {
    Played p;
    AudioOutput output(std::make_unique<CaptureSink>(kOut));
    auto& sink = static_cast<CaptureSink&>(output.sink());
    output.ensureStarted();
    auto first = Track::start(output.mixer(), openSampled(a, kOut));
    auto second = Track::start(output.mixer(), openSampled(b, kOut));
    if (!first || !second) return p;
    EXPECT_TRUE(output.mixer().chain(first->voiceId(), second->voiceId()));
    first->play();
    for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * kOut); done += 512) {
        sink.clear();
        sink.pull(512);
        for (std::size_t i = 0; i < sink.captured().size(); i += 2) p.left.push_back(sink.captured()[i]);
    }
    p.firstEnded = first->ended();
    p.secondChained = second->startedByChain();
    p.secondEnded = second->ended();
    return p;
}

TEST(Join, TwoPiecesOfOneRateJoinAsOneStream) {
    struct Case {
        const char* format;
        int sfFormat;
        std::int64_t cut;  // the first piece's frames at 44.1 kHz
    };
    constexpr int kIn = 44100;
    constexpr std::int64_t kTotal = kIn * 13 / 10;
    const Case cases[] = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 26908},  {"WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 13237},
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22051},  {"WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 30073},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 26908}, {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 17641},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " cut at " + std::to_string(c.cut));
        fx::TempDir dir;
        const std::string ext = c.sfFormat & SF_FORMAT_FLAC ? ".flac" : ".wav";
        const std::string a = dir.file("a" + ext), b = dir.file("b" + ext);
        ASSERT_TRUE(fx::writeSound(a, c.sfFormat, kIn, 2, c.cut, sine(kIn)));
        ASSERT_TRUE(fx::writeSound(b, c.sfFormat, kIn, 2, kTotal - c.cut, sine(kIn, c.cut)));
        const Played p = playJoined(a, b, 1.6);
        EXPECT_TRUE(p.firstEnded);
        EXPECT_TRUE(p.secondChained) << "the second started from the first's end";
        EXPECT_TRUE(p.secondEnded);
        const std::size_t start = firstSound(p.left);
        ASSERT_LT(start, p.left.size());
        const std::size_t heard = lastSound(p.left) - start;
        const auto expectedFrames = static_cast<std::size_t>(std::llround(double(kTotal) * kOut / kIn));
        EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(expectedFrames), 1.0) << "total length";
        // 5 ms either side of the join against the rest, leaving out the first and the last
        // 10 ms (where the stream itself starts and ends).
        const auto join = static_cast<std::size_t>(std::llround(double(c.cut) * kOut / kIn));
        const std::size_t win = kOut / 200, edge = kOut / 100;
        const double atJoin = errorDb(p.left, start, join - win, join + win);
        const double before = errorDb(p.left, start, edge, join - win);
        const double after = errorDb(p.left, start, join + win, expectedFrames - edge);
        const double elsewhere = std::max(before, after);
        std::printf("[ join ] %s cut at %lld: %.1f dB at the join, %.1f dB before it, %.1f dB after it\n", c.format,
                    static_cast<long long>(c.cut), atJoin, before, after);
        EXPECT_LE(atJoin, elsewhere + 1.0) << atJoin << " dB at the join, " << elsewhere << " dB elsewhere";
    }
}

}  // namespace
