// XSPF playlists ("XML Shareable Playlist Format"), read through QtCore's XML stream reader.
// Pure function: any thread.
//
// Each <track> of the <trackList> under the root <playlist> gives one entry: its first
// <location> that names something the player can play (a local file:// address, a path or
// address relative to the playlist's folder, or an http:// or https:// stream, kept as
// written), <title> (with <creator>: "creator - title") and <duration> (milliseconds). A
// track with no such location is skipped. The document must be well-formed XML with that
// root; entities are never expanded: a document that declares any (a "billion laughs")
// is refused, and so is a reference to an undeclared one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlaylistEntry.h"

namespace zet::m3u {

// The entries of an XSPF document, resolved against playlistDir (with its trailing '/');
// std::nullopt, with *reason in a few words, when it is no XSPF playlist.
std::optional<std::vector<Entry>> parseXspf(std::string_view bytes, const std::string& playlistDir,
                                            std::string* reason = nullptr);

}  // namespace zet::m3u
