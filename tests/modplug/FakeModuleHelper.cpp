// A module helper that breaks the protocol, for the player side's tests: started in place of
// zet-xmp, it answers as ZET_FAKE_HELPER says, one way of going wrong at a time. It loads
// nothing; every "module" it plays is a 440 Hz tone of one second.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "XmpProtocol.h"

namespace {

namespace wire = zet::modplug::xmpwire;

// Plays a module helper over the xmpwire protocol on file descriptor 0, a socket, with
// ZET_FAKE_HELPER choosing one departure, such as a bad hello, a hang, an abort, oversized length
// fields, NaN or huge samples, or short data. main sends the hello and reads one request. It then
// serves a sampled stream through shared memory, describes a file, or answers a load and streams
// sine PCM inline over the socket. readAll loops on recv until n bytes arrive and returns false on
// end of stream or error; callers then return and the process ends.
bool readAll(void* to, std::size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::recv(0, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Loops until all n bytes are out. MSG_NOSIGNAL turns a closed peer into an error return instead
// of SIGPIPE, and any failure ends the process with status 0.
void writeAll(const void* from, std::size_t n) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = ::send(0, p, n, MSG_NOSIGNAL);
        if (put <= 0) ::_exit(0);
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

// Stands in for a helper that stops answering: pause() returns only after a handled signal, and
// the loop waits again.
void hang() {
    for (;;) ::pause();
}

// The frames' shared memory, as the player sends it after the file's name.
float* receiveSharedFrames() {
    wire::Request req;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{&req, sizeof req};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The request header and one SCM_RIGHTS descriptor arrive in a single recvmsg. A short read or
    // any other op yields nullptr.
    if (::recvmsg(0, &msg, MSG_WAITALL) != static_cast<ssize_t>(sizeof req) || req.op != wire::kShareFrames) return nullptr;
    int fd = -1;
    if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (fd < 0) return nullptr;
    // The mapping stays valid after its descriptor is closed, so fd is closed at once.
    void* at = ::mmap(nullptr, wire::kSharedFramesBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<float*>(at);
}

// A sampled "file": ten seconds of 440 Hz at 48 kHz, sent at the file's rate.
void serveSampled(const std::string& mode) {
    float* const slots = receiveSharedFrames();
    if (!slots) return;
    wire::SampledReply reply;
    // The non-default modes put values here that differ from a normal reply: ok 7, rate -1, a 2^31
    // reason size, or a 1e300 gain.
    reply.ok = mode == "bad-ok" ? 7 : 1;
    reply.rate = mode == "bad-rate" ? -1 : 48000;
    reply.lengthMs = 1000;
    if (mode == "huge-title") reply.reasonBytes = 1u << 31;
    if (mode == "huge-gain") {
        reply.gainsKnown = wire::kTrackGain;
        reply.gains[0] = 1e300;
    }
    writeAll(&reply, sizeof reply);
    double phase = 0.0;
    std::uint64_t sent = 0;
    // reads also counts seeks, since continue still runs ++reads. So the mid-play modes act on the
    // fourth request if that one is a frame read.
    for (int reads = 0;; ++reads) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return;
        if (req.op == wire::kSeekFrame) {
            // Any seek restarts the count at the start of the stream; the requested frame is
            // ignored and the phase keeps running.
            sent = 0;
            const wire::Reply r{mode == "bad-seek" ? 9 : 1, 0.0};
            writeAll(&r, sizeof r);
            continue;
        }
        if (reads == 3 && mode == "dies-mid-play") std::abort();
        if (reads == 3 && mode == "hangs-mid-play") hang();
        // The count is capped by what is left of 480000 frames. For example, with 479800 sent and
        // 480 asked, 200 are written, and after that 0.
        const std::uint64_t frames = std::min<std::uint64_t>(req.size, 480000 - std::min<std::uint64_t>(sent, 480000));
        sent += frames;
        wire::FramesReply head{frames, 1000};
        if (mode == "frames-2^31") head.frames = std::uint64_t{1} << 31;
        if (mode == "more-than-asked") head.frames = req.size + 1;
        if (mode == "length-negative") head.lengthMs = -5;
        // req.arg picks a slot modulo kSlots. Each slot holds kSlotFrames stereo frames, hence the
        // factor 2.
        float* const pcm = slots + (req.arg % wire::kSlots) * wire::kSlotFrames * 2;
        for (std::size_t i = 0; i < frames; ++i) {
            float x = static_cast<float>(0.5 * std::sin(phase));
            if (mode == "nan") x = std::numeric_limits<float>::quiet_NaN();
            if (mode == "loud") x = (i % 2 ? 1e30f : -std::numeric_limits<float>::infinity());
            // The phase steps at 440 Hz for 48000 samples a second, and both channels receive the
            // same sample.
            phase += 2.0 * M_PI * 440.0 / 48000.0;
            pcm[2 * i] = pcm[2 * i + 1] = x;
        }
        writeAll(&head, sizeof head);
    }
}

void describe(const std::string& mode) {
    wire::DescribeReply reply;
    const std::string title = "fake\x01title", mime = mode == "odd-picture" ? "text/html" : "image/png";
    const std::string picture = "not really a picture";
    reply.titleBytes = static_cast<std::uint32_t>(title.size());
    reply.mimeBytes = static_cast<std::uint32_t>(mime.size());
    // huge-picture announces 2^40 picture bytes, but only the short picture string follows.
    reply.pictureBytes = mode == "huge-picture" ? std::uint64_t{1} << 40 : picture.size();
    writeAll(&reply, sizeof reply);
    writeAll(title.data(), title.size());
    writeAll(mime.data(), mime.size());
    writeAll(picture.data(), picture.size());
}

}  // namespace

int main() {
    // When the variable is unset, the mode is empty and matches none of the branches, so the
    // helper follows the protocol throughout.
    const std::string mode = std::getenv("ZET_FAKE_HELPER") ? std::getenv("ZET_FAKE_HELPER") : "";
    wire::Hello hello;
    if (mode == "bad-hello") hello.magic = 0xdeadbeef;
    // sandbox-fails still sends its hello, with failedStep set, and then exits with status 3
    // before reading any request.
    if (mode == "sandbox-fails") hello.failedStep = wire::kSyscallFilter;
    if (mode == "silent") hang();
    writeAll(&hello, sizeof hello);
    if (mode == "sandbox-fails") ::_exit(3);

    wire::Request load;
    if (!readAll(&load, sizeof load)) return 0;
    if (mode == "hangs-at-load") hang();
    if (mode == "dies-at-load") std::abort();
    if (load.op == wire::kOpenSampled || load.op == wire::kDescribe) {
        std::string name(load.size, '\0');
        // The name is read only to drain it from the socket; its content is never used.
        if (load.size > wire::kMaxNameBytes || !readAll(name.data(), name.size())) return 0;
        if (load.op == wire::kOpenSampled) serveSampled(mode);
        if (load.op == wire::kDescribe) describe(mode);
        return 0;
    }
    wire::LoadReply reply;
    reply.ok = 1;
    reply.durationSeconds = mode == "nan" ? std::numeric_limits<double>::quiet_NaN() : 1.0;
    // huge-title announces 2^31 title bytes and sends none; every other mode sends the four-byte
    // title.
    if (mode == "huge-title") reply.titleBytes = 1u << 31;
    if (mode == "bad-ok") reply.ok = 7;
    const std::string title = "fake";
    if (mode != "huge-title") reply.titleBytes = static_cast<std::uint32_t>(title.size());
    writeAll(&reply, sizeof reply);
    if (mode != "huge-title") writeAll(title.data(), title.size());

    std::vector<float> pcm;
    double phase = 0.0;
    for (int reads = 0;; ++reads) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return 0;
        if (req.op == wire::kSeek) {
            // A seek answers ok, echoes the requested seconds (NaN in nan mode) and produces no
            // samples.
            const wire::Reply r{1, mode == "nan" ? std::numeric_limits<double>::quiet_NaN() : req.seconds};
            writeAll(&r, sizeof r);
            continue;
        }
        if (reads == 3 && mode == "dies-mid-play") std::abort();
        if (reads == 3 && mode == "hangs-mid-play") hang();
        wire::ReadReply head{req.size};
        // Normally the header's frame count equals the frames asked for.
        if (mode == "frames-2^31") head.frames = std::uint64_t{1} << 31;
        writeAll(&head, sizeof head);
        pcm.resize(2 * req.size);
        for (std::size_t i = 0; i < req.size; ++i) {
            const float x = mode == "nan" ? std::numeric_limits<float>::quiet_NaN()
                                          : static_cast<float>(0.5 * std::sin(phase));
            phase += 2.0 * M_PI * 440.0 / 48000.0;
            pcm[2 * i] = pcm[2 * i + 1] = x;
        }
        // short-frames sends only half the bytes the header promised.
        writeAll(pcm.data(), pcm.size() * sizeof(float) / (mode == "short-frames" ? 2 : 1));
    }
}
