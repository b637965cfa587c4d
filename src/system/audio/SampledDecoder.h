// Decoders for sampled sound files: WAV, Ogg Vorbis, Opus and everything else libsndfile
// reads, FLAC (native and in Ogg) through libFLAC (FlacDecoder.h), and MPEG audio layers
// I-III (.mp1, .mp2, .mp3) through libmpg123. Frames
// come out as interleaved stereo floats (mono on both sides; more than two channels folded
// down with the standard coefficients, SampledBase.h), samples that are not numbers as 0, at the output's
// rate: when the file's rate differs, a libsoxr resampler (high quality, streaming, one per
// decoder) converts them, and its tail is flushed at the end so that a track of N file
// frames yields N * outRate / fileRate output frames.
//
// Threads: openSampled() runs on the UI thread and only reads the file's header. The decoder
// it returns follows Decoder.h: its worker thread owns it (prepare, read, seekMs and the
// destructor run there), lengthMs() and cancel() are safe on any thread. MPEG files also get
// a frame index from a background scan shared by every decoder of the file (MpegIndex.h);
// the decoder picks it up at its next read or seek, and a seek before then uses libmpg123's
// own (slower) seek on the worker.
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"

namespace zet::audio {

// UI thread. A decoder for the file at `path` with frames at `outRate`; null when the file is
// missing, not a regular file, unreadable, holds no sound or less than a millisecond of it,
// or claims an absurd channel count, rate or length; then `reason`, when given, says why in
// a few words a user can read ("no such file", "not a regular file", "it holds no sound").
// The file is read through one descriptor opened here, so any path the system takes plays.
// The kinds FFmpeg decodes (by the extension, SoundKinds.h) go to FfmpegDecoder.h, and so do
// Ogg files libsndfile refuses.
std::unique_ptr<Decoder> openSampled(const std::string& path, int outRate, std::string* reason = nullptr);

class SampledDecoder;
// The decoder helper's side: the decoder of the regular file behind `fd` (read from its
// start; `name` gives the extension) at the file's own rate, its ReplayGain tags read, for
// readSource()/seekSource(). Null, with `reason`, as openSampled().
std::unique_ptr<SampledDecoder> openSampledSource(files::UniqueFd fd, const std::string& name,
                                                  std::string* reason = nullptr);

// Any thread: waits until no MPEG frame scan runs any more (for tests, fuzzing and a tidy
// exit; nothing needs it for playing).
void waitForSampledScans();

}  // namespace zet::audio
