// The player's engines wired to one output: the sound device and the module plug-in
// stand-ins, both sources of the same mixer, and the Common* modules over them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "AudioSink.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "FacePorts.h"
#include "MciDevice.h"
#include "ModPlugOpenMpt.h"

namespace zet {

// The window's view of the output: the mixer's tap, the master volume (the stream's own on
// PipeWire, shared with the desktop's mixer) and the title the desktop shows for it.
class MixerTap : public OutputTap {
public:
    explicit MixerTap(audio::AudioOutput& output);
    int sampleRate() const override { return output_.mixer().sampleRate(); }
    std::size_t recentOutput(float* out, std::size_t frames) const override { return output_.mixer().recentOutput(out, frames); }
    std::uint64_t outputFrames() const override { return output_.mixer().outputFrames(); }
    void setMasterVolume(float volume) override { output_.setMasterVolume(volume); }
    void setMediaTitle(const std::string& title) override { output_.sink().setMediaTitle(title, std::string()); }
    // The listener hears the desktop's mixer on the UI thread (also the hook for MPRIS
    // Volume: whoever shows the volume registers here).
    void setVolumeListener(std::function<void(float)> listener) override { listener_ = std::move(listener); }

private:
    audio::AudioOutput& output_;
    QObject uiThread_;  // posts the output thread's news to the UI thread
    std::function<void(float)> listener_;
};

// Titles from tags, module titles and MIDI track names.
class FileTitles : public TitleReader {
public:
    std::string titleOf(const std::string& path) override;
    // One read of a sound file's tags serves the title, the artist, the album and the level
    // note; its picture is copied into the cache here too, off the UI thread.
    TrackDescription describe(const std::string& path) override;
};

class PlayerEngines {
public:
    // The real output (SDL, falling back to a silent one) unless a sink is given.
    explicit PlayerEngines(std::unique_ptr<audio::AudioSink> sink = nullptr);
    ~PlayerEngines();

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
    MixerTap tap_{output_};
    FileTitles titles_;
};

}  // namespace zet
