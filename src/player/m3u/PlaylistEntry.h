// One entry of a playlist file as the readers give it (its path and what the file said about
// it), and the titles the last playlist read gave its entries: the list box shows them and
// a save writes them back. The player's list itself holds only the paths.
//
// Threads: the readers and writers are pure and run anywhere; the remembered titles belong
// to the UI thread (readPlaylist fills them, the list box and writePlaylist read them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zet::m3u {

struct Entry {
    std::string path;            // full path, a stream address, or a sheet's track (CueTrack.h)
    std::string title;           // UTF-8; empty when the file named none
    std::int64_t seconds = -1;   // length the file gave; -1 when it gave none

    bool operator==(const Entry&) const = default;
};

struct EntryInfo {
    std::string title;
    std::int64_t seconds = -1;
};

// UI thread. What the last playlist read said about `path`; null when it said nothing.
const EntryInfo* entryInfo(const std::string& path);
// UI thread. Forgets what was remembered and remembers the titles and lengths of `entries`
// (an entry without either is not kept). The first of two entries with one path wins.
void rememberEntries(const std::vector<Entry>& entries);

// The paths of `entries`, in order (moved out of them).
std::vector<std::string> pathsOf(std::vector<Entry>&& entries);
// `paths` with what was remembered about each.
std::vector<Entry> entriesOf(const std::vector<std::string>& paths);

}  // namespace zet::m3u
