/*
 * Plays a network stream in an FFmpeg helper. openStreamInHelper hands over the stream's
 * descriptor, metadata interval, content type and a shared memfd, and waits for a SampledReply.
 * StreamChildDecoder then reads frames much like SampledChildDecoder: reads cycle through kSlots
 * shared slots, and each reply header gives the frame count and three texts (station, title,
 * problem). The frames are copied out of the slot and clamped. Headers that report a change are
 * passed to the player's StreamNews through tell(). Every wait allows kStreamWithin, because the
 * network sets the pace, and cancel() cuts any wait short; streams cannot seek and report no
 * length.
 */
#include "StreamChild.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "HelperProcess.h"
#include "XmpProtocol.h"

namespace zet::modplug {
namespace {

namespace wire = xmpwire;
using helper::Child;
using helper::Clock;
using helper::Io;
using helper::Watch;

// A stream's bytes come at the pace of the network: an answer may wait for them as long as
// the transport waits before it gives up (StreamFetch: 30 s of failing, then the end). A
// helper that spins instead is ended by its CPU limit, moved on as the stream plays.
constexpr auto kStreamWithin = std::chrono::seconds(45);
// More CPU for opening than a file gets: the helper sets up decoding from the network bytes.
constexpr double kOpenCpuSeconds = 8.0;
constexpr double kPlayCpuAhead = 30.0;
constexpr std::size_t kAskFrames = 8192;  // at the output rate: a sixth of a second
// One read in flight per shared slot.
constexpr int kReadsAhead = static_cast<int>(wire::kSlots);

// Replaces control bytes with spaces and leaves bytes of 0x80 and above alone.
std::string shown(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// Decoder over a helper that decodes a stream at the output rate, so there is no resampling base.
// Owns the child and the read-only mapping of the shared frames.
class StreamChildDecoder final : public audio::Decoder {
public:
    StreamChildDecoder(Child child, const float* shared, std::shared_ptr<audio::StreamNews> news)
        : child_(child), shared_(shared), news_(std::move(news)) {
        // The CPU limit starts kPlayCpuAhead seconds past the current usage and is moved on in
        // receive().
        cpuAllowed_ = helper::cpuSeconds(child_.pid) + kPlayCpuAhead;
        helper::allowCpuUntil(child_.pid, cpuAllowed_);
    }
    ~StreamChildDecoder() override {
        helper::finish(child_, Io::ok);
        ::munmap(const_cast<float*>(shared_), wire::kSharedFramesBytes);
    }
    StreamChildDecoder(const StreamChildDecoder&) = delete;
    StreamChildDecoder& operator=(const StreamChildDecoder&) = delete;

    // Copies frames out of buf_, keeps up to kReadsAhead reads in flight and receives the oldest
    // when buf_ runs dry. It returns fewer than `frames` only at the end, on a failure or after
    // cancel().
    std::size_t read(float* out, std::size_t frames) override {
        std::size_t n = 0;
        while (n < frames) {
            if (bufPos_ < buf_.size()) {
                const std::size_t take = std::min(frames - n, (buf_.size() - bufPos_) / 2);
                std::copy_n(buf_.data() + bufPos_, 2 * take, out + 2 * n);
                bufPos_ += 2 * take;
                n += take;
                continue;
            }
            if (ended_ || child_.pid < 0) break;
            while (!asksEnded_ && inFlight_ < kReadsAhead)
                if (!ask()) return n;
            if (inFlight_ == 0 || !receive()) break;
        }
        return n;
    }
    // A live stream cannot seek, and 0 stands for no known length.
    bool seekMs(std::int64_t) override { return false; }
    std::int64_t lengthMs() const override { return 0; }
    // Every watch() points at this flag, so a wait that is blocked or about to start returns
    // cancelled, and fail() then records no failure.
    void cancel() override { cancelled_.store(true); }
    std::string failure() const override {
        return failed_.load(std::memory_order_acquire) ? failure_ : std::string();
    }

private:
    // A new deadline on each call, with no CPU or quiet limit (the CPU limit is set separately)
    // and with the decoder's cancel flag.
    Watch watch() const { return Watch{Clock::now() + kStreamWithin, child_.pid, 0.0, 0.0, {}, {}, &cancelled_}; }

    // Every ask wants kAskFrames, with no smaller first read.
    bool ask() {
        const wire::Request req{wire::kReadFrames, static_cast<std::uint32_t>(asked_++ % kReadsAhead), kAskFrames, 0.0};
        const Io io = helper::sendAll(child_.fd, &req, sizeof req, watch());
        if (io != Io::ok) return fail(io);
        ++inFlight_;
        return true;
    }

    bool receive() {
        // The oldest read in flight has number asked_ - inFlight_; its frames are in that number's
        // slot.
        const auto slot = static_cast<std::size_t>((asked_ - inFlight_) % kReadsAhead);
        --inFlight_;
        const Watch w = watch();
        wire::StreamFramesReply head;
        Io io = helper::recvAll(child_.fd, &head, sizeof head, w);
        // The stage must be a StreamNews::Stage no later than Stopped, so the cast in tell() stays
        // within the enum.
        if (io == Io::ok && (head.frames > kAskFrames || head.stationBytes > wire::kMaxTextBytes ||
                             head.titleBytes > wire::kMaxTextBytes || head.problemBytes > wire::kMaxTextBytes ||
                             head.stage > static_cast<std::uint32_t>(audio::StreamNews::Stage::Stopped)))
            io = Io::malformed;
        // All three texts are read, in the order the helper sends them, so the socket stays in
        // step even when a text is not used.
        std::string texts[3];
        const std::uint32_t sizes[3] = {head.stationBytes, head.titleBytes, head.problemBytes};
        for (int i = 0; i < 3 && io == Io::ok; ++i) {
            texts[i].assign(sizes[i], '\0');
            io = helper::recvAll(child_.fd, texts[i].data(), texts[i].size(), w);
        }
        if (io != Io::ok) {
            buf_.clear();
            return fail(io);
        }
        // News is passed on only when the helper marks it as changed.
        if (head.changed) tell(static_cast<audio::StreamNews::Stage>(head.stage), texts[1], texts[2]);
        // Copied out of the shared slot first, then looked at.
        buf_.assign(shared_ + slot * 2 * wire::kSlotFrames, shared_ + slot * 2 * wire::kSlotFrames + 2 * head.frames);
        for (float& x : buf_) x = std::fabs(x) <= 8.0f ? x : 0.0f;
        bufPos_ = 0;
        // A short reply stops new asks; a zero-frame reply ends the stream.
        if (head.frames < kAskFrames) asksEnded_ = true;
        if (head.frames == 0) ended_ = true;
        // CPU usage is checked every 64th reply, about every ten seconds of sound at a sixth of a
        // second each. The limit moves on once usage comes within 15 s of it.
        if (++received_ % 64 == 0) {
            const double used = helper::cpuSeconds(child_.pid);
            if (used >= 0.0 && used + kPlayCpuAhead / 2 > cpuAllowed_) {
                cpuAllowed_ = used + kPlayCpuAhead;
                helper::allowCpuUntil(child_.pid, cpuAllowed_);
            }
        }
        return true;
    }

    // What the decoder said of the stream, onto the player's own news (where the transport
    // writes the station's name and the reconnects).
    void tell(audio::StreamNews::Stage stage, const std::string& title, const std::string& problem) {
        // Stages other than Playing, Buffering and Stopped change nothing, and Stopped does so
        // only with a problem text.
        if (!news_) return;
        if (!title.empty()) news_->setTitle(shown(title));
        if (stage == audio::StreamNews::Stage::Playing || stage == audio::StreamNews::Stage::Buffering)
            news_->setStage(stage);
        if (stage == audio::StreamNews::Stage::Stopped && !problem.empty()) news_->stop(shown(problem));
    }

    // Like the sampled decoder's fail(), except that a cancellation is not recorded as a failure.
    bool fail(Io io) {
        const bool alive = child_.pid >= 0;
        const helper::Fate fate = helper::finish(child_, io);
        if (alive && io != Io::cancelled && !failed_.load(std::memory_order_relaxed)) {
            failure_ = helper::reasonFor(fate);
            failed_.store(true, std::memory_order_release);
        }
        inFlight_ = 0;
        ended_ = asksEnded_ = true;
        return false;
    }

    Child child_;
    const float* const shared_;
    // May be null, in which case tell() does nothing.
    const std::shared_ptr<audio::StreamNews> news_;
    std::atomic<bool> cancelled_{false};
    std::string failure_;
    std::atomic<bool> failed_{false};
    int inFlight_ = 0;
    std::int64_t asked_ = 0, received_ = 0;
    double cpuAllowed_ = 0.0;
    bool asksEnded_ = false, ended_ = false;
    std::vector<float> buf_;
    std::size_t bufPos_ = 0;
};

}  // namespace

std::unique_ptr<audio::Decoder> openStreamInHelper(files::UniqueFd fd, std::size_t metaInterval,
                                                   const std::string& contentType, int outRate,
                                                   std::shared_ptr<audio::StreamNews> news, std::string* reason,
                                                   const std::atomic<bool>* cancel) {
    auto fail = [reason](std::string text) -> std::unique_ptr<audio::Decoder> {
        if (reason) *reason = std::move(text);
        return nullptr;
    };
    // A missing descriptor means there is nothing to decode.
    if (!fd) return fail("the station sent nothing");
    if (outRate < 1 || outRate > 1'000'000) return fail("no sound output");
    const files::UniqueFd memory(::memfd_create("zet-frames", MFD_CLOEXEC));
    if (!memory || ::ftruncate(memory.get(), static_cast<off_t>(wire::kSharedFramesBytes)) != 0)
        return fail("out of memory");
    void* mapped = ::mmap(nullptr, wire::kSharedFramesBytes, PROT_READ, MAP_SHARED, memory.get(), 0);
    if (mapped == MAP_FAILED) return fail("out of memory");
    std::string why;
    // Always an FFmpeg helper: a stream's format is known only from its bytes and content type.
    std::optional<Child> child = helper::take(&why, helper::Flavour::ffmpeg);
    // No guard object here, so each failure path below unmaps by hand.
    if (!child) {
        ::munmap(mapped, wire::kSharedFramesBytes);
        return fail(why);
    }
    const double cpuStart = std::max(helper::cpuSeconds(child->pid), 0.0);
    // Unlike a file open, this limit is not also checked by the Watch, which has no CPU budget.
    helper::allowCpuUntil(child->pid, cpuStart + kOpenCpuSeconds);
    // The first answer waits for two seconds of sound from the network.
    const Watch w{Clock::now() + kStreamWithin, child->pid, 0.0, 0.0, {}, {}, cancel};
    const std::string type = contentType.substr(0, wire::kMaxNameBytes);
    // The output rate travels in the request's second field and the metadata interval in the
    // third.
    const wire::Request open{wire::kOpenStream, static_cast<std::uint32_t>(outRate), metaInterval, 0.0};
    const wire::Request typeReq{wire::kStreamType, 0, type.size(), 0.0};
    const wire::Request share{wire::kShareFrames, 0, wire::kSharedFramesBytes, 0.0};
    Io io = helper::sendWithFd(child->fd, &open, sizeof open, fd.get(), w);
    fd.reset();  // the helper reads it now; the transport ends the stream by closing its end
    if (io == Io::ok) io = helper::sendAll(child->fd, &typeReq, sizeof typeReq, w);
    if (io == Io::ok) io = helper::sendAll(child->fd, type.data(), type.size(), w);
    if (io == Io::ok) io = helper::sendWithFd(child->fd, &share, sizeof share, memory.get(), w);
    wire::SampledReply reply;
    if (io == Io::ok) io = helper::recvAll(child->fd, &reply, sizeof reply, w);
    if (io == Io::ok && ((reply.ok != 0 && reply.ok != 1) || reply.reasonBytes > wire::kMaxTextBytes))
        io = Io::malformed;
    // Sized to zero when an earlier step failed, so reasonBytes is used only after it has been
    // checked.
    std::string text(io == Io::ok ? reply.reasonBytes : 0u, '\0');
    if (io == Io::ok) io = helper::recvAll(child->fd, text.data(), text.size(), w);
    helper::startAhead(helper::Flavour::ffmpeg);
    if (io != Io::ok || reply.ok != 1) {
        ::munmap(mapped, wire::kSharedFramesBytes);
        const helper::Fate fate = helper::finish(*child, io);
        if (io != Io::ok) return fail(helper::reasonFor(fate));
        // A refusal with a reason also stops the player's news, so the reason shows there as well
        // as in `reason`.
        if (news && !text.empty()) news->stop(shown(text));
        return fail(text.empty() ? "no sound the player can decode" : shown(text));
    }
    // The decoder takes over the child and the mapping; its destructor finishes and unmaps them.
    return std::make_unique<StreamChildDecoder>(*child, static_cast<const float*>(mapped), std::move(news));
}

}  // namespace zet::modplug
