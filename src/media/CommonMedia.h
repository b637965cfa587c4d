// The command sequences the player sends to the sound device: open and play a file,
// stop and close, read length and position, seek and play on. It keeps no state: the
// open device is addressed by its alias ("defDevice" throughout the player). Positions
// and lengths are in the device's unit (milliseconds here).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "MciPort.h"
#include "Module1.h"

class CommonMedia {
public:
    explicit CommonMedia(zet::mci::MciPort& device) : device_(device) {}

    void mciPlayFile(const std::string& path, const std::string& alias);
    void mciStopClose(const std::string& alias);
    std::int32_t mciGetLength(const std::string& alias);
    std::int32_t mciGetPosition(const std::string& alias);
    void mciSeekPlay(std::int32_t position, const std::string& alias);
    // Stops the device where it is (it stays open).
    void mciStop(const std::string& alias);
    Module1::Flag mciIsNotStopped(const std::string& alias);

    // The code the last mciPlayFile ended with: 0 when the file opened and played.
    int mciLastError() const { return lastError_; }
    // The device's own words for the last failed open ("no such file"); may be empty.
    std::string mciLastErrorText() const { return device_.lastOpenError(); }
    // Why the track under `alias`, read on its worker, could not be read; empty otherwise.
    std::string mciLoadError(const std::string& alias) { return device_.loadError(alias); }
    // A few words on a device error code.
    static std::string mciGetErrorString(int code);
    // Gapless: opens `path` under `alias` without playing it (its worker reads it ahead);
    // returns the device's code, 0 when it opened.
    int mciOpenCue(const std::string& path, const std::string& alias);
    // The number of the track's voice under `alias` in the mixer; 0 when none.
    std::uint64_t mciGetTrackId(const std::string& alias);
    // The track under `cueAlias` becomes the one under `alias` (what `alias` named closes).
    void mciTakeCue(const std::string& cueAlias, const std::string& alias);
    // `notify` runs on a worker thread when a track reaches its end by itself.
    void mciNotifyEnd(std::function<void()> notify) { device_.setEndNotifier(std::move(notify)); }

    // Reads a number reply: cut at the first NUL, leading spaces skipped, the value of the
    // leading decimal number rounded to the nearest 32-bit integer; 0 when there is none
    // or it does not fit.
    static std::int32_t readNumber(const std::string& reply);

private:
    static constexpr unsigned kReplyChars = 255;
    int send(const std::string& command, std::string& reply, unsigned size = kReplyChars) {
        return device_.mciSendString(command, reply, size);
    }
    std::int32_t query(const std::string& alias, const char* what);

    zet::mci::MciPort& device_;
    int lastError_ = 0;
};
