// libFuzzer target for the ICY interleave of internet radio streams: the first two bytes are
// the metadata interval (0..65535), the third the size of the pieces the bytes come in
// (1..256); the rest is the stream. Whatever comes, no more sound comes out than went in, a
// title is valid UTF-8 without control characters and within its length, and the same
// stream in other pieces gives the same sound and title.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "IcyStream.h"

namespace {

bool validUtf8NoControls(const std::string& s) {
    std::size_t i = 0, chars = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80               ? 1
                                : (b & 0xE0) == 0xC0 ? 2
                                : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (b < 0x20 || b == 0x7F) return false;
        i += len;
        ++chars;
    }
    return chars <= zet::audio::kMaxTitleChars;
}

std::string run(std::size_t interval, const std::uint8_t* data, std::size_t size, std::size_t piece,
                std::string& title) {
    zet::audio::IcyStream icy(interval);
    std::string sound;
    std::vector<std::uint8_t> buf;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        buf.assign(data + at, data + at + n);
        const std::size_t got = icy.take(buf.data(), n);
        if (got > n) std::abort();
        sound.append(reinterpret_cast<const char*>(buf.data()), got);
        if (!validUtf8NoControls(icy.title())) std::abort();
    }
    title = icy.title();
    return sound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t interval = std::size_t{data[0]} << 8 | data[1];
    const std::size_t piece = std::size_t{data[2]} + 1;
    data += 3, size -= 3;
    std::string titleA, titleB;
    const std::string a = run(interval, data, size, piece, titleA);
    const std::string b = run(interval, data, size, size ? size : 1, titleB);
    if (a != b || titleA != titleB) std::abort();
    // The Windows-1252 reading gives UTF-8 for any bytes.
    const std::string text = zet::audio::utf8OrWindows1252(std::string(reinterpret_cast<const char*>(data), size));
    if (!zet::audio::icyStreamTitle("StreamTitle='" + text + "';").has_value()) std::abort();
    return 0;
}
