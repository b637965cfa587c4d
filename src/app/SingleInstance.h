// One player at a time: a start that finds a player on the session bus hands its files to
// it (through the player's OpenUri, the Open path), and brings its window forward with the
// start's activation token (Wayland) or startup id (X11); with no files, it only does that.
//
// Threads: UI thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <string>
#include <vector>

class QWidget;

namespace zet::app {

// True when the session has a bus: DBUS_SESSION_BUS_ADDRESS, or the user's bus socket.
bool sessionBusAnnounced();

// True when a running player took over: this start should end with exit code 0. False
// with no session bus, no player on it, or one that does not answer within half a
// second (stopped or hung): this start is a player of its own, and the files stay here.
// `launch` is activationData() as this start found it.
bool handToRunningPlayer(const std::vector<std::string>& files, const QVariantMap& launch);

// What this start was launched with to bring a window forward, as the freedesktop
// Application interface's platform data: "activation-token" from XDG_ACTIVATION_TOKEN,
// "desktop-startup-id" from DESKTOP_STARTUP_ID; empty when the launcher gave neither.
// Read it before the QApplication exists: Qt's X11 plugin removes DESKTOP_STARTUP_ID.
QVariantMap activationData();

// Shows `window` and brings it forward, using a start's activation token on Wayland (the
// compositor refuses activation without one) and its startup id's time on X11.
void bringForward(QWidget& window, const QVariantMap& platformData);

// The running player's side: org.freedesktop.Application's Activate at /org/zetmp3/Zet on
// the player's bus connection (the other methods of that interface are not offered).
class Activation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit Activation(QWidget& window) : window_(window) {}
    // False with no session bus, or when the path is taken.
    bool registerOnBus();

public slots:
    void Activate(const QVariantMap& platformData) { bringForward(window_, platformData); }

private:
    QWidget& window_;
};

}  // namespace zet::app
