#include "StreamTrack.h"

#include <atomic>
#include <map>
#include <mutex>

#include "DeferredDecoder.h"
#include "StreamChild.h"
#include "StreamFetch.h"

namespace zet::net {
namespace {

// The board: each address's newest news (a track reopened after Pause replaces it).
struct Board {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<audio::StreamNews>> byUrl;
};
Board& board() {
    static Board b;
    return b;
}

void post(const std::string& url, const std::shared_ptr<audio::StreamNews>& news) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    for (auto it = b.byUrl.begin(); it != b.byUrl.end();) it = it->second.expired() ? b.byUrl.erase(it) : std::next(it);
    b.byUrl[url] = news;
}

// The deferred decoder, and the transport stopped as soon as the track closes (the
// deferred one would only hear of it once the stream had started).
class StreamTrackDecoder final : public audio::Decoder {
public:
    StreamTrackDecoder(std::unique_ptr<audio::DeferredDecoder> inner, std::shared_ptr<StreamFetch> fetch,
                       std::shared_ptr<audio::StreamNews> news)
        : inner_(std::move(inner)), fetch_(std::move(fetch)), news_(std::move(news)) {}
    bool prepare() override { return inner_->prepare(); }
    std::size_t read(float* out, std::size_t frames) override { return inner_->read(out, frames); }
    bool seekMs(std::int64_t) override { return false; }
    std::int64_t lengthMs() const override { return 0; }
    void cancel() override {
        fetch_->cancel();
        inner_->cancel();
    }

private:
    std::unique_ptr<audio::DeferredDecoder> inner_;
    std::shared_ptr<StreamFetch> fetch_;
    std::shared_ptr<audio::StreamNews> news_;  // keeps the board's entry while the track lives
};

}  // namespace

StreamTrack openStreamTrack(const std::string& url, int outRate) {
    auto news = std::make_shared<audio::StreamNews>();
    post(url, news);
    std::shared_ptr<StreamFetch> fetch = StreamFetch::start(url, news);
    // The stream's bytes are read in the decoder helper, as every sound file's are.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto deferred = std::make_unique<audio::DeferredDecoder>(
        [fetch, news, outRate, cancel](std::string& reason) -> std::unique_ptr<audio::Decoder> {
            if (!fetch->waitForSound(reason)) return nullptr;
            return modplug::openStreamInHelper(fetch->takeReader(), fetch->metaInterval(), fetch->contentType(),
                                               outRate, news, &reason, cancel.get());
        },
        cancel);
    StreamTrack t;
    t.deferred = deferred.get();
    t.decoder = std::make_unique<StreamTrackDecoder>(std::move(deferred), std::move(fetch), std::move(news));
    return t;
}

std::shared_ptr<const audio::StreamNews> streamNews(const std::string& url) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    auto it = b.byUrl.find(url);
    return it == b.byUrl.end() ? nullptr : it->second.lock();
}

}  // namespace zet::net
