// The program's real output: SDL 2, float stereo at the sound device's own rate.
//
// Threads: start() and stop() run on the UI thread. A render thread of our own pulls the
// mixer (which may read files) into a lock-free ring about 50 ms ahead; SDL's audio
// callback only copies out of the ring and never waits for anything. The ring has one
// writer (render thread) and one reader (SDL callback).
//
// With no sound card the output falls back to SDL's "dummy" driver (silent, real time)
// and says so in one line on standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioSink.h"

namespace zet::audio {

class SdlSink final : public AudioSink {
public:
    SdlSink() = default;
    ~SdlSink() override;
    SdlSink(const SdlSink&) = delete;
    SdlSink& operator=(const SdlSink&) = delete;

    bool start(Mixer& mixer) override;
    void stop() override;

    // After start(): the frames the SDL callback found the ring short of, in all.
    std::uint64_t underrunFrames() const { return underrun_.load(std::memory_order_relaxed); }

private:
    bool openDevice();
    static void callback(void* self, std::uint8_t* stream, int len);
    void renderLoop();

    Mixer* mixer_ = nullptr;
    std::uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 when closed
    bool audioInit_ = false;
    int rate_ = 0;
    std::thread renderThread_;
    std::atomic<bool> running_{false};
    std::mutex wakeMutex_;               // only for waking the render thread
    std::condition_variable wake_;

    // Ring of interleaved stereo frames: written by the render thread, read by the callback.
    std::vector<float> ring_;
    std::size_t ringFrames_ = 0;          // a power of two
    std::size_t aheadFrames_ = 0;         // how far ahead the render thread keeps it filled
    std::atomic<std::uint64_t> written_{0};  // frames ever written (render thread)
    std::atomic<std::uint64_t> read_{0};     // frames ever read (callback)
    std::atomic<std::uint64_t> underrun_{0};
};

}  // namespace zet::audio
