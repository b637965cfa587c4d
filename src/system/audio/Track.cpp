#include "Track.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace zet::audio {
namespace {

constexpr std::size_t kBlockFrames = 1024;

}  // namespace

struct Track::Shared {
    Mixer* mixer = nullptr;
    std::shared_ptr<Voice> voice;
    std::unique_ptr<Decoder> decoder;
    std::shared_ptr<void> keepAlive;
    std::function<void()> onEnded;  // set before the worker starts; called by it
    std::atomic<bool> quit{false};
};

std::unique_ptr<Track> Track::start(Mixer& mixer, std::unique_ptr<Decoder> decoder, std::shared_ptr<void> keepAlive,
                                    std::function<void()> onEnded) {
    if (!decoder) return nullptr;
    auto shared = std::make_shared<Shared>();
    shared->mixer = &mixer;
    shared->voice = std::make_shared<Voice>(mixer.sampleRate());
    shared->decoder = std::move(decoder);
    shared->keepAlive = std::move(keepAlive);
    shared->onEnded = std::move(onEnded);
    if (!mixer.attach(shared->voice)) return nullptr;
    mixer.workerStarted();
    try {
        std::thread(&Track::run, shared).detach();
    } catch (const std::system_error&) {
        mixer.detach(shared->voice.get());
        mixer.workerEnded();
        return nullptr;
    }
    return std::unique_ptr<Track>(new Track(mixer, std::move(shared)));
}

Track::Track(Mixer& mixer, std::shared_ptr<Shared> shared)
    : mixer_(mixer), shared_(std::move(shared)), voice_(shared_->voice.get()) {}

Track::~Track() {
    mixer_.detach(voice_);
    shared_->decoder->cancel();
    shared_->quit.store(true, std::memory_order_release);
    voice_->wakeWorker();
}

void Track::play() {
    if (voice_->ended()) return;
    voice_->setWanted(true);
    mixer_.wake();
}

void Track::stop() { voice_->setWanted(false); }

void Track::seekMs(std::int64_t ms) { voice_->beginSeek(std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(lengthMs(), 0))); }

void Track::setGain(float gain) { voice_->setGain(gain); }

std::int64_t Track::lengthMs() const { return shared_->decoder->lengthMs(); }

void Track::run(std::shared_ptr<Shared> shared) {
    Voice& voice = *shared->voice;
    Decoder& decoder = *shared->decoder;
    std::vector<float> block(kBlockFrames * kChannels);
    bool ended = !decoder.prepare();
    if (ended) voice.markEnd();
    std::uint64_t handled = Voice::kFirstSerial;  // the first "seek" is to 0, where the decoder is
    bool publishPending = true;
    bool endTold = false;  // onEnded ran for the end now heard
    while (!shared->quit.load(std::memory_order_acquire)) {
        const std::uint64_t serial = voice.seekSerial();
        if (serial != handled) {
            voice.waitFadedOut(std::chrono::milliseconds(50));
            const std::int64_t target = voice.seekTargetMs();
            voice.flush(target);
            ended = !decoder.seekMs(target);
            if (ended) voice.markEnd();
            handled = serial;
            publishPending = true;
            endTold = false;
            continue;
        }
        if (!ended && voice.space() >= kBlockFrames) {
            const std::size_t got = std::min(decoder.read(block.data(), kBlockFrames), kBlockFrames);
            voice.write(block.data(), got);
            if (got < kBlockFrames) {
                ended = true;
                voice.markEnd();
            }
            if (publishPending && (ended || voice.queuedFrames() >= Voice::kPrefillFrames)) {
                voice.publishReady(handled);
                publishPending = false;
            }
            continue;
        }
        if (publishPending) {
            voice.publishReady(handled);
            publishPending = false;
        }
        if (ended && !endTold && voice.ended()) {
            endTold = true;
            if (shared->onEnded) shared->onEnded();
            continue;
        }
        if (ended) voice.sleep();  // until a seek, or the callback has played the last frame
        else voice.sleepUntilSpace();
    }
    // Gone from the mixer's table already; wait until no render can still be reading the
    // ring, then let the decoder and the voice go here, on this thread.
    Mixer* mixer = shared->mixer;
    mixer->waitRenderPass();
    shared->decoder.reset();
    shared->voice.reset();
    shared->keepAlive.reset();
    shared.reset();
    mixer->workerEnded();
}

}  // namespace zet::audio
