// libFuzzer target for the player's side of the module helper: the helper is hostile. Each
// input is everything a helper says (its greeting, the load's reply and title, the replies
// to reads and seeks), replayed by ReplayHelper in place of zet-xmp. The player must refuse
// or end the module with a reason, never wait beyond its bounds, never pass on a sample or
// a length that is not a finite number, and never crash.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ModuleEngine.h"
#include "XmpChild.h"

namespace {

const std::string& replayFile() {
    static const std::string path = [] {
        const std::string p = "/tmp/zet-fuzz-helper-" + std::to_string(::getpid());
        ::setenv("ZET_REPLAY_FILE", p.c_str(), 1);
        zet::modplug::setXmpHelperPath(ZET_REPLAY_HELPER);
        return p;
    }();
    return path;
}

void check(float x) {
    if (!std::isfinite(x)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(replayFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    zet::modplug::dropXmpWarmHelper();  // the next helper replays this input
    const unsigned char module[] = "any bytes: the helper decides";
    std::string reason;
    auto e = zet::modplug::loadModuleEngine(module, sizeof module, false, &reason);
    if (!e) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const double seconds = e->durationSeconds();
    if (!std::isfinite(seconds) || seconds < 0.0) std::abort();
    std::vector<float> pcm(2 * 480);
    for (int i = 0; i < 8; ++i) {
        const std::size_t got = e->read(48000, pcm.data(), 480);
        if (got > 480) std::abort();
        for (std::size_t k = 0; k < 2 * got; ++k) check(pcm[k]);
        if (got < 480) break;
    }
    const double landed = e->seekSeconds(seconds / 2);
    if (!std::isfinite(landed) || landed < 0.0 || landed > seconds) std::abort();
    const std::size_t got = e->read(44100, pcm.data(), 480);
    for (std::size_t k = 0; k < 2 * got; ++k) check(pcm[k]);
    (void)e->title();
    (void)e->failure();
    return 0;
}
