// libFuzzer target for the module engines as the player uses them: any bytes go to
// libopenmpt (in this process) and to libxmp (in its helper process, as the player runs
// it), each on its own so that libxmp sees the files libopenmpt takes too. Whatever loads is
// rendered for half a second, sought to its middle, rendered at another rate and asked for
// its title. No engine may fault, hang or report a time off its own length here; libxmp may
// crash in its helper, which then only refuses the file.
//
// The OctaMED check that picks the engine for a MED file is driven on the same bytes (its
// seeds include hostile headers: offsets near 2^32, files cut inside the song header).
//
// Each time libxmp takes a helper down, the target says so on standard error (the player's
// own process going on is the point). With ZET_XMP_CRASHERS set to a folder, every such
// input is kept there.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ModuleEngine.h"
#include "OpenMptEngine.h"
#include "XmpChild.h"

namespace {

void exercise(zet::modplug::ModuleEngine& e) {
    const double seconds = e.durationSeconds();
    if (!std::isfinite(seconds) || seconds < 0.0) std::abort();
    std::vector<float> buf(2 * 1024);
    for (int i = 0; i < 24; ++i)  // half a second
        if (e.read(48000, buf.data(), 1024) < 1024) break;
    const double landed = e.seekSeconds(seconds / 2);
    if (!std::isfinite(landed) || landed < 0.0 || landed > seconds + 1.0) std::abort();
    for (int i = 0; i < 4; ++i)
        if (e.read(44100, buf.data(), 1024) < 1024) break;
    for (float x : buf)
        if (!std::isfinite(x)) std::abort();
    (void)e.title();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zet::modplug::medHasSynthSounds(data, size);
    if (auto e = zet::modplug::loadOpenMpt(data, size, false)) exercise(*e);
    const auto before = zet::modplug::xmpChildCounts();
    if (auto e = zet::modplug::loadXmpInChild(data, size, false)) exercise(*e);
    const auto after = zet::modplug::xmpChildCounts();
    const auto downs = [](const zet::modplug::XmpChildCounts& c) { return c.crashed + c.timedOut + c.forbidden + c.overBudget; };
    if (downs(after) > downs(before)) {
        std::fprintf(stderr,
                     "libxmp took its helper down on this input (helpers: %d started, %d crashed, %d stopped answering, "
                     "%d left the sandbox, %d over budget)\n",
                     after.started, after.crashed, after.timedOut, after.forbidden, after.overBudget);
        if (const char* dir = std::getenv("ZET_XMP_CRASHERS")) {
            const std::string path = std::string(dir) + "/crash-" + std::to_string(downs(after));
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    return 0;
}
