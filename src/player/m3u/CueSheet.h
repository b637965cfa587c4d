// CUE sheets: the text that splits one sound file (or a few) into an album's tracks. This is
// the parser alone; CueTrack.h turns a sheet into list entries and play ranges.
// Pure function: any thread.
//
// What is read: FILE "name" TYPE, TRACK nn TYPE, INDEX nn mm:ss:ff (75 frames a second),
// TITLE and PERFORMER (before the first TRACK: the album's; after: the track's). Commands in
// any case; names in double quotes or bare (a bare FILE name runs to its last word, the
// type); REM, PREGAP, POSTGAP, FLAGS, ISRC, CATALOG, SONGWRITER and unknown commands are
// skipped. Text is UTF-8, or Windows-1252 when it is not; a byte-order mark is skipped.
// Tracks other than AUDIO (data tracks) are left out.
//
// Refused, with the line's number and what is wrong: a TRACK before any FILE, an INDEX
// before any TRACK, a time that is not mm:ss:ff (negative, seconds >= 60, frames >= 75),
// an audio track without INDEX 01, indexes of a track out of order, a track that starts
// before the one before it in the same file, a track number given twice, more than 999
// tracks, and a sheet with no audio track at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zet::m3u {

struct CueSheetTrack {
    int number = 0;                 // as the sheet numbers it (1..999)
    std::string title, performer;   // UTF-8; empty when the sheet gives none
    std::size_t file = 0;           // index into CueSheet::files: the file of its INDEX 01
    std::optional<std::int64_t> pregapFrames;  // INDEX 00, in 1/75 s from the file's start
    std::int64_t startFrames = 0;              // INDEX 01, in 1/75 s from the file's start
};

struct CueSheet {
    std::string title, performer;   // the album's
    std::vector<std::string> files; // as written in the sheet (bytes), in order
    std::vector<CueSheetTrack> tracks;  // the audio tracks, in sheet order
};

inline constexpr int kCueFramesPerSecond = 75;

std::optional<CueSheet> parseCueSheet(std::string_view bytes, std::string* reason = nullptr);

}  // namespace zet::m3u
