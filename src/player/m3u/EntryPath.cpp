// Turning playlist lines into entries: see EntryPath.h and M3uFile.h.
#include "EntryPath.h"

#include <cstring>

#include "M3uEncoding.h"
#include "StreamAddress.h"

namespace zet::m3u::detail {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// "/x", "\x", "X:...", "scheme://..." (either separator, as both read as '/').
bool isAbsoluteEntry(std::string_view e) {
    const char first = e[0];
    if (isSeparator(first)) return true;
    if (!isAsciiLetter(first)) return false;
    if (e.size() >= 2 && e[1] == ':') return true;
    size_t i = 1;
    while (i < e.size()) {
        const char c = e[i];
        if (!(isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) break;
        ++i;
    }
    return e.size() - i >= 3 && e[i] == ':' && isSeparator(e[i + 1]) && isSeparator(e[i + 2]);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The path of a local file:// address ("file:///m/a%20b.mp3", "file://localhost/m/x"); empty
// when `line` is no such address (another host, or not a file address at all).
std::string localFileAddress(std::string_view line) {
    if (!startsWithNoCase(line, "file://")) return {};
    std::string_view rest = line.substr(7);
    if (startsWithNoCase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest[0] != '/') return {};
    return percentDecode(rest);
}

// The entry a line names: relative lines resolved against the playlist, and '\' read as '/'
// unless the path with '\' exists as written.
std::string resolveEntry(std::string_view line, const std::string& playlistDir, const PathExists& exists) {
    std::string entry;
    size_t entryStart = 0;
    if (isAbsoluteEntry(line)) {
        entry.assign(line);
    } else {
        entry.reserve(playlistDir.size() + line.size());
        entry.append(playlistDir);
        entry.append(line);
        entryStart = playlistDir.size();
    }
    if (std::memchr(line.data(), '\\', line.size()) != nullptr && !(exists && exists(entry))) {
        for (size_t i = entryStart; i < entry.size(); ++i)
            if (entry[i] == '\\') entry[i] = '/';
    }
    return entry;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string entryPath(std::string_view line, const std::string& playlistDir, const PathExists& exists) {
    if (files::isStreamAddress(line) && isValidUtf8(line)) return std::string(line);
    if (std::string local = localFileAddress(line); !local.empty()) {
        // A decoded name that no line could hold again, or that is not text, is read as written.
        if (local.find_first_of(std::string_view("\0\r\n\\", 4)) == std::string::npos && isValidUtf8(local)) return local;
    }
    // Each line decides its own encoding: its bytes are the path when the file system has
    // that path (a name in any encoding, as Linux keeps it); otherwise UTF-8 when it is
    // valid UTF-8; otherwise Windows-1252 (a playlist made on Windows).
    if (isValidUtf8(line)) return resolveEntry(line, playlistDir, exists);
    std::string asBytes = resolveEntry(line, playlistDir, exists);
    if (exists && exists(asBytes)) return asBytes;
    return resolveEntry(decodeWindows1252(line), playlistDir, exists);
}

std::string textAsUtf8(std::string_view bytes) {
    return isValidUtf8(bytes) ? std::string(bytes) : decodeWindows1252(bytes);
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string_view> splitLines(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        // One compare per byte in the common case (find_first_of asks memchr for each byte).
        size_t end = at;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) > '\r' || (bytes[end] != '\r' && bytes[end] != '\n')))
            ++end;
        std::string_view line = bytes.substr(at, end - at);
        if (const size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace zet::m3u::detail
