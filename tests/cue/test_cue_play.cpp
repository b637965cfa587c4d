// CUE sheet tracks played to the sample: the range decoder over a decoder whose every frame
// says where it came from, then a generated three-track WAV and FLAC with a sheet, each track
// through a track on the capture sink pulled by hand. Every frame is checked: the first is
// the track's INDEX 01, the last the frame before the next track's, a seek lands exactly.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <thread>

#include "AudioSink.h"
#include "CueTrack.h"
#include "RangeDecoder.h"
#include "SampledDecoder.h"
#include "TestDecoders.h"
#include "Track.h"
#include "../mci/SoundFixtures.h"

namespace {

using zet::audio::RangeDecoder;
using zet::testing::CountingDecoder;

constexpr int kRate = 48000;

std::vector<std::int64_t> framesRead(zet::audio::Decoder& d, std::size_t block = 1000) {
    std::vector<std::int64_t> out;
    std::vector<float> buf(2 * block);
    for (std::size_t n; (n = d.read(buf.data(), block)) > 0;)
        for (std::size_t i = 0; i < n; ++i) out.push_back(CountingDecoder::frameOf(buf[2 * i]));
    return out;
}

TEST(RangeDecoder, GivesExactlyItsFramesAndSeeksWithinThem) {
    const struct {
        const char* name;
        std::int64_t start, end;         // output frames; end -1: to the inner end
        std::int64_t firstFrame, count;  // what is read
        std::int64_t lengthMs;
    } cases[] = {
        {"from the start", 0, 24000, 0, 24000, 500},
        {"between milliseconds", 23681, 47999, 23681, 24318, 506},
        {"to the end", 90000, -1, 90000, 6000, 125},
        {"end past the inner end", 90000, 200000, 90000, 6000, 125},
        {"start past the inner end", 100000, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RangeDecoder d(std::make_unique<CountingDecoder>(96000, kRate), kRate, c.start, c.end);
        ASSERT_TRUE(d.prepare());
        EXPECT_EQ(d.lengthMs(), c.lengthMs);
        const auto frames = framesRead(d, 777);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), c.count);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(frames[i], c.firstFrame + static_cast<std::int64_t>(i)) << "frame " << i;
    }
    // Seeks are relative to the range's start, exact to the frame, and clamp to its end.
    RangeDecoder d(std::make_unique<CountingDecoder>(96000, kRate), kRate, 23681, 47999);
    ASSERT_TRUE(d.prepare());
    for (const auto& [ms, first, count] : {std::tuple{250, 23681 + 12000, 24318 - 12000}, std::tuple{0, 23681, 24318},
                                           std::tuple{99999, 47999, 0}}) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(d.seekMs(ms));
        const auto frames = framesRead(d);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), count);
        if (count > 0) {
            EXPECT_EQ(frames.front(), first);
        }
    }
}

// Frame i of the album holds (i + 1) / 2^23 on both channels: exact in a float WAV and in a
// 24-bit FLAC, so every frame heard names its place in the file.
float albumSample(std::int64_t i, int) { return static_cast<float>(i + 1) / 8388608.0f; }
std::int64_t albumFrame(float v) { return static_cast<std::int64_t>(v * 8388608.0f + 0.5f) - 1; }

class CuePlay : public ::testing::TestWithParam<int> {};

TEST_P(CuePlay, EachTrackStartsAndEndsOnItsFrame) {
    zet::testing::TempDir dir;
    const bool flac = GetParam() == SF_FORMAT_FLAC;
    const std::string album = dir.file(flac ? "album.flac" : "album.wav");
    constexpr std::int64_t kTotal = 3 * kRate;
    ASSERT_TRUE(zet::testing::writeSound(album, flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) : (SF_FORMAT_WAV | SF_FORMAT_FLOAT),
                                         kRate, 2, kTotal, albumSample));
    // The sheet names a WAV; the FLAC is found beside it by its other extension. Track 2 has a
    // pregap, which plays at the end of track 1; its INDEX 01 falls between milliseconds.
    zet::testing::writeBytes(dir.file("album.cue"),
                             "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n    INDEX 00 00:00:30\n    INDEX 01 00:00:37\n"
                             "  TRACK 03 AUDIO\n    INDEX 01 00:01:61\n");
    const std::int64_t starts[] = {0, 37 * 640, (75 + 61) * 640, kTotal};  // 1/75 s is 640 frames at 48 kHz

    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(kRate));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    ASSERT_TRUE(output.ensureStarted());
    for (int track = 1; track <= 3; ++track) {
        SCOPED_TRACE(track);
        std::string reason;
        const auto range = zet::m3u::resolveCueTrack(dir.file("album.cue") + "#" + std::to_string(track), &reason);
        ASSERT_TRUE(range) << reason;
        EXPECT_EQ(range->file, album);
        auto inner = zet::audio::openSampled(range->file, kRate, &reason);
        ASSERT_TRUE(inner) << reason;
        const std::int64_t start = range->startFrames * 640, end = range->endFrames < 0 ? -1 : range->endFrames * 640;
        EXPECT_EQ(start, starts[track - 1]);
        auto t = zet::audio::Track::start(output.mixer(), std::make_unique<RangeDecoder>(std::move(inner), kRate, start, end));
        ASSERT_TRUE(t);
        const std::int64_t expected = starts[track] - starts[track - 1];
        EXPECT_EQ(t->lengthMs(), expected * 1000 / kRate);
        t->play();
        sink.clear();
        for (int i = 0; i < 2000 && !t->ended(); ++i) {
            output.mixer().waitReady(512);
            sink.pull(512);
        }
        ASSERT_TRUE(t->ended());
        std::vector<std::int64_t> heard;
        for (std::size_t i = 0; i < sink.captured().size(); i += 2)
            if (sink.captured()[i] != 0.0f) heard.push_back(albumFrame(sink.captured()[i]));
        ASSERT_EQ(static_cast<std::int64_t>(heard.size()), expected);
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], starts[track - 1] + static_cast<std::int64_t>(i)) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(WavAndFlac, CuePlay, ::testing::Values(SF_FORMAT_WAV, SF_FORMAT_FLAC),
                         [](const auto& info) { return info.param == SF_FORMAT_FLAC ? "Flac" : "Wav"; });

}  // namespace
