// The SDL 2 backend of the output layer: float stereo at the device's own rate, for sound
// systems other than PipeWire (PulseAudio, plain ALSA) and for SDL's "dummy" (silent, real
// time) and "disk" (records to a file) drivers that tests use.
//
// Threads: every member runs on the output layer's control thread; SDL's audio thread
// runs the callback, which only pulls the layer.
//
// SDL 2 keeps its audio thread running while a device is paused, so the layer closes the
// device at rest (the disk driver, whose file a reopen would overwrite, stays open and is
// paused). SDL 2 cannot tell the output's delay: the layer counts the buffer it asked for.
// A device that goes away (SDL_AUDIODEVICEREMOVED: SDL disables it and goes on calling
// back, into nothing) holds its place and tells the layer once. ALSA's own error lines
// (printed by the library while SDL probes devices) are silenced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "OutputLayer.h"

namespace zet::audio {

class SdlBackend final : public OutputBackend {
public:
    // `driver`: an SDL audio driver to use whatever the environment says (null: SDL's
    // own choice, SDL_AUDIODRIVER included).
    explicit SdlBackend(const char* driver = nullptr) : driver_(driver ? driver : "") {}
    ~SdlBackend() override;

    const char* name() const override { return "SDL"; }
    bool prepare(int& rate) override;
    bool open(int rate, OutputLayer& layer, int& bufferFrames) override;
    void start() override;
    void stop() override;
    void close() override;
    void release() override;
    bool keepOpen() const override { return keepOpen_; }
    void setMediaTitle(const std::string& title, const std::string& artist) override;
    std::string where() const override;

private:
    static void callback(void* self, std::uint8_t* stream, int len);

    std::string driver_;
    std::string title_;  // the stream's name at the next open (control thread)
    bool audioInit_ = false;
    bool keepOpen_ = false;
    OutputLayer* layer_ = nullptr;
    std::uint32_t device_ = 0;  // SDL_AudioDeviceID
    std::atomic<bool> lostSent_{false};  // the callback told the layer the device went
};

// The SDL output alone, through the layer (SDL's silent driver when no device opens).
class SdlSink final : public OutputLayer {
public:
    SdlSink();
};

}  // namespace zet::audio
