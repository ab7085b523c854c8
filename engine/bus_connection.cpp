#include "engine/bus_connection.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaType>

QDBusConnection ConnectToBusAs(const QString& address, const QString& name) {
    static const bool registered = [] {
        qRegisterMetaType<QDBusMessage>();
        qRegisterMetaType<QDBusError>();
        qRegisterMetaType<QDBusObjectPath>();
        qRegisterMetaType<QDBusVariant>();
        return true;
    }();
    static_cast<void>(registered);
    return QDBusConnection::connectToBus(address, name);
}
