// A recording fake of the module plug-in's functions for the module player's tests:
// every call is kept as text ("Load 7 /a.mod"), results come from fields the test sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModPlugPort.h"

namespace zet::modplayer::testing {

// Each override logs its name and integer arguments, then returns either a scripted field or 1.
// Tests can therefore check the player's calls in order and steer it by setting fields beforehand.
class RecordingModPlug : public zet::modplug::ModPlugPort {
public:
    // Entries such as "SetCurrentPosition 7 120". CreateEx logs its path rather than a handle, and
    // SetWindow logs only the handle; its window goes to lastWindow.
    std::vector<std::string> calls;
    std::uintptr_t lastWindow = 0;  // the window handle SetWindow was given

    // Scripted results.
    std::int32_t handle = 7;
    std::int16_t playResult = 1;
    std::int16_t isPlaying = 1;
    std::int32_t current = 0;
    std::int32_t max = 0;
    std::int32_t volume = 0;

    // Comma operator: log runs first, then the value after the comma is returned.
    std::int32_t ModPlug_CreateEx(const std::string& p) override { return log("CreateEx " + p), handle; }
    std::int16_t ModPlug_SetWindow(std::int32_t h, std::uintptr_t w) override {
        lastWindow = w;
        return log("SetWindow " + std::to_string(h)), 1;
    }
    std::int16_t ModPlug_Load(std::int32_t h, const std::string& path) override { return log("Load " + std::to_string(h) + " " + path), 1; }
    // Returns playResult, so a test can script a different outcome for Play.
    std::int16_t ModPlug_Play(std::int32_t h) override { return log("Play " + std::to_string(h)), playResult; }
    std::int16_t ModPlug_Stop(std::int32_t h) override { return log("Stop " + std::to_string(h)), 1; }
    std::int16_t ModPlug_Destroy(std::int32_t h) override { return log("Destroy " + std::to_string(h)), 1; }
    // These getters return the fields as they stand at the moment of the call.
    std::int16_t ModPlug_IsPlaying(std::int32_t h) override { return log("IsPlaying " + std::to_string(h)), isPlaying; }
    std::int32_t ModPlug_GetCurrentPosition(std::int32_t h) override { return log("GetCurrentPosition " + std::to_string(h)), current; }
    std::int32_t ModPlug_GetMaxPosition(std::int32_t h) override { return log("GetMaxPosition " + std::to_string(h)), max; }
    // Only logs. current is not updated, so a later GetCurrentPosition still returns the scripted
    // value.
    std::int16_t ModPlug_SetCurrentPosition(std::int32_t h, std::int32_t p) override {
        return log("SetCurrentPosition " + std::to_string(h) + " " + std::to_string(p)), 1;
    }
    std::int32_t ModPlug_GetVolume(std::int32_t h) override { return log("GetVolume " + std::to_string(h)), volume; }
    // Only logs. volume keeps its scripted value.
    std::int32_t ModPlug_SetVolume(std::int32_t h, std::int32_t v) override {
        return log("SetVolume " + std::to_string(h) + " " + std::to_string(v)), 1;
    }

private:
    // Takes the text by value and moves it into calls.
    void log(std::string s) { calls.push_back(std::move(s)); }
};

}  // namespace zet::modplayer::testing
