// The first track's name of a Standard MIDI File: a small reader of its own, since the
// player's MIDI parser reads timing, not text. It walks only the first track's events
// and stops at the first name, at the end of the track or at anything malformed.
#include <cstdint>

#include "RegularFile.h"
#include "Titles.h"

namespace zet::tags {

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The SMF inside an RMI file's "data" chunk, or the bytes themselves.
std::string_view unwrapRmi(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "RMID") return b;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = le32(b, at + 4);
        if (b.substr(at, 4) == "data") return b.substr(at + 8, std::min<std::size_t>(size, b.size() - at - 8));
        if (size > b.size() - at - 8) break;
        at += 8 + size + (size & 1);
    }
    return {};
}

// A variable-length quantity (at most four bytes); false when it runs off the end.
bool varlen(std::string_view b, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= b.size()) return false;
        const auto c = std::uint8_t(b[at++]);
        value = value << 7 | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

}  // namespace

std::string midiTrackName(std::string_view bytes) {
    const std::string_view smf = unwrapRmi(bytes);
    if (smf.size() < 14 || smf.substr(0, 4) != "MThd") return {};
    const std::uint32_t headerSize = be32(smf, 4);
    if (headerSize < 6 || headerSize > smf.size() - 8) return {};
    // The first chunk after the header that is a track ("MTrk"); others are skipped.
    std::size_t at = 8 + headerSize;
    std::string_view track;
    while (at + 8 <= smf.size()) {
        const std::uint32_t size = be32(smf, at + 4);
        const std::size_t avail = smf.size() - at - 8;
        if (smf.substr(at, 4) == "MTrk") {
            track = smf.substr(at + 8, std::min<std::size_t>(size, avail));
            break;
        }
        if (size > avail) return {};
        at += 8 + size;
    }
    std::size_t i = 0;
    std::uint8_t running = 0;
    while (i < track.size()) {
        std::uint32_t delta = 0;
        if (!varlen(track, i, delta) || i >= track.size()) return {};
        std::uint8_t status = std::uint8_t(track[i]);
        if (status & 0x80) {
            ++i;
        } else if (running) {
            status = running;  // running status: this byte is already data
        } else {
            return {};
        }
        if (status == 0xFF) {
            if (i >= track.size()) return {};
            const std::uint8_t type = std::uint8_t(track[i++]);
            std::uint32_t length = 0;
            if (!varlen(track, i, length) || length > track.size() - i) return {};
            if (type == 0x03) return trimTitle(toUtf8(trimTitle(track.substr(i, length))));
            if (type == 0x2F) return {};  // end of track
            i += length;
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length = 0;
            if (!varlen(track, i, length) || length > track.size() - i) return {};
            i += length;
            running = 0;
        } else if (status >= 0xF0) {
            return {};  // system common and real-time messages do not belong in a file
        } else {
            running = status;
            const std::size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (data > track.size() - i) return {};
            i += data;
        }
    }
    return {};
}

std::string midiTitleOfFile(const std::string& path) {
    // The name is one of the first events; 64 KiB holds any real first track's start.
    constexpr std::size_t kHead = 64 * 1024;
    std::string bytes;
    if (!files::readFileHead(path, kHead, bytes)) return {};
    return midiTrackName(bytes);
}

}  // namespace zet::tags
