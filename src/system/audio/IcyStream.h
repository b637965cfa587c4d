// The ICY (Shoutcast/Icecast) interleave of an internet radio stream: after every
// `icy-metaint` bytes of sound the server puts one length byte L and 16 * L bytes of
// metadata ("StreamTitle='Artist - Song';StreamUrl='...';", padded with NULs). IcyStream
// takes the bytes as they come, in pieces of any size, and hands back the sound bytes alone;
// the last StreamTitle it found is kept, as UTF-8 (a block that is not UTF-8 is read as
// Windows-1252, as the servers' older sources write it).
//
// Threads: none of its own; one thread at a time (the stream decoder's worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zet::audio {

// The title a metadata block carries: nullopt when the block names none (then the title
// stays as it was); "" when it names an empty one. Control characters are left out, runs of
// spaces kept, at most kMaxTitleChars characters.
std::optional<std::string> icyStreamTitle(std::string_view block);
inline constexpr std::size_t kMaxTitleChars = 300;

// Bytes as UTF-8: as they are when they are valid UTF-8, else each byte as Windows-1252
// (the five bytes it leaves undefined are dropped).
std::string utf8OrWindows1252(std::string_view bytes);

class IcyStream {
public:
    // 0: the stream has no interleaved metadata; every byte is sound.
    explicit IcyStream(std::size_t metaInterval) : interval_(metaInterval), soundLeft_(metaInterval) {}

    // Takes `n` bytes of the stream from `in`, moves its sound bytes to the front of `in` and
    // returns how many there are (in place, never more than `n`).
    std::size_t take(std::uint8_t* in, std::size_t n);

    // The last title a block carried, and a number that grows each time a block carries one
    // that differs from it.
    const std::string& title() const { return title_; }
    std::uint64_t titleSerial() const { return titleSerial_; }
    // Blocks taken whole (for tests and the fuzz target).
    std::uint64_t blocks() const { return blocks_; }

private:
    void blockDone();

    const std::size_t interval_;
    std::size_t soundLeft_;      // sound bytes before the next length byte
    std::size_t metaLeft_ = 0;   // metadata bytes of the current block still to come
    bool inMeta_ = false;        // between a non-zero length byte and its block's end
    std::string block_;          // the block so far
    std::string title_;
    std::uint64_t titleSerial_ = 0;
    std::uint64_t blocks_ = 0;
};

}  // namespace zet::audio
