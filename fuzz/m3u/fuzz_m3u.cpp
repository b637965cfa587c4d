// libFuzzer target for the M3U reader: any bytes must parse without a fault, give entries
// that are valid UTF-8 with no line break or NUL when no file exists, and survive a
// save/load round trip, also when some entries name existing files: those keep their bytes
// as written, UTF-8 or not (the seeds hold Latin-1, Windows-1252 and mixed lines).
#include "M3uFile.h"
#include "StreamAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool validUtf8(std::string_view s)
{
    // Independent of the reader's own check: decode and re-validate code points.
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string dir = "/d/";
    const auto entries = zet::m3u::parsePlaylist(bytes, dir);
    for (const auto& e : entries) {
        // A stream address is kept as written, '\' and all.
        const std::string_view forbidden = zet::files::isStreamAddress(e) ? std::string_view("\r\n\0", 3)
                                                                           : std::string_view("\r\n\0\\", 4);
        if (e.empty() || e.find_first_of(forbidden) != std::string::npos || !validUtf8(e))
            std::abort();
    }
    // Everything the reader gives is absolute, so writing and reading it again is exact.
    if (zet::m3u::firstUnwritablePath(entries) || zet::m3u::parsePlaylist(zet::m3u::formatPlaylist(entries), dir) != entries)
        std::abort();

    // With a file system that has some of the names: entries with '\' are kept as written
    // exactly when it has them, and the round trip stays exact.
    const zet::m3u::PathExists someExist = [](const std::string& path) { return path.size() % 2 == 1; };
    const auto kept = zet::m3u::parsePlaylist(bytes, dir, someExist);
    if (kept.size() != entries.size())
        std::abort();
    for (const auto& e : kept) {
        if (e.find('\\') != std::string::npos && !someExist(e) && !zet::files::isStreamAddress(e))
            std::abort();
        // Bytes that are not UTF-8 stay only in the name of a file that is there.
        if (!validUtf8(e) && !someExist(e))
            std::abort();
    }
    if (zet::m3u::parsePlaylist(zet::m3u::formatPlaylist(kept), dir, someExist) != kept)
        std::abort();
    return 0;
}
