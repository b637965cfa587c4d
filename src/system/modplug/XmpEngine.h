// The libxmp engine behind ModuleEngine: the modules libopenmpt refuses, above all those
// packed by the packers of their time (libxmp's own depackers undo them) and the old MED
// formats (MED 2, 3 and 4).
#pragma once

#include "ModuleEngine.h"

namespace zet::modplug {

// Null when libxmp cannot load `data`, or when cheap checks show the file is damaged.
std::unique_ptr<ModuleEngine> loadXmp(const void* data, std::size_t size, bool loop);

}  // namespace zet::modplug
