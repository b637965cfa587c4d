// The sound files in a folder, as a drop or the command line adds them: depth first, in the
// natural order of their names, hidden ones left out. QtCore only.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <vector>

namespace zet::player {

// The sound files under `folder`, as a drop of it adds them (the command line's folders).
std::vector<std::string> soundFilesIn(const std::string& folder);

// The order of names in a dropped folder: numbers by value ("track 2" before "Track 10"),
// letters without regard to case; a strict weak order.
bool naturalLess(const QString& a, const QString& b);

// At most this many files from one folder, and this many entries looked at under it.
inline constexpr std::size_t kMaxFolderFiles = 10000;
inline constexpr std::size_t kMaxFolderEntries = 50000;

// Appends the sound files under `folder` (recursively; playlists inside are not loaded),
// within the limits above.
void addSoundFilesUnder(const QString& folder, std::vector<std::string>& out);

}  // namespace zet::player
