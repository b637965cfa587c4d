// Builds small ProTracker "M.K." modules in memory for the module tests, benchmarks and
// the fuzzer's seeds: four channels, 64-row patterns, 8-bit samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zet::testing {

struct ModSpec {
    int orders = 1;           // patterns played one after the other (each its own pattern)
    int rowsPerPattern = 16;  // a pattern break on the last row ends the pattern early (1..64)
    int speed = 6;            // ticks per row, set on row 0 of the first pattern
    int tempo = 125;          // BPM; a tick lasts 2500 / tempo ms
    int samples = 1;          // 1..31, each triggered on a row of its own in channel 1
    int sampleBytes = 2048;   // bytes per sample (even, at most 131070)
    bool loopSamples = true;  // looped samples sound until the song ends
    int notesEvery = 0;       // > 0: a note on every channel every that many rows (busy song)
};

// The benchmarks' songs: a busy four-channel song of about 30 s, and one of about 1 MB
// (eight samples of the largest size a sample can have).
inline ModSpec busySongSpec() {
    ModSpec s;
    s.orders = 4;
    s.rowsPerPattern = 64;
    s.samples = 8;
    s.sampleBytes = 8192;
    s.notesEvery = 2;
    return s;
}
inline ModSpec oneMegabyteSongSpec() {
    ModSpec s;
    s.orders = 8;
    s.rowsPerPattern = 64;
    s.samples = 8;
    s.sampleBytes = 131070;
    s.notesEvery = 4;
    return s;
}

// Length of the song in milliseconds as a tracker counts it.
inline double modDurationMs(const ModSpec& s) {
    return s.orders * s.rowsPerPattern * s.speed * 2500.0 / s.tempo;
}

inline std::vector<std::uint8_t> makeMod(const ModSpec& s) {
    std::vector<std::uint8_t> m;
    auto put = [&](std::uint8_t b) { m.push_back(b); };
    auto put16 = [&](int v) {
        put(static_cast<std::uint8_t>((v >> 8) & 0xff));
        put(static_cast<std::uint8_t>(v & 0xff));
    };
    const std::string title = "zet test module";
    for (int i = 0; i < 20; ++i) put(i < static_cast<int>(title.size()) ? title[i] : 0);
    const int words = s.sampleBytes / 2;
    for (int i = 0; i < 31; ++i) {
        for (int j = 0; j < 22; ++j) put(0);
        const bool used = i < s.samples;
        put16(used ? words : 0);
        put(0);                  // finetune
        put(used ? 64 : 0);      // volume
        put16(0);                // loop start
        put16(used && s.loopSamples ? words : 1);
    }
    put(static_cast<std::uint8_t>(s.orders));
    put(127);
    for (int i = 0; i < 128; ++i) put(static_cast<std::uint8_t>(i < s.orders ? i : 0));
    put('M'); put('.'); put('K'); put('.');
    for (int p = 0; p < s.orders; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < 4; ++ch) {
                int sample = 0, period = 0, effect = 0, param = 0;
                if (ch == 0 && p == 0 && row < s.samples) {
                    sample = row + 1;
                    period = 428;  // C-2
                } else if (ch == 1 && p == 0 && row == 0) {
                    effect = 0xF;
                    param = s.speed;
                } else if (ch == 2 && p == 0 && row == 0) {
                    effect = 0xF;
                    param = s.tempo;
                } else if (ch == 3 && row == s.rowsPerPattern - 1 && s.rowsPerPattern < 64) {
                    effect = 0xD;  // pattern break to row 0 of the next order
                }
                if (s.notesEvery > 0 && row % s.notesEvery == 0 && sample == 0) {
                    static const int periods[] = {856, 678, 570, 428, 339, 285, 214, 170};
                    sample = (row / s.notesEvery + ch + p) % s.samples + 1;
                    period = periods[(row / s.notesEvery * 3 + ch * 5 + p) % 8];
                }
                put(static_cast<std::uint8_t>((sample & 0xf0) | ((period >> 8) & 0x0f)));
                put(static_cast<std::uint8_t>(period & 0xff));
                put(static_cast<std::uint8_t>(((sample & 0x0f) << 4) | effect));
                put(static_cast<std::uint8_t>(param));
            }
        }
    }
    for (int i = 0; i < s.samples; ++i)
        for (int j = 0; j < s.sampleBytes; ++j)  // a sine, a few cycles a sample, varied
            put(static_cast<std::uint8_t>(static_cast<std::int8_t>(
                std::lround(100.0 * std::sin(j * (i + 1) * 6.283185307179586 / 64.0)))));
    return m;
}

// A FastTracker 2 "XM" with two channels, one pattern of `rows` rows and no instruments:
// one note on its first row (a song with no note at all is refused), silent all the same,
// with a length like any song (rows * speed ticks at `bpm`).
inline std::vector<std::uint8_t> makeXm(int rows, int speed, int bpm) {
    std::vector<std::uint8_t> m;
    auto put = [&](std::uint8_t b) { m.push_back(b); };
    auto put16 = [&](int v) {  // little-endian
        put(static_cast<std::uint8_t>(v & 0xff));
        put(static_cast<std::uint8_t>((v >> 8) & 0xff));
    };
    auto put32 = [&](int v) {
        put16(v & 0xffff);
        put16((v >> 16) & 0xffff);
    };
    auto text = [&](const std::string& t, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(i < t.size() ? static_cast<std::uint8_t>(t[i]) : ' ');
    };
    text("Extended Module: ", 17);
    text("zet test xm", 20);
    put(0x1a);
    text("zet tests", 20);
    put16(0x0104);
    put32(276);   // header size, counted from this field
    put16(1);     // song length in orders
    put16(0);     // restart position
    put16(2);     // channels
    put16(1);     // patterns
    put16(0);     // instruments
    put16(1);     // linear frequencies
    put16(speed);
    put16(bpm);
    for (int i = 0; i < 256; ++i) put(0);  // order table: pattern 0
    put32(9);     // pattern header length
    put(0);       // packing type
    put16(rows);
    put16(rows * 2 + 1);
    put(0x81);  // packed: a note only, C-4
    put(49);
    for (int i = 1; i < rows * 2; ++i) put(0x80);  // a packed empty note
    return m;
}

inline bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace zet::testing
