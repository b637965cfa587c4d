// FLAC frames found in bytes that carry no stream header: a frame header read and checked
// (its CRC-8), a whole frame checked (its CRC-16 up to the next frame's header). FlacDecoder
// uses them to know a file that is only frames (cut from the middle of a stream) from any
// other file. Pure functions over a buffer: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zet::audio::flacframes {

struct FrameHeader {
    std::size_t size = 0;    // bytes of the header, its CRC-8 included
    unsigned rate = 0;       // Hz; 0: "the stream header's" (which a piece of frames lacks)
    unsigned bits = 0;       // per sample; 0: "the stream header's"
    unsigned channels = 0;   // 1..8
    unsigned blocksize = 0;  // samples per channel
    bool variable = false;   // numbered by sample (a variable block size), else by frame
    std::uint64_t number = 0;  // the frame's number, or its first sample's
};

inline std::uint8_t crc8(const unsigned char* p, std::size_t n) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Goes on from `crc`, the CRC-16 of the bytes before `p`.
inline std::uint16_t crc16(const unsigned char* p, std::size_t n, std::uint16_t crc = 0) {
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The frame header at the start of `b`, when it is one: sync code, no reserved values, and
// its CRC-8 right.
inline std::optional<FrameHeader> parseHeader(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
    const unsigned blockCode = p[2] >> 4, rateCode = p[2] & 0x0F, channelCode = p[3] >> 4, bitsCode = (p[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 0x0F || channelCode > 10 || bitsCode == 3 || (p[3] & 1) != 0) return std::nullopt;
    FrameHeader h;
    // The frame or sample number: UTF-8-like, one to seven bytes.
    std::size_t at = 4;
    const unsigned lead = p[at];
    std::size_t extra = 0;
    if (lead < 0x80) extra = 0;
    else if ((lead & 0xE0) == 0xC0) extra = 1;
    else if ((lead & 0xF0) == 0xE0) extra = 2;
    else if ((lead & 0xF8) == 0xF0) extra = 3;
    else if ((lead & 0xFC) == 0xF8) extra = 4;
    else if ((lead & 0xFE) == 0xFC) extra = 5;
    else if (lead == 0xFE) extra = 6;
    else return std::nullopt;
    if (b.size() < at + 1 + extra + 4) return std::nullopt;
    h.number = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((p[at + k] & 0xC0) != 0x80) return std::nullopt;
        h.number = h.number << 6 | (p[at + k] & 0x3Fu);
    }
    h.variable = (p[1] & 1) != 0;
    at += 1 + extra;
    static constexpr unsigned kBlocks[16] = {0, 192, 576, 1152, 2304, 4608, 0, 0, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    if (blockCode == 6) h.blocksize = p[at++] + 1u;
    else if (blockCode == 7) h.blocksize = (p[at] << 8 | p[at + 1]) + 1u, at += 2;
    else h.blocksize = kBlocks[blockCode];
    static constexpr unsigned kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    if (rateCode == 12) h.rate = p[at++] * 1000u;
    else if (rateCode == 13) h.rate = p[at] << 8 | p[at + 1], at += 2;
    else if (rateCode == 14) h.rate = (p[at] << 8 | p[at + 1]) * 10u, at += 2;
    else h.rate = kRates[rateCode];
    static constexpr unsigned kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    h.bits = kBits[bitsCode];
    h.channels = channelCode < 8 ? channelCode + 1 : 2;
    if (at >= b.size() || crc8(p, at) != p[at]) return std::nullopt;
    h.size = at + 1;
    return h;
}

// Where the first whole frame in `b` starts: a header followed, within `b`, by the next
// frame's header, the bytes between them ending in the first frame's CRC-16. Nothing when `b`
// holds no two such frames. At most 32 headers are tried (each costs a pass over the rest).
inline std::optional<std::size_t> findFrames(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    int tried = 0;
    for (std::size_t at = 0; at + 6 <= b.size() && tried < 32; ++at) {
        if (p[at] != 0xFF || (p[at + 1] & 0xFE) != 0xF8) continue;
        const auto first = parseHeader(b.substr(at));
        if (!first) continue;
        ++tried;
        std::uint16_t crc = 0;
        std::size_t summed = at;  // crc covers [at, summed)
        for (std::size_t next = at + first->size + 2; next + 6 <= b.size(); ++next) {
            if (p[next] != 0xFF || (p[next + 1] & 0xFE) != 0xF8) continue;
            crc = crc16(p + summed, next - 2 - summed, crc);
            summed = next - 2;
            if (crc != static_cast<std::uint16_t>(p[next - 2] << 8 | p[next - 1])) continue;
            const auto second = parseHeader(b.substr(next));
            if (second && second->channels == first->channels && second->rate == first->rate) return at;
        }
    }
    return std::nullopt;
}

}  // namespace zet::audio::flacframes
