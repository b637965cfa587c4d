// The tracks of a CUE sheet as playlist entries, and where each one plays.
//
// Naming: a track is the entry "<the sheet's full path>#<its number in the sheet>", e.g.
// "/music/album.cue#3". A list holding it is saved with that line (M3U and PLS alike, with
// its title), and loads again while the sheet is there: the sheet is read anew each time a
// track starts, so the ranges always follow the sheet as it is now. (A file really named
// "x.cue#3" would be taken for a track.)
//
// Range: a track plays from its INDEX 01 to the next track's INDEX 01 when that track is in
// the same file, and to the end of its file otherwise; a pregap (INDEX 00) thus belongs to
// the track before it, and consecutive tracks together play the whole file.
// A sheet's FILE is found beside the sheet as written ('\' read as '/'), or else with the
// same name and another sound extension (a rip converted to FLAC after the sheet was made),
// or else under a name equal to either but for case (a sheet made on Windows); a name that is
// not UTF-8 is also tried as Windows-1252.
//
// Threads: pure functions and file reads; any thread (the player calls them on the UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CueSheet.h"
#include "PlaylistEntry.h"

namespace zet::m3u {

// "/music/album.cue#3".
std::string cueTrackEntry(const std::string& sheetPath, int track);
// The sheet and track number of such an entry; false for any other path.
bool splitCueTrackEntry(std::string_view entry, std::string* sheetPath = nullptr, int* track = nullptr);

// The entries of the sheet's audio tracks, in sheet order, titled "performer - title" (the
// track's performer, else the album's; "Track 03" when it has no title) with their lengths
// where the sheet gives them. std::nullopt with *reason when the sheet cannot be read or is
// damaged (CueSheet.h), or when not one of the sound files it names is there.
std::optional<std::vector<Entry>> readCueSheet(const std::string& sheetPath, std::string* reason = nullptr);

// Where the track of an entry plays: its sound file and range in 1/75 s.
struct CueRange {
    std::string file;               // full path of the sound file
    std::int64_t startFrames = 0;   // INDEX 01
    std::int64_t endFrames = -1;    // the next track's INDEX 01; -1: to the file's end
};
// std::nullopt with *reason when the sheet cannot be read, is damaged, has no such track,
// or its sound file is missing ("the sheet's sound file \"x.wav\" is missing").
std::optional<CueRange> resolveCueTrack(std::string_view entry, std::string* reason = nullptr);

// What the sheet says of the track of an entry, for the title box and the desktop's media
// controls: its title ("Track 03" when it has none), its performer (else the album's) and
// the album's title. std::nullopt when the sheet cannot be read or has no such track. Reads
// the sheet anew: any thread.
struct CueTrackTitles {
    std::string title, performer, album;
};
std::optional<CueTrackTitles> describeCueTrack(std::string_view entry);

// The names in a folder (given with its trailing '/').
using CueFolderListing = std::function<std::vector<std::string>(const std::string& dir)>;

// The sheet's track ranges for one sheet already read (sheetDir with its trailing '/'),
// `exists` asked for the sound files and `list` (when given) for a folder's names; tests use
// it without files.
std::optional<CueRange> cueRangeOf(const CueSheet& sheet, int track, const std::string& sheetDir,
                                   const std::function<bool(const std::string&)>& exists, std::string* reason,
                                   const CueFolderListing& list = {});

}  // namespace zet::m3u
