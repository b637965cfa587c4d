// Our own stand-in for the module plug-in's functions, on libopenmpt (and libxmp). Each
// loaded instance is a track of the program's one mixer, so a module sounds together with
// the sound device's track through the one output.
//
// Threads: every ModPlug_* call comes from the UI thread, one at a time, and returns at
// once: loading opens the file there and, unless loads are deferred to the worker, waits for
// the module helper to read it (the answer is needed at once), while rendering and seeking
// happen on the instance's track worker. The module libraries themselves run in the helper
// process (XmpChild.h). Positions are what has been heard.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "DeferredDecoder.h"
#include "Track.h"
#include "ModPlugPort.h"
#include "ModuleDecoder.h"

namespace zet::modplug {

class ModPlugOpenMpt : public ModPlugPort {
public:
    // The output must outlive the stand-in. Nothing is opened here: the output is set up
    // at the first ModPlug_Load and starts sounding at the first ModPlug_Play.
    explicit ModPlugOpenMpt(zet::audio::AudioOutput& output);
    ~ModPlugOpenMpt() override;  // takes every instance out of the mixer
    ModPlugOpenMpt(const ModPlugOpenMpt&) = delete;
    ModPlugOpenMpt& operator=(const ModPlugOpenMpt&) = delete;

    // A new handle, never 0 and never one handed out before. Only "loop|false" is
    // understood among the "key|value" pairs (separated by '|' as well): it plays the
    // module once and stops at its end; without it the module loops for ever.
    std::int32_t ModPlug_CreateEx(const std::string& params) override;
    // The host window is not needed to sound here; it is only remembered. 1, or 0 for a
    // bad handle, like every 16-bit result below.
    std::int16_t ModPlug_SetWindow(std::int32_t handle, std::uintptr_t window) override;
    // Reads and loads the file (the instance stops and goes back to 0 first). 1 when it
    // loaded; 0 when it did not, and the instance then stays silent.
    std::int16_t ModPlug_Load(std::int32_t handle, const std::string& path) override;
    // Starts or continues; after the end of the module it starts again from its
    // beginning. Opens the output on the first call. 0 when nothing is loaded.
    std::int16_t ModPlug_Play(std::int32_t handle) override;
    std::int16_t ModPlug_Stop(std::int32_t handle) override;  // keeps the position
    std::int16_t ModPlug_Destroy(std::int32_t handle) override;
    // 1 while sound comes: loaded, started, not stopped, end not reached.
    std::int16_t ModPlug_IsPlaying(std::int32_t handle) override;
    // Milliseconds from the start of the module: exactly the frames heard since the last
    // seek, on top of where that seek landed (a looping module: modulo its length).
    std::int32_t ModPlug_GetCurrentPosition(std::int32_t handle) override;
    // The module's length in milliseconds (0 when nothing is loaded).
    std::int32_t ModPlug_GetMaxPosition(std::int32_t handle) override;
    // Seeks to `position` milliseconds (clamped to 0..length); a playing module plays on
    // from there, a stopped one stays stopped.
    std::int16_t ModPlug_SetCurrentPosition(std::int32_t handle, std::int32_t position) override;
    // 0..100 (starts at 100), applied as the instance's gain in the mixer.
    std::int32_t ModPlug_GetVolume(std::int32_t handle) override;
    // Clamps to 0..100; returns the volume now set (0 for a bad handle).
    std::int32_t ModPlug_SetVolume(std::int32_t handle, std::int32_t volume) override;
    void setEndNotifier(std::function<void()> notify) override { notifyEnd_ = std::move(notify); }
    std::uint64_t ModPlug_GetTrackId(std::int32_t handle) override;
    // 1 once the loaded module turned out unreadable on the worker (deferred loading) or its
    // engine crashed or stopped answering while it played (see ModPlugPort.h).
    std::int16_t ModPlug_LoadFailed(std::int32_t handle) override;
    std::string ModPlug_FailReason(std::int32_t handle) override;

    // The program's way: ModPlug_Load answers 1 at once for any readable file and reads,
    // parses and measures it on the instance's worker; a module no engine reads then ends
    // at once and ModPlug_LoadFailed says so. Off (the default), loading answers for sure.
    void setDeferredLoading(bool on) { deferLoads_ = on; }

    // Why the last ModPlug_Load failed, in a few words a user can read ("not a regular file",
    // "the module library crashed on it"); empty after a load that worked.
    const std::string& lastError() const { return lastError_; }
    std::string ModPlug_LastError() const override { return lastError_; }

    // The number of live instances (for tests).
    std::size_t instanceCount() const { return instances_.size(); }

private:
    struct Instance {
        bool loop = true;
        std::unique_ptr<zet::audio::Track> track;  // null until a module has loaded
        const zet::audio::DeferredDecoder* deferred = nullptr;  // the track's, while deferred
        // Set on the track's worker when the module's engine fails while it plays.
        std::shared_ptr<ModuleFailure> failure;
        std::string loadError;  // why the last load was refused at once
        std::int32_t volume = 100;                 // 0..100
        std::uintptr_t window = 0;
    };
    Instance* find(std::int32_t handle);
    // The module failed after its load answered: on the worker, or while it played.
    static bool failedLater(const Instance& inst);
    // The notifier an instance's track runs at its end: not after a failure, which told
    // already (ModuleFailure's own notifier).
    std::function<void()> endNotifierFor(const std::shared_ptr<ModuleFailure>& failure) const;

    // All UI thread.
    zet::audio::AudioOutput& output_;
    std::map<std::int32_t, Instance> instances_;
    std::int32_t lastHandle_ = 0;
    std::string lastError_;
    std::function<void()> notifyEnd_;  // handed to every instance's track worker
    bool deferLoads_ = false;
};

}  // namespace zet::modplug
