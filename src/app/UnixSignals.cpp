#include "UnixSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zet {
namespace {

// The pipe's write end as the handler sees it; -1 when no instance listens.
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = gWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds signals the loop has yet to read: dropping is fine.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, QObject* parent) : QObject(parent) {
    int fds[2];
    if (gWriteFd.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gWriteFd.store(writeFd_);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // system calls of other threads go on undisturbed
    for (const int number : signalNumbers) {
        Saved old{number, {}};
        if (::sigaction(number, &action, &old.action) == 0) saved_.push_back(old);
    }
    if (saved_.size() != signalNumbers.size()) return;  // the destructor undoes the rest

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UnixSignals::readPending);
}

UnixSignals::~UnixSignals() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) ::sigaction(it->number, &it->action, nullptr);
    delete notifier_;
    if (writeFd_ >= 0) {
        gWriteFd.store(-1);
        ::close(writeFd_);
        ::close(readFd_);
    }
}

void UnixSignals::readPending() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // drained (EAGAIN), or the pipe is gone
        for (ssize_t i = 0; i < n; ++i) emit received(bytes[i]);
    }
}

}  // namespace zet
