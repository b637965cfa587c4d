// Where the mixed sound goes. The program has one real output (SdlSink); tests and
// benchmarks use sinks they pull by hand, so that no real time passes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Mixer.h"

namespace zet::audio {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // UI thread. Opens the output, sets the mixer's rate to the output's own, and makes
    // ready to pull the mixer whenever a voice wants to be heard (Mixer::wake). False when
    // nothing could be opened.
    virtual bool start(Mixer& mixer) = 0;
    // UI thread. Stops pulling; the mixer is not touched afterwards.
    virtual void stop() = 0;
};

// Pulled by hand: every pull renders exactly `frames` frames and keeps them. Before each
// buffer it waits until the voices' workers have read that far ahead, so that what it
// captures is exactly what a listener would hear, however fast the test pulls.
class CaptureSink : public AudioSink {
public:
    explicit CaptureSink(int sampleRate = 48000) : rate_(sampleRate) {}
    bool start(Mixer& mixer) override;
    void stop() override { mixer_ = nullptr; }
    // Renders `frames` frames from the mixer and appends them to captured(). Returns
    // false when the sink has not been started.
    bool pull(std::size_t frames);
    const std::vector<float>& captured() const { return captured_; }  // interleaved stereo
    void clear() { captured_.clear(); }
    int sampleRate() const { return rate_; }

private:
    int rate_;
    Mixer* mixer_ = nullptr;
    std::vector<float> captured_;
};

// Pulled by hand like the capture sink, but throws the frames away: for measuring.
class NullSink : public AudioSink {
public:
    explicit NullSink(int sampleRate = 48000) : rate_(sampleRate) {}
    bool start(Mixer& mixer) override;
    void stop() override { mixer_ = nullptr; }
    bool pull(std::size_t frames);
    // The last buffer pulled, so that a benchmark can see when sound first arrives.
    const std::vector<float>& last() const { return buffer_; }

private:
    int rate_;
    Mixer* mixer_ = nullptr;
    std::vector<float> buffer_;
};

// The program's one output and its mixer. The sink is opened when the first track
// starts, not at start-up.
class AudioOutput {
public:
    explicit AudioOutput(std::unique_ptr<AudioSink> sink);
    ~AudioOutput();  // stops the sink, then waits for the tracks' workers to finish
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    Mixer& mixer() { return mixer_; }
    AudioSink& sink() { return *sink_; }
    // UI thread: opens the sink on the first call; true once it is open.
    bool ensureStarted();

private:
    Mixer mixer_;
    std::unique_ptr<AudioSink> sink_;
    bool started_ = false;
};

}  // namespace zet::audio
