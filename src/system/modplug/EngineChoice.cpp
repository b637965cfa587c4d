#include "EngineChoice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "OpenMptEngine.h"
#include "XmpEngine.h"

namespace zet::modplug {

bool medHasSynthSounds(const void* data, std::size_t size) {
    const auto* d = static_cast<const unsigned char*>(data);
    if (d == nullptr || size < 52 || std::memcmp(d, "MMD", 3) != 0 || d[3] < '0' || d[3] > '3') return false;
    auto be16 = [d](std::size_t at) { return static_cast<std::int16_t>((d[at] << 8) | d[at + 1]); };
    auto be32 = [d](std::size_t at) {
        return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
    };
    // Every offset read from the file is checked as a 64-bit sum against the size: nothing is
    // ever subtracted from the size, so no small file and no huge offset can wrap a check.
    auto fits = [size](std::uint64_t at, std::uint64_t bytes) { return at + bytes <= size; };
    // The song's header holds the instrument count at byte 787; the module's header points
    // at the table of instruments, each of which starts with its length and its type.
    const std::uint32_t song = be32(8), instruments = be32(24);
    if (song == 0 || !fits(song, 788) || instruments == 0 || !fits(instruments, 4)) return false;
    const int count = std::min<int>(d[std::size_t{song} + 787], 63);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t slot = std::uint64_t{instruments} + 4u * static_cast<std::uint64_t>(i);
        if (!fits(slot, 4)) break;
        const std::uint32_t at = be32(static_cast<std::size_t>(slot));
        if (at == 0 || !fits(at, 6)) continue;
        const std::int16_t type = be16(at + 4);
        if (type == -1 || type == -2) return true;  // synth, hybrid
    }
    return false;
}

std::unique_ptr<ModuleEngine> loadModuleHere(const void* data, std::size_t size, bool loop, EngineSet engines,
                                             std::string* reason) {
    // A refusal that found the module but nothing to play in it says so, whichever library
    // read it; otherwise the module is not one.
    std::string fromXmp, fromOpenMpt;
    const auto refused = [&]() -> std::unique_ptr<ModuleEngine> {
        if (reason) *reason = fromOpenMpt == kNoNotesReason || fromXmp == kNoNotesReason ? kNoNotesReason : "not a module";
        return nullptr;
    };
    if (data == nullptr || size == 0) return refused();
    const bool useXmp = engines != EngineSet::openMptOnly, useOpenMpt = engines != EngineSet::xmpOnly;
    const bool xmpFirst = useXmp && medHasSynthSounds(data, size);
    if (xmpFirst) {
        if (auto engine = loadXmp(data, size, loop, &fromXmp)) return engine;
    }
    if (useOpenMpt) {
        if (auto engine = loadOpenMpt(data, size, loop, &fromOpenMpt)) return engine;
    }
    if (useXmp && !xmpFirst) {
        if (auto engine = loadXmp(data, size, loop, &fromXmp)) return engine;
    }
    return refused();
}

}  // namespace zet::modplug
