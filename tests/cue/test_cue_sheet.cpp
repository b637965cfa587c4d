// CUE sheets as text: the parser's table of good and damaged sheets, the names of track
// entries, and where each track plays (several FILEs, pregaps, a converted rip, missing files).
#include "CueTrack.h"
#include "M3uFile.h"
#include "SoundKinds.h"
#include "../m3u/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace zet::m3u {
namespace {

// A parsed track flattened for comparison. start and pregap count CUE frames of 1/75 s, file is an
// index into the sheet's files, and a pregap of -1 means the track has none.
struct Track {
    int number;
    std::string title, performer;
    std::size_t file;
    std::int64_t start;
    std::int64_t pregap = -1;
};

std::vector<Track> tracksOf(const CueSheet& s) {
    std::vector<Track> out;
    // pregapFrames is optional: an absent pregap becomes -1, the default the expected cases use.
    for (const auto& t : s.tracks) out.push_back({t.number, t.title, t.performer, t.file, t.startFrames, t.pregapFrames.value_or(-1)});
    return out;
}

// With this equality and PrintTo, EXPECT_EQ can compare whole vectors of tracks and show a failing
// one by number, title and start.
bool operator==(const Track& a, const Track& b) {
    return a.number == b.number && a.title == b.title && a.performer == b.performer && a.file == b.file &&
           a.start == b.start && a.pregap == b.pregap;
}
void PrintTo(const Track& t, std::ostream* os) { *os << "track " << t.number << " '" << t.title << "' @" << t.start; }

// A time mm:ss:ff counts (mm × 60 + ss) × 75 + ff frames. For example, 02:30:74 gives 150 × 75 +
// 74, and track 2's INDEX 00 00:59:70 gives a pregap of 4495 before its start at 4500.
TEST(CueSheetParse, GoodSheets) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> files;
        std::vector<Track> tracks;
    } cases[] = {
        {"one file, three tracks",
         "REM GENRE Rock\r\nPERFORMER \"The Band\"\r\nTITLE \"Album\"\r\nFILE \"album.wav\" WAVE\r\n"
         "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER \"Guest\"\r\n    INDEX 00 00:59:70\r\n    INDEX 01 01:00:00\r\n"
         "  TRACK 03 AUDIO\r\n    INDEX 01 02:30:74\r\n",
         {"album.wav"},
         {{1, "One", "", 0, 0}, {2, "Two", "Guest", 0, 60 * 75, 59 * 75 + 70}, {3, "", "", 0, 150 * 75 + 74}}},
        {"several files, bare names, any case",
         "file disc one.flac WAVE\ntrack 1 audio\nindex 1 00:00:00\nFILE \"two.flac\" WAVE\ntrack 2 audio\n"
         "index 0 00:00:00\nindex 1 00:02:00\n",
         {"disc one.flac", "two.flac"},
         {{1, "", "", 0, 0}, {2, "", "", 1, 150, 0}}},
        {"data track left out",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTITLE \"data\"\nFILE \"b.wav\" WAVE\n"
         "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {"a.bin", "b.wav"},
         {{2, "", "", 1, 0}}},
        {"Windows-1252, BOM, blank lines, unknown commands",
         "\xEF\xBB\xBF\n\nCATALOG 123\nFILE a.wav WAVE\nTRACK 1 AUDIO\nFLAGS DCP\nISRC X\nPREGAP 00:02:00\n"
         "TITLE Caf\xE9\nINDEX 01 00:00:00\nPOSTGAP 00:01:00\nWHATEVER x\n",
         {"a.wav"},
         {{1, "Caf\xC3\xA9", "", 0, 0}}},
        {"long times", "FILE a WAVE\nTRACK 1 AUDIO\nINDEX 01 120:00:00\n", {"a"}, {{1, "", "", 0, 120 * 60 * 75}}},
    };
    // The second case shows that commands are read in any case, a bare file name may hold spaces,
    // and "index 1" counts as INDEX 01. The data track's FILE is still listed, so the next audio
    // track's file index is 1. The PREGAP command sets no pregap, and the Windows-1252 byte E9
    // comes out as UTF-8. Minutes are not capped, so 120:00:00 is 540000 frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto sheet = parseCueSheet(c.text, &reason);
        ASSERT_TRUE(sheet) << reason;
        EXPECT_EQ(sheet->files, c.files);
        EXPECT_EQ(tracksOf(*sheet), c.tracks);
    }
    // Sheet-level PERFORMER and TITLE are kept apart from the tracks', quoted or bare.
    const auto album = parseCueSheet("PERFORMER Band\nTITLE \"An Album\"\nFILE a WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->performer, "Band");
    EXPECT_EQ(album->title, "An Album");
}

// Each damaged sheet is refused as a whole. Its reason only has to contain the expected words,
// which carry the 1-based line number where one is given.
TEST(CueSheetParse, DamagedSheetsAreToldWithTheirLine) {
    const std::string file = "FILE a.wav WAVE\n";
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"track before file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
        {"index before track", file + "INDEX 01 00:00:00\n", "line 2: INDEX before any TRACK"},
        {"negative time", file + "TRACK 1 AUDIO\nINDEX 01 -00:01:00\n", "line 3: a time must be"},
        {"seconds past 59", file + "TRACK 1 AUDIO\nINDEX 01 00:60:00\n", "line 3: a time must be"},
        {"frames past 74", file + "TRACK 1 AUDIO\nINDEX 01 00:00:75\n", "line 3: a time must be"},
        {"time not a time", file + "TRACK 1 AUDIO\nINDEX 01 1:2\n", "line 3: a time must be"},
        {"no INDEX 01", file + "TRACK 1 AUDIO\nINDEX 00 00:00:00\nTRACK 2 AUDIO\nINDEX 01 00:01:00\n", "track 1 has no INDEX 01"},
        {"no INDEX 01 at the end", file + "TRACK 1 AUDIO\n", "track 1 has no INDEX 01"},
        {"pregap after start", file + "TRACK 1 AUDIO\nINDEX 01 00:05:00\nINDEX 00 00:01:00\n", "out of order"},
        {"pregap later than start", file + "TRACK 1 AUDIO\nINDEX 00 00:05:00\nINDEX 01 00:01:00\n", "out of order"},
        {"tracks unordered", file + "TRACK 1 AUDIO\nINDEX 01 00:10:00\nTRACK 2 AUDIO\nINDEX 01 00:05:00\n",
         "line 5: track 2 starts before track 1 ends"},
        {"tracks at one time", file + "TRACK 1 AUDIO\nINDEX 01 00:10:00\nTRACK 2 AUDIO\nINDEX 01 00:10:00\n", "starts before"},
        {"track number twice", file + "TRACK 1 AUDIO\nINDEX 01 00:00:00\nTRACK 1 AUDIO\nINDEX 01 00:01:00\n", "given twice"},
        {"track number 0", file + "TRACK 0 AUDIO\nINDEX 01 00:00:00\n", "1 to 999"},
        {"track number huge", file + "TRACK 99999999999 AUDIO\n", "1 to 999"},
        {"file without name", "FILE\n", "FILE names no file"},
        {"no audio track", file, "no audio track"},
        {"not a sheet", "#EXTM3U\n/m/a.mp3\n", "no audio track"},
    };
    // Problems that only show once a track is finished, such as a missing INDEX 01 or tracks out
    // of order, are told as the track closes. A file that simply ends is treated the same way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(parseCueSheet(c.text, &reason));
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
    std::string many = file;
    // Numbers run 2…999, then 1 and 2 again, so the 1000th line repeats a number already given; no
    // track has an INDEX 01 either. Only the refusal is checked.
    for (int i = 1; i <= 1000; ++i) many += "TRACK " + std::to_string(i % 999 + 1) + " AUDIO\n";
    EXPECT_FALSE(parseCueSheet(many));
}

// A track entry is a sheet path ending in .cue in any case, then '#' and 1 to 999 with no leading
// zero. The split is at the last '#', so "a#b.cue" keeps its own '#'. A bare "cue" has no ".cue"
// ending and is refused.
TEST(CueEntries, NamesAndTheirKind) {
    const struct {
        const char* entry;
        bool track;
        const char* sheet;
        int number;
    } cases[] = {
        {"/m/album.cue#3", true, "/m/album.cue", 3},   {"/m/A.CUE#12", true, "/m/A.CUE", 12},
        {"/m/a#b.cue#999", true, "/m/a#b.cue", 999},   {"/m/album.cue#0", false, "", 0},
        {"/m/album.cue#03", false, "", 0},             {"/m/album.cue#1000", false, "", 0},
        {"/m/album.cue#", false, "", 0},               {"/m/album.cue", false, "", 0},
        {"/m/album.cue#-1", false, "", 0},             {"/m/song#3.mp3", false, "", 0},
        {"/m/album.wav#3", false, "", 0},              {"cue#1", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string sheet;
        int number = 0;
        EXPECT_EQ(splitCueTrackEntry(c.entry, &sheet, &number), c.track);
        if (c.track) {
            EXPECT_EQ(sheet, c.sheet);
            EXPECT_EQ(number, c.number);
            // The name built back from sheet and number is the same string, so entries survive a
            // round trip.
            EXPECT_EQ(cueTrackEntry(sheet, number), c.entry);
        }
        // The kinds table agrees: a track is played by the sound device, the sheet is a list.
        const kinds::Kind* kind = kinds::kindOf(c.entry);
        // The kinds table reports the "cue#" kind with the sampled engine exactly for the names
        // the splitter accepts.
        EXPECT_EQ(kind && kind->ext == "cue#" && kind->engine == kinds::Engine::Sampled, c.track);
    }
    EXPECT_EQ(kinds::engineOf("/m/album.cue"), kinds::Engine::Playlist);
}

// A track plays from its INDEX 01 up to the next track's INDEX 01 when both are in one file, so
// the next pregap plays at its end: track 1 runs from 10 to 00:10:00, which is 750. The end is -1,
// meaning to the file's end, when the next track starts in another file.
TEST(CueRanges, WhereEachTrackPlays) {
    const auto sheet = parseCueSheet(
        "FILE \"one.wav\" WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:10\nTRACK 2 AUDIO\nINDEX 00 00:09:00\nINDEX 01 00:10:00\n"
        "TRACK 3 AUDIO\nINDEX 01 00:20:00\nTRACK 4 AUDIO\nINDEX 00 00:30:00\nFILE \"two.wav\" WAVE\n"
        "INDEX 01 00:00:00\nTRACK 5 AUDIO\nINDEX 01 00:05:00\nFILE \"sub\\gone.wav\" WAVE\nTRACK 6 AUDIO\n"
        "INDEX 01 00:00:00\nFILE \"converted.wav\" WAVE\nTRACK 7 AUDIO\nINDEX 01 00:00:00\n"
        "FILE \"WINDOWS.WAV\" WAVE\nTRACK 9 AUDIO\nINDEX 01 00:00:00\nFILE \"Other Case.WAV\" WAVE\nTRACK 10 AUDIO\n"
        "INDEX 01 00:00:00\nFILE \"Caf\xE9.wav\" WAVE\nTRACK 11 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(sheet);
    // A file system held in a set: exists and list are passed to cueRangeOf, so nothing on disk is
    // touched. list gives the names under a folder by prefix.
    const std::set<std::string> present = {"/d/one.wav", "/d/two.wav", "/d/converted.flac", "/d/windows.wav",
                                           "/d/other case.flac", "/d/notes.txt", "/d/Caf\xC3\xA9.wav"};
    const auto exists = [&](const std::string& p) { return present.count(p) > 0; };
    const auto list = [&](const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& p : present)
            if (p.rfind(dir, 0) == 0) names.push_back(p.substr(dir.size()));
        return names;
    };
    const struct {
        int track;
        const char* file;  // empty: refused
        std::int64_t start, end;
        const char* says;
    } cases[] = {
        {1, "/d/one.wav", 10, 750, ""},          // to the next track's INDEX 01: its pregap plays here
        {2, "/d/one.wav", 750, 1500, ""},
        {3, "/d/one.wav", 1500, -1, ""},         // the next track's INDEX 01 is in another file
        {4, "/d/two.wav", 0, 375, ""},           // its pregap in the file before it is not played
        {5, "/d/two.wav", 375, -1, ""},
        {6, "", 0, 0, "\"sub\\gone.wav\" is missing"},
        {7, "/d/converted.flac", 0, -1, ""},     // another extension beside the sheet
        {8, "", 0, 0, "no track 8"},
        {9, "/d/windows.wav", 0, -1, ""},        // made on Windows: another case
        {10, "/d/other case.flac", 0, -1, ""},  // another case and another extension
        {11, "/d/Caf\xC3\xA9.wav", 0, -1, ""},  // a Windows-1252 name, the file's name in UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        std::string reason;
        // Names are resolved against the folder "/d/". Cases 7, 9, 10 and 11 show the lookups that
        // go past an exact match: another extension, another letter case, or both, and a
        // Windows-1252 name matched to the file's UTF-8 name.
        const auto range = cueRangeOf(*sheet, c.track, "/d/", exists, &reason, list);
        // An empty expected file marks a refused track, whose reason must name the cause, such as
        // the missing file quoted as the sheet wrote it.
        if (*c.file == '\0') {
            EXPECT_FALSE(range);
            EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
            continue;
        }
        ASSERT_TRUE(range) << reason;
        EXPECT_EQ(range->file, c.file);
        EXPECT_EQ(range->startFrames, c.start);
        EXPECT_EQ(range->endFrames, c.end);
    }
}

// The sheet names album.wav, but only album.flac exists beside it, so the sheet still opens and
// track 2 resolves to the FLAC.
TEST(CueEntries, ASheetOpensAsTitledEntries) {
    testing::TempDir tmp;
    testing::writeBytes(tmp.file("album.flac"), "not read here");
    testing::writeBytes(tmp.file("album.cue"),
                        "PERFORMER \"Band\"\nFILE \"album.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
                        "TRACK 02 AUDIO\nPERFORMER \"Guest\"\nTITLE \"Two\"\nINDEX 01 01:00:00\nTRACK 03 AUDIO\n"
                        "INDEX 01 02:00:00\n");
    std::string reason;
    const auto entries = readCueSheet(tmp.file("album.cue"), &reason);
    ASSERT_TRUE(entries) << reason;
    const std::string sheet = tmp.file("album.cue");
    // A title is "performer - title", and a track's own PERFORMER overrides the sheet's. A track
    // with no TITLE is called "Track" plus its two-digit number. The third field is 60 where the
    // next INDEX 01 comes one minute later, and -1 for the last track, which runs to the file's
    // end.
    const std::vector<Entry> expected = {
        {sheet + "#1", "Band - One", 60}, {sheet + "#2", "Guest - Two", 60}, {sheet + "#3", "Band - Track 03", -1}};
    EXPECT_EQ(*entries, expected);
    const auto range = resolveCueTrack(sheet + "#2", &reason);
    ASSERT_TRUE(range) << reason;
    EXPECT_EQ(range->file, tmp.file("album.flac"));

    // The sound file gone: the sheet is refused as a whole, and says which file.
    testing::writeBytes(tmp.file("lonely.cue"), "FILE \"nowhere.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // A sheet whose sound file is found nowhere is refused whole, and the reason quotes the file's
    // name.
    EXPECT_FALSE(readCueSheet(tmp.file("lonely.cue"), &reason));
    EXPECT_NE(reason.find("\"nowhere.wav\""), std::string::npos) << reason;
    // Through the playlist reader, as Open reads it.
    const auto paths = readPlaylist(sheet, &reason);
    ASSERT_TRUE(paths) << reason;
    EXPECT_EQ(paths->size(), 3u);
    ASSERT_NE(entryInfo(sheet + "#2"), nullptr);
    EXPECT_EQ(entryInfo(sheet + "#2")->title, "Guest - Two");
    // describeCueTrack gives title and performer apart, with the default title and the sheet's
    // performer. A number the sheet lacks gives nothing.
    const auto titles = describeCueTrack(sheet + "#3");
    ASSERT_TRUE(titles);
    EXPECT_EQ(titles->title, "Track 03");
    EXPECT_EQ(titles->performer, "Band");
    EXPECT_FALSE(describeCueTrack(sheet + "#4"));
    // A sheet that does not exist is told with the plain missing-file reason.
    EXPECT_FALSE(resolveCueTrack(tmp.file("gone.cue") + "#1", &reason));
    EXPECT_EQ(reason, "no such file");
}

}  // namespace
}  // namespace zet::m3u
