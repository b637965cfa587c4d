#include "SdlSink.h"

#include "LazyLibs.h"

#include <cstring>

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

}  // namespace

SdlBackend::~SdlBackend() {
    close();
    release();
}

bool SdlBackend::prepare(int& rate) {
    const SdlApi* sdl = sdlApi();
    if (!sdl) return false;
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
    // The mixer renders at `rate`; SDL converts if the device cannot take it.
    const SDL_AudioDeviceID id = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return false;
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
    // Read by SDL when it opens the next stream: the output reopens at every start.
    if (const SdlApi* sdl = sdlApi())
        sdl->SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, title.empty() ? "Zet MP3" : title.c_str(),
                                     SDL_HINT_OVERRIDE);
}

void SdlBackend::callback(void* self, std::uint8_t* stream, int len) {
    auto* sdl = static_cast<SdlBackend*>(self);
    const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * kChannels);
    // SDL 2 cannot tell its delay: the layer counts the buffer just asked for.
    sdl->layer_->pull(reinterpret_cast<float*>(stream), frames, 0);
}

SdlSink::SdlSink()
    : OutputLayer({[] { return std::make_unique<SdlBackend>(); }}, [] { return std::make_unique<SdlBackend>("dummy"); }) {}

}  // namespace zet::audio
