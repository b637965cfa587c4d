// libFuzzer target for the module engines: any bytes go to libopenmpt and to libxmp (each
// on its own, so that libxmp sees the files libopenmpt takes too), and whatever loads is
// rendered for half a second, sought to its middle, rendered at another rate and asked
// for its title. No engine may fault, hang or report a time off its own length.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "OpenMptEngine.h"
#include "XmpEngine.h"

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
    if (auto e = zet::modplug::loadOpenMpt(data, size, false)) exercise(*e);
    if (auto e = zet::modplug::loadXmp(data, size, false)) exercise(*e);
    return 0;
}
