// PLS playlists: see PlsFile.h.
#include "PlsFile.h"

#include <charconv>
#include <map>

#include "EntryPath.h"

namespace zet::m3u {
namespace {

// Only `a` is folded, and only ASCII A to Z. The second argument must already be lower case, as
// every call here passes it.
bool equalsNoCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerB[i]) return false;
    }
    return true;
}

// "File12" -> ("file", 12); false for a key without a number or with an absurd one.
bool splitKey(std::string_view key, std::string_view& name, std::uint64_t& number) {
    // Walks back over trailing digits. For "File12", digits stops at 4, giving name "File" and
    // number 12. "12" (digits 0) and "File" (no digits) are both refused.
    size_t digits = key.size();
    while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
    if (digits == key.size() || digits == 0) return false;
    name = key.substr(0, digits);
    // A number larger than uint64 makes from_chars report result_out_of_range, so that key is
    // skipped.
    const auto [end, ec] = std::from_chars(key.data() + digits, key.data() + key.size(), number);
    return ec == std::errc() && end == key.data() + key.size();
}

// Each field stays empty until its first line, so a later line for the same number can never
// overwrite it.
struct Found {
    std::optional<std::string> file;
    std::optional<std::string> title;
    std::optional<std::int64_t> seconds;
};

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

std::optional<std::vector<Entry>> parsePls(std::string_view bytes, const std::string& playlistDir,
                                           const PathExists& exists, std::string* reason) {
    // std::map keeps the entries sorted by number, so the output follows the numbers, not the line
    // order. Gaps such as File1 then File5 simply leave nothing between them.
    std::map<std::uint64_t, Found> byNumber;
    // Entries come in order, their keys together: the last one found is found again at once,
    // and a higher number goes at the end without a search.
    Found* current = nullptr;
    std::uint64_t currentNumber = 0;
    // Pointers into a std::map stay valid across later inserts, so `current` remains usable. A
    // number above the largest key is inserted with a hint at the end, with no search. Otherwise
    // try_emplace searches and keeps any Found already there.
    const auto foundFor = [&](std::uint64_t n) -> Found& {
        if (current == nullptr || n != currentNumber) {
            const auto it = !byNumber.empty() && byNumber.rbegin()->first < n ? byNumber.emplace_hint(byNumber.end(), n, Found{})
                                                                             : byNumber.try_emplace(n).first;
            current = &it->second;
            currentNumber = n;
        }
        return *current;
    };
    bool seenSection = false, inPlaylist = false;
    for (std::string_view line : detail::splitLines(bytes)) {
        line = detail::trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            // In a line that is just "[", back() is not ']', so substr is never reached. Any
            // section other than playlist turns inPlaylist off, and its keys are skipped until the
            // next [playlist].
            inPlaylist = line.back() == ']' && equalsNoCase(detail::trimmed(line.substr(1, line.size() - 2)), "playlist");
            seenSection = seenSection || inPlaylist;
            continue;
        }
        const size_t eq = line.find('=');
        // Keys that come before the first [playlist] section, and lines with no '=', are dropped
        // here.
        if (!inPlaylist || eq == std::string_view::npos) continue;
        std::string_view name;
        std::uint64_t number = 0;
        if (!splitKey(detail::trimmed(line.substr(0, eq)), name, number)) continue;
        const std::string_view value = detail::trimmed(line.substr(eq + 1));
        if (equalsNoCase(name, "file")) {
            // An empty File value is skipped before foundFor, so it creates no record.
            if (value.empty()) continue;
            Found& f = foundFor(number);
            if (!f.file) f.file = detail::entryPath(value, playlistDir, exists);
        } else if (equalsNoCase(name, "title")) {
            Found& f = foundFor(number);
            if (!f.title) f.title = detail::textAsUtf8(value);
        } else if (equalsNoCase(name, "length")) {
            std::int64_t seconds = -1;
            // Only the leading digits are read and `end` is ignored, so "120.5" gives 120. "-5"
            // parses but fails the check below, and text that is not a number gives no length.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            (void)end;
            // A record is made even when the length is unusable; without a File it is dropped in
            // the loop below.
            Found& f = foundFor(number);
            if (!f.seconds && ec == std::errc() && seconds >= 0) f.seconds = seconds;
        }
    }
    // A file that has the section but no entries still succeeds, with an empty vector.
    if (!seenSection) {
        if (reason != nullptr) *reason = "it is not a PLS playlist (it has no [playlist] section)";
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (auto& [number, f] : byNumber) {
        if (!f.file) continue;
        out.push_back(Entry{std::move(*f.file), f.title.value_or(std::string()), f.seconds.value_or(-1)});
    }
    return out;
}

std::string formatPls(const std::vector<Entry>& entries) {
    // Numbers are renumbered from 1 by position, whatever numbers the file was read with.
    std::string out = "[playlist]\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const Entry& e = entries[i];
        out += "File" + n + "=" + e.path + "\r\n";
        if (!e.title.empty()) out += "Title" + n + "=" + oneLine(e.title) + "\r\n";
        if (e.seconds >= 0) out += "Length" + n + "=" + std::to_string(e.seconds) + "\r\n";
    }
    out += "NumberOfEntries=" + std::to_string(entries.size()) + "\r\nVersion=2\r\n";
    return out;
}

}  // namespace zet::m3u
