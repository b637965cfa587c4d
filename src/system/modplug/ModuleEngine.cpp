/*
 * Chooses an engine for a module in memory: empty input is refused with a reason, libopenmpt is
 * tried first, and libxmp in the helper takes what it refuses.
 */
#include "ModuleEngine.h"

#include "OpenMptEngine.h"
#include "XmpChild.h"

namespace zet::modplug {

std::unique_ptr<ModuleEngine> loadModuleEngine(const void* data, std::size_t size, bool loop, std::string* reason) {
    if (data == nullptr || size == 0) {
        if (reason) *reason = "the file is empty";
        return nullptr;
    }
    // No reason is passed here, so when both libraries refuse, the reason given is the one from
    // loadXmpInChild.
    if (auto engine = loadOpenMpt(data, size, loop)) return engine;
    return loadXmpInChild(data, size, loop, reason);
}

}  // namespace zet::modplug
