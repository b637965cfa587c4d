// ReplayGain: the loudness adjustment a sound file's tags ask for, applied to its samples by
// its decoder, limited by the tag's peak so that it never drives a track into clipping; where
// no peak is known and the gain raises the level, the decoder's look-ahead limiter keeps the
// sound under full scale instead (Limiter.h).
// The mode comes from the player's settings file ("replaygain=track|album|off", default
// track; "replaygain_preamp" in dB for files without tags, default 0).
//
// Threads: the settings are atomics, set on the UI thread (at start-up) and read by decoders
// on their workers when a track opens; a change applies from the next track.
#pragma once

#include <string_view>

#include "Metadata.h"

namespace zet::audio {

enum class ReplayGainMode { Off, Track, Album };

struct ReplayGainSettings {
    ReplayGainMode mode = ReplayGainMode::Track;
    double untaggedDb = 0.0;  // the gain of files without ReplayGain tags (the pre-amp)
};

void setReplayGain(const ReplayGainSettings& settings);
ReplayGainSettings replayGain();

// "track", "album" or "off" (case ignored); Track for anything else.
ReplayGainMode parseReplayGainMode(std::string_view text);

// The factor for a file with these tags under `settings`: the track gain (Album mode: the
// album gain, else the track gain), or the pre-amp when the tags hold none; 1 when off.
// A peak in the tags caps the factor at 1 / peak, so the loudest sample stays at full scale.
float replayGainFactor(const tags::ReplayGainTags& tags, const ReplayGainSettings& settings);

// The factor, and whether the decoder must limit the sound: it raises the level and no peak
// is known to cap it by (no peak tag, an R128 gain, the pre-amp), so nothing else keeps the
// loudest samples from passing full scale.
struct GainPlan {
    float factor = 1.0f;
    bool limit = false;
};
GainPlan replayGainPlan(const tags::ReplayGainTags& tags, const ReplayGainSettings& settings);

}  // namespace zet::audio
