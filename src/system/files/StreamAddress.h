// Whether a playlist entry or a command-line argument names an internet stream rather than
// a file: an http:// or https:// address (the scheme in any case). No other scheme counts:
// file:, ftp:, FFmpeg's own protocols and the rest are never followed as streams.
// Pure and header-only: any thread.
#pragma once

#include <string_view>

namespace zet::files {

inline bool isStreamAddress(std::string_view text) {
    const auto startsWithNoCase = [text](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    // Something must follow the "//": a bare "http://" names no server.
    return (startsWithNoCase("http://") && text.size() > 7) || (startsWithNoCase("https://") && text.size() > 8);
}

}  // namespace zet::files
