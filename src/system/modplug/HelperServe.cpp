/*
 * Serves the helper's side of the socket protocol with the player for files that are not modules.
 * Each exchange starts with a fixed-size request read by receiveRequest, which may carry a
 * descriptor. sampled and stream then map a shared frame area sent in a second request and loop:
 * they decode into one of its slots and answer with a fixed header. describe and midi answer once.
 * Every answer is a fixed header whose byte counts announce the texts written after it, in that
 * order; each text is clipped before its count is set.
 */
#include "HelperServe.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "EngineChoice.h"
#include "LazyLibs.h"
#include "Metadata.h"
#include "MidiFile.h"
#include "MpegIndex.h"
#include "ModuleEngine.h"
#include "RegularFile.h"
#include "SampledBase.h"
#include "SampledDecoder.h"
#include "SoundKinds.h"
#include "StreamDecoder.h"
#include "Titles.h"
#include "XmpProtocol.h"

namespace zet::modplug::serve {
namespace {

namespace wire = xmpwire;

// Each present value sets its bit in `known` and is copied to the same index of `gains` (track
// gain, track peak, album gain, album peak); an absent one leaves both untouched.
void putGains(const tags::ReplayGainTags& g, std::uint32_t& known, double (&gains)[4]) {
    const std::optional<double>* fields[4] = {&g.trackGainDb, &g.trackPeak, &g.albumGainDb, &g.albumPeak};
    const std::uint32_t bits[4] = {wire::kTrackGain, wire::kTrackPeak, wire::kAlbumGain, wire::kAlbumPeak};
    for (int i = 0; i < 4; ++i)
        if (fields[i]->has_value()) {
            known |= bits[i];
            gains[i] = **fields[i];
        }
}

// Writes the bytes only, with no length or terminator: the receiver knows the length from the
// header sent before.
bool sendText(const std::string& text) { return writeAll(text.data(), text.size()); }

// Cuts to at most `most` bytes, e.g. a 300-byte text with `most` 256 keeps its first 256.
std::string clip(std::string text, std::size_t most) {
    if (text.size() > most) text.resize(most);
    return text;
}

// The whole file behind `fd`, up to `most` bytes; empty when it cannot be read.
std::vector<unsigned char> readWhole(int fd, std::uint64_t most) {
    // A size of zero, a failed size (negative) and one over `most` all give the same empty result.
    const std::int64_t size = files::fileSize(fd);
    if (size <= 0 || static_cast<std::uint64_t>(size) > most) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        // pread at offset `have` leaves the descriptor's position alone; a return of 0 before the
        // end (the file shrank) discards everything.
        const ssize_t got = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        have += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string moduleTitle(int fd) {
    // A larger file gives an empty title without being read.
    constexpr std::uint64_t kMaxBytes = 64u << 20;  // no module worth a title is larger
    const std::vector<unsigned char> bytes = readWhole(fd, kMaxBytes);
    if (bytes.empty()) return {};
    std::string why;
    // Any failure reason is dropped: a file that does not load simply has no title.
    auto engine = loadModuleHere(bytes.data(), bytes.size(), false, EngineSet::any, &why);
    return engine ? engine->title() : std::string();
}

std::string midiTitle(int fd) {
    // The name is one of the first events; 64 KiB holds any real first track's start.
    std::string head(64 * 1024, '\0');
    std::size_t have = 0;
    while (have < head.size()) {
        const ssize_t got = ::pread(fd, head.data() + have, head.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        // A short file or a failed read keeps what came so far; the name is looked for in that
        // prefix.
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    head.resize(have);
    return tags::midiTrackName(head);
}

}  // namespace

// recv returning 0 means the player closed its end; both that and an error give false, while a
// short read just continues.
bool readAll(void* to, std::size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::recv(kSocket, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(const void* from, std::size_t n) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE
        // ending the helper.
        const ssize_t put = ::send(kSocket, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool receiveRequest(void* request, std::size_t size, int& fd) {
    fd = -1;
    // Room for exactly one descriptor; a descriptor is taken only from a control message of
    // exactly that size.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{request, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec as it arrives.
        got = ::recvmsg(kSocket, &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    const auto rest = static_cast<std::size_t>(got);
    // recvmsg may deliver fewer bytes than the request; the rest comes through readAll without
    // ancillary data, e.g. size 24 and got 10 reads 14 more.
    return rest == size || readAll(static_cast<char*>(request) + rest, size - rest);
}

void prepareLibraries(bool ffmpeg) {
    // No thread may start here (MPEG frame scans run on threads in the player's own tests):
    // seeks in MPEG files go through libmpg123's own index.
    audio::mpeg::setScansAllowed(false);
    // Called only so FFmpeg loads now, while files can still be opened.
    if (ffmpeg)
        (void)audio::ffmpegApi();
    else
        audio::refuseFfmpegLoading();
}

namespace {

// The frames go into memory shared with the player, of the one size agreed; null when it
// did not come as agreed.
float* receiveSharedFrames() {
    wire::Request share;
    int memory = -1;
    // The descriptor must come with a kShareFrames request and have exactly the agreed size; on
    // every path it is closed here, and the mapping outlives the close.
    if (!receiveRequest(&share, sizeof share, memory) || share.op != wire::kShareFrames || memory < 0 ||
        files::fileSize(memory) != static_cast<std::int64_t>(wire::kSharedFramesBytes)) {
        if (memory >= 0) ::close(memory);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, wire::kSharedFramesBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    ::close(memory);
    return mapped == MAP_FAILED ? nullptr : static_cast<float*>(mapped);
}

// Slots lie end to end, each kSlotFrames stereo frames of two floats, so slot 1 starts kSlotFrames
// * 2 floats in; callers check `slot` < kSlots first.
float* slotOf(float* slots, std::uint32_t slot) { return slots + slot * wire::kSlotFrames * 2; }

}  // namespace

void sampled(int fd, const std::string& name) {
    float* const slots = receiveSharedFrames();
    // The descriptor is still raw here, so it is closed by hand; after this UniqueFd owns it.
    if (!slots) {
        ::close(fd);
        return;
    }
    std::string why;
    std::unique_ptr<audio::SampledDecoder> decoder = audio::openSampledSource(files::UniqueFd(fd), name, &why);
    wire::SampledReply reply;
    if (decoder) {
        reply.ok = 1;
        reply.rate = decoder->fileRate();
        reply.lengthMs = decoder->lengthMs();
        reply.flags = decoder->loudFoldDown() ? wire::kLoudFoldDown : 0u;
        putGains(decoder->gainTags(), reply.gainsKnown, reply.gains);
    } else {
        if (audio::ffmpegWanted()) reply.flags |= wire::kNeedsFfmpeg;
        why = clip(why.empty() ? "not a sound file it can play" : why, wire::kMaxTextBytes);
        reply.reasonBytes = static_cast<std::uint32_t>(why.size());
    }
    // The reason text follows only a failed open, which then ends the session after that single
    // answer.
    if (!writeAll(&reply, sizeof reply) || !sendText(decoder ? std::string() : why) || !decoder) return;

    for (;;) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return;
        if (req.op == wire::kReadFrames) {
            if (req.arg >= wire::kSlots) return;
            float* slot = slotOf(slots, req.arg);
            // Capped at kSlotFrames so a request can never write past its slot.
            const auto want = static_cast<std::size_t>(std::min(req.size, wire::kSlotFrames));
            std::size_t got = 0;
            // Keeps reading until the slot is full or the decoder gives nothing; fewer frames than
            // asked tells the player the source ended.
            while (got < want) {
                const std::size_t n = decoder->readSource(slot + 2 * got, want - got);
                if (n == 0) break;
                got += n;
            }
            const wire::FramesReply head{got, decoder->lengthMs()};
            if (!writeAll(&head, sizeof head)) return;
        } else if (req.op == wire::kSeekFrame) {
            // A target above kMaxFrames is refused without reaching the decoder, and only then
            // narrowed to a signed count.
            const bool ok = req.size <= static_cast<std::uint64_t>(audio::kMaxFrames) &&
                            decoder->seekSource(static_cast<std::int64_t>(req.size));
            const wire::Reply r{ok ? 1 : 0, 0.0};
            if (!writeAll(&r, sizeof r)) return;
        } else {
            // Any other request ends the session.
            return;
        }
    }
}

void stream(int fd, std::uint64_t metaInterval, int outRate, const std::string& contentType) {
    float* const slots = receiveSharedFrames();
    if (!slots) {
        ::close(fd);
        return;
    }
    // Shared with the decoder, which records its stage, station, title and problem in it for the
    // replies below.
    auto news = std::make_shared<audio::StreamNews>();
    std::string why;
    std::unique_ptr<audio::Decoder> decoder =
        audio::openStream(files::UniqueFd(fd), static_cast<std::size_t>(metaInterval), contentType, outRate, news, &why);
    if (decoder && !decoder->prepare()) decoder.reset();  // it says the sound starts
    wire::SampledReply reply;
    reply.ok = decoder ? 1 : 0;
    // The rate is always `outRate`: stream frames come already at the player's rate.
    reply.rate = outRate;
    if (!decoder) why = clip(why.empty() ? "no sound the player can decode" : why, wire::kMaxTextBytes);
    reply.reasonBytes = decoder ? 0u : static_cast<std::uint32_t>(why.size());
    if (!writeAll(&reply, sizeof reply) || !sendText(decoder ? std::string() : why) || !decoder) return;
    // Serial of the news last sent; texts go out only when the serial has moved, e.g. serial 3
    // after 2 sends them and sets this to 3, and the next reply at 3 sends empty texts.
    std::uint64_t told = 0;
    for (;;) {
        wire::Request req;
        if (!readAll(&req, sizeof req) || req.op != wire::kReadFrames || req.arg >= wire::kSlots) return;
        const auto want = static_cast<std::size_t>(std::min(req.size, wire::kSlotFrames));
        // A request for zero frames decodes nothing but still reports the news.
        const std::size_t got = want > 0 ? decoder->read(slotOf(slots, req.arg), want) : 0;
        const audio::StreamNews::View v = news->view();
        wire::StreamFramesReply head;
        head.frames = got;
        head.stage = static_cast<std::uint32_t>(v.stage);
        head.changed = v.serial != told ? 1u : 0u;
        std::string station, title, problem;
        if (head.changed) {
            told = v.serial;
            station = clip(v.station, wire::kMaxTextBytes);
            title = clip(v.title, wire::kMaxTextBytes);
            problem = clip(v.problem, wire::kMaxTextBytes);
        }
        head.stationBytes = static_cast<std::uint32_t>(station.size());
        head.titleBytes = static_cast<std::uint32_t>(title.size());
        head.problemBytes = static_cast<std::uint32_t>(problem.size());
        if (!writeAll(&head, sizeof head) || !sendText(station) || !sendText(title) || !sendText(problem)) return;
    }
}

void describe(int fd, const std::string& name, std::uint32_t arg) {
    // Owns the descriptor while the readers below use its raw number.
    const files::UniqueFd file(fd);
    tags::Metadata m;
    std::string picture, mime;
    switch (kinds::engineOf(name)) {
        case kinds::Engine::Module: m.title = moduleTitle(fd); break;
        case kinds::Engine::Midi: m.title = midiTitle(fd); break;
        case kinds::Engine::Sampled:
            m = tags::readMetadata(fd, name);
            if (arg & wire::kWithPicture) picture = tags::readCoverArt(fd, name, mime);
            break;
        // Other kinds still get an answer, with empty texts and no gains.
        default: break;
    }
    // Only the title is converted and trimmed; every text is then clipped.
    m.title = clip(tags::trimTitle(tags::toUtf8(m.title)), wire::kMaxTextBytes);
    m.artist = clip(m.artist, wire::kMaxTextBytes);
    m.album = clip(m.album, wire::kMaxTextBytes);
    mime = clip(mime, wire::kMaxTextBytes);
    // A picture over the limit is dropped whole rather than cut, while its type is still sent.
    if (picture.size() > wire::kMaxPictureBytes) picture.clear();
    wire::DescribeReply reply;
    reply.titleBytes = static_cast<std::uint32_t>(m.title.size());
    reply.artistBytes = static_cast<std::uint32_t>(m.artist.size());
    reply.albumBytes = static_cast<std::uint32_t>(m.album.size());
    reply.mimeBytes = static_cast<std::uint32_t>(mime.size());
    reply.pictureBytes = picture.size();
    putGains(m.replayGain, reply.gainsKnown, reply.gains);
    (void)(writeAll(&reply, sizeof reply) && sendText(m.title) && sendText(m.artist) && sendText(m.album) &&
           sendText(mime) && sendText(picture));
}

void midi(int fd) {
    const files::UniqueFd file(fd);
    wire::MidiReply reply;
    std::string song, why;
    const std::int64_t size = files::fileSize(fd);
    // Checked before reading so an oversized file gets its own reason; a failed size falls through
    // and gives "it cannot be read".
    if (size > static_cast<std::int64_t>(wire::kMaxMidiBytes)) {
        why = "it is too large for a MIDI file";
    } else {
        const std::vector<unsigned char> bytes = readWhole(fd, wire::kMaxMidiBytes);
        const auto parsed = audio::MidiFile::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (parsed) song = parsed->canonical();
        // A rewritten song over the limit counts as unplayable.
        if (song.size() > wire::kMaxMidiBytes) song.clear();
        if (song.empty()) why = bytes.empty() ? "it cannot be read" : "not a MIDI file it can play";
    }
    // Success is a non-empty song; on failure the reason text alone follows the header, and both
    // texts are written reason first.
    reply.ok = song.empty() ? 0 : 1;
    reply.bytes = song.size();
    reply.reasonBytes = static_cast<std::uint32_t>(why.size());
    (void)(writeAll(&reply, sizeof reply) && sendText(why) && sendText(song));
}

}  // namespace zet::modplug::serve
