/*
 * Strips metadata blocks out of a byte stream where each run of interval_ sound bytes is followed
 * by one length byte and that many sixteens of metadata. take() keeps its place in this cycle
 * across calls through inMeta_, metaLeft_ and soundLeft_, so a block or its length byte may be
 * split between calls. Each finished block goes to blockDone(), which reads its StreamTitle
 * through icyStreamTitle() and bumps titleSerial_ when the title changes. Text that is not valid
 * UTF-8 is read as Windows-1252.
 */
#include "IcyStream.h"

#include <algorithm>
#include <cstring>

namespace zet::audio {
namespace {

// Windows-1252's 0x80..0x9F; 0 where it defines no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes at most three bytes, so only code points below 0x10000. Callers pass a byte or a table
// entry, and both fit. For example, 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t c = 0;
        if (b < 0x80) len = 1, c = b;
        else if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode's end are not UTF-8.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0 with len 2. That is below kMin[2] = 0x80, so the input
        // is rejected.
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string utf8OrWindows1252(std::string_view bytes) {
    if (validUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80..0x9F go through the table, and entries of 0 drop the byte. Every other byte
        // keeps its own value as the code point, so 0xE9 becomes C3 A9.
        if (b >= 0x80 && b < 0xA0) {
            if (const char16_t c = kCp1252High[b - 0x80]) appendUtf8(out, c);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

std::optional<std::string> icyStreamTitle(std::string_view block) {
    // Padding first: the block ends at its first NUL.
    block = block.substr(0, block.find('\0'));
    constexpr std::string_view kKey = "StreamTitle='";
    const std::size_t key = block.find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view value = block.substr(key + kKey.size());
    // The value ends at "';" (a title may hold quotes of its own), or at the last quote of
    // a block that was cut there.
    std::size_t end = value.find("';");
    if (end == std::string_view::npos) end = value.rfind('\'');
    if (end != std::string_view::npos) value = value.substr(0, end);
    const std::string text = utf8OrWindows1252(value);
    std::string out;
    std::size_t chars = 0;
    // Counts characters, not bytes, against kMaxTitleChars. The lead byte alone gives the length,
    // which works because utf8OrWindows1252 always returns valid UTF-8.
    for (std::size_t i = 0; i < text.size() && chars < kMaxTitleChars;) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // C0 controls and DEL out; C1 controls (U+0080..U+009F) out.
        const bool control = b < 0x20 || b == 0x7F ||
                             (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (!control) {
            out.append(text, i, len);
            ++chars;
        }
        i += len;
    }
    // Spaces at either end say nothing.
    const std::size_t first = out.find_first_not_of(' ');
    // A key that is present but blank gives an empty title, not nullopt. This lets blockDone()
    // replace a previous title with nothing.
    if (first == std::string::npos) return std::string();
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

void IcyStream::blockDone() {
    ++blocks_;
    // A block without StreamTitle leaves title_ and titleSerial_ as they were.
    if (auto title = icyStreamTitle(block_); title && *title != title_) {
        title_ = std::move(*title);
        ++titleSerial_;
    }
    block_.clear();
}

std::size_t IcyStream::take(std::uint8_t* in, std::size_t n) {
    // With an interval of 0 no metadata is interleaved, so all n bytes are sound and stay in
    // place.
    if (interval_ == 0) return n;
    std::size_t out = 0, i = 0;
    while (i < n) {
        if (inMeta_) {
            const std::size_t k = std::min(metaLeft_, n - i);
            block_.append(reinterpret_cast<const char*>(in + i), k);
            i += k;
            metaLeft_ -= k;
            if (metaLeft_ == 0) {
                inMeta_ = false;
                // After a block, the next interval_ bytes are sound again.
                soundLeft_ = interval_;
                blockDone();
            }
        } else if (soundLeft_ > 0) {
            const std::size_t k = std::min(soundLeft_, n - i);
            // out never passes i, so sound is compacted toward the front of `in`. memmove is used
            // because the ranges may overlap.
            if (out != i) std::memmove(in + out, in + i, k);
            out += k;
            i += k;
            soundLeft_ -= k;
        } else {
            // The length byte, in units of 16 bytes; 0: no metadata this time.
            metaLeft_ = std::size_t{in[i++]} * 16;
            if (metaLeft_ == 0) soundLeft_ = interval_;
            else inMeta_ = true;
        }
    }
    return out;
}

}  // namespace zet::audio
