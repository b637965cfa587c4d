#include "PipeWireBackend.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace zet::audio {
namespace {

static_assert(sizeof(spa_hook) <= 64);

// A music player's latency: the graph may run at its largest quantum while we play.
constexpr int kLatencyFrames48k = 4096;
// How long a connect or a round trip to the server may take before we give up on it.
constexpr int kAnswerSeconds = 2;
// A stream left without a link although sinks exist (a move takes milliseconds) is ended
// after this long, so that the layer makes a new one that the session manager links.
constexpr std::int64_t kUnlinkedNs = 500'000'000;

PipeWireBackend* self(void* data) { return static_cast<PipeWireBackend*>(data); }

void onCoreInfo(void* data, const pw_core_info* info) {
    const char* rate = info && info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
    self(data)->onCoreInfo(rate);
}
void onCoreDone(void* data, uint32_t id, int seq) {
    if (id == PW_ID_CORE) self(data)->onCoreDone(seq);
}
void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/) { self(data)->onCoreError(id, res); }

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.info = onCoreInfo;
    e.done = onCoreDone;
    e.error = onCoreError;
    return e;
}();

std::uint32_t idOf(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    return end && *end == '\0' && v < 0xffffffffUL ? static_cast<std::uint32_t>(v) : 0;
}

void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type, uint32_t /*version*/, const spa_dict* props) {
    if (!type || !props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        // Which node feeds which: how we learn where the server has put our stream.
        self(data)->onLink(id, idOf(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE)),
                           idOf(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE)));
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
    // WirePlumber's stand-in when no device is left is no place to play.
    if (cls && std::strcmp(cls, "Audio/Sink") == 0 && !(name && std::strcmp(name, "auto_null") == 0))
        self(data)->onSink(id, true, description && *description ? description : name ? name : "");
}
void onGlobalRemove(void* data, uint32_t id) { self(data)->onGlobalRemove(id); }

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

void onProcess(void* data) { self(data)->onProcess(); }
void onControlInfo(void* data, uint32_t id, const pw_stream_control* control) {
    if (id == SPA_PROP_channelVolumes && control && control->n_values > 0) self(data)->onVolume(control->values, control->n_values);
}
void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* /*error*/) {
    self(data)->onState(old, state);
}
void onUnlinkedTimer(void* data, uint64_t /*expirations*/) { self(data)->onUnlinkedTimer(); }

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = onProcess;
    e.control_info = onControlInfo;
    e.state_changed = onStateChanged;
    return e;
}();

struct LoopLock {
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) {
        if (loop_) pw_thread_loop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pw_thread_loop_unlock(loop_);
    }
    pw_thread_loop* loop_;
};

}  // namespace

PipeWireBackend::~PipeWireBackend() {
    close();
    release();
}

bool PipeWireBackend::prepare(int& rate) {
    static std::once_flag init;
    std::call_once(init, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("zet-output", nullptr);
    if (!loop_) return false;
    if (pw_thread_loop_start(loop_) != 0) {
        release();
        return false;
    }
    bool ok = false;
    {
        LoopLock lock(loop_);
        layer_ = nullptr;  // nothing to tell while connecting
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (context_) core_ = pw_context_connect(context_, nullptr, 0);
        if (core_) {
            pw_core_add_listener(core_, reinterpret_cast<spa_hook*>(coreHook_), &kCoreEvents, this);
            // The sinks there are: the round trip below has them all.
            sinks_.clear();
            playingOn_ = 0;
            sinkCount_.store(0, std::memory_order_relaxed);
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            if (registry_)
                pw_registry_add_listener(registry_, reinterpret_cast<spa_hook*>(registryHook_), &kRegistryEvents, this);
            synced_ = false;
            lostSent_ = false;
            unlinkedTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), zet::audio::onUnlinkedTimer, this);
            syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
            while (!synced_ && !lostSent_)
                if (pw_thread_loop_timed_wait(loop_, kAnswerSeconds) != 0) break;
            ok = synced_ && !lostSent_;
        }
    }
    if (!ok) {
        release();
        return false;
    }
    if (rate <= 0) rate = graphRate_ > 0 ? graphRate_ : 48000;
    return true;
}

bool PipeWireBackend::open(int rate, OutputLayer& layer, int& bufferFrames) {
    if (!core_) return false;
    LoopLock lock(loop_);
    layer_ = &layer;
    rate_ = rate;
    const int latency = std::max(1, kLatencyFrames48k * rate / 48000);
    char latencyText[32];
    std::snprintf(latencyText, sizeof latencyText, "%d/%d", latency, rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, kAppName,
        PW_KEY_APP_ID, kAppId, PW_KEY_APP_ICON_NAME, kAppId, PW_KEY_NODE_NAME, "zet", PW_KEY_NODE_DESCRIPTION, kAppName,
        PW_KEY_NODE_LATENCY, latencyText, PW_KEY_MEDIA_NAME, title_.empty() ? kAppName : title_.c_str(), nullptr);
    if (!title_.empty()) pw_properties_set(props, PW_KEY_MEDIA_TITLE, title_.c_str());
    if (!artist_.empty()) pw_properties_set(props, PW_KEY_MEDIA_ARTIST, artist_.c_str());
    linked_ = false;
    streamLostSent_ = false;
    links_.clear();
    unlinked_.store(false, std::memory_order_relaxed);
    playingOn_ = 0;  // a new node: its first link is no move
    stream_ = pw_stream_new(core_, kAppName, props);
    if (!stream_) return false;
    pw_stream_add_listener(stream_, reinterpret_cast<spa_hook*>(streamHook_), &kStreamEvents, this);

    unsigned char pod[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<uint32_t>(rate);
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    // Process runs on the graph's real-time thread, in step with the sink: on a busy
    // machine a hop to the loop's thread comes late and the sink runs dry.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0) {
        pw_stream_destroy(stream_);
        stream_ = nullptr;
        return false;
    }
    float volumes[kChannels] = {volume_, volume_};
    pw_stream_set_control(stream_, SPA_PROP_channelVolumes, kChannels, volumes, 0);
    bufferFrames = latency;
    return true;
}

void PipeWireBackend::start() {
    LoopLock lock(loop_);
    pulling_.store(true, std::memory_order_seq_cst);
    if (stream_) pw_stream_set_active(stream_, true);
}

void PipeWireBackend::stop() {
    {
        LoopLock lock(loop_);
        if (stream_) pw_stream_set_active(stream_, false);
    }
    // Process runs on the real-time thread: after this, no pull is under way or will come
    // (it counts itself in inProcess_ and pulls only while pulling_).
    pulling_.store(false, std::memory_order_seq_cst);
    while (inProcess_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void PipeWireBackend::close() {
    LoopLock lock(loop_);
    if (stream_) {
        spa_hook_remove(reinterpret_cast<spa_hook*>(streamHook_));
        pw_stream_destroy(stream_);
    }
    stream_ = nullptr;
}

void PipeWireBackend::release() {
    if (loop_) {
        {
            LoopLock lock(loop_);
            if (stream_) {
                spa_hook_remove(reinterpret_cast<spa_hook*>(streamHook_));
                pw_stream_destroy(stream_);
                stream_ = nullptr;
            }
            if (registry_) {
                spa_hook_remove(reinterpret_cast<spa_hook*>(registryHook_));
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            }
            registry_ = nullptr;
            if (unlinkedTimer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), unlinkedTimer_);
            unlinkedTimer_ = nullptr;
            if (core_) {
                spa_hook_remove(reinterpret_cast<spa_hook*>(coreHook_));
                pw_core_disconnect(core_);
            }
            core_ = nullptr;
        }
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    context_ = nullptr;
    if (loop_) pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
}

void PipeWireBackend::setVolume(float volume) {
    LoopLock lock(loop_);
    volume_ = volume;
    if (!stream_) return;
    float volumes[kChannels] = {volume, volume};
    pw_stream_set_control(stream_, SPA_PROP_channelVolumes, kChannels, volumes, 0);
}

void PipeWireBackend::setMediaTitle(const std::string& title, const std::string& artist) {
    LoopLock lock(loop_);
    title_ = title;
    artist_ = artist;
    if (stream_) updateProps();
}

void PipeWireBackend::updateProps() {
    const char* name = title_.empty() ? kAppName : title_.c_str();
    spa_dict_item items[3] = {SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_NAME, name), SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_TITLE, name),
                              SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_ARTIST, artist_.c_str())};
    const spa_dict dict = SPA_DICT_INIT(items, 3);
    pw_stream_update_properties(stream_, &dict);
}

void PipeWireBackend::onProcess() {
    struct Counted {
        explicit Counted(std::atomic<int>& n) : n_(n) { n_.fetch_add(1, std::memory_order_seq_cst); }
        ~Counted() { n_.fetch_sub(1, std::memory_order_seq_cst); }
        std::atomic<int>& n_;
    } counted(inProcess_);
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    auto* dst = static_cast<float*>(buf->datas[0].data);
    if (!dst) {
        pw_stream_queue_buffer(stream_, b);
        return;
    }
    constexpr uint32_t stride = sizeof(float) * kChannels;
    uint32_t frames = buf->datas[0].maxsize / stride;
    if (b->requested) frames = std::min<uint32_t>(frames, static_cast<uint32_t>(b->requested));
    // What the server holds before this buffer: the device's and the graph's delay, our
    // queued buffers and the resampler's store.
    pw_time t{};
    std::uint64_t delay = 0;
    std::int64_t at = 0;  // the cycle's time (CLOCK_MONOTONIC, the steady clock's), not ours
    if (pw_stream_get_time_n(stream_, &t, sizeof t) == 0) {
        at = t.now;
        if (t.rate.denom > 0 && t.delay > 0)
            delay = static_cast<std::uint64_t>(t.delay) * t.rate.num * static_cast<std::uint64_t>(rate_) / t.rate.denom;
        delay += t.queued + t.buffered;
    }
    // With no sink left the graph still runs us (on its dummy driver): hold the place
    // until a sink comes, rather than play into nothing.
    // Unlinked although sinks exist it would play into nothing too.
    if (pulling_.load(std::memory_order_seq_cst) && sinkCount_.load(std::memory_order_relaxed) > 0 &&
        !unlinked_.load(std::memory_order_relaxed))
        layer_->pull(dst, frames, delay, at);
    else
        std::memset(dst, 0, frames * stride);
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->stride = stride;
    buf->datas[0].chunk->size = frames * stride;
    b->size = frames;
    pw_stream_queue_buffer(stream_, b);
}

void PipeWireBackend::onCoreError(std::uint32_t id, int res) {
    if (id != PW_ID_CORE || res != -EPIPE || lostSent_) return;
    lostSent_ = true;
    if (layer_) layer_->lost(true);
    if (loop_) pw_thread_loop_signal(loop_, false);
}

void PipeWireBackend::onState(int oldState, int state) {
    linked_ = state >= PW_STREAM_STATE_PAUSED;
    // Our own destroy removes the listener first: an unconnected stream that was connected,
    // or one in error, was ended by the server (its node destroyed).
    const bool ended = state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && oldState != PW_STREAM_STATE_UNCONNECTED);
    if (ended && !streamLostSent_ && !lostSent_ && layer_) {
        streamLostSent_ = true;
        layer_->lost(false);
    }
}

void PipeWireBackend::onLink(std::uint32_t id, std::uint32_t from, std::uint32_t to) {
    if (!stream_ || from == 0 || from != pw_stream_get_node_id(stream_)) return;
    links_.insert(id);
    if (unlinked_.exchange(false, std::memory_order_relaxed) && unlinkedTimer_)
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), unlinkedTimer_, nullptr, nullptr, false);
    const auto sink = sinks_.find(to);
    if (sink == sinks_.end() || to == playingOn_) return;
    // The first sink is where the stream starts; each one after it is a move the user did
    // not ask of us (the default changed, the sink went away): said once.
    if (playingOn_ != 0) std::fprintf(stderr, "zet: sound moved to %s\n", sink->second.c_str());
    playingOn_ = to;
}

void PipeWireBackend::onGlobalRemove(std::uint32_t id) {
    if (links_.erase(id) > 0 && links_.empty() && !sinks_.empty() && stream_) {
        // Held from now on; if no link comes in a moment, the stream is ended and made anew.
        unlinked_.store(true, std::memory_order_relaxed);
        timespec value{kUnlinkedNs / 1'000'000'000, kUnlinkedNs % 1'000'000'000};
        if (unlinkedTimer_) pw_loop_update_timer(pw_thread_loop_get_loop(loop_), unlinkedTimer_, &value, nullptr, false);
        return;
    }
    onSink(id, false, {});
}

void PipeWireBackend::onUnlinkedTimer() {
    if (!unlinked_.load(std::memory_order_relaxed) || sinks_.empty() || streamLostSent_ || !layer_) return;
    streamLostSent_ = true;
    layer_->lost(false);
}

void PipeWireBackend::onSink(std::uint32_t id, bool added, std::string description) {
    if (added) {
        sinks_[id] = std::move(description);
    } else if (sinks_.erase(id) == 0) {
        return;
    }
    const std::size_t before = sinkCount_.exchange(sinks_.size(), std::memory_order_relaxed);
    if (sinks_.empty()) {
        playingOn_ = 0;  // the sink that comes next is no move: the layer says the sound is back
        unlinked_.store(false, std::memory_order_relaxed);
    }
    if (!layer_ || !synced_) return;
    if (before == 0 && !sinks_.empty()) layer_->sinks(true);
    if (before > 0 && sinks_.empty()) layer_->sinks(false);
}

std::string PipeWireBackend::where() const {
    LoopLock lock(loop_);
    const auto sink = sinks_.find(playingOn_);
    if (sink != sinks_.end()) return sink->second;
    return sinks_.size() == 1 ? sinks_.begin()->second : std::string();
}

std::string PipeWireBackend::serverSocket() const {
    // Where the library connects: PIPEWIRE_REMOTE (a name, or a path), in the runtime folder.
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name[0] == '/') return name;
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
        if (const char* dir = std::getenv(var); dir && *dir) return std::string(dir) + "/" + name;
    return {};
}

void PipeWireBackend::onCoreInfo(const char* clockRate) {
    if (clockRate) graphRate_ = std::atoi(clockRate);
}

void PipeWireBackend::onCoreDone(int seq) {
    if (seq != syncSeq_) return;
    synced_ = true;
    pw_thread_loop_signal(loop_, false);
}

void PipeWireBackend::onVolume(const float* values, std::uint32_t count) {
    float v = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i) v = std::max(v, values[i]);
    // Before the stream is linked it reports the volume it was made with, not a choice.
    if (!linked_ || std::fabs(v - volume_) < 1e-4f) return;
    volume_ = v;
    if (layer_) layer_->volumeFromSystem(std::clamp(v, 0.0f, 1.0f));
}

}  // namespace zet::audio
