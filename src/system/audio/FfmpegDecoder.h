// AAC (in MP4/M4A or raw ADTS) and ALAC through FFmpeg's libavformat and libavcodec, loaded
// at the first such file (LazyLibs.h). Audio only: the first audio stream plays, anything else
// in the file is never decoded. Lengths come from the container (exact in MP4, where the edit
// list says how many samples the track holds; the encoder's priming is trimmed at the start
// and its padding at the end), seeks land on the exact sample, and frames are resampled to
// the output's rate with libsoxr like every sampled file (SampledBase.h).
//
// FFmpeg reads through a descriptor opened here (any path length, regular files only) with
// its demuxers limited to MP4 and ADTS and its file access to that one descriptor: a file
// cannot make it open another file or a network address.
//
// Threads: as SampledDecoder.h: openFfmpeg() on the UI thread (reads the header), the decoder
// on its worker.
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"

namespace zet::audio {

// Null when the file cannot be opened, holds no audio stream, no sound, or a codec other
// than AAC or ALAC; then `reason` (when given) says why, for the user.
std::unique_ptr<Decoder> openFfmpeg(const std::string& path, int outRate, std::string* reason = nullptr);

}  // namespace zet::audio
