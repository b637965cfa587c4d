/*
 * Streams an http or https address into a socket pair on a detached thread. start() fills a Shared
 * record, makes the pair (reader for the decoder, non-blocking writer for the thread) and launches
 * run(), which reuses one easy and one multi handle across connections and retries, with a
 * doubling pause, only once sound has started. The thread and the handle each hold the Shared
 * record, so either may end first; fields the handle reads are under its mutex, and fail() keeps
 * only the first reason. cancel() sets the flag and wakes both libcurl's poll and the condition
 * variable.
 */
#include "StreamFetch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "StreamShared.h"

namespace zet::net {

using Clock = std::chrono::steady_clock;

namespace {

// One connection, to its end (or cancel()).
CURLcode fetchOnce(const CurlApi& api, CURLM* multi, CURL* easy, StreamFetch::Shared& s) {
    api.curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running && !s.cancelled.load()) {
        if (api.curl_multi_perform(multi, &running) != CURLM_OK) break;
        // The poll waits at most a second; cancel() cuts it short through curl_multi_wakeup.
        if (running) api.curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Without a DONE message for this handle, as when curl_multi_perform fails, the result is a
    // receive error, or an abort if cancelled.
    CURLcode result = s.cancelled.load() ? CURLE_ABORTED_BY_CALLBACK : CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* msg = api.curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    // Removing the handle lets the next connection add the same easy handle again.
    api.curl_multi_remove_handle(multi, easy);
    return result;
}

void run(std::shared_ptr<StreamFetch::Shared> shared) {
    StreamFetch::Shared& s = *shared;
    const CurlApi* api = curlApi();
    if (!api) return s.fail("streams need libcurl, which is not installed");
    CURL* easy = api->curl_easy_init();
    CURLM* multi = api->curl_multi_init();
    curl_slist* headers = api->curl_slist_append(nullptr, "Icy-MetaData: 1");
    if (!easy || !multi || !headers) {
        s.fail("out of memory");
    } else {
        {
            // Published under m so cancel() can wake the poll; cleared again before the handles
            // are freed.
            std::lock_guard lock(s.m);
            s.multi = multi;
            s.api = api;
        }
        std::optional<Clock::time_point> failingSince;
        // With the default timing the pauses run 500, 1000, 2000 and 4000 ms, then 5000 ms each.
        long pauseMs = s.timing.firstRetryMs;
        bool told = false;
        for (;;) {
            Connection c;
            c.s = &s;
            c.easy = easy;
            c.reconnect = s.everStarted;
            setUp(*api, easy, s, c, headers);
            const CURLcode code = fetchOnce(*api, multi, easy, s);
            if (s.cancelled.load()) break;
            // A status the connection left unchecked is looked at here: a 404 becomes "the server
            // answered 404 (not found)".
            if (!c.checked && code == CURLE_OK && c.refusal.empty()) {
                long status = 0;
                api->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                if (status != 200)
                    c.refusal = "the server answered " + std::to_string(status) + (status == 404 ? " (not found)" : "");
            }
            const std::string why = describe(code, c, *api);
            // Before the first sound, or after a fatal answer, nothing is retried.
            if (!s.everStarted || c.fatal) {
                s.fail(why);
                break;
            }
            if (c.bytes > 0) {  // it played a while: a new spell of failing starts
                failingSince.reset();
                pauseMs = s.timing.firstRetryMs;
            }
            const auto now = Clock::now();
            if (!failingSince) failingSince = now;
            // With giveUpMs at 30000 the message says 30 s; failingSince restarts only after a
            // connection that wrote bytes.
            if (now - *failingSince >= std::chrono::milliseconds(s.timing.giveUpMs)) {
                const std::string seconds = std::to_string(s.timing.giveUpMs / 1000);
                s.fail("no sound from the station for " + seconds + " s (" + why + ")");
                break;
            }
            if (!told) {
                told = true;
                std::fprintf(stderr, "zet: %s: %s; connecting again\n", s.url.c_str(), why.c_str());
            }
            if (s.news) s.news->setStage(audio::StreamNews::Stage::Reconnecting);
            std::unique_lock lock(s.m);
            // Returns early when cancel() notifies; the predicate also covers a cancel that came
            // before the wait.
            s.cv.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return s.cancelled.load(); });
            if (s.cancelled.load()) break;
            pauseMs = std::min(pauseMs * 2, s.timing.maxRetryMs);
        }
        std::lock_guard lock(s.m);
        s.multi = nullptr;
    }
    if (headers) api->curl_slist_free_all(headers);
    if (multi) api->curl_multi_cleanup(multi);
    if (easy) api->curl_easy_cleanup(easy);
    // The decoder's input ends here.
    ::shutdown(s.writer.get(), SHUT_RDWR);
    s.writer.reset();
    // fail() keeps any earlier reason, and also wakes waitForSound().
    if (s.cancelled.load()) s.fail("stopped");
    s.cv.notify_all();
}

}  // namespace

std::shared_ptr<StreamFetch> StreamFetch::start(const std::string& url, std::shared_ptr<audio::StreamNews> news) {
    return start(url, std::move(news), Timing{});
}

std::shared_ptr<StreamFetch> StreamFetch::start(const std::string& url, std::shared_ptr<audio::StreamNews> news,
                                                Timing timing) {
    auto shared = std::make_shared<Shared>();
    shared->url = url;
    shared->timing = timing;
    shared->news = std::move(news);
    if (shared->news) shared->news->setStage(audio::StreamNews::Stage::Connecting);
    // Returned even on failure, so that waitForSound() can give the reason.
    std::shared_ptr<StreamFetch> fetch(new StreamFetch(shared));
    int fds[2];
    if (!files::isStreamAddress(url)) {
        shared->fail("only http and https addresses are followed");
        return fetch;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        shared->fail("out of descriptors");
        return fetch;
    }
    shared->reader = files::UniqueFd(fds[0]);
    shared->writer = files::UniqueFd(fds[1]);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // Room for a few seconds of sound between the network and the decoder.
    const int bytes = 256 * 1024;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    try {
        // The thread holds its own copy of shared, so it may outlive the handle.
        std::thread(&run, shared).detach();
    } catch (const std::system_error&) {
        shared->fail("no thread for the stream");
    }
    return fetch;
}

StreamFetch::~StreamFetch() { cancel(); }

void StreamFetch::cancel() {
    Shared& s = *shared_;
    // Set before the lock, so the loop sees it even while no multi handle is published.
    s.cancelled.store(true);
    {
        std::lock_guard lock(s.m);
        if (s.multi && s.api) s.api->curl_multi_wakeup(s.multi);
    }
    s.cv.notify_all();
}

bool StreamFetch::waitForSound(std::string& reason) {
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    s.cv.wait(lock, [&] { return s.started || s.failed || s.cancelled.load(); });
    // A cancel that comes after the start still counts as a failure.
    if (s.started && !s.cancelled.load()) return true;
    reason = s.reason.empty() ? "stopped" : s.reason;
    return false;
}

files::UniqueFd StreamFetch::takeReader() {
    std::lock_guard lock(shared_->m);
    // A second call gets an empty descriptor.
    return std::move(shared_->reader);
}

std::size_t StreamFetch::metaInterval() const {
    std::lock_guard lock(shared_->m);
    return shared_->metaInterval;
}

std::string StreamFetch::contentType() const {
    std::lock_guard lock(shared_->m);
    return shared_->contentType;
}

}  // namespace zet::net
