#pragma once

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <memory>

// A private message bus of the test's own with a python-dbusmock service on it; the fixtures below say which.
class CMockedServiceBus {
public:
    ~CMockedServiceBus();
    CMockedServiceBus(const CMockedServiceBus&) = delete;
    CMockedServiceBus& operator=(const CMockedServiceBus&) = delete;

    // Empty when the bus and the service run; otherwise what is missing, for QSKIP.
    const QString& Missing() const { return m_missing; }

protected:
    // busVariable: the environment variable that names the bus while the fixture lives (for this process and
    // the programs it starts); afterwards it names a bus that nobody serves again (UnservedBusAddress).
    // mockArguments: python-dbusmock's own (the bus and the template), none when there is to be no service.
    CMockedServiceBus(const char* busVariable, const QString& service, const QStringList& mockArguments);

    // The arguments of each call of method that the object at path received.
    QList<QVariantList> Calls(const QString& path, const QString& method) const;
    // Calls method of interface on the service's object at path, as another program would.
    QDBusMessage CallService(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments = {}) const;

private:
    const char* m_busVariable;
    QString m_service;
    QString m_connection;
    QString m_missing;
    QString m_address;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_mock;
};

// A stand-in of the desktop's disk service (tests/support/disk_service_mock.py), described by volumes (see
// that file), on a bus that DBUS_SYSTEM_BUS_ADDRESS names while it lives.
class CDiskServiceFixture : public CMockedServiceBus {
public:
    // withService false: the bus alone, with no disk service on it.
    explicit CDiskServiceFixture(const QJsonArray& volumes, bool withService = true);

    // The arguments of each call of method that the object at path (below /org/freedesktop/UDisks2/)
    // received.
    QList<QVariantList> Calls(const QString& path, const QString& method) const;

    // A card inserted while the service runs: a volume described as in volumes, with the service's signals;
    // its index (the next after those there were), or -1 when the service refused.
    int AddVolume(const QJsonObject& volume) const;
    // The card of the volume at index pulled out: its objects go, with the service's signals.
    bool RemoveVolume(int index) const;
    // Calls method of interface on the object at path (below /org/freedesktop/UDisks2/) as another program
    // would (a desktop mounting a card, say); whether the service answered without an error.
    bool Call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments = {}) const;
};

// A stand-in of the desktop's notification service (python-dbusmock's notification_daemon template) on a bus
// that DBUS_SESSION_BUS_ADDRESS names while it lives.
class CNotificationServiceFixture : public CMockedServiceBus {
public:
    CNotificationServiceFixture();

    // The arguments of each Notify call the service received.
    QList<QVariantList> Notifications() const;
};

// Skips the test function, saying what is missing, when the fixture's bus or service could not be had.
#define SKIP_WITHOUT(fixture)                                                                                \
    if (!(fixture).Missing().isEmpty())                                                                      \
    QSKIP(qPrintable((fixture).Missing()))
