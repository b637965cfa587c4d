// An internet radio stream as a track: the decoder reads the stream's bytes from a
// descriptor it is given (a socket pair or pipe that the transport fills; it opens nothing
// itself), takes out the ICY metadata (IcyStream.h), decodes MP3, AAC, Ogg Vorbis/Opus/FLAC
// through FFmpeg and hands out stereo float frames at the output's rate. A stream has no
// length (0) and cannot seek; it ends when the descriptor ends.
//
// StreamNews is what the window and the bus show of a stream while it plays: how far it
// is (connecting, buffering, playing, reconnecting), the station's name, the current title
// and why it stopped. The transport and the decoder write it; anyone reads it.
//
// Threads: openStream() and the decoder on the track's worker (it blocks in read() on the
// descriptor, which is its own); StreamNews from any thread, behind its mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"

namespace zet::audio {

class StreamNews {
public:
    enum class Stage { Connecting, Buffering, Playing, Reconnecting, Stopped };
    struct View {
        Stage stage = Stage::Connecting;
        std::string station;  // icy-name: the station's own name; empty when it gives none
        std::string title;    // the last StreamTitle; empty when none
        std::string problem;  // why it stopped or did not start; empty while all is well
        std::uint64_t serial = 0;  // grows with every change of the above
    };
    View view() const {
        std::lock_guard lock(mutex_);
        return v_;
    }
    void setStage(Stage stage) { change([&](View& v) { v.stage = stage; }); }
    void setStation(std::string name) { change([&](View& v) { v.station = std::move(name); }); }
    void setTitle(std::string title) { change([&](View& v) { v.title = std::move(title); }); }
    // The first reason wins: what came after it follows from it.
    void stop(const std::string& why) {
        change([&](View& v) {
            v.stage = Stage::Stopped;
            if (v.problem.empty()) v.problem = why;
        });
    }

private:
    template <typename F>
    void change(F f) {
        std::lock_guard lock(mutex_);
        View before = v_;
        f(v_);
        if (v_.stage != before.stage || v_.station != before.station || v_.title != before.title ||
            v_.problem != before.problem)
            ++v_.serial;
    }
    mutable std::mutex mutex_;
    View v_;
};

// How much sound the decoder holds before its first frame: enough to ride out a short
// hiccup of the network.
inline constexpr int kStreamBufferMs = 2000;

// Reads from `fd` (not seekable; ICY metadata every `metaInterval` sound bytes, 0 for none)
// until kStreamBufferMs of sound are decoded, then returns the decoder; null, with `reason`,
// when the bytes are no sound it can decode. `contentType` (the server's, may be empty)
// picks the demuxer when it names one. `news` learns the titles and when the sound starts.
std::unique_ptr<Decoder> openStream(files::UniqueFd fd, std::size_t metaInterval, const std::string& contentType,
                                    int outRate, std::shared_ptr<StreamNews> news, std::string* reason = nullptr);

}  // namespace zet::audio
