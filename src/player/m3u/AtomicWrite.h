// Saving a playlist file atomically (internal to zet_m3u): the rules a save follows are
// those of writePlaylist in M3uFile.h, whatever the format. Runs on the calling thread.
#pragma once

#include <string>
#include <string_view>

namespace zet::m3u::detail {

// Writes `bytes` as the whole content of `path` through a temporary file beside it that is
// renamed over it. False with *error (when not null) on any failure, the old file untouched.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace zet::m3u::detail
