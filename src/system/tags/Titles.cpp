// The title of a file by its kind, and the title of a module through the module engines, in
// their confined helper process (a load within its CPU budget: a file that makes a library
// spin gives no title, and costs the title reader a few seconds of the helper's time at most).
#include <cstdint>

#include "ModuleEngine.h"
#include "RegularFile.h"
#include "SoundKinds.h"
#include "Titles.h"
#include "XmpChild.h"

namespace zet::tags {

std::string moduleTitle(const std::string& path) {
    // Modules are small; a file larger than this is no module worth probing for a title.
    constexpr std::size_t kMaxBytes = 64 << 20;
    const files::UniqueFd fd = files::openRegularFile(path);
    const std::int64_t size = fd ? files::fileSize(fd.get()) : -1;
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxBytes) return {};
    try {
        auto engine = modplug::loadModuleFromFd(fd.get(), modplug::HelperLoad{});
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
