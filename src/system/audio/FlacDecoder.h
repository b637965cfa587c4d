// FLAC, native, in Ogg, and as frames without a stream header (a piece of a stream), through
// libFLAC (the reference decoder): every bit depth from 4 to 32, exact seeks (through the seek
// table where there is one), and a length that is the one the file really has: a stream
// written without a total length (a streaming encoder's), a piece of frames and a file cut
// short are measured on the worker. Frames of another channel count or rate later
// in the stream are followed (folded down as their own layout, resampled to the first rate).
// Internal to the sampled decoders (SampledDecoder.h).
//
// Threads: flacKindOf() and openFlac() run on the UI thread and read only the file's
// headers (for a file of no known container, its first 64 KB, looking for frames); the decoder follows Decoder.h (its worker owns it: prepare() measures the length
// where it must, read and seekMs run there); lengthMs() is safe on any thread.
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"

namespace zet::audio {

// Frames: FLAC frames with no stream header before them (a piece cut from the middle of a
// stream, or a stream recorded from where it was joined); what they are comes from the first
// frame's own header.
enum class FlacKind { None, Native, Ogg, Frames };

// What the file behind `fd` holds, by its first bytes: native FLAC ("fLaC", also after an
// ID3v2 tag), FLAC in Ogg (the first packet's "\x7FFLAC" mapping header), FLAC frames (two
// whole frames one after the other in the first 64 KB, their headers' and the first frame's
// checksums right), or neither.
FlacKind flacKindOf(int fd);

// A decoder reading `fd` (a file flacKindOf() recognised); null, with `reason` when given,
// when the stream cannot be played.
std::unique_ptr<Decoder> openFlac(files::UniqueFd fd, const std::string& path, FlacKind kind, int outRate,
                                  std::string* reason);

}  // namespace zet::audio
