// The title of a file by its kind, and the title of a module through the module engines.
#include <fstream>
#include <iterator>

#include "ModuleEngine.h"
#include "Titles.h"

namespace zet::tags {

std::string moduleTitle(const std::string& path) {
    // Modules are small; a file larger than this is no module worth probing for a title.
    constexpr std::streamoff kMaxBytes = 64 << 20;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxBytes) return {};
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(data.data(), size)) return {};
    try {
        auto engine = modplug::loadModuleEngine(data.data(), data.size(), false);
        return engine ? trimTitle(toUtf8(engine->title())) : std::string();
    } catch (...) {
        return {};
    }
}

std::string readTitle(const std::string& path) {
    const std::string ext = lowerExt(path);
    if (ext == "mid" || ext == "midi" || ext == "rmi") return midiTitleOfFile(path);
    if (ext == "mp3" || ext == "mp2" || ext == "mp1" || ext == "wav") return tagTitle(path);
    return moduleTitle(path);
}

}  // namespace zet::tags
