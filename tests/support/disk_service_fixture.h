#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <memory>

// A private message bus of the test's own with a stand-in of the desktop's disk service on it
// (python-dbusmock and tests/support/disk_service_mock.py), described by volumes (see that file). While it
// lives, DBUS_SYSTEM_BUS_ADDRESS names its bus, for this process and the programs it starts; afterwards it
// names a bus that nobody serves again (UnservedBusAddress).
class CDiskServiceFixture {
public:
    // withService false: the bus alone, with no disk service on it.
    explicit CDiskServiceFixture(const QJsonArray& volumes, bool withService = true);
    ~CDiskServiceFixture();
    CDiskServiceFixture(const CDiskServiceFixture&) = delete;
    CDiskServiceFixture& operator=(const CDiskServiceFixture&) = delete;

    // Empty when the bus and the service run; otherwise what is missing, for QSKIP.
    const QString& Missing() const { return m_missing; }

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

private:
    QString m_missing;
    QString m_address;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_service;
};

// Skips the test function, saying what is missing, when the fixture's bus or service could not be had.
#define SKIP_WITHOUT(fixture)                                                                                \
    if (!(fixture).Missing().isEmpty())                                                                      \
    QSKIP(qPrintable((fixture).Missing()))
