// Arbitrary command strings: the parser, and the device running whatever parses (except
// open, which would read arbitrary paths) against a small open track.
#include <cstdint>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "MciCommand.h"
#include "MciDevice.h"
#include "SoundFixtures.h"

namespace {

struct Rig {
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output{std::make_unique<zet::audio::CaptureSink>(48000)};
    zet::mci::MciDevice device{output};
    std::string path = dir.file("a.wav");
    Rig() { zet::testing::writeWav(path, 44100, 1, 4410, zet::testing::tone(440, 44100)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    const std::string text(reinterpret_cast<const char*>(data), size);
    zet::mci::MciCommand cmd;
    const int rc = zet::mci::parseMciCommand(text, cmd);
    if (rc == zet::mci::kMciOk && cmd.verb == zet::mci::MciVerb::Open) {
        // The path is exactly what lies between the first quote and the last `" alias `.
        if (text.find(cmd.path) == std::string::npos || cmd.alias.empty()) __builtin_trap();
        return 0;
    }
    std::string reply;
    rig.device.mciSendString("open \"" + rig.path + "\" alias a", reply, 255);
    const int deviceRc = rig.device.mciSendString(text, reply, 255);
    if ((deviceRc == 0) != (rc == 0) && rc != 0) __builtin_trap();  // the device never accepts what does not parse
    auto& sink = static_cast<zet::audio::CaptureSink&>(rig.output.sink());
    sink.pull(256);
    sink.clear();
    return 0;
}
