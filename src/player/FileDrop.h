// Files dropped on the window: sound files are added as Open adds them, an M3U playlist
// replaces the list, and a folder adds the sound files under it (in natural name order).
// Files of other kinds are skipped without a word.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

class mp3player;
class QMimeData;

namespace zet::player {

// What a drop opens, in order: each dropped file of a known kind, and the sound files
// under each dropped folder (recursively; playlists inside folders are not loaded).
std::vector<std::string> droppedFiles(const QMimeData& data);

// The sound files under `folder`, as a drop of it adds them (the command line's folders).
std::vector<std::string> soundFilesIn(const std::string& folder);

// The order of names in a dropped folder: numbers by value ("track 2" before "Track 10"),
// letters without regard to case; a strict weak order.
bool naturalLess(const QString& a, const QString& b);

// Makes `window` accept drops of local files and open them through its Open path.
void acceptFileDrops(mp3player& window);

}  // namespace zet::player
