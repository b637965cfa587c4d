// Titles from tags (Metadata.cpp reads them), and the text helpers every title reader shares.
#include <algorithm>
#include <cctype>

#include "Metadata.h"
#include "Titles.h"

namespace zet::tags {

std::string lowerExt(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string tagTitle(const std::string& path) { return readMetadata(path).title; }

std::string trimTitle(std::string_view text) {
    const auto blank = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    // A title stops at its first NUL (fixed-width fields are padded with them).
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

namespace {
// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8Sequence(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 && c >= 0xC2 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[k]) >> 6) != 2) return 0;
    return n;
}
}  // namespace

std::string toUtf8(std::string_view bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t n = utf8Sequence(rest);
        if (n == 0) break;
        rest.remove_prefix(n);
    }
    if (rest.empty()) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace zet::tags
