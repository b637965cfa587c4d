// Small sound files made on the spot for the sound-device tests, benchmarks and fuzz
// seeds: WAV and MP3 through libsndfile, MIDI written byte by byte.
#pragma once

#include <sndfile.h>

#include "../support/TempDir.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zet::testing {

// Sample value of frame `i` on channel `c`.
using SampleFn = std::function<float(std::int64_t i, int c)>;

inline SampleFn tone(double hz, int rate, float amp = 0.5f) {
    return [=](std::int64_t i, int) { return amp * static_cast<float>(std::sin(2 * M_PI * hz * i / rate)); };
}

// `compression` (0..1, libsndfile's compression level; for MP3 the bit rate goes from 320
// kbit/s at 0 down to 32 at 1) and `bitrateMode` (SF_BITRATE_MODE_*) apply when not negative.
inline bool writeSound(const std::string& path, int format, int rate, int channels, std::int64_t frames, const SampleFn& fn,
                       double compression = -1, int bitrateMode = -1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    if (bitrateMode >= 0) sf_command(f, SFC_SET_BITRATE_MODE, &bitrateMode, sizeof bitrateMode);
    if (compression >= 0) sf_command(f, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression);
    std::vector<float> buf(4096 * static_cast<std::size_t>(channels));
    for (std::int64_t at = 0; at < frames;) {
        const std::int64_t n = std::min<std::int64_t>(4096, frames - at);
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buf[static_cast<std::size_t>(i * channels + c)] = fn(at + i, c);
        sf_writef_float(f, buf.data(), n);
        at += n;
    }
    sf_close(f);
    return true;
}

inline bool writeWav(const std::string& path, int rate, int channels, std::int64_t frames, const SampleFn& fn) {
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, frames, fn);
}

inline bool writeMp3(const std::string& path, int rate, int channels, std::int64_t frames, const SampleFn& fn) {
    return writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, channels, frames, fn);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A MIDI variable-length number.
inline std::string varlen(std::uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7f));
    while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    return out;
}

// A format 0 SMF at 480 ticks a quarter around one track's events.
inline std::string smfWithTrack(const std::string& track) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" +
           be32(static_cast<std::uint32_t>(track.size())) + track;
}

// A format 0 SMF at 480 ticks a quarter: a C major chord held `quarters` quarters at 120
// beats a minute, then, when `fastQuarters` > 0, a note held that many quarters at 240.
// Length in ms: quarters * 500 + fastQuarters * 250.
inline std::string midiBytes(int quarters, int fastQuarters = 0) {
    std::string t;
    t += varlen(0) + "\xFF\x51\x03\x07\xA1\x20";  // 500000 us a quarter
    t += varlen(0) + std::string("\xC0\x00", 2);  // piano
    t += varlen(0) + "\x90\x3C\x64";
    t += varlen(0) + "\x90\x40\x64";
    t += varlen(0) + "\x90\x43\x64";
    t += varlen(static_cast<std::uint32_t>(quarters * 480)) + std::string("\x80\x3C\x00", 3);
    t += varlen(0) + std::string("\x80\x40\x00", 3);
    t += varlen(0) + std::string("\x80\x43\x00", 3);
    if (fastQuarters > 0) {
        t += varlen(0) + "\xFF\x51\x03\x03\xD0\x90";  // 250000 us a quarter
        t += varlen(0) + "\x90\x48\x64";
        t += varlen(static_cast<std::uint32_t>(fastQuarters * 480)) + std::string("\x80\x48\x00", 3);
    }
    t += varlen(0) + std::string("\xFF\x2F\x00", 3);
    return smfWithTrack(t);
}

// The same SMF inside a RIFF "RMID" wrapper, as .rmi files hold it.
inline std::string rmiBytes(const std::string& smf) {
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string data = "data" + le32(static_cast<std::uint32_t>(smf.size())) + smf;
    if (smf.size() & 1) data += '\0';
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + data.size())) + "RMID" + data;
}

inline const char* soundFont() { return "/usr/share/sounds/sf2/default-GM.sf2"; }
inline bool haveSoundFont() { return std::filesystem::exists(soundFont()); }

}  // namespace zet::testing
