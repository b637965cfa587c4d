// zet-xmp: the player's module helper. libopenmpt and libxmp read a module's bytes here, in
// a process of its own that can do nothing else (HelperSandbox.h): when a damaged file makes
// a library crash, spin or try anything beyond decoding, only this process ends, and the
// player refuses the file and goes on.
//
// The player starts it and talks to it over the socket on descriptor 0 (XmpProtocol.h).
// A helper serves one file: the player hands it the file's descriptor with the load, then
// asks for sound and seeks until it is done with the module, and kills the helper. It ends
// by itself when the player closes the socket.
//
// Threads: one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineChoice.h"
#include "HelperSandbox.h"
#include "HelperServe.h"
#include "XmpProtocol.h"

namespace {

namespace wire = zet::modplug::xmpwire;

constexpr int kSocket = zet::modplug::serve::kSocket;

using zet::modplug::serve::readAll;
using zet::modplug::serve::writeAll;

bool receiveLoad(wire::Request& req, int& fd) { return zet::modplug::serve::receiveRequest(&req, sizeof req, fd); }

// The whole file behind `fd` (a regular file, as the player checked), or why not.
wire::Refusal readFile(int fd, std::vector<unsigned char>& bytes) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return wire::kUnreadable;
    if (static_cast<std::uint64_t>(st.st_size) > wire::kMaxModuleBytes) return wire::kTooLarge;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return wire::kUnreadable;
        have += static_cast<std::size_t>(got);
    }
    return wire::kNotAModule;
}

zet::modplug::EngineSet enginesOf(std::uint32_t arg) {
    switch (arg & wire::kEnginesMask) {
    case wire::kOpenMptOnly: return zet::modplug::EngineSet::openMptOnly;
    case wire::kXmpOnly: return zet::modplug::EngineSet::xmpOnly;
    default: return zet::modplug::EngineSet::any;
    }
}

// Serves the one module of this helper; returns when the player has gone.
void serve() {
    wire::Request load;
    int fd = -1;
    if (!receiveLoad(load, fd)) return;
    if (load.op == wire::kOpenSampled || load.op == wire::kDescribe) {
        std::string name(static_cast<std::size_t>(std::min<std::uint64_t>(load.size, wire::kMaxNameBytes)), '\0');
        if (load.size > wire::kMaxNameBytes || !readAll(name.data(), name.size()) || fd < 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (load.op == wire::kOpenSampled)
            zet::modplug::serve::sampled(fd, name);
        else
            zet::modplug::serve::describe(fd, name, load.arg);
        return;
    }
    if (load.op == wire::kOpenStream) {
        // Then the server's Content-Type.
        wire::Request type;
        std::string contentType;
        if (fd < 0 || !readAll(&type, sizeof type) || type.op != wire::kStreamType || type.size > wire::kMaxNameBytes) {
            if (fd >= 0) ::close(fd);
            return;
        }
        contentType.resize(static_cast<std::size_t>(type.size));
        if (!readAll(contentType.data(), contentType.size()) || load.arg == 0 || load.arg > 1'000'000) {
            ::close(fd);
            return;
        }
        zet::modplug::serve::stream(fd, load.size, static_cast<int>(load.arg), contentType);
        return;
    }
    if (load.op == wire::kReadMidi) {
        if (fd >= 0) zet::modplug::serve::midi(fd);
        return;
    }
    if (load.op != wire::kLoad) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<unsigned char> bytes;
    wire::Refusal refusal = readFile(fd, bytes);
    if (fd >= 0) ::close(fd);
    std::unique_ptr<zet::modplug::ModuleEngine> engine;
    if (refusal == wire::kNotAModule) {
        std::string why;
        engine = zet::modplug::loadModuleHere(bytes.data(), bytes.size(), (load.arg & wire::kLoop) != 0,
                                              enginesOf(load.arg), &why);
        if (why == zet::modplug::kNoNotesReason) refusal = wire::kNoNotes;
    }
    bytes = {};
    wire::LoadReply reply;
    std::string title;
    if (engine) {
        reply.ok = 1;
        reply.durationSeconds = engine->durationSeconds();
        title = engine->title().substr(0, wire::kMaxTitleBytes);
        reply.titleBytes = static_cast<std::uint32_t>(title.size());
    } else {
        reply.refusal = refusal;
    }
    if (!writeAll(&reply, sizeof reply) || !writeAll(title.data(), title.size()) || !engine) return;

    std::vector<float> frames;
    for (;;) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return;
        if (req.op == wire::kRead) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(req.size, wire::kMaxReadFrames));
            frames.resize(2 * want);
            const std::size_t got = want > 0 ? engine->read(static_cast<int>(req.arg), frames.data(), want) : 0;
            const wire::ReadReply head{std::min(got, want)};
            if (!writeAll(&head, sizeof head) || !writeAll(frames.data(), 2 * head.frames * sizeof(float))) return;
        } else if (req.op == wire::kSeek) {
            const wire::Reply r{1, engine->seekSeconds(req.seconds)};
            if (!writeAll(&r, sizeof r)) return;
        } else {
            return;
        }
    }
}

// libopenmpt sets itself up at its first module (about 17 ms here, against well under one
// for any module after): the helper does that on a silent module of its own before it says
// it is ready, so that a load finds it done (the player keeps a helper started ahead).
void primeLibraries() {
    std::vector<unsigned char> mod(1084 + 64 * 4 * 4, 0);  // the header, one empty pattern
    mod[950] = 1;                                          // one order
    std::memcpy(mod.data() + 1080, "M.K.", 4);
    std::string why;
    (void)zet::modplug::loadModuleHere(mod.data(), mod.size(), false, zet::modplug::EngineSet::openMptOnly, &why);
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with _exit: nothing runs after the module (no exit handlers, no sanitizer's leak
    // check, which would need calls the sandbox refuses).
    wire::Hello hello;
    zet::modplug::serve::prepareLibraries(argc > 1 && std::strcmp(argv[1], "--ffmpeg") == 0);
    hello.failedStep = zet::modplug::enterHelperSandbox(kSocket);
    if (hello.failedStep == wire::kSandboxed) primeLibraries();
    const bool told = writeAll(&hello, sizeof hello);
    if (hello.failedStep != wire::kSandboxed) ::_exit(3);
    if (told) serve();  // otherwise no player is there (started by hand)
    ::_exit(0);
}
