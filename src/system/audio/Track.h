// A playing thing of either engine: a decoder, the worker thread that reads it ahead into a
// Voice, and the commands the engines' stand-ins give it. The sound device's tracks and the
// module player's instances are Tracks.
//
// Threads:
// - Every member of Track runs on the UI thread and returns at once: commands are posted
//   to the voice and the worker, and the answers come from the voice's published state.
// - The worker thread owns the decoder: it prepares it, reads it ahead, seeks it, and
//   destroys it after the Track is gone, once the output can no longer hear the voice. It
//   sleeps while the ring is full or the decoder has ended, so a stopped track costs
//   nothing. The UI thread never waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Decoder.h"
#include "Mixer.h"

namespace zet::audio {

class Track {
public:
    // UI thread. Starts the worker (which prepares the decoder and reads ahead) and puts the
    // voice in the mixer, stopped at 0. Null when no thread or mixer slot could be had.
    // `keepAlive` is released together with the decoder (what the decoder refers to).
    // `onEnded` runs on the worker thread each time the track's last frame has been heard
    // (never on the output callback).
    static std::unique_ptr<Track> start(Mixer& mixer, std::unique_ptr<Decoder> decoder,
                                        std::shared_ptr<void> keepAlive = nullptr,
                                        std::function<void()> onEnded = {});
    ~Track();  // takes the voice out of the mixer; the worker finishes on its own
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // Plays on from the position (with a short fade in); a track that has ended stays
    // there. Opens the output if it rests.
    void play();
    // Stops where it is heard, with a short fade; nothing queued is heard afterwards.
    void stop();
    // Moves to `ms` (clamped to 0..length). Playing goes on from there if it was playing.
    void seekMs(std::int64_t ms);
    void setGain(float gain);

    // The voice's number, for Mixer::chain() (gapless).
    std::uint64_t voiceId() const { return voice_->id(); }
    // This track was started by the one before it, on the frame after that one's last.
    bool startedByChain() const { return voice_->startedByChain(); }

    bool wanted() const { return voice_->wanted(); }
    bool ended() const { return voice_->ended(); }
    bool playing() const { return wanted() && !ended(); }
    std::int64_t lengthMs() const;
    // What has been heard, in milliseconds from the start; not clamped to the length (a
    // MIDI song's last notes ring on past it, a looping module goes round).
    std::int64_t heardMs() const { return voice_->heardMs(); }

private:
    struct Shared;
    Track(Mixer& mixer, std::shared_ptr<Shared> shared);
    static void run(std::shared_ptr<Shared> shared);

    Mixer& mixer_;
    std::shared_ptr<Shared> shared_;
    Voice* voice_;
};

}  // namespace zet::audio
