// The module player: one plug-in instance at a time, created on demand, with the hidden
// host window the plug-in plays into. Percentages are whole numbers 0..100.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ModPlugPort.h"
#include "Module1.h"

class modplugdummy;

class CommonMod {
public:
    explicit CommonMod(zet::modplug::ModPlugPort& plugin);
    ~CommonMod();
    CommonMod(const CommonMod&) = delete;
    CommonMod& operator=(const CommonMod&) = delete;

    void modCreate();
    std::int32_t modLoadPlay(const std::string& path);
    void modStopDestroy();
    Module1::Flag modIsPlaying();
    std::int32_t modGetPercent();
    // Where the instance plays and how long its module is, in ms; 0 with no instance.
    std::int32_t modGetPositionMs();
    std::int32_t modGetLengthMs();
    void modSetPercent(std::int16_t percent);
    // Moves the instance to `ms` (nothing with no instance).
    void modSetPositionMs(std::int32_t ms) {
        if (bModCreated == Module1::kTrue) plugin_.ModPlug_SetCurrentPosition(modHandle, ms);
    }
    std::int16_t modGetVolume();
    void modSetVolume(std::int32_t volume);
    // Pause keeps the instance and its position; resume plays on from there.
    void modPause();
    void modResume();
    // Gapless: a second instance, loaded and not playing, that takes over from the first.
    // modCueLoad answers what the load answered (1 loaded); modTakeCue makes the cued
    // instance the instance (the old one is destroyed); modDropCue destroys the cued one.
    std::int16_t modCueLoad(const std::string& path);
    void modTakeCue();
    void modDropCue();
    std::uint64_t modGetTrackId() { return bModCreated == Module1::kTrue ? plugin_.ModPlug_GetTrackId(modHandle) : 0; }
    std::uint64_t modGetCueTrackId() { return cueHandle_ ? plugin_.ModPlug_GetTrackId(cueHandle_) : 0; }

    // The module loaded into the instance turned out unreadable after the load answered.
    bool modLoadFailed() { return bModCreated == Module1::kTrue && plugin_.ModPlug_LoadFailed(modHandle) == 1; }
    // Why the instance failed (at its load or while it played), in a few words; empty while
    // it has not, and with no instance.
    std::string modFailReason() { return bModCreated == Module1::kTrue ? plugin_.ModPlug_FailReason(modHandle) : std::string(); }
    // What the last modLoadPlay's load answered: 1 loaded, 0 refused.
    std::int16_t modLastLoad() const { return lastLoad_; }
    // The plug-in's own words for the last failed load ("the module library crashed on it").
    std::string modLastErrorText() const { return plugin_.ModPlug_LastError(); }
    // `notify` runs on a worker thread when an instance reaches its module's end by itself.
    void modNotifyEnd(std::function<void()> notify) { plugin_.setEndNotifier(std::move(notify)); }

    std::int32_t modHandle = 0;
    Module1::Flag bModCreated = Module1::kFalse;

    // The host window while an instance exists, else null (for tests).
    const modplugdummy* hostWindow() const { return host_.get(); }

private:
    zet::modplug::ModPlugPort& plugin_;
    std::unique_ptr<modplugdummy> host_;
    std::int16_t lastLoad_ = 0;
    std::int32_t cueHandle_ = 0;  // the cued instance, 0 when none
};
