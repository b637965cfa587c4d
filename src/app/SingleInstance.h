// One player at a time: a start that finds a player on the session bus hands its files to
// it (through the player's OpenUri, the Open path) or, with no files, raises its window.
#pragma once

#include <string>
#include <vector>

namespace zet::app {

// True when the session has a bus: DBUS_SESSION_BUS_ADDRESS, or the user's bus socket.
bool sessionBusAnnounced();

// True when a running player took over: this start should end with exit code 0. False
// with no session bus, no player on it, or one that does not answer within half a
// second (stopped or hung): this start is a player of its own, and the files stay here.
bool handToRunningPlayer(const std::vector<std::string>& files);

}  // namespace zet::app
