// One source's way to the output: a ring of stereo frames at the output's rate that the
// source's worker thread fills ahead and the output callback drains, with the little state
// the three threads share. Nothing here blocks the callback.
//
// Threads and who owns what:
// - UI thread: setWanted(), setGain(), beginSeek() post commands; wanted(), heardMs(),
//   ended() read the published state at once (any thread may read them).
// - Worker thread (the track's own): the producer side of the ring (write, markEnd) and
//   the seek protocol (seekRequest, waitFadedOut, flush, publishReady). flush() is the one
//   step that needs the ring to itself: it waits until the callback is out of mixInto(),
//   which takes at most one buffer's mixing, and the callback never waits for it.
// - Output callback: mixInto(), the consumer side. It takes no lock, allocates nothing and
//   does no I/O; it wakes the worker through a semaphore when the ring runs low.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Decoder.h"
#include "Wakeup.h"

namespace zet::audio {

inline constexpr int kChannels = 2;  // everything is interleaved stereo float

class Voice;

// A gapless join through one resampler (Decoder.h), between the worker of the ending track
// and the worker of the track chained behind it: the first parks its resampler here once
// its input has ended, the second takes it over and starts again through it, and the first
// ends once it is taken. Made by Mixer::chain (UI thread), dropped by unchain; never seen by
// the output callback.
struct Join {
    enum class State { Open, Parked, Taking, Taken, Dropped };
    std::mutex m;  // guards everything below
    State state = State::Open;
    std::unique_ptr<Carry> carry;  // while Parked (or Dropped before the first took it back)
    std::weak_ptr<Voice> from, to;  // to wake their workers
};

class Voice : public std::enable_shared_from_this<Voice> {
public:
    // A power of two: ~1.4 s at 48 kHz (512 KB). The worker tops it up once it is half
    // empty, so that it wakes about one and a half times a second while a track plays,
    // not once every other buffer of the output.
    static constexpr std::size_t kRingFrames = 65536;
    // The worker is woken when the ring holds less than this.
    static constexpr std::size_t kLowFrames = kRingFrames / 2;
    static constexpr std::size_t kPrefillFrames = 4096;
    // Gain moves by at most 1/kRampFrames a frame: a start, a stop or a volume step takes
    // 5 ms at 48 kHz, too slow to click.
    static constexpr std::size_t kRampFrames = 240;

    // The serial of the seek to 0 that every voice starts with (see seekSerial_).
    static constexpr std::uint64_t kFirstSerial = 1;

    explicit Voice(int sampleRate);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    int sampleRate() const { return rate_; }
    // A number no other voice of the program has (never 0).
    std::uint64_t id() const { return id_; }

    // ---- gapless chaining (UI thread sets and cancels; the callback takes) ----
    // `next` starts on the frame after this voice's last one, in the same callback; until
    // then the mixer leaves it alone (cued) while its worker reads it ahead.
    void chainNext(Voice* next);
    // Undoes chainNext(); returns the voice that was waiting, or null when the callback has
    // already started it (or none was chained).
    Voice* unchainNext() { return next_.exchange(nullptr, std::memory_order_acq_rel); }
    // The releasing worker of `next` (Mixer::release): undoes chainNext(next) if it is still
    // waiting here.
    void unchainIf(const Voice* next) {
        Voice* expected = const_cast<Voice*>(next);
        next_.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    }
    bool cued() const { return cued_.load(std::memory_order_acquire); }
    // This voice was started by the one before it, on the frame after that one's last.
    bool startedByChain() const { return chainStarted_.load(std::memory_order_acquire); }

    // ---- gapless join through one resampler (UI sets; the two workers use; never the callback) ----
    void setJoinOut(std::shared_ptr<Join> join);
    void setJoinIn(std::shared_ptr<Join> join);
    std::shared_ptr<Join> joinOut() const;
    std::shared_ptr<Join> joinIn() const;
    // The worker, once its decoder is prepared: the file rate it can join at (0: none;
    // -1 until it is known).
    void setJoinRate(int rate) { joinRate_.store(rate, std::memory_order_release); }
    int joinRate() const { return joinRate_.load(std::memory_order_acquire); }

    // ---- UI thread ----
    void setWanted(bool on);
    void setGain(float gain);  // 0..1
    // Everything queued is dropped (after a short fade when it sounds) and the next frame
    // heard is the one the worker reads after seeking to `ms`.
    void beginSeek(std::int64_t ms);

    // ---- any thread ----
    bool wanted() const { return wanted_.load(std::memory_order_acquire); }
    // The last frame the decoder gave has reached the callback.
    bool ended() const;
    // Milliseconds of the source that have reached the callback, less `unheardFrames` the
    // output still holds (never before the last seek's target); while a seek is under way,
    // where it goes.
    std::int64_t heardMs(std::uint64_t unheardFrames = 0) const;
    // True while the listener may still hear something of it (a fade included).
    bool audible() const { return audible_.load(std::memory_order_acquire); }
    // True while the ring holds no frames of an earlier position (no seek under way).
    bool current() const { return readySerial_.load(std::memory_order_acquire) == seekSerial_.load(std::memory_order_acquire); }
    std::size_t queuedFrames() const;
    bool endQueued() const { return endMarked_.load(std::memory_order_acquire); }
    // For a capture sink pulled by hand: true when the next `frames` can be mixed exactly
    // as they will be heard (enough is queued, or the end is, and no seek is under way).
    bool readyFor(std::size_t frames) const;

    // ---- worker thread ----
    std::size_t space() const;
    void write(const float* frames, std::size_t n);
    // Where the next frames go, for a decoder to write them in place, and how many fit there
    // in one run (up to the ring's end); commit() then hands over the `n` it wrote.
    std::size_t writeSpan(float*& to);
    void commit(std::size_t n);
    void markEnd();  // the decoder has given its last frame
    // The latest seek asked for: its serial (0 when none is pending) and its target.
    std::uint64_t seekSerial() const { return seekSerial_.load(std::memory_order_acquire); }
    std::int64_t seekTargetMs() const { return seekTargetMs_.load(std::memory_order_acquire); }
    // Waits (at most `limit`) until the callback has faded this voice out.
    void waitFadedOut(std::chrono::milliseconds limit);
    // Drops everything queued; frames written after this are heard from `baseMs` on.
    void flush(std::int64_t baseMs);
    // The ring now holds the frames of seek `serial`: the callback may play them.
    void publishReady(std::uint64_t serial) { readySerial_.store(serial, std::memory_order_release); }
    // Sleeps until the callback has made room, or wakeWorker() is called.
    void sleepUntilSpace() { sleepUntilBelow(kLowFrames + 1); }
    // Sleeps until fewer than `frames` are queued, or wakeWorker() is called.
    void sleepUntilBelow(std::size_t frames);
    // Sleeps until wakeWorker() is called, at most `limit`.
    void sleepFor(std::chrono::microseconds limit) { (void)wake_.waitFor(limit); }
    void sleep() { wake_.wait(); }
    void wakeWorker() { wake_.post(); }

    // ---- output callback ----
    // Adds this voice's next `frames` frames into `out`. Returns true while it sounds (a
    // fade included). Adds to `underrun` the frames it should have had and did not.
    bool mixInto(float* out, std::size_t frames, std::uint64_t& underrun);

private:
    float* at(std::uint64_t frame) { return ring_.get() + (frame & (kRingFrames - 1)) * kChannels; }

    const int rate_;
    std::unique_ptr<float[]> ring_;

    // Ring counters: frames ever written (worker) and ever read (callback; the worker
    // moves it only inside flush(), while it has the ring to itself).
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> endMarked_{false};  // worker: no frame will follow the written ones
    std::atomic<bool> ended_{false};      // callback: the last frame has been mixed

    // Commands from the UI thread.
    std::atomic<bool> wanted_{false};
    std::atomic<float> gain_{1.0f};
    // Seeks: the UI raises seekSerial_; the worker answers with readySerial_ once the ring
    // holds the new frames. A new voice starts with seek 1 pending, to position 0, so that
    // nothing is played before the worker has read ahead.
    std::atomic<std::uint64_t> seekSerial_{kFirstSerial};
    std::atomic<std::int64_t> seekTargetMs_{0};
    std::atomic<std::uint64_t> readySerial_{0};
    // Written by the worker before publishReady(), read by anyone after it.
    std::atomic<std::int64_t> baseMs_{0};       // source position at baseRead_
    std::atomic<std::uint64_t> baseRead_{0};

    // The flush handshake: the callback counts itself in readers_ and mixes only while
    // readable_; flush() clears readable_ and waits for readers_ to reach 0.
    std::atomic<int> readers_{0};
    std::atomic<bool> readable_{true};

    // Callback's own (the worker touches them only inside flush()).
    float gainNow_ = 0.0f;
    // The next start fades in: it comes after a fade out or a seek into the middle (a
    // track that starts at its beginning starts as it is).
    bool rampIn_ = false;
    std::atomic<bool> audible_{false};  // gainNow_ > 0, for the worker's fade wait

    std::atomic<bool> wantWake_{false};  // the worker sleeps waiting for room
    std::atomic<std::size_t> wakeBelow_{kLowFrames};  // ... until fewer than this are queued
    Wakeup wake_;

    const std::uint64_t id_;
    std::atomic<Voice*> next_{nullptr};      // UI sets/clears; the callback takes it at the end
    std::atomic<bool> cued_{false};          // waits for the voice before it to start it
    std::atomic<bool> chainStarted_{false};  // the callback started it from the one before
    mutable std::mutex joinMutex_;           // never taken by the callback
    std::shared_ptr<Join> joinOut_, joinIn_;  // guarded by joinMutex_
    std::atomic<int> joinRate_{-1};
};

}  // namespace zet::audio
