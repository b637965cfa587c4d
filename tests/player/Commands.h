// What the window's engines are expected to receive, as lists of commands: the sound
// device's command strings and the plug-in calls as the fakes record them. "@" stands
// for the test's track folder.
#pragma once

#include <string>
#include <vector>

namespace zet::test {

using Cmds = std::vector<std::string>;

inline Cmds operator+(Cmds a, const Cmds& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// mciStopClose with no device open (both mode queries fail):
inline const Cmds kCloseIdle{"status defDevice mode", "status defDevice mode"};
// mciStopClose while the device plays:
inline const Cmds kClosePlaying{"status defDevice mode", "stop defDevice", "status defDevice mode", "close defDevice"};
// mciStopClose while the device is open and stopped:
inline const Cmds kCloseStopped{"status defDevice mode", "status defDevice mode", "close defDevice"};

// mciPlayFile.
inline Cmds openPlay(const std::string& name) {
    return {"close defDevice", "open \"@/" + name + "\" alias defDevice", "play defDevice"};
}
// mciSeekPlay on a playing device.
inline Cmds seekPlay(const std::string& to) {
    return {"status defDevice length", "status defDevice mode", "stop defDevice", "seek defDevice to  " + to,
            "play defDevice"};
}
// The resume of a paused track: reopened, asked whether its length is known yet (a MIDI file
// is read again first), then sent back to its place.
inline Cmds reopenAt(const std::string& name, const std::string& to) {
    Cmds c = openPlay(name);
    c.push_back("status defDevice length");
    const Cmds seek = seekPlay(to);
    c.insert(c.end(), seek.begin(), seek.end());
    return c;
}
// modLoadPlay with no instance yet (the next handle is `h`).
inline Cmds loadPlay(int h, const std::string& name) {
    const std::string n = std::to_string(h);
    return {"CreateEx loop|false", "SetWindow " + n + " window", "Load " + n + " @/" + name, "Play " + n};
}

}  // namespace zet::test
