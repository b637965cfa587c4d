// Files dropped on the window: sound files are added as Open adds them, a playlist file (M3U,
// PLS, XSPF) or a CUE sheet replaces the list, and a folder adds the sound files under it (in natural name order).
// Files of other kinds are skipped without a word.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "FolderFiles.h"

class mp3player;
class QMimeData;

namespace zet::player {

// What a drop opens, in order: each dropped file of a known kind, and the sound files
// under each dropped folder (recursively; playlists inside folders are not loaded).
std::vector<std::string> droppedFiles(const QMimeData& data);

// Makes `window` accept drops of local files and open them through its Open path.
void acceptFileDrops(mp3player& window);

}  // namespace zet::player
