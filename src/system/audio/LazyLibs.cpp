#include "LazyLibs.h"

#include <dlfcn.h>

#include <initializer_list>

namespace zet::audio {
namespace {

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

#define ZET_LAZY_BIND(name) ok = bind(lib, api.name, #name) && ok;

const SdlApi* sdlApi() {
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

#undef ZET_LAZY_BIND

}  // namespace zet::audio
