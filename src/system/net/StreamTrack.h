// An internet radio address as a track of the sound device: the transport (StreamFetch.h)
// starts at once; the track's worker waits for the station's answer and builds the stream
// decoder on it (StreamDecoder.h). Closing the track stops the transport at once, also in
// the middle of a connect. What the window and the bus show of a stream is on the board
// below, under its address.
//
// Threads: openStreamTrack() on the UI thread, returns at once; the decoder as Decoder.h
// (its cancel() from any thread); streamNews() from any thread.
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"
#include "StreamDecoder.h"

namespace zet::audio {
class DeferredDecoder;
}

namespace zet::net {

struct StreamTrack {
    std::unique_ptr<audio::Decoder> decoder;
    // Inside `decoder`, while it lives: why the stream could not start, once it is known.
    const audio::DeferredDecoder* deferred = nullptr;
};
StreamTrack openStreamTrack(const std::string& url, int outRate);

// What is known of the stream last opened at `url`, while its track lives; null otherwise.
std::shared_ptr<const audio::StreamNews> streamNews(const std::string& url);

}  // namespace zet::net
