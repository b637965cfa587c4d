/*
 * Loads SDL, FluidSynth and FFmpeg with dlopen on first request and fills each function table by
 * dlsym. Each getter builds its table once in a function-local static, so every later call returns
 * the same pointer, or null. A table is handed out only when every required name is bound. The
 * FFmpeg getter checks the refusal flag first; when it is set, the getter records the request and
 * returns null without loading anything.
 */
#include "LazyLibs.h"

#include <atomic>

#include <dlfcn.h>

#include <initializer_list>

namespace zet::audio {
namespace {

// Tries the names in order and keeps the first library that opens; null when none does. RTLD_LOCAL
// keeps its symbols out of the global namespace.
void* openFirst(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
    return nullptr;
}

template <typename Fn>
bool bind(void* lib, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

}  // namespace

// bind comes before `&& ok`, so every name is still looked up after a failure, and ok ends false
// if any one is missing.
#define ZET_LAZY_BIND(name) ok = bind(lib, api.name, #name) && ok;

const SdlApi* sdlApi() {
    // Static initialisation runs once and is thread-safe; a failed load is never retried.
    static const SdlApi* const loaded = []() -> const SdlApi* {
        void* lib = openFirst({"libSDL2-2.0.so.0", "libSDL2-2.0.so", "libSDL2.so"});
        if (!lib) return nullptr;
        static SdlApi api;
        bool ok = true;
        ZET_SDL_FUNCTIONS(ZET_LAZY_BIND)
#define ZET_LAZY_OPTIONAL(name) bind(lib, api.name, #name);
        ZET_SDL_OPTIONAL_FUNCTIONS(ZET_LAZY_OPTIONAL)
#undef ZET_LAZY_OPTIONAL
        return ok ? &api : nullptr;
    }();
    return loaded;
}

const FluidApi* fluidApi() {
    static const FluidApi* const loaded = []() -> const FluidApi* {
        void* lib = openFirst({"libfluidsynth.so.3", "libfluidsynth.so"});
        if (!lib) return nullptr;
        static FluidApi api;
        bool ok = true;
        ZET_FLUID_FUNCTIONS(ZET_LAZY_BIND)
        return ok ? &api : nullptr;
    }();
    return loaded;
}

namespace {
std::atomic<bool> gFfmpegRefused{false};
std::atomic<bool> gFfmpegWanted{false};
}  // namespace

void refuseFfmpegLoading() { gFfmpegRefused.store(true); }
bool ffmpegWanted() { return gFfmpegWanted.load(); }

const FfmpegApi* ffmpegApi() {
    // Checked before the static, so a refused process never runs the loader.
    if (gFfmpegRefused.load()) {
        gFfmpegWanted.store(true);
        return nullptr;
    }
    static const FfmpegApi* const loaded = []() -> const FfmpegApi* {
        // The sonames of the release whose headers we build with.
        void* util = openFirst({"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)});
        void* codec = openFirst({"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)});
        void* format = openFirst({"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)});
        if (!util || !codec || !format) return nullptr;
        static FfmpegApi api;
        bool ok = true;
        // Each name from whichever of the three libraries holds it.
        auto bindAny = [](auto& fn, const char* name, std::initializer_list<void*> libs) {
            for (void* lib : libs)
                if (bind(lib, fn, name)) return true;
            return false;
        };
// The first of format, codec and util that exports the name supplies it.
#define ZET_FFMPEG_BIND(name) ok = bindAny(api.name, #name, {format, codec, util}) && ok;
        ZET_FFMPEG_FUNCTIONS(ZET_FFMPEG_BIND)
#undef ZET_FFMPEG_BIND
        if (ok) api.av_log_set_level(AV_LOG_QUIET);  // the player prints nothing of FFmpeg's
        return ok ? &api : nullptr;
    }();
    return loaded;
}

#undef ZET_LAZY_BIND

}  // namespace zet::audio
