// What the stream's transport shares between its thread and its handle (StreamFetch.h), and
// one connection's answer as libcurl's callbacks see it. Internal to the transport.
//
// Threads: Shared's fields under `m` where marked; the rest belong to the fetch's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CurlApi.h"
#include "StreamFetch.h"

namespace zet::net {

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

// libcurl's settings and callbacks for one connection (StreamConnection.cpp).
void setUp(const CurlApi& api, CURL* easy, StreamFetch::Shared& s, Connection& c, curl_slist* headers);
// Why a connection ended, in the few words the user sees.
std::string describe(CURLcode code, const Connection& c, const CurlApi& api);

}  // namespace zet::net
