/*
 * Answers MCI command strings for one device aliased "defDevice" from its open flag, mode, path
 * and position. An open succeeds only for a path listed in `lengths`, and while nothing is open
 * any other command gets 263, close included. Play, stop and seek change the mode that status
 * reports.
 */
#include "Fakes.h"

namespace zet::test {

FakeMci::Reply ScriptedDevice::operator()(const std::string& c) {
    const std::string a = "defDevice";
    if (c == "close " + a) {
        if (!open) return {263, {}};
        open = false;
        return {0, {}};
    }
    if (c.rfind("open \"", 0) == 0) {
        const auto end = c.rfind("\" alias " + a);
        if (end == std::string::npos) return {274, {}};
        // The path lies between the 6 characters `open "` and the last `" alias defDevice`; for
        // example, `open "/a.wav" alias defDevice` gives /a.wav.
        const std::string p = c.substr(6, end - 6);
        if (!lengths.count(p)) return {275, {}};
        open = true, mode = "stopped", path = p, position = 0;
        return {0, {}};
    }
    if (!open) return {263, {}};
    if (c == "play " + a) return mode = "playing", FakeMci::Reply{0, {}};
    if (c == "stop " + a) return mode = "stopped", FakeMci::Reply{0, {}};
    if (c == "status " + a + " mode") return {0, mode};
    if (c == "status " + a + " length") return {0, std::to_string(lengths[path])};
    if (c == "status " + a + " position") return {0, std::to_string(position)};
    if (c.rfind("seek " + a + " to ", 0) == 0) {
        position = std::stoi(c.substr(("seek " + a + " to ").size()));
        mode = "stopped";
        return {0, {}};
    }
    return {261, {}};
}

}  // namespace zet::test
