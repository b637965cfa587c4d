// The player's side of a module helper process (zet-xmp): starting one, talking to it with
// every wait bounded, watching the CPU time it spends on a request, and ending it with the
// reason it ended. XmpChild.cpp builds the module engine on top.
//
// A helper serves one file (its loads and its playback) and is killed when the player is
// done with it, also after a refusal: a helper whose library met a hostile file is never
// handed another. One started helper is kept warm (sandboxed, waiting) so a load does not
// wait for a start.
//
// Threads: any thread may take a helper; a taken helper belongs to one thread at a time.
// The warm helper and the counts are shared under a lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zet::modplug::helper {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// How an exchange with a helper went; anything but ok ends the helper.
enum class Io { ok, failed, timedOut, overBudget, cancelled, malformed };

// What an exchange may take: a deadline; a CPU-time budget for the helper (seconds from
// `cpuStart`, 0: none), with which a helper that has used under a quarter of the time since
// `start` once `quietFor` has passed counts as hung; and a flag that gives up at once (the
// player moved on).
struct Watch {
    Clock::time_point deadline;
    pid_t pid = -1;
    double cpuStart = 0.0;
    double cpuBudget = 0.0;
    Clock::time_point start{};
    Clock::duration quietFor{};
    const std::atomic<bool>* cancel = nullptr;
};

Io sendAll(int fd, const void* from, std::size_t n, const Watch& w);
// Sends `n` bytes with `passFd` attached (SCM_RIGHTS).
Io sendWithFd(int fd, const void* from, std::size_t n, int passFd, const Watch& w);
Io recvAll(int fd, void* to, std::size_t n, const Watch& w);

// CPU seconds the helper has used so far; -1 when it cannot be told.
double cpuSeconds(pid_t pid);
// Lets the helper use CPU time up to `seconds` from its start before the system ends it.
void allowCpuUntil(pid_t pid, double seconds);

// Helpers come in two flavours: plain ones start in milliseconds and read every kind but
// FFmpeg's; those for FFmpeg's kinds load FFmpeg before their sandbox closes (over a hundred
// shared libraries: tens of milliseconds), so they are started only for those.
enum class Flavour { plain = 0, ffmpeg = 1 };

// A started helper that said its sandbox is in place, or nothing with `reason` set.
std::optional<Child> take(std::string* reason, Flavour flavour = Flavour::plain);
// Starts the helper the next load will take, unless one waits already. Called once a load
// is done, so that the new helper's start does not compete with the load for the CPU.
void startAhead(Flavour flavour = Flavour::plain);

// How a helper ended.
enum class Fate { asked, crashed, forbidden, overBudget, hung, cancelled, malformed, failedSandbox };
// Kills the helper (when it lives) and reaps it; `why` is the exchange that failed (Io::ok:
// the player is done with it). The counts below take the fate.
Fate finish(Child& child, Io why);
// A few words a user can read.
std::string reasonFor(Fate fate);

std::string helperPath();
void setHelperPath(const std::string& path);  // tests, benchmarks
void dropWarmHelper();

struct Counts {
    int started = 0;
    int crashed = 0;     // ended by a signal of its own (the library faulted or aborted)
    int forbidden = 0;   // killed by the sandbox: a call outside the allow-list
    int timedOut = 0;    // stopped answering and were killed
    int overBudget = 0;  // spent a load's CPU budget (or its CPU limit) and were killed
    int malformed = 0;   // said something the protocol does not allow
};
Counts counts();

}  // namespace zet::modplug::helper
