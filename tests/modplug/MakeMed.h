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

// The OctaMED formats MMD0 to MMD3: one 64-row block of four tracks with a note on its
// first row, and `instruments` instruments, each an 8-bit looped sample, or (the first
// `synths` of them) a synth sound: a 32-byte square wave stepped through by the synth's
// own wave and volume tables, the sounds OctaMED made without samples.
inline std::vector<std::uint8_t> makeMmd(int version, int instruments = 1, int synths = 0) {
    std::vector<std::uint8_t> m(52 + 788, 0);
    auto at16 = [&](std::size_t at, int v) {
        m[at] = static_cast<std::uint8_t>((v >> 8) & 0xff);
        m[at + 1] = static_cast<std::uint8_t>(v & 0xff);
    };
    auto at32 = [&](std::size_t at, std::uint32_t v) {
        at16(at, static_cast<int>(v >> 16));
        at16(at + 2, static_cast<int>(v & 0xffff));
    };
    auto put = [&](int b) { m.push_back(static_cast<std::uint8_t>(b)); };
    auto put16 = [&](int v) {
        put((v >> 8) & 0xff);
        put(v & 0xff);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<int>(v >> 16));
        put16(static_cast<int>(v & 0xffff));
    };
    auto here = [&] { return static_cast<std::uint32_t>(m.size()); };
    m[0] = 'M'; m[1] = 'M'; m[2] = 'D'; m[3] = static_cast<std::uint8_t>('0' + version);
    at32(8, 52);  // the song
    const std::size_t song = 52;
    for (int i = 0; i < 63; ++i) {
        at16(song + 8 * i + 2, i < instruments ? (i < synths ? 16 : 512) : 0);  // loop length, words
        m[song + 8 * i + 6] = 64;                                              // volume
    }
    at16(song + 504, 1);  // blocks
    at16(song + 506, 1);  // song length (sections from MMD2 on)
    if (version < 2) {
        m[song + 508] = 0;  // the play sequence: block 0
    } else {
        while (m.size() % 4) put(0);
        const std::uint32_t sections = here();
        put16(0);
        const std::uint32_t seq = here();
        for (int i = 0; i < 32; ++i) put(0);  // name
        put32(0);
        put32(0);
        put16(1);  // length
        put16(0);  // block 0
        while (m.size() % 4) put(0);
        const std::uint32_t seqTable = here();
        put32(seq);
        const std::uint32_t vols = here();
        for (int i = 0; i < 4; ++i) put(64);
        const std::uint32_t pans = here();
        for (int i = 0; i < 4; ++i) put(0);
        at32(song + 508, seqTable);
        at32(song + 512, sections);
        at32(song + 516, vols);
        at16(song + 520, 4);  // tracks
        at16(song + 522, 1);  // play sequences
        at32(song + 524, pans);
        at16(song + 532, 100);  // volume adjust, %
        at16(song + 534, 4);    // channels
    }
    at16(song + 764, 125);  // tempo
    m[song + 769] = 6;      // ticks a row
    for (int i = 0; i < 16; ++i) m[song + 770 + i] = 64;
    m[song + 786] = 64;  // master volume
    m[song + 787] = static_cast<std::uint8_t>(instruments);

    while (m.size() % 4) put(0);
    const std::uint32_t block = here();
    if (version == 0) {
        put(4);
        put(63);
        for (int row = 0; row < 64; ++row)
            for (int t = 0; t < 4; ++t) {
                put(row == 0 && t == 0 ? 25 : 0);
                put(row == 0 && t == 0 ? 0x10 : 0);
                put(0);
            }
    } else {
        put16(4);
        put16(63);
        put32(0);
        for (int row = 0; row < 64; ++row)
            for (int t = 0; t < 4; ++t) {
                put(row == 0 && t == 0 ? 25 : 0);
                put(row == 0 && t == 0 ? 1 : 0);
                put(0);
                put(0);
            }
    }
    while (m.size() % 4) put(0);
    const std::uint32_t blockArray = here();
    put32(block);
    at32(16, blockArray);

    std::vector<std::uint32_t> starts;
    for (int i = 0; i < instruments; ++i) {
        while (m.size() % 4) put(0);
        const std::uint32_t start = here();
        starts.push_back(start);
        if (i < synths) {
            put32(0);
            put16(-1 & 0xffff);  // a synth sound
            put(0);              // decay
            put(0); put(0); put(0);
            put16(0);            // loop start, words
            put16(0);            // loop length
            put16(128);          // volume table length
            put16(128);          // wave table length
            put(1);              // volume table speed
            put(1);              // wave table speed
            put16(1);            // waves
            for (int k = 0; k < 128; ++k) put(k == 0 ? 64 : (k == 1 ? 0xff : 0));  // 64, then END
            for (int k = 0; k < 128; ++k) put(k == 0 ? 0 : (k == 1 ? 0xff : 0));   // wave 0, then END
            const std::size_t wavePtr = m.size();
            put32(0);
            const std::uint32_t wave = here() - start;
            m[wavePtr] = static_cast<std::uint8_t>(wave >> 24);
            m[wavePtr + 1] = static_cast<std::uint8_t>(wave >> 16);
            m[wavePtr + 2] = static_cast<std::uint8_t>(wave >> 8);
            m[wavePtr + 3] = static_cast<std::uint8_t>(wave);
            put16(16);  // words
            for (int k = 0; k < 32; ++k) put(k < 16 ? 100 : 0x9c);
        } else {
            put32(1024);
            put16(0);  // an ordinary 8-bit sample
            for (int k = 0; k < 1024; ++k) put(static_cast<std::int8_t>(std::lround(100.0 * std::sin(k * 6.283185307179586 / 64.0))));
        }
    }
    while (m.size() % 4) put(0);
    const std::uint32_t sampleArray = here();
    for (std::uint32_t start : starts) put32(start);
    at32(24, sampleArray);
    at32(4, static_cast<std::uint32_t>(m.size()));
    return m;
}

}  // namespace zet::testing
