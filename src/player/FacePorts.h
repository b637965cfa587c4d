// What the window's face (time, title, analyser, volume) needs from below it, as two
// small ports: the program wires them to the mixer and the tag readers; tests hand in
// fakes. Without them the face shows the time and the file name and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The sound as it leaves the player, and its master volume.
class OutputTap {
public:
    virtual ~OutputTap() = default;
    // UI thread. Frames per second of what recentOutput() returns.
    virtual int sampleRate() const = 0;
    // UI thread, never waits on the audio thread. Copies the last `frames` interleaved
    // stereo frames handed to the output, oldest first; returns how many it copied.
    virtual std::size_t recentOutput(float* out, std::size_t frames) const = 0;
    // UI thread. Frames handed to the output so far (stands still while nothing plays).
    virtual std::uint64_t outputFrames() const = 0;
    // UI thread. 0..1 for every engine at once; the output ramps to it without a click.
    virtual void setMasterVolume(float volume) = 0;
    // UI thread. What the desktop's mixer shows for our sound while this title plays.
    virtual void setMediaTitle(const std::string& /*title*/) {}
    // UI thread. `listener` is called on the UI thread with the master volume (0..1)
    // whenever the desktop's mixer moves it.
    virtual void setVolumeListener(std::function<void(float)> /*listener*/) {}
};

// All the player says about one track, read from the file once, on a worker.
struct TrackDescription {
    std::string title;          // what the file calls itself; empty when it names nothing
    std::string artist, album;  // from its tags; empty when unknown
    std::string levelNote;      // see TitleReader::levelNoteOf
    std::string artUrl;         // a file URL of its picture, copied into the cache; or empty
};

// What a file calls itself (its tags, a module's title, a MIDI track name).
class TitleReader {
public:
    virtual ~TitleReader() = default;
    // A worker thread, one call at a time: everything at once, the file's tags read once
    // where the reader can. By default, the title and the level note alone.
    virtual TrackDescription describe(const std::string& path) {
        TrackDescription d;
        d.title = titleOf(path);
        d.levelNote = levelNoteOf(path);
        return d;
    }
    // A worker thread, one call at a time. UTF-8; empty when the file names nothing.
    virtual std::string titleOf(const std::string& path) = 0;
    // A worker thread: a short note on how the track's level is adjusted ("ReplayGain
    // -6.2 dB"), shown for a second as it starts; empty when it plays as it is.
    virtual std::string levelNoteOf(const std::string& path) {
        (void)path;
        return {};
    }
};
