// An internet radio stream decoded in the decoder helper (HelperProcess.h): the transport
// stays in the player (the helper opens no sockets) and hands the helper the descriptor it
// fills; the helper takes the ICY metadata out, decodes with FFmpeg and writes frames at the
// output's rate into memory shared with the player, with the stream's news (its stage, the
// station's name, the title, why it stopped) beside each answer.
//
// Threads: openStreamInHelper() waits for the helper (the track's worker); the decoder as
// Decoder.h, its cancel() from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"
#include "StreamDecoder.h"

namespace zet::modplug {

// As audio::openStream(), in a helper: null with `reason` when the bytes are no sound it can
// decode or the helper failed. `cancel`, once set, gives up at once.
std::unique_ptr<audio::Decoder> openStreamInHelper(files::UniqueFd fd, std::size_t metaInterval,
                                                   const std::string& contentType, int outRate,
                                                   std::shared_ptr<audio::StreamNews> news, std::string* reason,
                                                   const std::atomic<bool>* cancel);

}  // namespace zet::modplug
