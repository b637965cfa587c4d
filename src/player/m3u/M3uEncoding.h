// Encoding helpers for the M3U reader (internal to zet_m3u).
#pragma once

#include <string>
#include <string_view>

namespace zet::m3u::detail {

// True when text is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) keep their C1 control code points, as Windows and web browsers decode them.
std::string decodeWindows1252(std::string_view bytes);

}  // namespace zet::m3u::detail
