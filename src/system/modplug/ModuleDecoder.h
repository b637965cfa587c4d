// A loaded module as the decoder of a track: the engine renders it at the output's rate, and
// a seek lands exactly on the millisecond asked for.
//
// Threads: made on the UI thread (reading and parsing the file, so that ModPlug_Load can
// answer at once) or on its track's worker (a deferred load); after that a Decoder, owned by
// its track's worker thread. A ModuleFailure is written once on the worker and read from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Decoder.h"
#include "ModuleEngine.h"

namespace zet::modplug {

// How a module failed after it loaded (its engine crashed or stopped answering while it
// played): set once, on the track's worker, which then tells at once.
class ModuleFailure {
public:
    // `tell` runs on the worker, once, at the failure.
    explicit ModuleFailure(std::function<void()> tell = {}) : tell_(std::move(tell)) {}
    // Worker. Only the first failure counts.
    void fail(const std::string& reason);
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Why; empty until failed() is true.
    std::string reason() const { return failed() ? reason_ : std::string(); }
    // UI thread: the player has moved on from the module (a new load, the instance or the
    // stand-in going); a load still waiting on its helper gives up at once.
    void abandon() { abandoned_.store(true, std::memory_order_relaxed); }
    const std::atomic<bool>* abandoned() const { return &abandoned_; }

private:
    const std::function<void()> tell_;
    std::string reason_;  // written once, before failed_
    std::atomic<bool> claimed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> abandoned_{false};
};

class ModuleDecoder final : public zet::audio::Decoder {
public:
    // UI thread or the track's worker. Null when the file is missing, not a regular file (a
    // FIFO, a device, a socket or a folder is refused without reading it), unreadable, too
    // large or not a module any engine knows; `reason` (when given) then says why in a few
    // words a user can read. `loop`: play for ever instead of once. The player opens the
    // file; the module helper reads it (XmpChild.h), within its CPU budget, and gives up at
    // once when `cancel` is set.
    static std::unique_ptr<ModuleDecoder> loadFile(const std::string& path, int rate, bool loop,
                                                   std::string* reason = nullptr,
                                                   const std::atomic<bool>* cancel = nullptr);
    static std::unique_ptr<ModuleDecoder> loadBytes(const void* data, std::size_t size, int rate, bool loop,
                                                    std::string* reason = nullptr);

    std::size_t read(float* out, std::size_t frames) override;
    // Lands exactly on `ms`: the engine goes to the row at or before it, and the rest is
    // rendered and thrown away (here, on the worker thread).
    bool seekMs(std::int64_t ms) override;
    std::int64_t lengthMs() const override { return lengthMs_; }

    // Before the track starts: where a failure of the engine while it plays is recorded.
    void reportFailuresTo(std::shared_ptr<ModuleFailure> failure) { failure_ = std::move(failure); }
    // The track is closing: a failure met from now on is no news (the player has moved on).
    void cancel() override { closing_.store(true, std::memory_order_relaxed); }

private:
    ModuleDecoder(std::unique_ptr<ModuleEngine> engine, int rate);
    bool seekExactly(std::int64_t ms);
    // After each use of the engine: a failure it gave up with is recorded, once.
    void noteFailure();

    std::unique_ptr<ModuleEngine> engine_;
    std::shared_ptr<ModuleFailure> failure_;
    std::atomic<bool> closing_{false};
    const int rate_;
    const std::int64_t lengthMs_;
};

}  // namespace zet::modplug
