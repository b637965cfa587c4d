// How a line of any playlist file becomes the entry it names: relative paths against the
// playlist's folder, '\' read as '/', file:// addresses as paths, stream addresses kept as
// written, and the line's encoding (internal to zet_m3u; the rules are in M3uFile.h).
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "M3uFile.h"

namespace zet::m3u::detail {

// The entry a non-empty line names, resolved against playlistDir (with its trailing '/').
// http:// and https:// addresses (valid UTF-8) are kept byte for byte; a file:// address (no
// host, or "localhost") is its path, percent-decoded when that gives UTF-8 text with no line
// break or NUL; any other line is read as an M3U line is.
std::string entryPath(std::string_view line, const std::string& playlistDir, const PathExists& exists);

// A playlist's text (a title) as UTF-8: as it is when valid UTF-8, else read as Windows-1252.
std::string textAsUtf8(std::string_view bytes);

// "%20" and the like decoded to their bytes; a '%' not followed by two hex digits stays.
std::string percentDecode(std::string_view text);

// The folder part of a path with its trailing '/'; empty for a bare name.
std::string dirOf(const std::string& path);

// The non-empty lines of a text file: a UTF-8 byte-order mark at the start skipped; CR, LF
// and CR LF end a line; a NUL ends a line's text (its rest is dropped).
std::vector<std::string_view> splitLines(std::string_view bytes);

// ASCII spaces and tabs off both ends.
std::string_view trimmed(std::string_view text);

}  // namespace zet::m3u::detail
