// The kinds of file the player opens from outside the Open dialog (command line, drops,
// the desktop's media controls): the sound kinds of both engines, and playlist files (M3U,
// PLS, XSPF) and CUE sheets.
#pragma once

#include <QStringList>
#include <string>
#include <string_view>

namespace zet::player {

bool isPlaylistFile(std::string_view path);  // .m3u, .m3u8, .pls, .xspf, .cue
bool isSoundFile(std::string_view path);     // played by the sound device or the module player
inline bool isOpenable(std::string_view path) { return isPlaylistFile(path) || isSoundFile(path); }

// The MIME types of those kinds, as the desktop's shared MIME database names them (the
// rarer tracker formats have none). The .desktop entry lists the same.
const QStringList& openableMimeTypes();

}  // namespace zet::player
