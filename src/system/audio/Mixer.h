// The one mixer of the program: every playing thing (the sound device's tracks, the module
// player's instances) is a Voice, and the output pulls the sum of all of them.
//
// Threads:
// - attach(), setSampleRate(), setWakeHandler(), wake(), chain(), unchain(),
//   chainStarted(): UI thread. detach(): the UI thread or the voice's own worker.
// - release(): the voice's own worker, once, before it frees the voice. A voice is read
//   outside its worker by the callback (render passes) and by the UI thread's scans of the
//   slots (chain, unchain, chainStarted); release() returns once neither can reach it. The
//   scans count themselves in a counter the callback never touches.
// - render(): the output's callback (or the test's thread, for a capture sink). It takes
//   no lock, allocates nothing and does no I/O: it reads the voices' rings through a fixed
//   table of atomic slots.
// - setMasterVolume(), recentOutput(), outputFrames(), underrunFrames(), unheardFrames():
//   any thread. setOutputDelay(): the output's real-time thread, right after render().
// - waitRenderPass(): a worker thread that wants to free a detached voice.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "Voice.h"

namespace zet::audio {

class Mixer {
public:
    static constexpr std::size_t kMaxVoices = 16;

    explicit Mixer(int sampleRate = 48000);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Frames per second of everything the mixer renders. Set by the sink when it opens,
    // before any voice exists.
    int sampleRate() const { return sampleRate_; }
    void setSampleRate(int rate) { sampleRate_ = rate; }

    // UI thread. False when every slot is taken.
    bool attach(const std::shared_ptr<Voice>& voice);
    // UI thread or the voice's worker. The callback no longer starts mixing the voice after
    // this returns; one mix already under way may still read it (see waitRenderPass()).
    void detach(const Voice* voice);
    // Worker thread, after detach(): returns once no render that may have seen the voice
    // is still running.
    void waitRenderPass() const;
    // The voice's worker, before it frees the voice: takes it out of the slots and out of
    // any chain that leads to it, and returns once no render pass and no scan of the slots
    // (UI thread) can still be reading it.
    void release(const Voice* voice);

    // The tracks' worker threads count themselves here (start: UI thread; end: the worker,
    // as its very last touch of the mixer), so that the mixer's owner can wait for them
    // before the mixer goes. waitForWorkers() is false when some are still running after
    // `limit`: the mixer must then outlive them.
    void workerStarted();
    void workerEnded();
    bool waitForWorkers(std::chrono::milliseconds limit = std::chrono::seconds(1));

    // UI thread: a voice wants to be heard. The sink opens or resumes the output.
    void setWakeHandler(std::function<void()> handler) { wakeHandler_ = std::move(handler); }
    void wake() {
        if (wakeHandler_) wakeHandler_();
    }

    // UI thread, gapless: the voice `nextId` starts on the frame after the last one of the
    // voice `endingId` (both attached). False when either is not here. Their workers may
    // then join them through one resampler (Voice.h's Join).
    bool chain(std::uint64_t endingId, std::uint64_t nextId);
    // UI thread: undoes chain(); true when the next voice was still waiting.
    bool unchain(std::uint64_t endingId);
    // UI thread: the voice `id` was started by the one chained before it.
    bool chainStarted(std::uint64_t id) const;

    // Output callback: `out` receives `frames` frames, the sum of every voice (silence when
    // there is none). Returns true while anything sounds or wants to.
    bool render(float* out, std::size_t frames);

    // Not the callback, and never while render() runs: waits (at most `limit`) until every
    // voice can give its next `frames` frames exactly as they will be heard. For a capture
    // sink pulled by hand, and before the output starts.
    void waitReady(std::size_t frames, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Any thread. The master volume, 0..1 (starts at 1), applied to the whole mix with a
    // ramp of a few milliseconds so that no step clicks.
    void setMasterVolume(float volume);
    float masterVolume() const { return masterTarget_.load(std::memory_order_relaxed); }

    // Any thread (the display). Copies the last `frames` frames handed to the output
    // (interleaved stereo, after the master volume) into `out`, oldest first, and returns
    // how many it copied: at most kTapFrames, fewer before that much has been played.
    static constexpr std::size_t kTapFrames = 8192;
    std::size_t recentOutput(float* out, std::size_t frames) const;
    // Any thread: frames handed to the output since the mixer was made.
    std::uint64_t outputFrames() const { return tapWritten_.load(std::memory_order_acquire); }
    // Any thread: frames a playing voice should have had and did not, in all.
    std::uint64_t underrunFrames() const { return underrun_.load(std::memory_order_relaxed); }

    // The output's real-time thread, after a render: `frames` of what has been rendered
    // are still on their way to the listener (the sound system's queue and the device).
    // `atNs` is the steady clock's time the delay was taken at (0: now).
    void setOutputDelay(std::uint64_t frames, std::int64_t atNs = 0);
    // Any thread: frames rendered that the listener has not heard yet, by the output's
    // last report and the time since (it plays on in real time). Positions as heard
    // subtract it.
    std::uint64_t unheardFrames() const;
    // The output stopped: everything rendered has been played (or dropped).
    void clearOutputDelay() { delayFrames_.store(0, std::memory_order_relaxed); }

private:
    // Counts a scan of the slots outside the callback for as long as it lives.
    class Scan;
    void applyMasterAndTap(float* out, std::size_t frames);
    // Returns once no scan that began before the call is still running.
    void waitScans() const;
    // UI thread: the join through one resampler behind `ending` (chain) is called off.
    static void dropJoin(Voice& ending);

    int sampleRate_;
    std::function<void()> wakeHandler_;  // UI thread

    std::mutex workersMutex_;  // never taken by the callback
    std::condition_variable workersIdle_;
    int workers_ = 0;  // guarded by workersMutex_

    std::array<std::atomic<Voice*>, kMaxVoices> slots_{};  // written by the UI thread
    std::atomic<std::uint64_t> renderSeq_{0};  // odd while a render runs
    mutable std::atomic<int> scans_{0};         // scans of the slots under way (never the callback)
    std::atomic<std::uint64_t> underrun_{0};

    std::atomic<float> masterTarget_{1.0f};
    float masterNow_ = 1.0f;  // callback only
    // The last kTapFrames frames of output, written by the callback only; relaxed, since a
    // display can live with a torn frame.
    std::array<std::atomic<float>, kTapFrames * kChannels> tap_{};
    std::atomic<std::uint64_t> tapWritten_{0};

    std::atomic<std::uint64_t> delayFrames_{0};
    std::atomic<std::int64_t> delayAtNs_{0};  // steady clock
};

}  // namespace zet::audio
