#include "Voice.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace zet::audio {

namespace {
std::atomic<std::uint64_t> lastVoiceId{0};
}  // namespace

Voice::Voice(int sampleRate)
    : rate_(sampleRate > 0 ? sampleRate : 48000),
      // Not cleared: only frames the worker has written are ever read, and its pages are
      // first touched by the worker, not by the thread that starts the track.
      ring_(new float[kRingFrames * kChannels]),
      id_(lastVoiceId.fetch_add(1, std::memory_order_relaxed) + 1) {}

void Voice::chainNext(Voice* next) {
    if (next) next->cued_.store(true, std::memory_order_release);
    next_.store(next, std::memory_order_release);
}

void Voice::setWanted(bool on) { wanted_.store(on, std::memory_order_release); }

void Voice::setGain(float gain) { gain_.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed); }

void Voice::beginSeek(std::int64_t ms) {
    seekTargetMs_.store(ms, std::memory_order_release);
    seekSerial_.fetch_add(1, std::memory_order_acq_rel);
    wakeWorker();
}

bool Voice::ended() const { return current() && ended_.load(std::memory_order_acquire); }

std::int64_t Voice::heardMs(std::uint64_t unheardFrames) const {
    const std::uint64_t serial = seekSerial_.load(std::memory_order_acquire);
    if (readySerial_.load(std::memory_order_acquire) != serial) return seekTargetMs_.load(std::memory_order_acquire);
    std::uint64_t since = read_.load(std::memory_order_acquire) - baseRead_.load(std::memory_order_acquire);
    since -= std::min(since, unheardFrames);
    return baseMs_.load(std::memory_order_acquire) + static_cast<std::int64_t>(since * 1000 / static_cast<std::uint64_t>(rate_));
}

std::size_t Voice::queuedFrames() const {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

bool Voice::readyFor(std::size_t frames) const {
    // A seek under way waits for the fade over the old place before anything else.
    if (!current()) return audible_.load(std::memory_order_acquire);
    return endQueued() || queuedFrames() >= std::min(frames, kRingFrames);
}

std::size_t Voice::space() const { return kRingFrames - queuedFrames(); }

void Voice::write(const float* frames, std::size_t n) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    // At most two runs: up to the ring's end, then from its start.
    const std::size_t first = std::min(n, kRingFrames - static_cast<std::size_t>(w & (kRingFrames - 1)));
    std::memcpy(at(w), frames, first * kChannels * sizeof(float));
    std::memcpy(at(w + first), frames + first * kChannels, (n - first) * kChannels * sizeof(float));
    written_.store(w + n, std::memory_order_release);
}

std::size_t Voice::writeSpan(float*& to) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    to = at(w);
    return std::min(space(), kRingFrames - static_cast<std::size_t>(w & (kRingFrames - 1)));
}

void Voice::commit(std::size_t n) {
    written_.store(written_.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

void Voice::markEnd() { endMarked_.store(true, std::memory_order_release); }

void Voice::waitFadedOut(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (audible_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        (void)wake_.waitFor(std::chrono::milliseconds(2));
}

void Voice::flush(std::int64_t baseMs) {
    readable_.store(false, std::memory_order_seq_cst);
    while (readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // The ring is ours until readable_ is set again.
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    read_.store(w, std::memory_order_release);
    endMarked_.store(false, std::memory_order_release);
    ended_.store(false, std::memory_order_release);
    gainNow_ = 0.0f;
    rampIn_ = baseMs > 0;
    audible_.store(false, std::memory_order_release);
    baseMs_.store(baseMs, std::memory_order_release);
    baseRead_.store(w, std::memory_order_release);
    readable_.store(true, std::memory_order_seq_cst);
}

void Voice::setJoinOut(std::shared_ptr<Join> join) {
    std::lock_guard lk(joinMutex_);
    joinOut_ = std::move(join);
}

void Voice::setJoinIn(std::shared_ptr<Join> join) {
    std::lock_guard lk(joinMutex_);
    joinIn_ = std::move(join);
}

std::shared_ptr<Join> Voice::joinOut() const {
    std::lock_guard lk(joinMutex_);
    return joinOut_;
}

std::shared_ptr<Join> Voice::joinIn() const {
    std::lock_guard lk(joinMutex_);
    return joinIn_;
}

void Voice::sleepUntilBelow(std::size_t frames) {
    wakeBelow_.store(frames, std::memory_order_relaxed);
    wantWake_.store(true, std::memory_order_seq_cst);
    // Room made between the worker's last look and the flag would wake nobody: look again.
    if (queuedFrames() < frames) {
        wantWake_.store(false, std::memory_order_relaxed);
        return;
    }
    wake_.wait();
}

bool Voice::mixInto(float* out, std::size_t frames, std::uint64_t& underrun) {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    if (!readable_.load(std::memory_order_seq_cst)) {
        // The worker is flushing for a seek: nothing to hear for now, but a voice that
        // wants to play still counts as sounding, or the output would be let go under it.
        readers_.fetch_sub(1, std::memory_order_seq_cst);
        return wanted_.load(std::memory_order_acquire);
    }
    const bool fresh = current();
    const bool on = fresh && wanted_.load(std::memory_order_acquire) && !ended_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const bool endKnown = endMarked_.load(std::memory_order_acquire);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::size_t avail = static_cast<std::size_t>(w - r);
    constexpr float kStep = 1.0f / static_cast<float>(kRampFrames);
    float g = gainNow_;
    bool chainedSounding = false;  // the voice chained behind this one started in this pass

    if (on) {
        const float target = gain_.load(std::memory_order_relaxed);
        if (g == 0.0f && !rampIn_) g = target;
        rampIn_ = true;  // from now on, gain changes ramp
        const std::size_t n = std::min(frames, avail);
        std::size_t i = 0;
        for (; i < n && g != target; ++i) {  // a ramp under way
            g = g < target ? std::min(target, g + kStep) : std::max(target, g - kStep);
            const float* f = at(r + i);
            out[2 * i] += f[0] * g;
            out[2 * i + 1] += f[1] * g;
        }
        // The steady part, in at most two runs of the ring.
        while (i < n) {
            const std::size_t run = std::min(n - i, kRingFrames - static_cast<std::size_t>((r + i) & (kRingFrames - 1)));
            const float* f = at(r + i);
            float* o = out + 2 * i;
            if (g == 1.0f) {
                for (std::size_t k = 0; k < 2 * run; ++k) o[k] += f[k];
            } else {
                for (std::size_t k = 0; k < 2 * run; ++k) o[k] += f[k] * g;
            }
            i += run;
        }
        read_.store(r + n, std::memory_order_release);
        if (n < frames) {
            if (endKnown) {
                // Gapless: the chained voice goes on from the very next frame; it has
                // started before anyone can learn that this one ended.
                if (Voice* next = next_.exchange(nullptr, std::memory_order_acq_rel)) {
                    next->wanted_.store(true, std::memory_order_release);
                    next->chainStarted_.store(true, std::memory_order_release);
                    next->cued_.store(false, std::memory_order_release);
                    chainedSounding = next->mixInto(out + 2 * n, frames - n, underrun);
                }
                ended_.store(true, std::memory_order_release);
                g = 0.0f;
                wake_.post();  // the worker tells the end (Track's onEnded)
            } else {
                underrun += frames - n;
            }
        }
        if (avail - n < wakeBelow_.load(std::memory_order_relaxed) && wantWake_.exchange(false, std::memory_order_acq_rel))
            wake_.post();
    } else if (g > 0.0f) {
        // Stopped, paused or moved: fade out over the frames that would have come next,
        // without taking them, so that playing on starts exactly where the sound stopped.
        const std::size_t n = std::min({frames, avail, kRampFrames});
        const float step = n > 0 ? g / static_cast<float>(n) : g;
        for (std::size_t i = 0; i < n; ++i) {
            g = std::max(0.0f, g - step);
            const float* f = at(r + i);
            out[2 * i] += f[0] * g;
            out[2 * i + 1] += f[1] * g;
        }
        g = 0.0f;
        rampIn_ = true;
    }
    gainNow_ = g;
    // A voice that wants to play counts as sounding while its seek is under way too, so
    // that the output is not let go in between.
    const bool sounding = g > 0.0f || (wanted_.load(std::memory_order_relaxed) &&
                                       !(fresh && ended_.load(std::memory_order_relaxed)));
    const bool was = audible_.exchange(g > 0.0f, std::memory_order_acq_rel);
    readers_.fetch_sub(1, std::memory_order_seq_cst);
    if (was && g == 0.0f && !fresh) wake_.post();  // a seek waits for this fade
    return sounding || chainedSounding;
}

}  // namespace zet::audio
