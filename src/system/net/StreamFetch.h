// The transport of an internet radio stream: libcurl on a thread of its own fetches an
// http or https address and writes the body's raw bytes (sound with ICY metadata in it)
// into a socket pair whose other end is the decoder's input (StreamDecoder.h). It asks for
// ICY metadata and reads `icy-metaint`, `icy-name` and the Content-Type from the answer.
//
// Rules: http and https only, also for redirects (at most 5); certificates checked against
// the system's store (or the file SSL_CERT_FILE names, as OpenSSL's own tools read it);
// 10 s to connect, and 10 s without a byte is a stall. An answer other than 200, or a page
// (text/html and other text), is refused. A connection that drops after sound has come is
// made again with a growing pause (said once); after 30 s of failing it gives up, and the
// decoder's input ends. A failure before the first byte of sound is not retried.
//
// Threads: start() returns at once; the fetch runs on its own detached thread, which ends
// soon after cancel() (at most a tenth of a second or so; nothing ever waits for it).
// waitForSound() blocks its caller (the track's worker) until the first answer is in, the
// fetch failed, or cancel(); every other member, any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "RegularFile.h"
#include "StreamAddress.h"
#include "StreamDecoder.h"

namespace zet::net {

class StreamFetch {
public:
    // Starts fetching `url`; what happens is told on `news` too.
    static std::shared_ptr<StreamFetch> start(const std::string& url, std::shared_ptr<audio::StreamNews> news);
    ~StreamFetch();  // cancels
    StreamFetch(const StreamFetch&) = delete;
    StreamFetch& operator=(const StreamFetch&) = delete;

    void cancel();

    // Until the first sound bytes came (true), or the fetch failed or was cancelled (false,
    // with `reason`).
    bool waitForSound(std::string& reason);
    // After waitForSound(): the decoder's end of the socket pair (once), the ICY interval
    // (0: none) and the Content-Type.
    files::UniqueFd takeReader();
    std::size_t metaInterval() const;
    std::string contentType() const;

    // Timings, in milliseconds (tests shorten them).
    struct Timing {
        long connectMs = 10'000;
        long stallMs = 10'000;
        long giveUpMs = 30'000;
        long firstRetryMs = 500;
        long maxRetryMs = 5'000;
    };
    static std::shared_ptr<StreamFetch> start(const std::string& url, std::shared_ptr<audio::StreamNews> news,
                                              Timing timing);

    struct Shared;

private:
    explicit StreamFetch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace zet::net
