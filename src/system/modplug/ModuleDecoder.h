// A loaded module as the decoder of a track: the engine renders it at the output's rate, and
// a seek lands exactly on the millisecond asked for.
//
// Threads: made on the UI thread (reading and parsing the file, so that ModPlug_Load can
// answer at once); after that a Decoder, owned by its track's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Decoder.h"
#include "ModuleEngine.h"

namespace zet::modplug {

class ModuleDecoder final : public zet::audio::Decoder {
public:
    // UI thread. Null when the file is missing, not a regular file (a FIFO, a device, a
    // socket or a folder is refused without reading it), unreadable, too large or not a
    // module any engine knows; `reason` (when given) then says why in a few words a user can
    // read. `loop`: play for ever instead of once.
    static std::unique_ptr<ModuleDecoder> loadFile(const std::string& path, int rate, bool loop,
                                                   std::string* reason = nullptr);
    static std::unique_ptr<ModuleDecoder> loadBytes(const void* data, std::size_t size, int rate, bool loop,
                                                    std::string* reason = nullptr);

    std::size_t read(float* out, std::size_t frames) override;
    // Lands exactly on `ms`: the engine goes to the row at or before it, and the rest is
    // rendered and thrown away (here, on the worker thread).
    bool seekMs(std::int64_t ms) override;
    std::int64_t lengthMs() const override { return lengthMs_; }

private:
    ModuleDecoder(std::unique_ptr<ModuleEngine> engine, int rate);

    std::unique_ptr<ModuleEngine> engine_;
    const int rate_;
    const std::int64_t lengthMs_;
};

}  // namespace zet::modplug
