// The player's engines wired to one output: the sound device and the module plug-in
// stand-ins, both sources of the same mixer, and the Common* modules over them.
#pragma once

#include <memory>

#include "AudioSink.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "FacePorts.h"
#include "MciDevice.h"
#include "ModPlugOpenMpt.h"

namespace zet {

// The window's view of the output: the mixer's tap and master volume.
class MixerTap : public OutputTap {
public:
    explicit MixerTap(audio::Mixer& mixer) : mixer_(mixer) {}
    int sampleRate() const override { return mixer_.sampleRate(); }
    std::size_t recentOutput(float* out, std::size_t frames) const override { return mixer_.recentOutput(out, frames); }
    std::uint64_t outputFrames() const override { return mixer_.outputFrames(); }
    void setMasterVolume(float volume) override { mixer_.setMasterVolume(volume); }

private:
    audio::Mixer& mixer_;
};

// Titles from tags, module titles and MIDI track names.
class FileTitles : public TitleReader {
public:
    std::string titleOf(const std::string& path) override;
};

class PlayerEngines {
public:
    // The real output (SDL, falling back to a silent one) unless a sink is given.
    explicit PlayerEngines(std::unique_ptr<audio::AudioSink> sink = nullptr);

    CommonMedia& media() { return media_; }
    CommonMod& mod() { return mod_; }
    audio::AudioOutput& output() { return output_; }
    OutputTap& tap() { return tap_; }
    TitleReader& titles() { return titles_; }
    modplug::ModPlugPort& plugin() { return plugin_; }
    mci::MciDevice& device() { return device_; }
    modplug::ModPlugOpenMpt& modules() { return plugin_; }

private:
    audio::AudioOutput output_;
    mci::MciDevice device_;
    CommonMedia media_;
    modplug::ModPlugOpenMpt plugin_;
    CommonMod mod_;
    MixerTap tap_{output_.mixer()};
    FileTitles titles_;
};

}  // namespace zet
