// The output layer's side of its connection (OutputState.h): carrying out what a step asks
// (connect, fall back, hold, rest, drop), feeding the outcome back, and the one line a
// change says. Everything here runs on the layer's control thread.
#include <cstdio>

#include "OutputLayer.h"

namespace zet::audio {

void OutputLayer::say(output::Line line) {
    if (line == output::Line::None) return;
    const std::string where = backend_ ? backend_->where() : std::string();
    const std::string now = backend_ ? backend_->name() : "nothing";
    const std::string was = lastName_.empty() ? "sound" : lastName_;
    std::fprintf(stderr, "zet: %s\n", output::text(line, where, was, now).c_str());
}

void OutputLayer::adopt(std::unique_ptr<OutputBackend> b, bool preferred) {
    backend_ = std::move(b);
    preferredHeld_ = preferred;
    std::lock_guard lk(mutex_);
    name_ = backend_ ? backend_->name() : "";
    backendOwnsVolume_ = backend_ && backend_->ownsVolume();
    ++volumeSerial_;  // applied to the new backend
    ++titleSerial_;
}

output::Event OutputLayer::connect() {
    using output::Event;
    if (backend_ && !preferredHeld_) dropBackend();
    if (!backend_) {
        if (choices_.empty()) return Event::ServerMissing;
        // A socket that is not there, or that nobody listens on, spares a whole connect.
        if (!socket_.empty() && !OutputServerWatch::answers(socket_)) return Event::ServerMissing;
        auto b = choices_[0]();
        int r = rate();
        if (!b || !b->prepare(r)) return Event::ServerMissing;
        adopt(std::move(b), true);
    }
    if (!openBackend()) return Event::OpenFailed;
    startPulling();
    return Event::Opened;
}

output::Event OutputLayer::openFallback() {
    using output::Event;
    dropBackend();
    for (std::size_t i = 1; i <= choices_.size(); ++i) {
        const bool silent = i == choices_.size();
        auto b = silent ? (lastResort_ ? lastResort_() : nullptr) : choices_[i]();
        int r = rate();
        if (!b || !b->prepare(r)) continue;
        adopt(std::move(b), false);
        if (!openBackend()) {
            dropBackend();
            continue;
        }
        startPulling();
        return silent ? Event::SilentOpened : Event::FallbackOpened;
    }
    return Event::FallbackFailed;
}

void OutputLayer::run(output::Step s) {
    using namespace output;
    // The outcome of an action is the next event, fed at once.
    bool more = true;
    while (more) {
        more = false;
        if (s.actions & kDrop) dropBackend();
        if (s.actions & kHold) {
            if (backend_ && running_.load(std::memory_order_acquire)) backend_->stop();
            running_.store(false, std::memory_order_release);
        }
        if (s.actions & kRest) {
            if (backend_ && backend_->keepOpen()) {
                if (running_.load(std::memory_order_acquire)) backend_->stop();
                running_.store(false, std::memory_order_release);
            } else {
                closeBackend();
            }
        }
        say(s.line);
        Event outcome{};
        if (s.actions & kConnect) {
            outcome = connect();
            more = true;
        } else if (s.actions & kOpenFallback) {
            outcome = openFallback();
            more = true;
        }
        state_.store(machine_.state, std::memory_order_release);
        if (!more) break;
        s = step(machine_, outcome);
        // A started stream with nowhere to play waits for a sink.
        if (outcome == Event::Opened && backend_ && !backend_->hasSink()) {
            run(s);
            s = step(machine_, Event::NoSink);
        }
    }
    state_.store(machine_.state, std::memory_order_release);
}

void OutputLayer::feed(output::Event e) { run(output::step(machine_, e)); }

void OutputLayer::initialChoice(int& rate) {
    // The preferred output, prepared now to learn the rate to play at; else the fallbacks,
    // for the same (and silence is told now, once).
    if (!choices_.empty()) {
        auto b = choices_[0]();
        if (b) socket_ = b->serverSocket();
        int r = rate;
        if (b && (socket_.empty() || OutputServerWatch::answers(socket_)) && b->prepare(r)) {
            rate = r;
            adopt(std::move(b), true);
            return;
        }
    }
    for (std::size_t i = 1; i <= choices_.size(); ++i) {
        const bool silent = i == choices_.size();
        auto b = silent ? (lastResort_ ? lastResort_() : nullptr) : choices_[i]();
        int r = rate;
        if (!b || !b->prepare(r)) continue;
        rate = r;
        adopt(std::move(b), false);
        if (silent) {
            machine_.saidSilent = true;
            say(output::Line::Silent);
        }
        return;
    }
}

}  // namespace zet::audio
