#include "PlayerEngines.h"

#include "SystemOutput.h"
#include "Titles.h"

namespace zet {

PlayerEngines::PlayerEngines(std::unique_ptr<audio::AudioSink> sink)
    : output_(sink ? std::move(sink) : audio::makeSystemOutput()),
      device_(output_),
      media_(device_),
      plugin_(output_),
      mod_(plugin_) {}

MixerTap::MixerTap(audio::AudioOutput& output) : output_(output) {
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

std::string FileTitles::titleOf(const std::string& path) { return tags::readTitle(path); }

}  // namespace zet
