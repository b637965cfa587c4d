/* Preloaded into the libxmp helper by the tests: libxmp's loader aborts on any file that
   holds the mark below, as libxmp 4.5 does on some damaged MED files, and loads every
   other file as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static const char kMark[] = "ZET-LIBXMP-CRASHES-HERE";

int xmp_load_module_from_memory(void* ctx, const void* data, long size) {
    if (data && size > 0 && memmem(data, (size_t)size, kMark, sizeof kMark - 1)) abort();
    int (*real)(void*, const void*, long) = (int (*)(void*, const void*, long))dlsym(RTLD_NEXT, "xmp_load_module_from_memory");
    return real ? real(ctx, data, size) : -1;
}
