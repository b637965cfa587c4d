// The output connection's state machine as a table: from a state, a run of events (the
// outcomes of the actions included, as the layer feeds them) leads to a state, with the
// actions asked on the way and the lines said. Also the backoff and when the socket is
// watched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OutputState.h"

using namespace zet::audio::output;

namespace {

// One row of the table: a copy of `start` is fed `events` in order. Afterwards the final state and
// every line said over the whole run are checked, but the action bits only of the last step.
struct Case {
    const char* what;
    Machine start;
    std::vector<Event> events;
    State end;
    std::vector<Line> lines;  // every line said, in order
    // A bitmask compared with the last step's `actions`. Flags combine with `|`, as in `kDrop |
    // kOpenFallback`. `kNone` means that last step asked for nothing.
    unsigned lastActions;     // the actions of the last step
};

// Builds a machine already in state `s`. By default its preferred server has played, there is no
// outage, and `from` is Idle. The `played` flag changes outcomes: from Idle with `played` false,
// Want then ServerMissing heads for the fallback. With it true, the same two events wait for the
// server and say Gone.
Machine at(State s, bool played = true, bool outage = false, State from = State::Idle) {
    Machine m;
    m.state = s;
    m.preferredPlayed = played;
    m.outage = outage;
    m.from = from;
    return m;
}

using E = Event;
using S = State;
using L = Line;

// Each row lists the outcomes of actions too (Opened, ServerMissing, FallbackOpened), as the layer
// would feed them back. So one row traces a whole exchange, not just the first event.
const std::vector<Case> kCases = {
    // Starting and resting.
    {"first play", at(S::Idle, false), {E::Want, E::Opened, E::Heard}, S::Streaming, {}, kNone},
    {"at rest, a held stream rests", at(S::Streaming), {E::Rest}, S::Idle, {}, kRest},
    {"no server at start: silence, told once", at(S::Idle, false), {E::Want, E::ServerMissing, E::SilentOpened}, S::Fallback, {L::Silent}, kNone},
    {"no server at start: another system plays", at(S::Idle, false), {E::Want, E::ServerMissing, E::FallbackOpened}, S::Fallback, {}, kNone},
    {"a refusing server: the fallback, told", at(S::Idle), {E::Want, E::OpenFailed, E::FallbackOpened}, S::Fallback, {L::CannotOpen}, kNone},
    {"a refusing server and only silence: told as silence", at(S::Idle), {E::Want, E::OpenFailed, E::SilentOpened}, S::Fallback, {L::CannotOpenSilent}, kNone},
    {"nothing opens at all: waits", at(S::Idle, false), {E::Want, E::ServerMissing, E::FallbackFailed}, S::WaitingForServer, {L::NothingOpens}, kNone},
    // Losing the server and getting it back.
    {"server gone: one try, then waiting", at(S::Streaming), {E::ServerLost, E::ServerMissing}, S::WaitingForServer, {L::Gone}, kDrop},
    {"server back: sound back", at(S::Streaming), {E::ServerLost, E::ServerMissing, E::ServerAppeared, E::Opened, E::Heard}, S::Streaming, {L::Gone, L::Back}, kNone},
    {"tries that fail say nothing more", at(S::Streaming), {E::ServerLost, E::ServerMissing, E::Retry, E::ServerMissing, E::ServerAppeared, E::ServerMissing}, S::WaitingForServer, {L::Gone}, kDrop},
    {"a server that played is waited for, not replaced by silence", at(S::Idle), {E::Want, E::ServerMissing}, S::WaitingForServer, {L::Gone}, kDrop},
    {"lost while idle: dropped, nothing said", at(S::Idle), {E::ServerLost}, S::Idle, {}, kDrop},
    {"paused while waiting: rests, nothing said", at(S::WaitingForServer, true, true), {E::Rest}, S::Idle, {}, kNone},
    {"played again after a rest in the outage: back", at(S::Idle, true, true), {E::Want, E::Opened, E::Heard}, S::Streaming, {L::Back}, kNone},
    // The stream alone ends (its node destroyed, unlinked for good, the device gone).
    {"stream cut, server there: one line", at(S::Streaming), {E::StreamLost, E::Opened, E::Heard}, S::Streaming, {L::Reopened}, kNone},
    {"stream cut and the server gone", at(S::Streaming), {E::StreamLost, E::ServerMissing}, S::WaitingForServer, {L::Gone}, kDrop},
    {"a loss while reconnecting is answered by the reconnect", at(S::Lost, true, false, S::Lost), {E::ServerLost}, S::Lost, {}, kNone},
    {"lost again and again: waits with a backoff",
     at(S::Streaming),
     {E::StreamLost, E::Opened, E::StreamLost, E::Opened, E::StreamLost, E::Opened, E::StreamLost},
     S::WaitingForServer, {L::Gone}, kDrop},
    // Sinks.
    {"last sink gone: held", at(S::Streaming), {E::NoSink}, S::WaitingForSink, {L::NoDevice}, kHold},
    {"a sink again: sound back", at(S::Streaming), {E::NoSink, E::SinkBack, E::Heard}, S::Streaming, {L::NoDevice, L::Back}, kNone},
    {"started with no sink: held", at(S::Idle), {E::Want, E::Opened, E::NoSink}, S::WaitingForSink, {L::NoDevice}, kHold},
    {"server gone after its sinks: both told", at(S::Streaming), {E::NoSink, E::ServerLost, E::ServerMissing, E::ServerAppeared, E::Opened, E::Heard}, S::Streaming, {L::NoDevice, L::Gone, L::Back}, kNone},
    {"server back without a sink yet: nothing new until one comes", at(S::Streaming), {E::ServerLost, E::ServerMissing, E::ServerAppeared, E::Opened, E::NoSink, E::SinkBack, E::Heard}, S::Streaming, {L::Gone, L::Back}, kNone},
    // Leaving the fallback.
    {"server appears during the fallback", at(S::Fallback, false), {E::ServerAppeared, E::Opened, E::Heard}, S::Streaming, {L::Found}, kNone},
    {"server appears with no sink yet: held until one comes", at(S::Fallback, false), {E::ServerAppeared, E::Opened, E::NoSink, E::SinkBack, E::Opened, E::Heard}, S::Streaming, {L::FoundNoDevice, L::Back}, kNone},
    {"server appears but does not answer yet: fallback again", at(S::Fallback, false), {E::ServerAppeared, E::ServerMissing}, S::Fallback, {}, kDrop | kOpenFallback},
    {"the fallback's device goes: the preferred first", at(S::Fallback, false), {E::StreamLost}, S::Connecting, {}, kDrop | kConnect},
    {"the fallback rests: dropped", at(S::Fallback, false), {E::Rest}, S::Idle, {}, kDrop},
    // Events that do not belong to a state change nothing.
    {"a sink in idle", at(S::Idle), {E::SinkBack, E::NoSink, E::Heard, E::Retry}, S::Idle, {}, kNone},
    {"play while streaming", at(S::Streaming), {E::Want, E::ServerAppeared, E::Opened}, S::Streaming, {}, kNone},
    {"play while waiting for a sink", at(S::WaitingForSink, true, true), {E::Want, E::Retry}, S::WaitingForSink, {}, kNone},
};

TEST(OutputStateTest, Table) {
    for (const Case& c : kCases) {
        // A copy, so every row starts from its own untouched machine.
        Machine m = c.start;
        std::vector<Line> lines;
        // Declared outside the loop so that the result of the final event is still there to
        // compare with `lastActions`.
        Step s;
        // The trail records the path for failure messages. For example, "last sink gone: held"
        // gives "Streaming -NoSink-> WaitingForSink".
        std::string trail = name(m.state);
        for (Event e : c.events) {
            s = step(m, e);
            // Steps that say nothing return Line::None and are left out, so `lines` holds only
            // what was told, in order.
            if (s.line != Line::None) lines.push_back(s.line);
            trail += std::string(" -") + name(e) + "-> " + name(m.state);
        }
        EXPECT_EQ(m.state, c.end) << c.what << ": " << trail;
        EXPECT_EQ(lines, c.lines) << c.what << ": " << trail;
        EXPECT_EQ(s.actions, c.lastActions) << c.what << ": " << trail;
    }
}

// Losing the server asks the layer to drop what it holds and connect again, at once.
TEST(OutputStateTest, ALossDropsAndReconnectsAtOnce) {
    // Both kinds of loss from Streaming ask to drop and connect in the same step and land in Lost.
    // The table row "a loss while reconnecting" shows that a further ServerLost in Lost then asks
    // for nothing.
    for (Event e : {Event::ServerLost, Event::StreamLost}) {
        Machine m = at(State::Streaming);
        EXPECT_EQ(step(m, e).actions, kDrop | kConnect) << name(e);
        EXPECT_EQ(m.state, State::Lost);
    }
}

TEST(OutputStateTest, WaitingTriesWithABackoffOnlyWhileASocketIsThere) {
    // The second argument of `retryMs` tells whether the server's socket exists, and the third
    // whether it is watched. A result of -1 means no timed retry: only a watch event or another
    // event moves the machine.
    Machine m = at(State::WaitingForServer, true, true);
    EXPECT_EQ(retryMs(m, false, true), -1) << "no socket, watched: nothing wakes";
    EXPECT_GT(retryMs(m, false, false), 0) << "no socket and no watch: tried now and then";
    std::vector<int> delays;
    // The delay doubles from 100 ms with each attempt and is capped at 3000 ms. Attempt 6 would
    // give 3200, so attempts 6 to 8 all give 3000.
    for (int attempts = 1; attempts <= 8; ++attempts) {
        m.attempts = attempts;
        delays.push_back(retryMs(m, true, true));
    }
    EXPECT_EQ(delays, (std::vector<int>{100, 200, 400, 800, 1600, 3000, 3000, 3000}));
    // While waiting for the server, its socket is watched and the track's position is held, since
    // nothing pulls.
    EXPECT_TRUE(watchesServer(m));
    EXPECT_TRUE(holdsPosition(m));
    // None of these states retries or watches, even with a socket present and watched.
    for (State s : {State::Idle, State::Streaming, State::Connecting, State::WaitingForSink}) {
        Machine other = at(s);
        EXPECT_EQ(retryMs(other, true, true), -1) << name(s);
        EXPECT_FALSE(watchesServer(other)) << name(s);
    }
    // The fallback watches for the preferred server to appear, but it keeps playing, so its
    // position moves on. With no server it is never polled.
    Machine fallback = at(State::Fallback, false);
    EXPECT_TRUE(watchesServer(fallback));
    EXPECT_FALSE(holdsPosition(fallback)) << "the fallback plays on";
    EXPECT_EQ(retryMs(fallback, false, false), -1) << "a machine with no server is not polled";
}

TEST(OutputStateTest, LinesNameWhereTheSoundIs) {
    // The first argument names the sink the sound is back on, and an empty name falls back to "the
    // sound server". The second and third arguments name the preferred system and the system it
    // plays through instead. Gone ignores the sink name.
    EXPECT_EQ(text(Line::Back, "Speakers", "", ""), "sound back on Speakers");
    EXPECT_EQ(text(Line::Back, "", "", ""), "sound back on the sound server");
    EXPECT_EQ(text(Line::CannotOpen, "", "PipeWire", "SDL"), "PipeWire output could not be opened; playing through SDL");
    EXPECT_EQ(text(Line::Gone, "x", "", ""), "sound server gone; waiting");
    // Silence is never told as a sound system that plays.
    EXPECT_EQ(text(Line::CannotOpenSilent, "", "PipeWire", "SDL").find("through"), std::string::npos);
}

}  // namespace
