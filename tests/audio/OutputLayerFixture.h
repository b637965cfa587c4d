// The output layer over a fake backend that a test pulls by hand, as the backend's
// real-time thread would: what the layer did to the backend, and a script of what fails.
// Threads: the test's thread pulls; the layer's control thread drives the fake.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OutputLayer.h"
#include "TestDecoders.h"
#include "Track.h"

namespace zet::testing {

using namespace zet::audio;

constexpr int kRate = 48000;

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

// What the layer did to a backend, and a script of what fails.
struct Script {
    std::atomic<int> opens{0}, failedOpens{0}, starts{0}, stops{0}, closes{0};
    std::atomic<bool> running{false};
    int failOpensAfter = 1000;  // opens that succeed before every further one fails
    std::atomic<bool> failPrepare{false};
    std::atomic<bool> sink{true};
    std::string socket;  // the server's socket, when it has one
};

class FakeBackend : public OutputBackend {
public:
    FakeBackend(Script& script, const char* name) : s_(script), name_(name) {}
    const char* name() const override { return name_; }
    bool prepare(int& rate) override {
        if (rate <= 0) rate = kRate;
        return !s_.failPrepare;
    }
    bool open(int, OutputLayer&, int& bufferFrames) override {
        if (s_.opens.load() >= s_.failOpensAfter) {
            ++s_.failedOpens;
            return false;
        }
        ++s_.opens;
        bufferFrames = 1024;
        return true;
    }
    void start() override {
        ++s_.starts;
        s_.running = true;
    }
    void stop() override {
        ++s_.stops;
        s_.running = false;
    }
    void close() override { ++s_.closes; }
    void release() override {}
    bool hasSink() const override { return s_.sink; }
    std::string where() const override { return std::string(name_) + " sink"; }
    std::string serverSocket() const override { return s_.socket; }

private:
    Script& s_;
    const char* name_;
};

class OutputLayerTest : public ::testing::Test {
protected:
    void make(bool fallback = false) {
        std::vector<OutputLayer::Factory> choices{[this] { return std::make_unique<FakeBackend>(first, "first"); }};
        if (fallback) choices.push_back([this] { return std::make_unique<FakeBackend>(second, "second"); });
        output = std::make_unique<AudioOutput>(std::make_unique<OutputLayer>(
            std::move(choices), [this] { return std::make_unique<FakeBackend>(silent, "silent"); }));
        ASSERT_TRUE(output->ensureStarted());
        layer = static_cast<OutputLayer*>(&output->sink());
    }
    // One buffer as the backend's real-time thread would pull it (only while started).
    bool pullOnce(Script& s, std::uint64_t delay = 0) {
        if (!s.running) return false;
        layer->pull(buffer.data(), buffer.size() / kChannels, delay);
        return true;
    }
    // Pulls until the track has been heard `ms` further.
    void playFor(Script& s, std::int64_t ms, const std::unique_ptr<Track>& track) {
        const std::int64_t until = track->heardMs() + ms;
        for (int i = 0; i < 2000 && track->heardMs() < until; ++i) {
            output->mixer().waitReady(512);
            pullOnce(s);
        }
    }
    std::unique_ptr<Track> constant(float value, std::int64_t frames = kRate * 60) {
        return Track::start(output->mixer(), std::make_unique<zet::testing::CountingDecoder>(frames, kRate, value, false));
    }

    Script first, second, silent;
    std::unique_ptr<AudioOutput> output;
    OutputLayer* layer = nullptr;
    std::vector<float> buffer = std::vector<float>(512 * kChannels);
};

}  // namespace zet::testing
