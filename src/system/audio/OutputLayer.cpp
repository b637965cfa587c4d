#include "OutputLayer.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace zet::audio {
namespace {

// How long start() waits for the control thread to learn the rate to play at.
constexpr auto kPrepareLimit = std::chrono::seconds(3);
// How long the control thread waits for the voices to read ahead before it starts the
// output anyway (a source on a slow disk then counts its underruns).
constexpr auto kPrefillLimit = std::chrono::milliseconds(200);
// A sound server that went away is looked for again this often, and for this long before
// the next backend takes over.
constexpr auto kReconnectEvery = std::chrono::milliseconds(100);
constexpr auto kReconnectFor = std::chrono::milliseconds(2000);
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

void OutputLayer::lost() {
    lostCount_.fetch_add(1, std::memory_order_acq_rel);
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

bool OutputLayer::choose(int& rate) {
    while (nextChoice_ < choices_.size()) {
        auto backend = choices_[nextChoice_++]();
        int r = rate;
        if (backend && backend->prepare(r)) {
            backend_ = std::move(backend);
            rate = r;
            break;
        }
    }
    if (!backend_ && lastResort_) {
        auto backend = lastResort_();
        lastResort_ = nullptr;
        int r = rate;
        if (backend && backend->prepare(r)) {
            std::fprintf(stderr, "zet: no sound device found, playing silently\n");
            backend_ = std::move(backend);
            rate = r;
        }
    }
    std::lock_guard lk(mutex_);
    name_ = backend_ ? backend_->name() : "";
    backendOwnsVolume_ = backend_ && backend_->ownsVolume();
    ++volumeSerial_;  // applied to the new backend
    ++titleSerial_;
    return backend_ != nullptr;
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

void OutputLayer::closeBackend() {
    if (!backend_) return;
    if (running_.load(std::memory_order_acquire)) backend_->stop();
    running_.store(false, std::memory_order_release);
    if (open_.load(std::memory_order_acquire)) backend_->close();
    open_.store(false, std::memory_order_release);
    // What the system still held plays out (the mixer's count of it runs down in real time).
}

bool OutputLayer::fallBack(const char* why) {
    const std::string was = backend_ ? backend_->name() : "sound";
    closeBackend();
    if (backend_) backend_->release();
    backend_.reset();
    int r = rate();  // the voices are made at this rate: the next output plays at it
    choose(r);
    if (backend_) {
        std::fprintf(stderr, "zet: %s output %s, playing through %s\n", was.c_str(), why, backend_->name());
        return true;
    }
    std::fprintf(stderr, "zet: %s output %s, and no other sound output works: playing nothing\n", was.c_str(), why);
    return false;
}

void OutputLayer::control() {
    int learned = 0;
    choose(learned);
    {
        std::lock_guard lk(mutex_);
        if (rate_ <= 0) rate_ = learned > 0 ? learned : kDefaultRate;
    }
    prepared_.post();

    std::uint64_t handledWake = 0;
    std::uint64_t reportedBursts = 0;
    std::uint64_t handledLost = 0;
    std::uint64_t appliedVolume = 0;
    std::uint64_t appliedTitle = 0;
    float lastSetVolume = -1.0f;
    bool wantPlay = false;
    // A sound server went away: its backend is looked for again until then.
    bool reconnecting = false;
    auto reconnectUntil = std::chrono::steady_clock::now();
    while (true) {
        if (reconnecting) (void)controlWake_.waitFor(kReconnectEvery);
        else controlWake_.wait();
        if (quit_.load(std::memory_order_acquire)) break;

        const std::uint64_t bursts = burstsEnded_.load(std::memory_order_acquire);
        if (bursts != reportedBursts) {
            reportedBursts = bursts;
            std::fprintf(stderr, "zet: sound output ran short by %llu frames\n",
                         static_cast<unsigned long long>(lastBurstFrames_.load(std::memory_order_relaxed)));
        }

        // What the UI thread asked for, and what the system's mixer did.
        float volume = 1.0f, fromSystem = -1.0f;
        std::uint64_t volumeSerial = 0, titleSerial = 0;
        std::string title, artist;
        bool heard = false;
        bool owned = false;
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
        if (backend_ && !reconnecting) {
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

        const std::uint64_t lostNow = lostCount_.load(std::memory_order_acquire);
        if (lostNow != handledLost) {
            handledLost = lostNow;
            if (backend_ && !reconnecting) {
                std::fprintf(stderr, "zet: the %s sound server went away, looking for it again\n", backend_->name());
                closeBackend();
                backend_->release();
                mixer_->clearOutputDelay();  // what the server held is gone with it
                reconnecting = true;
                reconnectUntil = std::chrono::steady_clock::now() + kReconnectFor;
            }
        }
        if (reconnecting) {
            int r = rate();
            if (backend_->prepare(r)) {
                reconnecting = false;
                handledLost = lostCount_.load(std::memory_order_acquire);
                appliedVolume = 0;
                appliedTitle = 0;
                std::fprintf(stderr, "zet: the %s sound server is back\n", backend_->name());
                controlWake_.post();  // apply the volume and title to it
            } else if (std::chrono::steady_clock::now() >= reconnectUntil) {
                reconnecting = false;
                backend_->release();
                fallBack("did not come back");
                appliedVolume = 0;
                appliedTitle = 0;
                controlWake_.post();
            } else {
                continue;
            }
        }

        const std::uint64_t want = wakeEpoch_.load(std::memory_order_seq_cst);
        if (want != handledWake) {
            handledWake = want;
            wantPlay = true;
        } else if (running_.load(std::memory_order_acquire) && idleEpoch_.load(std::memory_order_seq_cst) == want) {
            // Nothing has wanted to play since the output found everything silent.
            if (backend_->keepOpen()) {
                backend_->stop();
                running_.store(false, std::memory_order_release);
            } else {
                closeBackend();
            }
            wantPlay = false;
        }
        if (wantPlay && !running_.load(std::memory_order_acquire)) {
            while (backend_ && !openBackend()) {
                if (!fallBack("could not be opened")) break;
                appliedVolume = 0;
                appliedTitle = 0;
                controlWake_.post();
            }
            if (!open_.load(std::memory_order_acquire)) {
                wantPlay = false;
                continue;
            }
            // The output is not pulling: its flags are ours to reset.
            idleSent_ = false;
            burstFrames_ = 0;
            mixer_->waitReady(static_cast<std::size_t>(bufferFrames_), kPrefillLimit);
            running_.store(true, std::memory_order_release);
            backend_->start();
        }
    }
    closeBackend();
    if (backend_) {
        backend_->release();
        backend_.reset();
    }
}

}  // namespace zet::audio
