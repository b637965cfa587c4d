// The libopenmpt engine behind ModuleEngine.
#pragma once

#include "ModuleEngine.h"

namespace zet::modplug {

// Null when libopenmpt cannot load `data`.
std::unique_ptr<ModuleEngine> loadOpenMpt(const void* data, std::size_t size, bool loop);

}  // namespace zet::modplug
