// What a sound file's tags say about it: title, artist and album for the window and the
// desktop's media controls, and the ReplayGain values that even out loudness between tracks.
// Read through TagLib from ID3v2, APE and ID3v1 (MP3, AAC), RIFF INFO (WAV), Vorbis comments
// (FLAC, Ogg Vorbis, Opus) and MP4 atoms (M4A, ALAC).
//
// Threads: every function is safe on any thread, several at once; none throws. Damaged or
// missing tags give empty fields, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zet::tags {

// Gains in dB relative to ReplayGain's reference level (89 dB SPL, about -18 LUFS); peaks as
// linear sample magnitudes (1.0 is full scale). Absent when the tags do not say.
struct ReplayGainTags {
    std::optional<double> trackGainDb, trackPeak, albumGainDb, albumPeak;
    bool any() const { return trackGainDb.has_value() || albumGainDb.has_value(); }
};

struct Metadata {
    std::string title, artist, album;  // UTF-8, blanks trimmed; empty when unknown
    ReplayGainTags replayGain;
};

// The tags of the file at `path`, by its extension; empty for a kind without tags here (MIDI,
// modules), for a file that is not a regular file and for one that cannot be read.
Metadata readMetadata(const std::string& path);

// The picture the file carries (the front cover when it says which), its bytes and MIME type
// ("image/jpeg"); empty when it has none, or none under 16 MB.
std::string readCoverArt(const std::string& path, std::string& mime);

// The same from an open descriptor (not moved, not closed: a decoder may share it);
// `nameForKind` gives the extension.
Metadata readMetadata(int fd, const std::string& nameForKind);
std::string readCoverArt(int fd, const std::string& nameForKind, std::string& mime);

// One tag value as ReplayGain writes it ("-7.25 dB", "+1.5", "0.988831"); R128 gains (Opus:
// a Q7.8 integer relative to -23 LUFS) are turned into ReplayGain dB by parseR128Db.
std::optional<double> parseGainValue(std::string_view text);
std::optional<double> parseR128Db(std::string_view text);

}  // namespace zet::tags
