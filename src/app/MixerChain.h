// Gapless starts for the controller, through the one mixer both engines play into.
#pragma once

#include "Mixer.h"
#include "TrackChain.h"

namespace zet {

class MixerChain final : public playback::TrackChain {
public:
    explicit MixerChain(audio::Mixer& mixer) : mixer_(mixer) {}
    bool chain(std::uint64_t endingId, std::uint64_t nextId) override { return mixer_.chain(endingId, nextId); }
    bool unchain(std::uint64_t endingId) override { return mixer_.unchain(endingId); }
    bool chainStarted(std::uint64_t nextId) override { return mixer_.chainStarted(nextId); }

private:
    audio::Mixer& mixer_;
};

}  // namespace zet
