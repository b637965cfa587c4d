// The program's output, chosen from the environment:
// - ZET_AUDIO=pipewire: the native PipeWire stream (SDL if no server answers);
// - ZET_AUDIO=sdl: SDL alone;
// - otherwise, when SDL_AUDIODRIVER is set (as the tests do with "dummy" and "disk"): SDL,
//   with the driver it names, so that a server that happens to run is not used by accident;
// - otherwise PipeWire whenever a server answers, SDL for everything else.
// When nothing opens at all, SDL's silent "dummy" driver plays in real time.
#pragma once

#include <memory>

#include "AudioSink.h"

namespace zet::audio {

std::unique_ptr<AudioSink> makeSystemOutput();

}  // namespace zet::audio
