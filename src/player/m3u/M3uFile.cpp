// M3U playlist reading (line splitting, encoding, path resolution) and atomic saving.
// See M3uFile.h for the rules; this file holds only how they are done fast and safely.
#include "M3uFile.h"

#include "M3uEncoding.h"
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::m3u {
namespace {

// ---- entries --------------------------------------------------------------------------

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// "/x", "\x", "X:...", "scheme://..." (either separator, as both read as '/').
bool isAbsoluteEntry(std::string_view e)
{
    const char first = e[0];
    if (isSeparator(first))
        return true;
    if (!isAsciiLetter(first))
        return false;
    if (e.size() >= 2 && e[1] == ':')
        return true;
    size_t i = 1;
    while (i < e.size()) {
        const char c = e[i];
        if (!(isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            break;
        ++i;
    }
    return e.size() - i >= 3 && e[i] == ':' && isSeparator(e[i + 1]) && isSeparator(e[i + 2]);
}

// The entry a line names: relative lines resolved against the playlist, and '\' read as '/'
// unless the path with '\' exists as written.
std::string resolveEntry(std::string_view line, const std::string& playlistDir, const PathExists& exists)
{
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
        for (size_t i = entryStart; i < entry.size(); ++i) {
            if (entry[i] == '\\')
                entry[i] = '/';
        }
    }
    return entry;
}

// Each line decides its own encoding: its bytes are the path when the file system has that
// path (a name in any encoding, as Linux keeps it); otherwise UTF-8 when it is valid UTF-8;
// otherwise Windows-1252 (a playlist made on Windows).
void addEntry(std::vector<std::string>& out, std::string_view line, const std::string& playlistDir,
              const PathExists& exists)
{
    if (line.empty() || line[0] == '#')
        return;
    if (detail::isValidUtf8(line)) {
        out.push_back(resolveEntry(line, playlistDir, exists));
        return;
    }
    std::string asBytes = resolveEntry(line, playlistDir, exists);
    if (exists && exists(asBytes)) {
        out.push_back(std::move(asBytes));
        return;
    }
    out.push_back(resolveEntry(detail::decodeWindows1252(line), playlistDir, exists));
}

// ---- files ----------------------------------------------------------------------------

std::string errorText(int err)
{
    return std::generic_category().message(err);
}

// Directory part of a file system path, with its trailing '/'; empty for a bare name.
std::string dirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (a failed close can mean lost data).
    int closeNow()
    {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Follows symbolic links from path to the file they name (which may not exist yet).
// Returns 0 or an errno value.
int resolveTarget(const std::string& path, std::string& target)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                target = current;
                return 0;
            }
            return errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return 0;
        }
        std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
            if (n < 0)
                return errno;
            if (static_cast<size_t>(n) < link.size()) {
                link.resize(static_cast<size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty())
            return ENOENT;
        current = link[0] == '/' ? link : dirOf(current) + link;
    }
    return ELOOP;
}

// The process umask, read without changing it (umask() itself would race other threads).
mode_t currentUmask()
{
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Writes the bytes of formatPlaylist(paths) through one small reused buffer, so that a
// large list costs no second full copy in memory.
int writeFormatted(int fd, const std::vector<std::string>& paths)
{
    constexpr size_t kChunk = 64 * 1024;
    std::string buffer;
    buffer.reserve(kChunk);
    for (const auto& p : paths) {
        if (buffer.size() + p.size() + 2 > kChunk) {
            if (const int err = writeAll(fd, buffer))
                return err;
            buffer.clear();
        }
        if (p.size() + 2 > kChunk) {
            if (const int err = writeAll(fd, p))
                return err;
            buffer.append("\r\n", 2);
        } else {
            buffer.append(p);
            buffer.append("\r\n", 2);
        }
    }
    return writeAll(fd, buffer);
}

// "entry 3 holds a line break, which no playlist line can hold: /m/a␊b.mp3"
std::string unwritableReason(size_t index, const std::string& path)
{
    std::string shown;
    for (const char c : path) {
        if (c == '\r')
            shown += "\xE2\x90\x8D";  // U+240D, the symbol for a carriage return
        else if (c == '\n')
            shown += "\xE2\x90\x8A";  // U+240A, the symbol for a line feed
        else
            shown += c;
    }
    return "entry " + std::to_string(index + 1) + " holds a line break, which no playlist line can hold: " + shown;
}

// The user may not replace `target` (an existing file): the reason, or empty when they may.
// The system decides for an ordinary user (mode bits, ACLs, a read-only mount). Root may
// write anything, but a file without a single write bit was made read-only on purpose:
// that is refused for root too, as the user asked of it.
std::string cannotReplace(const std::string& target, const struct stat& st)
{
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (err == EROFS)
            return "it is on a read-only file system";
        if (err == EACCES || err == EPERM)
            return (st.st_mode & 0222) == 0 ? "it is read-only" : "no permission to write it";
        return errorText(err);
    }
    if ((st.st_mode & 0222) == 0)
        return "it is read-only";
    return {};
}

// Temporary files a save killed half-way left in `dir` ("." + name + "." + six characters
// of mkstemp, as made below): those for this target, and those for any playlist (.m3u).
// Only the user's own regular files, and only those a minute old, so that a save running
// in another player at this moment keeps its file.
void removeLeftovers(const std::string& dir, const std::string& name)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    const auto isTempChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    const auto endsWithM3u = [](std::string_view stem) {
        if (stem.size() < 4)
            return false;
        std::string ext(stem.substr(stem.size() - 4));
        for (char& c : ext)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return ext == ".m3u";
    };
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry.size() < 9 || entry[0] != '.' || entry[entry.size() - 7] != '.')
            continue;
        if (!std::all_of(entry.end() - 6, entry.end(), isTempChar))
            continue;
        const std::string_view stem = entry.substr(1, entry.size() - 8);
        if (stem != name && !endsWithM3u(stem))
            continue;
        struct stat st {};
        const std::string path = dir + std::string(entry);
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (now - st.st_mtime < 60)
            continue;
        ::unlink(path.c_str());
    }
    ::closedir(d);
}

void syncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself already happened
        ::close(fd);
    }
}

}  // namespace

std::vector<std::string> parsePlaylist(std::string_view bytes, const std::string& playlistDir,
                                       const PathExists& exists)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);

    std::vector<std::string> out;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* const lineStart = p;
        const char* nul = nullptr;
        while (p < end) {
            const char c = *p;
            // One compare per byte in the common case; CR, LF and NUL are all <= '\r'.
            if (static_cast<unsigned char>(c) <= '\r') {
                if (c == '\r' || c == '\n')
                    break;
                if (c == '\0' && nul == nullptr)
                    nul = p;
            }
            ++p;
        }
        const char* const lineEnd = nul != nullptr ? nul : p;
        if (p < end)
            ++p;  // the CR or LF; the LF of a CR LF then reads as an empty, skipped line
        addEntry(out, std::string_view(lineStart, static_cast<size_t>(lineEnd - lineStart)), playlistDir, exists);
    }
    return out;
}

std::optional<std::vector<std::string>> readPlaylist(const std::string& path, std::string* reason)
{
    // No list comes near this; it keeps a wrong file from eating the memory.
    constexpr std::size_t kMaxBytes = 256u << 20;
    std::string bytes;
    if (!files::readFileHead(path, kMaxBytes + 1, bytes, reason))
        return std::nullopt;
    if (bytes.size() > kMaxBytes) {
        if (reason != nullptr)
            *reason = "the file is too large for a playlist";
        return std::nullopt;
    }
    return parsePlaylist(bytes, dirOf(path), [](const std::string& entry) {
        struct stat entryStat {};
        return ::lstat(entry.c_str(), &entryStat) == 0;
    });
}

std::string formatPlaylist(const std::vector<std::string>& paths)
{
    size_t total = 0;
    for (const auto& p : paths)
        total += p.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& p : paths) {
        out.append(p);
        out.append("\r\n", 2);
    }
    return out;
}

std::optional<std::size_t> firstUnwritablePath(const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].find_first_of("\r\n") != std::string::npos)
            return i;
    }
    return std::nullopt;
}

bool writePlaylist(const std::string& path, const std::vector<std::string>& paths, std::string* error)
{
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
    if (const auto bad = firstUnwritablePath(paths))
        return fail(unwritableReason(*bad, paths[*bad]));
    if (path.empty())
        return fail(errorText(ENOENT));

    std::string target;
    if (const int err = resolveTarget(path, target))
        return fail(errorText(err));

    struct stat old {};
    bool exists = false;
    if (::lstat(target.c_str(), &old) == 0) {
        exists = true;
        if (S_ISDIR(old.st_mode))
            return fail(errorText(EISDIR));
        if (!S_ISREG(old.st_mode))
            return fail("Not a regular file");  // never rename over a device, FIFO or socket
        // Renaming over a file needs only the folder's permission; replacing a file the user
        // may not write is refused as writing it would be.
        if (const std::string why = cannotReplace(target, old); !why.empty())
            return fail(why);
    } else if (errno != ENOENT) {
        return fail(errorText(errno));
    }

    const std::string dir = dirOf(target);
    // Hidden temporary name beside the target; the name part is shortened so that the
    // suffix cannot push it past the file system's name limit.
    std::string name = target.substr(dir.size());
    if (name.size() > 200)
        name.resize(200);
    std::string tempPath = dir + "." + name + ".XXXXXX";
    const int raw = ::mkstemp(tempPath.data());
    if (raw < 0)
        return fail(errorText(errno));
    ::fcntl(raw, F_SETFD, FD_CLOEXEC);
    FdGuard fd(raw);

    const auto failAndRemove = [&](int err) {
        if (fd.get() >= 0)
            fd.closeNow();
        ::unlink(tempPath.c_str());
        return fail(errorText(err));
    };

    if (exists) {
        // Owner first: a change of owner may clear set-id bits that fchmod then restores.
        // Only root may give a file away; for anyone else this fails harmlessly.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
        }
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd.get(), mode) != 0)
        return failAndRemove(errno);

    if (const int err = writeFormatted(fd.get(), paths))
        return failAndRemove(err);
    if (::fsync(fd.get()) != 0)
        return failAndRemove(errno);
    if (fd.closeNow() != 0 && errno != EINTR)
        return failAndRemove(errno);
    if (::rename(tempPath.c_str(), target.c_str()) != 0)
        return failAndRemove(errno);
    syncDirectory(dir);
    removeLeftovers(dir, name);
    return true;
}

}  // namespace zet::m3u
