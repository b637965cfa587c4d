// The program's real output: one layer that decides when sound goes out, over small
// backends that only talk to a sound system (PipeWire natively, SDL for everything else).
//
// The layer does everything that does not depend on the sound system: it opens the output
// when something wants to play, lets the voices read ahead before it starts, stops (and
// closes) it as soon as nothing sounds, reports underruns, applies the master volume where
// the backend cannot. Its connection is one state machine (OutputState.h): a lost output is
// reconnected, a server that went away is waited for (its socket watched, tries with a
// backoff) with the position held, and a fallback (another system, or silence) is left
// again as soon as the preferred output's server is there.
//
// Threads:
// - start(), stop(), setMasterVolume(), setMediaTitle(): the UI thread. They post to the
//   control thread and return at once (start() waits, bounded, for the rate to play at).
// - The control thread owns the backend and the state machine: it prepares, opens, starts,
//   stops and closes the backend, prints the one-line messages, and sleeps until told
//   something (or, while waiting for a server whose socket does not answer yet, until the
//   next try). While nothing pulls and it waits, it looks (a render of no frames) whether
//   anything still wants to play.
// - The backend's real-time thread calls pull(): it renders the mixer, counts underruns and
//   tells the control thread (posting, never waiting) when nothing sounds any more. No lock,
//   no allocation, no I/O.
// - Backends may call lost(), sinks() and volumeFromSystem() from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioSink.h"
#include "OutputServerWatch.h"
#include "OutputState.h"
#include "Wakeup.h"

namespace zet::audio {

class OutputLayer;

// One sound system. Every member but delayFrames() runs on the layer's control thread.
class OutputBackend {
public:
    virtual ~OutputBackend() = default;
    virtual const char* name() const = 0;
    // Connects to the sound system. `rate` comes in as the rate wanted (0: any) and goes
    // out as the one the system plays at. False when the system is not there.
    virtual bool prepare(int& rate) = 0;
    // Opens an output at `rate` that pulls `layer` once started; `bufferFrames` receives
    // what one pull usually asks. False on failure.
    virtual bool open(int rate, OutputLayer& layer, int& bufferFrames) = 0;
    virtual void start() = 0;
    // After stop() and close() the layer is not pulled any more.
    virtual void stop() = 0;
    virtual void close() = 0;
    // Undoes prepare().
    virtual void release() = 0;
    // The output records to a file that a reopen would overwrite: pause it, never close it.
    virtual bool keepOpen() const { return false; }
    // The master volume is the system's volume of our stream (0..1, linear amplitude).
    virtual bool ownsVolume() const { return false; }
    virtual void setVolume(float) {}
    // What the stream is called while a track plays.
    virtual void setMediaTitle(const std::string& /*title*/, const std::string& /*artist*/) {}
    // After open(): the system has somewhere to play (a sink) now.
    virtual bool hasSink() const { return true; }
    // What the output plays on (a sink's description), for the messages; empty if unknown.
    virtual std::string where() const { return {}; }
    // The sound server's socket, watched while the layer waits for it (empty: none).
    virtual std::string serverSocket() const { return {}; }
};

class OutputLayer : public AudioSink {
public:
    using Factory = std::function<std::unique_ptr<OutputBackend>()>;
    // Backends in order of preference; the first that prepares is used, the next ones are
    // the fallbacks. `lastResort` (silent, real time) is used when all of them fail.
    OutputLayer(std::vector<Factory> choices, Factory lastResort);
    ~OutputLayer() override;
    OutputLayer(const OutputLayer&) = delete;
    OutputLayer& operator=(const OutputLayer&) = delete;

    bool start(Mixer& mixer) override;
    void stop() override;
    void setMasterVolume(Mixer& mixer, float volume) override;
    void setMediaTitle(const std::string& title, const std::string& artist) override;
    void setVolumeListener(std::function<void(float)> listener) override;

    // Any thread, after start(): the frames the voices were short of, in all.
    std::uint64_t underrunFrames() const;
    // Any thread: an output is open now (it closes while nothing sounds).
    bool deviceOpen() const { return open_.load(std::memory_order_acquire); }
    // Any thread: the output is pulling now.
    bool running() const { return running_.load(std::memory_order_acquire); }
    // Control thread's choice; any thread may read it (under a lock).
    std::string backendName() const;
    // Any thread: the connection's state (for tests).
    output::State state() const { return state_.load(std::memory_order_acquire); }

    // ---- the backend's real-time thread ----
    // Fills `out` with `frames` frames. `delayFrames` is what the system still holds of
    // earlier pulls before it reaches the listener (0 when it cannot tell), as of `atNs` on
    // the monotonic (steady) clock: the system's own time of the cycle, 0 for now.
    void pull(float* out, std::size_t frames, std::uint64_t delayFrames, std::int64_t atNs = 0);

    // ---- any thread: what a backend tells ----
    // The output is gone: `serverGone` when the whole server ended, otherwise our stream
    // (or device) alone. The layer reconnects, waits or falls back.
    void lost(bool serverGone);
    // The server has a sink (somewhere to play) again, or none left.
    void sinks(bool any);
    // The system's mixer moved our stream's volume.
    void volumeFromSystem(float volume);

private:
    void control();
    void initialChoice(int& rate);                   // control thread
    void run(output::Step step);                     // control thread: carries out a step
    void feed(output::Event e);                      // control thread: step and run
    output::Event connect();                         // control thread
    output::Event openFallback();                    // control thread
    bool openBackend();                              // control thread
    void startPulling();                             // control thread
    void closeBackend();                             // control thread
    void dropBackend();                              // control thread
    void adopt(std::unique_ptr<OutputBackend> b, bool preferred);  // control thread
    void say(output::Line line);                     // control thread
    void wake();
    int rate() const {
        std::lock_guard lk(mutex_);
        return rate_;
    }

    std::vector<Factory> choices_;
    Factory lastResort_;
    std::unique_ptr<OutputBackend> backend_;  // control thread
    bool preferredHeld_ = false;              // backend_ is choices_[0]'s (control thread)
    std::string lastName_;                    // the backend dropped last, for the messages
    std::string socket_;                      // the preferred output's server socket
    output::Machine machine_;                 // control thread
    std::atomic<output::State> state_{output::State::Idle};
    OutputServerWatch watch_;                 // control thread
    std::atomic<std::uint64_t> appeared_{0};  // the watch's events
    std::atomic<std::uint64_t> serverLost_{0}, streamLost_{0};
    std::atomic<int> sinkState_{0};           // 1: a sink came, -1: none left, 0: told
    std::atomic<bool> awaitingPull_{false};   // set before start, cleared by the first pull
    std::atomic<std::uint64_t> pulls_{0};     // first pulls since a start

    Mixer* mixer_ = nullptr;
    int rate_ = 0;  // set once, under mutex_, before start() returns
    int bufferFrames_ = 0;  // control thread
    std::atomic<bool> open_{false};
    std::atomic<bool> running_{false};

    std::thread control_;
    Wakeup controlWake_;
    Wakeup prepared_;
    std::atomic<bool> quit_{false};
    std::atomic<std::uint64_t> wakeEpoch_{0};  // raised by the UI thread for every wake
    // Written by pull(): the wake epoch it saw when it found nothing sounding.
    std::atomic<std::uint64_t> idleEpoch_{~std::uint64_t{0}};
    // pull()'s own, except that the control thread resets it while the output is stopped.
    bool idleSent_ = false;
    std::uint64_t idleSentEpoch_ = 0;
    std::uint64_t burstFrames_ = 0;
    std::atomic<std::uint64_t> burstsEnded_{0};
    std::atomic<std::uint64_t> lastBurstFrames_{0};

    mutable std::mutex mutex_;  // never taken by pull()
    std::string name_;
    bool backendOwnsVolume_ = false;
    float volume_ = 1.0f;
    std::uint64_t volumeSerial_ = 0;
    std::string title_, artist_;
    std::uint64_t titleSerial_ = 0;
    float systemVolume_ = -1.0f;
    std::function<void(float)> volumeListener_;
};

}  // namespace zet::audio
