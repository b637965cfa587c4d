// The output layer over a fake backend through outages: a server that goes away (its socket
// a real one, watched), a stream that is cut, a sink that goes; the position held meanwhile
// and one line for each change.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "OutputLayerFixture.h"
#include "TempDir.h"

using namespace zet::audio;
using zet::testing::OutputLayerTest;
using zet::testing::Script;
using zet::testing::eventually;

namespace {

// A server's socket that answers: listening, at `path`.
class Listening {
public:
    explicit Listening(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) ADD_FAILURE() << path;
    }
    ~Listening() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int fd_ = -1;
};

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The server goes away while a track plays: one line, the position held (nothing pulls),
// no fallback to silence; its socket appears again and the sound is back where it was.
TEST_F(OutputLayerTest, AServerThatGoesIsWaitedForWithThePositionHeld) {
    zet::testing::TempDir dir;
    first.socket = dir.file("server-0");
    auto server = std::make_unique<Listening>(first.socket);
    make(true);
    auto track = constant(0.25f);
    track->play();
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    playFor(first, 200, track);
    ASSERT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; }));

    ::testing::internal::CaptureStderr();
    server.reset();  // the server ends: its socket goes with it
    first.failPrepare = true;
    layer->lost(true);
    ASSERT_TRUE(eventually([&] { return layer->state() == output::State::WaitingForServer; }));
    EXPECT_FALSE(first.running) << "nothing pulls while the server is away";
    EXPECT_FALSE(second.running) << "a server that played here is waited for, not replaced";
    EXPECT_FALSE(silent.running);
    const std::int64_t held = track->heardMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(track->heardMs(), held) << "the track ran on unheard";

    first.failPrepare = false;
    server = std::make_unique<Listening>(first.socket);  // the server is back: the watch wakes the layer
    ASSERT_TRUE(eventually([&] { return first.running.load(); }));
    output->mixer().waitReady(512);
    pullOnce(first);
    EXPECT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; }));
    EXPECT_EQ(buffer[0], 0.25f) << "the track plays on";
    EXPECT_LE(track->heardMs(), held + 20) << "it goes on from where it was";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zet: sound server gone; waiting\nzet: sound back on first sink\n");
}

// What a backend tells while a track plays, and the one line it leads to once the sound is
// heard again.
TEST_F(OutputLayerTest, ACutStreamOrAGoneSinkIsToldOnceAndHeldUntilBack) {
    struct Case {
        const char* what;
        std::function<void(OutputLayer&, Script&)> cut, mend;
        output::State between;
        const char* lines;
    };
    const Case cases[] = {
        {"stream cut", [](OutputLayer& l, Script&) { l.lost(false); }, [](OutputLayer&, Script&) {}, output::State::Connecting,
         "zet: sound stream was cut; back on first sink\n"},
        {"last sink gone",
         [](OutputLayer& l, Script& s) {
             s.sink = false;
             l.sinks(false);
         },
         [](OutputLayer& l, Script& s) {
             s.sink = true;
             l.sinks(true);
         },
         output::State::WaitingForSink, "zet: no sound device left; waiting\nzet: sound back on first sink\n"},
    };
    make();
    auto track = constant(0.25f);
    track->play();
    for (const Case& c : cases) {
        ASSERT_TRUE(eventually([&] { return first.running.load(); })) << c.what;
        playFor(first, 100, track);
        ASSERT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; })) << c.what;
        ::testing::internal::CaptureStderr();
        const int opens = first.opens;
        c.cut(*layer, first);
        ASSERT_TRUE(eventually([&] { return layer->state() == c.between; })) << c.what;
        if (c.between == output::State::WaitingForSink) {
            EXPECT_FALSE(first.running) << c.what << ": held while there is no sink";
            EXPECT_EQ(first.opens, opens) << c.what << ": the stream is kept";
        } else {
            EXPECT_EQ(first.opens, opens + 1) << c.what << ": a new stream";
        }
        c.mend(*layer, first);
        ASSERT_TRUE(eventually([&] { return first.running.load(); })) << c.what;
        output->mixer().waitReady(512);
        pullOnce(first);
        EXPECT_TRUE(eventually([&] { return layer->state() == output::State::Streaming; })) << c.what;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.lines) << c.what;
        EXPECT_EQ(countLines(err), countLines(c.lines));
    }
}

}  // namespace
