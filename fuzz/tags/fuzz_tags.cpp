// Arbitrary bytes as the title readers meet them: straight into the MIDI track-name
// reader, and as an MP3 or WAV file (the first byte picks which) through the tag reader.
#include <cstdint>
#include <string>

#include "SoundFixtures.h"
#include "Titles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zet::testing::TempDir dir;
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)zet::tags::midiTrackName(bytes);
    const char* const ext[] = {"mp3", "wav", "mp2", "mid", "flac", "ogg", "opus", "m4a"};
    const std::string path = dir.file(std::string("t.") + ext[data[0] % 8]);
    zet::testing::writeBytes(path, bytes);
    (void)zet::tags::readTitle(path);
    return 0;
}
