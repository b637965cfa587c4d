// zet-xmp: the player's libxmp helper. libxmp is not safe on damaged files (it can corrupt
// its heap while loading some of them), so it runs here, in a process of its own that the
// player starts and talks to over the socket on descriptor 0 (XmpProtocol.h). When libxmp
// crashes, only this process dies; the player refuses the file and goes on.
//
// One module at a time: load, then reads and seeks, then unload; the player reuses the
// process for the next module. It ends when the player closes the socket.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "XmpEngine.h"
#include "XmpProtocol.h"

namespace {

namespace wire = zet::modplug::xmpwire;

constexpr int kIn = 0;
// A request that takes libxmp longer than this (it is looping inside a damaged file) ends
// the process, also when the player is no longer there to notice.
constexpr unsigned kMaxSecondsPerRequest = 60;

bool readAll(void* to, std::size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::read(kIn, p, n);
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
        const ssize_t put = ::send(kIn, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Calls a module library never needs and an attacker would: starting programs, the network,
// other processes' memory, the kernel's more exotic corners. They fail with EPERM. (A list
// of what is allowed instead would also have to follow the C library's and the sanitizers'
// needs, which change between versions.)
bool denySyscalls() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    static const int denied[] = {
        SYS_execve, SYS_execveat, SYS_socket, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4,
        SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_mount, SYS_umount2, SYS_pivot_root,
        SYS_chroot, SYS_unshare, SYS_setns, SYS_keyctl, SYS_add_key, SYS_request_key, SYS_bpf,
        SYS_perf_event_open, SYS_userfaultfd, SYS_init_module, SYS_finit_module, SYS_delete_module,
        SYS_kexec_load, SYS_reboot, SYS_swapon, SYS_swapoff, SYS_open_by_handle_at, SYS_io_uring_setup,
    };
    constexpr std::size_t kDenied = sizeof denied / sizeof denied[0];
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (std::size_t i = 0; i < kDenied; ++i) {
        // Equal: go on to the EPERM at the end; otherwise to the next comparison.
        const auto toDeny = static_cast<std::uint8_t>(kDenied - i);
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(denied[i]), toDeny, 0));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    const sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) == 0;
}

// As few rights as cost nothing: no core files of hostile input, no new privileges, no
// descriptor of the player's beyond the socket (the player closes them too), and the
// system calls above refused.
void dropRights() {
    ::close_range(3, ~0u, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (::chdir("/") != 0) {}
    denySyscalls();
}

bool serveModule(const wire::Request& load) {
    if (load.size == 0 || load.size > wire::kMaxModuleBytes) {
        const wire::LoadReply refused;
        return writeAll(&refused, sizeof refused);
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(load.size));
    if (!readAll(bytes.data(), bytes.size())) return false;
    ::alarm(kMaxSecondsPerRequest);
    std::string why;
    std::unique_ptr<zet::modplug::ModuleEngine> engine = zet::modplug::loadXmp(bytes.data(), bytes.size(), load.arg != 0, &why);
    ::alarm(0);
    bytes = {};
    wire::LoadReply reply;
    std::string title;
    if (engine) {
        reply.ok = 1;
        reply.durationSeconds = engine->durationSeconds();
        title = engine->title();
        reply.titleBytes = static_cast<std::uint32_t>(title.size());
    } else if (why == zet::modplug::kNoNotesReason) {
        reply.refusal = wire::kNoNotes;
    }
    if (!writeAll(&reply, sizeof reply) || !writeAll(title.data(), title.size())) return false;
    if (!engine) return true;

    std::vector<float> frames;
    for (;;) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return false;
        ::alarm(kMaxSecondsPerRequest);
        switch (req.op) {
        case wire::kRead: {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(req.size, wire::kMaxReadFrames));
            frames.resize(2 * want);
            const std::size_t got = want > 0 ? engine->read(static_cast<int>(req.arg), frames.data(), want) : 0;
            ::alarm(0);
            const wire::ReadReply head{std::min(got, want)};
            if (!writeAll(&head, sizeof head) || !writeAll(frames.data(), 2 * head.frames * sizeof(float))) return false;
            break;
        }
        case wire::kSeek: {
            const wire::Reply r{1, engine->seekSeconds(req.seconds)};
            ::alarm(0);
            if (!writeAll(&r, sizeof r)) return false;
            break;
        }
        case wire::kUnload: {
            engine.reset();
            ::alarm(0);
            const wire::Reply r{1, 0.0};
            return writeAll(&r, sizeof r);
        }
        default:
            return false;
        }
    }
}

}  // namespace

int main() {
    dropRights();
    for (;;) {
        wire::Request req;
        if (!readAll(&req, sizeof req)) return 0;  // the player has gone
        if (req.op != wire::kLoad) return 1;
        if (!serveModule(req)) return 0;
    }
}
