// The module helper's sandbox (zet-xmp): what the process may still do once a file's bytes
// may be hostile. Set up once, at the helper's start, before it takes any file:
//
// - limits: address space 1 GB (a 256 MB module and what its samples unpack to), no new
//   processes or threads, no file written, no core file, four descriptors, and CPU time
//   (the player moves that limit on as a module plays; the helper cannot);
// - descriptors: all closed but the socket to the player (0); files come over it, opened
//   by the player;
// - no new privileges;
// - a seccomp allow-list: reading and seeking descriptors, writing only to the socket,
//   memory never mapped executable, futexes, clocks and sleeps, random bytes, signals to
//   itself (abort), the machine's memory size (the C library's qsort), the end. Any other call, any call of the x32 ABI and any other
//   architecture kill the process. (The C library's fstat is newfstatat, which a filter
//   cannot keep from reading the metadata of a path: a name's existence, size and owner,
//   never its contents. Sanitizer builds, for tests only, also let the runtime write
//   through a pipe of its own and set an alternate signal stack, and set no address-space
//   limit.)
//
// Which calls decoding needs was found by running every module test under the filter in
// its killing mode and tracing the helpers (strace -f) for the calls that killed them.
//
// Threads: the helper has one thread.
#pragma once

#include "XmpProtocol.h"

namespace zet::modplug {

// Where setting up failed (xmpwire::kSandboxed when all is in place). The caller must then
// exit: a helper that could not confine itself takes no file.
xmpwire::SandboxStep enterHelperSandbox(int socketFd);

// The CPU seconds a helper may use from its start before the system ends it; the player
// raises the limit from outside as a module plays.
inline constexpr unsigned kHelperStartCpuSeconds = 8;
// Never raised: the end of a helper that spins with no player left to kill it.
inline constexpr unsigned kHelperMaxCpuSeconds = 3600;

}  // namespace zet::modplug
