#include "OutputState.h"

#include <algorithm>

namespace zet::audio::output {
namespace {

Step waitForServer(Machine& m, unsigned actions) {
    m.state = State::WaitingForServer;
    Step s{actions, m.toldGone ? Line::None : Line::Gone};
    m.outage = m.toldGone = true;
    return s;
}

Step waitForSink(Machine& m) {
    // Leaving the fallback for a server that has no sink yet (it is starting): its place is
    // held until a sink comes, as after a loss.
    const Line told = m.from == State::Fallback ? Line::FoundNoDevice : Line::NoDevice;
    m.state = State::WaitingForSink;
    Step s{kHold, m.outage ? Line::None : told};
    m.outage = true;
    return s;
}

// The output that played (or was about to) went away.
Step lose(Machine& m) {
    ++m.attempts;
    if (m.from == State::Fallback && m.state != State::Streaming) {
        // A fallback's device went: the preferred output first, then the fallbacks again.
        m.state = State::Connecting;
        return {kDrop | kConnect, Line::None};
    }
    if (m.attempts > kQuickTries) return waitForServer(m, kDrop);  // lost again and again: with a backoff
    m.state = State::Lost;
    m.from = State::Lost;
    return {kDrop | kConnect, Line::None};
}

// Connect's failure, by where the attempt came from.
Step failed(Machine& m, Event e) {
    ++m.attempts;
    const bool refused = e == Event::OpenFailed;
    if (m.from == State::Fallback || (m.from == State::Idle && (refused || !m.preferredPlayed))) {
        // Nothing says a server will come (none has played here), or it refuses us: the
        // fallbacks play, and the preferred output is taken again once its server is there.
        // Told once: a retry from the fallback that is refused again says nothing new.
        m.openFailed = refused && m.from != State::Fallback;
        m.state = State::Fallback;
        return {kDrop | kOpenFallback, Line::None};
    }
    // A server that played here: its place is held until it is back.
    return waitForServer(m, kDrop);
}

Step connect(Machine& m, unsigned drop = kNone) {
    m.from = m.state;
    m.state = State::Connecting;
    return {drop | kConnect, Line::None};
}

}  // namespace

Step step(Machine& m, Event e) {
    switch (m.state) {
    case State::Idle:
        if (e == Event::Want) return connect(m);
        if (e == Event::StreamLost || e == Event::ServerLost) return {kDrop, Line::None};  // found again when wanted
        return {};

    case State::Connecting:
    case State::Streaming:
    case State::Lost:
        switch (e) {
        case Event::Opened:
            if (m.state == State::Lost) m.state = State::Connecting;  // m.from stays Lost
            return {};
        case Event::ServerMissing:
        case Event::OpenFailed:
            if (m.state == State::Streaming) return {};
            return failed(m, e);
        case Event::Heard: {
            if (m.state == State::Streaming) return {};
            Line line = m.outage                   ? Line::Back
                        : m.from == State::Lost     ? Line::Reopened
                        : m.from == State::Fallback ? Line::Found
                                                    : Line::None;
            m.state = State::Streaming;
            m.preferredPlayed = true;
            m.outage = m.toldGone = m.openFailed = m.saidSilent = false;
            m.attempts = 0;
            return {kNone, line};
        }
        case Event::StreamLost:
        case Event::ServerLost:
            if (m.state == State::Lost) return {};  // the reconnect under way answers
            return lose(m);
        case Event::NoSink:
            if (m.state == State::Lost) return {};
            return waitForSink(m);
        case Event::Rest:
            m.state = State::Idle;
            return {kRest, Line::None};
        default:
            return {};
        }

    case State::WaitingForServer:
        switch (e) {
        case Event::Want:
        case Event::ServerAppeared:
        case Event::Retry:
            return connect(m);
        case Event::Rest:
            m.state = State::Idle;  // the outage is told as over when sound comes again
            return {};
        default:
            return {};
        }

    case State::WaitingForSink:
        switch (e) {
        case Event::SinkBack:
            m.attempts = 0;
            return connect(m);
        case Event::StreamLost:
        case Event::ServerLost:
            m.from = State::WaitingForSink;
            return lose(m);
        case Event::Rest:
            m.state = State::Idle;
            return {};
        default:
            return {};
        }

    case State::Fallback:
        switch (e) {
        case Event::FallbackOpened:
            return {kNone, m.openFailed ? Line::CannotOpen : Line::None};
        case Event::SilentOpened: {
            const Line line = m.openFailed ? Line::CannotOpenSilent : m.saidSilent ? Line::None : Line::Silent;
            m.saidSilent = true;
            return {kNone, line};
        }
        case Event::FallbackFailed: {
            m.state = State::WaitingForServer;
            const Line line = m.toldGone ? Line::None : Line::NothingOpens;
            m.outage = m.toldGone = true;
            return {kNone, line};
        }
        case Event::ServerAppeared:
        case Event::Retry:
            return connect(m, kDrop);
        case Event::StreamLost:
            m.from = State::Fallback;
            return lose(m);
        case Event::Rest:
            m.state = State::Idle;
            return {kDrop, Line::None};  // the preferred output is tried first next time
        default:
            return {};
        }
    }
    return {};
}

int retryMs(const Machine& m, bool socketThere, bool watching) {
    const bool waits = m.state == State::WaitingForServer || m.state == State::Fallback;
    if (!waits) return -1;
    // A socket that is not there is watched: its appearance wakes the layer, nothing else.
    if (!socketThere && watching) return -1;
    if (m.state == State::Fallback && !socketThere) return -1;  // nothing to watch, nothing to try
    const int shift = std::min(std::max(m.attempts - 1, 0), 5);
    return std::min(100 << shift, 3000);
}

bool watchesServer(const Machine& m) { return m.state == State::WaitingForServer || m.state == State::Fallback; }

bool holdsPosition(const Machine& m) { return m.state == State::WaitingForServer || m.state == State::WaitingForSink; }

std::string text(Line line, const std::string& where, const std::string& was, const std::string& now) {
    const std::string on = where.empty() ? "the sound server" : where;
    switch (line) {
    case Line::None: return {};
    case Line::Gone: return "sound server gone; waiting";
    case Line::NoDevice: return "no sound device left; waiting";
    case Line::Back: return "sound back on " + on;
    case Line::Reopened: return "sound stream was cut; back on " + on;
    case Line::Found: return "sound server found; playing on " + on;
    case Line::FoundNoDevice: return "sound server found, with no sound device yet; waiting";
    case Line::Silent: return "no sound server or device found; playing silently";
    case Line::CannotOpen: return was + " output could not be opened; playing through " + now;
    case Line::CannotOpenSilent: return was + " output could not be opened, nor any other; playing silently";
    case Line::NothingOpens: return "no sound output could be opened; waiting";
    }
    return {};
}

const char* name(State s) {
    switch (s) {
    case State::Idle: return "Idle";
    case State::Connecting: return "Connecting";
    case State::Streaming: return "Streaming";
    case State::Lost: return "Lost";
    case State::WaitingForServer: return "WaitingForServer";
    case State::WaitingForSink: return "WaitingForSink";
    case State::Fallback: return "Fallback";
    }
    return "?";
}

const char* name(Event e) {
    static const char* const names[] = {"Want",         "Rest",           "Opened",   "ServerMissing", "OpenFailed",
                                        "FallbackOpened", "SilentOpened", "FallbackFailed", "Heard", "StreamLost",
                                        "ServerLost",   "NoSink",         "SinkBack", "ServerAppeared", "Retry"};
    const auto i = static_cast<std::size_t>(e);
    return i < sizeof names / sizeof *names ? names[i] : "?";
}

}  // namespace zet::audio::output
