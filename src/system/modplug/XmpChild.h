// The module engines (libopenmpt, libxmp) through the player's helper process (zet-xmp,
// HelperProcess.h): loading, titles and rendering run there, confined, so that a module that
// makes a library crash, spin or reach outside ends only that process. The module is then
// refused (or ends, when it was playing) with the reason told, and the player goes on.
//
// A helper serves one file: a load takes a fresh helper, the engine keeps it while the
// module plays and kills it when it goes (a refused file's helper is killed at once).
// After a crash the load tries libopenmpt alone once more, in another fresh helper. A load
// has a budget of CPU time in the helper (kLoadCpuSeconds); a helper over it is killed.
//
// Threads: any thread may load; an engine is then used by one thread at a time, like every
// ModuleEngine. Every wait on a helper is bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "ModuleEngine.h"

namespace zet::modplug {

// CPU seconds a helper may spend on one load (a real module takes milliseconds).
inline constexpr double kLoadCpuSeconds = 4.0;

struct HelperLoad {
    bool loop = false;
    bool xmpOnly = false;                       // libxmp alone (tests and benchmarks)
    const std::atomic<bool>* cancel = nullptr;  // once set, the load gives up at once
};

// Loads the module in the regular file open on `fd` (the caller keeps the descriptor) in a
// helper. Null when no library loads it or its helper failed on it; `reason` (when given)
// then says why in a few words a user can read.
std::unique_ptr<ModuleEngine> loadModuleFromFd(int fd, const HelperLoad& how, std::string* reason = nullptr);

// libxmp alone, on bytes in memory, through a helper (tests and benchmarks).
std::unique_ptr<ModuleEngine> loadXmpInChild(const void* data, std::size_t size, bool loop,
                                             std::string* reason = nullptr);

// Where the helper program is: beside the running program, in ../libexec/zet from it (an
// installed player), or where the build made it. Empty when none is there.
std::string xmpHelperPath();
// Tests and benchmarks: the helper program to start from now on (the warm one is dropped);
// dropXmpWarmHelper() makes the next load start one (after a change of the environment).
void setXmpHelperPath(const std::string& path);
void dropXmpWarmHelper();

// The process id of the helper behind an engine loaded here; -1 for any other engine.
int helperPidOf(const ModuleEngine& engine);

// What happened to helpers so far in this process (for tests, benchmarks and the fuzzer).
struct XmpChildCounts {
    int started = 0;
    int crashed = 0;     // ended by a signal of its own (the library faulted or aborted)
    int timedOut = 0;    // stopped answering and were killed
    int forbidden = 0;   // killed by their sandbox
    int overBudget = 0;  // spent a load's CPU budget and were killed
    int malformed = 0;   // answered what the protocol does not allow
};
XmpChildCounts xmpChildCounts();

}  // namespace zet::modplug
