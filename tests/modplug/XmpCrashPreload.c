/* Preloaded into the libxmp helper by the tests: libxmp's loader aborts on any file that
   holds the first mark below, as libxmp 4.5 does on some damaged MED files; on a file with
   the second mark it tries to start a program and open a socket, and aborts when the helper
   lets it (it fails the load when both are refused); on a file with the third it never
   returns; a file with the fourth loads and plays, and libxmp aborts a hundred ticks into
   it; with the fifth it never returns from the hundredth tick; every other file loads as
   usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kMark[] = "ZET-LIBXMP-CRASHES-HERE";
static const char kEscape[] = "ZET-LIBXMP-BREAKS-OUT";
static const char kHang[] = "ZET-LIBXMP-HANGS-HERE";
static const char kLater[] = "ZET-LIBXMP-CRASHES-LATER";
static const char kHangLater[] = "ZET-LIBXMP-HANGS-LATER";
static int crashLater; /* frames to play before aborting; 0: never */
static int hangLater;  /* frames to play before hanging; 0: never */

int xmp_load_module_from_memory(void* ctx, const void* data, long size) {
    if (data && size > 0 && memmem(data, (size_t)size, kMark, sizeof kMark - 1)) abort();
    if (data && size > 0 && memmem(data, (size_t)size, kLater, sizeof kLater - 1))
        crashLater = 100;
    if (data && size > 0 && memmem(data, (size_t)size, kHangLater, sizeof kHangLater - 1))
        hangLater = 100;
    if (data && size > 0 && memmem(data, (size_t)size, kHang, sizeof kHang - 1))
        for (;;) pause();
    if (data && size > 0 && memmem(data, (size_t)size, kEscape, sizeof kEscape - 1)) {
        char* const argv[] = {(char*)"true", NULL};
        char* const envp[] = {NULL};
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        if (sock >= 0) abort();
        execve("/bin/true", argv, envp); /* returns only when refused */
        return -1;
    }
    int (*real)(void*, const void*, long) = (int (*)(void*, const void*, long))dlsym(RTLD_NEXT, "xmp_load_module_from_memory");
    return real ? real(ctx, data, size) : -1;
}

int xmp_play_frame(void* ctx) {
    if (crashLater > 0 && --crashLater == 0) abort();
    if (hangLater > 0 && --hangLater == 0)
        for (;;) pause();
    int (*real)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "xmp_play_frame");
    return real ? real(ctx) : -1;
}
