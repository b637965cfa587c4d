// One loaded module as a source of the mixer: libopenmpt renders it straight into the
// mixer's buffer. The module plug-in stand-in keeps one of these per instance.
//
// Threads: render() runs on the output's thread with the mixer lock held. Every other
// member is for the UI thread; each takes the mixer lock itself, and only for as long as
// it touches what render() touches. load() reads and parses the file before it takes
// the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Mixer.h"
#include "ModuleEngine.h"


namespace zet::modplug {

class ModuleSource : public zet::audio::MixerSource {
public:
    // `loop`: play for ever instead of once. The mixer must outlive the source.
    ModuleSource(zet::audio::Mixer& mixer, bool loop);
    ~ModuleSource() override;

    // Render thread, mixer lock held.
    std::size_t render(float* out, std::size_t frames) override;

    // UI thread. Replaces whatever was loaded by the file at `path` (UTF-8), stopped at
    // its beginning. False, and nothing loaded (silent), when the file is missing,
    // unreadable or not a module libopenmpt knows.
    bool loadFile(const std::string& path);
    // UI thread. The same from bytes in memory.
    bool loadBytes(const void* data, std::size_t size);

    // UI thread. Starts or continues; after the end, starts again from the beginning.
    // False when nothing is loaded.
    bool play();
    void stop();  // keeps the position
    bool isPlaying();
    bool loaded();
    // UI thread. Milliseconds; see ModPlugOpenMpt.h.
    std::int32_t positionMs();
    std::int32_t lengthMs() const { return lengthMs_; }
    // Lands exactly on `ms` (clamped to 0..length): libopenmpt seeks to the row at or
    // before it, the rest is rendered and thrown away.
    void seekMs(std::int32_t ms);

private:
    bool install(std::unique_ptr<ModuleEngine> module);
    void seekLocked(std::int32_t ms);

    zet::audio::Mixer& mixer_;
    const bool loop_;

    // UI thread only.
    std::int32_t lengthMs_ = 0;

    // Guarded by the mixer lock.
    std::unique_ptr<ModuleEngine> module_;
    bool playing_ = false;          // started and not stopped
    bool ended_ = false;            // the end of the module has been rendered
    std::int64_t baseMs_ = 0;       // where the last seek (or load) landed
    std::int64_t framesSinceBase_ = 0;  // frames rendered since then, at the mixer's rate
};

}  // namespace zet::modplug
