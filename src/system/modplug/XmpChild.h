// libxmp through the player's helper process (zet-xmp): loading, titles and rendering run
// there, so that a module that makes libxmp crash ends only that process. The module is
// then refused (or ends, when it was playing) and the player goes on.
//
// Helpers are started on demand and reused: an engine takes an idle helper for its life and
// gives it back when it goes; a helper that crashed, stopped answering or broke the protocol
// is killed and not reused.
//
// Threads: any thread may load; an engine is then used by one thread at a time, like every
// ModuleEngine. Every wait on a helper is bounded.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ModuleEngine.h"

namespace zet::modplug {

// Null when libxmp cannot load `data` or its helper failed on it; `reason` (when given) then
// says why in a few words a user can read. `loop`: play for ever instead of once.
std::unique_ptr<ModuleEngine> loadXmpInChild(const void* data, std::size_t size, bool loop,
                                             std::string* reason = nullptr);

// Where the helper program is: beside the running program, in ../libexec/zet from it (an
// installed player), or where the build made it. Empty when none is there.
std::string xmpHelperPath();

// What happened to helpers so far in this process (for benchmarks and the fuzzer's report).
struct XmpChildCounts {
    int started = 0;
    int crashed = 0;   // ended by a signal (libxmp faulted or aborted)
    int timedOut = 0;  // stopped answering and were killed
};
XmpChildCounts xmpChildCounts();

}  // namespace zet::modplug
