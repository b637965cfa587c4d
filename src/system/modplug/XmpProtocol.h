// What the player and its module helper process (zet-xmp: libopenmpt and libxmp, confined)
// say to each other over the one socket between them: fixed-size requests and replies in the
// machine's own byte order (both ends are built together and run on the same machine).
//
// The helper speaks first (Hello, once its sandbox is in place). Then one load, which brings
// the file's descriptor with it (SCM_RIGHTS); then reads and seeks until the player kills it.
// One request at a time gets one reply, in order; the player may send the next read before
// it needs its reply (the helper renders ahead meanwhile).
#pragma once

#include <cstdint>

namespace zet::modplug::xmpwire {

enum Op : std::uint32_t {
    kLoad = 1,  // arg: kLoop | engines; the file's descriptor comes with the request
    kRead = 2,  // arg: output rate in Hz; size: frames wanted
    kSeek = 3,  // seconds: where to go
    // A sampled file (every kind but modules and MIDI): the descriptor comes with the
    // request, `size` bytes of its name (for the extension) follow it. Then kReadFrames and
    // kSeekFrame until the player kills the helper.
    kOpenSampled = 4,
    // arg: the slot of the shared frames (kShareFrames) to write them into; size: frames
    // wanted, at the file's rate, at most kSlotFrames.
    kReadFrames = 5,
    kSeekFrame = 6,   // size: the file frame to go to
    // What a file says about itself (any kind): the descriptor comes with the request and
    // `size` bytes of its name follow; arg: kWithPicture for its picture too. One answer,
    // then the helper is done.
    kDescribe = 7,
    // A MIDI file's song, read, checked and written anew here (the player synthesises it):
    // the descriptor comes with the request.
    kReadMidi = 8,
    // Sent right after kOpenSampled's name, with a memory file of kSlots * kSlotFrames
    // stereo float frames attached: the helper writes the frames of each read there.
    kShareFrames = 9,
    // An internet radio stream: the descriptor the transport fills comes with the request;
    // arg: the output rate; size: the ICY metadata interval (0: none); `seconds` unused;
    // then kMaxNameBytes at most of the server's Content-Type (Request::size of a second
    // request, kStreamType, says how many), then kShareFrames. Reads as kReadFrames, at the
    // output rate; their answers are StreamFramesReply.
    kOpenStream = 10,
    kStreamType = 11,
};
constexpr std::uint32_t kSlots = 2;
constexpr std::uint64_t kSlotFrames = 32768;
constexpr std::uint64_t kSharedFramesBytes = kSlots * kSlotFrames * 2 * sizeof(float);
constexpr std::uint32_t kWithPicture = 1;
constexpr std::uint32_t kMaxNameBytes = 4096;

// kLoad's arg.
constexpr std::uint32_t kLoop = 1;
enum Engines : std::uint32_t {
    kAnyEngine = 0,          // as the player chooses: libopenmpt first, libxmp for the rest
    kOpenMptOnly = 1u << 8,  // after libxmp crashed on the file in another helper
    kXmpOnly = 2u << 8,
};
constexpr std::uint32_t kEnginesMask = 3u << 8;

struct Request {
    std::uint32_t op = 0;
    std::uint32_t arg = 0;
    std::uint64_t size = 0;
    double seconds = 0.0;
};

constexpr std::uint32_t kHelloMagic = 0x7a657431;  // "zet1"
// Where setting up the sandbox failed (Hello::failedStep); 0: it is in place.
enum SandboxStep : std::int32_t {
    kSandboxed = 0,
    kLimits = 1,
    kDescriptors = 2,
    kNoNewPrivileges = 3,
    kSyscallFilter = 4,
};

// The helper's first words. When failedStep is not kSandboxed, the helper exits after it.
struct Hello {
    std::uint32_t magic = kHelloMagic;
    std::int32_t failedStep = kSandboxed;
};

// Why a load was refused (LoadReply::refusal).
enum Refusal : std::int32_t {
    kNotAModule = 0,
    kNoNotes = 1,     // a library loads it, but no pattern it plays holds a note
    kUnreadable = 2,  // the descriptor did not come, is not a regular file, or reads short
    kTooLarge = 3,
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

// kSeek's answer (`seconds`: where the seek landed).
struct Reply {
    std::int32_t ok = 0;
    double seconds = 0.0;
};

// kOpenSampled's answer; `reasonBytes` of UTF-8 text follow it (why not, when ok is 0).
struct SampledReply {
    std::int32_t ok = 0;
    std::int32_t rate = 0;            // the file's frames per second
    std::int64_t lengthMs = 0;        // as best known now
    std::uint32_t flags = 0;          // kLoudFoldDown
    std::uint32_t reasonBytes = 0;
    std::uint32_t gainsKnown = 0;     // bits: kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak
    std::uint32_t pad = 0;
    double gains[4] = {0, 0, 0, 0};   // track gain dB, track peak, album gain dB, album peak
};
constexpr std::uint32_t kLoudFoldDown = 1;
// Refused by a plain helper only because the file needs FFmpeg (HelperProcess.h's flavours).
constexpr std::uint32_t kNeedsFfmpeg = 2;
constexpr std::uint32_t kTrackGain = 1, kTrackPeak = 2, kAlbumGain = 4, kAlbumPeak = 8;

// kReadFrames' answer; `frames` interleaved stereo float frames at the file's rate are in
// the slot asked for. Fewer than asked only at the end.
struct FramesReply {
    std::uint64_t frames = 0;
    std::int64_t lengthMs = 0;  // the length as best known now (an MPEG file learns it)
};

// kReadFrames' answer for a stream: what its news says now, the texts (when `changed`)
// following the header in the order of their sizes.
struct StreamFramesReply {
    std::uint64_t frames = 0;
    std::uint32_t changed = 0;  // the news changed since the last answer
    std::uint32_t stage = 0;    // StreamNews::Stage
    std::uint32_t stationBytes = 0, titleBytes = 0, problemBytes = 0;
    std::uint32_t pad = 0;
};

// kDescribe's answer: text fields (UTF-8) and the picture, in this order, follow it.
struct DescribeReply {
    std::uint32_t titleBytes = 0, artistBytes = 0, albumBytes = 0, mimeBytes = 0;
    std::uint64_t pictureBytes = 0;
    std::uint32_t gainsKnown = 0;
    std::uint32_t pad = 0;
    double gains[4] = {0, 0, 0, 0};
};
constexpr std::uint32_t kMaxTextBytes = 4096;
constexpr std::uint64_t kMaxPictureBytes = 16u << 20;

// kReadMidi's answer: `reasonBytes` of text (why not, when ok is 0), then `bytes` of the
// song written anew (MidiFile::canonical).
struct MidiReply {
    std::int32_t ok = 0;
    std::uint32_t reasonBytes = 0;
    std::uint64_t bytes = 0;
};
constexpr std::uint64_t kMaxMidiBytes = 64u << 20;

// No module comes near this; the helper refuses a larger file or read at once.
constexpr std::uint64_t kMaxModuleBytes = 256u * 1024u * 1024u;
constexpr std::uint64_t kMaxReadFrames = 1u << 16;
constexpr std::uint32_t kMaxTitleBytes = 4096;

}  // namespace zet::modplug::xmpwire
