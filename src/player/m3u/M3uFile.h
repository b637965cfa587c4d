// Reading and writing the player's playlist files: M3U ("Winamp Playlist", with #EXTINF
// titles), and by the file's extension PLS (PlsFile.h), XSPF (XspfFile.h) and CUE sheets
// (CueTrack.h). C++ over POSIX (QtCore's XML reader alone, for XSPF). The window turns the
// results into its list and shows a message box when a read or a save fails; nothing here
// prints or throws (except std::bad_alloc).
// Threads: parsing and formatting run anywhere; readPlaylist and writePlaylist touch the
// remembered titles (PlaylistEntry.h) and belong to the UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlaylistEntry.h"

namespace zet::m3u {

// Answers whether a file system entry exists at a path (as it would be stored).
using PathExists = std::function<bool(const std::string& path)>;

// Parses the bytes of a playlist file into full entry paths, in file order.
// playlistDir: the playlist's own directory WITH its trailing separator (as getFileDir
// gives it); it is prepended, unchanged, to every relative entry.
// exists: asked for entries holding '\' and for lines that are not valid UTF-8 (see
// below); empty means nothing exists.
//
// Line rules:
// - CR, LF and CR LF each end a line; a last line without an ending is read; empty lines
//   are skipped (so a line end at the very end adds nothing).
// - A UTF-8 byte-order mark at the very start is skipped.
// - A line whose first byte is '#' is a comment (#EXTM3U, #EXTINF ...); " #x" is an entry.
//   "#EXTINF:<seconds>[ attributes],<title>" gives the next entry its length and title.
// - Lines are not trimmed: spaces and tabs at either end belong to the entry.
// - A NUL byte ends the entry early: the rest of that line is dropped (no path can hold
//   a NUL). A line that is empty after the cut is skipped like any empty line.
// - '\' is a legal character of a file name here, so an entry holding it is taken as
//   written when exists(that path, resolved as below) is true; otherwise its '\' read as
//   '/' (playlists made on Windows machines).
// - An entry is absolute when it starts with '/' or '\', with a drive prefix "X:" (ASCII
//   letter + colon), or with "scheme://"; it is taken as written. Every other entry is
//   relative to the playlist: playlistDir + entry. http:// and https:// addresses are kept
//   byte for byte (streams, StreamAddress.h); a local file:// address is its decoded path.
// Encoding, line by line (paths are bytes here, and a list may mix names from anywhere):
// a line's bytes are the path when exists(that path) is true; otherwise the line is read
// as UTF-8 when it is valid UTF-8, and as Windows-1252 converted to UTF-8 when it is not;
// the five bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become
// the C1 controls U+0081 ... U+009D, as Windows itself and web browsers decode them. So a
// list this player saved reads back byte for byte while its files are there.
std::vector<std::string> parsePlaylist(std::string_view bytes, const std::string& playlistDir,
                                       const PathExists& exists = {});
// The same, with the title and length each entry's #EXTINF line gave (UTF-8, or read as
// Windows-1252 when not; one with no title after its comma, or no #EXTINF, has none).
std::vector<Entry> parseM3u(std::string_view bytes, const std::string& playlistDir, const PathExists& exists = {});

// Reads and parses the playlist file at path, in the format its extension names (.pls,
// .xspf, .cue; anything else is M3U), entries resolved against the file's own directory;
// on success the entries' titles and lengths are remembered (rememberEntries, UI thread); exists() is the file system (a link counts, even a dangling one). std::nullopt when the file cannot be opened or
// read, or is not a regular file (a directory, a FIFO, a device, a socket: refused at
// once, without waiting on it): the caller then keeps its current list, and `reason` (when
// given) says why in a few words a user can read ("it is a folder", "not a regular file").
std::optional<std::vector<std::string>> readPlaylist(const std::string& path, std::string* reason = nullptr);

// The exact bytes written for a list: every path followed by "\r\n", no header; an
// empty list gives an empty text. Paths are written as stored.
std::string formatPlaylist(const std::vector<std::string>& paths);
// As formatPlaylist when no entry has a title or a length. Otherwise "#EXTM3U" first and
// "#EXTINF:<seconds, -1 when unknown>,<title>" before each entry that has either (a line
// break in a title is written as a space).
std::string formatM3u(const std::vector<Entry>& entries);

// Index of the first path that cannot be written as one line (it holds CR or LF), or
// std::nullopt when every path can.
std::optional<std::size_t> firstUnwritablePath(const std::vector<std::string>& paths);

// Refuses a list that firstUnwritablePath finds fault with (false, nothing touched, and
// *error names the entry: its number from 1 and its path, line breaks shown as the
// symbols U+240D and U+240A). Otherwise writes the list, with the titles and lengths
// remembered for its entries (entryInfo, UI thread), as PLS when path ends in ".pls" (any
// case; formatPls) and as M3U otherwise (formatM3u), to path atomically: a temporary file beside the target
// (same directory, made with mkstemp) is written in full, flushed to disk and renamed
// over the target. On any failure the temporary file is removed, an existing target is
// left byte-for-byte as it was, the result is false and *error (when not null) gets a
// short reason (the system's error text).
// An existing target keeps its permission bits (and, where allowed, its owner); a new one
// gets 0666 minus the umask. When path is a symbolic link, the file it points to is
// replaced, not the link. A target that exists but is not a regular file (a directory,
// a FIFO, a device) is refused, and so is one the user may not write ("no permission to
// write it"), or one without any write bit ("it is read-only", for root as well).
// After a save, temporary files of this naming that an earlier save killed half-way left
// in the folder (for this target or any .m3u or .pls, the user's own, a minute old) are removed.
bool writePlaylist(const std::string& path, const std::vector<std::string>& paths, std::string* error);

}  // namespace zet::m3u
