// The formats FFmpeg's libavformat and libavcodec decode for us, loaded at the first such
// file (LazyLibs.h): AAC (in MP4/M4A or raw ADTS), ALAC, AC-3 and E-AC-3, FLAC and Opus in
// MP4; WavPack, Monkey's Audio, Musepack SV7/SV8, TTA, WMA v1/v2/Pro/Lossless; and Ogg files
// libsndfile refuses (Opus cut short, FLAC in Ogg). Audio only: the first audio stream plays,
// anything else in the file is never decoded. Lengths come from the container (exact in MP4,
// where the edit list says how many samples the track holds; the encoder's priming is trimmed
// at the start and its padding at the end; elsewhere an estimate, made exact by playing to the
// end, as is a length the data falls short of), seeks land on the exact sample, and frames are
// resampled to the output's rate with libsoxr like every sampled file (SampledBase.h).
//
// FFmpeg reads through a descriptor opened here (any path length, regular files only) with
// its demuxers and codecs limited to those above and its file access to that one descriptor:
// a file cannot make it open another file, a playlist or a network address.
//
// Threads: as SampledDecoder.h: openFfmpeg() on the UI thread (reads the header), the decoder
// on its worker; lengthMs() from any thread.
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"

namespace zet::audio {

// Null when the file cannot be opened, holds no audio stream, no sound, or a codec other
// than those above; then `reason` (when given) says why, for the user.
std::unique_ptr<Decoder> openFfmpeg(const std::string& path, int outRate, std::string* reason = nullptr);
// The same through `fd` (a regular file, read from its start); `path` names it (its
// extension). `outRate` 0: frames at the file's own rate.
std::unique_ptr<Decoder> openFfmpeg(files::UniqueFd fd, const std::string& path, int outRate,
                                    std::string* reason = nullptr);

}  // namespace zet::audio
