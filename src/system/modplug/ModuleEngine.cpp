#include "ModuleEngine.h"

#include "OpenMptEngine.h"
#include "XmpEngine.h"

namespace zet::modplug {

std::unique_ptr<ModuleEngine> loadModuleEngine(const void* data, std::size_t size, bool loop) {
    if (data == nullptr || size == 0) return nullptr;
    if (auto engine = loadOpenMpt(data, size, loop)) return engine;
    return loadXmp(data, size, loop);
}

}  // namespace zet::modplug
