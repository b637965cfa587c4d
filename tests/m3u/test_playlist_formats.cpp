// The other playlist formats and extended M3U: #EXTINF titles, PLS, XSPF (with hostile XML),
// stream addresses kept as written, and saving titles back in M3U and PLS.
#include "M3uFile.h"
#include "PlsFile.h"
#include "StreamAddress.h"
#include "TempDir.h"
#include "XspfFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zet::m3u {
namespace {

using testing::TempDir;
using testing::writeBytes;
using Entries = std::vector<Entry>;
using namespace std::string_literals;

// Folder the parsers are told the list lives in: a relative entry such as "a.mp3" comes back as
// "/lists/a.mp3", while http and https addresses come back unchanged.
const char* kDir = "/lists/";

// Each expected Entry is {path, title, seconds}, with -1 seconds where no length is known. An
// #EXTINF line only sets the title and length of the next path line. Comments and blank lines
// between them don't clear it, a second #EXTINF replaces the first, and one with no path after it
// is dropped. A fractional length is cut, so 12.7 gives 12, and an unreadable one gives -1.
TEST(Extinf, TitlesAndLengthsGoToTheNextEntry) {
    const struct {
        const char* name;
        std::string bytes;
        Entries expected;
    } cases[] = {
        {"plain", "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\na.mp3\r\n", {{"/lists/a.mp3", "Artist - Title", 123}}},
        {"unknown length", "#EXTINF:-1,Radio\nhttp://r.example/live\n", {{"http://r.example/live", "Radio", -1}}},
        {"attributes with a comma", "#EXTINF:-1 tvg-name=\"a,b\" x=1,The Title\na\n", {{"/lists/a", "The Title", -1}}},
        {"decimal length", "#EXTINF:12.7,T\na\n", {{"/lists/a", "T", 12}}},
        {"no comma: length only", "#EXTINF:5\na\n", {{"/lists/a", "", 5}}},
        {"other comments in between", "#EXTINF:1,T\n#EXTVLCOPT:x\n\na\nb\n", {{"/lists/a", "T", 1}, {"/lists/b", "", -1}}},
        {"the later of two wins", "#EXTINF:1,One\n#EXTINF:2,Two\na\n", {{"/lists/a", "Two", 2}}},
        {"at the end, for nothing", "a\n#EXTINF:1,T\n", {{"/lists/a", "", -1}}},
        {"lower case", "#extinf:7,low\na\n", {{"/lists/a", "low", 7}}},
        {"Windows-1252 title", "#EXTINF:1,Caf\xE9\na\n", {{"/lists/a", "Caf\xC3\xA9", 1}}},
        {"garbage length", "#EXTINF:abc,T\na\n", {{"/lists/a", "T", -1}}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case's name on any failure inside the loop, so a failing row can
        // be told apart from the others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseM3u(c.bytes, kDir), c.expected);
    }
}

TEST(StreamAddress, OnlyHttpAndHttps) {
    const struct {
        const char* text;
        bool stream;
    } cases[] = {
        {"http://r.example/live", true}, {"HTTPS://r.example/x", true}, {"hTtP://h", true},
        {"http://", false}, {"https:/x", false}, {"ftp://h/x", false}, {"file:///m/a.mp3", false},
        {"/m/http://x", false}, {"concat:http://h", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(files::isStreamAddress(c.text), c.stream);
    }
}

TEST(Streams, KeptAsWrittenInEveryFormat) {
    // The backslash and the %20 are kept on purpose. The PLS cases below turn backslashes in file
    // paths into slashes and percent-decode file: addresses, and a stream address must get neither
    // treatment.
    const std::string url = "http://r.example/a\\b?x=1&y=%20";
    EXPECT_EQ(parsePlaylist(url + "\r\n", kDir), std::vector<std::string>{url});
    const auto pls = parsePls("[playlist]\nFile1=" + url + "\n", kDir, {});
    ASSERT_TRUE(pls);
    EXPECT_EQ(pls->at(0).path, url);
    // XSPF is XML, so the &amp; in the location is unescaped to & before the address is stored;
    // nothing else in it changes.
    const auto xspf = parseXspf("<playlist><trackList><track><location>http://r.example/a?x=1&amp;y=2</location>"
                                "</track></trackList></playlist>",
                                kDir);
    ASSERT_TRUE(xspf);
    EXPECT_EQ(xspf->at(0).path, "http://r.example/a?x=1&y=2");
    // Writing it back gives the address byte for byte, ended by CRLF.
    EXPECT_EQ(formatPlaylist({url}), url + "\r\n");
}

// Entries come out ordered by the number in FileN, not by line order, with TitleN and LengthN
// joined to the File of the same number; a Title with no File is dropped.
// File18446744073709551615, the largest unsigned 64-bit number, still sorts after File1, while a
// number past that range drops its line, and an overlong NumberOfEntries is ignored. Lines before
// [playlist], lines without a numbered key and empty File values are skipped.
TEST(Pls, Reading) {
    const struct {
        const char* name;
        std::string bytes;
        Entries expected;
    } cases[] = {
        {"radio", "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://a.example/s\r\nTitle1=A FM\r\nLength1=-1\r\n"
                  "File2=b.mp3\r\nTitle2=B\r\nLength2=200\r\nVersion=2\r\n",
         {{"http://a.example/s", "A FM", -1}, {"/lists/b.mp3", "B", 200}}},
        {"by number, not by line", "[playlist]\nFile3=c\nFile1=a\nFile2=b\n",
         {{"/lists/a", "", -1}, {"/lists/b", "", -1}, {"/lists/c", "", -1}}},
        {"keys in any case, spaces", "[Playlist]\n file1 = a.mp3 \nTITLE1= T \n", {{"/lists/a.mp3", "T", -1}}},
        {"title without file is no entry", "[playlist]\nTitle1=T\nFile2=b\n", {{"/lists/b", "", -1}}},
        {"first line for a number wins", "[playlist]\nFile1=a\nFile1=b\n", {{"/lists/a", "", -1}}},
        {"absurd NumberOfEntries", "[playlist]\nNumberOfEntries=99999999999999999999\nFile1=a\n", {{"/lists/a", "", -1}}},
        {"absurd entry number", "[playlist]\nFile18446744073709551615=z\nFile99999999999999999999=y\nFile1=a\n",
         {{"/lists/a", "", -1}, {"/lists/z", "", -1}}},
        {"other sections skipped", "[other]\nFile1=x\n[playlist]\nFile1=a\n", {{"/lists/a", "", -1}}},
        {"comments and junk", "\xEF\xBB\xBF; made by hand\n[playlist]\n#x\njunk\n=\nFile=a\nFile1=\nFile2=b\n",
         {{"/lists/b", "", -1}}},
        {"backslashes and file addresses", "[playlist]\nFile1=music\\a.mp3\nFile2=file:///m/b%20c.mp3\n",
         {{"/lists/music/a.mp3", "", -1}, {"/m/b c.mp3", "", -1}}},
        {"empty playlist", "[playlist]\nNumberOfEntries=0\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // On failure parsePls leaves its explanation in `reason`, printed here so a refused case
        // shows why.
        const auto got = parsePls(c.bytes, kDir, {}, &reason);
        ASSERT_TRUE(got) << reason;
        EXPECT_EQ(*got, c.expected);
    }
    // Refused inputs: nothing at all, keys with no [playlist] header, HTML, and a near-miss
    // section name. Each reason must contain the words "not a PLS playlist".
    for (const std::string bad : {"", "File1=a\n", "<html>File1=a</html>", "[playlists]\nFile1=a\n"}) {
        SCOPED_TRACE(bad);
        std::string reason;
        EXPECT_FALSE(parsePls(bad, kDir, {}, &reason));
        EXPECT_NE(reason.find("not a PLS playlist"), std::string::npos);
    }
}

// A track's title is "creator - title" when both are given and the title alone otherwise.
// <duration> is in milliseconds and cut to whole seconds, so 61500 gives 61. A relative location
// is percent-decoded and resolved against kDir. Of several locations the first playable one is
// taken, so an ftp: one is passed over. A location inside <extension> and a playlist-level <title>
// are not read as a track's.
TEST(Xspf, Reading) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">";
    const struct {
        const char* name;
        std::string body;
        Entries expected;
    } cases[] = {
        {"file, relative, stream",
         "<trackList><track><location>file:///m/a%20b.flac</location><title>A</title><creator>X</creator>"
         "<duration>61500</duration></track>"
         "<track><location>sub/c%C3%A9.mp3</location></track>"
         "<track><title>R</title><location>https://r.example/s</location></track></trackList>",
         {{"/m/a b.flac", "X - A", 61}, {"/lists/sub/c\xC3\xA9.mp3", "", -1}, {"https://r.example/s", "R", -1}}},
        {"first playable location", "<trackList><track><location>ftp://h/x</location><location>/m/y.mp3</location>"
                                    "</track></trackList>",
         {{"/m/y.mp3", "", -1}}},
        {"tracks without location skipped, unknown elements too",
         "<title>List</title><trackList><track><title>no</title></track><track><extension application=\"x\">"
         "<location>/bad</location></extension><location>/m/z.ogg</location></track></trackList>",
         {{"/m/z.ogg", "", -1}}},
        {"character references", "<trackList><track><location>/m/&#x41;&amp;b.mp3</location></track></trackList>",
         {{"/m/A&b.mp3", "", -1}}},
        {"empty", "<trackList/>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // Every body is wrapped in the same XML declaration and namespaced root, so each case only
        // states its track list.
        const auto got = parseXspf(head + c.body + "</playlist>", kDir, &reason);
        ASSERT_TRUE(got) << reason;
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(Xspf, HostileOrBrokenDocumentsAreRefused) {
    // lol1 holds ten &lol; references and each lolN holds ten references to lolN-1, so &lol9;
    // would expand to 10^9 copies of "lol", about 3 GB. The parser has to refuse this, and the
    // external SYSTEM entity below, with a reason that mentions entities instead of expanding
    // either.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE playlist [\n<!ENTITY lol \"lol\">\n";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">\n";
    laughs += "]>\n<playlist><trackList><track><location>/m/&lol9;</location></track></trackList></playlist>";
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"billion laughs", laughs, "entities"},
        {"external entity", "<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><playlist>&x;</playlist>", "entities"},
        {"undeclared entity", "<playlist><trackList><track><location>&x;</location></track></trackList></playlist>",
         "well-formed"},
        {"not XML", "#EXTM3U\n/m/a.mp3\n", "well-formed"},
        {"empty file", "", "ends too early"},
        {"cut short", "<playlist><trackList><track><location>/m/a", "ends too early"},
        {"tags crossed", "<playlist><trackList></playlist></trackList>", "well-formed"},
        {"another root", "<html><body/></html>", "not an XSPF"},
    };
    // Each case needs a failed parse and a reason containing its phrase. Truncated input ends too
    // early, syntax errors and undeclared entities are not well-formed, and a root other than
    // <playlist> is not XSPF.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(parseXspf(c.bytes, kDir, &reason));
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
}

// Both writers end every line with CRLF. M3U writes "#EXTINF:seconds,title" only for an entry with
// a title, using -1 for an unknown length, and turns a newline inside a title into a space. PLS
// numbers files from 1 and writes TitleN and LengthN only when known, so entry 3 has a title but
// no LengthN. NumberOfEntries and Version come last.
TEST(Formats, ExactBytesWritten) {
    const Entries entries = {{"/m/a.mp3", "Artist - A", 61}, {"/m/b.mp3", "", -1}, {"http://r/s", "Line\nbreak", -1}};
    EXPECT_EQ(formatM3u(entries),
              "#EXTM3U\r\n#EXTINF:61,Artist - A\r\n/m/a.mp3\r\n/m/b.mp3\r\n#EXTINF:-1,Line break\r\nhttp://r/s\r\n");
    EXPECT_EQ(formatM3u({{"/m/a.mp3", "", -1}}), "/m/a.mp3\r\n") << "no title: the plain list, no header";
    EXPECT_EQ(formatPls(entries),
              "[playlist]\r\nFile1=/m/a.mp3\r\nTitle1=Artist - A\r\nLength1=61\r\nFile2=/m/b.mp3\r\n"
              "File3=http://r/s\r\nTitle3=Line break\r\nNumberOfEntries=3\r\nVersion=2\r\n");
    EXPECT_EQ(formatPls({}), "[playlist]\r\nNumberOfEntries=0\r\nVersion=2\r\n");
}

// Read one format, save in each by the name's extension, read again: the same entries with
// the same titles.
TEST(Formats, TitlesSurviveSaveAndLoadInBothFormats) {
    TempDir tmp;
    writeBytes(tmp.file("in.pls"), "[playlist]\nFile1=a.mp3\nTitle1=First\nLength1=3\nFile2=http://r.example/s\n"
                                   "Title2=Radio\nFile3=/m/plain.mp3\n");
    std::string reason;
    // readPlaylist returns only the paths. The titles and lengths it read are kept aside and
    // looked up later through entryInfo, keyed by the resolved path.
    const auto paths = readPlaylist(tmp.file("in.pls"), &reason);
    ASSERT_TRUE(paths) << reason;
    // a.mp3 is relative, so it resolves against the list's own folder in the temp directory; the
    // stream and the absolute path stay as written.
    const std::vector<std::string> expected = {tmp.file("a.mp3"), "http://r.example/s", "/m/plain.mp3"};
    EXPECT_EQ(*paths, expected);
    for (const char* name : {"out.m3u", "out.PLS", "out.m3u8"}) {
        SCOPED_TRACE(name);
        // Reads the source list again on each pass. rememberEntries({}) further down clears the
        // kept titles, and writePlaylist receives only paths, so the titles it writes must come
        // from this read.
        readPlaylist(tmp.file("in.pls"));
        ASSERT_TRUE(writePlaylist(tmp.file(name), *paths, &reason)) << reason;
        // The output format follows the extension in any case: "out.PLS" is written as PLS, and
        // both .m3u and .m3u8 as extended M3U.
        const bool pls = std::string(name) == "out.PLS";
        // rfind from position 0 matches only at the start, so this checks that the file begins
        // with its format's header.
        EXPECT_EQ(testing::readBytes(tmp.file(name)).rfind(pls ? "[playlist]" : "#EXTM3U", 0), 0u);
        // Empties the kept titles, so the checks below pass only if the titles were read back from
        // the saved file.
        rememberEntries({});
        const auto again = readPlaylist(tmp.file(name), &reason);
        ASSERT_TRUE(again) << reason;
        EXPECT_EQ(*again, expected);
        ASSERT_NE(entryInfo(expected[0]), nullptr);
        EXPECT_EQ(entryInfo(expected[0])->title, "First");
        EXPECT_EQ(entryInfo(expected[0])->seconds, 3);
        EXPECT_EQ(entryInfo(expected[1])->title, "Radio");
        // /m/plain.mp3 had neither a title nor a length, so no info is kept for it.
        EXPECT_EQ(entryInfo(expected[2]), nullptr);
    }
}

TEST(Formats, AnUnreadableListIsToldAndForgetsNothing) {
    TempDir tmp;
    writeBytes(tmp.file("good.m3u"), "#EXTINF:1,Kept\n/m/a.mp3\n");
    // Reading good.m3u keeps the title "Kept" for /m/a.mp3. Each failing read after it must return
    // false with a reason and leave that title in place.
    ASSERT_TRUE(readPlaylist(tmp.file("good.m3u")));
    writeBytes(tmp.file("bad.pls"), "<html>404</html>");
    writeBytes(tmp.file("bad.xspf"), "<playlist>");
    for (const char* name : {"bad.pls", "bad.xspf", "missing.pls"}) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_FALSE(readPlaylist(tmp.file(name), &reason));
        EXPECT_FALSE(reason.empty());
        ASSERT_NE(entryInfo("/m/a.mp3"), nullptr) << "the titles of the list in use stay";
    }
}

}  // namespace
}  // namespace zet::m3u
