#include "AudioSink.h"

#include <algorithm>
#include <mutex>


namespace zet::audio {
namespace {

// A hand-pulled sink mixes in buffers no longer than a fade, waiting before each for the
// voices' workers: so a seek is heard as a fade over the old place followed at once by the
// new one, with no gap that would depend on how the test pulls.
constexpr std::size_t kCaptureFrames = Voice::kRampFrames;
// A null sink measures: it pulls in buffers of a real device's size.
constexpr std::size_t kNullFrames = 1024;

void pullInto(Mixer& mixer, float* out, std::size_t frames, std::size_t chunk) {
    while (frames > 0) {
        const std::size_t n = std::min(frames, chunk);
        mixer.waitReady(n);
        mixer.render(out, n);
        out += n * kChannels;
        frames -= n;
    }
}

}  // namespace

bool CaptureSink::start(Mixer& mixer) {
    mixer.setSampleRate(rate_);
    mixer_ = &mixer;
    return true;
}

bool CaptureSink::pull(std::size_t frames) {
    if (!mixer_) return false;
    const std::size_t at = captured_.size();
    captured_.resize(at + frames * kChannels);
    pullInto(*mixer_, captured_.data() + at, frames, kCaptureFrames);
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
    pullInto(*mixer_, buffer_.data(), frames, kNullFrames);
    return true;
}

AudioOutput::AudioOutput(std::unique_ptr<AudioSink> sink)
    : mixer_(std::make_unique<Mixer>()), sink_(std::move(sink)) {}

AudioOutput::~AudioOutput() {
    if (started_) sink_->stop();
    // The engines' tracks are gone by now; their workers refer to the mixer until they end.
    if (!mixer_->waitForWorkers(kWorkerWait)) {
        // A worker is stuck in its decoder (a hung file system, say). It will touch the
        // mixer once more when it comes back, if ever: keep the mixer where it stays
        // reachable, and let the process end without waiting for it.
        // Never destroyed, not even at exit: the worker may still come back then.
        static std::mutex* const keptMutex = new std::mutex;
        static auto* const kept = new std::vector<std::unique_ptr<Mixer>>;
        std::lock_guard lk(*keptMutex);
        kept->push_back(std::move(mixer_));
    }
}

bool AudioOutput::ensureStarted() {
    if (!started_) started_ = sink_->start(*mixer_);
    return started_;
}

}  // namespace zet::audio
