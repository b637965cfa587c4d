// Titles from small files written byte by byte here: ID3v2 (UTF-16 and Latin-1 text),
// ID3v1, APE, RIFF INFO and ID3 in WAV, a module's title, a MIDI file's first track name,
// files with none, and damaged tags that must give no title and no crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "MakeMod.h"
#include "SoundFixtures.h"
#include "FdStream.h"
#include "Metadata.h"
#include "Titles.h"

namespace {

using namespace zet::testing;
using zet::tags::midiTrackName;
using zet::tags::readTitle;

// Most significant byte first; for example, 6 gives 00 00 00 06.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Least significant byte first; for example, 2000 gives D0 07 00 00.
std::string le32(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// Seven bits per byte with the top bit clear, as ID3v2 header sizes need. For example, 200 = 1·128
// + 72 gives 00 00 01 48.
std::string syncsafe(std::uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// An ID3v2.3 tag holding one TIT2 frame with the given encoding byte and text bytes.
std::string id3v2(char encoding, const std::string& text) {
    const std::string body = std::string(1, encoding) + text;
    // The frame size is a plain 32-bit big-endian count of the body, not syncsafe, followed by two
    // zero flag bytes.
    const std::string frame = "TIT2" + be32(std::uint32_t(body.size())) + std::string(2, '\0') + body;
    // Version 3, revision 0, no flags, then the syncsafe size of the frames, which leaves out the
    // 10-byte header.
    return "ID3" + std::string("\x03\x00\x00", 3) + syncsafe(std::uint32_t(frame.size())) + frame;
}

// "Grüße – 東京" as UTF-16 little-endian with its byte-order mark, and as UTF-8.
const std::u16string kWide = u"Gr\u00fc\u00dfe \u2013 \u6771\u4eac";
// The literal is split after "\xc3\x9f" because a hex escape would otherwise swallow the following
// 'e', itself a hex digit.
const std::string kWideUtf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac";
// Each 16-bit unit goes low byte first after the byte-order mark, and two zero bytes end the
// string. This is fine for kWide, which has no characters needing surrogates.
std::string utf16le(const std::u16string& s) {
    std::string out = "\xFF\xFE";
    for (char16_t c : s) out += {char(c & 0xFF), char(c >> 8)};
    return out + std::string(2, '\0');
}

std::string id3v1(const std::string& title) {
    std::string t = "TAG" + title;
    // The title field is exactly 30 bytes: a longer title is cut and a shorter one padded with
    // zeros.
    t.resize(3 + 30, '\0');
    t += std::string(30 + 30 + 4 + 30, '\0');
    // 3 + 30 + 94 + 1 = 128 bytes, the fixed size of an ID3v1 tag at the end of the file.
    return t + '\xFF';
}

// An APEv2 tag (footer only) with one text item.
std::string ape(const std::string& key, const std::string& value) {
    // An item: value length, flags, the key ended by a zero byte, then the value with no
    // terminator.
    const std::string item = le32(std::uint32_t(value.size())) + le32(0) + key + '\0' + value;
    // The footer is 8 + 4·4 + 8 = 32 bytes. The tag size counts the items plus this footer,
    // followed by version 2000, one item, flags 0 and reserved zeros.
    return item + "APETAGEX" + le32(2000) + le32(std::uint32_t(item.size() + 32)) + le32(1) + le32(0) +
           std::string(8, '\0');
}

// A RIFF chunk, padded to an even size.
std::string chunk(const std::string& id, const std::string& data) {
    std::string c = id + le32(std::uint32_t(data.size())) + data;
    // A 9-byte data part gives an 8 + 9 + 1 = 18-byte chunk, so the next chunk starts on an even
    // offset.
    if (data.size() & 1) c += '\0';
    return c;
}

// A WAV file with extra chunks after its audio, the RIFF size put right.
std::string wavWith(const TempDir& dir, const std::string& extra) {
    const std::string path = dir.file("plain.wav");
    writeWav(path, 8000, 1, 800, tone(440, 8000));
    std::string bytes = readBytes(path) + extra;
    // The RIFF size at offset 4 counts everything after its own 8 bytes, so appended chunks fall
    // inside the declared file.
    bytes.replace(4, 4, le32(std::uint32_t(bytes.size() - 8)));
    return bytes;
}

std::string mp3Audio(const TempDir& dir) {
    const std::string path = dir.file("plain.mp3");
    writeMp3(path, 44100, 1, 44100 / 4, tone(440, 44100));
    return readBytes(path);
}

// Closes the given events with an end-of-track event at delta 0.
std::string midiTrack(const std::string& events) { return smfWithTrack(events + varlen(0) + "\xFF\x2F" + std::string(1, '\0')); }
// A track-name meta event at delta 0 whose length is written as a variable-length number.
std::string nameEvent(const std::string& name) { return varlen(0) + "\xFF\x03" + varlen(std::uint32_t(name.size())) + name; }

TEST(Titles, FromEachKindOfFile) {
    TempDir dir;
    const std::string mp3 = mp3Audio(dir);
    std::string mod;
    // makeMod gives bytes; they are copied into a string for writeBytes.
    for (std::uint8_t b : makeMod(ModSpec{})) mod += char(b);
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"ID3v2, UTF-16 text", "a.mp3", id3v2(1, utf16le(kWide)) + mp3, kWideUtf8},
        {"ID3v2, Latin-1 text", "b.mp3", id3v2(0, "Caf\xe9 Song") + mp3, "Caf\xc3\xa9 Song"},
        {"ID3v1 only", "c.mp3", mp3 + id3v1("Old Tag Title"), "Old Tag Title"},
        {"APE", "d.mp3", mp3 + ape("Title", "Ape Title"), "Ape Title"},
        {"ID3v2 before ID3v1", "e.mp3", id3v2(0, "New") + mp3 + id3v1("Old"), "New"},
        {"blank ID3v2 title, ID3v1 has one", "f.mp3", id3v2(0, "  ") + mp3 + id3v1("Old"), "Old"},
        {"MP3 without tags", "g.mp3", mp3, ""},
        {"WAV with RIFF INFO", "h.wav", wavWith(dir, chunk("LIST", "INFO" + chunk("INAM", std::string("Info Name\0", 10)))), "Info Name"},
        {"WAV with ID3", "i.wav", wavWith(dir, chunk("id3 ", id3v2(1, utf16le(kWide)))), kWideUtf8},
        {"WAV without tags", "j.wav", wavWith(dir, ""), ""},
        {"module", "k.mod", mod, "zet test module"},
        {"MIDI track name", "l.mid", midiTrack(nameEvent("Piano Piece")), "Piano Piece"},
        {"RMI track name", "m.rmi", rmiBytes(midiTrack(nameEvent("Wrapped"))), "Wrapped"},
        {"MIDI without a name", "n.mid", midiBytes(1), ""},
        {"not a sound file", "o.mp3", "plain text, not MPEG audio", ""},
        {"missing file", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with no file name reads missing.mp3, which is never written.
        const std::string path = dir.file(*c.file ? c.file : "missing.mp3");
        if (*c.file) writeBytes(path, c.bytes);
        EXPECT_EQ(readTitle(path), c.title);
    }
}

TEST(Titles, MidiTrackName) {
    const std::string name = nameEvent("Lead");
    // A format 1 file: the conductor track's name counts, a later track's does not.
    const auto format1 = [](const std::string& first, const std::string& second) {
        const auto track = [](const std::string& e) {
            const std::string t = e + varlen(0) + "\xFF\x2F" + std::string(1, '\0');
            return "MTrk" + be32(std::uint32_t(t.size())) + t;
        };
        // The six header bytes say format 1 and match the two tracks appended after them.
        return std::string("MThd") + be32(6) + std::string("\x00\x01\x00\x02\x01\xE0", 6) + track(first) + track(second);
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"after other events", midiTrack(varlen(0) + "\xFF\x51\x03\x07\xA1\x20" + varlen(0) + "\x90\x3C\x64" +
                                         varlen(10) + std::string("\x3C\x00", 2) + nameEvent("Late Name")),
         "Late Name"},  // running status before it
        {"after a SysEx", midiTrack(varlen(0) + "\xF0" + varlen(3) + "\x7E\x7F\xF7" + name), "Lead"},
        {"Latin-1 text", midiTrack(nameEvent("Ch\xe9ri")), "Ch\xc3\xa9ri"},
        {"padded with blanks and NULs", midiTrack(nameEvent(std::string(" Pad \0\0", 7))), "Pad"},
        {"first track of a format 1 file", format1(name, nameEvent("Second")), "Lead"},
        {"only the second track has one", format1("", nameEvent("Second")), ""},
        {"name after the end of track", midiTrack("") + name, ""},
        {"length past the end", smfWithTrack(varlen(0) + "\xFF\x03" + varlen(200) + "short"), ""},
        {"running status with nothing before", smfWithTrack(varlen(0) + "\x3C\x40" + name), ""},
        {"truncated header", std::string("MThd\x00\x00\x00\x06\x00", 9), ""},
        {"RIFF that is not RMID", "RIFF" + le32(4) + "WAVE", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(midiTrackName(c.bytes), c.title);
    }
}

TEST(Titles, DamagedTagsGiveNoTitle) {
    TempDir dir;
    const std::string mp3 = mp3Audio(dir);
    const std::string tag = id3v2(1, utf16le(kWide));
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
    } cases[] = {
        {"ID3v2 size past the end", "a.mp3", "ID3\x03" + std::string("\x00\x00\x7F\x7F\x7F\x7F", 6) + "TIT2"},
        {"frame size past the tag", "b.mp3", "ID3" + std::string("\x03\x00\x00", 3) + syncsafe(14) + "TIT2" + be32(0x7FFFFFF0) + std::string(6, '\0') + mp3},
        {"odd UTF-16 without a terminator", "c.mp3", id3v2(1, "\xFF\xFE\x41") + mp3},
        {"APE footer claiming more than the file", "d.mp3", "APETAGEX" + le32(2000) + le32(0x7FFFFFFF) + le32(1000000) + le32(0) + std::string(8, '\0')},
        {"truncated tag", "e.mp3", tag.substr(0, tag.size() / 2)},
        {"INFO chunk past the end", "f.wav", wavWith(dir, "LIST" + le32(0x7FFFFFF0) + "INFOINAM")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        writeBytes(path, c.bytes);
        const std::string title = readTitle(path);  // no crash; no title from a broken tag
        // Either no title or the one real title these bytes hold is accepted; any other text means
        // bytes were misread.
        EXPECT_TRUE(title.empty() || title == kWideUtf8) << title;
    }
}

// A tag scan reads at most its budget, however large the file: a gigabyte of zeros named
// .mp3 (sparse, so it costs no disk) gives no title after reading no more than the cap.
TEST(Titles, ScansReadACappedAmount) {
    TempDir dir;
    const std::string path = dir.file("zeros.mp3");
    writeBytes(path, "");
    // Extending with truncate makes a 1 GiB sparse file of zeros without writing them.
    ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    zet::tags::FdStream stream(fd, path, 1000);
    // With a budget of 1000, the first 600-byte block is whole, the second gets the remaining 400,
    // and the third gets nothing.
    EXPECT_EQ(stream.readBlock(600).size(), 600u);
    EXPECT_EQ(stream.readBlock(600).size(), 400u) << "the budget ends the reads";
    EXPECT_EQ(stream.readBlock(600).size(), 0u);
    ::close(fd);
    EXPECT_EQ(readTitle(path), "");
    // Special files never reach TagLib.
    const std::string fifo = dir.file("fifo.mp3"), zero = dir.file("zero.mp3");
    // A FIFO with no writer would block a plain open for reading, and /dev/zero never ends, so
    // both must give no title without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    EXPECT_EQ(readTitle(fifo), "");
    EXPECT_EQ(readTitle(zero), "");
}

}  // namespace

// An ID3v2.3 tag holding APIC frames: (picture type, MIME type, bytes) each.
std::string id3Pictures(const std::vector<std::tuple<char, std::string, std::string>>& pictures) {
    std::string frames;
    for (const auto& [type, mime, bytes] : pictures) {
        // Text encoding 0, the MIME type ended by a zero byte, the picture type byte, an empty
        // description ended by a zero byte, then the picture bytes.
        const std::string body = std::string(1, '\0') + mime + '\0' + type + std::string(1, '\0') + bytes;
        frames += "APIC" + be32(std::uint32_t(body.size())) + std::string(2, '\0') + body;
    }
    return "ID3" + std::string("\x03\x00\x00", 3) + syncsafe(std::uint32_t(frames.size())) + frames;
}

// The picture for the desktop's media controls: the front cover when the file says which.
TEST(CoverArt, FrontCoverFirst) {
    TempDir dir;
    const std::string mp3 = mp3Audio(dir);
    const struct {
        const char* name;
        std::string bytes;
        std::string picture, mime;
    } cases[] = {
        {"one picture", id3Pictures({{'\x03', "image/png", "PNGDATA"}}) + mp3, "PNGDATA", "image/png"},
        {"the front cover over another picture",
         id3Pictures({{'\x08', "image/jpeg", "ARTIST"}, {'\x03', "image/jpeg", "FRONT"}}) + mp3, "FRONT", "image/jpeg"},
        {"no front cover: the first", id3Pictures({{'\x04', "image/jpeg", "BACK"}, {'\x08', "image/jpeg", "ARTIST"}}) + mp3,
         "BACK", "image/jpeg"},
        {"no picture", id3v2(0, "Title") + mp3, "", ""},
        {"not a sound file", "plain text", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file.
        const std::string path = dir.file("art.mp3");
        writeBytes(path, c.bytes);
        // A fresh string per case, so a MIME type cannot carry over from an earlier case.
        std::string mime;
        EXPECT_EQ(zet::tags::readCoverArt(path, mime), c.picture);
        EXPECT_EQ(mime, c.mime);
    }
    // Reused for both calls below, which check only the returned picture bytes.
    std::string mime;
    EXPECT_EQ(zet::tags::readCoverArt("/dev/zero", mime), "");
    EXPECT_EQ(zet::tags::readCoverArt(dir.file("missing.mp3"), mime), "");
}
