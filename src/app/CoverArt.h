// A track's picture for the desktop's media controls: written once into the player's cache
// folder, named by its content, and handed out as a file URL.
#pragma once

#include <QString>
#include <string>

namespace zet::app {

// The file URL of a track's picture (its bytes and MIME type, as the decoder helper read
// them from the file), written into the cache folder on first use; empty when there is none
// or it cannot be written.
QString coverArtUrl(const std::string& bytes, const std::string& mime);

}  // namespace zet::app
