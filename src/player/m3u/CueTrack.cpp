// CUE sheet tracks as entries and ranges: see CueTrack.h.
#include "CueTrack.h"

#include <charconv>

#include <dirent.h>
#include <sys/stat.h>

#include "EntryPath.h"
#include "RegularFile.h"
#include "SoundKinds.h"

namespace zet::m3u {
namespace {

// A sheet is a few kilobytes; this is far beyond any real one.
constexpr std::size_t kMaxSheetBytes = 4u << 20;

// stat follows symbolic links, so a link to a regular file counts as present.
bool isRegular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lists every entry, including . and ..; a folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "name.wav" -> "name"; a name without an extension stays whole.
std::string stemOf(const std::string& name) {
    // A dot at position 0 keeps a hidden name such as ".wav" whole; "a.b.flac" gives "a.b".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Compares against the sampled kinds' extensions from the kinds table; lowerExt carries no dot.
bool isSoundExt(const std::string& lowerExt) {
    for (const kinds::Kind& k : kinds::all())
        if (k.engine == kinds::Engine::Sampled && k.ext == lowerExt) return true;
    return false;
}

// The file one spelling of a FILE name names: as written; with another sound extension (a
// rip converted after the sheet was made); then, in the folder's listing, a name equal but
// for case (a sheet made on Windows), with this or another sound extension.
std::string findSpelling(const std::string& name, const std::string& sheetDir, const std::function<bool(const std::string&)>& exists,
                         const CueFolderListing& list) {
    const std::string path = !name.empty() && name[0] == '/' ? name : sheetDir + name;
    if (exists(path)) return path;
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so dir is empty and file is the
    // whole path.
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash + 1), file = path.substr(slash + 1);
    const std::string stem = stemOf(file);
    // "Album.wav" missing: tries "Album" with each sampled extension in table order, skipping the
    // spelling already tried.
    for (const kinds::Kind& k : kinds::all()) {
        if (k.engine != kinds::Engine::Sampled) continue;
        const std::string other = dir + stem + "." + std::string(k.ext);
        if (other != path && exists(other)) return other;
    }
    // Without a listing function, no case-insensitive search is made.
    if (!list) return {};
    const std::string lowerFile = lowerAscii(file), lowerStem = lowerAscii(stem);
    std::string sameStem;
    for (const std::string& candidate : list(dir)) {
        const std::string lower = lowerAscii(candidate);
        // A name equal but for case wins at once; the first sound file with the same stem is
        // remembered and returned only when no such match turns up.
        if (lower == lowerFile && exists(dir + candidate)) return dir + candidate;
        const size_t dot = lower.rfind('.');
        if (sameStem.empty() && dot != std::string::npos && lower.substr(0, dot) == lowerStem &&
            isSoundExt(lower.substr(dot + 1)) && exists(dir + candidate))
            sameStem = dir + candidate;
    }
    return sameStem;
}

// The file a FILE line names ('\' read as '/'), spelt as its bytes, then (when they are not
// UTF-8) as Windows-1252; empty when it is not there.
std::string findSoundFile(const std::string& written, const std::string& sheetDir,
                          const std::function<bool(const std::string&)>& exists, const CueFolderListing& list) {
    std::string name = written;
    // Backslashes become slashes before any lookup, so a path written with backslashes is searched
    // with slashes.
    for (char& c : name)
        if (c == '\\') c = '/';
    if (std::string found = findSpelling(name, sheetDir, exists, list); !found.empty()) return found;
    // When the bytes decode to themselves, the second search would repeat the first, so it is
    // skipped.
    const std::string decoded = detail::textAsUtf8(name);
    return decoded == name ? std::string() : findSpelling(decoded, sheetDir, exists, list);
}

std::optional<CueSheet> readSheet(const std::string& sheetPath, std::string* reason) {
    std::string bytes;
    // Reads one byte past the limit, so a file larger than the limit is told apart from one
    // exactly at it.
    if (!files::readFileHead(sheetPath, kMaxSheetBytes + 1, bytes, reason)) return std::nullopt;
    if (bytes.size() > kMaxSheetBytes) {
        if (reason != nullptr) *reason = "the file is too large for a CUE sheet";
        return std::nullopt;
    }
    return parseCueSheet(bytes, reason);
}

// twoDigits(7) gives "07"; twoDigits(12) gives "12".
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// "/music/a.cue" with 3 gives "/music/a.cue#3"; splitCueTrackEntry reads it back.
std::string cueTrackEntry(const std::string& sheetPath, int track) { return sheetPath + "#" + std::to_string(track); }

bool splitCueTrackEntry(std::string_view entry, std::string* sheetPath, int* track) {
    // The one rule of what a track entry looks like is the kinds table's.
    if (!kinds::isCueTrack(entry)) return false;
    // rfind keeps a '#' inside the sheet's path in the path: "/x#y/a.cue#12" gives "/x#y/a.cue"
    // and 12.
    const size_t hash = entry.rfind('#');
    int n = 0;
    // The number's form rests on kinds::isCueTrack having accepted the entry above.
    std::from_chars(entry.data() + hash + 1, entry.data() + entry.size(), n);
    if (sheetPath != nullptr) *sheetPath = std::string(entry.substr(0, hash));
    if (track != nullptr) *track = n;
    return true;
}

std::optional<std::vector<Entry>> readCueSheet(const std::string& sheetPath, std::string* reason) {
    const std::optional<CueSheet> sheet = readSheet(sheetPath, reason);
    if (!sheet) return std::nullopt;
    const std::string dir = detail::dirOf(sheetPath);
    bool anyFile = false;
    // One sheet file that is present is enough to list the tracks; a track in a missing file fails
    // later, when cueRangeOf resolves it.
    for (const std::string& f : sheet->files) anyFile = anyFile || !findSoundFile(f, dir, isRegular, namesIn).empty();
    if (!anyFile) {
        // Every file is missing here; the reason names the first.
        if (reason != nullptr) *reason = "the sound file \"" + sheet->files.front() + "\" the sheet names is missing";
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (size_t i = 0; i < sheet->tracks.size(); ++i) {
        const CueSheetTrack& t = sheet->tracks[i];
        // The performer falls back to the album's and the title to "Track NN": performer X, no
        // title and track 4 give "X - Track 04".
        const std::string& performer = t.performer.empty() ? sheet->performer : t.performer;
        const std::string title = t.title.empty() ? "Track " + twoDigits(t.number) : t.title;
        // seconds starts at -1 and is set below only when the next track shares this track's file.
        Entry e{cueTrackEntry(sheetPath, t.number), performer.empty() ? title : performer + " - " + title, -1};
        if (i + 1 < sheet->tracks.size() && sheet->tracks[i + 1].file == t.file)
            e.seconds = (sheet->tracks[i + 1].startFrames - t.startFrames) / kCueFramesPerSecond;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<CueRange> cueRangeOf(const CueSheet& sheet, int track, const std::string& sheetDir,
                                   const std::function<bool(const std::string&)>& exists, std::string* reason,
                                   const CueFolderListing& list) {
    // Finds the track by the sheet's number, not by its position in the list.
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueSheetTrack& t = sheet.tracks[i];
        if (t.number != track) continue;
        CueRange range;
        range.file = findSoundFile(sheet.files[t.file], sheetDir, exists, list);
        if (range.file.empty()) {
            if (reason != nullptr) *reason = "the sheet's sound file \"" + sheet.files[t.file] + "\" is missing";
            return std::nullopt;
        }
        range.startFrames = t.startFrames;
        // endFrames is set only when the next audio track is in the same file; otherwise it keeps
        // CueRange's default.
        if (i + 1 < sheet.tracks.size() && sheet.tracks[i + 1].file == t.file) range.endFrames = sheet.tracks[i + 1].startFrames;
        return range;
    }
    // The sheet is read afresh for each lookup, so an edited sheet may no longer hold the track.
    if (reason != nullptr) *reason = "the sheet has no track " + std::to_string(track) + " any more";
    return std::nullopt;
}

std::optional<CueTrackTitles> describeCueTrack(std::string_view entry) {
    std::string sheetPath;
    int track = 0;
    if (!splitCueTrackEntry(entry, &sheetPath, &track)) return std::nullopt;
    // Reads the sheet afresh on each call and gives no reason on failure.
    const std::optional<CueSheet> sheet = readSheet(sheetPath, nullptr);
    if (!sheet) return std::nullopt;
    for (const CueSheetTrack& t : sheet->tracks)
        if (t.number == track)
            return CueTrackTitles{t.title.empty() ? "Track " + twoDigits(t.number) : t.title,
                                  t.performer.empty() ? sheet->performer : t.performer, sheet->title};
    return std::nullopt;
}

std::optional<CueRange> resolveCueTrack(std::string_view entry, std::string* reason) {
    std::string sheetPath;
    int track = 0;
    if (!splitCueTrackEntry(entry, &sheetPath, &track)) {
        if (reason != nullptr) *reason = "not a track of a CUE sheet";
        return std::nullopt;
    }
    const std::optional<CueSheet> sheet = readSheet(sheetPath, reason);
    if (!sheet) return std::nullopt;
    // Resolves against the real file system, with stat for existence and readdir for the listing.
    return cueRangeOf(*sheet, track, detail::dirOf(sheetPath), isRegular, reason, namesIn);
}

}  // namespace zet::m3u
