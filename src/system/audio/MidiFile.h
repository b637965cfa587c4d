// Reads what the MIDI decoder needs from a Standard MIDI File before FluidSynth sees it:
// checks that the file is well formed, takes the SMF out of an RMI (RIFF "RMID") wrapper,
// builds the tempo map that turns ticks into milliseconds (FluidSynth's player counts
// ticks; the sound device speaks milliseconds), and lists the instruments the song plays,
// so that their samples can be loaded before the first frame.
//
// Threads: plain data; built on the UI thread when a file is opened, read-only afterwards.
// programs() is the one slow reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zet::audio {

class MidiFile {
public:
    // An instrument the song selects on a channel (0..15), as FluidSynth's default "gs" bank
    // style reads the file: the bank is the last bank select MSB (CC0) before the program
    // change; the LSB (CC32) does not change it; channel 10 (9 here) is the percussion
    // channel, always bank 128, deaf to bank selects. A channel that plays notes before any
    // program change plays program 0 of bank 0 (128 on the percussion channel).
    struct Program {
        int channel, bank, program;
        friend bool operator==(const Program&, const Program&) = default;
        friend auto operator<=>(const Program&, const Program&) = default;
    };
    static constexpr int kPercussionChannel = 9;
    static constexpr int kPercussionBank = 128;

    // Null when `bytes` are not a well-formed SMF (format 0, 1 or 2) or an RMI holding one.
    static std::optional<MidiFile> parse(std::string_view bytes);

    // The SMF itself (without any RIFF wrapper), ready for fluid_player_add_mem.
    const std::string& smf() const { return smf_; }
    // The song written anew in the plainest form: every channel message with its status
    // byte and data bytes of 7 bits, system-exclusive messages whole, tempo changes, an end
    // to each track; nothing else (names, texts, other meta events). What the decoder helper
    // sends the player, so that the synthesiser in the player reads only bytes written by us.
    std::string canonical() const;
    // Tick of the last track's end.
    std::int64_t endTick() const { return endTick_; }
    std::int64_t lengthMs() const { return msAtTick(endTick_); }
    // Milliseconds at `tick`, and the last tick at or before `ms` (both clamped to the file).
    std::int64_t msAtTick(std::int64_t tick) const;
    std::int64_t tickAtMs(std::int64_t ms) const;
    // Every (channel, bank, program) the song selects, sorted, each once. Walks the whole
    // song (milliseconds for a long one): for the worker thread, not the UI thread.
    std::vector<Program> programs() const;

private:
    struct Tempo {
        std::int64_t tick;
        std::int64_t usPerQuarter;
        double msAtTick;  // filled once the map is sorted
    };
    std::string smf_;
    std::uint32_t division_ = 0;  // the header's, as it stands
    std::int64_t endTick_ = 0;
    int ticksPerQuarter_ = 0;  // 0 for SMPTE time
    double smpteTicksPerSecond_ = 0;
    std::vector<Tempo> tempos_;  // sorted by tick, first at tick 0
    std::vector<std::pair<std::size_t, std::size_t>> tracks_;  // offset and length in smf_
    bool sequential_ = false;                                   // format 2: one track after another
};

}  // namespace zet::audio
