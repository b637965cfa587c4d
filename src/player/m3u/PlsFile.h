// PLS playlists (the format radio stations hand out): reading and the text written for a
// save. Pure functions: any thread.
//
// Reading: a "[playlist]" section (name in any case) must come before the entries; lines
// end in CR, LF or CR LF, a UTF-8 byte-order mark is skipped, lines starting with ';' or
// '#' are comments. "FileN=", "TitleN=" and "LengthN=" (keys in any case, spaces around
// key and value ignored) describe entry N; the entries come in the order of their numbers,
// each once (the first line for a number wins), and a number with no File is no entry.
// NumberOfEntries and Version are not needed and not trusted: a file claiming millions of
// entries costs nothing. Lines of other sections and other keys are skipped. A File value is
// read as an M3U line is (M3uFile.h: relative to the playlist's folder, '\' as '/', stream
// addresses kept, encodings); titles are UTF-8, or Windows-1252 when not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "M3uFile.h"

namespace zet::m3u {

// The entries of a PLS file; std::nullopt when it is no PLS playlist (no [playlist]
// section), with *reason (when given) saying so in a few words.
std::optional<std::vector<Entry>> parsePls(std::string_view bytes, const std::string& playlistDir,
                                           const PathExists& exists, std::string* reason = nullptr);

// "[playlist]", then File<N>= (and Title<N>=, Length<N>= when known: a line break in a title
// becomes a space), N from 1, NumberOfEntries and Version=2; CR LF line ends.
std::string formatPls(const std::vector<Entry>& entries);

}  // namespace zet::m3u
