// Where the mixed sound goes. The program has one real output (OutputLayer, over PipeWire
// or SDL); tests and benchmarks use sinks they pull by hand, so that no real time passes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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
    // UI thread. The master volume, 0..1 in linear amplitude: the mixer's own, unless the
    // output hands it to the sound system (which then shows it in the desktop's mixer).
    virtual void setMasterVolume(Mixer& mixer, float volume) { mixer.setMasterVolume(volume); }
    // UI thread. What the output calls itself in the desktop's mixer while a track plays.
    virtual void setMediaTitle(const std::string& /*title*/, const std::string& /*artist*/) {}
    // UI thread, before start(). Called (on an output thread) when the desktop's mixer moves
    // the master volume; the listener posts it on to whoever shows it.
    virtual void setVolumeListener(std::function<void(float)> /*listener*/) {}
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
    // Stops the sink, then waits (about a second at most) for the tracks' workers to
    // finish. A worker stuck in a read is left behind: the mixer it still refers to is
    // then kept for the rest of the process, never freed under it.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    static constexpr std::chrono::milliseconds kWorkerWait{1000};

    Mixer& mixer() { return *mixer_; }
    AudioSink& sink() { return *sink_; }
    // UI thread: starts the sink on the first call; true once it is started.
    bool ensureStarted();
    // UI thread: the master volume (see AudioSink::setMasterVolume).
    void setMasterVolume(float volume) { sink_->setMasterVolume(*mixer_, volume); }

private:
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<AudioSink> sink_;
    bool started_ = false;
};

}  // namespace zet::audio
