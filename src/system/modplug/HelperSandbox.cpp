#include "HelperSandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zet::modplug {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
constexpr std::uint32_t kX32Bit = 0x40000000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime reserves terabytes of shadow memory before main: no address-space
// limit can hold under it.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
constexpr rlim_t kDescriptors = 4;  // the socket, the file, and room for glibc's own use

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit r{soft, hard};
    return ::setrlimit(resource, &r) == 0;
}

constexpr std::uint32_t argLow(int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); }

class Filter {
public:
    void allow(long nr) {
        // Equal: allow; otherwise on to the next comparison.
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // Allowed when the low 32 bits of argument `arg` equal `value`.
    void allowIfArg(long nr, int arg, std::uint32_t value) {
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4));
        prog_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(arg)));
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    // Allowed when none of `bits` is set in the low 32 bits of argument `arg`.
    void allowWithoutBits(long nr, int arg, std::uint32_t bits) {
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4));
        prog_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(arg)));
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 1, 0));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    std::vector<sock_filter> finish() {
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        return std::move(prog_);
    }

    Filter() {
        prog_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        prog_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        prog_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
        prog_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }

private:
    std::vector<sock_filter> prog_;
};

bool installFilter(int socketFd) {
#if !defined(__x86_64__) && !defined(__aarch64__)
    (void)socketFd;
    return false;  // no filter written for this machine: fail closed
#else
    const auto sock = static_cast<std::uint32_t>(socketFd);
    const auto self = static_cast<std::uint32_t>(::getpid());
    Filter f;
    // The file the player handed over, and the socket.
    for (long nr : {SYS_read, SYS_pread64, SYS_readv, SYS_lseek, SYS_fstat, SYS_close}) f.allow(nr);
#ifdef SYS_newfstatat
    f.allow(SYS_newfstatat);  // glibc's fstat (with AT_EMPTY_PATH)
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime probes memory through a pipe of its own (written, then closed):
    // test builds only.
    for (long nr : {SYS_pipe2, SYS_write, SYS_sigaltstack}) f.allow(nr);
#endif
    f.allowIfArg(SYS_write, 0, sock);
    f.allowIfArg(SYS_sendto, 0, sock);
    f.allowIfArg(SYS_sendmsg, 0, sock);
    f.allowIfArg(SYS_recvfrom, 0, sock);
    f.allowIfArg(SYS_recvmsg, 0, sock);
    // Memory, never executable.
    f.allowWithoutBits(SYS_mmap, 2, PROT_EXEC);
    f.allowWithoutBits(SYS_mprotect, 2, PROT_EXEC);
    for (long nr : {SYS_munmap, SYS_mremap, SYS_madvise, SYS_brk}) f.allow(nr);
    // Locks, clocks, sleeps, randomness.
    for (long nr : {SYS_futex, SYS_clock_gettime, SYS_clock_nanosleep, SYS_nanosleep, SYS_getrandom, SYS_sched_yield})
        f.allow(nr);
    // The C library's qsort asks how much memory the machine has (libvorbis sorts its
    // codebooks with it).
    f.allow(SYS_sysinfo);
    // Signals to itself only: abort() on a broken heap ends the process as a crash.
    for (long nr : {SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_rt_sigaction, SYS_getpid, SYS_gettid}) f.allow(nr);
    f.allowIfArg(SYS_tgkill, 0, self);
    for (long nr : {SYS_exit, SYS_exit_group}) f.allow(nr);
    std::vector<sock_filter> prog = f.finish();
    const sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Every thread of the process (a sanitizer's runtime may have one of its own).
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) == 0;
#endif
}

}  // namespace

xmpwire::SandboxStep enterHelperSandbox(int socketFd) {
    bool limited = limit(RLIMIT_CORE, 0, 0) && limit(RLIMIT_FSIZE, 0, 0) && limit(RLIMIT_NPROC, 0, 0) &&
                   limit(RLIMIT_NOFILE, kDescriptors, kDescriptors) &&
                   limit(RLIMIT_CPU, kHelperStartCpuSeconds, kHelperMaxCpuSeconds);
    if (kLimitAddressSpace) limited = limited && limit(RLIMIT_AS, kAddressSpace, kAddressSpace);
    if (!limited) return xmpwire::kLimits;
    if (socketFd != 0 || ::close_range(1, ~0u, 0) != 0) return xmpwire::kDescriptors;
    if (::chdir("/") != 0) return xmpwire::kDescriptors;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return xmpwire::kNoNewPrivileges;
    if (!installFilter(socketFd)) return xmpwire::kSyscallFilter;
    return xmpwire::kSandboxed;
}

}  // namespace zet::modplug
