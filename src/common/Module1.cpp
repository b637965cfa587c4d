#include "Module1.h"

#include <algorithm>
#include <array>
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

namespace {
constexpr std::array<std::string_view, 6> kMciKinds{"MP3", "WAV", "MID", "MIDI", "MP2", "MP1"};
constexpr std::array<std::string_view, 20> kModKinds{
    "MOD", "S3M", "IT",  "XM",  "669", "AMF", "AMS", "DBM", "DSM", "FAR",
    "MED", "MDL", "MTM", "NST", "OKT", "PTM", "STM", "ULT", "UMX", "WOW"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, const std::string& ext) {
    return std::find(set.begin(), set.end(), ext) != set.end();
}
}  // namespace

bool isMciKind(std::string_view path) { return contains(kMciKinds, upperExt(path)); }
bool isModKind(std::string_view path) { return contains(kModKinds, upperExt(path)); }

}  // namespace Module1
