// Reads what the MIDI source needs from a Standard MIDI File before FluidSynth sees it:
// checks that the file is well formed, takes the SMF out of an RMI (RIFF "RMID") wrapper,
// and builds the tempo map that turns ticks into milliseconds (FluidSynth's player counts
// ticks; the sound device speaks milliseconds).
//
// Threads: plain data; built on the UI thread when a file is opened, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zet::audio {

class MidiFile {
public:
    // Null when `bytes` are not a well-formed SMF (format 0, 1 or 2) or an RMI holding one.
    static std::optional<MidiFile> parse(std::string_view bytes);

    // The SMF itself (without any RIFF wrapper), ready for fluid_player_add_mem.
    const std::string& smf() const { return smf_; }
    // Tick of the last track's end.
    std::int64_t endTick() const { return endTick_; }
    std::int64_t lengthMs() const { return msAtTick(endTick_); }
    // Milliseconds at `tick`, and the last tick at or before `ms` (both clamped to the file).
    std::int64_t msAtTick(std::int64_t tick) const;
    std::int64_t tickAtMs(std::int64_t ms) const;

private:
    struct Tempo {
        std::int64_t tick;
        std::int64_t usPerQuarter;
        double msAtTick;  // filled once the map is sorted
    };
    std::string smf_;
    std::int64_t endTick_ = 0;
    int ticksPerQuarter_ = 0;  // 0 for SMPTE time
    double smpteTicksPerSecond_ = 0;
    std::vector<Tempo> tempos_;  // sorted by tick, first at tick 0
};

}  // namespace zet::audio
