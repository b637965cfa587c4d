// SIGINT, SIGTERM and SIGHUP as a Qt signal on the UI thread, so that the player ends
// through its ordinary path (closing the window) and not in the middle of a handler.
// The handler only writes the signal's number to a pipe (async-signal-safe); a
// QSocketNotifier on the other end reads it in the event loop and emits received().
// Owned and used by the UI thread; one instance at a time.
#pragma once

#include <QObject>
#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace zet {

class UnixSignals : public QObject {
    Q_OBJECT
public:
    // Catches the given signals from now until destruction, which gives each signal back
    // the handling it had before. isActive() is false when the pipe or a handler could not
    // be set up (the signals then keep their old handling).
    explicit UnixSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignals() override;
    UnixSignals(const UnixSignals&) = delete;
    UnixSignals& operator=(const UnixSignals&) = delete;

    bool isActive() const { return notifier_ != nullptr; }

signals:
    // Emitted in the event loop, once for every signal caught (repeats of one signal that
    // arrive before the loop reads them may come as one).
    void received(int signalNumber);

private:
    void readPending();

    struct Saved {
        int number;
        struct sigaction action;
    };
    std::vector<Saved> saved_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zet
