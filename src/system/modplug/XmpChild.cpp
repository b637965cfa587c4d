#include "XmpChild.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// A load that neither finishes nor spends CPU is given up after this (hung); one that works
// on is given up at its CPU budget, or at the latest after kLoadWithin.
constexpr auto kLoadQuietFor = std::chrono::seconds(4);
constexpr auto kLoadWithin = std::chrono::seconds(30);
constexpr auto kReadTimeout = std::chrono::seconds(3);
// While a module plays, a read's reply must come within this of asking for it. A working
// helper renders a chunk in milliseconds (tens under a sanitizer); the track's ring holds
// more than this when its worker comes for the next chunk (Voice::kLowFrames: 0.68 s at
// 48 kHz), so a helper that hangs is given up before the output runs short.
constexpr auto kAnswerWithin = std::chrono::milliseconds(400);
// A reply asked for long ago (the module was paused) may still be on its way in part, the
// helper waiting for room in the socket: it gets at least this from now.
constexpr auto kAnswerGrace = std::chrono::milliseconds(200);
constexpr auto kSeekTimeout = std::chrono::seconds(3);
// CPU time a playing helper may spend beyond what it has spent: the player moves its limit
// on as it plays; an orphaned helper that spins ends by it.
constexpr double kPlayCpuAhead = 30.0;

// Frames a read asks the helper for: large enough that the round trip costs little next to
// the rendering, small enough to stay a fraction of a second at any rate.
constexpr std::size_t kChunkFrames = 16384;
// Reads sent ahead: with two on their way, the helper always has the next one waiting and
// renders without a pause for the player's round trip.
constexpr int kReadsAhead = 2;

Watch within(const Child& c, Clock::duration d) { return Watch{Clock::now() + d, c.pid}; }

class XmpChildEngine final : public ModuleEngine {
public:
    XmpChildEngine(Child child, double duration, std::string title)
        : child_(child), duration_(duration), title_(std::move(title)) {
        cpuAllowed_ = helper::cpuSeconds(child_.pid) + kPlayCpuAhead;
        helper::allowCpuUntil(child_.pid, cpuAllowed_);
    }
    ~XmpChildEngine() override { helper::finish(child_, Io::ok); }
    XmpChildEngine(const XmpChildEngine&) = delete;
    XmpChildEngine& operator=(const XmpChildEngine&) = delete;

    int pid() const { return child_.pid; }

    std::size_t read(int rate, float* out, std::size_t frames) override {
        if (rate != rate_) {
            if (!changeRate(rate)) return 0;
        }
        std::size_t n = 0;
        while (n < frames) {
            if (bufPos_ < buf_.size()) {
                const std::size_t take = std::min(frames - n, (buf_.size() - bufPos_) / 2);
                std::copy_n(buf_.data() + bufPos_, 2 * take, out + 2 * n);
                bufPos_ += 2 * take;
                n += take;
                consumed_ += static_cast<std::int64_t>(take);
                continue;
            }
            if (ended_ || child_.pid < 0) break;
            while (!asksEnded_ && inFlight_ < kReadsAhead)
                if (!ask()) return n;
            if (inFlight_ == 0 || !receive()) break;
        }
        return n;
    }

    double seekSeconds(double seconds) override {
        if (child_.pid < 0) return 0.0;
        if (drainPending() != Io::ok) return 0.0;
        const wire::Request req{wire::kSeek, 0, 0, seconds};
        const Watch w = within(child_, kSeekTimeout);
        wire::Reply r;
        Io io = helper::sendAll(child_.fd, &req, sizeof req, w);
        if (io == Io::ok) io = helper::recvAll(child_.fd, &r, sizeof r, w);
        if (io != Io::ok) {
            fail(io);
            return 0.0;
        }
        buf_.clear();
        bufPos_ = 0;
        ended_ = asksEnded_ = false;
        base_ = std::isfinite(r.seconds) ? std::clamp(r.seconds, 0.0, std::max(duration_, 0.0)) : 0.0;
        consumed_ = 0;
        return base_;
    }

    double durationSeconds() const override { return duration_; }
    std::string title() const override { return title_; }
    std::string failure() const override { return failure_; }

private:
    // Sends a read of one chunk at the current rate; its reply is awaited later.
    bool ask() {
        const wire::Request req{wire::kRead, static_cast<std::uint32_t>(rate_), kChunkFrames, 0.0};
        const auto now = Clock::now();
        const Io io = helper::sendAll(child_.fd, &req, sizeof req, within(child_, kReadTimeout));
        if (io != Io::ok) return fail(io);
        askedAt_[static_cast<std::size_t>(asked_++ % kReadsAhead)] = now;
        ++inFlight_;
        return true;
    }

    // Takes the reply to the oldest read on its way into buf_; it must come within
    // kAnswerWithin of its asking (replies come in the order asked), or kAnswerGrace from now.
    bool receive() {
        const auto asked = askedAt_[static_cast<std::size_t>((asked_ - inFlight_) % kReadsAhead)];
        const Watch w{std::max(asked + kAnswerWithin, Clock::now() + kAnswerGrace), child_.pid};
        --inFlight_;
        wire::ReadReply head;
        Io io = helper::recvAll(child_.fd, &head, sizeof head, w);
        if (io == Io::ok && head.frames > kChunkFrames) io = Io::malformed;
        if (io == Io::ok) {
            buf_.resize(2 * static_cast<std::size_t>(head.frames));
            io = helper::recvAll(child_.fd, buf_.data(), buf_.size() * sizeof(float), w);
        }
        if (io != Io::ok) {
            buf_.clear();
            return fail(io);
        }
        bufPos_ = 0;
        // The module's end: what is still on its way is empty.
        if (head.frames < kChunkFrames) asksEnded_ = true;
        if (head.frames == 0) ended_ = true;
        // A damaged module may make a library mix garbage; it must never reach the output.
        for (float& x : buf_)
            if (!std::isfinite(x)) x = 0.0f;
        // The helper's CPU limit moves on with the playing.
        if (++received_ % 16 == 0) {
            const double used = helper::cpuSeconds(child_.pid);
            if (used >= 0.0 && used + kPlayCpuAhead / 2 > cpuAllowed_) {
                cpuAllowed_ = used + kPlayCpuAhead;
                helper::allowCpuUntil(child_.pid, cpuAllowed_);
            }
        }
        return true;
    }

    // Waits out the reads sent ahead and throws their frames away.
    Io drainPending() {
        while (inFlight_ > 0)
            if (!receive()) return Io::failed;
        buf_.clear();
        bufPos_ = 0;
        return Io::ok;
    }

    // A new output rate: the helper starts again from the place heard so far.
    bool changeRate(int rate) {
        const bool first = rate_ == 0;
        const double here = base_ + (rate_ > 0 ? static_cast<double>(consumed_) / rate_ : 0.0);
        const bool wasEnded = asksEnded_ && inFlight_ == 0 && bufPos_ >= buf_.size();
        rate_ = rate;
        if (first) return true;
        if (wasEnded) return false;
        const double landed = seekSeconds(duration_ > 0.0 ? std::fmod(here, duration_) : here);
        if (child_.pid < 0) return false;
        // The seek lands on a tick at or before the place: skip up to it.
        std::int64_t skip = std::llround(std::max(here - landed, 0.0) * rate);
        std::vector<float> scratch(2 * 1024);
        while (skip > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(skip, 1024));
            const std::size_t got = read(rate, scratch.data(), want);
            if (got == 0) break;
            skip -= static_cast<std::int64_t>(got);
        }
        base_ = here;
        consumed_ = 0;
        return true;
    }

    bool fail(Io io) {
        const bool alive = child_.pid >= 0;
        const helper::Fate fate = helper::finish(child_, io);
        if (alive && failure_.empty()) failure_ = helper::reasonFor(fate);
        inFlight_ = 0;
        ended_ = asksEnded_ = true;
        return false;
    }

    Child child_;
    const double duration_;
    const std::string title_;
    int rate_ = 0;
    int inFlight_ = 0;        // reads sent whose replies are not yet taken
    std::int64_t asked_ = 0;  // reads sent so far
    std::int64_t received_ = 0;
    Clock::time_point askedAt_[kReadsAhead] = {};  // when each read on its way was sent
    double cpuAllowed_ = 0.0;  // the helper's CPU limit, seconds from its start
    std::string failure_;     // why the helper was given up while the module played
    bool asksEnded_ = false;  // a reply came short: the module ends there, ask no more
    bool ended_ = false;      // nothing more comes (the end was handed out, or the helper failed)
    std::vector<float> buf_;
    std::size_t bufPos_ = 0;  // samples of buf_ already handed out
    double base_ = 0.0;       // seconds where the last seek landed
    std::int64_t consumed_ = 0;  // frames handed out since then, at rate_
};

// One load in a fresh helper. `crashed` tells the caller the helper died of itself (a
// library's fault or the sandbox), when another library may still read the file.
std::unique_ptr<ModuleEngine> loadOnce(int fd, std::uint32_t arg, const HelperLoad& how, std::string* reason,
                                       bool& crashed) {
    crashed = false;
    std::optional<Child> child = helper::take(reason);
    if (!child) return nullptr;
    const double cpuStart = std::max(helper::cpuSeconds(child->pid), 0.0);
    helper::allowCpuUntil(child->pid, cpuStart + kLoadCpuSeconds + 1.0);  // the backstop
    const auto now = Clock::now();
    const Watch w{now + kLoadWithin, child->pid, cpuStart, kLoadCpuSeconds, now, kLoadQuietFor, how.cancel};
    const wire::Request req{wire::kLoad, arg, 0, 0.0};
    wire::LoadReply reply;
    Io io = helper::sendWithFd(child->fd, &req, sizeof req, fd, w);
    if (io == Io::ok) io = helper::recvAll(child->fd, &reply, sizeof reply, w);
    if (io == Io::ok && (reply.titleBytes > wire::kMaxTitleBytes || (reply.ok != 0 && reply.ok != 1))) io = Io::malformed;
    std::string title;
    if (io == Io::ok) {
        title.resize(reply.titleBytes);
        io = helper::recvAll(child->fd, title.data(), title.size(), w);
    }
    if (io != Io::ok) {
        const helper::Fate fate = helper::finish(*child, io);
        crashed = fate == helper::Fate::crashed || fate == helper::Fate::forbidden;
        if (reason) *reason = helper::reasonFor(fate);
        return nullptr;
    }
    if (reply.ok != 1) {
        helper::finish(*child, Io::ok);  // it has read a file no library took: not reused
        if (reason) {
            switch (reply.refusal) {
            case wire::kNoNotes: *reason = kNoNotesReason; break;
            case wire::kTooLarge: *reason = "the file is too large for a module"; break;
            case wire::kUnreadable: *reason = "it cannot be read"; break;
            default: *reason = "not a module"; break;
            }
        }
        return nullptr;
    }
    const double duration = std::isfinite(reply.durationSeconds) && reply.durationSeconds > 0.0 ? reply.durationSeconds : 0.0;
    return std::make_unique<XmpChildEngine>(*child, duration, std::move(title));
}

// A descriptor of a file in memory holding `data` (a regular file to the helper).
int memoryFile(const void* data, std::size_t size) {
    const int fd = ::memfd_create("zet-module", MFD_CLOEXEC);
    if (fd < 0) return -1;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace

std::unique_ptr<ModuleEngine> loadModuleFromFd(int fd, const HelperLoad& how, std::string* reason) {
    const std::uint32_t loop = how.loop ? wire::kLoop : 0u;
    bool crashed = false;
    auto engine = loadOnce(fd, loop | (how.xmpOnly ? wire::kXmpOnly : wire::kAnyEngine), how, reason, crashed);
    if (!engine && crashed && !how.xmpOnly) {
        // libxmp goes first for some files and last for the rest: when the helper died on
        // the file, libopenmpt alone may still play it. Its own refusal changes nothing: the
        // crash is what the user hears of.
        std::string again;
        engine = loadOnce(fd, loop | wire::kOpenMptOnly, how, &again, crashed);
    }
    helper::startAhead();
    return engine;
}

std::unique_ptr<ModuleEngine> loadModuleEngine(const void* data, std::size_t size, bool loop, std::string* reason) {
    if (data == nullptr || size == 0) {
        if (reason) *reason = "the file is empty";
        return nullptr;
    }
    const int fd = memoryFile(data, size);
    if (fd < 0) {
        if (reason) *reason = "not enough memory for the module";
        return nullptr;
    }
    auto engine = loadModuleFromFd(fd, HelperLoad{loop}, reason);
    ::close(fd);
    return engine;
}

std::unique_ptr<ModuleEngine> loadXmpInChild(const void* data, std::size_t size, bool loop, std::string* reason) {
    if (data == nullptr || size == 0 || size > wire::kMaxModuleBytes) {
        if (reason) *reason = "not a module";
        return nullptr;
    }
    const int fd = memoryFile(data, size);
    if (fd < 0) {
        if (reason) *reason = "not enough memory for the module";
        return nullptr;
    }
    auto engine = loadModuleFromFd(fd, HelperLoad{loop, true}, reason);
    ::close(fd);
    return engine;
}

std::string xmpHelperPath() { return helper::helperPath(); }
void setXmpHelperPath(const std::string& path) { helper::setHelperPath(path); }
void dropXmpWarmHelper() { helper::dropWarmHelper(); }

int helperPidOf(const ModuleEngine& engine) {
    const auto* e = dynamic_cast<const XmpChildEngine*>(&engine);
    return e ? e->pid() : -1;
}

XmpChildCounts xmpChildCounts() {
    const helper::Counts c = helper::counts();
    return {c.started, c.crashed, c.timedOut, c.forbidden, c.overBudget, c.malformed};
}

}  // namespace zet::modplug
