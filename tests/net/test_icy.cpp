// The ICY interleave of internet radio: sound bytes come out alone, whatever the pieces the
// network hands over; the titles of the metadata blocks, whatever is in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IcyStream.h"

namespace {

using zet::audio::IcyStream;

// Builds one ICY metadata block: a length byte counting 16-byte units, the text, then NUL padding
// up to that size. For example, the 18-byte "StreamTitle='One';" gives n = (18 + 15) / 16 = 2, so
// the block is 1 + 32 = 33 bytes with 14 NULs. The count must fit in one byte, so text can be at
// most 255 * 16 = 4080 bytes; the 4000-byte case gives n = 250.
std::string block(const std::string& text) {
    const std::size_t n = (text.size() + 15) / 16;
    std::string b(1, static_cast<char>(n));
    b += text;
    b.resize(1 + 16 * n, '\0');
    return b;
}

// A stream of `intervals` intervals of `interval` sound bytes (counting up, mod 251), each
// followed by the block `blocks[i]` ("" for an empty one).
struct Built {
    // `wire` is what the network carries; `sound` is the interval bytes alone, which the reader
    // must give back exactly.
    std::string wire, sound;
};
Built build(std::size_t interval, const std::vector<std::string>& blocks) {
    Built b;
    // The byte values keep changing, so a dropped, doubled or shifted sound byte shows up as a
    // difference in `sound`.
    std::uint8_t next = 0;
    for (const std::string& meta : blocks) {
        for (std::size_t i = 0; i < interval; ++i) {
            const char c = static_cast<char>(next++ % 251);
            b.wire += c;
            b.sound += c;
        }
        // An empty entry becomes a single zero length byte: a block with no text, which the tests
        // below do not count in `blocks()`.
        b.wire += meta.empty() ? std::string(1, '\0') : block(meta);
    }
    return b;
}

// Feeds `wire` in pieces of `piece` bytes; returns the sound bytes.
std::string run(IcyStream& icy, const std::string& wire, std::size_t piece) {
    std::string out;
    // The last piece may be shorter, because `substr` stops at the end of `wire`.
    for (std::size_t at = 0; at < wire.size(); at += piece) {
        std::string chunk = wire.substr(at, piece);
        // `take` works on the piece in place and returns how many sound bytes it left at the
        // front; only those are kept.
        const std::size_t n = icy.take(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size());
        out.append(chunk, 0, n);
    }
    return out;
}

// The sizes cut the stream in every way: a byte at a time, across length bytes and block text,
// exactly at the 100-byte interval, one past it, and in one go. The 4000-byte block also spans
// many pieces.
TEST(IcyStream, SoundComesOutAloneAndTitlesAreKeptWhateverThePieces) {
    const std::vector<std::string> blocks = {"StreamTitle='One';", "", "StreamTitle='Two';StreamUrl='x';", "",
                                             "StreamUrl='only';", std::string(4000, 'z')};
    // Six intervals of 100 bytes, so 600 sound bytes are expected.
    const Built b = build(100, blocks);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{101},
                                    std::size_t{4096}, b.wire.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // A fresh reader for each piece size, because the reader keeps its place in the interleave
        // from one `take` to the next.
        IcyStream icy(100);
        EXPECT_EQ(run(icy, b.wire, piece), b.sound);
        // The blocks after "Two" carry only a URL, only padding text, or nothing, so the last
        // title stays.
        EXPECT_EQ(icy.title(), "Two");
        EXPECT_EQ(icy.titleSerial(), 2u);  // One, then Two; blocks without a title change nothing
        EXPECT_EQ(icy.blocks(), 4u);       // the four non-empty blocks
    }
}

TEST(IcyStream, WithoutAnIntervalEveryByteIsSound) {
    // An interval of 0 means there is no interleave, so a buffer shaped exactly like a block must
    // come back whole and unchanged.
    IcyStream icy(0);
    std::string wire = block("StreamTitle='not metadata';");
    const std::string copy = wire;
    EXPECT_EQ(icy.take(reinterpret_cast<std::uint8_t*>(wire.data()), wire.size()), copy.size());
    EXPECT_EQ(wire, copy);
    EXPECT_EQ(icy.titleSerial(), 0u);
}

TEST(IcyStream, ABlockCutShortByTheEndOfTheStreamSetsNoTitle) {
    Built b = build(50, {"StreamTitle='Whole';", "StreamTitle='Cut short';"});
    // The second block is 24 text bytes in 33 bytes, so dropping 5 removes only padding; the block
    // is still unfinished, so its title must not be taken.
    b.wire.resize(b.wire.size() - 5);
    IcyStream icy(50);
    // All 100 sound bytes of both intervals still come out, because the cut falls inside the
    // block.
    EXPECT_EQ(run(icy, b.wire, 13), b.sound);
    EXPECT_EQ(icy.title(), "Whole");
}

TEST(IcyStreamTitle, WhatABlockSays) {
    struct Case {
        const char* name;
        std::string block;
        // `nullopt` means the block has no StreamTitle key at all, which is kept apart from a
        // title that is present but empty.
        std::optional<std::string> title;
    };
    const std::string cp1252 = "StreamTitle='Caf\xE9 \x93quoted\x94 \x80 \x81';";  // é, curly quotes, euro, undefined
    const std::vector<Case> cases = {
        {"plain", "StreamTitle='Artist - Song';StreamUrl='http://x';", "Artist - Song"},
        {"quotes inside", "StreamTitle='Rock 'n' Roll';", "Rock 'n' Roll"},
        {"NUL padding", std::string("StreamTitle='A';\0\0\0\0", 20), "A"},
        {"empty title", "StreamTitle='';", ""},
        {"spaces only", "StreamTitle='   ';", ""},
        {"no title key", "StreamUrl='http://x';", std::nullopt},
        {"cut before the end quote", "StreamTitle='Half a tit", "Half a tit"},
        {"UTF-8 kept", "StreamTitle='Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga';", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga"},
        {"Windows-1252 read as such", cp1252, "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC "},
        {"controls left out", "StreamTitle='A\x01\tB\x1b[31mC\x7f';", "AB[31mC"},
        {"overlong UTF-8 is not UTF-8", "StreamTitle='\xC0\xAF';", "\xC3\x80\xC2\xAF"},
        {"huge: cut to the most shown", "StreamTitle='" + std::string(4000, 'x') + "';",
         std::string(zet::audio::kMaxTitleChars, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser works on a block's text alone, without the length byte.
        auto got = zet::audio::icyStreamTitle(c.block);
        // Trailing spaces say nothing either.
        if (c.title && !c.title->empty() && c.title->back() == ' ') {
            // Only one space is dropped, which covers the one case whose expected title ends in a
            // space.
            std::string want = *c.title;
            want.pop_back();
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(got, c.title);
        }
    }
}

}  // namespace
