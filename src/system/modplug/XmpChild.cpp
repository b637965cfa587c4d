#include "XmpChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "XmpProtocol.h"

extern char** environ;

namespace zet::modplug {
namespace {

namespace wire = xmpwire;
using Clock = std::chrono::steady_clock;

// How long a helper may take before it counts as hung and is killed. Generous: a loaded
// machine running a sanitizer build is slow, and a working libxmp answers in milliseconds.
constexpr auto kLoadTimeout = std::chrono::seconds(4);
constexpr auto kReadTimeout = std::chrono::seconds(3);
// While a module plays, a read's reply must come within this of asking for it. A working
// helper renders a chunk in milliseconds (tens under a sanitizer); the track's ring holds
// more than this when its worker comes for the next chunk (Voice::kLowFrames: 0.68 s at
// 48 kHz), so a helper that hangs is given up before the output runs short.
constexpr auto kAnswerWithin = std::chrono::milliseconds(400);
// A reply asked for long ago (the module was paused) may still be on its way in part, the
// helper waiting for room in the socket: it gets at least this from now.
constexpr auto kAnswerGrace = std::chrono::milliseconds(200);
constexpr auto kSeekTimeout = std::chrono::seconds(3);
// Also the end of the program: a module that goes waits at most this for its helper.
constexpr auto kUnloadTimeout = std::chrono::milliseconds(500);

// Frames a read asks the helper for: large enough that the round trip costs little next to
// the rendering, small enough to stay a fraction of a second at any rate.
constexpr std::size_t kChunkFrames = 16384;
// Reads sent ahead: with two on their way, the helper always has the next one waiting and
// renders without a pause for the player's round trip.
constexpr int kReadsAhead = 2;

// Idle helpers kept for reuse (one for the playing module, one for the title reader).
constexpr std::size_t kMaxIdle = 2;

std::atomic<int> gStarted{0}, gCrashed{0}, gTimedOut{0};

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

enum class Io { ok, failed, timedOut };

Io waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Io::timedOut;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return Io::failed;
        if (rc == 0) continue;
        if (p.revents & events) return Io::ok;
        return Io::failed;  // hung up or error
    }
}

Io sendAll(int fd, const void* from, std::size_t n, Clock::time_point deadline) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Io io = waitFor(fd, POLLOUT, deadline); io != Io::ok) return io;
            continue;
        }
        if (put <= 0) return Io::failed;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return Io::ok;
}

Io recvAll(int fd, void* to, std::size_t n, Clock::time_point deadline) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Io io = waitFor(fd, POLLIN, deadline); io != Io::ok) return io;
            continue;
        }
        if (got <= 0) return Io::failed;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return Io::ok;
}

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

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

// Ends a helper that failed (or is no longer wanted) and tells how it ended.
Io finish(Child& child, Io why) {
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
        // A helper killed by us for taking too long also ends by a signal: count it once.
        if (why == Io::timedOut) {
            ++gTimedOut;
        } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
            ++gCrashed;
        }
    }
    child.pid = -1;
    return why;
}

class Pool {
public:
    std::optional<Child> take(std::string* reason) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                const Child c = idle_.back();
                idle_.pop_back();
                return c;
            }
        }
        return spawn(reason);
    }

    void giveBack(Child c) {
        std::unique_lock lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(c);
            return;
        }
        lock.unlock();
        finish(c, Io::ok);
    }

private:
    std::optional<Child> spawn(std::string* reason) {
        static const std::string path = findHelper();
        if (path.empty()) {
            if (reason) *reason = "the module helper zet-xmp is not installed";
            return std::nullopt;
        }
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            if (reason) *reason = "cannot start the module helper";
            return std::nullopt;
        }
        // The helper gets its end of the socket as descriptor 0, nothing to say on 1 and 2,
        // and no other descriptor of ours; default signal handling, nothing blocked.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
        char* argv[] = {const_cast<char*>("zet-xmp"), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(sv[1]);
        if (rc != 0) {
            ::close(sv[0]);
            if (reason) *reason = "cannot start the module helper";
            return std::nullopt;
        }
        ++gStarted;
        return Child{pid, sv[0]};
    }

    std::mutex mutex_;
    std::vector<Child> idle_;  // guarded by mutex_
};

// Never destroyed: the end of the program neither waits for helpers nor touches them (they
// see their socket close and end).
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

std::string reasonFor(Io io) {
    return io == Io::timedOut ? "the module library stopped answering on it" : "the module library crashed on it";
}

class XmpChildEngine final : public ModuleEngine {
public:
    XmpChildEngine(Child child, double duration, std::string title)
        : child_(child), duration_(duration), title_(std::move(title)) {}

    ~XmpChildEngine() override {
        if (child_.pid < 0) return;
        if (drainPending() == Io::ok) {
            const wire::Request req{wire::kUnload, 0, 0, 0.0};
            const auto deadline = Clock::now() + kUnloadTimeout;
            wire::Reply r;
            Io io = sendAll(child_.fd, &req, sizeof req, deadline);
            if (io == Io::ok) io = recvAll(child_.fd, &r, sizeof r, deadline);
            if (io == Io::ok && r.ok == 1) {
                pool().giveBack(child_);
                return;
            }
            finish(child_, io == Io::ok ? Io::failed : io);
            return;
        }
        finish(child_, Io::failed);
    }

    XmpChildEngine(const XmpChildEngine&) = delete;
    XmpChildEngine& operator=(const XmpChildEngine&) = delete;

    std::size_t read(int rate, float* out, std::size_t frames) override {
        if (rate != rate_) {
            if (!changeRate(rate)) return 0;
        }
        std::size_t n = 0;
        while (n < frames) {
            if (bufPos_ < buf_.size()) {
                const std::size_t take = std::min(frames - n, (buf_.size() - bufPos_) / 2);
                std::copy_n(buf_.data() + bufPos_, 2 * take, out + 2 * n);
                bufPos_ += 2 * take;
                n += take;
                consumed_ += static_cast<std::int64_t>(take);
                continue;
            }
            if (ended_ || child_.pid < 0) break;
            while (!asksEnded_ && inFlight_ < kReadsAhead)
                if (!ask()) return n;
            if (inFlight_ == 0 || !receive()) break;
        }
        return n;
    }

    double seekSeconds(double seconds) override {
        if (child_.pid < 0) return 0.0;
        if (drainPending() != Io::ok) return 0.0;
        const wire::Request req{wire::kSeek, 0, 0, seconds};
        const auto deadline = Clock::now() + kSeekTimeout;
        wire::Reply r;
        Io io = sendAll(child_.fd, &req, sizeof req, deadline);
        if (io == Io::ok) io = recvAll(child_.fd, &r, sizeof r, deadline);
        if (io != Io::ok) {
            fail(io);
            return 0.0;
        }
        buf_.clear();
        bufPos_ = 0;
        ended_ = asksEnded_ = false;
        base_ = std::isfinite(r.seconds) ? r.seconds : 0.0;
        consumed_ = 0;
        return base_;
    }

    double durationSeconds() const override { return duration_; }
    std::string title() const override { return title_; }
    std::string failure() const override { return failure_; }

private:
    // Sends a read of one chunk at the current rate; its reply is awaited later.
    bool ask() {
        const wire::Request req{wire::kRead, static_cast<std::uint32_t>(rate_), kChunkFrames, 0.0};
        const auto now = Clock::now();
        const Io io = sendAll(child_.fd, &req, sizeof req, now + kReadTimeout);
        if (io != Io::ok) return fail(io);
        askedAt_[static_cast<std::size_t>(asked_++ % kReadsAhead)] = now;
        ++inFlight_;
        return true;
    }

    // Takes the reply to the oldest read on its way into buf_; it must come within
    // kAnswerWithin of its asking (replies come in the order asked), or kAnswerGrace from now.
    bool receive() {
        const auto asked = askedAt_[static_cast<std::size_t>((asked_ - inFlight_) % kReadsAhead)];
        const auto deadline = std::max(asked + kAnswerWithin, Clock::now() + kAnswerGrace);
        --inFlight_;
        wire::ReadReply head;
        Io io = recvAll(child_.fd, &head, sizeof head, deadline);
        if (io == Io::ok && head.frames > kChunkFrames) io = Io::failed;
        if (io == Io::ok) {
            buf_.resize(2 * static_cast<std::size_t>(head.frames));
            io = recvAll(child_.fd, buf_.data(), buf_.size() * sizeof(float), deadline);
        }
        if (io != Io::ok) {
            buf_.clear();
            return fail(io);
        }
        bufPos_ = 0;
        // The module's end: what is still on its way is empty.
        if (head.frames < kChunkFrames) asksEnded_ = true;
        if (head.frames == 0) ended_ = true;
        // A damaged module may make libxmp mix garbage; it must never reach the output.
        for (float& x : buf_)
            if (!std::isfinite(x)) x = 0.0f;
        return true;
    }

    // Waits out the reads sent ahead and throws their frames away.
    Io drainPending() {
        while (inFlight_ > 0)
            if (!receive()) return Io::failed;
        buf_.clear();
        bufPos_ = 0;
        return Io::ok;
    }

    // A new output rate: the helper starts again from the place heard so far.
    bool changeRate(int rate) {
        const bool first = rate_ == 0;
        const double here = base_ + (rate_ > 0 ? static_cast<double>(consumed_) / rate_ : 0.0);
        const bool wasEnded = asksEnded_ && inFlight_ == 0 && bufPos_ >= buf_.size();
        rate_ = rate;
        if (first) return true;
        if (wasEnded) return false;
        const double landed = seekSeconds(duration_ > 0.0 ? std::fmod(here, duration_) : here);
        if (child_.pid < 0) return false;
        // The seek lands on a tick at or before the place: skip up to it.
        std::int64_t skip = std::llround(std::max(here - landed, 0.0) * rate);
        std::vector<float> scratch(2 * 1024);
        while (skip > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(skip, 1024));
            const std::size_t got = read(rate, scratch.data(), want);
            if (got == 0) break;
            skip -= static_cast<std::int64_t>(got);
        }
        base_ = here;
        consumed_ = 0;
        return true;
    }

    bool fail(Io io) {
        if (child_.pid >= 0 && failure_.empty()) failure_ = reasonFor(io);
        finish(child_, io);
        inFlight_ = 0;
        ended_ = asksEnded_ = true;
        return false;
    }

    Child child_;
    const double duration_;
    const std::string title_;
    int rate_ = 0;
    int inFlight_ = 0;        // reads sent whose replies are not yet taken
    std::int64_t asked_ = 0;  // reads sent so far
    Clock::time_point askedAt_[kReadsAhead] = {};  // when each read on its way was sent
    std::string failure_;     // why the helper was given up while the module played
    bool asksEnded_ = false;  // a reply came short: the module ends there, ask no more
    bool ended_ = false;      // nothing more comes (the end was handed out, or the helper failed)
    std::vector<float> buf_;
    std::size_t bufPos_ = 0;  // samples of buf_ already handed out
    double base_ = 0.0;       // seconds where the last seek landed
    std::int64_t consumed_ = 0;  // frames handed out since then, at rate_
};

}  // namespace

std::string xmpHelperPath() {
    static const std::string path = findHelper();
    return path;
}

XmpChildCounts xmpChildCounts() { return {gStarted.load(), gCrashed.load(), gTimedOut.load()}; }

std::unique_ptr<ModuleEngine> loadXmpInChild(const void* data, std::size_t size, bool loop, std::string* reason) {
    if (data == nullptr || size == 0 || size > wire::kMaxModuleBytes) {
        if (reason) *reason = "not a module";
        return nullptr;
    }
    std::optional<Child> child = pool().take(reason);
    if (!child) return nullptr;
    const auto deadline = Clock::now() + kLoadTimeout;
    const wire::Request req{wire::kLoad, loop ? 1u : 0u, size, 0.0};
    wire::LoadReply reply;
    Io io = sendAll(child->fd, &req, sizeof req, deadline);
    if (io == Io::ok) io = sendAll(child->fd, data, size, deadline);
    if (io == Io::ok) io = recvAll(child->fd, &reply, sizeof reply, deadline);
    std::string title;
    if (io == Io::ok && reply.titleBytes > 4096) io = Io::failed;
    if (io == Io::ok) {
        title.resize(reply.titleBytes);
        io = recvAll(child->fd, title.data(), title.size(), deadline);
    }
    if (io != Io::ok) {
        finish(*child, io);
        if (reason) *reason = reasonFor(io);
        return nullptr;
    }
    if (reply.ok != 1) {
        pool().giveBack(*child);
        if (reason) *reason = reply.refusal == wire::kNoNotes ? kNoNotesReason : "not a module";
        return nullptr;
    }
    const double duration = std::isfinite(reply.durationSeconds) && reply.durationSeconds > 0.0 ? reply.durationSeconds : 0.0;
    return std::make_unique<XmpChildEngine>(*child, duration, std::move(title));
}

}  // namespace zet::modplug
