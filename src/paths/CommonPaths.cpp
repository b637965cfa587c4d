/*
 * Splits path text at its last '\' or '/' and wraps system queries that fill a 400-character
 * buffer. The split helpers read the text alone: with no separator the directory is empty and the
 * name is the whole text. Each query answers empty when it fails or would overflow the buffer; the
 * directory queries then add a trailing "/", so a failed one answers just "/".
 */
#include "CommonPaths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unistd.h>

#include "SystemFiles.h"

namespace CommonPaths {
namespace {

constexpr unsigned kBufferChars = 400;

bool isSep(char c) { return c == '\\' || c == '/'; }

std::size_t lastSep(std::string_view path) {
    // The post-decrement test stops after index 0 without the unsigned index wrapping.
    for (std::size_t i = path.size(); i-- > 0;)
        if (isSep(path[i])) return i;
    return std::string_view::npos;
}

// First n characters of a 400-character buffer, n being the call's result; a result
// larger than the buffer means the call failed for us.
template <typename Call>
std::string query(Call call) {
    std::string buffer;
    const unsigned n = call(buffer, kBufferChars);
    // 0 is a failed call; a count of 400 or more means the buffer was too small.
    if (n == 0 || n >= kBufferChars) return {};
    return buffer.substr(0, n);
}

std::string withSep(std::string dir) {
    // "/home/u" becomes "/home/u/"; "/usr/lib/" stays as it is.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::string getFileExt(std::string_view path) { return Module1::fileExt(path); }

std::string getFileDir(std::string_view path) {
    const auto i = lastSep(path);
    // For "a/b.mod" this gives "a/", getFileName gives "b.mod" and getFileDirNoSep gives "a".
    return i == std::string_view::npos ? std::string() : std::string(path.substr(0, i + 1));
}

std::string getFileName(std::string_view path) {
    const auto i = lastSep(path);
    return i == std::string_view::npos ? std::string(path) : std::string(path.substr(i + 1));
}

std::string getFileDirNoSep(std::string_view path) {
    const auto i = lastSep(path);
    return i == std::string_view::npos ? std::string() : std::string(path.substr(0, i));
}

Module1::Flag fileExists(const std::string& path) {
    // c_str() would cut the path at an embedded NUL and open a different file, so such a path
    // counts as missing.
    if (path.find('\0') != std::string::npos) return Module1::kFalse;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Module1::kFalse;
    std::fclose(f);
    return Module1::kTrue;
}

void changeToDir(const std::string& path) {
    // No drives here: only the directory changes. A failure is skipped.
    if (path.find('\0') == std::string::npos && ::chdir(path.c_str()) != 0) Module1::handleError();
}

std::string getShortPath(const std::string& path) {
    return query([&](std::string& buf, unsigned size) { return zet::files::GetShortPathName(path, buf, size); });
}

Module1::Flag isShortPath(const std::string& path) {
    const std::string shortForm = getShortPath(path);
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    // The comparison ignores ASCII case, so the two forms differ only when the short form really
    // changes the text.
    return Module1::toFlag(lower(shortForm) == lower(path));
}

std::string getTempDir() {
    return query([](std::string& buf, unsigned size) { return zet::files::GetTempPath(size, buf); });
}

std::string getWindowsDir() {
    return withSep(query([](std::string& buf, unsigned size) { return zet::files::GetWindowsDirectory(buf, size); }));
}

std::string getSystemDir() {
    return withSep(query([](std::string& buf, unsigned size) { return zet::files::GetSystemDirectory(buf, size); }));
}

}  // namespace CommonPaths
