#include "OutputLayer.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <pthread.h>

namespace zet::audio {
namespace {

// How long start() waits for the control thread to learn the rate to play at.
constexpr auto kPrepareLimit = std::chrono::seconds(3);
// How long the control thread waits for the voices to read ahead before it starts the
// output anyway (a source on a slow disk then counts its underruns).
constexpr auto kPrefillLimit = std::chrono::milliseconds(200);
constexpr int kDefaultRate = 48000;

}  // namespace

OutputLayer::OutputLayer(std::vector<Factory> choices, Factory lastResort)
    : choices_(std::move(choices)), lastResort_(std::move(lastResort)) {}

OutputLayer::~OutputLayer() { stop(); }

std::uint64_t OutputLayer::underrunFrames() const { return mixer_ ? mixer_->underrunFrames() : 0; }

std::string OutputLayer::backendName() const {
    std::lock_guard lk(mutex_);
    return name_;
}

bool OutputLayer::start(Mixer& mixer) {
    if (mixer_) return true;
    mixer_ = &mixer;
    quit_.store(false, std::memory_order_release);
    try {
        control_ = std::thread(&OutputLayer::control, this);
    } catch (const std::system_error&) {
        mixer_ = nullptr;
        return false;
    }
    // The decoders need the rate before the first track is made; connecting takes a few
    // milliseconds. The output itself is opened on the control thread, later.
    (void)prepared_.waitFor(kPrepareLimit);
    {
        std::lock_guard lk(mutex_);
        if (rate_ <= 0) rate_ = kDefaultRate;  // a server that does not answer: it will play at ours
        mixer.setSampleRate(rate_);
    }
    mixer.setWakeHandler([this] { wake(); });
    return true;
}

void OutputLayer::stop() {
    if (!mixer_) return;
    quit_.store(true, std::memory_order_release);
    controlWake_.post();
    if (control_.joinable()) control_.join();
    mixer_->setWakeHandler(nullptr);
    mixer_->clearOutputDelay();
    mixer_ = nullptr;
}

void OutputLayer::setMasterVolume(Mixer& mixer, float volume) {
    bool owned;
    {
        std::lock_guard lk(mutex_);
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        ++volumeSerial_;
        owned = backendOwnsVolume_;
    }
    // The mixer keeps unity while the system applies the volume to the stream.
    mixer.setMasterVolume(owned ? 1.0f : volume);
    controlWake_.post();
}

void OutputLayer::setMediaTitle(const std::string& title, const std::string& artist) {
    {
        std::lock_guard lk(mutex_);
        title_ = title;
        artist_ = artist;
        ++titleSerial_;
    }
    controlWake_.post();
}

void OutputLayer::setVolumeListener(std::function<void(float)> listener) {
    std::lock_guard lk(mutex_);
    volumeListener_ = std::move(listener);
}

void OutputLayer::lost(bool serverGone) {
    (serverGone ? serverLost_ : streamLost_).fetch_add(1, std::memory_order_acq_rel);
    controlWake_.post();
}

void OutputLayer::sinks(bool any) {
    sinkState_.store(any ? 1 : -1, std::memory_order_release);
    controlWake_.post();
}

void OutputLayer::volumeFromSystem(float volume) {
    {
        std::lock_guard lk(mutex_);
        systemVolume_ = volume;
    }
    controlWake_.post();
}

void OutputLayer::wake() {
    wakeEpoch_.fetch_add(1, std::memory_order_seq_cst);
    controlWake_.post();
}

void OutputLayer::pull(float* out, std::size_t frames, std::uint64_t delayFrames, std::int64_t atNs) {
    // Sequentially consistent with wake(): a voice made wanted before the epoch this pull
    // sees is seen wanted by the render below; one made wanted later raises the epoch, and
    // the control thread then does not take this pull's "nothing sounds" for an answer.
    const std::uint64_t epoch = wakeEpoch_.load(std::memory_order_seq_cst);
    const std::uint64_t before = mixer_->underrunFrames();
    const bool sounding = mixer_->render(out, frames);
    // The first pull since the output started: sound reaches a sink (told once, posting).
    if (awaitingPull_.load(std::memory_order_relaxed)) {
        awaitingPull_.store(false, std::memory_order_relaxed);
        pulls_.fetch_add(1, std::memory_order_release);
        controlWake_.post();
    }
    // What this pull rendered is heard after what the system already holds.
    mixer_->setOutputDelay(delayFrames + frames, atNs);
    const std::uint64_t short_ = mixer_->underrunFrames() - before;
    // Posting to a semaphore never blocks.
    if (short_ > 0) {
        burstFrames_ += short_;
    } else if (burstFrames_ > 0) {
        lastBurstFrames_.store(burstFrames_, std::memory_order_relaxed);
        burstsEnded_.fetch_add(1, std::memory_order_release);
        burstFrames_ = 0;
        controlWake_.post();
    }
    if (sounding) {
        idleSent_ = false;
    } else if (!idleSent_ || idleSentEpoch_ != epoch) {
        // Said again for every new wake: the control thread only believes an answer about
        // the latest one.
        idleSent_ = true;
        idleSentEpoch_ = epoch;
        idleEpoch_.store(epoch, std::memory_order_seq_cst);
        controlWake_.post();
    }
}

bool OutputLayer::openBackend() {
    if (!backend_) return false;
    if (open_.load(std::memory_order_acquire)) return true;
    int frames = 0;
    if (!backend_->open(rate(), *this, frames)) return false;
    bufferFrames_ = frames > 0 ? frames : 1024;
    open_.store(true, std::memory_order_release);
    return true;
}

void OutputLayer::startPulling() {
    if (running_.load(std::memory_order_acquire)) return;
    // The output is not pulling: its flags are ours to reset.
    idleSent_ = false;
    burstFrames_ = 0;
    mixer_->waitReady(static_cast<std::size_t>(bufferFrames_), kPrefillLimit);
    awaitingPull_.store(true, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    backend_->start();
}

void OutputLayer::closeBackend() {
    if (!backend_) return;
    if (running_.load(std::memory_order_acquire)) backend_->stop();
    running_.store(false, std::memory_order_release);
    if (open_.load(std::memory_order_acquire)) backend_->close();
    open_.store(false, std::memory_order_release);
    // What the system still held plays out (the mixer's count of it runs down in real time).
}

void OutputLayer::dropBackend() {
    if (!backend_) return;
    if (preferredHeld_) lastName_ = backend_->name();  // the lines name the output given up
    closeBackend();
    backend_->release();
    backend_.reset();
    preferredHeld_ = false;
    mixer_->clearOutputDelay();  // what a server held is gone with it
}

void OutputLayer::control() {
    using namespace output;
    ::pthread_setname_np(::pthread_self(), "zet-output-ctl");
    int learned = 0;
    initialChoice(learned);
    {
        std::lock_guard lk(mutex_);
        if (rate_ <= 0) rate_ = learned > 0 ? learned : kDefaultRate;
    }
    prepared_.post();

    std::uint64_t handledWake = 0, reportedBursts = 0, appliedVolume = 0, appliedTitle = 0;
    std::uint64_t seenServerLost = 0, seenStreamLost = 0, seenAppeared = 0, seenPulls = 0;
    float lastSetVolume = -1.0f;
    bool retryArmed = false;
    int retryAttempts = -1;
    auto retryAt = std::chrono::steady_clock::now();
    while (true) {
        if (retryArmed) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(retryAt - std::chrono::steady_clock::now());
            if (left.count() > 0) (void)controlWake_.waitFor(left);
        } else {
            controlWake_.wait();
        }
        if (quit_.load(std::memory_order_acquire)) break;

        const std::uint64_t bursts = burstsEnded_.load(std::memory_order_acquire);
        if (bursts != reportedBursts) {
            reportedBursts = bursts;
            std::fprintf(stderr, "zet: sound output ran short by %llu frames\n",
                         static_cast<unsigned long long>(lastBurstFrames_.load(std::memory_order_relaxed)));
        }

        // The backends' news, the server's socket, the timer, and what the player wants.
        // A first pull counted before a loss was the lost output's: not the new one's sound.
        const auto pullsBefore = pulls_.load(std::memory_order_acquire);
        if (const auto n = serverLost_.load(std::memory_order_acquire); n != seenServerLost) {
            seenServerLost = n;
            seenPulls = pullsBefore;
            seenStreamLost = streamLost_.load(std::memory_order_acquire);  // part of it
            feed(Event::ServerLost);
        }
        if (const auto n = streamLost_.load(std::memory_order_acquire); n != seenStreamLost) {
            seenStreamLost = n;
            seenPulls = std::max(seenPulls, pullsBefore);
            feed(Event::StreamLost);
        }
        if (const int sinks = sinkState_.exchange(0, std::memory_order_acq_rel); sinks != 0)
            feed(sinks > 0 ? Event::SinkBack : Event::NoSink);
        if (const auto n = pulls_.load(std::memory_order_acquire); n != seenPulls) {
            seenPulls = n;
            feed(Event::Heard);
        }
        if (const auto n = appeared_.load(std::memory_order_acquire); n != seenAppeared) {
            seenAppeared = n;
            machine_.attempts = 0;  // a new server: tried at once, then with a short backoff
            feed(Event::ServerAppeared);
        } else if (retryArmed && std::chrono::steady_clock::now() >= retryAt) {
            retryArmed = false;
            feed(Event::Retry);
        }
        const std::uint64_t want = wakeEpoch_.load(std::memory_order_seq_cst);
        if (want != handledWake) {
            handledWake = want;
            feed(Event::Want);
        } else if (running_.load(std::memory_order_acquire) && idleEpoch_.load(std::memory_order_seq_cst) == want) {
            // Nothing has wanted to play since the output found everything silent.
            feed(Event::Rest);
        }
        if (holdsPosition(machine_) && !running_.load(std::memory_order_acquire)) {
            // Nothing pulls: a render of no frames tells whether anything still wants to play.
            float none[kChannels] = {};
            if (!mixer_->render(none, 0)) feed(Event::Rest);
        }

        // Watch the server's socket, and try again with a backoff, only while waiting for it.
        if (watchesServer(machine_) && !socket_.empty()) {
            if (!watch_.watching())
                watch_.start(socket_, [this] {
                    appeared_.fetch_add(1, std::memory_order_acq_rel);
                    controlWake_.post();
                });
        } else if (watch_.watching()) {
            watch_.stop();
        }
        const int ms = retryMs(machine_, OutputServerWatch::exists(socket_), watch_.watching());
        if (ms < 0) {
            retryArmed = false;
            retryAttempts = -1;
        } else if (!retryArmed || retryAttempts != machine_.attempts) {
            retryArmed = true;
            retryAttempts = machine_.attempts;
            retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        }

        // What the UI thread asked for (applied after the events: a new backend takes it), and what the system's mixer did.
        float volume = 1.0f, fromSystem = -1.0f;
        std::uint64_t volumeSerial = 0, titleSerial = 0;
        std::string title, artist;
        bool heard = false, owned = false;
        {
            std::lock_guard lk(mutex_);
            volume = volume_;
            volumeSerial = volumeSerial_;
            titleSerial = titleSerial_;
            if (titleSerial != appliedTitle) {
                title = title_;
                artist = artist_;
            }
            fromSystem = systemVolume_;
            systemVolume_ = -1.0f;
            if (fromSystem >= 0.0f && std::fabs(fromSystem - lastSetVolume) > 1e-4f) {
                volume_ = fromSystem;  // the system's choice is ours now
                heard = true;
                // Under the lock, so that a listener being taken away is never called
                // afterwards; it only posts.
                if (volumeListener_) volumeListener_(fromSystem);
            }
            owned = backendOwnsVolume_;
        }
        if (heard) {
            lastSetVolume = fromSystem;
            appliedVolume = volumeSerial;
        }

        if (backend_) {
            if (volumeSerial != appliedVolume) {
                appliedVolume = volumeSerial;
                if (owned) {
                    lastSetVolume = volume;
                    mixer_->setMasterVolume(1.0f);
                    backend_->setVolume(volume);
                } else {
                    mixer_->setMasterVolume(volume);
                }
            }
            if (titleSerial != appliedTitle) {
                appliedTitle = titleSerial;
                backend_->setMediaTitle(title, artist);
            }
        }
    }
    watch_.stop();
    closeBackend();
    if (backend_) {
        backend_->release();
        backend_.reset();
    }
}

}  // namespace zet::audio
