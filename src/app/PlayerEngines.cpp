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

std::string FileTitles::titleOf(const std::string& path) { return tags::readTitle(path); }

}  // namespace zet
