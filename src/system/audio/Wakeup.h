// A counting wake-up signal between threads: post() never blocks and takes no lock (it is
// safe in the output callback), wait() sleeps until a post. POSIX semaphores, since
// libstdc++'s timed semaphore waits could sleep past their limit.
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace zet::audio {

class Wakeup {
public:
    Wakeup() { ::sem_init(&sem_, 0, 0); }
    ~Wakeup() { ::sem_destroy(&sem_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() { ::sem_post(&sem_); }
    void wait() {
        while (::sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }
    // False when `limit` passed without a post.
    bool waitFor(std::chrono::microseconds limit) {
        timespec until{};
        ::clock_gettime(CLOCK_REALTIME, &until);
        const auto us = limit.count() + until.tv_nsec / 1000;
        until.tv_sec += static_cast<time_t>(us / 1'000'000);
        until.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
        while (::sem_timedwait(&sem_, &until) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

private:
    sem_t sem_;
};

}  // namespace zet::audio
