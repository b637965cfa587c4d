// Replacing a file's whole content so that a failure at any point leaves the old file as it
// was: a temporary file beside it, written in full, flushed, then renamed over it. The
// playlist writers of every format save through it.
#include "AtomicWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EntryPath.h"

namespace zet::m3u::detail {
namespace {

std::string errorText(int err)
{
    return std::generic_category().message(err);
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
// of mkstemp, as made below): those for this target, and those for any playlist (.m3u, .pls).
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
    const auto endsWithPlaylistExt = [](std::string_view stem) {
        if (stem.size() < 4)
            return false;
        std::string ext(stem.substr(stem.size() - 4));
        for (char& c : ext)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return ext == ".m3u" || ext == ".pls";
    };
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry.size() < 9 || entry[0] != '.' || entry[entry.size() - 7] != '.')
            continue;
        if (!std::all_of(entry.end() - 6, entry.end(), isTempChar))
            continue;
        const std::string_view stem = entry.substr(1, entry.size() - 8);
        if (stem != name && !endsWithPlaylistExt(stem))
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

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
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

    if (const int err = writeAll(fd.get(), bytes))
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

}  // namespace zet::m3u::detail
