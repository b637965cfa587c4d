#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "Mpris.h"

namespace zet::app {
namespace {

// Asks the running player; false when it is gone (it ended meanwhile).
bool call(QDBusConnection& bus, const char* interface, const char* method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kMprisBusName), QString::fromLatin1(kMprisPath),
                                                    QString::fromLatin1(interface), QString::fromLatin1(method));
    m.setArguments(args);
    const QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ErrorMessage) return true;
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return false;
    std::fprintf(stderr, "zet: %s\n", qPrintable(reply.errorMessage()));
    return true;
}

}  // namespace

bool sessionBusAnnounced() {
    // Only a bus the session announces: libdbus would otherwise start one of its own for
    // the X display (dbus-launch), a fork and exec in every start-up.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"));
}

bool handToRunningPlayer(const std::vector<std::string>& files) {
    if (!sessionBusAnnounced()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(QString::fromLatin1(kMprisBusName)).value()) return false;
    if (files.empty()) return call(bus, kMprisRoot, "Raise", {});
    bool first = true;
    for (const std::string& f : files) {
        const QString uri = QUrl::fromLocalFile(QString::fromStdString(f)).toString(QUrl::FullyEncoded);
        if (!call(bus, kMprisPlayer, "OpenUri", {uri})) return !first;  // gone before the first: start anew
        first = false;
    }
    return true;
}

}  // namespace zet::app
