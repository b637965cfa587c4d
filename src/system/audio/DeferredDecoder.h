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
    explicit DeferredDecoder(Opener open) : open_(std::move(open)) {}

    bool prepare() override {
        std::string why;
        std::unique_ptr<Decoder> inner = open_ ? open_(why) : nullptr;
        open_ = nullptr;
        if (!inner || !inner->prepare()) {
            reason_ = why.empty() ? "it cannot be played" : why;
            failed_.store(true, std::memory_order_release);  // after reason_: readers see it whole
            return false;
        }
        inner_ = std::move(inner);
        opened_.store(true, std::memory_order_release);  // inner_ stays until the decoder goes
        return true;
    }
    std::size_t read(float* out, std::size_t frames) override { return inner_ ? inner_->read(out, frames) : 0; }
    bool seekMs(std::int64_t ms) override { return inner_ && inner_->seekMs(ms); }
    std::int64_t lengthMs() const override { return opened() ? inner_->lengthMs() : 0; }
    void cancel() override {
        if (opened()) inner_->cancel();
    }

    bool opened() const { return opened_.load(std::memory_order_acquire); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Why it failed; empty until failed() is true.
    std::string reason() const { return failed() ? reason_ : std::string(); }

private:
    Opener open_;  // worker thread
    std::unique_ptr<Decoder> inner_;
    std::string reason_;  // written once, before failed_
    std::atomic<bool> opened_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace zet::audio
