#include "Module1.h"

#include "SoundKinds.h"

#include <algorithm>
#include <cctype>

namespace Module1 {

void handleError() {}

std::string trimAtNul(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

std::string fileExt(std::string_view path) {
    // From the end to the first '.', stopping at a separator.
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return std::string(path.substr(i + 1));
        if (path[i] == '\\' || path[i] == '/') break;
    }
    return {};
}

std::string upperExt(std::string_view path) {
    std::string ext = fileExt(path);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return ext;
}

// Both read the player's one table of file kinds.
bool isMciKind(std::string_view path) {
    const auto engine = zet::kinds::engineOf(path);
    return engine == zet::kinds::Engine::Sampled || engine == zet::kinds::Engine::Midi;
}
bool isModKind(std::string_view path) { return zet::kinds::engineOf(path) == zet::kinds::Engine::Module; }

}  // namespace Module1
