// Ogg Vorbis through libvorbisfile (the library libsndfile uses too): its seeks land on the
// exact sample with the decoder's state rebuilt, where libsndfile 1.2's own seek within an
// Ogg Vorbis stream can land elsewhere. Internal to the sampled decoders (SampledDecoder.h).
#pragma once

#include <memory>
#include <string>

#include "Decoder.h"
#include "RegularFile.h"

namespace zet::audio {

// UI thread. A decoder reading `fd` when the file is Ogg Vorbis (the descriptor moves into
// it); null, with the descriptor left as it was, for anything else (Opus or FLAC in Ogg).
std::unique_ptr<Decoder> tryVorbis(files::UniqueFd& fd, const std::string& path, int outRate);

}  // namespace zet::audio
