#include "ModPlugOpenMpt.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "ModuleDecoder.h"
#include "RegularFile.h"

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
    // Loads still waiting on a helper give up first, so no track's worker holds the end.
    for (auto& [handle, inst] : instances_)
        if (inst.failure) inst.failure->abandon();
    instances_.clear();  // each track leaves the mixer as it goes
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
    inst.loop = parseLoop(params);
    instances_.emplace(lastHandle_, std::move(inst));
    return lastHandle_;
}

std::int16_t ModPlugOpenMpt::ModPlug_SetWindow(std::int32_t handle, std::uintptr_t window) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    inst->window = window;
    return 1;
}

bool ModPlugOpenMpt::failedLater(const Instance& inst) {
    return (inst.deferred && inst.deferred->failed()) || (inst.failure && inst.failure->failed());
}

std::function<void()> ModPlugOpenMpt::endNotifierFor(const std::shared_ptr<ModuleFailure>& failure) const {
    if (!notifyEnd_) return {};
    return [notify = notifyEnd_, failure] {
        if (!failure->failed()) notify();
    };
}

std::int16_t ModPlugOpenMpt::ModPlug_Load(std::int32_t handle, const std::string& path) {
    Instance* inst = find(handle);
    lastError_.clear();
    if (!inst) return 0;
    if (inst->failure) inst->failure->abandon();
    inst->track.reset();  // whatever played stops; a failed load leaves the instance silent
    inst->deferred = nullptr;
    inst->failure = std::make_shared<ModuleFailure>(notifyEnd_);
    inst->loadError.clear();
    const auto refuse = [&](const char* otherwise) -> std::int16_t {
        if (lastError_.empty()) lastError_ = otherwise;
        inst->loadError = lastError_;
        return 0;
    };
    if (!output_.ensureStarted()) {  // the rate to render at
        lastError_ = "no sound output";
        return refuse("");
    }
    const int rate = output_.mixer().sampleRate();
    if (deferLoads_) {
        // Only a regular file may reach a reader; the rest happens on the worker.
        if (!zet::files::openRegularFile(path, &lastError_)) return refuse("it cannot be read");
        const bool loop = inst->loop;
        auto deferred = std::make_unique<zet::audio::DeferredDecoder>(
            [path, rate, loop, failure = inst->failure](std::string& reason) -> std::unique_ptr<zet::audio::Decoder> {
                auto decoder = ModuleDecoder::loadFile(path, rate, loop, &reason, failure->abandoned());
                if (decoder) decoder->reportFailuresTo(failure);
                return decoder;
            });
        const zet::audio::DeferredDecoder* seen = deferred.get();
        inst->track = zet::audio::Track::start(output_.mixer(), std::move(deferred), nullptr, endNotifierFor(inst->failure));
        if (!inst->track) return refuse("no sound output");
        inst->deferred = seen;
        inst->track->setGain(static_cast<float>(inst->volume) / 100.0f);
        return 1;
    }
    auto decoder = ModuleDecoder::loadFile(path, rate, inst->loop, &lastError_);
    if (!decoder) return refuse("not a module");
    decoder->reportFailuresTo(inst->failure);
    inst->track = zet::audio::Track::start(output_.mixer(), std::move(decoder), nullptr, endNotifierFor(inst->failure));
    if (!inst->track) return refuse("no sound output");
    inst->track->setGain(static_cast<float>(inst->volume) / 100.0f);
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_Play(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst || !inst->track) return 0;
    if (failedLater(*inst)) return 0;  // nothing to play, and the failure was told once
    if (inst->track->ended()) inst->track->seekMs(0);  // after the end: from the beginning
    inst->track->play();
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_Stop(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    if (inst->track) inst->track->stop();
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_Destroy(std::int32_t handle) {
    const auto it = handle == 0 ? instances_.end() : instances_.find(handle);
    if (it == instances_.end()) return 0;
    if (it->second.failure) it->second.failure->abandon();
    instances_.erase(it);  // the track's worker frees the module
    return 1;
}

std::int16_t ModPlugOpenMpt::ModPlug_IsPlaying(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst || !inst->track) return 0;
    return inst->track->playing() ? 1 : 0;
}

std::int32_t ModPlugOpenMpt::ModPlug_GetCurrentPosition(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst || !inst->track) return 0;
    const zet::audio::Track& track = *inst->track;
    const std::int64_t length = track.lengthMs();
    // At the end: where the sound ended (an engine may end a few milliseconds off the
    // length it reported).
    std::int64_t ms = track.heardMs();
    // A looping module starts over at its end (from its beginning, as most songs do).
    if (inst->loop && length > 0) ms %= length;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t ModPlugOpenMpt::ModPlug_GetMaxPosition(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst || !inst->track) return 0;
    return static_cast<std::int32_t>(inst->track->lengthMs());
}

std::int16_t ModPlugOpenMpt::ModPlug_SetCurrentPosition(std::int32_t handle, std::int32_t position) {
    Instance* inst = find(handle);
    if (!inst) return 0;
    if (!inst->track || failedLater(*inst)) return 1;
    // A module that has played to its end is stopped: it stays stopped at the new place.
    if (inst->track->ended()) inst->track->stop();
    inst->track->seekMs(position);
    return 1;
}

std::uint64_t ModPlugOpenMpt::ModPlug_GetTrackId(std::int32_t handle) {
    Instance* inst = find(handle);
    return inst && inst->track ? inst->track->voiceId() : 0;
}

std::int16_t ModPlugOpenMpt::ModPlug_LoadFailed(std::int32_t handle) {
    Instance* inst = find(handle);
    return inst && inst->track && failedLater(*inst) ? 1 : 0;
}

std::string ModPlugOpenMpt::ModPlug_FailReason(std::int32_t handle) {
    Instance* inst = find(handle);
    if (!inst) return {};
    if (inst->deferred && inst->deferred->failed()) return inst->deferred->reason();
    if (inst->failure && inst->failure->failed()) return inst->failure->reason();
    return inst->loadError;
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
    if (inst->track) inst->track->setGain(static_cast<float>(inst->volume) / 100.0f);
    return inst->volume;
}

}  // namespace zet::modplug
