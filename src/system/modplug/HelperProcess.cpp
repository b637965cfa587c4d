/*
 * Finds the zet-xmp binary, starts it over a socket pair, confirms its sandbox, and ends it with a
 * classified fate. `take` hands out a greeted helper, preferring the warm one kept per flavour in
 * `gWarm`, which `startAhead` refills. Every send and receive is non-blocking and waits only
 * through `waitFor`, so each exchange obeys the caller's `Watch`. `finish` closes the socket,
 * kills and reaps the process, and tallies the fate. The helper path, the warm helpers and the
 * counts are shared under `gMutex`, and spawning and reaping happen outside it.
 */
#include "HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "XmpProtocol.h"

// Passed to `posix_spawn`, so the helper inherits this process's environment.
extern char** environ;

namespace zet::modplug::helper {
namespace {

namespace wire = xmpwire;

// A started helper links its libraries and sets up its sandbox in milliseconds; this much is
// for a loaded machine running a sanitizer build.
constexpr auto kHelloWithin = std::chrono::seconds(5);
// Waits are cut in slices this long, to look at the helper's CPU time and the cancel flag.
constexpr auto kSlice = std::chrono::milliseconds(25);

std::mutex gMutex;
// Indexed by the `Flavour` value: slot 0 is plain, slot 1 is ffmpeg.
std::optional<Child> gWarm[2];  // guarded by gMutex; one of each flavour
std::string gPath;           // guarded by gMutex; empty: looked up at first use
// Tells "not looked up yet" from "looked up and not found" (`gPath` empty), so a missing helper is
// searched for only once.
bool gPathSet = false;
Counts gCounts;              // guarded by gMutex

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// `readlink` does not add a NUL, and a result filling the whole buffer may be cut, so it is
// rejected. For `/usr/bin/zet` the candidates are `/usr/bin/zet-xmp`, then
// `/usr/bin/../libexec/zet/zet-xmp`, then the build-time path.
std::string findHelper() {
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n > 0 && static_cast<std::size_t>(n) < self.size()) {
        self.resize(static_cast<std::size_t>(n));
        const std::string dir = self.substr(0, self.rfind('/') + 1);
        for (const char* rel : {"zet-xmp", "../libexec/zet/zet-xmp"})
            if (executable(dir + rel)) return dir + rel;
    }
#ifdef ZET_XMP_BUILD_HELPER
    if (executable(ZET_XMP_BUILD_HELPER)) return ZET_XMP_BUILD_HELPER;
#endif
    return {};
}

std::string pathLocked() {
    if (!gPathSet) {
        gPath = findHelper();
        gPathSet = true;
    }
    return gPath;
}

// Before each poll slice it checks, in order: cancel, deadline, then (only with a CPU budget)
// budget and idleness. Example: `quietFor` 2 s, 4 s waited, 0.5 s of CPU used; 0.5 is under 0.25 ×
// 4 = 1.0, so the helper counts as hung.
Io waitFor(int fd, short events, const Watch& w) {
    for (;;) {
        if (w.cancel && w.cancel->load(std::memory_order_relaxed)) return Io::cancelled;
        const auto now = Clock::now();
        if (now >= w.deadline) return Io::timedOut;
        if (w.cpuBudget > 0.0) {
            const double used = cpuSeconds(w.pid) - w.cpuStart;
            if (used > w.cpuBudget) return Io::overBudget;
            // Asleep, not working: hung (a busy machine still gives a spinning helper far more).
            const double waited = std::chrono::duration<double>(now - w.start).count();
            if (now - w.start > w.quietFor && used < 0.25 * waited) return Io::timedOut;
        }
        // Sleeps at most 25 ms or until the deadline. The floor of 1 ms stops a sub-millisecond
        // remainder, truncated to 0, from turning poll into a busy spin.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(w.deadline - now, kSlice));
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return Io::failed;
        // The slice ran out with nothing ready, so the loop goes round and checks the limits
        // again.
        if (rc == 0) continue;
        if (p.revents & events) return Io::ok;
        // Only other revents remain here, such as POLLHUP or POLLERR.
        return Io::failed;  // hung up or error
    }
}

std::optional<Child> spawn(const std::string& path, std::string* reason, Flavour flavour = Flavour::plain) {
    if (path.empty()) {
        if (reason) *reason = "the decoder helper zet-xmp is not installed";
        return std::nullopt;
    }
    int sv[2];
    // `SOCK_CLOEXEC` keeps both ends out of any other child. The `dup2` onto descriptor 0 gives
    // the helper a copy without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        if (reason) *reason = "cannot start the decoder helper";
        return std::nullopt;
    }
    // The helper gets its end of the socket as descriptor 0 and no other descriptor of ours
    // (not even 1 and 2); default signal handling, nothing blocked.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A plain helper gets `nullptr` at index 1, which ends argv there; only the ffmpeg flavour
    // sees `--ffmpeg`.
    char* argv[] = {const_cast<char*>("zet-xmp"), flavour == Flavour::ffmpeg ? const_cast<char*>("--ffmpeg") : nullptr,
                    nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    // The parent's copy of the helper's end is closed whether or not the start worked, so a dead
    // helper shows as a hang-up on `sv[0]`.
    if (rc != 0) {
        ::close(sv[0]);
        if (reason) *reason = "cannot start the decoder helper";
        return std::nullopt;
    }
    // Other threads spawn too, so the counter is raised under the lock.
    std::lock_guard lock(gMutex);
    ++gCounts.started;
    return Child{pid, sv[0]};
}

// Reads the helper's first words: its sandbox is in place, or it failed closed.
bool greet(Child& child, std::string* reason) {
    wire::Hello hello;
    // Only a deadline applies here: no CPU budget and no cancel flag while the helper starts.
    const Watch w{Clock::now() + kHelloWithin, child.pid};
    Io io = recvAll(child.fd, &hello, sizeof hello, w);
    if (io == Io::ok && hello.magic != wire::kHelloMagic) io = Io::malformed;
    // A helper that answered but reports a failed step is ended with `Io::ok`, so `finish` counts
    // nothing. The caller still gets the sandbox reason.
    if (io == Io::ok && hello.failedStep != wire::kSandboxed) {
        finish(child, Io::ok);
        if (reason) *reason = reasonFor(Fate::failedSandbox);
        return false;
    }
    if (io != Io::ok) {
        const Fate fate = finish(child, io);
        if (reason) *reason = reasonFor(fate);
        return false;
    }
    return true;
}

}  // namespace

// `MSG_DONTWAIT` sends all waiting through `waitFor`'s limits. `MSG_NOSIGNAL` turns a dead peer
// into an error instead of SIGPIPE.
Io sendAll(int fd, const void* from, std::size_t n, const Watch& w) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Io io = waitFor(fd, POLLOUT, w); io != Io::ok) return io;
            continue;
        }
        // A zero-byte send is also treated as failure, so the loop cannot spin without progress.
        if (put <= 0) return Io::failed;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return Io::ok;
}

Io sendWithFd(int fd, const void* from, std::size_t n, int passFd, const Watch& w) {
    // Aligned for `cmsghdr` and sized for exactly one descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{const_cast<void*>(from), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
    for (;;) {
        const ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Io io = waitFor(fd, POLLOUT, w); io != Io::ok) return io;
            continue;
        }
        if (put <= 0) return Io::failed;
        // The descriptor went with the first byte; the rest goes plainly.
        const auto sent = static_cast<std::size_t>(put);
        // Example: `n` = 100 and `sendmsg` takes 40 bytes; the remaining 60 go through `sendAll`
        // without a descriptor.
        return sendAll(fd, static_cast<const char*>(from) + sent, n - sent, w);
    }
}

Io recvAll(int fd, void* to, std::size_t n, const Watch& w) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Io io = waitFor(fd, POLLIN, w); io != Io::ok) return io;
            continue;
        }
        // `got` == 0 means the helper closed its end before `n` bytes arrived.
        if (got <= 0) return Io::failed;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return Io::ok;
}

double cpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    // Reads the helper's per-process CPU clock, which counts its whole lifetime, not just the
    // current request.
    if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void allowCpuUntil(pid_t pid, double seconds) {
    if (pid <= 0) return;
    rlimit old{};
    if (::prlimit(pid, RLIMIT_CPU, nullptr, &old) != 0) return;
    // `RLIMIT_CPU` counts from the process's start and is whole seconds. For example, 2.3 s
    // becomes a soft limit of 3 and 0.4 s becomes 1, capped at the unchanged hard limit.
    rlim_t soft = static_cast<rlim_t>(std::ceil(std::max(seconds, 1.0)));
    if (old.rlim_max != RLIM_INFINITY) soft = std::min(soft, old.rlim_max);
    const rlimit next{soft, old.rlim_max};
    ::prlimit(pid, RLIMIT_CPU, &next, nullptr);
}

std::optional<Child> take(std::string* reason, Flavour flavour) {
    std::optional<Child> child;
    std::string path;
    {
        std::lock_guard lock(gMutex);
        path = pathLocked();
        // Empties the warm slot, so no two threads get the same helper.
        child.swap(gWarm[static_cast<int>(flavour)]);
    }
    const bool wasWarm = child.has_value();
    // Spawning and greeting run outside the lock, since they can take up to `kHelloWithin`.
    if (!child) child = spawn(path, reason, flavour);
    if (!child) return std::nullopt;
    if (greet(*child, reason)) return child;
    // A freshly started helper that fails its greeting is not retried; only a failed warm one gets
    // a second start.
    if (!wasWarm) return std::nullopt;
    // The one started ahead did not live to serve (killed from outside): one fresh start.
    child = spawn(path, reason, flavour);
    if (!child || !greet(*child, reason)) return std::nullopt;
    return child;
}

void startAhead(Flavour flavour) {
    std::optional<Child>& warm = gWarm[static_cast<int>(flavour)];
    std::string path;
    {
        std::lock_guard lock(gMutex);
        if (warm) return;
        path = pathLocked();
    }
    std::optional<Child> next = spawn(path, nullptr, flavour);
    if (!next) return;
    std::unique_lock lock(gMutex);
    // During the unlocked spawn another thread may have filled the slot, or `setHelperPath` may
    // have changed the path. In either case the new helper is not kept.
    if (!warm && pathLocked() == path) {
        warm = *next;
        return;
    }
    lock.unlock();
    // `finish` takes `gMutex` itself, so the lock is released first.
    finish(*next, Io::ok);
}

Fate finish(Child& child, Io why) {
    // Closing first means a helper still blocked on the socket sees it gone.
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    // No process to kill or reap, so the fate is plain `asked`.
    if (child.pid <= 0) return Fate::asked;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    // Reaping right after SIGKILL leaves no zombie and makes the exit status available below.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
    child.pid = -1;
    // Asked by the player (a timeout or a budget are asked too), or ended by itself: killed by
    // the sandbox, by its CPU limit, or by a fault of its own.
    Fate fate = Fate::asked;
    switch (why) {
    case Io::ok: fate = Fate::asked; break;
    case Io::timedOut: fate = Fate::hung; break;
    case Io::overBudget: fate = Fate::overBudget; break;
    case Io::cancelled: fate = Fate::cancelled; break;
    case Io::malformed: fate = Fate::malformed; break;
    // Only a broken exchange consults the exit status; every other `why` decides the fate
    // directly.
    case Io::failed:
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
            fate = Fate::forbidden;
        } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
            fate = Fate::overBudget;  // the CPU limit (SIGXCPU, then SIGKILL at the hard limit)
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            fate = Fate::failedSandbox;
        } else {
            fate = Fate::crashed;
        }
        break;
    }
    std::lock_guard lock(gMutex);
    // `asked`, `cancelled` and `failedSandbox` are not counted.
    switch (fate) {
    case Fate::crashed: ++gCounts.crashed; break;
    case Fate::forbidden: ++gCounts.forbidden; break;
    case Fate::overBudget: ++gCounts.overBudget; break;
    case Fate::hung: ++gCounts.timedOut; break;
    case Fate::malformed: ++gCounts.malformed; break;
    default: break;
    }
    return fate;
}

std::string reasonFor(Fate fate) {
    switch (fate) {
    case Fate::forbidden: return "its decoder tried to leave its sandbox on it";
    case Fate::overBudget: return "its decoder took too long on it";
    case Fate::hung: return "its decoder stopped answering on it";
    case Fate::cancelled: return "the player moved on";
    case Fate::malformed: return "its decoder answered nonsense on it";
    case Fate::failedSandbox: return "the decoder helper could not confine itself";
    default: return "the decoder crashed on it";
    }
}

std::string helperPath() {
    std::lock_guard lock(gMutex);
    return pathLocked();
}

// Warm helpers were started from the old path, so they are dropped.
void setHelperPath(const std::string& path) {
    {
        std::lock_guard lock(gMutex);
        gPath = path;
        gPathSet = true;
    }
    dropWarmHelper();
}

void dropWarmHelper() {
    // The helpers are moved out under the lock and finished outside it, because `finish` locks
    // `gMutex` and blocks in `waitpid`.
    std::optional<Child> warm[2];
    {
        std::lock_guard lock(gMutex);
        warm[0].swap(gWarm[0]);
        warm[1].swap(gWarm[1]);
    }
    for (auto& w : warm)
        if (w) finish(*w, Io::ok);
}

// Returns a copy taken under the lock, so the fields are consistent with each other.
Counts counts() {
    std::lock_guard lock(gMutex);
    return gCounts;
}

}  // namespace zet::modplug::helper
