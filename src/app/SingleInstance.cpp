#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>

#include "Mpris.h"
#include "X11Window.h"

namespace zet::app {
namespace {

// A running player answers within milliseconds; one that does not within this is stopped
// or hung, and this start does not wait for it.
constexpr int kAnswerMs = 500;

constexpr const char* kActivationPath = "/org/zetmp3/Zet";
constexpr const char* kActivationInterface = "org.freedesktop.Application";

enum class Answer { Done, Refused, None };

// Asks the running player. None: it is gone, or it did not answer in time.
Answer call(QDBusConnection& bus, const char* interface, const char* method, const QVariantList& args,
            const char* path = kMprisPath) {
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kMprisBusName), QString::fromLatin1(path),
                                                    QString::fromLatin1(interface), QString::fromLatin1(method));
    m.setArguments(args);
    const QDBusMessage reply = bus.call(m, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ErrorMessage) return Answer::Done;
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Answer::None;
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return Answer::Refused;  // a player from before activation: the caller falls back
    std::fprintf(stderr, "zet: %s\n", qPrintable(reply.errorMessage()));
    return Answer::Refused;
}

// Reads a property, which the player's window thread answers (the bus library itself
// would answer a plain Peer.Ping even while the window hangs): a file is handed over only
// to a player that is alive now, so a stopped one never plays it later.
bool answersNow(QDBusConnection& bus) {
    return call(bus, "org.freedesktop.DBus.Properties", "Get",
                {QString::fromLatin1(kMprisRoot), QStringLiteral("Identity")}) == Answer::Done;
}

}  // namespace

bool sessionBusAnnounced() {
    // Only a bus the session announces: libdbus would otherwise start one of its own for
    // the X display (dbus-launch), a fork and exec in every start-up.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"));
}

bool handToRunningPlayer(const std::vector<std::string>& files, const QVariantMap& launch) {
    if (!sessionBusAnnounced()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(QString::fromLatin1(kMprisBusName)).value()) return false;
    if (!answersNow(bus)) {
        std::fprintf(stderr, "zet: the running player does not answer; starting a player of its own\n");
        return false;
    }
    if (files.empty()) {
        // With the launcher's token the compositor lets the running player come forward.
        if (!launch.isEmpty())
            if (call(bus, kActivationInterface, "Activate", {launch}, kActivationPath) == Answer::Done) return true;
        return call(bus, kMprisRoot, "Raise", {}) != Answer::None;
    }
    bool first = true;
    for (const std::string& f : files) {
        const QString uri = QUrl::fromLocalFile(QString::fromStdString(f)).toString(QUrl::FullyEncoded);
        if (call(bus, kMprisPlayer, "OpenUri", {uri}) == Answer::None) return !first;  // gone before the first: start anew
        first = false;
    }
    // A launcher that opened files here (a file manager, a dock) gave this start its token
    // for the window that shows them: the running player comes forward with it. Without
    // one, the files play where the window stands, and nothing takes the focus.
    if (!launch.isEmpty()) call(bus, kActivationInterface, "Activate", {launch}, kActivationPath);
    return true;
}

QVariantMap activationData() {
    QVariantMap data;
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    return data;
}

void bringForward(QWidget& window, const QVariantMap& platformData) {
    window.show();
    window.raise();
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    const QString startupId = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    // Qt's Wayland plugin hands this token to the compositor with the next activation.
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    QWindow* handle = window.windowHandle();
    // On X11 the startup id carries the time of the click that launched the start: the
    // window manager lets a window come forward for that click.
    if (!startupId.isEmpty() && handle && zet::x11::activate(*handle, startupId.toUtf8())) return;
    window.activateWindow();
}

bool Activation::registerOnBus() {
    if (!sessionBusAnnounced()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.registerObject(QString::fromLatin1(kActivationPath), this, QDBusConnection::ExportAllSlots);
}

}  // namespace zet::app
