// What the player and its libxmp helper process (zet-xmp) say to each other over the one
// socket between them: fixed-size requests and replies in the machine's own byte order
// (both ends are built together and run on the same machine).
//
// One request at a time gets one reply, in order; the player may send the next read
// before it needs its reply (the helper renders ahead meanwhile).
#pragma once

#include <cstdint>

namespace zet::modplug::xmpwire {

enum Op : std::uint32_t {
    kLoad = 1,    // arg: 1 to loop; size: bytes of the file, which follow the request
    kRead = 2,    // arg: output rate in Hz; size: frames wanted
    kSeek = 3,    // seconds: where to go
    kUnload = 4,  // forget the module; the helper then waits for the next load
};

struct Request {
    std::uint32_t op = 0;
    std::uint32_t arg = 0;
    std::uint64_t size = 0;
    double seconds = 0.0;
};

// Why a load was refused (LoadReply::refusal).
enum Refusal : std::int32_t {
    kNotAModule = 0,
    kNoNotes = 1,  // libxmp loads it, but no pattern it plays holds a note
};

// kLoad's answer; `titleBytes` of UTF-8 title follow it.
struct LoadReply {
    std::int32_t ok = 0;
    std::uint32_t titleBytes = 0;
    double durationSeconds = 0.0;
    std::int32_t refusal = kNotAModule;  // when ok is 0
};

// kRead's answer; `frames` interleaved stereo float frames follow it. Fewer than asked only
// at the end of the module.
struct ReadReply {
    std::uint64_t frames = 0;
};

// kSeek's and kUnload's answer (`seconds`: where the seek landed).
struct Reply {
    std::int32_t ok = 0;
    double seconds = 0.0;
};

// No module comes near this; the helper refuses a larger load or read at once.
constexpr std::uint64_t kMaxModuleBytes = 256u * 1024u * 1024u;
constexpr std::uint64_t kMaxReadFrames = 1u << 16;

}  // namespace zet::modplug::xmpwire
