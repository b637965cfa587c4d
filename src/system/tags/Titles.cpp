// The title of a file by its kind, and the title of a module through the module engines.
#include "ModuleEngine.h"
#include "RegularFile.h"
#include "SoundKinds.h"
#include "Titles.h"

namespace zet::tags {

std::string moduleTitle(const std::string& path) {
    // Modules are small; a file larger than this is no module worth probing for a title.
    constexpr std::size_t kMaxBytes = 64 << 20;
    std::string data;
    if (!files::readFileHead(path, kMaxBytes + 1, data) || data.empty() || data.size() > kMaxBytes) return {};
    try {
        auto engine = modplug::loadModuleEngine(data.data(), data.size(), false);
        return engine ? trimTitle(toUtf8(engine->title())) : std::string();
    } catch (...) {
        return {};
    }
}

std::string readTitle(const std::string& path) {
    switch (kinds::engineOf(path)) {
        case kinds::Engine::Midi: return midiTitleOfFile(path);
        case kinds::Engine::Sampled: return tagTitle(path);
        case kinds::Engine::Module: return moduleTitle(path);
        default: return {};
    }
}

}  // namespace zet::tags
