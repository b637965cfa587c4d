/*
 * Answers Windows-style path and directory queries on POSIX under one copy-out rule: the caller's
 * buffer is reset to bufferSize NULs, then the value is copied only when it fits with its NUL.
 * GetTempPath and GetWindowsDirectory fall back to fixed paths when their variable is unset, empty
 * or not a directory.
 */
#include "SystemFiles.h"

#include <cstdlib>
#include <sys/stat.h>

namespace zet::files {
namespace {

// Buffer-and-count contract shared by every call here.
unsigned copyOut(const std::string& value, std::string& buffer, unsigned bufferSize) {
    buffer.assign(bufferSize, '\0');
    const auto needed = static_cast<unsigned>(value.size()) + 1;
    if (value.empty()) return 0;
    // Example: "/tmp/" with bufferSize 5 needs 6, so 6 is returned and the buffer stays all NULs;
    // with bufferSize 6 it returns 5.
    if (needed > bufferSize) return needed;
    buffer.replace(0, value.size(), value);
    return static_cast<unsigned>(value.size());
}

bool isDirectory(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

unsigned GetShortPathName(const std::string& longPath, std::string& buffer, unsigned bufferSize) {
    struct stat st {};
    if (longPath.empty() || longPath.find('\0') != std::string::npos ||
        ::stat(longPath.c_str(), &st) != 0) {
        buffer.assign(bufferSize, '\0');
        return 0;
    }
    return copyOut(longPath, buffer, bufferSize);
}

unsigned GetTempPath(unsigned bufferSize, std::string& buffer) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = isDirectory(env) ? withoutTrailingSlash(env) : std::string("/tmp");
    // dir is never empty here, so back() is valid: withoutTrailingSlash keeps at least one
    // character.
    if (dir.back() != '/') dir += '/';
    return copyOut(dir, buffer, bufferSize);
}

unsigned GetWindowsDirectory(std::string& buffer, unsigned bufferSize) {
    const char* home = std::getenv("HOME");
    return copyOut(isDirectory(home) ? withoutTrailingSlash(home) : std::string("/"), buffer, bufferSize);
}

unsigned GetSystemDirectory(std::string& buffer, unsigned bufferSize) {
    return copyOut("/usr/lib", buffer, bufferSize);
}

}  // namespace zet::files
