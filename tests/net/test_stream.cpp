// Internet radio through the real transport (libcurl) and the stream decoder (FFmpeg), from
// a local station: the sound that comes out, the titles, and every bad address told with
// its reason within its time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Station.h"
#include "StreamFetch.h"

namespace {

using zet::audio::StreamNews;
using zet::net::StreamFetch;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

struct Played {
    bool opened = false;
    std::string reason;           // why it did not open
    std::vector<float> left;      // the left channel of what was read
    bool endedEarly = false;      // read() gave less than asked
    double seconds = 0;           // from the start to the end of the reading
    StreamNews::View news;
};

StreamFetch::Timing quick() {
    StreamFetch::Timing t;
    t.connectMs = 2000;
    t.stallMs = 2000;
    t.giveUpMs = 3000;
    t.firstRetryMs = 200;
    t.maxRetryMs = 1000;
    return t;
}

// Plays `url` for up to `seconds` of sound, as a track's worker reads it.
Played play(const std::string& url, double seconds, StreamFetch::Timing timing = quick()) {
    Played p;
    const auto start = Clock::now();
    auto news = std::make_shared<StreamNews>();
    auto fetch = StreamFetch::start(url, news, timing);
    if (fetch->waitForSound(p.reason)) {
        auto decoder = zet::audio::openStream(fetch->takeReader(), fetch->metaInterval(), fetch->contentType(), kRate,
                                              news, &p.reason);
        if (decoder && decoder->prepare()) {
            p.opened = true;
            std::vector<float> block(2 * 1024);
            const auto want = static_cast<std::size_t>(seconds * kRate);
            while (p.left.size() < want) {
                const std::size_t ask = std::min<std::size_t>(1024, want - p.left.size());
                const std::size_t got = decoder->read(block.data(), ask);
                for (std::size_t i = 0; i < got; ++i) p.left.push_back(block[2 * i]);
                if (got < ask) {
                    p.endedEarly = true;
                    break;
                }
            }
            EXPECT_EQ(decoder->lengthMs(), 0);
        }
    }
    p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.news = news->view();
    return p;
}

// The tone's frequency by its rising zero crossings, over [from, to) seconds.
double frequency(const std::vector<float>& s, double from, double to) {
    const auto a = static_cast<std::size_t>(from * kRate), b = std::min(s.size(), static_cast<std::size_t>(to * kRate));
    int rises = 0;
    for (std::size_t i = a + 1; i < b; ++i) rises += s[i - 1] < 0.0f && s[i] >= 0.0f;
    return rises / ((b - a) / double(kRate));
}

double rms(const std::vector<float>& s, double from, double to) {
    const auto a = static_cast<std::size_t>(from * kRate), b = std::min(s.size(), static_cast<std::size_t>(to * kRate));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!station.up()) GTEST_SKIP() << "no local station (python3)";
    }
    zet::testing::Station station;
};

TEST_F(StreamTest, AStationPlaysItsToneWithItsNameAndTitles) {
    const Played p = play(station.url("/radio.mp3"), 5.0);
    ASSERT_TRUE(p.opened) << p.reason;
    EXPECT_FALSE(p.endedEarly);
    ASSERT_EQ(p.left.size(), std::size_t{5 * kRate});
    // The sine as it went in (0.5 peak: 0.354 RMS), at its pitch, after the decoder's start.
    EXPECT_NEAR(frequency(p.left, 0.5, 5.0), 440.0, 3.0);
    EXPECT_NEAR(rms(p.left, 0.5, 5.0), 0.354, 0.02);
    EXPECT_EQ(p.news.station, "Test Station");
    EXPECT_EQ(p.news.title.rfind("Song ", 0), 0u) << p.news.title;
    EXPECT_EQ(p.news.stage, StreamNews::Stage::Playing);
}

TEST_F(StreamTest, TitlesInWindows1252ShowAsTheyWereMeant) {
    const Played p = play(station.url("/latin1.mp3"), 1.0);
    ASSERT_TRUE(p.opened) << p.reason;
    EXPECT_EQ(p.news.title.rfind("Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF" "code", 0), 0u) << p.news.title;
}

TEST_F(StreamTest, ADroppedConnectionIsMadeAgainAndTheSoundGoesOn) {
    const Played p = play(station.url("/blip.mp3"), 6.0);
    ASSERT_TRUE(p.opened) << p.reason;
    EXPECT_FALSE(p.endedEarly);
    EXPECT_NEAR(frequency(p.left, 5.0, 6.0), 440.0, 5.0);  // after the join, the tone again
    EXPECT_EQ(p.news.stage, StreamNews::Stage::Playing);
}

TEST_F(StreamTest, BadAddressesAreToldWithTheirReason) {
    struct Case {
        const char* name;
        std::string url;
        const char* reason;  // a part of it
        bool opens;          // sound came before it ended
        double maxSeconds;
    };
    const std::vector<Case> cases = {
        {"not found", station.url("/404"), "404", false, 2},
        {"a web page", station.url("/html"), "web page", false, 2},
        {"a redirect loop", station.url("/loop"), "redirects too often", false, 2},
        {"a redirect to ftp", station.url("/ftp"), "only http and https", false, 2},
        {"refused", "http://127.0.0.1:1/radio.mp3", "refused", false, 2},
        {"never answers", station.url("/silent"), "did not answer", false, 5},
        {"endless noise", station.url("/noise"), "no sound the player can decode", false, 8},
        // Sound for 2 s, then refused: given up after 3 s of failing (30 s in the player).
        {"cut, then gone", station.url("/cut.mp3"), "no sound from the station for 3 s", true, 9},
        {"stalls mid-play", station.url("/stall.mp3"), "no sound from the station for 3 s", true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.url, 20.0);
        EXPECT_EQ(p.opened, c.opens) << p.reason;
        const std::string why = p.opened ? p.news.problem : p.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(p.news.stage, StreamNews::Stage::Stopped);
        EXPECT_LT(p.seconds, c.maxSeconds);
        if (c.opens) {
            EXPECT_TRUE(p.endedEarly);
            EXPECT_GT(p.left.size(), std::size_t{kRate});  // what came before it stopped was heard
        }
    }
}

TEST_F(StreamTest, CancelDuringAConnectEndsTheWaitAtOnce) {
    auto fetch = StreamFetch::start(station.url("/silent"), nullptr, StreamFetch::Timing{});
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fetch->cancel();
    });
    const auto start = Clock::now();
    std::string why;
    EXPECT_FALSE(fetch->waitForSound(why));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    stopper.join();
}

TEST(StreamTls, CertificatesAreCheckedAgainstTheTrustedAuthorities) {
    zet::testing::Station station(true);
    if (!station.up()) GTEST_SKIP() << "no local station (python3, openssl)";
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::string saved = before ? before : "";
    ::setenv("SSL_CERT_FILE", station.ca().c_str(), 1);
    const Played trusted = play(station.url("/radio.mp3"), 1.0);
    ::setenv("SSL_CERT_FILE", station.otherCa().c_str(), 1);
    const Played untrusted = play(station.url("/radio.mp3"), 1.0);
    if (before) ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(trusted.opened) << trusted.reason;
    EXPECT_NEAR(frequency(trusted.left, 0.5, 1.0), 440.0, 5.0);
    EXPECT_FALSE(untrusted.opened);
    EXPECT_NE(untrusted.reason.find("certificate"), std::string::npos) << untrusted.reason;
}

}  // namespace
