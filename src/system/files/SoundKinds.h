// The one table of the file kinds the player knows: which engine plays each extension, its
// MIME type for the desktop, and which of them are the additional sound formats offered on
// a filter line of their own in the Open dialog. The sound device, the module player, the
// title readers, drops, the command line and the desktop's media controls all ask here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zet::kinds {

enum class Engine {
    None,      // not a kind the player opens
    Playlist,  // M3U, PLS, XSPF, CUE sheets
    Sampled,   // the sound device's sampled decoders (libsndfile, libmpg123, FFmpeg)
    Midi,      // the sound device's synthesiser
    Module,    // the module player
};

// How the sound device decodes a sampled kind.
enum class Decoding { None, Sndfile, Mpeg, Ffmpeg };

struct Kind {
    std::string_view ext;   // lower case, without the dot
    Engine engine;
    Decoding decoding;
    std::string_view mime;  // the shared MIME database's name; empty when it has none
    bool more;              // on the Open dialog's "More sound files" line
    bool other;             // on its "Other lossless and lossy" line
};

// Every kind, in the order of the Open dialog's lines.
const std::vector<Kind>& all();

// The kind of `path` by its extension (after the last '.' of its last element, "/" and "\"
// both separating elements), case ignored; null when the player does not know it. A track
// of a CUE sheet ("album.cue#3", CueTrack.h) is of a kind of its own: Sampled, no decoding.
const Kind* kindOf(std::string_view path);
Engine engineOf(std::string_view path);
// "album.cue#3" (a path ending in ".cue#" and a track number 1..999 without a leading zero):
// one track of a CUE sheet, played by the sound device over a part of the sheet's sound file
// (CueTrack.h in the playlist reader). Like a stream address it names no file of its own.
bool isCueTrack(std::string_view path);
Decoding decodingOf(std::string_view path);

// "More sound files (*.flac;*.ogg;...)|*.flac;*.ogg;..." for the Open dialog's filter.
std::string moreSoundFilesFilter();
// "Other lossless and lossy (*.wv;*.ape;...)|*.wv;*.ape;...", the line after it.
std::string otherSoundFilesFilter();

// Every MIME type of the kinds above, each once, the playlists' last: the desktop entry's
// MimeType line and the desktop controls' SupportedMimeTypes.
std::vector<std::string> mimeTypes();

}  // namespace zet::kinds
