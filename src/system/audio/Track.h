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

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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
    // Stops the voice; its worker fades it out (a few milliseconds, so that no click is
    // heard), takes it out of the mixer and finishes on its own.
    ~Track();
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
    // The last frame has been heard: it reached the output, and the sound system has
    // played what it held then.
    bool ended() const;
    bool playing() const { return wanted() && !ended(); }
    std::int64_t lengthMs() const;
    // What has been heard, in milliseconds from the start: what reached the output less
    // what the sound system still holds. Not clamped to the length (a MIDI song's last
    // notes ring on past it, a looping module goes round).
    std::int64_t heardMs() const { return voice_->heardMs(mixer_.unheardFrames()); }

private:
    struct Shared;
    Track(Mixer& mixer, std::shared_ptr<Shared> shared);
    static void run(std::shared_ptr<Shared> shared);
    static void readAhead(Shared& shared);
    // Joins through one resampler (Voice.h's Join), on the workers. The ending track's
    // decoder holds its tail: settleTail() parks it for the next track, hands it over, or
    // lets it out (nothing chained, another rate, or time runs short).
    enum class Hold { Waiting, Released, HandedOver };
    static Hold settleTail(Shared& shared, std::optional<std::chrono::steady_clock::time_point>& lowSince);
    // The next track: takes over a parked resampler and starts again through it.
    static bool takeOverJoin(Shared& shared);
    // A seek of the ending track: what it parked comes back.
    static void takeBackParked(Shared& shared);
    // The next track goes without taking over.
    static void dropJoinIn(Shared& shared);
    static void wakeJoined(const std::shared_ptr<Join>& join, bool next);
    // Worker: waits (a few seconds at most) until the listener has heard the last frame.
    static void waitUntilEndHeard(Shared& shared, std::uint64_t serial);
    // The listener is past `endAt` output frames (0: the end is not placed yet, heard when
    // the output holds nothing back).
    static bool endHeard(const Mixer& mixer, std::uint64_t endAt);

    Mixer& mixer_;
    std::shared_ptr<Shared> shared_;
    Voice* voice_;
};

}  // namespace zet::audio
