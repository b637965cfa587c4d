// MP3 fixtures beyond SoundFixtures.h: variable-bitrate files, streams without their
// Xing/Info frame (so no decoder knows their length before reading every frame), and long
// streams made by repeating the frames of a short one.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "SoundFixtures.h"

namespace zet::testing {

// An MP3 through libsndfile's LAME encoder, at a variable bitrate.
inline bool writeVbrMp3(const std::string& path, int rate, int channels, std::int64_t frames, const SampleFn& fn) {
    return writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, channels, frames, fn, -1, SF_BITRATE_MODE_VARIABLE);
}

// Byte length of the MPEG layer III frame whose header starts at `at`, 0 when there is none.
inline std::size_t layer3FrameLength(const std::string& b, std::size_t at) {
    if (b.size() < at + 4 || static_cast<unsigned char>(b[at]) != 0xFF) return 0;
    const auto h1 = static_cast<unsigned char>(b[at + 1]), h2 = static_cast<unsigned char>(b[at + 2]);
    if ((h1 & 0xE0) != 0xE0 || ((h1 >> 1) & 3) != 1) return 0;
    const int version = (h1 >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates1[] = {44100, 48000, 32000, 0};
    const int kbps = (version == 3 ? kbps1 : kbps2)[h2 >> 4];
    const int rate = rates1[(h2 >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (kbps == 0 || rate == 0 || version == 1) return 0;
    return static_cast<std::size_t>((version == 3 ? 144000 : 72000) * kbps / rate + ((h2 >> 1) & 1));
}

// The frames of an MP3 without its leading ID3v2 tag and without the encoder's Xing/Info
// frame: a stream whose length nobody knows before reading it through.
inline std::string bareMp3Frames(const std::string& b) {
    std::size_t at = 0;
    if (b.compare(0, 3, "ID3") == 0 && b.size() > 10)
        at = 10 + ((static_cast<std::size_t>(b[6] & 0x7f) << 21) | (static_cast<std::size_t>(b[7] & 0x7f) << 14) |
                   (static_cast<std::size_t>(b[8] & 0x7f) << 7) | static_cast<std::size_t>(b[9] & 0x7f));
    const std::size_t len = layer3FrameLength(b, at);
    if (len == 0) return {};
    const std::string first = b.substr(at, len);
    const bool info = first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos;
    return b.substr(info ? at + len : at);
}

// `path` holding the bare frames of `source` repeated `times` times.
inline bool repeatMp3(const std::string& path, const std::string& source, int times) {
    const std::string frames = bareMp3Frames(readBytes(source));
    if (frames.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < times; ++i) out << frames;
    return static_cast<bool>(out);
}

}  // namespace zet::testing
