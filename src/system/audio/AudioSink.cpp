#include "AudioSink.h"

namespace zet::audio {

bool CaptureSink::start(Mixer& mixer) {
    mixer.setSampleRate(rate_);
    mixer_ = &mixer;
    return true;
}

bool CaptureSink::pull(std::size_t frames) {
    if (!mixer_) return false;
    const std::size_t at = captured_.size();
    captured_.resize(at + frames * kChannels);
    mixer_->render(captured_.data() + at, frames);
    return true;
}

bool NullSink::start(Mixer& mixer) {
    mixer.setSampleRate(rate_);
    mixer_ = &mixer;
    return true;
}

bool NullSink::pull(std::size_t frames) {
    if (!mixer_) return false;
    buffer_.resize(frames * kChannels);
    mixer_->render(buffer_.data(), frames);
    return true;
}

AudioOutput::AudioOutput(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)) {}

AudioOutput::~AudioOutput() {
    if (started_) sink_->stop();
}

bool AudioOutput::ensureStarted() {
    if (!started_) started_ = sink_->start(mixer_);
    return started_;
}

}  // namespace zet::audio
