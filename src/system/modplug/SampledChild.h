// Sampled files (WAV, MP3, FLAC, Ogg, Opus, M4A and every other kind but modules and MIDI)
// decoded in the player's confined helper process (HelperProcess.h): the helper reads the
// file's bytes with the decoding libraries and sends frames at the file's own rate; the
// player resamples, evens out (ReplayGain) and joins them as it does any sampled track
// (SampledBase.h), so a damaged or hostile file can crash, hang or misbehave only in the
// helper. The track then ends (or is refused) with the reason told, and the player goes on.
//
// What a file says about itself (tags, title, picture) is read there too: describeFile().
//
// A helper serves one file and is killed when its track goes; every wait on it is bounded,
// every reply checked (counts, lengths, samples that are not numbers or are absurdly loud).
//
// Threads: openSampledInHelper() and describeFile() wait for the helper: call them on a
// worker thread, never the UI thread. The decoder follows Decoder.h.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Decoder.h"
#include "Metadata.h"
#include "RegularFile.h"

namespace zet::modplug {

// The decoder of the regular file open on `fd` (taken over; `path` names it) at `outRate`,
// or null with `reason` in a few words a user can read. `cancel`, once set, gives up a load
// at once.
std::unique_ptr<audio::Decoder> openSampledInHelper(files::UniqueFd fd, const std::string& path, int outRate,
                                                    std::string* reason = nullptr,
                                                    const std::atomic<bool>* cancel = nullptr);

// The process id of the helper behind a decoder opened here; -1 for any other decoder
// (tests and benchmarks).
int sampledHelperPid(const audio::Decoder& decoder);

struct FileFacts {
    tags::Metadata tags;  // title (a module's own, a MIDI file's track name), artist, album, gains
    std::string picture, mime;  // the cover picture's bytes and type, when asked for and found
};
// What the file at `path` says about itself, by its kind (empty when it cannot be read or its
// helper failed on it). `picture`: the cover picture too.
FileFacts describeFile(const std::string& path, bool picture);

// The song of the MIDI file at `path`, read and checked in a helper and written anew there in
// the plainest form (MidiFile::canonical), or nothing with `reason`.
std::optional<std::string> readMidiInHelper(const std::string& path, std::string* reason = nullptr);

}  // namespace zet::modplug
