// Gapless playback as the controller needs it from the output: start one track on the
// frame after the last frame of another, in the same output callback, whatever engine
// each belongs to. Tracks are named by their voices' numbers (the engines tell them).
//
// Threads: UI thread.
#pragma once

#include <cstdint>

namespace zet::playback {

class TrackChain {
public:
    virtual ~TrackChain() = default;
    // `nextId` starts on the frame after the last one of `endingId`. False when either is
    // not playing in the output.
    virtual bool chain(std::uint64_t endingId, std::uint64_t nextId) = 0;
    // Undoes chain(); false when the next track has already started.
    virtual bool unchain(std::uint64_t endingId) = 0;
    // The track `nextId` was started by the one chained before it.
    virtual bool chainStarted(std::uint64_t nextId) = 0;
};

}  // namespace zet::playback
