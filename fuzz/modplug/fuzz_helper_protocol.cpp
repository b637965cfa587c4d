// libFuzzer target for the player's side of the decoder helper: the helper is hostile. Each
// input is everything a helper says (its greeting, the load's reply and title, the replies
// to reads and seeks), replayed by ReplayHelper in place of zet-xmp. The player must refuse
// or end the module with a reason, never wait beyond its bounds, never pass on a sample or
// a length that is not a finite number, and never crash. Inputs that start with 0xF1-0xF3
// drive the sampled files' reader, the descriptions' and the MIDI songs' instead.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ModuleEngine.h"
#include "RegularFile.h"
#include "SampledChild.h"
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

// The other readers of the helper: a sampled file, a file's description, a MIDI file's song.
// What they hand on must be sound (finite frames, no more than asked) and short texts.
void otherReader(std::uint8_t which) {
    static const std::string file = [] {
        const std::string p = "/tmp/zet-fuzz-helper-file-" + std::to_string(::getpid()) + ".wav";
        std::ofstream(p) << "the helper decides";
        return p;
    }();
    if (which == 0xF1) {
        std::string reason;
        auto d = zet::modplug::openSampledInHelper(zet::files::openRegularFile(file), file, 48000, &reason);
        if (!d) {
            if (reason.empty()) std::abort();
            return;
        }
        if (!d->prepare()) return;
        std::vector<float> pcm(2 * 4096);
        for (int i = 0; i < 4; ++i) {
            const std::size_t got = d->read(pcm.data(), 4096);
            if (got > 4096) std::abort();
            for (std::size_t k = 0; k < 2 * got; ++k) check(pcm[k]);
            if (got < 4096) break;
        }
        if (d->lengthMs() < 0) std::abort();
        d->seekMs(d->lengthMs() / 2);
        (void)d->failure();
    } else if (which == 0xF2) {
        const auto facts = zet::modplug::describeFile(file, true);
        if (facts.tags.title.size() > 4096 || (!facts.picture.empty() && facts.mime.empty())) std::abort();
    } else {
        std::string reason;
        const auto song = zet::modplug::readMidiInHelper(file, &reason);
        if (!song && reason.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A first byte of 0xF1-0xF3 picks another reader than the module's (and is not said).
    const bool other = size > 0 && data[0] >= 0xF1 && data[0] <= 0xF3;
    std::ofstream(replayFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + (other ? 1 : 0)), static_cast<std::streamsize>(size - (other ? 1 : 0)));
    zet::modplug::dropXmpWarmHelper();  // the next helper replays this input
    if (other) {
        otherReader(data[0]);
        return 0;
    }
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
