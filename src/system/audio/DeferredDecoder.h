// A decoder opened on its track's worker: reading, parsing and measuring a file (a large
// module, a long MIDI file) happen in prepare(), never on the UI thread that started the
// track. Until the file is open its length reads 0; a file that cannot be opened ends the
// track at once and says so through failed(), and why through reason().
//
// Threads: as Decoder.h; failed(), reason(), opened() and lengthMs() from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Decoder.h"

namespace zet::audio {

class DeferredDecoder final : public Decoder {
public:
    // Opens the file; on failure returns null and may say why in a few words.
    using Opener = std::function<std::unique_ptr<Decoder>(std::string& reason)>;
    // `cancel`, when given, is set by cancel(): an opener that waits on something watches it.
    explicit DeferredDecoder(Opener open, std::shared_ptr<std::atomic<bool>> cancel = nullptr)
        : open_(std::move(open)), cancel_(std::move(cancel)) {}

    // `settled` runs on the worker once the file is open or has failed (the player looks
    // again: a length to show, a gapless cue to arm).
    void onSettled(std::function<void()> settled) { settled_ = std::move(settled); }

    bool prepare() override {
        std::string why;
        std::unique_ptr<Decoder> inner = open_ ? open_(why) : nullptr;
        open_ = nullptr;
        if (!inner || !inner->prepare()) {
            reason_ = why.empty() ? "it cannot be played" : why;
            failed_.store(true, std::memory_order_release);  // after reason_: readers see it whole
            if (settled_) settled_();
            return false;
        }
        inner_ = std::move(inner);
        opened_.store(true, std::memory_order_release);  // inner_ stays until the decoder goes
        if (settled_) settled_();
        return true;
    }
    std::size_t read(float* out, std::size_t frames) override { return inner_ ? inner_->read(out, frames) : 0; }
    bool seekMs(std::int64_t ms) override { return inner_ && inner_->seekMs(ms); }
    std::int64_t lengthMs() const override { return opened() ? inner_->lengthMs() : 0; }
    void cancel() override {
        if (cancel_) cancel_->store(true);
        if (opened()) inner_->cancel();
    }

    // Gapless joins (Decoder.h): as the opened decoder does them (worker thread, after
    // prepare()).
    int joinRate() const override { return inner_ ? inner_->joinRate() : 0; }
    void holdTail() override {
        if (inner_) inner_->holdTail();
    }
    bool tailHeld() const override { return inner_ && inner_->tailHeld(); }
    void releaseTail() override {
        if (inner_) inner_->releaseTail();
    }
    std::unique_ptr<Carry> handOver() override { return inner_ ? inner_->handOver() : nullptr; }
    void takeBack(std::unique_ptr<Carry> carry) override {
        if (inner_) inner_->takeBack(std::move(carry));
    }
    bool takeOver(std::unique_ptr<Carry>& carry) override { return inner_ && inner_->takeOver(carry); }

    bool opened() const { return opened_.load(std::memory_order_acquire); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Why it failed, or why the opened decoder stopped early; empty until then.
    std::string reason() const {
        if (failed()) return reason_;
        return opened() ? inner_->failure() : std::string();
    }
    std::string failure() const override { return reason(); }

private:
    Opener open_;  // worker thread
    std::function<void()> settled_;  // set before the worker starts
    const std::shared_ptr<std::atomic<bool>> cancel_;
    std::unique_ptr<Decoder> inner_;
    std::string reason_;  // written once, before failed_
    std::atomic<bool> opened_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace zet::audio
