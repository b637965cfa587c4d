// Part of the helper program only (zet-xmp). Below: no library opens a file by name. libxmp 4.5 undoes packed modules (gzip,
// PowerPacker, Pack-Ice, ...) only when it reads them from a file, and unpacks them through
// a temporary file of its own. The helper may open and write no file at all: so the helper
// program defines these C library functions itself (libxmp's calls land here before the C
// library's), serves the one module in memory under a name of its own and the temporary
// files in memory too, and refuses every other name without a system call.
//
// Threads: the helper has one.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kModulePath = "/zet-module-in-memory";
constexpr int kFirstMemoryFd = 1 << 20;  // never a real descriptor (RLIMIT_NOFILE is 4)

struct MemoryFile {
    std::vector<char> bytes;
    long pos = 0;
};

const void* gModule = nullptr;
std::size_t gModuleSize = 0;
std::map<int, std::shared_ptr<MemoryFile>> gTemps;  // made by mkstemp, waiting for fdopen
int gNextFd = kFirstMemoryFd;

ssize_t memRead(void* cookie, char* buf, size_t size) {
    auto* f = static_cast<MemoryFile*>(cookie);
    const auto left = static_cast<long>(f->bytes.size()) - f->pos;
    const auto n = static_cast<size_t>(std::max(0L, std::min(static_cast<long>(size), left)));
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

ssize_t memWrite(void* cookie, const char* buf, size_t size) {
    auto* f = static_cast<MemoryFile*>(cookie);
    const auto end = static_cast<std::size_t>(f->pos) + size;
    if (end > f->bytes.size()) f->bytes.resize(end);  // bad_alloc past the address-space limit
    std::memcpy(f->bytes.data() + f->pos, buf, size);
    f->pos = static_cast<long>(end);
    return static_cast<ssize_t>(size);
}

int memSeek(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<MemoryFile*>(cookie);
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<long>(f->bytes.size());
    const long to = base + static_cast<long>(*offset);
    if (to < 0) return -1;
    f->pos = to;
    *offset = to;
    return 0;
}

int memClose(void* cookie) {
    delete static_cast<std::shared_ptr<MemoryFile>*>(cookie);
    return 0;
}

FILE* openMemory(std::shared_ptr<MemoryFile> file, const char* mode) {
    auto* holder = new std::shared_ptr<MemoryFile>(std::move(file));
    // The cookie functions see the MemoryFile through the holder.
    static const cookie_io_functions_t io{
        [](void* c, char* b, size_t n) { return memRead(static_cast<std::shared_ptr<MemoryFile>*>(c)->get(), b, n); },
        [](void* c, const char* b, size_t n) {
            return memWrite(static_cast<std::shared_ptr<MemoryFile>*>(c)->get(), b, n);
        },
        [](void* c, off64_t* o, int w) { return memSeek(static_cast<std::shared_ptr<MemoryFile>*>(c)->get(), o, w); },
        memClose,
    };
    FILE* f = ::fopencookie(holder, mode, io);
    if (f == nullptr) delete holder;
    return f;
}

FILE* refuse(int error) {
    errno = error;
    return nullptr;
}

}  // namespace

// Called by XmpEngine (a weak reference there): the name under which libxmp finds `data`.
extern "C" const char* zet_xmp_memory_path(const void* data, std::size_t size) {
    gModule = data;
    gModuleSize = size;
    return kModulePath;
}

extern "C" FILE* fopen(const char* path, const char* mode) {
    if (path == nullptr || std::strcmp(path, kModulePath) != 0 || gModule == nullptr) return refuse(EACCES);
    auto file = std::make_shared<MemoryFile>();
    const auto* p = static_cast<const char*>(gModule);
    file->bytes.assign(p, p + gModuleSize);
    return openMemory(std::move(file), mode);
}
extern "C" FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

extern "C" int stat(const char* path, struct stat* st) {
    if (std::strcmp(path, kModulePath) != 0 || gModule == nullptr) {
        errno = EACCES;
        return -1;
    }
    *st = {};
    st->st_mode = S_IFREG | 0400;
    st->st_size = static_cast<off_t>(gModuleSize);
    return 0;
}

extern "C" int mkstemp(char* name) {
    (void)name;
    const int fd = gNextFd++;
    gTemps[fd] = std::make_shared<MemoryFile>();
    return fd;
}
extern "C" int mkstemp64(char* name) { return mkstemp(name); }

extern "C" FILE* fdopen(int fd, const char* mode) {
    const auto it = gTemps.find(fd);
    if (it == gTemps.end()) return refuse(EBADF);
    auto file = it->second;
    gTemps.erase(it);
    return openMemory(std::move(file), mode);
}

extern "C" int unlink(const char* path) {
    (void)path;
    return 0;  // the temporary files are in memory and go with their streams
}

extern "C" mode_t umask(mode_t mask) {
    (void)mask;
    return 022;
}

extern "C" DIR* opendir(const char* path) {
    (void)path;
    errno = EACCES;  // no other file of a module's folder is looked for
    return nullptr;
}

// No library in the helper opens a file by its name (the player hands over the one file it
// reads): a library that tries, as libsndfile does for a Macintosh resource fork next to a
// file it cannot read, is told there is none, without a system call the sandbox refuses.
extern "C" int open(const char* path, int flags, ...) {
    (void)path;
    (void)flags;
    errno = ENOENT;
    return -1;
}
extern "C" int open64(const char* path, int flags, ...) {
    (void)path;
    (void)flags;
    errno = ENOENT;
    return -1;
}
extern "C" int openat(int dir, const char* path, int flags, ...) {
    (void)dir;
    (void)path;
    (void)flags;
    errno = ENOENT;
    return -1;
}
extern "C" int openat64(int dir, const char* path, int flags, ...) {
    (void)dir;
    (void)path;
    (void)flags;
    errno = ENOENT;
    return -1;
}
