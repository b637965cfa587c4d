// The CUE sheet parser: see CueSheet.h.
#include "CueSheet.h"

#include <charconv>

#include "EntryPath.h"

namespace zet::m3u {
namespace {

// Track numbers run 1..999; numberSeen is indexed directly by number, so it holds kMaxTracks + 1
// slots.
constexpr int kMaxTracks = 999;

// ASCII-only upper-casing, so commands match in any case while other bytes pass through unchanged.
std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The first word of `rest` (a quoted string without its quotes, or up to a space), and what
// follows it, trimmed.
std::string_view takeWord(std::string_view& rest) {
    rest = detail::trimmed(rest);
    std::string_view word;
    // An unclosed quote takes the rest of the line as the word and leaves nothing after it: "My
    // Album with no closing quote gives My Album.
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        word = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    } else {
        // A bare word ends at the first space or tab.
        size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
        word = rest.substr(0, end);
        rest = rest.substr(end);
    }
    rest = detail::trimmed(rest);
    return word;
}

// "mm:ss:ff" as frames of 1/75 s; nullopt when malformed.
std::optional<std::int64_t> parseTime(std::string_view text) {
    // Minutes are not capped at 60: 74:32:10 gives (74*60+32)*75+10 = 335410 frames.
    std::int64_t parts[3] = {0, 0, 0};
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ':') return std::nullopt;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9') return std::nullopt;  // no sign, no blank
        const char* const start = p;
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        // from_chars stops at the first non-digit; more than six digits in one field are refused,
        // which keeps the result well inside int64.
        if (ec != std::errc() || next - start > 6) return std::nullopt;
        p = next;
    }
    // p must reach the end, so trailing text after the frames is refused.
    if (p != end || parts[1] >= 60 || parts[2] >= kCueFramesPerSecond) return std::nullopt;
    return (parts[0] * 60 + parts[1]) * kCueFramesPerSecond + parts[2];
}

// The whole text must be the number: "01" gives 1, while "1a", "" and "-1" are refused.
std::optional<int> parseNumber(std::string_view text, int max) {
    int n = -1;
    const auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || next != text.data() + text.size() || n < 0 || n > max) return std::nullopt;
    return n;
}

}  // namespace

// Splits the text into lines, takes the first word of each as the command and keeps state about
// the current track between lines. A track becomes an entry at its TRACK line but gets its start
// and file only at INDEX 01. Each refusal records the line number reached so far.
std::optional<CueSheet> parseCueSheet(std::string_view bytes, std::string* reason) {
    CueSheet sheet;
    int lineNumber = 0;
    const auto refuse = [&](const std::string& why) -> std::optional<CueSheet> {
        if (reason != nullptr) *reason = "the CUE sheet is damaged: line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    bool inAudioTrack = false;  // the last TRACK is an audio track being read
    // Set by any TRACK, audio or not; after it, TITLE and PERFORMER belong to a track rather than
    // the album.
    bool inTrack = false;
    std::int64_t lastIndex = -1;  // of the current track; -1: none yet
    // Index numbers must rise strictly within a track, and times must not fall.
    std::int64_t lastIndexNumber = -1;
    std::vector<bool> numberSeen(kMaxTracks + 1, false);

    // Lines are counted as an editor counts them: CR LF is one line end.
    std::string_view text = bytes;
    // A UTF-8 byte-order mark at the very start is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t at = 0;
    // The <= lets an empty last line be seen; the loop ends at the break below once a line reaches
    // the text's end, and empty text runs once.
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // CR LF advances by two, a lone CR or LF by one: "A\r\nB" gives lines A and B, while
        // "A\r\rB" gives A, an empty line and B.
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++lineNumber;
        // Anything after a NUL byte on a line is ignored.
        if (const size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
        std::string_view rest = line;
        const std::string command = upper(takeWord(rest));
        // Blank lines are skipped here; unknown commands fall through every branch below and are
        // skipped too.
        if (command.empty()) continue;
        if (command == "FILE") {
            // The type is the last word; a bare name may hold spaces.
            std::string name;
            // A quoted name is taken whole; a bare one is cut at its last blank, so FILE a b.wav
            // WAVE gives a b.wav, and FILE x.wav keeps the whole rest.
            if (!rest.empty() && rest[0] == '"') {
                name = std::string(takeWord(rest));
            } else {
                const size_t lastSpace = rest.find_last_of(" \t");
                name = std::string(detail::trimmed(lastSpace == std::string_view::npos ? rest : rest.substr(0, lastSpace)));
            }
            if (name.empty()) return refuse("FILE names no file");
            sheet.files.push_back(name);
            // A track's INDEX 01 may follow in the new file, its pregap left in the old one;
            // times in the new file count from its start.
            lastIndex = -1;
        } else if (command == "TRACK") {
            if (sheet.files.empty()) return refuse("TRACK before any FILE");
            // Checks only the audio track before this one; the last track is checked after the
            // loop.
            if (inAudioTrack && sheet.tracks.back().startFrames < 0)
                return refuse("track " + std::to_string(sheet.tracks.back().number) + " has no INDEX 01");
            const auto number = parseNumber(takeWord(rest), kMaxTracks);
            if (!number || *number == 0) return refuse("a track number must be 1 to 999");
            // numberSeen marks data tracks too, so a number is unique across audio and data
            // tracks.
            if (numberSeen[static_cast<size_t>(*number)]) return refuse("track " + std::to_string(*number) + " is given twice");
            numberSeen[static_cast<size_t>(*number)] = true;
            inTrack = true;
            // A data track clears inAudioTrack, so its INDEX, TITLE and PERFORMER lines are parsed
            // but dropped.
            inAudioTrack = upper(takeWord(rest)) == "AUDIO";
            lastIndex = -1;
            lastIndexNumber = -1;
            if (inAudioTrack) {
                if (sheet.tracks.size() >= static_cast<size_t>(kMaxTracks)) return refuse("more than 999 tracks");
                CueSheetTrack t;
                t.number = *number;
                // Provisional: INDEX 01 sets the file again, since it may come after another FILE
                // line.
                t.file = sheet.files.size() - 1;
                t.startFrames = -1;  // until INDEX 01
                sheet.tracks.push_back(std::move(t));
            }
        } else if (command == "INDEX") {
            if (!inTrack) return refuse("INDEX before any TRACK");
            const auto number = parseNumber(takeWord(rest), 99);
            if (!number) return refuse("an index number must be 0 to 99");
            const auto time = parseTime(takeWord(rest));
            if (!time) return refuse("a time must be mm:ss:ff (seconds below 60, frames below 75)");
            // A data track's indexes are still checked for form before being skipped.
            if (!inAudioTrack) continue;
            // INDEX 00 03:00:00 followed by INDEX 01 02:59:74 is refused; equal times pass the
            // time check.
            if (*number <= lastIndexNumber || *time < lastIndex)
                return refuse("the indexes of track " + std::to_string(sheet.tracks.back().number) + " are out of order");
            lastIndexNumber = *number;
            lastIndex = *time;
            CueSheetTrack& t = sheet.tracks.back();
            // INDEX 02 and above are checked for order only and otherwise not kept.
            if (*number == 0) t.pregapFrames = time;
            if (*number == 1) {
                t.startFrames = *time;
                t.file = sheet.files.size() - 1;
                // Tracks of one file follow each other.
                if (sheet.tracks.size() >= 2) {
                    const CueSheetTrack& before = sheet.tracks[sheet.tracks.size() - 2];
                    if (before.file == t.file && before.startFrames >= *time)
                        return refuse("track " + std::to_string(t.number) + " starts before track " +
                                      std::to_string(before.number) + " ends");
                }
            }
        } else if (command == "TITLE" || command == "PERFORMER") {
            // An unquoted value keeps only its first word: TITLE Hello World gives Hello.
            std::string value = detail::textAsUtf8(takeWord(rest));
            if (inTrack && !inAudioTrack) continue;
            // Before any TRACK the album's field is set, after it the last audio track's; a
            // repeated line overwrites the value.
            std::string& field = inTrack ? (command == "TITLE" ? sheet.tracks.back().title : sheet.tracks.back().performer)
                                         : (command == "TITLE" ? sheet.title : sheet.performer);
            field = std::move(value);
        }
        // The line reached the end of the text, so no line follows.
        if (end == text.size()) break;
    }
    // Catches the last track, which no later TRACK line checked; this reason names the track, not
    // a line.
    for (const CueSheetTrack& t : sheet.tracks)
        if (t.startFrames < 0) {
            if (reason != nullptr) *reason = "the CUE sheet is damaged: track " + std::to_string(t.number) + " has no INDEX 01";
            return std::nullopt;
        }
    if (sheet.tracks.empty()) {
        if (reason != nullptr) *reason = "the CUE sheet holds no audio track";
        return std::nullopt;
    }
    return sheet;
}

}  // namespace zet::m3u
