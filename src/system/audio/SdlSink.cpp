#include "SdlSink.h"

#include "LazyLibs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zet::audio {
namespace {

constexpr int kDefaultRate = 48000;
constexpr int kAheadMs = 50;    // how much the render thread keeps ready
constexpr std::size_t kBlockFrames = 256;

std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

SdlSink::~SdlSink() { stop(); }

bool SdlSink::openDevice() {
    SDL_AudioSpec preferred{};
    int rate = kDefaultRate;
    if (sdlApi()->SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0 && preferred.freq > 0) rate = preferred.freq;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    // About 10 ms a buffer (SDL wants a power of two): 512 frames at 44.1/48 kHz.
    want.samples = rate > 64000 ? 1024 : rate > 32000 ? 512 : 256;
    want.callback = &SdlSink::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = sdlApi()->SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) return false;
    rate_ = have.freq;
    return true;
}

bool SdlSink::start(Mixer& mixer) {
    if (mixer_) return true;
    if (!sdlApi()) {
        std::fprintf(stderr, "zet: no sound library found, playing nothing\n");
        return false;
    }
    // SDL would otherwise take SIGINT and SIGTERM for quit events that nothing reads, and
    // the player could no longer be ended by a signal; the player handles them itself.
    sdlApi()->SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    bool ok = sdlApi()->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    audioInit_ = ok;
    if (ok) ok = openDevice();
    if (!ok) {
        if (audioInit_) sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioInit_ = false;
        // Over any driver named in the environment: that one has just failed.
        sdlApi()->SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        ok = sdlApi()->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        audioInit_ = ok;
        if (ok) ok = openDevice();
        sdlApi()->SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        std::fprintf(stderr, "zet: no sound device found, playing silently\n");
    }
    if (!ok) {
        if (audioInit_) sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioInit_ = false;
        return false;
    }
    mixer_ = &mixer;
    mixer.setSampleRate(rate_);
    aheadFrames_ = static_cast<std::size_t>(rate_) * kAheadMs / 1000;
    ringFrames_ = powerOfTwoAtLeast(aheadFrames_ + kBlockFrames + 1);
    ring_.assign(ringFrames_ * kChannels, 0.0f);
    written_ = 0;
    read_ = 0;
    running_ = true;
    renderThread_ = std::thread(&SdlSink::renderLoop, this);
    sdlApi()->SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSink::stop() {
    if (!mixer_) return;
    sdlApi()->SDL_CloseAudioDevice(device_);  // returns once the callback has finished for good
    device_ = 0;
    running_ = false;
    wake_.notify_all();
    if (renderThread_.joinable()) renderThread_.join();
    if (audioInit_) sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInit_ = false;
    mixer_ = nullptr;
}

void SdlSink::renderLoop() {
    std::vector<float> block(kBlockFrames * kChannels);
    while (running_.load(std::memory_order_relaxed)) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::uint64_t fill = w - read_.load(std::memory_order_acquire);
        if (fill + kBlockFrames > aheadFrames_) {
            std::unique_lock lk(wakeMutex_);
            wake_.wait_for(lk, std::chrono::milliseconds(2));
            continue;
        }
        mixer_->render(block.data(), kBlockFrames);
        for (std::size_t i = 0; i < kBlockFrames; ++i) {
            const std::size_t at = static_cast<std::size_t>((w + i) & (ringFrames_ - 1)) * kChannels;
            ring_[at] = block[i * kChannels];
            ring_[at + 1] = block[i * kChannels + 1];
        }
        written_.store(w + kBlockFrames, std::memory_order_release);
    }
}

void SdlSink::callback(void* self, std::uint8_t* stream, int len) {
    auto* sink = static_cast<SdlSink*>(self);
    auto* out = reinterpret_cast<float*>(stream);
    const std::size_t want = static_cast<std::size_t>(len) / (sizeof(float) * kChannels);
    const std::uint64_t r = sink->read_.load(std::memory_order_relaxed);
    const std::uint64_t avail = sink->written_.load(std::memory_order_acquire) - r;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(avail, want));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((r + i) & (sink->ringFrames_ - 1)) * kChannels;
        out[i * kChannels] = sink->ring_[at];
        out[i * kChannels + 1] = sink->ring_[at + 1];
    }
    if (n < want) {
        std::memset(out + n * kChannels, 0, (want - n) * kChannels * sizeof(float));
        sink->underrun_.fetch_add(want - n, std::memory_order_relaxed);
    }
    sink->read_.store(r + n, std::memory_order_release);
    // Waking the render thread never blocks: notify takes no lock.
    sink->wake_.notify_one();
}

}  // namespace zet::audio
