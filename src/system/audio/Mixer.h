// The one mixer of the program: every engine (the sound device's track, the module
// player's instance) is a MixerSource, and the output pulls the sum of all of them.
//
// Threads: sources are added, removed, started, stopped and seeked on the UI thread while
// it holds lock(); render() runs on the output's thread (or the test's, for the capture
// sink) and takes the same lock for one buffer. Nothing that can take long (opening a
// file, loading a SoundFont) may happen under the lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zet::audio {

inline constexpr int kChannels = 2;  // everything is interleaved stereo float

class MixerSource {
public:
    virtual ~MixerSource() = default;
    // Render thread, mixer lock held. Writes up to `frames` interleaved stereo frames at
    // the mixer's rate into `out` and returns how many it wrote; fewer than asked (0 when
    // stopped, ended or empty) means silence for the rest of the buffer.
    virtual std::size_t render(float* out, std::size_t frames) = 0;
};

class Mixer {
public:
    explicit Mixer(int sampleRate = 48000);

    // Frames per second of everything the mixer renders. Set by the sink when it opens,
    // before any source exists; read by sources when they are created.
    int sampleRate() const { return sampleRate_; }
    void setSampleRate(int rate) { sampleRate_ = rate; }

    // Guards the list of sources and every source's playing state (see above).
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // UI thread. Each takes the lock itself: call them without holding it.
    void add(std::shared_ptr<MixerSource> source, float gain = 1.0f);
    void remove(const MixerSource* source);
    void setGain(const MixerSource* source, float gain);  // 0..1, applied while mixing

    // Render thread: `out` receives `frames` frames, the sum of every source (silence
    // when there is none). Takes the lock.
    void render(float* out, std::size_t frames);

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

private:
    struct Entry {
        std::shared_ptr<MixerSource> source;
        float gain;
    };
    int sampleRate_;
    std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    std::vector<float> scratch_;  // render thread only (under mutex_)

    std::atomic<float> masterTarget_{1.0f};  // written by anyone, read by the render thread
    float masterNow_ = 1.0f;                 // render thread only
    // The last kTapFrames frames of output: written by the render thread only.
    std::array<std::atomic<float>, kTapFrames * kChannels> tap_{};  // relaxed: a display may tear
    std::atomic<std::uint64_t> tapWritten_{0};
    void applyMasterAndTap(float* out, std::size_t frames);
};

}  // namespace zet::audio
