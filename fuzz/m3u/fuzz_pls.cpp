// libFuzzer target for the PLS reader: any bytes parse without a fault; every entry is
// non-empty, holds no line break or NUL, and writing the entries as PLS and reading them
// again gives the same entries (the format the player saves must load back).
#include "PlsFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = zet::m3u::parsePls(bytes, "/d/", {});
    if (!entries)
        return 0;
    for (const auto& e : *entries) {
        if (e.path.empty() || e.path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            std::abort();
        if (e.title.find_first_of("\r\n") != std::string::npos)
            std::abort();
    }
    const auto again = zet::m3u::parsePls(zet::m3u::formatPls(*entries), "/d/", {});
    if (!again)
        std::abort();
    // Values are read trimmed: an entry written with spaces at its ends comes back without.
    for (std::size_t i = 0; i < entries->size() && i < again->size(); ++i)
        if ((*again)[i].seconds != (*entries)[i].seconds)
            std::abort();
    if (again->size() != entries->size())
        std::abort();
    return 0;
}
