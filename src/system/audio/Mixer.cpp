#include "Mixer.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <thread>

namespace zet::audio {

class Mixer::Scan {
public:
    explicit Scan(const Mixer& m) : m_(m) { m_.scans_.fetch_add(1, std::memory_order_seq_cst); }
    ~Scan() { m_.scans_.fetch_sub(1, std::memory_order_seq_cst); }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

private:
    const Mixer& m_;
};

Mixer::Mixer(int sampleRate) : sampleRate_(sampleRate) {}

bool Mixer::attach(const std::shared_ptr<Voice>& voice) {
    if (!voice) return false;
    for (auto& slot : slots_) {
        Voice* empty = nullptr;
        if (slot.compare_exchange_strong(empty, voice.get(), std::memory_order_seq_cst)) return true;
    }
    return false;
}

void Mixer::detach(const Voice* voice) {
    for (auto& slot : slots_) {
        Voice* mine = const_cast<Voice*>(voice);
        slot.compare_exchange_strong(mine, nullptr, std::memory_order_seq_cst);
    }
}

void Mixer::workerStarted() {
    std::lock_guard lk(workersMutex_);
    ++workers_;
}

void Mixer::workerEnded() {
    // Notified under the lock: the waiter may destroy the mixer as soon as it has it back.
    std::lock_guard lk(workersMutex_);
    if (--workers_ == 0) workersIdle_.notify_all();
}

bool Mixer::waitForWorkers(std::chrono::milliseconds limit) {
    std::unique_lock lk(workersMutex_);
    return workersIdle_.wait_for(lk, limit, [this] { return workers_ == 0; });
}

// The handshake with detach(): the detaching side stores the empty slot and then reads
// the render counter; a render bumps the counter and then reads the slots. Both sides are
// sequentially consistent, so at least one of them sees the other: either the render
// cannot see the voice, or the waiter sees the render under way and waits for it.
void Mixer::waitRenderPass() const {
    const std::uint64_t seq = renderSeq_.load(std::memory_order_seq_cst);
    if (seq % 2 == 0) return;  // no render under way: a later one cannot see the voice
    while (renderSeq_.load(std::memory_order_seq_cst) == seq) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The same handshake as with a render: a scan counts itself and then reads the slots; the
// releasing worker empties the slot and then reads the count. Either the scan cannot see
// the voice, or the worker sees the scan and waits until it is over.
void Mixer::waitScans() const {
    while (scans_.load(std::memory_order_seq_cst) != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Mixer::release(const Voice* voice) {
    detach(voice);
    // After this no scan can find the voice, so none can chain it behind another again.
    waitScans();
    {
        // A voice still chained behind another would be started from that one's end.
        const Scan scan(*this);
        for (auto& slot : slots_)
            if (Voice* v = slot.load(std::memory_order_seq_cst)) v->unchainIf(voice);
    }
    waitRenderPass();
}

void Mixer::setOutputDelay(std::uint64_t frames, std::int64_t atNs) {
    if (atNs == 0)
        atNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    delayAtNs_.store(atNs, std::memory_order_relaxed);
    delayFrames_.store(frames, std::memory_order_relaxed);
}

std::uint64_t Mixer::unheardFrames() const {
    const std::uint64_t frames = delayFrames_.load(std::memory_order_relaxed);
    if (frames == 0) return 0;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::int64_t since = std::max<std::int64_t>(0, now - delayAtNs_.load(std::memory_order_relaxed));
    const auto played = static_cast<std::uint64_t>(static_cast<double>(since) * sampleRate_ / 1e9);
    return played >= frames ? 0 : frames - played;
}

bool Mixer::chain(std::uint64_t endingId, std::uint64_t nextId) {
    const Scan scan(*this);
    Voice* ending = nullptr;
    Voice* next = nullptr;
    for (auto& slot : slots_)
        if (Voice* v = slot.load(std::memory_order_seq_cst)) {
            if (v->id() == endingId) ending = v;
            if (v->id() == nextId) next = v;
        }
    if (!ending || !next || ending == next) return false;
    dropJoin(*ending);
    ending->chainNext(next);
    // The two workers may join their tracks through one resampler (Track.cpp).
    auto join = std::make_shared<Join>();
    join->from = ending->weak_from_this();
    join->to = next->weak_from_this();
    ending->setJoinOut(join);
    next->setJoinIn(std::move(join));
    ending->wakeWorker();
    next->wakeWorker();
    return true;
}

void Mixer::dropJoin(Voice& ending) {
    const std::shared_ptr<Join> join = ending.joinOut();
    if (!join) return;
    ending.setJoinOut(nullptr);
    {
        std::lock_guard lk(join->m);
        if (join->state != Join::State::Taken) join->state = Join::State::Dropped;
    }
    if (auto next = join->to.lock()) next->setJoinIn(nullptr);
    ending.wakeWorker();  // to take back what it parked
}

bool Mixer::unchain(std::uint64_t endingId) {
    const Scan scan(*this);
    for (auto& slot : slots_)
        if (Voice* v = slot.load(std::memory_order_seq_cst); v && v->id() == endingId) {
            dropJoin(*v);
            return v->unchainNext() != nullptr;
        }
    return false;
}

bool Mixer::chainStarted(std::uint64_t id) const {
    const Scan scan(*this);
    for (const auto& slot : slots_)
        if (const Voice* v = slot.load(std::memory_order_seq_cst); v && v->id() == id) return v->startedByChain();
    return false;
}

bool Mixer::render(float* out, std::size_t frames) {
    renderSeq_.fetch_add(1, std::memory_order_seq_cst);
    std::fill(out, out + frames * kChannels, 0.0f);
    bool sounding = false;
    std::uint64_t underrun = 0;
    // A voice cued behind another is mixed only by that one (from the frame after its
    // end): what is cued is decided once, before any voice of this pass is mixed.
    std::array<Voice*, kMaxVoices> voices{};
    for (std::size_t i = 0; i < kMaxVoices; ++i)
        if (Voice* v = slots_[i].load(std::memory_order_seq_cst); v && !v->cued()) voices[i] = v;
    for (Voice* v : voices)
        if (v) sounding |= v->mixInto(out, frames, underrun);
    if (underrun) underrun_.fetch_add(underrun, std::memory_order_relaxed);
    applyMasterAndTap(out, frames);
    renderSeq_.fetch_add(1, std::memory_order_seq_cst);
    return sounding;
}

void Mixer::waitReady(std::size_t frames, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int tries = 0;; ++tries) {
        // Each look counts as a render, so that no voice is freed while it is looked at;
        // between looks a detached voice's worker may finish (and let a new one start).
        renderSeq_.fetch_add(1, std::memory_order_seq_cst);
        bool ready = true;
        for (const auto& slot : slots_) {
            const Voice* v = slot.load(std::memory_order_seq_cst);
            // A voice that is not wanted still fades out over what is queued.
            if (v && !v->readyFor(v->wanted() || v->cued() ? frames : Voice::kRampFrames)) ready = false;
        }
        renderSeq_.fetch_add(1, std::memory_order_seq_cst);
        if (ready || std::chrono::steady_clock::now() >= until) return;
        // The worker usually needs well under a millisecond: yield first, then sleep.
        if (tries < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void Mixer::setMasterVolume(float volume) {
    masterTarget_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::applyMasterAndTap(float* out, std::size_t frames) {
    const float target = masterTarget_.load(std::memory_order_relaxed);
    std::size_t i = 0;
    if (masterNow_ != target) {  // a volume change under way: one small step a frame
        constexpr float kStep = 1.0f / static_cast<float>(Voice::kRampFrames);
        for (; i < frames && masterNow_ != target; ++i) {
            masterNow_ = masterNow_ < target ? std::min(target, masterNow_ + kStep) : std::max(target, masterNow_ - kStep);
            out[2 * i] *= masterNow_;
            out[2 * i + 1] *= masterNow_;
        }
    }
    if (masterNow_ != 1.0f) {
        const float g = masterNow_;
        for (std::size_t k = 2 * i; k < 2 * frames; ++k) out[k] *= g;
    }
    // Nothing above full scale and nothing that is not a number reaches the output: a
    // broken source or a sum of loud ones is clipped here, not in the sound system. The
    // look is one pass without branches; the repair runs only when it finds something.
    // (As integers, |x| of a float orders as the float does, and every NaN and infinity
    // is above 1.0f's pattern.)
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < frames * kChannels; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, &out[k], sizeof bits);
        largest = std::max(largest, bits & 0x7fffffffu);
    }
    if (largest > 0x3f800000u) {
        for (std::size_t k = 0; k < frames * kChannels; ++k) {
            const float x = out[k];
            if (!(std::fabs(x) <= 1.0f)) out[k] = std::isfinite(x) ? std::copysign(1.0f, x) : 0.0f;
        }
    }
    // Only the last kTapFrames frames of a long buffer can ever be read; they go in at
    // most two runs of the tap.
    const std::uint64_t w = tapWritten_.load(std::memory_order_relaxed);
    const std::size_t skip = frames > kTapFrames ? frames - kTapFrames : 0;
    std::size_t at = static_cast<std::size_t>((w + skip) % kTapFrames) * kChannels;
    for (std::size_t k = 2 * skip; k < 2 * frames;) {
        const std::size_t run = std::min(2 * frames - k, tap_.size() - at);
        for (std::size_t j = 0; j < run; ++j) tap_[at + j].store(out[k + j], std::memory_order_relaxed);
        k += run;
        at = (at + run) % tap_.size();
    }
    tapWritten_.store(w + frames, std::memory_order_release);
}

std::size_t Mixer::recentOutput(float* out, std::size_t frames) const {
    const std::uint64_t w = tapWritten_.load(std::memory_order_acquire);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({w, frames, kTapFrames}));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((w - n + i) % kTapFrames) * kChannels;
        out[2 * i] = tap_[at].load(std::memory_order_relaxed);
        out[2 * i + 1] = tap_[at + 1].load(std::memory_order_relaxed);
    }
    return n;
}

}  // namespace zet::audio
