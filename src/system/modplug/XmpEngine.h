// The libxmp engine behind ModuleEngine: the modules libopenmpt refuses, above all those
// packed by the packers of their time (libxmp's own depackers undo them) and the old MED
// formats (MED 2, 3 and 4).
#pragma once

#include <string>

#include "ModuleEngine.h"

namespace zet::modplug {

// Null when libxmp cannot load `data`, when cheap checks show the file is damaged, or when it
// loads and no pattern its orders play holds a note (`reason`, when given, then says
// kNoNotesReason).
std::unique_ptr<ModuleEngine> loadXmp(const void* data, std::size_t size, bool loop, std::string* reason);
inline std::unique_ptr<ModuleEngine> loadXmp(const void* data, std::size_t size, bool loop) {
    return loadXmp(data, size, loop, nullptr);
}

}  // namespace zet::modplug
