/*
 * Opens sampled files, reads their tags and reads MIDI files, each in a separate helper process
 * talked to over a socket, and checks every reply before its counts are used. openSampledInHelper
 * picks a plain or FFmpeg helper by the file's kind, and retries in an FFmpeg helper when a plain
 * one refuses the file and flags that FFmpeg is needed. openInFlavour sends the file descriptor
 * and name, then a memfd that both sides map, and waits for a SampledReply. On success
 * SampledChildDecoder owns the child and the read-only mapping: it keeps up to kSlots reads in
 * flight, each answered by a header while the frames sit in that read's slot of the shared memory.
 * describeFile and readMidiInHelper make one bounded request each and pass the helper to
 * helper::finish afterwards.
 */
#include "SampledChild.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "HelperProcess.h"
#include "SampledBase.h"
#include "SoundKinds.h"
#include "XmpProtocol.h"

namespace zet::modplug {
namespace {

namespace wire = xmpwire;
using helper::Child;
using helper::Clock;
using helper::Io;
using helper::Watch;

// CPU seconds a helper may spend opening a file (a real one takes milliseconds), and the
// wall-clock limits around it, as for modules (XmpChild.cpp).
constexpr double kOpenCpuSeconds = 4.0;
constexpr auto kOpenQuietFor = std::chrono::seconds(4);
constexpr auto kOpenWithin = std::chrono::seconds(30);
// Wall-clock limit of a whole describeFile exchange, shorter than the kOpenWithin that bounds an
// open or a MIDI read.
constexpr auto kDescribeWithin = std::chrono::seconds(10);
// A reply must come within this of asking for it while the track plays (the track's ring
// holds more than this when its worker asks for more); a seek within kSeekWithin.
constexpr auto kAnswerWithin = std::chrono::milliseconds(400);
// The least a receive waits from now. A reply asked for long ago (say the worker came back late)
// still gets this long rather than an already passed deadline.
constexpr auto kAnswerGrace = std::chrono::milliseconds(200);
constexpr auto kSeekWithin = std::chrono::seconds(3);
// CPU seconds granted beyond what the helper has used so far; receive() moves the limit on once
// usage comes within half of this.
constexpr double kPlayCpuAhead = 30.0;
// Frames one read asks for: the first after a start or a seek few, so that the first frame
// comes at once; the rest a slot's worth (about 0.7 s at 44.1 kHz), so that a playing track
// costs the helper and the worker about one wakeup a second. Each read on its way has a slot
// of the frames shared with the helper.
constexpr std::size_t kFirstAskFrames = 4096;
constexpr std::size_t kAskFrames = wire::kSlotFrames;
// One read in flight per shared slot: read number k writes into slot k % kReadsAhead.
constexpr int kReadsAhead = static_cast<int>(wire::kSlots);
// No length beyond this is believed (some days of sound).
constexpr std::int64_t kMaxLengthMs = std::int64_t{1} << 40;

// A Watch with only a deadline and the child's pid, with no CPU budget, quiet limit or cancel
// flag.
Watch within(const Child& c, Clock::duration d) { return Watch{Clock::now() + d, c.pid}; }

// Gains sent by the helper, each only when it is a number in a sane range.
tags::ReplayGainTags gainsFrom(std::uint32_t known, const double (&g)[4]) {
    // `known` is a bit mask from the helper, and each of the four values is taken only when its
    // bit is set and it lies in range. For example, a track gain of 75 dB with its bit set leaves
    // trackGainDb empty, and so does a peak of NaN.
    tags::ReplayGainTags t;
    auto take = [&](std::uint32_t bit, double v, std::optional<double>& into, double lo, double hi) {
        if ((known & bit) && std::isfinite(v) && v >= lo && v <= hi) into = v;
    };
    take(wire::kTrackGain, g[0], t.trackGainDb, -60.0, 60.0);
    take(wire::kTrackPeak, g[1], t.trackPeak, 0.0, 100.0);
    take(wire::kAlbumGain, g[2], t.albumGainDb, -60.0, 60.0);
    take(wire::kAlbumPeak, g[3], t.albumPeak, 0.0, 100.0);
    return t;
}

// Text from the helper shown to the user: control characters go.
std::string shown(std::string text) {
    // Works byte by byte and leaves bytes of 0x80 and above alone, so multi-byte UTF-8 survives.
    // For example, "a\tb" becomes "a b".
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// Decoder whose frames come from a helper: interleaved stereo floats, two per frame, at the file's
// rate. The SampledDecoder base receives them through readFile and seekFile. Used by one worker
// thread, except lengthMs() and failure(), which read atomics.
class SampledChildDecoder final : public audio::SampledDecoder {
public:
    SampledChildDecoder(Child child, const float* shared, files::UniqueFd fd, std::string name, int fileRate,
                        int outRate, std::int64_t lengthMs, bool loud)
        : SampledDecoder(std::move(fd), std::move(name), fileRate, outRate),
          child_(child),
          shared_(shared),
          lengthMs_(lengthMs) {
        loudFoldDown_ = loud;
        integerSamples_ = false;  // whatever comes is checked
        // The helper may use kPlayCpuAhead CPU seconds beyond what it has already spent, and
        // receive() raises this as playback goes on.
        cpuAllowed_ = helper::cpuSeconds(child_.pid) + kPlayCpuAhead;
        helper::allowCpuUntil(child_.pid, cpuAllowed_);
    }
    // Owns both the child and the mapping handed over by openInFlavour, so both end here.
    ~SampledChildDecoder() override {
        helper::finish(child_, Io::ok);
        ::munmap(const_cast<float*>(shared_), wire::kSharedFramesBytes);
    }
    // Copying would finish the same child and unmap the same region twice.
    SampledChildDecoder(const SampledChildDecoder&) = delete;
    SampledChildDecoder& operator=(const SampledChildDecoder&) = delete;

    int pid() const { return child_.pid; }
    // Updated from every frames reply, so the length may change while the track plays.
    std::int64_t lengthMs() const override { return lengthMs_.load(std::memory_order_relaxed); }
    std::string failure() const override {
        // The acquire pairs with the release store in fail(), so failure_ is complete once failed_
        // reads true.
        return failed_.load(std::memory_order_acquire) ? failure_ : std::string();
    }

private:
    // Drains buf_ first. It then tops the requests up to kReadsAhead and receives the oldest reply
    // into buf_, repeating until `frames` are copied. For example, with 600 frames left in buf_
    // and 1000 wanted, it copies 600, receives one reply and copies 400 from it. It returns fewer
    // than asked only at the end or after a failure.
    std::size_t readFile(float* out, std::size_t frames) override {
        std::size_t n = 0;
        while (n < frames) {
            if (bufPos_ < buf_.size()) {
                // (buf_.size() - bufPos_) / 2 is the number of whole frames left in buf_.
                const std::size_t take = std::min(frames - n, (buf_.size() - bufPos_) / 2);
                std::copy_n(buf_.data() + bufPos_, 2 * take, out + 2 * n);
                bufPos_ += 2 * take;
                n += take;
                continue;
            }
            // ended_ comes from a zero-frame reply, a refused seek or fail(), and a negative pid
            // from helper::finish.
            if (ended_ || child_.pid < 0) break;
            // After a short reply asksEnded_ stops new asks, but reads already in flight are still
            // received.
            while (!asksEnded_ && inFlight_ < kReadsAhead)
                if (!ask()) return n;
            // With nothing in flight no reply can come, so the read ends here.
            if (inFlight_ == 0 || !receive()) break;
        }
        return n;
    }

    // Replies come in request order, so every outstanding frames reply is read and dropped first;
    // otherwise the seek's reply would be read as frames. A negative frame is sent as 0. A reply
    // of 0 means the position could not be reached: reading ends without a failure. Any value
    // other than 0 or 1 counts as malformed and ends the helper.
    bool seekFile(std::int64_t frame) override {
        if (child_.pid < 0) return false;
        while (inFlight_ > 0)
            if (!receive()) return false;
        buf_.clear();
        bufPos_ = 0;
        const wire::Request req{wire::kSeekFrame, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0)), 0.0};
        const Watch w = within(child_, kSeekWithin);
        wire::Reply r;
        Io io = helper::sendAll(child_.fd, &req, sizeof req, w);
        if (io == Io::ok) io = helper::recvAll(child_.fd, &r, sizeof r, w);
        if (io == Io::ok && r.ok != 0 && r.ok != 1) io = Io::malformed;
        if (io != Io::ok) return fail(io);
        ended_ = asksEnded_ = r.ok != 1;
        // Makes the next ask a small one (kFirstAskFrames), so that sound resumes quickly after
        // the seek.
        askedAtSeek_ = asked_;
        return r.ok == 1;
    }

    // Sends read number asked_ into slot asked_ % kReadsAhead, recording when it was sent and how
    // many frames it wanted so that receive() can time and check the reply. The first read since
    // the start or a seek (asked_ == askedAtSeek_) wants 4096 frames, and later ones want
    // kAskFrames. asked_ and inFlight_ change only after the send succeeds.
    bool ask() {
        const std::size_t want = asked_ == askedAtSeek_ ? kFirstAskFrames : kAskFrames;
        const wire::Request req{wire::kReadFrames, static_cast<std::uint32_t>(asked_ % kReadsAhead), want, 0.0};
        // Taken before the send so that the answer's deadline counts from the moment of asking.
        const auto now = Clock::now();
        const Io io = helper::sendAll(child_.fd, &req, sizeof req, within(child_, kAnswerWithin));
        if (io != Io::ok) return fail(io);
        askedAt_[static_cast<std::size_t>(asked_ % kReadsAhead)] = now;
        askedFrames_[static_cast<std::size_t>(asked_++ % kReadsAhead)] = want;
        ++inFlight_;
        return true;
    }

    bool receive() {
        // The oldest read in flight has number asked_ - inFlight_. For example, asked_ = 5 and
        // inFlight_ = 3 give read 2, whose frames are in slot 2 % kReadsAhead.
        const auto slot = static_cast<std::size_t>((asked_ - inFlight_) % kReadsAhead);
        const auto asked = askedAt_[slot];
        // The deadline is kAnswerWithin after the ask, but no sooner than kAnswerGrace from now.
        // For example, an ask 500 ms old gives now + 200 ms.
        const Watch w{std::max(asked + kAnswerWithin, Clock::now() + kAnswerGrace), child_.pid};
        --inFlight_;
        wire::FramesReply head;
        Io io = helper::recvAll(child_.fd, &head, sizeof head, w);
        const std::size_t wanted = askedFrames_[slot];
        // A reply may not hold more frames than its read asked for, which bounds the copy out of
        // the slot. Its length must also lie within 0..kMaxLengthMs.
        if (io == Io::ok && (head.frames > wanted || head.lengthMs < 0 || head.lengthMs > kMaxLengthMs))
            io = Io::malformed;
        if (io != Io::ok) {
            buf_.clear();
            return fail(io);
        }
        // Copied out of the shared slot first, then looked at: what the helper may write there
        // meanwhile cannot change what was checked.
        buf_.assign(shared_ + slot * 2 * kAskFrames, shared_ + slot * 2 * kAskFrames + 2 * head.frames);
        bufPos_ = 0;
        // A short reply means the helper reached the end: no more asks. A zero-frame reply means
        // nothing further will come.
        if (head.frames < wanted) asksEnded_ = true;
        if (head.frames == 0) ended_ = true;
        lengthMs_.store(head.lengthMs, std::memory_order_relaxed);
        // Never a sample that is not a number, nor one far beyond full scale, past here.
        for (float& x : buf_) x = std::fabs(x) <= 8.0f ? x : 0.0f;
        // CPU usage is checked on every 16th reply only. For example, with 130 s allowed and 116 s
        // used, 116 + 15 > 130, so the limit becomes 146 s.
        if (++received_ % 16 == 0) {
            const double used = helper::cpuSeconds(child_.pid);
            // A negative reading from cpuSeconds leaves the limit as it is.
            if (used >= 0.0 && used + kPlayCpuAhead / 2 > cpuAllowed_) {
                cpuAllowed_ = used + kPlayCpuAhead;
                helper::allowCpuUntil(child_.pid, cpuAllowed_);
            }
        }
        return true;
    }

    // Finishes the child with the outcome and records a reason only for the first failure of a
    // live helper, so later calls cannot overwrite it. It then marks reading as ended and returns
    // false, so callers can `return fail(io)`.
    bool fail(Io io) {
        const bool alive = child_.pid >= 0;
        const helper::Fate fate = helper::finish(child_, io);
        if (alive && !failed_.load(std::memory_order_relaxed)) {
            failure_ = helper::reasonFor(fate);
            failed_.store(true, std::memory_order_release);
        }
        inFlight_ = 0;
        ended_ = asksEnded_ = true;
        return false;
    }

    Child child_;
    // Owned by the decoder and unmapped in its destructor.
    const float* const shared_;  // the frames the helper writes, kSlots slots (read only here)
    std::atomic<std::int64_t> lengthMs_;
    std::string failure_;  // written once, before failed_
    std::atomic<bool> failed_{false};
    // Reads sent but not yet received; never more than kReadsAhead.
    int inFlight_ = 0;
    // asked_ counts every read sent since the start and numbers the slots; received_ counts
    // replies, for the CPU check.
    std::int64_t asked_ = 0, received_ = 0;
    // Per slot, when its read was sent; askedFrames_ holds how many frames it asked for.
    std::array<Clock::time_point, kReadsAhead> askedAt_{};
    std::array<std::size_t, kReadsAhead> askedFrames_{};
    std::int64_t askedAtSeek_ = 0;  // the number of the first read since the start or a seek
    double cpuAllowed_ = 0.0;
    // asksEnded_ stops new asks; ended_ stops reading once buf_ is empty.
    bool asksEnded_ = false, ended_ = false;
    // Interleaved stereo floats of the last reply; bufPos_ indexes floats, not frames.
    std::vector<float> buf_;
    std::size_t bufPos_ = 0;
};

// Sends `op` with the file's descriptor and its name.
Io sendOpen(const Child& child, std::uint32_t op, std::uint32_t arg, int fd, const std::string& path, const Watch& w) {
    // The name is cut to kMaxNameBytes. Its length travels in the request, and its bytes follow
    // the message that carries the descriptor.
    const std::string name = path.substr(0, wire::kMaxNameBytes);
    const wire::Request req{op, arg, name.size(), 0.0};
    Io io = helper::sendWithFd(child.fd, &req, sizeof req, fd, w);
    if (io == Io::ok) io = helper::sendAll(child.fd, name.data(), name.size(), w);
    return io;
}

// Sizes `text` to exactly `bytes` and fills it. Callers check `bytes` against a limit before
// calling.
Io recvText(const Child& child, std::string& text, std::uint64_t bytes, const Watch& w) {
    text.assign(static_cast<std::size_t>(bytes), '\0');
    return helper::recvAll(child.fd, text.data(), text.size(), w);
}

// Declared ahead so that openSampledInHelper, outside the anonymous namespace, can call it.
std::unique_ptr<audio::Decoder> openInFlavour(files::UniqueFd& fd, const std::string& path, int outRate,
                                              std::string* reason, const std::atomic<bool>* cancel,
                                              helper::Flavour flavour, bool& needsFfmpeg);

}  // namespace

// fd is passed by reference and moved into a decoder only on success, so a refused first try
// leaves it open for the FFmpeg retry.
std::unique_ptr<audio::Decoder> openSampledInHelper(files::UniqueFd fd, const std::string& path, int outRate,
                                                    std::string* reason, const std::atomic<bool>* cancel) {
    // FFmpeg's kinds go to a helper that has it; a file a plain helper finds needs it after
    // all (an Ogg file libsndfile refuses) goes there next.
    const bool ffmpegKind = kinds::decodingOf(path) == kinds::Decoding::Ffmpeg;
    bool needsFfmpeg = false;
    auto decoder = openInFlavour(fd, path, outRate, reason, cancel,
                                 ffmpegKind ? helper::Flavour::ffmpeg : helper::Flavour::plain, needsFfmpeg);
    // The retry runs only after a plain helper, so a file goes to at most two helpers.
    if (!decoder && needsFfmpeg && !ffmpegKind)
        decoder = openInFlavour(fd, path, outRate, reason, cancel, helper::Flavour::ffmpeg, needsFfmpeg);
    return decoder;
}

namespace {

std::unique_ptr<audio::Decoder> openInFlavour(files::UniqueFd& fd, const std::string& path, int outRate,
                                              std::string* reason, const std::atomic<bool>* cancel,
                                              helper::Flavour flavour, bool& needsFfmpeg) {
    // Cleared first so that only a refusal in this call can set it.
    needsFfmpeg = false;
    auto fail = [reason](std::string text) -> std::unique_ptr<audio::Decoder> {
        if (reason) *reason = std::move(text);
        return nullptr;
    };
    if (outRate < 1 || outRate > audio::kMaxRate) return fail("no sound output");
    // Checked before a memfd or a helper is spent on the file.
    if (!fd) return fail("it cannot be read");
    // The frames the helper sends go through memory shared with it, written there, read here.
    const files::UniqueFd memory(::memfd_create("zet-frames", MFD_CLOEXEC));
    if (!memory || ::ftruncate(memory.get(), static_cast<off_t>(wire::kSharedFramesBytes)) != 0)
        return fail("out of memory");
    // Mapped read-only here; the helper writes the frames through its own mapping of the memfd.
    void* mapped = ::mmap(nullptr, wire::kSharedFramesBytes, PROT_READ, MAP_SHARED, memory.get(), 0);
    if (mapped == MAP_FAILED) return fail("out of memory");
    // Unmaps on every early return below, until the decoder takes the region over.
    struct Unmap {
        void* at;
        ~Unmap() {
            if (at) ::munmap(at, wire::kSharedFramesBytes);
        }
    } unmap{mapped};
    std::string why;
    std::optional<Child> child = helper::take(&why, flavour);
    if (!child) return fail(why);
    // A negative CPU reading counts as zero.
    const double cpuStart = std::max(helper::cpuSeconds(child->pid), 0.0);
    // Sets the CPU limit one second past kOpenCpuSeconds, the budget the Watch below is also
    // given.
    helper::allowCpuUntil(child->pid, cpuStart + kOpenCpuSeconds + 1.0);
    const auto now = Clock::now();
    // One Watch bounds the whole open exchange: 30 s in all, the CPU budget from cpuStart, the 4 s
    // quiet limit and the caller's cancel flag.
    const Watch w{now + kOpenWithin, child->pid, cpuStart, kOpenCpuSeconds, now, kOpenQuietFor, cancel};
    wire::SampledReply reply;
    Io io = sendOpen(*child, wire::kOpenSampled, 0, fd.get(), path, w);
    if (io == Io::ok) {
        // Sent after the open request, with the memfd, so the helper has the shared frames before
        // it replies.
        const wire::Request share{wire::kShareFrames, 0, wire::kSharedFramesBytes, 0.0};
        io = helper::sendWithFd(child->fd, &share, sizeof share, memory.get(), w);
    }
    if (io == Io::ok) io = helper::recvAll(child->fd, &reply, sizeof reply, w);
    // Checks ok is 0 or 1 and the reason fits. On success it also checks the rate is in
    // 1..kMaxRate, the length is in range and no reason text is sent. For example, ok = 1 with
    // rate 0 is malformed.
    if (io == Io::ok && ((reply.ok != 0 && reply.ok != 1) || reply.reasonBytes > wire::kMaxTextBytes ||
                         (reply.ok == 1 && (reply.rate < 1 || reply.rate > audio::kMaxRate || reply.lengthMs < 0 ||
                                            reply.lengthMs > kMaxLengthMs || reply.reasonBytes != 0))))
        io = Io::malformed;
    std::string text;
    if (io == Io::ok) io = recvText(*child, text, reply.reasonBytes, w);
    // Runs on every path from here on, whether or not the open succeeded.
    helper::startAhead(flavour);
    if (io != Io::ok) return fail(helper::reasonFor(helper::finish(*child, io)));
    if (reply.ok != 1) {
        helper::finish(*child, Io::ok);  // it has read a file it refused: not reused
        // Only a plain helper's refusal can ask for FFmpeg, so an FFmpeg helper's refusal ends the
        // load.
        needsFfmpeg = flavour == helper::Flavour::plain && (reply.flags & wire::kNeedsFfmpeg) != 0;
        return fail(text.empty() ? "not a sound file it can play" : shown(text));
    }
    unmap.at = nullptr;  // the decoder's now
    auto decoder = std::make_unique<SampledChildDecoder>(*child, static_cast<const float*>(mapped), std::move(fd), path,
                                                         reply.rate, outRate,
                                                         reply.lengthMs, (reply.flags & wire::kLoudFoldDown) != 0);
    // Gains out of range or not flagged as known are left unset (gainsFrom).
    decoder->setGainTags(gainsFrom(reply.gainsKnown, reply.gains));
    return decoder;
}

}  // namespace

// Returns -1 for any decoder that is not a SampledChildDecoder.
int sampledHelperPid(const audio::Decoder& decoder) {
    const auto* d = dynamic_cast<const SampledChildDecoder*>(&decoder);
    return d ? d->pid() : -1;
}

// Any failure, from opening the file to a bad reply, gives empty FileFacts. The texts follow the
// reply in a fixed order: title, artist, album, mime and picture.
FileFacts describeFile(const std::string& path, bool picture) {
    FileFacts facts;
    const files::UniqueFd fd = files::openRegularFile(path);
    if (!fd) return facts;
    std::optional<Child> child = helper::take(nullptr);
    if (!child) return facts;
    const double cpuStart = std::max(helper::cpuSeconds(child->pid), 0.0);
    helper::allowCpuUntil(child->pid, cpuStart + kOpenCpuSeconds + 1.0);
    const auto now = Clock::now();
    const Watch w{now + kDescribeWithin, child->pid, cpuStart, kOpenCpuSeconds, now, kOpenQuietFor, nullptr};
    wire::DescribeReply reply;
    Io io = sendOpen(*child, wire::kDescribe, picture ? wire::kWithPicture : 0u, fd.get(), path, w);
    if (io == Io::ok) io = helper::recvAll(child->fd, &reply, sizeof reply, w);
    // A picture that was not asked for must not be sent: pictureBytes above 0 then counts as
    // malformed.
    if (io == Io::ok && (reply.titleBytes > wire::kMaxTextBytes || reply.artistBytes > wire::kMaxTextBytes ||
                         reply.albumBytes > wire::kMaxTextBytes || reply.mimeBytes > wire::kMaxTextBytes ||
                         reply.pictureBytes > wire::kMaxPictureBytes || (!picture && reply.pictureBytes > 0)))
        io = Io::malformed;
    std::string mime;
    if (io == Io::ok) io = recvText(*child, facts.tags.title, reply.titleBytes, w);
    if (io == Io::ok) io = recvText(*child, facts.tags.artist, reply.artistBytes, w);
    if (io == Io::ok) io = recvText(*child, facts.tags.album, reply.albumBytes, w);
    if (io == Io::ok) io = recvText(*child, mime, reply.mimeBytes, w);
    if (io == Io::ok) io = recvText(*child, facts.picture, reply.pictureBytes, w);
    // The child is finished whatever the outcome, since it serves one file.
    helper::finish(*child, io);
    helper::startAhead();
    if (io != Io::ok) return FileFacts{};
    // The mime is not passed through shown(); it is only compared with exact strings below.
    facts.tags.title = shown(facts.tags.title);
    facts.tags.artist = shown(facts.tags.artist);
    facts.tags.album = shown(facts.tags.album);
    facts.tags.replayGain = gainsFrom(reply.gainsKnown, reply.gains);
    // Only the kinds of picture the desktop shows; anything else is not passed on.
    if (mime == "image/jpeg" || mime == "image/png" || mime == "image/gif")
        facts.mime = mime;
    else
        facts.picture.clear();
    return facts;
}

// One helper reads the file and returns the song bytes, or the helper's reason when it refuses.
std::optional<std::string> readMidiInHelper(const std::string& path, std::string* reason) {
    auto fail = [reason](std::string text) -> std::optional<std::string> {
        if (reason) *reason = std::move(text);
        return std::nullopt;
    };
    // openRegularFile fills `reason` itself on failure.
    const files::UniqueFd fd = files::openRegularFile(path, reason);
    if (!fd) return std::nullopt;
    std::string why;
    std::optional<Child> child = helper::take(&why);
    if (!child) return fail(why);
    const double cpuStart = std::max(helper::cpuSeconds(child->pid), 0.0);
    helper::allowCpuUntil(child->pid, cpuStart + kOpenCpuSeconds + 1.0);
    const auto now = Clock::now();
    const Watch w{now + kOpenWithin, child->pid, cpuStart, kOpenCpuSeconds, now, kOpenQuietFor, nullptr};
    const wire::Request req{wire::kReadMidi, 0, 0, 0.0};
    wire::MidiReply reply;
    Io io = helper::sendWithFd(child->fd, &req, sizeof req, fd.get(), w);
    if (io == Io::ok) io = helper::recvAll(child->fd, &reply, sizeof reply, w);
    // ok must be 1 exactly when song bytes follow: ok = 1 with no bytes, or ok = 0 with bytes, is
    // malformed.
    if (io == Io::ok && ((reply.ok != 0 && reply.ok != 1) || reply.reasonBytes > wire::kMaxTextBytes ||
                         reply.bytes > wire::kMaxMidiBytes || (reply.ok == 1) != (reply.bytes > 0)))
        io = Io::malformed;
    std::string text, song;
    // The reason text comes before the song bytes; either may be empty.
    if (io == Io::ok) io = recvText(*child, text, reply.reasonBytes, w);
    if (io == Io::ok) io = recvText(*child, song, reply.bytes, w);
    // The fate is taken before startAhead so the reason describes this helper.
    const helper::Fate fate = helper::finish(*child, io);
    helper::startAhead();
    if (io != Io::ok) return fail(helper::reasonFor(fate));
    if (reply.ok != 1) return fail(text.empty() ? "not a MIDI file it can play" : shown(text));
    return song;
}

}  // namespace zet::modplug
