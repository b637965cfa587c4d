// Watches for a sound server's socket to appear (inotify on its folder), so that an output
// waiting for the server wakes the moment it starts, with no polling. Also a cheap look
// whether a server answers on the socket, without making any connection of the sound
// system's own.
//
// Threads: start() and stop() run on the output layer's control thread; while started, a
// thread of its own sleeps in poll() and calls `appeared` (which only posts) on each event.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace zet::audio {

class OutputServerWatch {
public:
    OutputServerWatch() = default;
    ~OutputServerWatch() { stop(); }
    OutputServerWatch(const OutputServerWatch&) = delete;
    OutputServerWatch& operator=(const OutputServerWatch&) = delete;

    // Starts watching `socketPath`'s folder for it to be created; false when it cannot be
    // watched (no such folder, no inotify). Does nothing while already started.
    bool start(const std::string& socketPath, std::function<void()> appeared);
    void stop();
    bool watching() const { return thread_.joinable(); }

    // A file is at `socketPath`.
    static bool exists(const std::string& socketPath);
    // Something listens on the Unix socket at `socketPath` (false for a socket left behind
    // by a server that ended, or one not listening yet).
    static bool answers(const std::string& socketPath);

private:
    void run(std::string name);

    std::thread thread_;
    int inotify_ = -1;
    int stop_ = -1;  // an eventfd that ends the watch
    std::function<void()> appeared_;
};

}  // namespace zet::audio
