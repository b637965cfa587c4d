// The output's connection as one state machine: what each event (from the player, the
// backends, the server's socket, the retry timer) does to it, and what the output layer must
// do then. Pure: the layer carries out the actions and feeds their outcomes back as events,
// so tests drive the table directly.
//
// Threads: none of its own; the output layer's control thread owns its one Machine.
#pragma once

#include <cstdint>
#include <string>

namespace zet::audio::output {

enum class State : std::uint8_t {
    Idle,              // nothing wants to play (the preferred output may be held, at rest)
    Connecting,        // the preferred output is started: waiting for its first pull
    Streaming,         // the preferred output plays
    Lost,              // the output just went: it is reconnected at once
    WaitingForServer,  // something wants to play and no server answers: the position is held
    WaitingForSink,    // the server answers but has no sink: the position is held
    Fallback,          // playing through a fallback (another sound system, or silence)
};

enum class Event : std::uint8_t {
    Want,            // something wants to play
    Rest,            // nothing sounds or wants to any more
    Opened,          // Connect's answers: the preferred output is started,
    ServerMissing,   //   no server answers,
    OpenFailed,      //   the server answers but refuses our output
    FallbackOpened,  // OpenFallback's answers: another sound system plays,
    SilentOpened,    //   silence plays (in real time),
    FallbackFailed,  //   nothing opened at all
    Heard,           // the first pull since the output started: sound reaches a sink
    StreamLost,      // our stream or device ended (the server may still be there)
    ServerLost,      // the server ended
    NoSink,          // the server has no sink left
    SinkBack,        // a sink came
    ServerAppeared,  // the server's socket appeared
    Retry,           // the backoff ran out
};

enum Action : unsigned {
    kNone = 0,
    kDrop = 1u << 0,          // stop, close and release the output held (first of all)
    kConnect = 1u << 1,       // make, prepare, open and start the preferred output as needed
    kOpenFallback = 1u << 2,  // the fallbacks in order, silence last
    kHold = 1u << 3,          // stop pulling, keep the output open (inactive)
    kRest = 1u << 4,          // stop pulling; close unless the output stays open at rest
};

enum class Line : std::uint8_t { None, Gone, NoDevice, Back, Reopened, Found, FoundNoDevice, Silent, CannotOpen, CannotOpenSilent, NothingOpens };

struct Machine {
    State state = State::Idle;
    State from = State::Idle;      // what Connecting (or Lost) came from
    bool preferredPlayed = false;  // the preferred output has sounded here: its server is waited for
    bool outage = false;           // "gone" or "no device" was said; the next sound says "back"
    bool toldGone = false;         // "gone" was said (after "no device", the server may go too)
    bool openFailed = false;       // the fallback was taken because the preferred refused to open
    bool saidSilent = false;       // the silent fallback was told
    int attempts = 0;              // connects since the last sound (the backoff)
};

struct Step {
    unsigned actions = kNone;
    Line line = Line::None;
};

// Connects in a row that end in a loss before the layer waits with a backoff.
constexpr int kQuickTries = 3;

Step step(Machine& m, Event e);

// While waiting: milliseconds until the next try, or -1 for none (the server's socket is
// watched instead). `socketThere`: a socket exists that does not answer yet (a server
// starting, or one that ended without removing it); `watching`: the socket's folder is watched.
int retryMs(const Machine& m, bool socketThere, bool watching);
// The server's socket is watched in this state.
bool watchesServer(const Machine& m);
// The layer looks whether anything still wants to play (nothing pulls in these states).
bool holdsPosition(const Machine& m);

// The one line for `line` on standard error, without "zet: " and the newline. `where`: the
// sink or device now played on; `was`, `now`: the outputs' names for a fallback.
std::string text(Line line, const std::string& where, const std::string& was, const std::string& now);

const char* name(State s);
const char* name(Event e);

}  // namespace zet::audio::output
