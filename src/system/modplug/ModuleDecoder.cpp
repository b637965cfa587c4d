#include "ModuleDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "RegularFile.h"
#include "XmpChild.h"

namespace zet::modplug {
namespace {

// No module comes near this; it keeps a wrong file from eating the memory.
constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;

// The longest stretch a seek renders and throws away to land inside a row.
constexpr int kMaxSeekRenderSeconds = 20;

std::int64_t toMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    const double ms = std::round(seconds * 1000.0);
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    return ms >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(ms);
}

}  // namespace

void ModuleFailure::fail(const std::string& reason) {
    bool first = false;
    if (!claimed_.compare_exchange_strong(first, true, std::memory_order_acq_rel)) return;
    reason_ = reason.empty() ? "the module stopped playing" : reason;
    failed_.store(true, std::memory_order_release);  // after reason_: readers see it whole
    if (tell_) tell_();
}

ModuleDecoder::ModuleDecoder(std::unique_ptr<ModuleEngine> engine, int rate)
    : engine_(std::move(engine)), rate_(std::max(rate, 1)), lengthMs_(toMs(engine_->durationSeconds())) {}

std::unique_ptr<ModuleDecoder> ModuleDecoder::loadBytes(const void* data, std::size_t size, int rate, bool loop,
                                                        std::string* reason) {
    auto engine = loadModuleEngine(data, size, loop, reason);
    if (!engine) return nullptr;
    return std::unique_ptr<ModuleDecoder>(new ModuleDecoder(std::move(engine), rate));
}

std::unique_ptr<ModuleDecoder> ModuleDecoder::loadFile(const std::string& path, int rate, bool loop, std::string* reason,
                                                       const std::atomic<bool>* cancel) {
    const zet::files::UniqueFd fd = zet::files::openRegularFile(path, reason);
    if (!fd) return nullptr;
    const std::int64_t size = zet::files::fileSize(fd.get());
    if (size == 0) {
        if (reason) *reason = "the file is empty";
        return nullptr;
    }
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        if (reason) *reason = size < 0 ? "it cannot be read" : "the file is too large for a module";
        return nullptr;
    }
    auto engine = loadModuleFromFd(fd.get(), HelperLoad{loop, false, cancel}, reason);
    if (!engine) return nullptr;
    return std::unique_ptr<ModuleDecoder>(new ModuleDecoder(std::move(engine), rate));
}

void ModuleDecoder::noteFailure() {
    if (!failure_ || failure_->failed() || closing_.load(std::memory_order_relaxed)) return;
    if (std::string why = engine_->failure(); !why.empty()) failure_->fail(why);
}

std::size_t ModuleDecoder::read(float* out, std::size_t frames) {
    const std::size_t got = std::min(engine_->read(rate_, out, frames), frames);
    if (got < frames) noteFailure();  // an engine that gives up ends short
    return got;
}

bool ModuleDecoder::seekMs(std::int64_t ms) {
    const bool landed = seekExactly(ms);
    noteFailure();
    return landed;
}

bool ModuleDecoder::seekExactly(std::int64_t ms) {
    const double target = static_cast<double>(std::clamp<std::int64_t>(ms, 0, lengthMs_)) / 1000.0;
    // The engine lands on the first row that starts at or after the time asked for; we
    // want the row that holds it, so ask earlier and earlier until it lands at or before.
    double landed = engine_->seekSeconds(target);
    for (double back = 0.05; landed > target && target - back > 0.0; back *= 2.0) landed = engine_->seekSeconds(target - back);
    if (landed > target) landed = engine_->seekSeconds(0.0);
    std::int64_t rest = landed < target ? std::llround((target - landed) * rate_) : 0;
    // A row is a fraction of a second in any real song; a file that makes the way longer
    // starts from the row instead.
    if (rest > static_cast<std::int64_t>(kMaxSeekRenderSeconds) * rate_) return true;
    float scratch[2 * 1024];
    while (rest > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(rest, 1024));
        if (engine_->read(rate_, scratch, want) < want) return false;  // the module ended on the way
        rest -= static_cast<std::int64_t>(want);
    }
    return true;
}

}  // namespace zet::modplug
