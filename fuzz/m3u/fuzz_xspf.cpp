// libFuzzer target for the XSPF reader: any bytes parse without a fault and in bounded time
// (no entity is ever expanded); every entry is a stream address as written or a path with no
// NUL, and a refusal always says why.
#include "XspfFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto entries = zet::m3u::parseXspf(bytes, "/d/", &reason);
    if (!entries) {
        if (reason.empty())
            std::abort();
        return 0;
    }
    for (const auto& e : *entries) {
        if (e.path.empty() || e.path.find('\0') != std::string::npos)
            std::abort();
        if (e.path[0] != '/' && e.path.rfind("http", 0) != 0)
            std::abort();
    }
    return 0;
}
