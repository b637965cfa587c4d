#include "SystemOutput.h"

#include <cstdlib>
#include <cstring>

#include "PipeWireBackend.h"
#include "SdlSink.h"

namespace zet::audio {

std::unique_ptr<AudioSink> makeSystemOutput() {
    // SDL 2's PulseAudio driver names the application but gives the stream no role and no
    // icon; libpulse takes them from the environment when SDL connects. Set once, at
    // start-up on the UI thread, and never over the user's own.
    ::setenv("PULSE_PROP", "media.role=music application.icon_name=org.zetmp3.Zet", 0);
    const char* chosen = std::getenv("ZET_AUDIO");
    const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
    const bool sdlOnly = (chosen && std::strcmp(chosen, "sdl") == 0) ||
                         (!(chosen && std::strcmp(chosen, "pipewire") == 0) && sdlDriver && *sdlDriver);
    std::vector<OutputLayer::Factory> choices;
    if (!sdlOnly) choices.push_back([] { return std::make_unique<PipeWireBackend>(); });
    choices.push_back([] { return std::make_unique<SdlBackend>(); });
    return std::make_unique<OutputLayer>(std::move(choices), [] { return std::make_unique<SdlBackend>("dummy"); });
}

}  // namespace zet::audio
