#include "ModuleDecoder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

namespace zet::modplug {
namespace {

// No module comes near this; it keeps a wrong file from eating the memory.
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024u * 1024u;

// The longest stretch a seek renders and throws away to land inside a row.
constexpr int kMaxSeekRenderSeconds = 20;

std::int64_t toMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    const double ms = std::round(seconds * 1000.0);
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    return ms >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(ms);
}

}  // namespace

ModuleDecoder::ModuleDecoder(std::unique_ptr<ModuleEngine> engine, int rate)
    : engine_(std::move(engine)), rate_(std::max(rate, 1)), lengthMs_(toMs(engine_->durationSeconds())) {}

std::unique_ptr<ModuleDecoder> ModuleDecoder::loadBytes(const void* data, std::size_t size, int rate, bool loop) {
    auto engine = loadModuleEngine(data, size, loop);
    if (!engine) return nullptr;
    return std::unique_ptr<ModuleDecoder>(new ModuleDecoder(std::move(engine), rate));
}

std::unique_ptr<ModuleDecoder> ModuleDecoder::loadFile(const std::string& path, int rate, bool loop) {
    std::vector<char> bytes;
    std::error_code ec;
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    const bool regular = std::filesystem::is_regular_file(p, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(p, ec) : 0;
    if (!regular || ec || size == 0 || size > kMaxFileBytes) return nullptr;
    std::ifstream in(p, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return loadBytes(bytes.data(), bytes.size(), rate, loop);
}

std::size_t ModuleDecoder::read(float* out, std::size_t frames) {
    return std::min(engine_->read(rate_, out, frames), frames);
}

bool ModuleDecoder::seekMs(std::int64_t ms) {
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
