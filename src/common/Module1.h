// Shared helpers of the player: the error hook, the flag convention, NUL trimming and
// the sets of file kinds that decide which engine plays a track.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Module1 {

// Flags are 16-bit values: -1 for true, 0 for false. Several tests compare with -1
// exactly, so always store these two values and nothing else.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;
inline constexpr Flag toFlag(bool b) { return b ? kTrue : kFalse; }

// The player's error hook: called before a handler skips a failed step. Does nothing.
void handleError();

// The characters before the first NUL; the whole text when there is none.
std::string trimAtNul(std::string_view text);

// Extension of a path: the characters after the last '.' of its last element ("\" and
// "/" both separate elements); empty when that element has no '.'. Case kept.
std::string fileExt(std::string_view path);
// The same, upper-cased: the kind of a path.
std::string upperExt(std::string_view path);

// Played through the sound device: MP3, WAV, MID, and also MIDI, MP2 and MP1
// so that every sound format the Open dialog offers can play, RMI, and the further
// sound formats (FLAC, Ogg Vorbis, Opus, AAC/M4A; the table in SoundKinds.h).
bool isMciKind(std::string_view path);
// Played through the module player: MOD, S3M, IT, XM and the other tracker formats
// the Open dialog offers.
bool isModKind(std::string_view path);

}  // namespace Module1
