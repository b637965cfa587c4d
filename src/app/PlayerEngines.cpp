/*
 * Builds the audio output and the engines on it, carries the sink's volume reports over to the UI
 * thread, and describes tracks for the window and the bus. A CUE track is described from its
 * sheet, a file that is not of the sampled kind by its title alone, and a sampled file by its
 * tags, a ReplayGain note and a cover-art file URL.
 */
#include "PlayerEngines.h"

#include <cmath>
#include <cstdio>

#include "CoverArt.h"
#include "CueTrack.h"
#include "Metadata.h"
#include "SampledChild.h"
#include "ReplayGain.h"
#include "SoundKinds.h"
#include "SystemOutput.h"

namespace zet {

// A null sink means the system output. Each engine is built on another: device_ on output_, media_
// on device_, plugin_ on output_, mod_ on plugin_.
PlayerEngines::PlayerEngines(std::unique_ptr<audio::AudioSink> sink)
    : output_(sink ? std::move(sink) : audio::makeSystemOutput()),
      device_(output_),
      media_(device_),
      plugin_(output_),
      mod_(plugin_) {}

MixerTap::MixerTap(audio::AudioOutput& output) : output_(output) {
    // The listener can run on the output's threads; a queued invokeMethod on uiThread_ moves the
    // call into that object's thread, where listener_ is checked before use.
    output_.sink().setVolumeListener([this](float volume) {
        QMetaObject::invokeMethod(
            &uiThread_, [this, volume] {
                if (listener_) listener_(volume);
            },
            Qt::QueuedConnection);
    });
}

PlayerEngines::~PlayerEngines() {
    // The output's threads may post to the tap until they are told not to.
    output_.sink().setVolumeListener(nullptr);
}

std::string FileTitles::titleOf(const std::string& path) {
    if (kinds::isCueTrack(path)) {
        const auto cue = m3u::describeCueTrack(path);
        // A CUE track whose sheet cannot be described gets an empty title.
        return cue ? cue->title : std::string();
    }
    return modplug::describeFile(path, false).tags.title;
}

namespace {
std::string levelNote(const tags::ReplayGainTags& gain) {
    const audio::ReplayGainSettings settings = audio::replayGain();
    if (settings.mode == audio::ReplayGainMode::Off) return {};
    if (!gain.any()) return {};  // files without tags play as they are (or by the pre-amp)
    const float factor = audio::replayGainFactor(gain, settings);
    // A factor of zero, a negative one or NaN gives no note. A factor of 0.5 gives 20·log10(0.5) ≈
    // -6.0, shown as "ReplayGain -6.0 dB".
    if (!(factor > 0.0f)) return {};
    char text[48];
    std::snprintf(text, sizeof text, "ReplayGain %+.1f dB", 20.0 * std::log10(static_cast<double>(factor)));
    return text;
}
}  // namespace

TrackDescription FileTitles::describe(const std::string& path) {
    TrackDescription d;
    if (kinds::isCueTrack(path)) {  // what the sheet says of the track
        if (auto cue = m3u::describeCueTrack(path)) {
            d.title = std::move(cue->title);
            d.artist = std::move(cue->performer);
            d.album = std::move(cue->album);
        }
        return d;
    }
    if (kinds::engineOf(path) != kinds::Engine::Sampled) {
        d.title = titleOf(path);  // a module's title, a MIDI file's track name
        return d;
    }
    // Only this path passes true and uses the returned picture and its MIME type, for the
    // cover-art URL below.
    modplug::FileFacts facts = modplug::describeFile(path, true);
    tags::Metadata& m = facts.tags;
    d.title = std::move(m.title);
    d.artist = std::move(m.artist);
    d.album = std::move(m.album);
    d.levelNote = levelNote(m.replayGain);
    d.artUrl = app::coverArtUrl(facts.picture, facts.mime).toStdString();
    return d;
}

}  // namespace zet
