#include "MpegIndex.h"

#include <mpg123.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "RegularFile.h"

namespace zet::audio::mpeg {

struct Key {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator<(const Key& o) const { return std::tie(path, size, mtimeNs) < std::tie(o.path, o.size, o.mtimeNs); }
};

struct Entry {
    explicit Entry(Key k) : key(std::move(k)) {}
    const Key key;
    std::mutex mutex;
    std::vector<off_t> offsets;  // guarded by mutex; written once, before `done`
    off_t step = 0;              // guarded by mutex
    bool running = false;        // guarded by mutex: a scanner works on this entry
    std::atomic<int> wanters{0};  // written under mutex, read by the scanner between chunks
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> samples{-1};
};

namespace {

// Frames read between two looks at whether anybody still wants the scan.
constexpr int kChunkFrames = 256;
// Index entries a scan keeps: libmpg123 doubles the step when it runs out, so an hour-long
// file (about 140 000 frames) ends with one offset every 128 frames or less.
constexpr long kIndexSize = 2048;
// Indexes kept at most; the least recently opened file nobody has open goes first.
constexpr std::size_t kMaxEntries = 64;

// Everything here is never destroyed: detached scanners may outlive static destruction.
struct Shared {
    std::mutex mutex;  // guards entries, lastUse, useClock (taken before any Entry::mutex)
    std::map<Key, std::shared_ptr<Entry>> entries;
    std::map<const Entry*, std::uint64_t> lastUse;
    std::uint64_t useClock = 0;

    std::mutex scanMutex;  // guards the counts, running and hook
    std::condition_variable idle;
    int running = 0;
    ScanCounts counts;
    std::function<void()> hook;
};
Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

void scanEnded(bool finished) {
    auto& s = shared();
    std::lock_guard lk(s.scanMutex);
    (finished ? s.counts.finished : s.counts.cancelled)++;
    if (--s.running == 0) s.idle.notify_all();
}

// True when nobody wants the scan of `e` any more; then the entry is marked not running.
bool abandoned(Entry& e) {
    if (e.wanters.load() > 0) return false;
    std::lock_guard lk(e.mutex);
    if (e.wanters.load() > 0) return false;
    e.running = false;
    return true;
}

void scan(const std::shared_ptr<Entry>& e) {
    mpg123_handle* mh = newHandle();
    if (mh) mpg123_param(mh, MPG123_INDEX_SIZE, kIndexSize, 0);
    // Through a descriptor of our own: any path length, and never a FIFO or a device.
    const files::UniqueFd fd = files::openRegularFile(e->key.path);
    bool ok = mh && fd && mpg123_open_fd(mh, fd.get()) == MPG123_OK;
    bool cancelled = false;
    while (ok) {
        std::function<void()> hook;
        {
            std::lock_guard lk(shared().scanMutex);
            hook = shared().hook;
        }
        if (hook) hook();
        if (abandoned(*e)) {
            cancelled = true;
            break;
        }
        int r = MPG123_OK;
        for (int i = 0; i < kChunkFrames && (r == MPG123_OK || r == MPG123_NEW_FORMAT); ++i)
            r = mpg123_framebyframe_next(mh);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;  // the end, or a stream it cannot follow
    }
    if (cancelled) {
        if (mh) mpg123_delete(mh);
        scanEnded(false);
        return;
    }
    off_t* offsets = nullptr;
    off_t step = 0;
    std::size_t fill = 0;
    // After the last frame header, libmpg123 knows the stream's frame count, so its length
    // is exact now, Xing/LAME header or not.
    const off_t samples = ok ? mpg123_length(mh) : -1;
    if (ok && mpg123_index(mh, &offsets, &step, &fill) != MPG123_OK) fill = 0;
    {
        std::lock_guard lk(e->mutex);
        if (ok && fill > 0 && step > 0) {
            e->offsets.assign(offsets, offsets + fill);
            e->step = step;
        }
        e->samples.store(samples > 0 ? samples : -1);
        e->running = false;
        // Even a file the scan could not follow is done: scanning it again would not help.
        e->done.store(true);
    }
    if (mh) mpg123_delete(mh);  // before the descriptor closes
    scanEnded(true);
}

void start(const std::shared_ptr<Entry>& e) {  // e->mutex held
    {
        std::lock_guard lk(shared().scanMutex);
        ++shared().running;
        ++shared().counts.started;
    }
    e->running = true;
    try {
        // Detached: closing a track never waits for a scan; the scanner holds the entry.
        std::thread([e] { scan(e); }).detach();
    } catch (const std::system_error&) {
        e->running = false;  // no thread: seeks scan on the decoder's own handle
        std::lock_guard lk(shared().scanMutex);
        --shared().running;
        ++shared().counts.cancelled;
        if (shared().running == 0) shared().idle.notify_all();
    }
}

// Drops the least recently used entries that nobody has open and no scan works on.
void evict(Shared& s) {  // s.mutex held
    while (s.entries.size() > kMaxEntries) {
        auto victim = s.entries.end();
        std::uint64_t oldest = UINT64_MAX;
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            Entry& e = *it->second;
            std::lock_guard lk(e.mutex);
            if (e.running || e.wanters.load() > 0) continue;
            if (const std::uint64_t used = s.lastUse[&e]; used < oldest) {
                oldest = used;
                victim = it;
            }
        }
        if (victim == s.entries.end()) return;
        s.lastUse.erase(victim->second.get());
        s.entries.erase(victim);
    }
}

}  // namespace

mpg123_handle* newHandle() {
#if MPG123_API_VERSION < 46
    static const int init = mpg123_init();  // needed before libmpg123 1.27 only
    (void)init;
#endif
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_SKIP_ID3V2, 0);
    mpg123_format_none(mh);
    mpg123_format2(mh, 0, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return mh;
}

namespace {
std::atomic<bool> scansAllowed{true};
}

void setScansAllowed(bool allowed) { scansAllowed.store(allowed); }

std::unique_ptr<IndexTicket> IndexTicket::want(const std::string& path) {
    if (!scansAllowed.load()) return nullptr;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    Key key{path, static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    auto& s = shared();
    std::lock_guard lk(s.mutex);
    auto& slot = s.entries[key];
    if (!slot) slot = std::make_shared<Entry>(key);
    std::shared_ptr<Entry> e = slot;
    s.lastUse[e.get()] = ++s.useClock;
    {
        std::lock_guard elk(e->mutex);
        e->wanters.fetch_add(1);
        if (!e->done.load() && !e->running) start(e);
    }
    evict(s);
    return std::unique_ptr<IndexTicket>(new IndexTicket(std::move(e)));
}

IndexTicket::~IndexTicket() { release(); }

void IndexTicket::release() {
    if (released_.exchange(true)) return;
    std::lock_guard lk(entry_->mutex);
    entry_->wanters.fetch_sub(1);
}

std::int64_t IndexTicket::exactSamples() const { return entry_->samples.load(); }

bool IndexTicket::ready() const { return entry_->done.load(); }

bool IndexTicket::applyTo(mpg123_handle* handle) const {
    if (!entry_->done.load()) return false;
    std::lock_guard lk(entry_->mutex);
    if (entry_->offsets.empty()) return true;  // nothing to hand over; the handle finds its own way
    // libmpg123 copies the table; it does not write through the pointer.
    return mpg123_set_index(handle, entry_->offsets.data(), entry_->step, entry_->offsets.size()) == MPG123_OK;
}

void waitForScans() {
    auto& s = shared();
    std::unique_lock lk(s.scanMutex);
    s.idle.wait(lk, [&] { return s.running == 0; });
}

ScanCounts scanCounts() {
    std::lock_guard lk(shared().scanMutex);
    return shared().counts;
}

void setScanChunkHook(std::function<void()> hook) {
    std::lock_guard lk(shared().scanMutex);
    shared().hook = std::move(hook);
}

void clearCache() {
    auto& s = shared();
    std::lock_guard lk(s.mutex);
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        bool running = false;
        {
            std::lock_guard elk(it->second->mutex);
            running = it->second->running;
        }
        // The entry (and its mutex) may go only once its lock is released.
        if (running) {
            ++it;
            continue;
        }
        s.lastUse.erase(it->second.get());
        it = s.entries.erase(it);
    }
}

}  // namespace zet::audio::mpeg
