// What the decoders of sampled files share (libsndfile, libmpg123, FFmpeg): the checks on
// what a header claims, the fold-down of any channel layout to stereo, the scrub of samples
// that are not numbers, and the base class that resamples file frames to the output's rate.
// Internal to the audio library.
#pragma once

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Decoder.h"
#include "Limiter.h"
#include "Metadata.h"
#include "RegularFile.h"
#include "ReplayGain.h"

namespace zet::audio {

constexpr std::size_t kChunkFrames = 1024;
constexpr int kMaxChannels = 256;
constexpr std::int64_t kMaxFrames = std::int64_t{1} << 50;
constexpr int kMaxRate = 1'000'000;

// a * b / c rounded to nearest, without overflow for frames up to kMaxFrames and rates up
// to kMaxRate.
inline std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>((static_cast<__int128>(a) * b + c / 2) / c);
}

// Shorter than a millisecond counts as no sound, as for MIDI files.
inline bool saneLength(std::int64_t frames, std::int64_t rate) {
    return frames > 0 && frames <= kMaxFrames && frames * 1000 >= rate;
}

// Samples that are not numbers (NaN, infinities: a damaged or hostile float file) become
// silence before they reach the resampler, where one would spread over its whole filter.
inline void scrubNonFinite(float* samples, std::size_t count) {
    // Branch-free, so that it vectorises: |x| <= FLT_MAX is false for NaN and infinities.
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        samples[i] = std::fabs(x) <= 3.4028235e38f ? x : 0.0f;
    }
}

// Where each of a file's channels goes in the stereo fold-down.
enum class Speaker { Left, Right, Center, Lfe, SideLeft, SideRight, Other };

// The speakers of `channels` channels in a file's order: the WAV/FLAC order (L R C LFE Ls Rs
// ...) or the Vorbis order that Ogg Vorbis and Opus use (L C R Ls Rs LFE ...).
std::vector<Speaker> speakerLayout(int channels, bool vorbisOrder);

// Folds interleaved frames of any layout to stereo with the ITU-R BS.775 coefficients (front
// 1, centre and surround 0.7071, LFE left out), at the level other players fold at: loud
// channels can then add up beyond full scale, which the decoder's limiter catches
// (canClip()). Mono goes to both sides as it is; stereo passes as it is.
class Downmix {
public:
    explicit Downmix(std::vector<Speaker> layout);
    int channels() const { return static_cast<int>(left_.size()); }
    void apply(const float* in, float* out, std::size_t frames) const;
    // Left and right as they are (a stereo file): the caller may copy instead.
    bool isStereo() const { return stereo_; }
    // Full scale on every channel would add up beyond full scale on a side.
    bool canClip() const { return loudest_ > 1.0f; }

private:
    std::vector<float> left_, right_;  // per file channel
    bool stereo_ = false;
    float loudest_ = 0;  // the largest sum of one side's coefficients
};

// A resampler handed from one sampled decoder to the next (Decoder::handOver), with what
// went through it so far.
struct SoxrCarry final : Carry {
    SoxrCarry(soxr_t s, int in, int out, std::int64_t inFrames, std::int64_t outFrames)
        : soxr(s), fileRate(in), outRate(out), inCount(inFrames), outCount(outFrames) {}
    ~SoxrCarry() override {
        if (soxr) soxr_delete(soxr);
    }
    SoxrCarry(const SoxrCarry&) = delete;
    SoxrCarry& operator=(const SoxrCarry&) = delete;
    soxr_t soxr;
    int fileRate, outRate;
    std::int64_t inCount, outCount;
};

// Stereo frames at the file's rate in, stereo frames at the output's rate out. It holds the
// descriptor the file is read through (opened once; every library reads through it), and
// reads the file's ReplayGain when it is prepared. Held for a join (Decoder.h), the tail
// goes on in the next track's decoder, which counts its frames on from this one's.
class SampledDecoder : public Decoder {
public:
    // `outRate` 0: frames stay at the file's rate (the decoder helper's side, where the
    // player resamples what it is sent).
    SampledDecoder(files::UniqueFd fd, std::string name, int fileRate, int outRate)
        : fileRate_(fileRate), outRate_(outRate > 0 ? outRate : fileRate), fd_(std::move(fd)), name_(std::move(name)) {}
    ~SampledDecoder() override {
        if (soxr_) soxr_delete(soxr_);
    }
    SampledDecoder(const SampledDecoder&) = delete;
    SampledDecoder& operator=(const SampledDecoder&) = delete;

    bool prepare() override {
        const ReplayGainSettings settings = replayGain();
        GainPlan plan;
        if (settings.mode != ReplayGainMode::Off) plan = replayGainPlan(gainTags_, settings);
        setOutputGain(plan.factor, (plan.limit && plan.factor > 1.0f) || loudFoldDown_);
        return ensureResampler();
    }

    std::size_t read(float* out, std::size_t frames) override {
        if (!limiter_) {
            const std::size_t n = readOutput(out, frames);
            applyGain(out, n);
            return n;
        }
        // Through the limiter: it holds a few milliseconds back, and gives them at the end
        // (also where a held tail ends the input for now).
        std::size_t done = limiter_->pull(out, frames);
        while (done < frames) {
            const std::size_t want = std::min(frames - done, kChunkFrames);
            const std::size_t got = readOutput(limited_.data(), want);
            applyGain(limited_.data(), got);
            done += limiter_->process(limited_.data(), got, out + 2 * done);
            if (got < want) {
                limiter_->finish();
                done += limiter_->pull(out + 2 * done, frames - done);
                break;
            }
        }
        return done;
    }

    bool seekMs(std::int64_t ms) override {
        if (limiter_) limiter_->reset();
        return seekOutput(ms);
    }

private:
    // read() before the gain: frames at the output's rate, resampled when the rates differ.
    std::size_t readOutput(float* out, std::size_t frames) {
        if (fileRate_ == outRate_) {
            std::size_t done = 0;
            while (done < frames) {
                const std::size_t got = readFile(out + 2 * done, frames - done);
                if (got == 0) break;
                if (!integerSamples_) scrubNonFinite(out + 2 * done, 2 * got);
                done += got;
            }
            return done;
        }
        if (handedOver_ || !ensureResampler()) return 0;
        std::size_t done = 0;
        while (done < frames) {
            if (inputEnded_ && holding_ && !released_) {
                tailHeld_ = true;  // for the track after, or until released
                break;
            }
            if (inputEnded_) {
                // The tail: what the resampler still holds, then silence up to the exact
                // count if its rounding fell a frame short.
                const std::int64_t left = mulDiv(inCount_, outRate_, fileRate_) - outCount_;
                if (left <= 0) break;
                const std::size_t want = std::min<std::size_t>(frames - done, static_cast<std::size_t>(left));
                std::size_t got = 0;
                if (!drained_) {
                    if (soxr_process(soxr_, nullptr, 0, nullptr, out + 2 * done, want, &got) != nullptr) got = 0;
                    drained_ = got == 0;
                }
                if (drained_) {
                    std::fill(out + 2 * done, out + 2 * (done + want), 0.0f);
                    got = want;
                }
                done += got;
                outCount_ += static_cast<std::int64_t>(got);
                continue;
            }
            if (inPos_ == inLen_) {
                inLen_ = readFile(in_.data(), kChunkFrames);
                if (!integerSamples_) scrubNonFinite(in_.data(), 2 * inLen_);
                inPos_ = 0;
                inCount_ += static_cast<std::int64_t>(inLen_);
                if (inLen_ == 0) inputEnded_ = true;
                continue;
            }
            std::size_t used = 0, got = 0;
            if (soxr_process(soxr_, in_.data() + 2 * inPos_, inLen_ - inPos_, &used, out + 2 * done, frames - done,
                             &got) != nullptr) {
                inputEnded_ = drained_ = true;  // the resampler failed: end here
                inCount_ = 0;
                outCount_ = 0;
                break;
            }
            inPos_ += used;
            done += got;
            outCount_ += static_cast<std::int64_t>(got);
        }
        return done;
    }

    bool seekOutput(std::int64_t ms) {
        ms = std::clamp<std::int64_t>(ms, 0, lengthMs());
        inPos_ = inLen_ = 0;
        inCount_ = outCount_ = 0;
        inputEnded_ = drained_ = false;
        tailHeld_ = handedOver_ = released_ = false;
        if (soxr_) soxr_clear(soxr_);
        return seekFile(mulDiv(ms, fileRate_, 1000));
    }

public:
    int joinRate() const override { return fileRate_ != outRate_ && !resamplerFailed_ ? fileRate_ : 0; }
    void holdTail() override { holding_ = fileRate_ != outRate_; }
    // Only once the limiter has given out all it held: those frames come before the tail.
    bool tailHeld() const override { return tailHeld_ && !handedOver_ && (!limiter_ || limiter_->idle()); }
    void releaseTail() override {
        released_ = true;
        tailHeld_ = false;
    }
    std::unique_ptr<Carry> handOver() override {
        if (!tailHeld() || !soxr_) return nullptr;
        auto carry = std::make_unique<SoxrCarry>(soxr_, fileRate_, outRate_, inCount_, outCount_);
        soxr_ = nullptr;
        handedOver_ = true;
        return carry;
    }
    void takeBack(std::unique_ptr<Carry> carry) override {
        auto* c = dynamic_cast<SoxrCarry*>(carry.get());
        if (!c || !handedOver_) return;
        soxr_ = std::exchange(c->soxr, nullptr);
        handedOver_ = false;
    }
    bool takeOver(std::unique_ptr<Carry>& carry) override {
        auto* c = dynamic_cast<SoxrCarry*>(carry.get());
        if (!c || !c->soxr || c->fileRate != fileRate_ || c->outRate != outRate_ || !seekFile(0)) return false;
        if (soxr_) soxr_delete(soxr_);
        soxr_ = std::exchange(c->soxr, nullptr);
        if (limiter_) limiter_->reset();
        // Counted as one stream with the track before, so that the exact count at the end
        // takes in the tail of that track, which this one gives first.
        inCount_ = c->inCount;
        outCount_ = c->outCount;
        inPos_ = inLen_ = 0;
        inputEnded_ = drained_ = tailHeld_ = handedOver_ = released_ = false;
        carry.reset();
        return true;
    }

    // Before prepare(): the file's ReplayGain tags (read by whoever opened it; none: the
    // file plays at its own level, or by the pre-amp).
    void setGainTags(const tags::ReplayGainTags& tags) { gainTags_ = tags; }
    const tags::ReplayGainTags& gainTags() const { return gainTags_; }

    // The file's own frames, before resampling and gain (the decoder helper sends these):
    // up to `frames` stereo frames from where the last seekSource() left, 0 at the end.
    std::size_t readSource(float* out, std::size_t frames) { return readFile(out, frames); }
    bool seekSource(std::int64_t frame) { return seekFile(frame); }
    int fileRate() const { return fileRate_; }
    bool loudFoldDown() const { return loudFoldDown_; }
    bool integerSamples() const { return integerSamples_; }

    // Before the first read: every output sample is multiplied by `gain` (a ReplayGain
    // adjustment, already limited by the file's peak when it is known); `limit`: no peak is
    // known and the gain raises the level, so a look-ahead limiter keeps the sound under
    // full scale.
    void setOutputGain(float gain, bool limit = false) {
        gain_ = gain;
        limiter_.reset();
        if (limit) {
            limiter_ = std::make_unique<Limiter>(outRate_);
            limited_.resize(2 * kChunkFrames);
        }
    }

protected:
    // Worker thread: up to `frames` stereo frames at the file's rate into `out`; 0 at the end.
    virtual std::size_t readFile(float* out, std::size_t frames) = 0;
    // Worker thread: the next readFile() starts at file frame `frame`.
    virtual bool seekFile(std::int64_t frame) = 0;

    int fd() const { return fd_.get(); }

    // The file's channels fold down to stereo so that they can add up beyond full scale
    // (Downmix::canClip): the limiter runs whatever the gain. Set by the constructor.
    bool loudFoldDown_ = false;

    // The file stores integers (PCM, A-law, μ-law): what the library makes of them is always
    // a number in range, and the scrub is skipped.
    bool integerSamples_ = false;

    const int fileRate_;
    const int outRate_;

private:
    void applyGain(float* out, std::size_t frames) const {
        if (gain_ == 1.0f) return;
        for (std::size_t i = 0; i < 2 * frames; ++i) out[i] *= gain_;
    }

    bool ensureResampler() {
        if (fileRate_ == outRate_ || soxr_) return true;
        if (resamplerFailed_) return false;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no helper threads
        soxr_ = soxr_create(fileRate_, outRate_, 2, &error, &io, &quality, &runtime);
        if (error || !soxr_) {
            if (soxr_) soxr_delete(soxr_);
            soxr_ = nullptr;
            resamplerFailed_ = true;
            return false;
        }
        in_.resize(kChunkFrames * 2);
        return true;
    }

    // Declared before the subclasses' library handles, so it closes after them.
    const files::UniqueFd fd_;
    const std::string name_;  // the path, for its extension
    tags::ReplayGainTags gainTags_;
    float gain_ = 1.0f;
    std::unique_ptr<Limiter> limiter_;  // null unless the gain could clip
    std::vector<float> limited_;        // one chunk on its way into the limiter
    soxr_t soxr_ = nullptr;  // null when the rates agree (or until prepare)
    bool resamplerFailed_ = false;
    std::vector<float> in_;  // one chunk of file frames on its way into the resampler
    std::size_t inPos_ = 0, inLen_ = 0;
    bool inputEnded_ = false;  // the file is read to its end; the resampler's tail follows
    bool holding_ = false;     // keep the tail back at the end (holdTail)
    bool tailHeld_ = false;    // it is kept back now
    bool released_ = false;    // let out after all (until the next seek)
    bool handedOver_ = false;  // the resampler went to the next track: nothing more to read
    bool drained_ = false;     // the resampler has nothing left
    std::int64_t inCount_ = 0;   // file frames read since the start or the last seek
    std::int64_t outCount_ = 0;  // output frames handed out since then
};

}  // namespace zet::audio
