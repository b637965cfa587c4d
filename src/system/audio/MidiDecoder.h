// MIDI through FluidSynth: MID, MIDI and RMI files, as a track's decoder.
//
// A MidiSynth is one synthesiser (the sound device keeps two, so that the next song can be
// read ahead on one while the other plays). Its SoundFont is loaded once, when the first
// MIDI track prepares on it, and kept. With dynamic sample loading, a preset's samples are
// read from the SoundFont only while some channel or a pin holds the preset, so the
// presets a song uses are pinned before its first frame and unpinned when it closes: no
// sample is read from disk while the song renders, and presets nobody uses cost no memory.
//
// One decoder at a time renders through the synth. A decoder takes the synth in prepare()
// and gives it back when it is destroyed; a second decoder's prepare() waits until then.
// So a FluidSynth player is always deleted before the next one is created on the synth
// (FluidSynth adds a player's sample timer to the synth without a lock), and no two
// threads ever drive the synth at once.
//
// Threads: openMidi() runs on the UI thread and only reads and checks the file. Every
// member of MidiDecoder but lengthMs() and cancel() runs on its track's worker thread (see
// Decoder.h); the synth and the FluidSynth player belong to that thread from prepare()
// until the decoder is destroyed. MidiSynth's members are safe from any thread; it must
// outlive every decoder made on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Decoder.h"
#include "MidiFile.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_player_t;

namespace zet::audio {

class MidiSynth {
public:
    explicit MidiSynth(std::string soundFontPath);
    ~MidiSynth();
    MidiSynth(const MidiSynth&) = delete;
    MidiSynth& operator=(const MidiSynth&) = delete;

    // Any thread, quick: the SoundFont file is there and loading it has not failed.
    bool usable() const;

    // Creates the synth at `sampleRate` and loads the SoundFont on the first call (slow);
    // later calls at the same rate answer at once, at another rate the synth is made anew.
    // False when loading failed (it is not retried). The synth must not be rendering.
    bool load(int sampleRate);
    bool loaded() const { return synth_ != nullptr; }
    _fluid_synth_t* synth() const { return synth_; }
    int soundFontId() const { return soundFontId_; }

    // Exclusive use: acquire() waits until no other holder has the synth, or until
    // `cancelled` turns true after a wakeWaiters() (then false, and nothing is held).
    bool acquire(const std::atomic<bool>& cancelled);
    void release();
    void wakeWaiters();

private:
    void unload();

    const std::string soundFontPath_;
    std::mutex loadMutex_;
    std::atomic<bool> failed_{false};
    int sampleRate_ = 0;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    int soundFontId_ = -1;

    std::mutex useMutex_;
    std::condition_variable useFreed_;
    bool inUse_ = false;
};

class MidiDecoder final : public Decoder {
public:
    MidiDecoder(MidiFile file, MidiSynth& synth, int outRate);
    ~MidiDecoder() override;
    MidiDecoder(const MidiDecoder&) = delete;
    MidiDecoder& operator=(const MidiDecoder&) = delete;

    // Takes the synth (waiting for the previous MIDI track to go), loads the SoundFont at
    // the first MIDI track, pins the song's presets and starts the player; renders a few
    // frames so that FluidSynth parses the file here rather than in the first read().
    bool prepare() override;
    // Renders the song, then lets the last notes ring out until the synth is silent
    // (below -90 dBFS for 10 ms) or for at most 3 s after the last event.
    std::size_t read(float* out, std::size_t frames) override;
    // All sounds off and a fresh player at the tick of `ms`.
    bool seekMs(std::int64_t ms) override;
    // The time of the last event: where the song ends before its tail rings out.
    std::int64_t lengthMs() const override { return lengthMs_; }
    void cancel() override;

    static constexpr double kTailSeconds = 3.0;
    static constexpr float kSilence = 3.1623e-5f;  // -90 dBFS
    static constexpr double kSilentSeconds = 0.010;

private:
    bool newPlayer(std::int64_t tick);
    void deletePlayer();
    void pinPresets();

    const MidiFile file_;
    MidiSynth& synth_;
    const int outRate_;
    const std::int64_t lengthMs_;
    std::atomic<bool> cancelled_{false};

    bool holdsSynth_ = false;
    std::vector<std::pair<int, int>> pinned_;  // (bank, program)
    _fluid_player_t* player_ = nullptr;
    // FluidSynth renders blocks of 64 frames and runs the player's timer at each: 64 frames
    // rendered ahead by newPlayer() always reach the player's first tick.
    static constexpr std::size_t kPrimeFrames = 64;
    float primed_[2 * kPrimeFrames] = {};
    std::size_t primedAt_ = kPrimeFrames;  // frames of primed_ already handed out
    bool ended_ = false;
    std::int64_t songFrame_ = 0;  // of the song's time, at the end of the last read
    std::int64_t tailFrames_ = 0, silentFrames_ = 0;
};

// UI thread, quick: reads the file (at most 64 MB), checks that it is a song and that the
// synth has a SoundFont. Null on any failure. Nothing of FluidSynth's is touched but the
// library being loaded (once).
std::unique_ptr<Decoder> openMidi(const std::string& path, MidiSynth& synth, int outRate,
                                  std::string* reason = nullptr);
// The same from the file's bytes (the player's way: the decoder helper reads the file and
// sends the song in MidiFile::canonical() form).
std::unique_ptr<Decoder> openMidiBytes(std::string_view bytes, MidiSynth& synth, int outRate,
                                       std::string* reason = nullptr);

}  // namespace zet::audio
