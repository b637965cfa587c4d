// The window with the real engines on a capture sink that the test pulls by hand, as the
// output would: the UI thread's events run between buffers and the tick once a second.
// What was heard (the left channel), the tracks started and the failures told are kept.
//
// Threads: the test's thread; the engines' workers as in the program.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommonDialogs.h"
#include "Fakes.h"
#include "MixerChain.h"
#include "PlayerEngines.h"
#include "SoundFixtures.h"
#include "mp3player.h"

namespace zet::testing {

constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 512;

struct CapturePlayer {
    zet::testing::TempDir dir;
    zet::audio::CaptureSink* sink;
    zet::PlayerEngines engines;
    zet::MixerChain chain{engines.output().mixer()};
    zet::test::FakeDialog dialogPort;
    CommonDialogs dialogs{dialogPort};
    mp3player w{engines.media(), engines.mod(), dialogs};
    zet::playback::PlayerController& c = w.controller();
    std::vector<float> left;  // the left channel of everything pulled
    std::vector<std::string> started;  // the current track at each start, in order

    std::vector<std::string> failures;
    std::size_t sinceTick = 0;  // frames pulled since the last tick

    CapturePlayer() : engines(makeSink()) {
        w.reportProblem = [](const QString&) {};
        c.setTrackChain(&chain);
        // As the program runs: modules and MIDI files are read on the tracks' workers.
        engines.device().setDeferredMidi(true);
        engines.device().setDeferredSampled(true);
        engines.modules().setDeferredLoading(true);
        QObject::connect(&c, &zet::playback::PlayerController::failed,
                         [this](const QString& line) { failures.push_back(line.toStdString()); });
        QObject::connect(&c, &zet::playback::PlayerController::trackStarted,
                         [this] { started.push_back(c.state().currentMp3); });
    }
    std::unique_ptr<zet::audio::AudioSink> makeSink() {
        auto s = std::make_unique<zet::audio::CaptureSink>(kRate);
        sink = s.get();
        return s;
    }
    // Pulls `seconds` in output-sized buffers; the UI thread's events run between buffers,
    // and the tick once a second, as in the program.
    void play(double seconds) {
        const auto total = static_cast<std::size_t>(seconds * kRate);
        for (std::size_t done = 0; done < total; done += kBuffer) {
            engines.output().mixer().waitReady(kBuffer);
            sink->clear();
            sink->pull(kBuffer);
            const auto& got = sink->captured();
            for (std::size_t i = 0; i < got.size(); i += 2) left.push_back(got[i]);
            QCoreApplication::processEvents();
            if ((sinceTick += kBuffer) >= static_cast<std::size_t>(kRate)) {
                sinceTick = 0;
                w.Timer1_Timer();
            }
        }
    }
    // Plays on (in real time, as the output would) until `done` holds; false after 5 s.
    bool playUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            play(double(kBuffer) / kRate);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The list `paths`, played from the first entry once through (the list does not loop).
    void playList(std::vector<std::string> paths) {
        c.setLoop(zet::playback::Loop::None);
        c.replaceEntries(paths);
        c.select(0);
        c.playSelected();
    }
};


}  // namespace zet::testing
