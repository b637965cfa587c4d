// One connection of the stream's transport: libcurl's settings, the answer's headers and
// status looked at, the body's bytes handed to the decoder's end of the socket pair.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "IcyStream.h"
#include "StreamShared.h"

namespace zet::net {
namespace {

// A metadata interval above 1 MiB is taken as nonsense: onHeader stores kMaxMetaInterval + 1 for
// such a value or for one without digits, and onBody refuses it as fatal.
constexpr std::size_t kMaxMetaInterval = 1 << 20;
// The station name is cut to 200 * 4 bytes, room for 200 characters of up to four UTF-8 bytes
// each.
constexpr std::size_t kMaxStationChars = 200;

// Header lines arrive with their CRLF, so " 16000\r\n" comes out as "16000"; only spaces and tabs
// go from the front.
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
    // Only the media type before any parameters, lowercased: "Text/HTML; charset=utf-8" becomes
    // "text/html", which the "text/" prefix test (rfind at 0) catches.
    const std::string t = lower(contentType.substr(0, contentType.find(';')));
    return t.rfind("text/", 0) == 0 || t.find("html") != std::string::npos || t.find("json") != std::string::npos ||
           t.find("xml") != std::string::npos || t.rfind("image/", 0) == 0;
}

// Writes all n bytes to the decoder's socket without ever blocking; false when cancelled or on any
// other send failure. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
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

// curl calls this once per header line, status lines included; returning less than size * count
// would make curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Connection*>(user);
    const std::string_view line(data, size * count);
    // Each status line starts the values afresh, so a redirect's headers never carry over to the
    // final answer.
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
        // "8192" gives 8192; "abc" or "-1" (strtoul wraps it to a huge value) gives 1048577, which
        // onBody refuses.
        c.metaInterval = end != value.c_str() && v <= kMaxMetaInterval ? v : kMaxMetaInterval + 1;
    } else if (name == "icy-name") {
        std::string station = audio::utf8OrWindows1252(value);
        if (station.size() > kMaxStationChars * 4) station.resize(kMaxStationChars * 4);
        // The name goes through the same parser as in-stream titles, wrapped in their
        // StreamTitle='...'; form; when that yields nothing the station stays empty.
        c.station = audio::icyStreamTitle("StreamTitle='" + station + "';").value_or(std::string());
    }
    return size * count;
}

// The first call of each connection checks status, type and interval once (c.checked). Returning
// 0, less than n, stops curl with a write error; c.refusal then says why.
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
        // Any answer but 200 is refused, e.g. 404 gives "the server answered 404 (not found)".
        if (code != 200) {
            c.refusal = "the server answered " + std::to_string(code) + (code == 404 ? " (not found)" : "");
            return 0;
        }
        if (notSound(contentType)) {
            c.refusal = "the address is a web page (" + contentType.substr(0, 40) + "), not a stream";
            return 0;
        }
        // Unlike the status and type refusals, this one sets c.fatal.
        if (c.metaInterval > kMaxMetaInterval) {
            c.refusal = "the station's metadata interval makes no sense";
            c.fatal = true;
            return 0;
        }
        // A reconnection must keep the first interval, since the cursor's framing continues across
        // connections; the cursor's padding goes to the decoder before the new body, and the
        // cursor restarts at the interval.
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
            // First connection: started, interval and type are published under s.m before
            // notify_all wakes the waiters on s.cv.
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
    // The cursor sees exactly the bytes the decoder got; c.bytes feeds describe's choice of
    // message.
    if (!sendAll(s, p, n)) return 0;
    s.cursor.pass(p, n);
    c.bytes += static_cast<std::int64_t>(n);
    return n;
}

// A nonzero return aborts the transfer, so cancel takes effect even while no body arrives; it
// needs CURLOPT_NOPROGRESS 0, set in setUp.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StreamFetch::Shared*>(user)->cancelled.load() ? 1 : 0;
}

}  // namespace

// A refusal from the callbacks wins over curl's code, which is then only the write error it
// caused. A timeout after any body or check reads as a stall, before them as no answer; CURLE_OK
// means the server closed.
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

// The header and body callbacks get &c and progress gets &s, and curl uses the header list in
// place, so c, s and headers must outlive the transfer. Protocols, redirects included, are limited
// to http and https, at most five redirects.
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
    // Aborts when under 1 byte per second for stallMs / 1000 seconds, at least one: stallMs 500
    // gives 1 s, 15000 gives 15 s.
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


}  // namespace zet::net
