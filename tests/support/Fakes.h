// Fakes of the player's ports: they record what is sent and answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FileDialogPort.h"
#include "MciPort.h"
#include "ModPlugPort.h"

namespace zet::test {

// The sound device: records every command; replies come from `answer`, a function of
// the command (default: every command fails with 263, "no such device").
class FakeMci : public mci::MciPort {
public:
    struct Reply {
        int rc = 0;
        std::string text;
    };
    std::vector<std::string> sent;
    std::function<Reply(const std::string&)> answer = [](const std::string&) { return Reply{263, {}}; };
    std::function<void()> notifyEnd;  // what the player asked to be told at a track's end

    std::map<std::string, std::string> loadErrors;  // by alias: what loadError() answers

    void setEndNotifier(std::function<void()> notify) override { notifyEnd = std::move(notify); }
    std::string loadError(const std::string& alias) override {
        const auto it = loadErrors.find(alias);
        return it == loadErrors.end() ? std::string() : it->second;
    }

    int mciSendString(const std::string& command, std::string& reply, unsigned replySize) override {
        sent.push_back(command);
        const Reply r = answer(command);
        if (r.rc == 0) mci::writeReply(reply, replySize, r.text);
        return r.rc;
    }
};

// A small model of one open device, enough for the window's tests: open/play/stop/
// close/status/seek on "defDevice" with a length per opened path.
class ScriptedDevice {
public:
    std::map<std::string, std::int32_t> lengths;  // path -> length in ms; others fail to open
    bool open = false;
    std::string mode = "stopped";
    std::string path;
    std::int32_t position = 0;

    FakeMci::Reply operator()(const std::string& c);
};

// The module plug-in: records calls as text ("Load 1 /a.mod"), one handle at a time.
class FakeModPlug : public modplug::ModPlugPort {
public:
    std::vector<std::string> calls;
    std::int32_t nextHandle = 1;
    std::int16_t playing = 1;          // what IsPlaying answers
    std::int32_t current = 0, max = 0; // positions it answers
    std::int32_t volume = 0;
    std::set<std::string> refused;     // paths Load refuses (answers 0)
    std::set<std::string> failLater;   // paths Load takes, then LoadFailed says it could not read
    std::function<void()> notifyEnd;

    void setEndNotifier(std::function<void()> notify) override { notifyEnd = std::move(notify); }

    std::int32_t ModPlug_CreateEx(const std::string& p) override { log("CreateEx " + p); return nextHandle++; }
    std::int16_t ModPlug_SetWindow(std::int32_t h, std::uintptr_t w) override {
        log("SetWindow " + std::to_string(h) + (w ? " window" : " 0"));
        return 1;
    }
    std::int16_t ModPlug_Load(std::int32_t h, const std::string& path) override {
        log("Load " + std::to_string(h) + " " + path);
        loaded = path;
        return refused.count(path) ? 0 : 1;
    }
    std::int16_t ModPlug_LoadFailed(std::int32_t) override { return failLater.count(loaded) ? 1 : 0; }
    std::string failReason;  // what FailReason answers
    std::string ModPlug_FailReason(std::int32_t) override { return failReason; }
    std::int16_t ModPlug_Play(std::int32_t h) override { log("Play " + std::to_string(h)); return 1; }
    std::int16_t ModPlug_Stop(std::int32_t h) override { log("Stop " + std::to_string(h)); return 1; }
    std::int16_t ModPlug_Destroy(std::int32_t h) override { log("Destroy " + std::to_string(h)); return 1; }
    std::int16_t ModPlug_IsPlaying(std::int32_t h) override { log("IsPlaying " + std::to_string(h)); return playing; }
    std::int32_t ModPlug_GetCurrentPosition(std::int32_t h) override { log("GetCurrentPosition " + std::to_string(h)); return current; }
    std::int32_t ModPlug_GetMaxPosition(std::int32_t h) override { log("GetMaxPosition " + std::to_string(h)); return max; }
    std::int16_t ModPlug_SetCurrentPosition(std::int32_t h, std::int32_t p) override {
        log("SetCurrentPosition " + std::to_string(h) + " " + std::to_string(p));
        return 1;
    }
    std::int32_t ModPlug_GetVolume(std::int32_t h) override { log("GetVolume " + std::to_string(h)); return volume; }
    std::int32_t ModPlug_SetVolume(std::int32_t h, std::int32_t v) override {
        log("SetVolume " + std::to_string(h) + " " + std::to_string(v));
        return 1;
    }

private:
    void log(std::string s) { calls.push_back(std::move(s)); }
    std::string loaded;  // the path of the last Load
};

// The file dialog: answers from a queue of chosen paths ("" = cancel) and keeps the
// records it was shown.
class FakeDialog : public dialogs::FileDialogPort {
public:
    std::deque<std::string> answers;
    std::vector<dialogs::OpenFileName> shown;
    std::vector<bool> wasSave;

    int GetOpenFileName(dialogs::OpenFileName& ofn) override { return answer(ofn, false); }
    int GetSaveFileName(dialogs::OpenFileName& ofn) override { return answer(ofn, true); }

private:
    int answer(dialogs::OpenFileName& ofn, bool save) {
        shown.push_back(ofn);
        wasSave.push_back(save);
        if (answers.empty()) return 0;
        const std::string path = answers.front();
        answers.pop_front();
        if (path.empty()) return 0;
        const auto slash = path.find_last_of('/');
        ofn.file = path + '\0';
        ofn.fileTitle = (slash == std::string::npos ? path : path.substr(slash + 1)) + '\0';
        return 1;
    }
};

}  // namespace zet::test
