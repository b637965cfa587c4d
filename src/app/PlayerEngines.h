// The player's engines wired to one output: the sound device and the module plug-in
// stand-ins, both sources of the same mixer, and the Common* modules over them.
#pragma once

#include <memory>

#include "AudioSink.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "MciDevice.h"
#include "ModPlugOpenMpt.h"

namespace zet {

class PlayerEngines {
public:
    // The real output (SDL, falling back to a silent one) unless a sink is given.
    explicit PlayerEngines(std::unique_ptr<audio::AudioSink> sink = nullptr);

    CommonMedia& media() { return media_; }
    CommonMod& mod() { return mod_; }
    audio::AudioOutput& output() { return output_; }
    modplug::ModPlugPort& plugin() { return plugin_; }

private:
    audio::AudioOutput output_;
    mci::MciDevice device_;
    CommonMedia media_;
    modplug::ModPlugOpenMpt plugin_;
    CommonMod mod_;
};

}  // namespace zet
