#include "SdlSink.h"

#include "LazyLibs.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zet::audio {
namespace {

constexpr int kDefaultRate = 48000;
// How long the control thread waits for the voices to read ahead before it starts the
// device anyway (a source on a slow disk then counts its underruns).
constexpr auto kPrefillLimit = std::chrono::milliseconds(200);

}  // namespace

SdlSink::~SdlSink() { stop(); }

std::uint64_t SdlSink::underrunFrames() const { return mixer_ ? mixer_->underrunFrames() : 0; }

bool SdlSink::openDevice(bool allowRateChange) {
    SDL_AudioSpec want{};
    want.freq = rate_;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    // About 21 ms a buffer (SDL wants a power of two): few wakeups, and still quick to
    // answer a key.
    want.samples = rate_ > 64000 ? 2048 : rate_ > 32000 ? 1024 : 512;
    want.callback = &SdlSink::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id =
        sdlApi()->SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowRateChange ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0);
    if (id == 0) return false;
    rate_ = have.freq;
    bufferFrames_ = have.samples;
    device_.store(id, std::memory_order_release);
    return true;
}

void SdlSink::closeDevice() {
    const std::uint32_t id = device_.exchange(0, std::memory_order_acq_rel);
    if (id != 0) sdlApi()->SDL_CloseAudioDevice(id);  // returns once the callback has finished for good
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
    rate_ = kDefaultRate;
    auto tryOpen = [&] {
        audioInit_ = sdlApi()->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!audioInit_) return false;
        SDL_AudioSpec preferred{};
        if (sdlApi()->SDL_GetDefaultAudioInfo && sdlApi()->SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0 &&
            preferred.freq > 0)
            rate_ = preferred.freq;
        if (openDevice(true)) return true;
        sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioInit_ = false;
        return false;
    };
    bool ok = tryOpen();
    if (!ok) {
        // Over any driver named in the environment: that one has just failed.
        sdlApi()->SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        ok = tryOpen();
        sdlApi()->SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        std::fprintf(stderr, "zet: no sound device found, playing silently\n");
    }
    if (!ok) return false;
    const char* driver = sdlApi()->SDL_GetCurrentAudioDriver();
    keepOpen_ = driver && std::strcmp(driver, "disk") == 0;
    // Opened only to learn the device's rate: it starts when something wants to play.
    if (!keepOpen_) closeDevice();
    mixer_ = &mixer;
    mixer.setSampleRate(rate_);
    mixer.setWakeHandler([this] { wake(); });
    quit_ = false;
    control_ = std::thread(&SdlSink::control, this);
    return true;
}

void SdlSink::stop() {
    if (!mixer_) return;
    quit_.store(true, std::memory_order_release);
    controlWake_.post();
    if (control_.joinable()) control_.join();
    closeDevice();
    if (audioInit_) sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInit_ = false;
    mixer_->setWakeHandler(nullptr);
    mixer_ = nullptr;
}

void SdlSink::wake() {
    wakeEpoch_.fetch_add(1, std::memory_order_seq_cst);
    controlWake_.post();
}

void SdlSink::control() {
    std::uint64_t handledWake = 0;
    std::uint64_t reportedBursts = 0;
    bool running = false;  // the device is open and unpaused
    while (true) {
        controlWake_.wait();
        if (quit_.load(std::memory_order_acquire)) break;

        const std::uint64_t bursts = burstsEnded_.load(std::memory_order_acquire);
        if (bursts != reportedBursts) {
            reportedBursts = bursts;
            std::fprintf(stderr, "zet: sound output ran short by %llu frames\n",
                         static_cast<unsigned long long>(lastBurstFrames_.load(std::memory_order_relaxed)));
        }

        const std::uint64_t want = wakeEpoch_.load(std::memory_order_seq_cst);
        if (want != handledWake) {
            handledWake = want;
            if (!running) {
                if (device_.load(std::memory_order_acquire) == 0 && !openDevice(false)) continue;
                // The callback is not running: its flags are ours to reset.
                idleSent_ = false;
                burstFrames_ = 0;
                mixer_->waitReady(static_cast<std::size_t>(bufferFrames_), kPrefillLimit);
                sdlApi()->SDL_PauseAudioDevice(device_.load(std::memory_order_acquire), 0);
                running = true;
            }
            continue;
        }
        if (running && idleEpoch_.load(std::memory_order_seq_cst) == want) {
            // Nothing has wanted to play since the callback found everything silent.
            if (keepOpen_) sdlApi()->SDL_PauseAudioDevice(device_.load(std::memory_order_acquire), 1);
            else closeDevice();
            running = false;
        }
    }
}

void SdlSink::callback(void* self, std::uint8_t* stream, int len) {
    auto* sink = static_cast<SdlSink*>(self);
    auto* out = reinterpret_cast<float*>(stream);
    const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * kChannels);
    const std::uint64_t epoch = sink->wakeEpoch_.load(std::memory_order_seq_cst);
    const std::uint64_t before = sink->mixer_->underrunFrames();
    const bool sounding = sink->mixer_->render(out, frames);
    const std::uint64_t short_ = sink->mixer_->underrunFrames() - before;
    // Posting to a semaphore never blocks.
    if (short_ > 0) {
        sink->burstFrames_ += short_;
    } else if (sink->burstFrames_ > 0) {
        sink->lastBurstFrames_.store(sink->burstFrames_, std::memory_order_relaxed);
        sink->burstsEnded_.fetch_add(1, std::memory_order_release);
        sink->burstFrames_ = 0;
        sink->controlWake_.post();
    }
    if (sounding) {
        sink->idleSent_ = false;
    } else if (!sink->idleSent_) {
        sink->idleSent_ = true;
        sink->idleEpoch_.store(epoch, std::memory_order_seq_cst);
        sink->controlWake_.post();
    }
}

}  // namespace zet::audio
