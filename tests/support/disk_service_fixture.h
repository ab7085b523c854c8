#pragma once

#include <QJsonArray>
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
};

// A stand-in of the desktop's notification service (python-dbusmock's notification_daemon template) on a bus
// that DBUS_SESSION_BUS_ADDRESS names while it lives.
class CNotificationServiceFixture : public CMockedServiceBus {
public:
    CNotificationServiceFixture();

    // The arguments of each Notify call the service received.
    QList<QVariantList> Notifications() const;
};

// A sysfs tree and a mountinfo file of the test's own, as the kernel shows block devices, read in place of
// the machine's own (SetSystemFilesForTesting) from Apply until the tree goes.
class CSystemTree {
public:
    CSystemTree();
    ~CSystemTree();
    CSystemTree(const CSystemTree&) = delete;
    CSystemTree& operator=(const CSystemTree&) = delete;

    // A partition at device (major:minor) below the device folder path (relative to sys/devices), its disk
    // reporting removable.
    void AddPartition(const QString& device, const QString& path, bool removable);
    void AddMount(const QString& device, const QString& escapedPoint, const QString& type,
                  const QString& source);
    void Apply();

private:
    QString m_root;
    QByteArray m_mountInfo;
    int m_id = 20;
};
