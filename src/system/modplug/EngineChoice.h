// Which library loads a module, in the process that hosts both (the helper zet-xmp; the
// benchmarks and fuzzers too): libopenmpt first, as the most accurate renderer, and libxmp
// for what it refuses; libxmp first for OctaMED synth sounds, which libopenmpt plays silent.
//
// Threads: any thread; the engine returned is then used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ModuleEngine.h"

namespace zet::modplug {

enum class EngineSet { any, openMptOnly, xmpOnly };

// Null when no library of `engines` loads `data`; `reason` then says why (kNoNotesReason
// when one loaded it and found nothing to play, otherwise "not a module").
std::unique_ptr<ModuleEngine> loadModuleHere(const void* data, std::size_t size, bool loop, EngineSet engines,
                                             std::string* reason);

}  // namespace zet::modplug
