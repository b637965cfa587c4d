#include "ModPlugOpenMpt.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "ModuleSource.h"

namespace zet::modplug {

namespace {

// "key|value|key|value…": true unless some "loop" key has the value "false".
bool parseLoop(std::string_view params) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= params.size()) {
        const std::size_t bar = params.find('|', at);
        const std::size_t end = bar == std::string_view::npos ? params.size() : bar;
        parts.push_back(params.substr(at, end - at));
        if (bar == std::string_view::npos) break;
        at = bar + 1;
    }
    bool loop = true;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        if (parts[i] == "loop") loop = parts[i + 1] != "false";
    return loop;
}

}  // namespace

ModPlugOpenMpt::ModPlugOpenMpt(zet::audio::AudioOutput& output) : output_(output) {}

ModPlugOpenMpt::~ModPlugOpenMpt() {
    for (auto& [handle, inst] : instances_)
        if (inst.inMixer) output_.mixer().remove(inst.source.get());
}

ModPlugOpenMpt::Instance* ModPlugOpenMpt::find(std::int32_t handle) {
    if (handle == 0) return nullptr;
    const auto it = instances_.find(handle);
    return it == instances_.end() ? nullptr : &it->second;
}

std::int32_t ModPlugOpenMpt::ModPlug_CreateEx(const std::string& params) {
    // Handles count up and are never reused, so a stale handle never reaches a newer
    // instance (after 2^31 creations the count starts again, skipping live ones).
    do {
        lastHandle_ = lastHandle_ == std::numeric_limits<std::int32_t>::max() ? 1 : lastHandle_ + 1;
    } while (instances_.count(lastHandle_) != 0);
    Instance inst;
    inst.source = std::make_shared<ModuleSource>(output_.mixer(), parseLoop(params));
    instances_.emplace(lastHandle_, std::move(inst));
    return lastHandle_;
}

std::int16_t ModPlugOpenMpt::ModPlug_SetWindow(std::int32_t handle, std::uintptr_t window) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    inst->window = window;
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_Load(std::int32_t handle, const std::string& path) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    return inst->source->loadFile(path) ? 1 : 0;
}

std::int16_t ModPlugOpenMpt::ModPlug_Play(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    if (!inst->source->loaded()) return 0;
    output_.ensureStarted();  // sets the mixer's rate before the first frame
    if (!inst->inMixer) {
        output_.mixer().add(inst->source, static_cast<float>(inst->volume) / 100.0f);
        inst->inMixer = true;
    }
    return inst->source->play() ? 1 : 0;
}

std::int16_t ModPlugOpenMpt::ModPlug_Stop(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    inst->source->stop();
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_Destroy(std::int32_t handle) {
    const auto it = handle == 0 ? instances_.end() : instances_.find(handle);
    if (it == instances_.end()) return 0;
    if (it->second.inMixer) output_.mixer().remove(it->second.source.get());
    instances_.erase(it);  // the module is freed here, on the UI thread
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_IsPlaying(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    return inst->source->isPlaying() ? 1 : 0;
}

std::int32_t ModPlugOpenMpt::ModPlug_GetCurrentPosition(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    return inst->source->positionMs();
}

std::int32_t ModPlugOpenMpt::ModPlug_GetMaxPosition(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    return inst->source->lengthMs();
}

std::int16_t ModPlugOpenMpt::ModPlug_SetCurrentPosition(std::int32_t handle, std::int32_t position) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    inst->source->seekMs(position);
    return 1;
}

std::int32_t ModPlugOpenMpt::ModPlug_GetVolume(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    return inst->volume;
}

std::int32_t ModPlugOpenMpt::ModPlug_SetVolume(std::int32_t handle, std::int32_t volume) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    inst->volume = std::clamp(volume, 0, 100);
    if (inst->inMixer)
        output_.mixer().setGain(inst->source.get(), static_cast<float>(inst->volume) / 100.0f);
    return inst->volume;
}

}  // namespace zet::modplug
