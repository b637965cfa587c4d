#include "ModuleEngine.h"

#include "OpenMptEngine.h"

namespace zet::modplug {

std::unique_ptr<ModuleEngine> loadModuleEngine(const void* data, std::size_t size, bool loop) {
    if (data == nullptr || size == 0) return nullptr;
    return loadOpenMpt(data, size, loop);
}

}  // namespace zet::modplug
