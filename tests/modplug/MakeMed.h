// Builds small modules in the "MED3" format of MED 2.00 (Amiga, 1990) for the module
// tests, benchmarks and the fuzzer's seeds: a format libopenmpt does not read and libxmp
// does. Four channels, 64-row blocks, 8-bit samples, no effects; the song's speed is set
// in its header (ticks a row at 125 BPM, so a row lasts speed * 20 ms).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zet::testing {

struct MedSpec {
    int blocks = 1;           // blocks (patterns) played one after the other, 64 rows each
    int speed = 6;            // ticks a row, 1..10
    int samples = 1;          // 1..15
    int sampleBytes = 2048;   // looped when at most 65535, else played once
    int notesEvery = 0;       // > 0: a note on every channel every that many rows; else one
                              // note on row 0 of the first block
};

inline double medDurationMs(const MedSpec& s) { return s.blocks * 64 * s.speed * 20.0; }

inline std::vector<std::uint8_t> makeMed3(const MedSpec& s) {
    std::vector<std::uint8_t> m;
    auto put = [&](int b) { m.push_back(static_cast<std::uint8_t>(b)); };
    auto put16 = [&](int v) {  // big-endian
        put((v >> 8) & 0xff);
        put(v & 0xff);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<int>(v >> 16));
        put16(static_cast<int>(v & 0xffff));
    };
    // Instruments 1..samples (instrument 0 is never played); a mask bit an instrument,
    // the highest bit for instrument 0.
    std::uint32_t used = 0;
    for (int i = 1; i <= s.samples; ++i) used |= 0x80000000u >> i;
    const bool looped = s.sampleBytes <= 65535;

    put('M'); put('E'); put('D'); put(3);
    for (int i = 0; i < 32; ++i) put(0);  // instrument names, each ended by a zero
    put32(used);                            // volumes
    for (int i = 0; i < s.samples; ++i) put(64);
    put32(looped ? used : 0);               // loop starts
    for (int i = 0; looped && i < s.samples; ++i) put16(0);
    put32(looped ? used : 0);               // loop lengths
    for (int i = 0; looped && i < s.samples; ++i) put16(s.sampleBytes);
    put16(s.blocks);
    put16(s.blocks);                        // song length
    for (int i = 0; i < s.blocks; ++i) put(i);
    put16(s.speed);
    put(0);                                 // transpose
    put(0);                                 // flags
    put16(0);                               // sliding
    put32(0);                               // jumping mask
    for (int i = 0; i < 16; ++i) put(0);    // colours
    put32(0);                               // MIDI channels
    put32(0);                               // MIDI programs

    for (int b = 0; b < s.blocks; ++b) {
        // Rows that hold notes, one mask bit a row; per such row a nibble of channels
        // (the highest bit for channel 1) and per channel three nibbles: note, instrument.
        std::uint32_t lines[2] = {0, 0};
        std::vector<int> nibbles;
        for (int row = 0; row < 64; ++row) {
            int channels = 0;
            for (int ch = 0; ch < 4; ++ch) {
                const bool note = s.notesEvery > 0 ? row % s.notesEvery == 0 : (b == 0 && row == 0 && ch == 0);
                if (note) channels |= 8 >> ch;
            }
            if (channels == 0) continue;
            lines[row / 32] |= 0x80000000u >> (row % 32);
            nibbles.push_back(channels);
            for (int ch = 0; ch < 4; ++ch) {
                if ((channels & (8 >> ch)) == 0) continue;
                const int note = 13 + (row / std::max(s.notesEvery, 1) * 5 + ch * 7 + b) % 24;
                const int instrument = 1 + (row / std::max(s.notesEvery, 1) + ch + b) % s.samples;
                nibbles.push_back(note >> 4);
                nibbles.push_back(note & 0xf);
                nibbles.push_back(instrument);
            }
        }
        if (nibbles.size() % 2 != 0) nibbles.push_back(0);
        put(4);                   // tracks
        put(0x40 | 0x80);         // no effects in either half; row masks follow
        put16(static_cast<int>(nibbles.size() / 2));
        put32(lines[0]);
        put32(lines[1]);
        for (std::size_t i = 0; i < nibbles.size(); i += 2) put((nibbles[i] << 4) | nibbles[i + 1]);
    }

    put32(used);  // samples
    for (int i = 0; i < s.samples; ++i) {
        put32(static_cast<std::uint32_t>(s.sampleBytes));
        put16(0);  // an ordinary sample
        for (int j = 0; j < s.sampleBytes; ++j)
            put(static_cast<std::int8_t>(std::lround(100.0 * std::sin(j * (i + 1) * 6.283185307179586 / 64.0))));
    }
    return m;
}

}  // namespace zet::testing
