// Which engine plays a track, as the controller and the window's face ask it: files by
// their kind (Module1.h), and internet radio addresses on the sound device, whatever their
// name ends in (".../live.mod" is a station too). A stream has no length, no seek and no
// gapless cue: it plays until it is stopped or its station stops.
//
// Threads: pure functions, any thread.
#pragma once

#include <string_view>

#include "Module1.h"
#include "StreamAddress.h"

namespace zet::playback {

inline bool isStream(std::string_view path) { return zet::files::isStreamAddress(path); }
inline bool onDevice(std::string_view path) { return isStream(path) || Module1::isMciKind(path); }
inline bool onModulePlayer(std::string_view path) { return !isStream(path) && Module1::isModKind(path); }

}  // namespace zet::playback
