// A track's picture for the desktop's media controls: written once into the player's cache
// folder, named by its content, and handed out as a file URL.
#pragma once

#include <QString>
#include <string>

namespace zet::app {

// The file URL of the picture the track at `path` carries, written into the cache folder on
// first use; empty when it has none or it cannot be written.
QString coverArtUrl(const std::string& path);

}  // namespace zet::app
