/*
 * Drives the module plug-in through one current instance (modHandle) and at most one cued instance
 * (cueHandle_), plus a hidden host window whose native handle is given to the instance. modCreate
 * builds the instance and the window; modLoadPlay does this on demand, then loads and plays;
 * modStopDestroy tears both down and clears bModCreated. Most queries and setters answer 0 or do
 * nothing while bModCreated is kFalse. A cue is created with the same options and loaded without
 * playing, and modTakeCue swaps it in, destroying the old instance and reusing or rebuilding the
 * host window.
 */
#include "CommonMod.h"

#include <cmath>
#include <cstdint>

#include "modplugdummy.h"

modplugdummy::modplugdummy() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Form2"));
    setAttribute(Qt::WA_DontShowOnScreen);
    setAttribute(Qt::WA_QuitOnClose, false);
    // Integer division gives a 172 by 33 pixel window.
    resize(2580 / 15, 495 / 15);  // twips at 15 per pixel
}

CommonMod::CommonMod(zet::modplug::ModPlugPort& plugin) : plugin_(plugin) {}

CommonMod::~CommonMod() = default;

void CommonMod::modCreate() {
    modHandle = plugin_.ModPlug_CreateEx("loop|false");
    // Showing and hiding the host creates its native window.
    host_ = std::make_unique<modplugdummy>();
    host_->show();
    host_->hide();
    plugin_.ModPlug_SetWindow(modHandle, static_cast<std::uintptr_t>(host_->winId()));
    bModCreated = Module1::kTrue;
}

std::int32_t CommonMod::modLoadPlay(const std::string& path) {
    // Lazy creation lets a first load work without an earlier modCreate call.
    if (bModCreated == Module1::kFalse) modCreate();
    // The load answer is kept for modLastLoad; Play is sent whatever the load answered.
    lastLoad_ = plugin_.ModPlug_Load(modHandle, path);
    return plugin_.ModPlug_Play(modHandle);  // widened with its sign
}

void CommonMod::modStopDestroy() {
    // Sent with the stored handle also when no instance exists; the plug-in ignores
    // stale handles.
    plugin_.ModPlug_Stop(modHandle);
    plugin_.ModPlug_Destroy(modHandle);
    host_.reset();
    bModCreated = Module1::kFalse;
}

Module1::Flag CommonMod::modIsPlaying() {
    if (bModCreated == Module1::kFalse) return Module1::kFalse;
    return Module1::toFlag(plugin_.ModPlug_IsPlaying(modHandle) == 1);
}

std::int32_t CommonMod::modGetPercent() {
    if (bModCreated == Module1::kFalse) return 0;
    const double cur = plugin_.ModPlug_GetCurrentPosition(modHandle);
    const double max = plugin_.ModPlug_GetMaxPosition(modHandle);
    // A zero length would make the quotient infinite or NaN, so it answers 0.
    if (max == 0) return 0;
    const double q = cur / max;  // quotient first, then the product
    // Flooring means 100 appears only at the very end: cur 2999, max 3000 gives 99.97, so 99; cur
    // 1500, max 6000 gives 25.
    const double percent = std::floor(q * 100.0);
    // A plug-in reporting a position far beyond its length: the result does not fit, the
    // step fails and the result keeps its initial 0 (converting it would be undefined).
    if (!(percent >= INT32_MIN && percent <= INT32_MAX)) return 0;
    return static_cast<std::int32_t>(percent);
}

std::int32_t CommonMod::modGetPositionMs() {
    if (bModCreated == Module1::kFalse) return 0;
    return plugin_.ModPlug_GetCurrentPosition(modHandle);
}

std::int32_t CommonMod::modGetLengthMs() {
    if (bModCreated == Module1::kFalse) return 0;
    return plugin_.ModPlug_GetMaxPosition(modHandle);
}

void CommonMod::modSetPercent(std::int16_t percent) {
    if (bModCreated == Module1::kFalse) return;
    const std::int32_t max = plugin_.ModPlug_GetMaxPosition(modHandle);
    // 32-bit product, wrapping like the original arithmetic when it leaves the range.
    const auto product = static_cast<std::int32_t>(static_cast<std::int64_t>(max) * percent);
    // Example: max 240000 at percent 50 gives 12000000, then 120000; floor also rounds negatives
    // down, so max 150 at percent -1 gives -1.5, then -2.
    const auto position = static_cast<std::int32_t>(std::floor(static_cast<double>(product) / 100.0));
    plugin_.ModPlug_SetCurrentPosition(modHandle, position);
}

std::int16_t CommonMod::modGetVolume() {
    if (bModCreated == Module1::kFalse) return 0;
    const std::int32_t v = plugin_.ModPlug_GetVolume(modHandle);
    // A volume outside the 16-bit range answers 0 instead of being truncated.
    return (v < INT16_MIN || v > INT16_MAX) ? 0 : static_cast<std::int16_t>(v);
}

void CommonMod::modSetVolume(std::int32_t volume) {
    if (bModCreated == Module1::kFalse) return;
    plugin_.ModPlug_SetVolume(modHandle, volume);
}

std::int16_t CommonMod::modCueLoad(const std::string& path) {
    // Without this, a second cue would overwrite cueHandle_ and its instance would never be
    // destroyed.
    modDropCue();
    cueHandle_ = plugin_.ModPlug_CreateEx("loop|false");
    // The handle is kept even when the load fails, so modDropCue or modTakeCue still deals with
    // it.
    return plugin_.ModPlug_Load(cueHandle_, path);
}

void CommonMod::modTakeCue() {
    // With no cue, the current instance is left as it is.
    if (!cueHandle_) return;
    if (bModCreated == Module1::kTrue) {
        plugin_.ModPlug_Stop(modHandle);
        plugin_.ModPlug_Destroy(modHandle);
    }
    modHandle = cueHandle_;
    // Clearing the cue stops a later modDropCue from destroying what is now the current instance.
    cueHandle_ = 0;
    // After modStopDestroy the host is gone; it is rebuilt with the same show and hide as in
    // modCreate.
    if (!host_) {
        host_ = std::make_unique<modplugdummy>();
        host_->show();
        host_->hide();
    }
    plugin_.ModPlug_SetWindow(modHandle, static_cast<std::uintptr_t>(host_->winId()));
    bModCreated = Module1::kTrue;
}

void CommonMod::modDropCue() {
    if (!cueHandle_) return;
    plugin_.ModPlug_Stop(cueHandle_);
    plugin_.ModPlug_Destroy(cueHandle_);
    cueHandle_ = 0;
}

void CommonMod::modPause() {
    if (bModCreated == Module1::kFalse) return;
    // Only Stop is sent: the instance survives and bModCreated stays kTrue, so modResume can Play
    // it again.
    plugin_.ModPlug_Stop(modHandle);
}

void CommonMod::modResume() {
    if (bModCreated == Module1::kFalse) return;
    plugin_.ModPlug_Play(modHandle);
}
