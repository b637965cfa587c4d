// CUE sheet tracks as entries and ranges: see CueTrack.h.
#include "CueTrack.h"

#include <charconv>
#include <sys/stat.h>

#include "EntryPath.h"
#include "RegularFile.h"
#include "SoundKinds.h"

namespace zet::m3u {
namespace {

// A sheet is a few kilobytes; this is far beyond any real one.
constexpr std::size_t kMaxSheetBytes = 4u << 20;

bool isRegular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file a FILE line names, as found: as written beside the sheet, or with another
// sound extension; empty when neither is there.
std::string findSoundFile(const std::string& written, const std::string& sheetDir,
                          const std::function<bool(const std::string&)>& exists) {
    std::string name = written;
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::string path = !name.empty() && name[0] == '/' ? name : sheetDir + name;
    if (exists(path)) return path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    for (const kinds::Kind& k : kinds::all()) {
        if (k.engine != kinds::Engine::Sampled) continue;
        const std::string other = stem + "." + std::string(k.ext);
        if (other != path && exists(other)) return other;
    }
    return {};
}

std::optional<CueSheet> readSheet(const std::string& sheetPath, std::string* reason) {
    std::string bytes;
    if (!files::readFileHead(sheetPath, kMaxSheetBytes + 1, bytes, reason)) return std::nullopt;
    if (bytes.size() > kMaxSheetBytes) {
        if (reason != nullptr) *reason = "the file is too large for a CUE sheet";
        return std::nullopt;
    }
    return parseCueSheet(bytes, reason);
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string cueTrackEntry(const std::string& sheetPath, int track) { return sheetPath + "#" + std::to_string(track); }

bool splitCueTrackEntry(std::string_view entry, std::string* sheetPath, int* track) {
    // The one rule of what a track entry looks like is the kinds table's.
    if (!kinds::isCueTrack(entry)) return false;
    const size_t hash = entry.rfind('#');
    int n = 0;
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
    for (const std::string& f : sheet->files) anyFile = anyFile || !findSoundFile(f, dir, isRegular).empty();
    if (!anyFile) {
        if (reason != nullptr) *reason = "the sound file \"" + sheet->files.front() + "\" the sheet names is missing";
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (size_t i = 0; i < sheet->tracks.size(); ++i) {
        const CueSheetTrack& t = sheet->tracks[i];
        const std::string& performer = t.performer.empty() ? sheet->performer : t.performer;
        const std::string title = t.title.empty() ? "Track " + twoDigits(t.number) : t.title;
        Entry e{cueTrackEntry(sheetPath, t.number), performer.empty() ? title : performer + " - " + title, -1};
        if (i + 1 < sheet->tracks.size() && sheet->tracks[i + 1].file == t.file)
            e.seconds = (sheet->tracks[i + 1].startFrames - t.startFrames) / kCueFramesPerSecond;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<CueRange> cueRangeOf(const CueSheet& sheet, int track, const std::string& sheetDir,
                                   const std::function<bool(const std::string&)>& exists, std::string* reason) {
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueSheetTrack& t = sheet.tracks[i];
        if (t.number != track) continue;
        CueRange range;
        range.file = findSoundFile(sheet.files[t.file], sheetDir, exists);
        if (range.file.empty()) {
            if (reason != nullptr) *reason = "the sheet's sound file \"" + sheet.files[t.file] + "\" is missing";
            return std::nullopt;
        }
        range.startFrames = t.startFrames;
        if (i + 1 < sheet.tracks.size() && sheet.tracks[i + 1].file == t.file) range.endFrames = sheet.tracks[i + 1].startFrames;
        return range;
    }
    if (reason != nullptr) *reason = "the sheet has no track " + std::to_string(track) + " any more";
    return std::nullopt;
}

std::optional<CueTrackTitles> describeCueTrack(std::string_view entry) {
    std::string sheetPath;
    int track = 0;
    if (!splitCueTrackEntry(entry, &sheetPath, &track)) return std::nullopt;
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
    return cueRangeOf(*sheet, track, detail::dirOf(sheetPath), isRegular, reason);
}

}  // namespace zet::m3u
