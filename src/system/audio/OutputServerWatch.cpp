/*
 * Implements the server-socket watch. start() watches the socket's folder with inotify, makes an
 * eventfd, and runs a thread that sleeps in poll() on both; each wakeup whose events name the
 * socket's file calls `appeared` once. stop() signals the eventfd, joins that thread and closes
 * both descriptors, so start() can be called again. exists() and answers() are standalone checks:
 * a stat of the path, and a plain connect() that is closed at once.
 */
#include "OutputServerWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zet::audio {

bool OutputServerWatch::start(const std::string& socketPath, std::function<void()> appeared) {
    if (thread_.joinable()) return true;
    const auto slash = socketPath.rfind('/');
    if (socketPath.empty() || slash == std::string::npos) return false;
    // A socket directly under the root, such as "/sock", has its slash at 0, so the folder is "/"
    // and the name is "sock".
    const std::string dir = slash == 0 ? "/" : socketPath.substr(0, slash);
    // Non-blocking, so the read loop in run() ends once the queue is drained instead of blocking.
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) return false;
    // Made by bind() (created), or moved into place; a server restarting removes its old one first.
    if (::inotify_add_watch(inotify_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0 ||
        (stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        ::close(inotify_);
        inotify_ = -1;
        return false;
    }
    appeared_ = std::move(appeared);
    try {
        thread_ = std::thread(&OutputServerWatch::run, this, socketPath.substr(slash + 1));
    } catch (const std::system_error&) {
        // No thread is joinable here, so stop() only closes both descriptors.
        stop();
        return false;
    }
    return true;
}

void OutputServerWatch::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
    inotify_ = stop_ = -1;
}

void OutputServerWatch::run(std::string name) {
    ::pthread_setname_np(::pthread_self(), "zet-server-watch");
    alignas(inotify_event) char buffer[4096];
    while (true) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before inotify, so it wins even with events pending.
        if (fds[1].revents) return;
        bool ours = false;
        ssize_t n;
        while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                if (ev->len > 0 && name == ev->name) ours = true;
                // Each record is a header plus `len` bytes of padded name.
                p += sizeof(inotify_event) + ev->len;
            }
        }
        if (ours && appeared_) appeared_();
    }
}

bool OutputServerWatch::exists(const std::string& socketPath) {
    struct stat st{};
    return !socketPath.empty() && ::stat(socketPath.c_str(), &st) == 0;
}

bool OutputServerWatch::answers(const std::string& socketPath) {
    sockaddr_un addr{};
    // The zeroed `addr` keeps the terminating null after the copied path.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A leftover socket file with no listener fails here.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace zet::audio
