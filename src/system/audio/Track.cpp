#include "Track.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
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
    // Output frames handed out when the worker saw the last frame taken; 0: not yet.
    std::atomic<std::uint64_t> endAt{0};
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
    // Ours until we return: the worker may let its own go as soon as it is told to quit.
    const std::shared_ptr<Voice> voice = shared->voice;
    // The worker first, then the mixer's slot: a voice the output may have seen is only
    // ever freed by its worker, after the render pass that could still read it.
    mixer.workerStarted();
    try {
        std::thread(&Track::run, shared).detach();
    } catch (const std::system_error&) {
        mixer.workerEnded();
        return nullptr;
    }
    if (!mixer.attach(voice)) {
        shared->quit.store(true, std::memory_order_release);
        voice->wakeWorker();
        return nullptr;
    }
    return std::unique_ptr<Track>(new Track(mixer, std::move(shared)));
}

Track::Track(Mixer& mixer, std::shared_ptr<Shared> shared)
    : mixer_(mixer), shared_(std::move(shared)), voice_(shared_->voice.get()) {}

Track::~Track() {
    voice_->setWanted(false);
    shared_->decoder->cancel();
    shared_->quit.store(true, std::memory_order_release);
    voice_->wakeWorker();
}

bool Track::ended() const {
    return voice_->ended() && endHeard(mixer_, shared_->endAt.load(std::memory_order_acquire));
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

void Track::readAhead(Shared& shared) {
    Voice& voice = *shared.voice;
    Decoder& decoder = *shared.decoder;
    bool ended = !decoder.prepare();
    if (ended) voice.markEnd();
    std::uint64_t handled = Voice::kFirstSerial;  // the first "seek" is to 0, where the decoder is
    bool publishPending = true;
    bool endTold = false;  // onEnded ran for the end now heard
    while (!shared.quit.load(std::memory_order_acquire)) {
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
            shared.endAt.store(0, std::memory_order_release);
            continue;
        }
        if (!ended && voice.space() >= kBlockFrames) {
            // Decoded straight into the ring: no copy on the way.
            float* to = nullptr;
            const std::size_t want = std::min(voice.writeSpan(to), kBlockFrames);
            const std::size_t got = std::min(decoder.read(to, want), want);
            voice.commit(got);
            if (got < want) {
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
            waitUntilEndHeard(shared, handled);
            if (shared.onEnded && voice.seekSerial() == handled) shared.onEnded();
            continue;
        }
        if (ended) voice.sleep();  // until a seek, or the callback has played the last frame
        else voice.sleepUntilSpace();
    }
}

void Track::waitUntilEndHeard(Shared& shared, std::uint64_t serial) {
    // The output has taken the last frame; the sound system still holds what it queued
    // before it. The end is told once that has been played too (a few tens of ms), so that
    // what the player shows moves on when the listener hears it.
    Mixer& mixer = *shared.mixer;
    shared.endAt.store(std::max<std::uint64_t>(mixer.outputFrames(), 1), std::memory_order_release);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!shared.quit.load(std::memory_order_acquire) && shared.voice->seekSerial() == serial &&
           !endHeard(mixer, shared.endAt.load(std::memory_order_acquire)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool Track::endHeard(const Mixer& mixer, std::uint64_t endAt) {
    const std::uint64_t out = mixer.outputFrames();
    const std::uint64_t unheard = mixer.unheardFrames();
    if (endAt == 0) return unheard == 0;  // the worker has not looked yet: nothing is held
    return out - std::min(out, unheard) >= endAt;
}

void Track::run(std::shared_ptr<Shared> shared) {
    Voice& voice = *shared->voice;
    try {
        readAhead(*shared);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zet: a track stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zet: a track stopped on an unknown error\n");
    }
    // After a failure the track has ended where it is; seeks answer at once, at their
    // target, with nothing more to play.
    voice.markEnd();
    for (std::uint64_t handled = voice.seekSerial(); !shared->quit.load(std::memory_order_acquire);) {
        voice.publishReady(handled);
        voice.sleep();
        if (voice.seekSerial() != handled) {
            handled = voice.seekSerial();
            voice.waitFadedOut(std::chrono::milliseconds(50));
            voice.flush(voice.seekTargetMs());
            voice.markEnd();
        }
    }
    // The track is gone: fade out what still sounds, so that closing a playing track does
    // not click, then leave the mixer's table and wait until no render and no scan of the
    // UI thread can still be reading the voice; then let the decoder and the voice go here,
    // on this thread.
    Mixer* mixer = shared->mixer;
    voice.waitFadedOut(std::chrono::milliseconds(50));
    mixer->release(&voice);
    shared->decoder.reset();
    shared->voice.reset();
    shared->keepAlive.reset();
    shared.reset();
    mixer->workerEnded();
}

}  // namespace zet::audio
