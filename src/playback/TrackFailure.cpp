/*
 * Looks at the file behind a playlist entry on disk, going through the sheet when the entry is a
 * CUE track, either to stamp it for later change checks or to say in a few words why it cannot
 * reach an engine. failureLine then puts that reason after the file's bare name.
 */
#include "TrackFailure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CueTrack.h"

namespace zet::playback {

namespace {
// A track of a CUE sheet ("album.cue#3") stands or falls with its sheet; the sheet's sound
// file is checked when the track opens.
std::string fileBehind(const std::string& path) {
    std::string sheet;
    // When the entry is not a CUE track, splitCueTrackEntry returns false and the path stays as
    // given.
    return zet::m3u::splitCueTrackEntry(path, &sheet) ? sheet : path;
}
}  // namespace

std::optional<FileStamp> stampOf(const std::string& entry) {
    const std::string path = fileBehind(entry);
    struct stat st {};
    // A path that cannot be stat'ed has no stamp, and unlike fileProblem nothing here says why.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count, so two writes within the same second
    // still give different stamps.
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

std::optional<std::string> fileProblem(const std::string& entry) {
    if (entry.empty()) return std::string("no file named");
    const std::string path = fileBehind(entry);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno is read straight after the failed stat, before any other call can overwrite it.
        if (errno == ENOENT || errno == ENOTDIR) return std::string("no such file");
        if (errno == EACCES) return std::string("no permission to read it");
        return std::string("cannot read it");
    }
    if (S_ISDIR(st.st_mode)) return std::string("it is a folder");
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    if (::access(path.c_str(), R_OK) != 0) return std::string("no permission to read it");
    return std::nullopt;
}

std::string failureLine(const std::string& path, const std::string& reason) {
    const std::size_t slash = path.find_last_of("/\\");
    // Both slash kinds split off the name, so "C:\music\a.mid" gives "a.mid". A path ending in a
    // slash leaves an empty name, and then the whole path is shown.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "Cannot play " + (name.empty() ? path : name) + ": " + reason;
}

}  // namespace zet::playback
