// Arbitrary bytes read as a MIDI file: whatever parses has a sane tempo map and lists
// only instruments a synth can select.
#include <cstdint>
#include <string_view>

#include "MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zet::audio::MidiFile;
    const auto file = MidiFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    const std::int64_t length = file->lengthMs();
    if (length <= 0 || file->tickAtMs(length) > file->endTick() || file->msAtTick(file->tickAtMs(length / 2)) > length / 2)
        __builtin_trap();
    const auto programs = file->programs();
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const auto& p = programs[i];
        const bool percussion = p.channel == MidiFile::kPercussionChannel;
        if (p.channel < 0 || p.channel > 15 || p.program < 0 || p.program > 127 || p.bank < 0 ||
            (percussion ? p.bank != MidiFile::kPercussionBank : p.bank > 127) || (i > 0 && !(programs[i - 1] < p)))
            __builtin_trap();
    }
    return 0;
}
