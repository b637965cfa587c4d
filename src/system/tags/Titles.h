// What a file calls itself: the title in its tags, a module's own title, or a MIDI file's
// first track name. Used to show what is playing.
//
// Threads: every function is safe to call from any thread, several at once; none throws.
// Damaged or missing tags give an empty title, never an error.
#pragma once

#include <string>
#include <string_view>

namespace zet::tags {

// The title from the tags of an MPEG audio file (ID3v2, then APE, then ID3v1) or a WAV
// file (ID3v2, then RIFF INFO), UTF-8 with surrounding blanks trimmed; empty when there
// is none or the file cannot be read.
std::string tagTitle(const std::string& path);

// The name of the first track (meta event 3) of a Standard MIDI File, or of the SMF
// inside an RMI (RIFF "RMID") file. UTF-8 (text that is not UTF-8 is read as Latin-1);
// empty when there is none or the bytes are not a MIDI file.
std::string midiTrackName(std::string_view bytes);

// A tracker module's own title; empty when it has none or no engine loads it.
std::string moduleTitle(const std::string& path);

// The title by the file's extension: tags for MP3/MP2/MP1/WAV, the track name for
// MID/MIDI/RMI, the module title for the module kinds; empty otherwise.
std::string readTitle(const std::string& path);

// Helpers shared by the readers: blanks and NULs trimmed at both ends, and bytes made
// UTF-8 (kept when they already are, else read as Latin-1).
std::string trimTitle(std::string_view text);
std::string toUtf8(std::string_view bytes);
// The extension of `path`, lower-cased; empty when its last element has no '.'.
std::string lowerExt(const std::string& path);
// midiTrackName of a file's first bytes (a name sits in the first track, near the start).
std::string midiTitleOfFile(const std::string& path);

}  // namespace zet::tags
