#include "SdlSink.h"

#include "LazyLibs.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace zet::audio {
namespace {

// A music player's buffer on the desktop's sound servers: at least 4096 frames at 48 kHz
// (85 ms), so that the server may run its graph in large, cheap cycles while we play. On
// other drivers about 21 ms, quick to answer a key.
int bufferFor(const char* driver, int rate) {
    const bool server = driver && (std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "pipewire") == 0);
    if (server) return rate > 64000 ? 8192 : 4096;
    return rate > 64000 ? 2048 : rate > 32000 ? 1024 : 512;
}

// SDL 2's status of an open device: SDL_AUDIO_STOPPED once the device went away. Taken from
// the SDL the player has loaded (read with atomics, safe in the callback).
using DeviceStatusFn = int (*)(std::uint32_t);
constexpr int kStatusStopped = 0;
DeviceStatusFn deviceStatus() {
    static const DeviceStatusFn fn = [] {
        for (const char* name : {"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so"})
            if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD))
                return reinterpret_cast<DeviceStatusFn>(::dlsym(lib, "SDL_GetAudioDeviceStatus"));
        return DeviceStatusFn{nullptr};
    }();
    return fn;
}

// ALSA prints its own errors (eight lines on a machine with no sound card) while SDL probes
// it; the layer says in one line what came of it. Set once, before SDL first loads ALSA.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void silenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;  // SDL will not find it either; kept loaded, as SDL would
        if (auto set = reinterpret_cast<int (*)(AlsaErrorHandler)>(::dlsym(lib, "snd_lib_error_set_handler")))
            set(&quietAlsa);
    });
}

}  // namespace

SdlBackend::~SdlBackend() {
    close();
    release();
}

bool SdlBackend::prepare(int& rate) {
    const SdlApi* sdl = sdlApi();
    if (!sdl) return false;
    if (driver_ != "dummy" && driver_ != "disk") silenceAlsa();
    // SDL would otherwise take SIGINT and SIGTERM for quit events that nothing reads, and
    // the player could no longer be ended by a signal; the player handles them itself.
    sdl->SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    sdl->SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Zet MP3", SDL_HINT_OVERRIDE);
    sdl->SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "Music", SDL_HINT_OVERRIDE);
    if (!driver_.empty()) sdl->SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver_.c_str(), SDL_HINT_OVERRIDE);
    audioInit_ = sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!driver_.empty()) sdl->SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (!audioInit_) return false;
    SDL_AudioSpec preferred{};
    if (rate <= 0 && sdl->SDL_GetDefaultAudioInfo && sdl->SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0 &&
        preferred.freq > 0)
        rate = preferred.freq;
    if (rate <= 0) rate = 48000;
    const char* current = sdl->SDL_GetCurrentAudioDriver();
    keepOpen_ = current && std::strcmp(current, "disk") == 0;
    return true;
}

bool SdlBackend::open(int rate, OutputLayer& layer, int& bufferFrames) {
    if (!audioInit_) return false;
    const SdlApi* sdl = sdlApi();
    layer_ = &layer;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = static_cast<Uint16>(bufferFor(sdl->SDL_GetCurrentAudioDriver(), rate));
    want.callback = &SdlBackend::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    sdl->SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, title_.empty() ? "Zet MP3" : title_.c_str(),
                                 SDL_HINT_OVERRIDE);
    // The mixer renders at `rate`; SDL converts if the device cannot take it.
    const SDL_AudioDeviceID id = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return false;
    lostSent_.store(false, std::memory_order_relaxed);
    device_ = id;
    bufferFrames = have.samples;
    return true;
}

void SdlBackend::start() {
    if (device_) sdlApi()->SDL_PauseAudioDevice(device_, 0);
}

void SdlBackend::stop() {
    // SDL_PauseAudioDevice waits for a callback under way (SDL locks the device).
    if (device_) sdlApi()->SDL_PauseAudioDevice(device_, 1);
}

void SdlBackend::close() {
    if (device_) sdlApi()->SDL_CloseAudioDevice(device_);  // returns once the callback has finished for good
    device_ = 0;
}

void SdlBackend::release() {
    if (audioInit_) sdlApi()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInit_ = false;
}

void SdlBackend::setMediaTitle(const std::string& title, const std::string& /*artist*/) {
    // SDL reads the stream's name when it opens a stream (the output reopens at every start),
    // and its hints are not safe to set while its audio thread runs: kept for the next open.
    title_ = title;
}

std::string SdlBackend::where() const {
    const char* driver = audioInit_ ? sdlApi()->SDL_GetCurrentAudioDriver() : nullptr;
    return std::string("SDL's ") + (driver ? driver : "output");
}

void SdlBackend::callback(void* self, std::uint8_t* stream, int len) {
    auto* sdl = static_cast<SdlBackend*>(self);
    const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * kChannels);
    // A device that went away is still called back, in real time, into nothing: the place
    // is held and the layer told once.
    if (const DeviceStatusFn status = deviceStatus(); status && status(sdl->device_) == kStatusStopped) {
        std::memset(stream, 0, static_cast<std::size_t>(len));
        if (!sdl->lostSent_.exchange(true, std::memory_order_relaxed)) sdl->layer_->lost(false);
        return;
    }
    // SDL 2 cannot tell its delay: the layer counts the buffer just asked for.
    sdl->layer_->pull(reinterpret_cast<float*>(stream), frames, 0);
}

SdlSink::SdlSink()
    : OutputLayer({[] { return std::make_unique<SdlBackend>(); }}, [] { return std::make_unique<SdlBackend>("dummy"); }) {}

}  // namespace zet::audio
