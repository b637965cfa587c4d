// M3U playlists: line splitting, #EXTINF titles, formatting, and the dispatch of reading and
// saving to the other formats. See M3uFile.h for the rules; this file holds only how they are
// done fast and safely.
#include "M3uFile.h"

#include "AtomicWrite.h"
#include "CueTrack.h"
#include "EntryPath.h"
#include "PlsFile.h"
#include "RegularFile.h"
#include "XspfFile.h"

#include <charconv>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace zet::m3u {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// "#EXTINF:123,Artist - Title" or "#EXTINF:-1 tvg-name="a,b",Title": the seconds (whole
// part; none when negative) and what follows the first comma outside quotes.
void readExtinf(std::string_view line, Entry& pending)
{
    if (!startsWithNoCase(line, "#extinf:"))
        return;
    std::string_view rest = line.substr(8);
    rest = detail::trimmed(rest);
    std::int64_t seconds = -1;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    pending.seconds = ec == std::errc() && seconds >= 0 ? seconds : -1;
    (void)end;
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"')
            quoted = !quoted;
        else if (rest[i] == ',' && !quoted) {
            pending.title = detail::textAsUtf8(detail::trimmed(rest.substr(i + 1)));
            return;
        }
    }
    pending.title.clear();
}

std::string lowerExt(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

bool lexists(const std::string& entry)
{
    struct stat entryStat {};
    return ::lstat(entry.c_str(), &entryStat) == 0;
}

// "entry 3 holds a line break, which no playlist line can hold: /m/a␊b.mp3"
std::string unwritableReason(size_t index, const std::string& path)
{
    std::string shown;
    for (const char c : path) {
        if (c == '\r')
            shown += "\xE2\x90\x8D";  // U+240D, the symbol for a carriage return
        else if (c == '\n')
            shown += "\xE2\x90\x8A";  // U+240A, the symbol for a line feed
        else
            shown += c;
    }
    return "entry " + std::to_string(index + 1) + " holds a line break, which no playlist line can hold: " + shown;
}

// An entry's title and length, as they are kept (no copy).
struct InfoView {
    std::string_view title;
    std::int64_t seconds = -1;
};

// The text of an M3U list of n entries: pathAt(i) its path, infoAt(i) its title and length.
// The plain list when no entry has either; else "#EXTM3U" and "#EXTINF" lines.
template <typename PathAt, typename InfoAt>
std::string m3uText(size_t n, PathAt pathAt, InfoAt infoAt)
{
    bool extended = false;
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const InfoView info = infoAt(i);
        const bool has = !info.title.empty() || info.seconds >= 0;
        extended = extended || has;
        total += pathAt(i)->size() + 2 + (has ? info.title.size() + 32 : 0);
    }
    std::string out;
    out.reserve(total + 9);
    if (extended)
        out += "#EXTM3U\r\n";
    for (size_t i = 0; i < n; ++i) {
        const InfoView info = infoAt(i);
        if (!info.title.empty() || info.seconds >= 0) {
            out += "#EXTINF:";
            out += std::to_string(info.seconds >= 0 ? info.seconds : -1);
            out += ',';
            for (const char c : info.title)
                out += c == '\r' || c == '\n' ? ' ' : c;
            out += "\r\n";
        }
        out += *pathAt(i);
        out += "\r\n";
    }
    return out;
}

// The M3U line loop: add() gets each entry in file order, as an Entry with the title and
// length of its #EXTINF line (kTitles), or as its path alone.
template <bool kTitles, typename Add>
void readM3uLines(std::string_view bytes, const std::string& playlistDir, const PathExists& exists, Add add)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);

    Entry pending;  // what the last #EXTINF said, for the next entry
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* const lineStart = p;
        const char* nul = nullptr;
        while (p < end) {
            const char c = *p;
            // One compare per byte in the common case; CR, LF and NUL are all <= '\r'.
            if (static_cast<unsigned char>(c) <= '\r') {
                if (c == '\r' || c == '\n')
                    break;
                if (c == '\0' && nul == nullptr)
                    nul = p;
            }
            ++p;
        }
        const char* const lineEnd = nul != nullptr ? nul : p;
        if (p < end)
            ++p;  // the CR or LF; the LF of a CR LF then reads as an empty, skipped line
        const std::string_view line(lineStart, static_cast<size_t>(lineEnd - lineStart));
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if constexpr (kTitles)
                readExtinf(line, pending);
            continue;
        }
        if constexpr (kTitles) {
            pending.path = detail::entryPath(line, playlistDir, exists);
            add(std::move(pending));
            pending = Entry{};
        } else {
            add(detail::entryPath(line, playlistDir, exists));
        }
    }
}

}  // namespace

std::vector<Entry> parseM3u(std::string_view bytes, const std::string& playlistDir, const PathExists& exists)
{
    std::vector<Entry> out;
    readM3uLines<true>(bytes, playlistDir, exists, [&](Entry&& e) { out.push_back(std::move(e)); });
    return out;
}

std::vector<std::string> parsePlaylist(std::string_view bytes, const std::string& playlistDir,
                                       const PathExists& exists)
{
    std::vector<std::string> out;
    readM3uLines<false>(bytes, playlistDir, exists, [&](std::string&& path) { out.push_back(std::move(path)); });
    return out;
}

std::optional<std::vector<std::string>> readPlaylist(const std::string& path, std::string* reason)
{
    const std::string ext = lowerExt(path);
    std::optional<std::vector<Entry>> entries;
    if (ext == "cue") {
        entries = readCueSheet(path, reason);
    } else {
        // No list comes near this; it keeps a wrong file from eating the memory.
        constexpr std::size_t kMaxBytes = 256u << 20;
        std::string bytes;
        if (!files::readFileHead(path, kMaxBytes + 1, bytes, reason))
            return std::nullopt;
        if (bytes.size() > kMaxBytes) {
            if (reason != nullptr)
                *reason = "the file is too large for a playlist";
            return std::nullopt;
        }
        const std::string dir = detail::dirOf(path);
        if (ext == "pls")
            entries = parsePls(bytes, dir, lexists, reason);
        else if (ext == "xspf")
            entries = parseXspf(bytes, dir, reason);
        else
            entries = parseM3u(bytes, dir, lexists);
    }
    if (!entries)
        return std::nullopt;
    rememberEntries(*entries);
    return pathsOf(std::move(*entries));
}

std::string formatPlaylist(const std::vector<std::string>& paths)
{
    size_t total = 0;
    for (const auto& p : paths)
        total += p.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& p : paths) {
        out.append(p);
        out.append("\r\n", 2);
    }
    return out;
}

std::optional<std::size_t> firstUnwritablePath(const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].find_first_of("\r\n") != std::string::npos)
            return i;
    }
    return std::nullopt;
}

std::string formatM3u(const std::vector<Entry>& entries)
{
    return m3uText(entries.size(), [&](size_t i) { return &entries[i].path; },
                   [&](size_t i) { return InfoView{entries[i].title, entries[i].seconds}; });
}

bool writePlaylist(const std::string& path, const std::vector<std::string>& paths, std::string* error)
{
    if (const auto bad = firstUnwritablePath(paths)) {
        if (error != nullptr)
            *error = unwritableReason(*bad, paths[*bad]);
        return false;
    }
    // M3U straight from the paths and the remembered titles: a large list is not copied.
    const std::string bytes =
        lowerExt(path) == "pls"
            ? formatPls(entriesOf(paths))
            : m3uText(paths.size(), [&](size_t i) { return &paths[i]; },
                      [&](size_t i) {
                          const EntryInfo* info = entryInfo(paths[i]);
                          return info != nullptr ? InfoView{info->title, info->seconds} : InfoView{};
                      });
    return detail::writeFileAtomically(path, bytes, error);
}

}  // namespace zet::m3u
