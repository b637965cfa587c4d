/*
 * Keeps the process-wide ReplayGain mode and untagged pre-amp in atomics, and turns a track's gain
 * tags into a linear factor plus a flag. The flag is set only when the factor exceeds 1 and no
 * positive peak caps it.
 */
#include "ReplayGain.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <string>

namespace zet::audio {
namespace {

std::atomic<int> gMode{static_cast<int>(ReplayGainMode::Track)};
std::atomic<double> gUntaggedDb{0.0};

}  // namespace

void setReplayGain(const ReplayGainSettings& settings) {
    gMode.store(static_cast<int>(settings.mode));
    // A NaN or infinite pre-amp is stored as 0 dB, so it later gives a factor of 1.
    gUntaggedDb.store(std::isfinite(settings.untaggedDb) ? settings.untaggedDb : 0.0);
}

ReplayGainSettings replayGain() {
    return {static_cast<ReplayGainMode>(gMode.load()), gUntaggedDb.load()};
}

ReplayGainMode parseReplayGainMode(std::string_view text) {
    std::string t(text);
    // Matching ignores case; any other text, empty included, falls back to Track.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "off") return ReplayGainMode::Off;
    if (t == "album") return ReplayGainMode::Album;
    return ReplayGainMode::Track;
}

float replayGainFactor(const tags::ReplayGainTags& tags, const ReplayGainSettings& settings) {
    return replayGainPlan(tags, settings).factor;
}

GainPlan replayGainPlan(const tags::ReplayGainTags& tags, const ReplayGainSettings& settings) {
    if (settings.mode == ReplayGainMode::Off) return {};
    std::optional<double> gain = tags.trackGainDb, peak = tags.trackPeak;
    if (settings.mode == ReplayGainMode::Album && tags.albumGainDb) {
        gain = tags.albumGainDb;
        // With only an album gain tagged, the track's peak still caps it.
        peak = tags.albumPeak ? tags.albumPeak : tags.trackPeak;
    }
    if (!gain) {
        // Without tags: the pre-amp (0 dB unless the settings say otherwise).
        const auto factor = static_cast<float>(std::pow(10.0, std::clamp(settings.untaggedDb, -60.0, 24.0) / 20.0));
        return {factor, factor > 1.0f};
    }
    double factor = std::pow(10.0, *gain / 20.0);
    const bool peakKnown = peak && *peak > 0;
    // For example, +6 dB (≈1.995) with peak 0.8 is capped to 1.25, keeping peak × factor at most
    // 1.
    if (peakKnown) factor = std::min(factor, 1.0 / *peak);
    return {static_cast<float>(factor), !peakKnown && factor > 1.0};
}

}  // namespace zet::audio
