#include "StreamFetch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CurlApi.h"
#include "IcyStream.h"

namespace zet::net {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxMetaInterval = 1 << 20;
constexpr std::size_t kMaxStationChars = 200;

// Where the bytes written so far stand in the ICY interleave, so that a new connection's
// bytes can start at the start of an interval: what the old one left unfinished is filled
// with silence-free padding (zero sound bytes, an empty metadata block, NULs).
struct IcyCursor {
    std::size_t interval = 0;
    std::size_t soundLeft = 0, metaLeft = 0;
    bool inMeta = false;

    void restart(std::size_t i) {
        interval = i;
        soundLeft = i;
        metaLeft = 0;
        inMeta = false;
    }
    void pass(const unsigned char* p, std::size_t n) {
        if (interval == 0) return;
        for (std::size_t i = 0; i < n;) {
            if (inMeta) {
                const std::size_t k = std::min(metaLeft, n - i);
                i += k, metaLeft -= k;
                if (metaLeft == 0) inMeta = false, soundLeft = interval;
            } else if (soundLeft > 0) {
                const std::size_t k = std::min(soundLeft, n - i);
                i += k, soundLeft -= k;
            } else {
                metaLeft = std::size_t{p[i++]} * 16;
                if (metaLeft == 0) soundLeft = interval;
                else inMeta = true;
            }
        }
    }
    // What completes the interval in progress.
    std::vector<unsigned char> padding() const {
        if (interval == 0) return {};
        if (inMeta) return std::vector<unsigned char>(metaLeft, 0);
        return std::vector<unsigned char>(soundLeft + 1, 0);  // the rest of the sound, an empty block
    }
};

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::string out(s);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A page, not sound: text of any kind, and the web's documents.
bool notSound(const std::string& contentType) {
    const std::string t = lower(contentType.substr(0, contentType.find(';')));
    return t.rfind("text/", 0) == 0 || t.find("html") != std::string::npos || t.find("json") != std::string::npos ||
           t.find("xml") != std::string::npos || t.rfind("image/", 0) == 0;
}

}  // namespace

struct StreamFetch::Shared {
    std::string url;
    Timing timing;
    std::shared_ptr<audio::StreamNews> news;

    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m.
    bool started = false, failed = false;
    std::string reason;
    files::UniqueFd reader;
    std::size_t metaInterval = 0;
    std::string contentType;
    CURLM* multi = nullptr;  // while the thread has one: cancel() wakes it
    const CurlApi* api = nullptr;

    // The thread's own.
    files::UniqueFd writer;
    IcyCursor cursor;
    bool everStarted = false;

    void fail(const std::string& why) {
        {
            std::lock_guard lock(m);
            failed = true;
            if (reason.empty()) reason = why;
        }
        if (news) news->stop(why);
        cv.notify_all();
    }
};

namespace {

// One connection's answer.
struct Connection {
    StreamFetch::Shared* s = nullptr;
    CURL* easy = nullptr;
    bool reconnect = false;
    bool checked = false;      // the answer's status and type were looked at
    bool fatal = false;        // no new connection helps
    std::string refusal;       // why the answer was refused
    std::size_t metaInterval = 0;
    std::string station;
    std::int64_t bytes = 0;    // body bytes written
};

bool sendAll(StreamFetch::Shared& s, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(s.writer.get(), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w, n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The decoder is ahead: wait for room, looking at cancel() ten times a second.
            if (s.cancelled.load()) return false;
            pollfd pfd{s.writer.get(), POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        return false;  // the decoder's end is closed
    }
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Connection*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0 || line.rfind("ICY ", 0) == 0) {  // a new answer (after a redirect)
        c.metaInterval = 0;
        c.station.clear();
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string name = lower(std::string(line.substr(0, colon)));
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "icy-metaint") {
        char* end = nullptr;
        const unsigned long v = std::strtoul(value.c_str(), &end, 10);
        c.metaInterval = end != value.c_str() && v <= kMaxMetaInterval ? v : kMaxMetaInterval + 1;
    } else if (name == "icy-name") {
        std::string station = audio::utf8OrWindows1252(value);
        if (station.size() > kMaxStationChars * 4) station.resize(kMaxStationChars * 4);
        c.station = audio::icyStreamTitle("StreamTitle='" + station + "';").value_or(std::string());
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Connection*>(user);
    StreamFetch::Shared& s = *c.s;
    const std::size_t n = size * count;
    if (s.cancelled.load()) return 0;
    if (!c.checked) {
        c.checked = true;
        long code = 0;
        s.api->curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &code);
        char* type = nullptr;
        s.api->curl_easy_getinfo(c.easy, CURLINFO_CONTENT_TYPE, &type);
        const std::string contentType = type ? type : "";
        if (code != 200) {
            c.refusal = "the server answered " + std::to_string(code) + (code == 404 ? " (not found)" : "");
            return 0;
        }
        if (notSound(contentType)) {
            c.refusal = "the address is a web page (" + contentType.substr(0, 40) + "), not a stream";
            return 0;
        }
        if (c.metaInterval > kMaxMetaInterval) {
            c.refusal = "the station's metadata interval makes no sense";
            c.fatal = true;
            return 0;
        }
        if (c.reconnect) {
            if (c.metaInterval != s.cursor.interval) {
                c.refusal = "the station's stream changed its form";
                c.fatal = true;
                return 0;
            }
            const std::vector<unsigned char> pad = s.cursor.padding();
            if (!sendAll(s, pad.data(), pad.size())) return 0;
            s.cursor.restart(c.metaInterval);
            if (s.news) s.news->setStage(audio::StreamNews::Stage::Playing);
        } else {
            s.cursor.restart(c.metaInterval);
            {
                std::lock_guard lock(s.m);
                s.started = true;
                s.metaInterval = c.metaInterval;
                s.contentType = contentType;
            }
            s.everStarted = true;
            if (s.news && !c.station.empty()) s.news->setStation(c.station);
            s.cv.notify_all();
        }
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (!sendAll(s, p, n)) return 0;
    s.cursor.pass(p, n);
    c.bytes += static_cast<std::int64_t>(n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StreamFetch::Shared*>(user)->cancelled.load() ? 1 : 0;
}

std::string describe(CURLcode code, const Connection& c, const CurlApi& api) {
    if (!c.refusal.empty()) return c.refusal;
    switch (code) {
        case CURLE_COULDNT_CONNECT: return "the station refused the connection";
        case CURLE_COULDNT_RESOLVE_HOST: return "no such host";
        case CURLE_OPERATION_TIMEDOUT:
            return c.bytes > 0 || c.checked ? "the station stopped sending" : "the station did not answer";
        case CURLE_TOO_MANY_REDIRECTS: return "the address redirects too often (a loop)";
        case CURLE_UNSUPPORTED_PROTOCOL: return "only http and https addresses are followed";
        case CURLE_PEER_FAILED_VERIFICATION: return "the station's certificate is not trusted";
        case CURLE_SSL_CONNECT_ERROR: return "a secure connection could not be made";
        case CURLE_GOT_NOTHING: return "the station sent nothing";
        case CURLE_OK: return c.bytes > 0 ? "the station ended the stream" : "the station sent nothing";
        default: return api.curl_easy_strerror(code);
    }
}

void setUp(const CurlApi& api, CURL* easy, StreamFetch::Shared& s, Connection& c, curl_slist* headers) {
    const StreamFetch::Timing& t = s.timing;
    api.curl_easy_setopt(easy, CURLOPT_URL, s.url.c_str());
    api.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    api.curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    api.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) api.curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    api.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, t.connectMs);
    api.curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, t.stallMs / 1000));
    api.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    api.curl_easy_setopt(easy, CURLOPT_USERAGENT, "zet");
    api.curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    api.curl_easy_setopt(easy, CURLOPT_HEADERDATA, &c);
    api.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    api.curl_easy_setopt(easy, CURLOPT_WRITEDATA, &c);
    api.curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    api.curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    api.curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
}

// One connection, to its end (or cancel()).
CURLcode fetchOnce(const CurlApi& api, CURLM* multi, CURL* easy, StreamFetch::Shared& s) {
    api.curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running && !s.cancelled.load()) {
        if (api.curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running) api.curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    CURLcode result = s.cancelled.load() ? CURLE_ABORTED_BY_CALLBACK : CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* msg = api.curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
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
            std::lock_guard lock(s.m);
            s.multi = multi;
            s.api = api;
        }
        std::optional<Clock::time_point> failingSince;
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
            if (!c.checked && code == CURLE_OK && c.refusal.empty()) {
                long status = 0;
                api->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                if (status != 200)
                    c.refusal = "the server answered " + std::to_string(status) + (status == 404 ? " (not found)" : "");
            }
            const std::string why = describe(code, c, *api);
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
            if (now - *failingSince >= std::chrono::milliseconds(s.timing.giveUpMs)) {
                s.fail("no sound from the station for " + std::to_string(s.timing.giveUpMs / 1000) + " s (" + why + ")");
                break;
            }
            if (!told) {
                told = true;
                std::fprintf(stderr, "zet: %s: %s; connecting again\n", s.url.c_str(), why.c_str());
            }
            if (s.news) s.news->setStage(audio::StreamNews::Stage::Reconnecting);
            std::unique_lock lock(s.m);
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
        std::thread(&run, shared).detach();
    } catch (const std::system_error&) {
        shared->fail("no thread for the stream");
    }
    return fetch;
}

StreamFetch::~StreamFetch() { cancel(); }

void StreamFetch::cancel() {
    Shared& s = *shared_;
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
    if (s.started && !s.cancelled.load()) return true;
    reason = s.reason.empty() ? "stopped" : s.reason;
    return false;
}

files::UniqueFd StreamFetch::takeReader() {
    std::lock_guard lock(shared_->m);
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
