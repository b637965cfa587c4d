// The end of the program never waits long for a worker: a title read that does not finish
// (a file that never answers) holds the window's end about a second, and what it reads
// later never reaches the window that has gone.
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FacePorts.h"
#include "PlayerFace.h"
#include "PlayerFixture.h"

namespace {

class NoTap : public OutputTap {
public:
    int sampleRate() const override { return 48000; }
    std::size_t recentOutput(float*, std::size_t) const override { return 0; }
    std::uint64_t outputFrames() const override { return 0; }
    void setMasterVolume(float) override {}
};

// Answers only when let go.
class StuckTitles : public TitleReader {
public:
    std::atomic<bool> reading{false};
    std::atomic<bool> answered{false};
    std::string titleOf(const std::string&) override {
        reading = true;
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return letGo_; });
        answered = true;
        return "late title";
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool letGo_ = false;
};

TEST(ExitWaits, AStuckTitleReadHoldsTheEndAboutASecond) {
    QStandardPaths::setTestModeEnabled(true);
    // Outlives everything here, as the engines outlive the window in the program.
    static StuckTitles titles;
    NoTap tap;
    QElapsedTimer closing;
    {
        zet::test::PlayerFixture f;
        f.w->attachFace(&tap, &titles);
        f.w->show();
        f.w->playSong(f.track("never-answers.mp3"));
        QTRY_VERIFY(titles.reading.load());
        closing.start();
        f.w.reset();
    }
    const qint64 ms = closing.elapsed();
    EXPECT_LT(ms, 5000) << "the end waited for the title read";
    // The read ends later: the window is gone and nothing of it is touched.
    titles.letGo();
    for (int i = 0; i < 200 && !titles.answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(titles.answered.load());
    QTest::qWait(50);  // a stray delivery to the gone window would be caught here
}

}  // namespace
