// A small simulation of everything under the controller: the sound device (command
// strings), the module plug-in and the output's gapless chaining, all over one clock that
// the test moves by hand. Files are a table: a kind, a length, and whether the engine
// refuses them at once, finds them unreadable later (after reading them for a while) or
// plays them. What is heard is the ground truth the model-based test checks against.
//
// Threads: the test's thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "MciPort.h"
#include "ModPlugPort.h"
#include "TrackChain.h"

namespace zet::test {

// One object plays the sound device, the module plug-in and the output chain, all over one
// `tracks` table and one id counter. A track id read through `status ... track` or
// `ModPlug_GetTrackId` therefore names the same track when it is given to `chain`.
class SimEngines : public mci::MciPort, public modplug::ModPlugPort, public playback::TrackChain {
public:
    // `RefusedAtOnce` fails the open or load itself. `FailsLater` takes effect only for tracks
    // read on a worker (MIDI through the device, modules through the plug-in); `advance` checks it
    // only while reading runs out.
    enum class Fate { Plays, RefusedAtOnce, FailsLater };
    struct File {
        std::int32_t lengthMs = 0;
        Fate fate = Fate::Plays;
    };
    // A track as an engine holds it (one per open alias or loaded module instance).
    struct Track {
        // Ids start at 1, so 0 stands for none, both in `handles_` and in `chainedNext`.
        std::uint64_t id = 0;
        std::string path;
        std::int32_t lengthMs = 0;
        std::int32_t positionMs = 0;  // as heard
        bool playing = false;
        bool failed = false;
        std::string failReason;
        // Counts down in `advance`; while it is above 0, `status length` and
        // `ModPlug_GetMaxPosition` report 0.
        std::int32_t readLeftMs = 0;  // still read on its worker: no length yet
        bool failsWhenRead = false;
        // Set by `chain`; `run` starts this track when the one holding the link reaches its end.
        std::uint64_t chainedNext = 0;
        // Stays set after the start, so `unchain` and `chainStarted` can tell that the chain
        // already started the next track.
        bool startedByChain = false;
        // Keeps a track that `run` just started, and already moved by the overflow, from being
        // picked to sound again in the same `advance`. It is cleared at the end of each slice.
        bool startedByChainNow = false;  // in this slice, by the one before it
    };

    std::map<std::string, File> files;  // by path
    std::map<std::uint64_t, Track> tracks;
    // Raised on each end, on each failure of a playing track and on a crash; this class never
    // lowers it.
    int news = 0;  // end and failure news not yet delivered to the controller
    static constexpr std::int32_t kReadMs = 300;  // how long a MIDI file or module is read

    // --- the clock ------------------------------------------------------------------------
    void advance(std::int32_t ms) {
        // Moves the clock one slice. Tracks still being read count down and do not sound yet. Of
        // the playing tracks, the first by id that is not reading and not just chained is the one
        // that sounds. For example, a MIDI track that gets advance(100) three times finishes
        // reading in the third slice and first sounds in the fourth.
        Track* sounding = nullptr;
        for (auto& [id, t] : tracks) {
            if (t.readLeftMs > 0) {
                // Read on its worker, playing or not; it sounds from the next slice.
                t.readLeftMs -= ms;
                if (t.readLeftMs > 0) continue;
                // Time beyond the end of reading is not played: advance(500) on 300 ms of reading
                // leaves the track at position 0.
                t.readLeftMs = 0;
                if (t.failsWhenRead) {
                    // A read failure counts as news only when the track was playing; otherwise it
                    // is seen only through `loadError` or `ModPlug_LoadFailed`.
                    if (t.playing) ++news;
                    t.failed = true, t.playing = false, t.failReason = "sim: unreadable";
                }
                continue;
            }
            if (t.playing && !t.startedByChainNow && !sounding) sounding = &t;
        }
        for (auto& [id, t] : tracks) t.startedByChainNow = false;
        if (sounding) run(*sounding, ms);  // one sounds at a time (checked by the test)
    }
    // The module engine's helper dies under the playing module.
    bool crashPlayingModule() {
        // Takes the first handle, in handle order, whose module is playing; device tracks are
        // never hit. Returns false when no module is playing.
        for (auto& [h, id] : handles_) {
            auto it = tracks.find(id);
            if (id == 0 || it == tracks.end() || !it->second.playing) continue;
            it->second.playing = false, it->second.failed = true;
            it->second.failReason = "the decoder crashed on it";
            ++news;
            return true;
        }
        return false;
    }
    // Counts every playing flag, including tracks still being read, so more than one shows up even
    // when only one can sound.
    int soundingCount() const {
        return static_cast<int>(std::count_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.second.playing; }));
    }
    const Track* sounding() const {
        for (const auto& [id, t] : tracks)
            if (t.playing) return &t;
        return nullptr;
    }
    // The track the device's alias or the module instance holds for `path`, if any.
    const Track* current(const std::string& path) const {
        // The device alias "defDevice" is checked first. A module counts only if its handle was
        // the last one played, and a device `play` resets that handle to 0.
        if (auto it = aliases_.find("defDevice"); it != aliases_.end())
            if (auto t = tracks.find(it->second); t != tracks.end() && t->second.path == path) return &t->second;
        for (const auto& [h, id] : handles_)
            if (auto t = tracks.find(id); t != tracks.end() && t->second.path == path && h == lastPlayedHandle_)
                return &t->second;
        return nullptr;
    }

    // --- the sound device (and the plug-in: one notifier for both) ----------------------------
    std::function<void()> notifyEnd;
    // The notifier is only stored; nothing in this class calls it.
    void setEndNotifier(std::function<void()> n) override { notifyEnd = std::move(n); }
    // Holds the last refusal's text, which is not cleared when a later open succeeds.
    std::string lastOpenError() const override { return openError_; }
    std::string loadError(const std::string& alias) override {
        const Track* t = at(alias);
        return t && t->failed ? t->failReason : std::string();
    }
    // `open` and `rename` are matched by prefix, because paths hold spaces and quotes; every other
    // command is split as "verb alias rest". The codes other than 0 are what the controller sees
    // for a refused open, an unknown alias and an unhandled command.
    int mciSendString(const std::string& c, std::string& reply, unsigned size) override {
        auto answer = [&](const std::string& text) {
            mci::writeReply(reply, size, text);
            return 0;
        };
        if (c.rfind("open \"", 0) == 0) {
            const auto end = c.rfind("\" alias ");
            // For `open "a b.mid" alias cue`, the path starts after the 6 characters of `open "`
            // and ends at the last `" alias `, giving "a b.mid" and "cue".
            const std::string path = c.substr(6, end - 6), alias = c.substr(end + 8);
            const auto f = files.find(path);
            if (f == files.end() || f->second.fate == Fate::RefusedAtOnce) {
                openError_ = "sim: refused";
                return 275;
            }
            // Opening onto an alias that is already in use drops its old track first, along with
            // any chain links to it.
            drop(alias);
            const std::uint64_t id = make(path, f->second, isMidi(path));
            aliases_[alias] = id;
            return 0;
        }
        if (c.rfind("rename ", 0) == 0) {  // rename <cue> to <alias>
            const auto to = c.find(" to ");
            const std::string from = c.substr(7, to - 7), alias = c.substr(to + 4);
            // Renaming a cue that does not exist fails; renaming onto an alias that is taken drops
            // the track that alias held, while the moved track keeps its id and chain link.
            if (!aliases_.count(from)) return 263;
            const std::uint64_t id = aliases_[from];
            aliases_.erase(from);
            drop(alias);
            aliases_[alias] = id;
            return 0;
        }
        const auto sp = c.find(' ');
        const std::string verb = c.substr(0, sp);
        std::string rest = c.substr(sp + 1);
        const auto sp2 = rest.find(' ');
        // For "status defDevice length", the verb is "status", the alias "defDevice" and the rest
        // "defDevice length". For "close x", which has no second space, the alias is the whole
        // rest.
        const std::string alias = rest.substr(0, sp2);
        Track* t = at(alias);
        if (!t) return 263;
        if (verb == "close") return drop(alias), 0;
        if (verb == "play") {
            // `play` on a failed track does nothing but still returns 0. A successful device
            // `play` means no module counts as `current`.
            if (!t->failed) t->playing = true, lastPlayedHandle_ = 0;
            return 0;
        }
        if (verb == "stop") return t->playing = false, 0;
        if (verb == "seek") {
            // For "seek a to 5000" on a 3000 ms track, the position becomes 3000. The clamp uses
            // the real length even while the reported length is still 0, and a seek also stops
            // playback.
            t->positionMs = std::clamp(std::stoi(rest.substr(rest.find(" to ") + 4)), 0, t->lengthMs);
            t->playing = false;
            return 0;
        }
        if (verb == "status") {
            const std::string what = rest.substr(sp2 + 1);
            if (what == "mode") return answer(t->playing ? "playing" : "stopped");
            // The length is 0 while the track is being read or after it failed, the same rule as
            // `ModPlug_GetMaxPosition`.
            if (what == "length") return answer(std::to_string(t->readLeftMs > 0 || t->failed ? 0 : t->lengthMs));
            if (what == "position") return answer(std::to_string(t->positionMs));
            if (what == "track") return answer(std::to_string(t->id));
        }
        return 261;
    }

    // --- the module plug-in ------------------------------------------------------------------
    std::int32_t ModPlug_CreateEx(const std::string&) override {
        // A new handle starts with nothing loaded (0); handles count up from 1.
        handles_[nextHandle_] = 0;
        return nextHandle_++;
    }
    std::int16_t ModPlug_SetWindow(std::int32_t h, std::uintptr_t) override { return handles_.count(h) ? 1 : 0; }
    std::int16_t ModPlug_Load(std::int32_t h, const std::string& path) override {
        if (!handles_.count(h)) return 0;
        // The old module is dropped before the checks, so a failed load leaves the handle empty.
        dropHandle(h);
        const auto f = files.find(path);
        if (f == files.end() || f->second.fate == Fate::RefusedAtOnce || !isModule(path)) {
            loadError_ = "sim: refused";
            return 0;
        }
        // Modules are always read later, so they cannot sound or report a length for `kReadMs`.
        handles_[h] = make(path, f->second, true);
        return 1;
    }
    std::int16_t ModPlug_Play(std::int32_t h) override {
        Track* t = byHandle(h);
        if (!t || t->failed) return 0;
        t->playing = true;
        lastPlayedHandle_ = h;
        return 1;
    }
    std::int16_t ModPlug_Stop(std::int32_t h) override {
        Track* t = byHandle(h);
        if (!t) return 0;
        t->playing = false;
        return 1;
    }
    std::int16_t ModPlug_Destroy(std::int32_t h) override {
        if (!handles_.count(h)) return 0;
        dropHandle(h);
        handles_.erase(h);
        return 1;
    }
    std::int16_t ModPlug_IsPlaying(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t && t->playing ? 1 : 0;
    }
    std::int32_t ModPlug_GetCurrentPosition(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t ? t->positionMs : 0;
    }
    std::int32_t ModPlug_GetMaxPosition(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t && t->readLeftMs == 0 && !t->failed ? t->lengthMs : 0;
    }
    // Unlike the device's `seek`, this leaves a playing module playing.
    std::int16_t ModPlug_SetCurrentPosition(std::int32_t h, std::int32_t p) override {
        Track* t = byHandle(h);
        if (!t || t->failed) return 0;
        t->positionMs = std::clamp(p, 0, t->lengthMs);
        return 1;
    }
    std::int32_t ModPlug_GetVolume(std::int32_t) override { return 100; }
    std::int32_t ModPlug_SetVolume(std::int32_t, std::int32_t) override { return 1; }
    std::string ModPlug_LastError() const override { return loadError_; }
    std::int16_t ModPlug_LoadFailed(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t && t->failed ? 1 : 0;
    }
    std::string ModPlug_FailReason(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t && t->failed ? t->failReason : std::string();
    }
    std::uint64_t ModPlug_GetTrackId(std::int32_t h) override {
        const Track* t = byHandle(h);
        return t ? t->id : 0;
    }

    // --- the output's chaining ---------------------------------------------------------------
    bool chain(std::uint64_t endingId, std::uint64_t nextId) override {
        auto e = tracks.find(endingId), n = tracks.find(nextId);
        if (e == tracks.end() || n == tracks.end() || !e->second.playing) return false;
        e->second.chainedNext = nextId;
        return true;
    }
    // Clears the link. It returns false only when the linked track was already started by a chain,
    // so the caller learns it is too late to undo. An unknown ending id gives true.
    bool unchain(std::uint64_t endingId) override {
        auto e = tracks.find(endingId);
        if (e == tracks.end()) return true;
        const std::uint64_t next = e->second.chainedNext;
        e->second.chainedNext = 0;
        auto n = tracks.find(next);
        return n == tracks.end() || !n->second.startedByChain;
    }
    bool chainStarted(std::uint64_t nextId) override {
        auto n = tracks.find(nextId);
        return n != tracks.end() && n->second.startedByChain;
    }

private:
    // The suffix match is case-sensitive, and a path of only ".mid" does not count.
    static bool isMidi(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".mid") == 0; }
    static bool isModule(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".mod") == 0; }
    std::uint64_t make(const std::string& path, const File& f, bool readLater) {
        Track t;
        t.id = nextId_++;
        t.path = path;
        t.lengthMs = f.lengthMs;
        t.readLeftMs = readLater ? kReadMs : 0;
        t.failsWhenRead = f.fate == Fate::FailsLater;
        tracks[t.id] = t;
        return t.id;
    }
    // Moves the sounding track on; at its length it stops, raises news and passes the time left
    // over to its chained next. For example, with a 1000 ms track at 950 and a 100 ms slice, the
    // next track starts and gets 50 ms. The call repeats itself, so several short chained tracks
    // can all end within one slice.
    void run(Track& t, std::int32_t ms) {
        t.positionMs += ms;
        if (t.positionMs < t.lengthMs) return;
        const std::int32_t over = t.positionMs - t.lengthMs;
        t.positionMs = t.lengthMs;
        t.playing = false;
        ++news;
        // The link is used up even when the next track is gone or failed, in which case nothing
        // starts.
        auto n = tracks.find(t.chainedNext);
        t.chainedNext = 0;
        if (n == tracks.end() || n->second.failed) return;
        // The next track starts on the frame after the last one.
        n->second.playing = true;
        n->second.startedByChain = true;
        n->second.startedByChainNow = true;
        // A chained start ends any reading still going on, so a MIDI or module next track sounds
        // at once.
        n->second.readLeftMs = 0;
        run(n->second, over);
    }
    Track* at(const std::string& alias) {
        auto it = aliases_.find(alias);
        if (it == aliases_.end()) return nullptr;
        auto t = tracks.find(it->second);
        return t == tracks.end() ? nullptr : &t->second;
    }
    Track* byHandle(std::int32_t h) {
        auto it = handles_.find(h);
        // A handle mapped to 0 has nothing loaded and behaves like an unknown handle.
        if (it == handles_.end() || it->second == 0) return nullptr;
        auto t = tracks.find(it->second);
        return t == tracks.end() ? nullptr : &t->second;
    }
    // The const overload reuses the non-const lookup, which changes nothing.
    const Track* byHandle(std::int32_t h) const { return const_cast<SimEngines*>(this)->byHandle(h); }
    // Also clears every link to the erased id, so no track keeps a `chainedNext` that points at a
    // track that is gone.
    void forget(std::uint64_t id) {
        tracks.erase(id);
        for (auto& [i, t] : tracks)
            if (t.chainedNext == id) t.chainedNext = 0;
    }
    void drop(const std::string& alias) {
        auto it = aliases_.find(alias);
        if (it == aliases_.end()) return;
        forget(it->second);
        aliases_.erase(it);
    }
    void dropHandle(std::int32_t h) {
        // Callers check that the handle exists first, so `operator[]` does not add a new handle
        // here.
        if (handles_[h] != 0) forget(handles_[h]);
        handles_[h] = 0;
    }

    std::map<std::string, std::uint64_t> aliases_;
    std::map<std::int32_t, std::uint64_t> handles_;
    std::int32_t nextHandle_ = 1;
    // Set by `ModPlug_Play` and reset to 0 by a device `play`; `current` uses it to pick the
    // module.
    std::int32_t lastPlayedHandle_ = 0;
    std::uint64_t nextId_ = 1;
    std::string openError_, loadError_;
};

}  // namespace zet::test
