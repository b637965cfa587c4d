// Why a track could not be played, in the few words the user sees ("Cannot play
// song.mid: no SoundFont found"). The file's own state is looked at first (missing, a
// folder, unreadable); what the engine said comes after.
//
// Threads: any; each call looks at the file system once (stat and access, no read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zet::playback {

// What a file was when a track of it started: enough to tell it changed while it played.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stampOf(const std::string& path);

// The reason a path cannot reach an engine at all (no such file, a folder, a special file,
// unreadable), or nothing when it is a readable regular file.
std::optional<std::string> fileProblem(const std::string& path);

// The whole line: "Cannot play <file name>: <reason>".
std::string failureLine(const std::string& path, const std::string& reason);

}  // namespace zet::playback
