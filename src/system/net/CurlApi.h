// libcurl, loaded when the first stream plays (as SDL, FluidSynth and FFmpeg are, LazyLibs.h):
// with its TLS and HTTP/2 libraries it would bring some twenty shared libraries into every
// start-up of a player that may never play a stream.
//
// Threads: the table is filled once, thread-safely, on first use and never changes.
#pragma once

// The table holds the functions under their own names; curl's type-checking macros would
// take those names over.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace zet::net {

#define ZET_CURL_FUNCTIONS(X)                                                                           \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_cleanup) \
    X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init)                \
    X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll)      \
    X(curl_multi_wakeup) X(curl_multi_info_read) X(curl_multi_cleanup)

#define ZET_CURL_MEMBER(name) decltype(&::name) name = nullptr;
struct CurlApi {
    ZET_CURL_FUNCTIONS(ZET_CURL_MEMBER)
};
#undef ZET_CURL_MEMBER

// Null when libcurl (4, 7.85 or later: protocol lists by name) cannot be loaded; then no
// stream can be played. curl_global_init has run when it is not null.
const CurlApi* curlApi();

}  // namespace zet::net
