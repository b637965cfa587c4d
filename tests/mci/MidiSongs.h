// Longer MIDI songs for benchmarks: a General MIDI band, and a song that changes every
// channel's instrument every bar (which makes a synthesiser load presets all the time).
#pragma once

#include <initializer_list>
#include <string>

#include "SoundFixtures.h"

namespace zet::testing {

inline std::string ev(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// `seconds` of a General MIDI band at 120 beats a minute: eight instruments playing
// eighths and a drum kit.
inline std::string gmSong(int seconds) {
    const int programs[] = {0, 33, 48, 61, 25, 16, 73, 89};
    std::string t = varlen(0) + ev({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    for (int ch = 0; ch < 8; ++ch) t += varlen(0) + ev({0xC0 | ch, programs[ch]});
    for (int s = 0; s < seconds * 4; ++s) {
        for (int ch = 0; ch < 8; ++ch) t += varlen(0) + ev({0x90 | ch, 40 + ch * 5 + s % 7, 80});
        t += varlen(0) + ev({0x99, s % 2 ? 38 : 36, 100}) + varlen(0) + ev({0x99, 42, 70});
        for (int ch = 0; ch < 8; ++ch) t += varlen(ch == 0 ? 240 : 0) + ev({0x80 | ch, 40 + ch * 5 + s % 7, 0});
    }
    return smfWithTrack(t + varlen(0) + ev({0xFF, 0x2F, 0}));
}

// Every bar a new instrument on each of 15 channels (some through bank 8) and a new kit.
inline std::string manyPrograms(int seconds) {
    std::string t;
    for (int bar = 0; bar < seconds / 2; ++bar) {
        for (int ch = 0; ch < 16; ++ch) {
            if (ch == 9) {
                t += varlen(0) + ev({0xC9, (bar % 4) * 8});
                continue;
            }
            t += varlen(0) + ev({0xB0 | ch, 0, (bar + ch) % 3 == 0 ? 8 : 0}) + varlen(0) +
                 ev({0xC0 | ch, (bar * 16 + ch * 5) % 128});
        }
        for (int beat = 0; beat < 4; ++beat) {
            for (int ch = 0; ch < 16; ++ch) t += varlen(0) + ev({0x90 | ch, ch == 9 ? 36 + beat : 48 + ch, 90});
            for (int ch = 0; ch < 16; ++ch) t += varlen(ch == 0 ? 480 : 0) + ev({0x80 | ch, ch == 9 ? 36 + beat : 48 + ch, 0});
        }
    }
    return smfWithTrack(t + varlen(0) + ev({0xFF, 0x2F, 0}));
}

}  // namespace zet::testing
