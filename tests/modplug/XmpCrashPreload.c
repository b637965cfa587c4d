/* Preloaded into the module helper by the tests: it makes libxmp misbehave on files that hold
   a mark, as a library taken over by a hostile file would. libxmp's loader aborts (as libxmp
   4.5 does on some damaged MED files), never returns (asleep, or spinning), or tries what the helper's sandbox
   must stop: open /etc/passwd, create a file, fork, start a program, open a socket, signal
   the player, map memory executable, use the x32 system calls, allocate 4 GB. Other marks
   let the module load and make libxmp abort or hang a hundred ticks into it. Every other
   file loads as usual.

   With ZET_TEST_SANDBOX_FAILS set, prctl() fails: the helper cannot set up its sandbox. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <errno.h>

static int crashLater; /* frames to play before aborting; 0: never */
static int hangLater;  /* frames to play before hanging; 0: never */

static int has(const void* data, long size, const char* mark) {
    return data && size > 0 && memmem(data, (size_t)size, mark, strlen(mark)) != NULL;
}

/* What the load does on a file with a mark; returns 1 when the load is to fail quietly
   (the attempt was refused), and never returns when the sandbox lets it through. */
static int misbehave(const void* data, long size) {
    if (has(data, size, "ZET-LIBXMP-CRASHES-HERE")) abort();
    if (has(data, size, "ZET-LIBXMP-HANGS-HERE"))
        for (;;) sleep(1);
    if (has(data, size, "ZET-LIBXMP-SPINS-HERE")) {
        volatile unsigned long turns = 0;
        for (;;) ++turns;
    }
    if (has(data, size, "ZET-LIBXMP-OPENS-PASSWD")) {
        if (syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY) >= 0) abort();
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-WRITES-FILE")) {
        const char* path = getenv("ZET_TEST_ESCAPE_FILE");
        const long fd = syscall(SYS_openat, AT_FDCWD, path ? path : "/tmp/zet-escape", O_WRONLY | O_CREAT, 0600);
        if (fd >= 0 && write((int)fd, "x", 1) == 1) abort();
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-FORKS")) {
        const long pid = syscall(SYS_fork);
        if (pid == 0) for (;;) sleep(1);
        if (pid > 0) abort();
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-STARTS-PROGRAM")) {
        char* const argv[] = {(char*)"true", NULL};
        char* const envp[] = {NULL};
        syscall(SYS_execve, "/bin/true", argv, envp);
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-OPENS-SOCKET")) {
        if (syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0) >= 0) abort();
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-SIGNALS-PLAYER")) {
        syscall(SYS_kill, getppid(), 0);
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-MAPS-CODE")) {
        if (mmap(NULL, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) abort();
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-USES-X32")) {
        syscall(0x40000000L | SYS_getpid);
        return 1;
    }
    if (has(data, size, "ZET-LIBXMP-ALLOCATES-4GB")) {
        char* p = malloc((size_t)4 << 30);
        if (p == NULL) return 1; /* the address-space limit held */
        memset(p, 1, (size_t)4 << 30);
        abort();
    }
    if (has(data, size, "ZET-LIBXMP-CRASHES-LATER")) crashLater = 100;
    if (has(data, size, "ZET-LIBXMP-HANGS-LATER")) hangLater = 100;
    return 0;
}

int xmp_load_module_from_memory(void* ctx, const void* data, long size) {
    if (misbehave(data, size)) return -1;
    int (*real)(void*, const void*, long) = (int (*)(void*, const void*, long))dlsym(RTLD_NEXT, "xmp_load_module_from_memory");
    return real ? real(ctx, data, size) : -1;
}

int xmp_play_frame(void* ctx) {
    if (crashLater > 0 && --crashLater == 0) abort();
    if (hangLater > 0 && --hangLater == 0)
        for (;;) sleep(1);
    int (*real)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "xmp_play_frame");
    return real ? real(ctx) : -1;
}

int prctl(int option, ...) {
    va_list ap;
    va_start(ap, option);
    const unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long);
    const unsigned long a4 = va_arg(ap, unsigned long), a5 = va_arg(ap, unsigned long);
    va_end(ap);
    if (getenv("ZET_TEST_SANDBOX_FAILS")) {
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_prctl, option, a2, a3, a4, a5);
}
