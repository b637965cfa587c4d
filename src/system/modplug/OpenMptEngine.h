// The libopenmpt engine behind ModuleEngine.
#pragma once

#include "ModuleEngine.h"

namespace zet::modplug {

// Null when libopenmpt cannot load `data`, or loads it and finds no note in the patterns its
// orders play (`reason`, when given, then says kNoNotesReason).
std::unique_ptr<ModuleEngine> loadOpenMpt(const void* data, std::size_t size, bool loop, std::string* reason);
inline std::unique_ptr<ModuleEngine> loadOpenMpt(const void* data, std::size_t size, bool loop) {
    return loadOpenMpt(data, size, loop, nullptr);
}

}  // namespace zet::modplug
