// The module plug-in's functions as the module player calls them. Handles are checked:
// 0, destroyed or unknown handles make every call do nothing and return 0. Positions
// and the maximum position are milliseconds; volume is 0..100.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zet::modplug {

class ModPlugPort {
public:
    virtual ~ModPlugPort() = default;
    // `params` is a "key|value" text; "loop|false" plays a module once and stops at its end.
    virtual std::int32_t ModPlug_CreateEx(const std::string& params) = 0;
    // The host window's native handle (the player's hidden window for the instance).
    virtual std::int16_t ModPlug_SetWindow(std::int32_t handle, std::uintptr_t window) = 0;
    virtual std::int16_t ModPlug_Load(std::int32_t handle, const std::string& path) = 0;
    virtual std::int16_t ModPlug_Play(std::int32_t handle) = 0;   // starts or continues
    virtual std::int16_t ModPlug_Stop(std::int32_t handle) = 0;   // stops, keeps the position
    virtual std::int16_t ModPlug_Destroy(std::int32_t handle) = 0;
    virtual std::int16_t ModPlug_IsPlaying(std::int32_t handle) = 0;  // 1 while sound comes
    virtual std::int32_t ModPlug_GetCurrentPosition(std::int32_t handle) = 0;
    virtual std::int32_t ModPlug_GetMaxPosition(std::int32_t handle) = 0;
    virtual std::int16_t ModPlug_SetCurrentPosition(std::int32_t handle, std::int32_t position) = 0;
    virtual std::int32_t ModPlug_GetVolume(std::int32_t handle) = 0;
    virtual std::int32_t ModPlug_SetVolume(std::int32_t handle, std::int32_t volume) = 0;
    // Called (on some worker thread, never the output callback) each time an instance that
    // played reaches the end of its module by itself; set once, before anything loads.
    virtual void setEndNotifier(std::function<void()> notify) { (void)notify; }
    // Why the last ModPlug_Load failed, in a few words for the user; empty when unknown.
    virtual std::string ModPlug_LastError() const { return {}; }
    // 1 when the instance's module failed after ModPlug_Load answered 1: it turned out, on
    // the instance's worker, to be one no engine reads (where loading is deferred), or the
    // engine rendering it crashed or stopped answering while it played (its sound then ends
    // where it got to). The end notifier runs once when a playing instance fails so, and the
    // instance stays failed: Play answers 0 and a seek moves nothing until the next load.
    // 0 otherwise.
    virtual std::int16_t ModPlug_LoadFailed(std::int32_t handle) {
        (void)handle;
        return 0;
    }
    // Why the instance failed, in a few words for the user ("the module library crashed on
    // it"): at its load (refused at once or on its worker) or while it played. Empty while it
    // has not failed, and for a bad handle.
    virtual std::string ModPlug_FailReason(std::int32_t handle) {
        (void)handle;
        return {};
    }
    // The number of the instance's voice in the mixer (for gapless chaining); 0 when none.
    virtual std::uint64_t ModPlug_GetTrackId(std::int32_t handle) {
        (void)handle;
        return 0;
    }
};

}  // namespace zet::modplug
