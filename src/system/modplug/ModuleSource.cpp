#include "ModuleSource.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <vector>


namespace zet::modplug {

namespace {

// No module comes near this; it keeps a wrong file from eating the memory.
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024u * 1024u;

// The longest stretch a seek renders and throws away to land inside a row.
constexpr int kMaxSeekRenderSeconds = 20;

std::int32_t toMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    const double ms = std::round(seconds * 1000.0);
    return ms >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(ms);
}

}  // namespace

ModuleSource::ModuleSource(zet::audio::Mixer& mixer, bool loop) : mixer_(mixer), loop_(loop) {}

ModuleSource::~ModuleSource() = default;

std::size_t ModuleSource::render(float* out, std::size_t frames) {
    if (!module_ || !playing_ || ended_ || frames == 0) return 0;
    std::size_t got = 0;
    try {
        got = module_->read(mixer_.sampleRate(), out, frames);
    } catch (...) {
        got = 0;
    }
    got = std::min(got, frames);
    framesSinceBase_ += static_cast<std::int64_t>(got);
    if (got < frames) {  // libopenmpt gives fewer frames than asked only at the end
        ended_ = true;
        playing_ = false;
    }
    return got;
}

bool ModuleSource::loadFile(const std::string& path) {
    std::vector<char> bytes;
    {
        std::error_code ec;
        const std::filesystem::path p(std::u8string(path.begin(), path.end()));
        const bool regular = std::filesystem::is_regular_file(p, ec);
        const std::uintmax_t size = regular ? std::filesystem::file_size(p, ec) : 0;
        if (regular && !ec && size > 0 && size <= kMaxFileBytes) {
            std::ifstream in(p, std::ios::binary);
            bytes.resize(static_cast<std::size_t>(size));
            if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
                bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        }
    }
    return install(loadModuleEngine(bytes.data(), bytes.size(), loop_));
}

bool ModuleSource::loadBytes(const void* data, std::size_t size) {
    return install(loadModuleEngine(data, size, loop_));
}

bool ModuleSource::install(std::unique_ptr<ModuleEngine> module) {
    const bool ok = module != nullptr;
    lengthMs_ = ok ? toMs(module->durationSeconds()) : 0;
    {
        auto lock = mixer_.lock();
        module_.swap(module);
        playing_ = false;
        ended_ = false;
        baseMs_ = 0;
        framesSinceBase_ = 0;
    }
    // `module` now holds the old one: freed here, outside the lock.
    return ok;
}

bool ModuleSource::play() {
    auto lock = mixer_.lock();
    if (!module_) return false;
    if (ended_) seekLocked(0);
    playing_ = true;
    return true;
}

void ModuleSource::stop() {
    auto lock = mixer_.lock();
    playing_ = false;
}

bool ModuleSource::isPlaying() {
    auto lock = mixer_.lock();
    return module_ && playing_ && !ended_;
}

bool ModuleSource::loaded() {
    auto lock = mixer_.lock();
    return module_ != nullptr;
}

std::int32_t ModuleSource::positionMs() {
    auto lock = mixer_.lock();
    if (!module_) return 0;
    const std::int64_t rate = std::max(mixer_.sampleRate(), 1);
    std::int64_t ms = baseMs_ + framesSinceBase_ * 1000 / rate;
    // A looping module starts over at its end (from its beginning, as most songs do).
    if (loop_ && lengthMs_ > 0) ms %= lengthMs_;
    return static_cast<std::int32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

void ModuleSource::seekMs(std::int32_t ms) {
    const std::int32_t target = std::clamp(ms, 0, lengthMs_);
    auto lock = mixer_.lock();
    if (!module_) return;
    seekLocked(target);
}

void ModuleSource::seekLocked(std::int32_t ms) {
    ended_ = false;
    const double target = ms / 1000.0;
    // libopenmpt lands on the first row that starts at or after the time asked for; we
    // want the row that holds it, so ask earlier and earlier until it lands at or before.
    auto seek = [&](double seconds) { return module_->seekSeconds(std::max(seconds, 0.0)); };
    double landed = seek(target);
    for (double back = 0.05; landed > target && target - back > 0.0; back *= 2.0)
        landed = seek(target - back);
    if (landed > target) landed = seek(0.0);
    const int rate = std::max(mixer_.sampleRate(), 1);
    std::int64_t rest = 0;
    if (landed < target) rest = std::llround((target - landed) * rate);
    // Render the way from the row libopenmpt landed on to the millisecond asked for. A
    // row is a fraction of a second in any real song; a file that makes the way longer
    // keeps the row's start instead of holding up the output.
    if (rest > static_cast<std::int64_t>(kMaxSeekRenderSeconds) * rate) {
        baseMs_ = std::llround(landed * 1000.0);
        framesSinceBase_ = 0;
        return;
    }
    float scratch[2 * 1024];
    while (rest > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(rest, 1024));
        std::size_t got = 0;
        try {
            got = module_->read(rate, scratch, want);
        } catch (...) {
            got = 0;
        }
        if (got < want) {
            ended_ = true;
            break;
        }
        rest -= static_cast<std::int64_t>(got);
    }
    baseMs_ = ms;
    framesSinceBase_ = 0;
}

}  // namespace zet::modplug
