// Arbitrary bytes opened as each kind of file the device plays: the first byte picks the
// extension, the rest is the file. Its title is read first, as the display reads it (tags,
// MIDI track name); whatever opens is played, seeked and played to its end.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "MciDevice.h"
#include "SampledDecoder.h"
#include "SoundFixtures.h"
#include "Titles.h"

namespace {

struct Rig {
    zet::testing::TempDir dir;
    zet::audio::AudioOutput output{std::make_unique<zet::audio::CaptureSink>(48000)};
    zet::mci::MciDevice device{output};
    std::string reply;
    int send(const std::string& c) { return device.mciSendString(c, reply, 255); }
};

const char* const kExt[] = {"wav", "mp3", "mp2", "mp1", "mid", "midi", "rmi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size < 1) return 0;
    const std::string path = rig.dir.file(std::string("f.") + kExt[data[0] % std::size(kExt)]);
    zet::testing::writeBytes(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // A damaged tag gives no title (or a partial one), never a crash, and never stops the
    // file from playing below.
    (void)zet::tags::tagTitle(path);
    (void)zet::tags::midiTitleOfFile(path);
    if (rig.send("open \"" + path + "\" alias a") != 0) {
        zet::audio::waitForSampledScans();
        if (rig.send("status a mode") == 0) __builtin_trap();  // a failed open leaves nothing open
        return 0;
    }
    auto& sink = static_cast<zet::audio::CaptureSink&>(rig.output.sink());
    rig.send("status a length");
    const long length = std::stol(rig.reply.c_str());
    if (length <= 0) __builtin_trap();
    rig.send("play a");
    for (int i = 0; i < 4; ++i) sink.pull(512);
    rig.send("seek a to " + std::to_string(length / 2));
    rig.send("play a");
    // Play on to the end, but never longer than a few seconds of sound.
    for (int i = 0; i < 400 && rig.send("status a mode") == 0 && rig.reply.compare(0, 7, "playing") == 0; ++i) {
        sink.pull(512);
        sink.clear();
    }
    rig.send("status a position");
    const long position = std::stol(rig.reply.c_str());
    // An MPEG file's length is a guess until its frame scan has read it through.
    rig.send("status a length");
    const long exact = std::stol(rig.reply.c_str());
    if (position < 0 || position > std::max(length, exact)) __builtin_trap();
    rig.send("close a");
    sink.clear();
    // No worker or scanner thread may still hold memory when libFuzzer counts what is left.
    rig.output.mixer().waitForWorkers();
    zet::audio::waitForSampledScans();
    return 0;
}
