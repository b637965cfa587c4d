#include "Track.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace zet::audio {
namespace {

constexpr std::size_t kBlockFrames = 1024;
// A decoder that holds its resampler's tail for the track after it (Decoder.h) lets it out
// once less than this is queued (~170 ms at 48 kHz), so that the end comes in time...
constexpr std::size_t kHoldFrames = 8192;
// ... and waits at most this long past that for a join that is under way.
constexpr auto kHoldWait = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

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
    // Joins through one resampler: the tail is held for a track chained behind this one.
    voice.setJoinRate(ended ? 0 : decoder.joinRate());
    if (!ended && decoder.joinRate() > 0) decoder.holdTail();
    wakeJoined(voice.joinIn(), false);  // a track before this one may wait to know the rate
    std::uint64_t handled = Voice::kFirstSerial;  // the first "seek" is to 0, where the decoder is
    bool publishPending = true;
    bool endTold = false;  // onEnded ran for the end now heard
    bool holding = false;  // the decoder holds its tail back
    std::optional<Clock::time_point> lowSince;  // the hold ran low at
    while (!shared.quit.load(std::memory_order_acquire)) {
        const std::uint64_t serial = voice.seekSerial();
        if (serial != handled) {
            voice.waitFadedOut(std::chrono::milliseconds(50));
            takeBackParked(shared);
            holding = false;
            lowSince.reset();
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
        if (takeOverJoin(shared)) {
            // Started again from the first frame, after the tail of the track before.
            ended = holding = false;
            lowSince.reset();
            publishPending = true;
            endTold = false;
            continue;
        }
        if (holding) {
            switch (settleTail(shared, lowSince)) {
                case Hold::Waiting: continue;
                case Hold::Released: holding = false; break;
                case Hold::HandedOver:
                    holding = false;
                    ended = true;
                    voice.markEnd();
                    break;
            }
            continue;
        }
        if (!ended && voice.space() >= kBlockFrames) {
            // Decoded straight into the ring: no copy on the way.
            float* to = nullptr;
            const std::size_t want = std::min(voice.writeSpan(to), kBlockFrames);
            const std::size_t got = std::min(decoder.read(to, want), want);
            voice.commit(got);
            if (got < want && decoder.tailHeld()) {
                holding = true;
                if (publishPending) {
                    voice.publishReady(handled);
                    publishPending = false;
                }
            } else if (got < want) {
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
    dropJoinIn(shared);
}

void Track::wakeJoined(const std::shared_ptr<Join>& join, bool next) {
    if (!join) return;
    if (const std::shared_ptr<Voice> other = next ? join->to.lock() : join->from.lock()) other->wakeWorker();
}

Track::Hold Track::settleTail(Shared& shared, std::optional<Clock::time_point>& lowSince) {
    Voice& voice = *shared.voice;
    Decoder& decoder = *shared.decoder;
    const bool low = voice.queuedFrames() < kHoldFrames;
    if (low && !lowSince) lowSince = Clock::now();
    const bool late = low && Clock::now() - *lowSince >= kHoldWait;
    const std::shared_ptr<Join> join = voice.joinOut();
    bool release = !join && low;
    if (join) {
        std::unique_lock lk(join->m);
        const std::shared_ptr<Voice> next = join->to.lock();
        if (join->state == Join::State::Open) {
            // Only into a track that has not started yet, of the same file rate.
            const int rate = next && next->cued() ? next->joinRate() : 0;
            if (rate == decoder.joinRate()) {
                join->carry = decoder.handOver();
                join->state = join->carry ? Join::State::Parked : Join::State::Dropped;
                if (next) next->wakeWorker();
            } else if (rate >= 0) {
                join->state = Join::State::Dropped;
            }
        }
        switch (join->state) {
            case Join::State::Taken: return Hold::HandedOver;
            case Join::State::Dropped: release = true; break;
            case Join::State::Taking: break;  // the next track is under way: it wakes us
            case Join::State::Open:           // the next track's rate is not known yet
            case Join::State::Parked:         // the next track has not taken it yet
                if (late) {
                    join->state = Join::State::Dropped;
                    release = true;
                }
                break;
        }
        if (release && join->carry) decoder.takeBack(std::move(join->carry));
    }
    if (release) {
        decoder.releaseTail();
        return Hold::Released;
    }
    if (low) voice.sleepFor(std::chrono::milliseconds(2));
    else voice.sleepUntilBelow(kHoldFrames);
    return Hold::Waiting;
}

bool Track::takeOverJoin(Shared& shared) {
    Voice& voice = *shared.voice;
    const std::shared_ptr<Join> join = voice.joinIn();
    if (!join || !voice.cued()) return false;
    std::unique_ptr<Carry> carry;
    {
        std::lock_guard lk(join->m);
        if (join->state != Join::State::Parked) return false;
        carry = std::move(join->carry);
        join->state = Join::State::Taking;
    }
    // The track before cannot end, nor so start this one, until the join is Taken: nobody
    // reads this ring meanwhile.
    voice.flush(0);
    const bool took = shared.decoder->takeOver(carry);
    {
        std::lock_guard lk(join->m);
        if (!took) {
            join->carry = std::move(carry);  // the track before takes it back
            join->state = Join::State::Dropped;
        } else if (join->state == Join::State::Taking) {
            join->state = Join::State::Taken;
        }
    }
    wakeJoined(join, false);
    return took;
}

void Track::takeBackParked(Shared& shared) {
    const std::shared_ptr<Join> join = shared.voice->joinOut();
    if (!join) return;
    std::lock_guard lk(join->m);
    if (join->state == Join::State::Parked) {
        shared.decoder->takeBack(std::move(join->carry));
        join->state = Join::State::Open;
    }
}

void Track::dropJoinIn(Shared& shared) {
    const std::shared_ptr<Join> join = shared.voice->joinIn();
    if (!join) return;
    {
        std::lock_guard lk(join->m);
        if (join->state != Join::State::Taken) join->state = Join::State::Dropped;
    }
    wakeJoined(join, false);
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
