// The native PipeWire backend of the output layer: one stream, float stereo, that names
// itself (role Music, the player's name, icon and the current title), reports its delay to
// the listener, goes inactive at rest so that the sink can suspend, and shares its volume
// with the desktop's mixer. WirePlumber moves it when the default sink changes or its sink
// goes away (one line on stderr says where to). The layer is told when the server goes away
// (a core error), when our stream ends (its node destroyed: unconnected or in error), when
// the stream stays unlinked although sinks exist (it would play into nothing), and when the
// last sink goes or one comes; while unlinked or with no sink the stream holds its place.
//
// Threads: every member runs on the output layer's control thread and takes the PipeWire
// thread loop's lock; the stream's events run on that loop's thread, and process on the
// graph's real-time thread (stop() waits until it is out of the layer).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "OutputLayer.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_registry;
struct spa_source;

namespace zet::audio {

class PipeWireBackend final : public OutputBackend {
public:
    // The desktop id: the stream's application id and icon name.
    static constexpr const char* kAppId = "org.zetmp3.Zet";
    static constexpr const char* kAppName = "Zet MP3";

    PipeWireBackend() = default;
    ~PipeWireBackend() override;

    const char* name() const override { return "PipeWire"; }
    bool prepare(int& rate) override;
    bool open(int rate, OutputLayer& layer, int& bufferFrames) override;
    void start() override;
    void stop() override;
    void close() override;
    void release() override;
    bool keepOpen() const override { return true; }  // inactive at rest, not gone
    bool ownsVolume() const override { return true; }
    void setVolume(float volume) override;
    void setMediaTitle(const std::string& title, const std::string& artist) override;
    bool hasSink() const override { return sinkCount_.load(std::memory_order_relaxed) > 0; }
    std::string where() const override;
    std::string serverSocket() const override;

    // ---- the loop's thread ----
    void onProcess();
    void onCoreError(std::uint32_t id, int res);
    void onCoreInfo(const char* clockRate);
    void onCoreDone(int seq);
    void onVolume(const float* values, std::uint32_t count);
    void onState(int oldState, int state);
    void onSink(std::uint32_t id, bool added, std::string description);
    void onLink(std::uint32_t id, std::uint32_t fromNode, std::uint32_t toNode);
    void onGlobalRemove(std::uint32_t id);
    void onUnlinkedTimer();

private:
    void updateProps();  // under the loop's lock

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_registry* registry_ = nullptr;
    std::map<std::uint32_t, std::string> sinks_;  // the server's sinks and what they are called (loop thread)
    std::uint32_t playingOn_ = 0;              // the sink our stream was last linked to (loop thread)
    std::set<std::uint32_t> links_;            // the links from our stream's node (loop thread)
    std::atomic<bool> unlinked_{false};        // its last link went while sinks exist: hold
    spa_source* unlinkedTimer_ = nullptr;      // ends the stream if it stays unlinked
    bool streamLostSent_ = false;              // loop thread
    std::atomic<std::size_t> sinkCount_{0};   // their number, for the real-time thread
    OutputLayer* layer_ = nullptr;
    int rate_ = 48000;
    int graphRate_ = 0;  // the server's default clock rate, from its info (loop thread)
    int syncSeq_ = -1;
    bool synced_ = false;
    bool lostSent_ = false;
    bool linked_ = false;  // loop thread
    std::atomic<bool> pulling_{false};  // between start() and stop()
    std::atomic<int> inProcess_{0};     // the real-time thread is in onProcess()
    float volume_ = 1.0f;
    std::string title_, artist_;
    // Opaque listener storage (struct spa_hook is a few pointers).
    alignas(void*) unsigned char coreHook_[64] = {};
    alignas(void*) unsigned char streamHook_[64] = {};
    alignas(void*) unsigned char registryHook_[64] = {};
};

}  // namespace zet::audio
