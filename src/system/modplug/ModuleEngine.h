// One loaded module, whichever library renders it. libopenmpt is tried first (the most
// accurate renderer); libxmp takes the files libopenmpt refuses. In the player both run in
// a confined helper process (XmpChild.h); the engines themselves (OpenMptEngine.h,
// XmpEngine.h, EngineChoice.h) run in the helper, the benchmarks and the fuzzers.
//
// Threads: an engine is used by one thread at a time (the module's worker once it plays);
// it holds no reference to anything else.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zet::modplug {

class ModuleEngine {
public:
    virtual ~ModuleEngine() = default;
    // Writes up to `frames` interleaved stereo float frames at `rate` into `out`; fewer
    // than asked only at the end of the module (never for a looping one).
    virtual std::size_t read(int rate, float* out, std::size_t frames) = 0;
    // Moves to the row at or before `seconds` (as near as the library allows) and returns
    // where it landed, in seconds from the start.
    virtual double seekSeconds(double seconds) = 0;
    // The whole module's length in seconds (every subsong, in order), 0 when unknown.
    virtual double durationSeconds() const = 0;
    // The module's own title, UTF-8; empty when it has none.
    virtual std::string title() const = 0;
    // Why the engine gave up while it played, in a few words a user can read ("the module
    // library crashed on it"); empty while it works. Once set, reads give nothing more and
    // seeks land at 0. An engine in this process never fails so.
    virtual std::string failure() const { return {}; }
};

// Why a module that loads is refused all the same: not one note of it plays (a song whose
// blocks a library misreads, an empty song), so it would only play its length in silence.
inline constexpr const char* kNoNotesReason = "the module has no notes to play";

// True for an OctaMED module (MMD0 to MMD3) with a synth or hybrid instrument: libopenmpt
// loads those but renders their synth sounds silent, so libxmp goes first for them. (In the
// engines' library: the helper calls it, never the player.)
bool medHasSynthSounds(const void* data, std::size_t size);

// Null when no library can load `data`; `reason` (when given) then says why in a few words a
// user can read. `loop`: play for ever instead of once. Through the helper (XmpChild.cpp).
std::unique_ptr<ModuleEngine> loadModuleEngine(const void* data, std::size_t size, bool loop,
                                               std::string* reason = nullptr);

}  // namespace zet::modplug
