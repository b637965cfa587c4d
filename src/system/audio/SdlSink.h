// The program's real output: SDL 2, float stereo at the sound device's own rate.
//
// Threads:
// - start() and stop() run on the UI thread; so does the mixer's wake handler, which only
//   posts to the control thread.
// - SDL's audio thread runs the callback, which mixes straight from the voices' rings
//   (Mixer::render): no lock, no allocation, no I/O. It tells the control thread, without
//   waiting, when nothing sounds any more and when a burst of underruns has ended.
// - Our control thread opens, starts and closes the device, and prints the underrun
//   lines. It sleeps until told something.
//
// At rest means at rest: SDL 2 keeps its audio thread running while a device is paused, so
// the device is closed as soon as nothing sounds and opened again (at the same rate) when
// something wants to play; before it starts, the voices have read ahead at least one
// device buffer. Only SDL's "disk" driver, which records to a file that a reopen would
// overwrite, stays open.
//
// With no sound card the output falls back to SDL's "dummy" driver (silent, real time)
// and says so in one line on standard error.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "AudioSink.h"
#include "Wakeup.h"

namespace zet::audio {

class SdlSink final : public AudioSink {
public:
    SdlSink() = default;
    ~SdlSink() override;
    SdlSink(const SdlSink&) = delete;
    SdlSink& operator=(const SdlSink&) = delete;

    bool start(Mixer& mixer) override;
    void stop() override;

    // Any thread, after start(): the frames the voices were short of, in all.
    std::uint64_t underrunFrames() const;
    // Any thread: the device is open now (it closes while nothing sounds).
    bool deviceOpen() const { return device_.load(std::memory_order_acquire) != 0; }

private:
    bool openDevice(bool allowRateChange);
    void closeDevice();
    void wake();
    void control();
    static void callback(void* self, std::uint8_t* stream, int len);

    Mixer* mixer_ = nullptr;
    bool audioInit_ = false;
    bool keepOpen_ = false;  // the disk driver
    int rate_ = 0;
    int bufferFrames_ = 0;
    std::atomic<std::uint32_t> device_{0};  // SDL_AudioDeviceID; 0 while closed (control thread)

    std::thread control_;
    Wakeup controlWake_;
    std::atomic<bool> quit_{false};
    std::atomic<std::uint64_t> wakeEpoch_{0};  // raised by the UI thread for every wake
    // Written by the callback: the wake epoch it saw when it found nothing sounding.
    std::atomic<std::uint64_t> idleEpoch_{~std::uint64_t{0}};
    // Callback's own, except that the control thread resets it while the device is stopped.
    bool idleSent_ = false;
    std::uint64_t burstFrames_ = 0;
    std::atomic<std::uint64_t> burstsEnded_{0};
    std::atomic<std::uint64_t> lastBurstFrames_{0};
};

}  // namespace zet::audio
