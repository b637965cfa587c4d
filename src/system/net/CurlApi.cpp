#include "CurlApi.h"

#include <dlfcn.h>

namespace zet::net {

const CurlApi* curlApi() {
    static const CurlApi* const loaded = []() -> const CurlApi* {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static CurlApi api;
        bool ok = true;
#define ZET_CURL_BIND(name) ok = (api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name))) && ok;
        ZET_CURL_FUNCTIONS(ZET_CURL_BIND)
#undef ZET_CURL_BIND
        if (!ok) return nullptr;
        // Once, before any other thread uses curl (this runs under the static's guard).
        if (api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &api;
    }();
    return loaded;
}

}  // namespace zet::net
