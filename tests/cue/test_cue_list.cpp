// CUE sheets with the window and the real engines on a capture sink pulled by hand: a sheet
// opened as the user opens it becomes the list of its tracks, titled; the sound device plays
// each track over its range, and tracks chained as the gapless advance chains them come out
// as the whole album, every frame once, in order (and, resampled, at its length with no gap).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

#include "CapturePlayer.h"
#include "PlaylistEntry.h"

namespace {

using zet::testing::kRate;

// Frame i holds (i + 1) / 2^23: exact in a float WAV, so every frame heard names its place.
float albumSample(std::int64_t i, int) { return static_cast<float>(i + 1) / 8388608.0f; }
std::int64_t albumFrame(float v) { return static_cast<std::int64_t>(std::lround(v * 8388608.0f)) - 1; }

const char* kSheet =
    "PERFORMER \"Band\"\nFILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:00:30\n    INDEX 01 00:00:37\n"
    "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:01:61\n";

struct CuePlayer : zet::testing::CapturePlayer {
    std::string sheet = dir.file("album.cue");
    std::vector<std::string> tracks = {sheet + "#1", sheet + "#2", sheet + "#3"};

    // Each track opened on the sound device under an alias of its own and chained behind the
    // one before, as the gapless advance does; the first one plays.
    void playChained() {
        std::string reply;
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::string alias = "t" + std::to_string(i);
            ASSERT_EQ(0, engines.device().mciSendString("open \"" + tracks[i] + "\" alias " + alias, reply, 255))
                << engines.device().lastOpenError();
            ASSERT_EQ(0, engines.device().mciSendString("status " + alias + " track", reply, 255));
            const std::uint64_t id = std::stoull(reply);
            if (before != 0) {
                ASSERT_TRUE(chain.chain(before, id));
            }
            before = id;
        }
        ASSERT_EQ(0, engines.device().mciSendString("play t0", reply, 255));
    }
};

TEST(CueList, ASheetOpensAsItsTracksTitledFromTheSheet) {
    CuePlayer p;
    ASSERT_TRUE(zet::testing::writeSound(p.dir.file("album.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate, albumSample));
    zet::testing::writeBytes(p.sheet, kSheet);
    p.w.openPath(p.sheet, "album.cue");
    ASSERT_EQ(p.c.state().fileList, p.tracks);
    const char* titles[] = {"Band - One", "Band - Two", "Band - Three"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(zet::m3u::entryInfo(p.tracks[static_cast<std::size_t>(i)]), nullptr);
        EXPECT_EQ(zet::m3u::entryInfo(p.tracks[static_cast<std::size_t>(i)])->title, titles[i]);
    }
    EXPECT_TRUE(p.failures.empty());
}

TEST(CueList, ChainedTracksOfASheetPlayTheWholeAlbumFrameByFrame) {
    CuePlayer p;
    constexpr std::int64_t kTotal = kRate * 5 / 2;
    ASSERT_TRUE(zet::testing::writeSound(p.dir.file("album.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kTotal, albumSample));
    zet::testing::writeBytes(p.sheet, kSheet);
    p.playChained();
    p.play(3.5);
    std::vector<std::int64_t> heard;
    for (const float v : p.left)
        if (v != 0.0f) heard.push_back(albumFrame(v));
    ASSERT_EQ(static_cast<std::int64_t>(heard.size()), kTotal) << "every frame of the album once";
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<std::int64_t>(i)) << "frame " << i << " heard in order, nothing between";
}

TEST(CueList, ChainedTracksOfAResampledSheetJoinWithoutAGap) {
    CuePlayer p;
    constexpr int kFileRate = 44100;
    ASSERT_TRUE(zet::testing::writeSound(p.dir.file("album.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kFileRate, 2,
                                         kFileRate * 5 / 2, [](std::int64_t i, int) {
                                             return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kFileRate + 0.7));
                                         }));
    zet::testing::writeBytes(p.sheet, kSheet);
    p.playChained();
    p.play(3.5);
    std::size_t first = 0, last = 0, silentRun = 0, longest = 0;
    for (std::size_t i = 0; i < p.left.size(); ++i)
        if (std::fabs(p.left[i]) > 1e-4f) {
            if (last == 0) first = i;
            last = i + 1;
        }
    for (std::size_t i = first; i < last; ++i) {
        silentRun = std::fabs(p.left[i]) <= 1e-4f ? silentRun + 1 : 0;
        longest = std::max(longest, silentRun);
    }
    EXPECT_NEAR(static_cast<double>(last - first), kRate * 5.0 / 2, 2.0) << "the album's length at the output's rate";
    EXPECT_LE(longest, 2u) << "no silence where the tracks join";
}

// The bar's seeks are within the track: "seek" takes milliseconds from the track's start,
// and the position counts from there.
TEST(CueList, SeeksAndPositionsAreTheTracksOwn) {
    CuePlayer p;
    ASSERT_TRUE(zet::testing::writeSound(p.dir.file("album.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate * 5 / 2,
                                         albumSample));
    zet::testing::writeBytes(p.sheet, kSheet);
    auto& device = p.engines.device();
    std::string reply;
    const auto ask = [&](const std::string& command) {
        EXPECT_EQ(0, device.mciSendString(command, reply, 255)) << command;
        return std::string(reply.c_str());
    };
    ask("open \"" + p.tracks[1] + "\" alias two");
    ASSERT_TRUE(p.playUntil([&] { return ask("status two length") != "0"; }));
    EXPECT_EQ(ask("status two length"), std::to_string((61 + 75 - 37) * 640 * 1000 / kRate));  // INDEX 01 to INDEX 01
    ask("seek two to 250");
    EXPECT_EQ(ask("status two position"), "250");
    ask("play two");
    p.left.clear();
    p.play(0.2);
    EXPECT_EQ(ask("status two position"), std::to_string(250 + p.left.size() * 1000 / kRate));
    // Past the start's short fade-in, every frame is the album's, from the track's start + 250 ms.
    const std::int64_t from = 37 * 640 + kRate / 4;
    ASSERT_GT(p.left.size(), 4800u);
    for (std::size_t k = 2400; k < 4800; ++k) ASSERT_EQ(albumFrame(p.left[k]), from + static_cast<std::int64_t>(k)) << k;
}

// A track that starts past its file's end, and one whose file is gone, are told by the
// device: the first once its file is read (on the track's worker), the second at once.
TEST(CueList, TracksTheDeviceCannotPlayAreTold) {
    CuePlayer p;
    ASSERT_TRUE(zet::testing::writeSound(p.dir.file("album.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, kRate, albumSample));
    zet::testing::writeBytes(p.sheet, "FILE \"album.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                      "TRACK 02 AUDIO\nINDEX 01 00:00:50\nTRACK 03 AUDIO\nINDEX 01 00:02:00\n"
                                      "FILE \"gone.wav\" WAVE\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n");
    auto& device = p.engines.device();
    std::string reply;
    EXPECT_NE(0, device.mciSendString("open \"" + p.sheet + "#4\" alias gone", reply, 255));
    EXPECT_EQ(device.lastOpenError(), "the sheet's sound file \"gone.wav\" is missing");
    EXPECT_NE(0, device.mciSendString("open \"" + p.sheet + "#9\" alias none", reply, 255));
    EXPECT_EQ(device.lastOpenError(), "the sheet has no track 9 any more");
    ASSERT_EQ(0, device.mciSendString("open \"" + p.sheet + "#3\" alias late", reply, 255));
    ASSERT_TRUE(p.playUntil([&] { return !device.loadError("late").empty(); }));
    EXPECT_EQ(device.loadError("late"), "the sheet's track starts after the end of its sound file");
    // The track before it ends with the file: its length is what the file holds after its start.
    ASSERT_EQ(0, device.mciSendString("open \"" + p.sheet + "#2\" alias short", reply, 255));
    ASSERT_TRUE(p.playUntil([&] {
        device.mciSendString("status short length", reply, 255);
        return std::string(reply.c_str()) != "0";
    }));
    EXPECT_EQ(std::string(reply.c_str()), std::to_string((kRate - 50 * 640) * 1000 / kRate));
}

}  // namespace
