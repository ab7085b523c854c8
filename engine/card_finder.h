#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QDBusConnection;
class QObject;

// One removable volume that could be a scanner's card. The desktop's disk service (UDisks2 on the system
// bus, or the bus DBUS_SYSTEM_BUS_ADDRESS names) tells them; without it, the removable mounts of mountinfo
// and sysfs do, and only mounted ones can be seen.
struct CCardVolume {
    QString mountPoint; // empty: not mounted yet (MountCardVolume mounts it)
    QString label;
    QString fileSystem;
    QString device;     // for example /dev/sdb1
    QString objectPath; // the disk service's block object; empty when the service is absent
    uint64_t bytes = 0; // the volume's size
    uint64_t freeBytes = 0;
    bool looksLikeCard = false; // a CarDB folder at its root, in any letter case
};

// The removable volumes, the card root last used (RememberCardRoot) first when it is among them, then the
// mounted ones before those not mounted.
QList<CCardVolume> FindCardVolumes();

// Whether path may be used as a card root: the root of a removable volume (by the disk service or by
// mountinfo and sysfs) or one of the [CARD] extraRoots folders.
bool IsCardRoot(const QString& path);

// Mounts a volume that FindCardVolumes listed unmounted, through the disk service, and fills in its mount
// point and room. False, with the service's words in error, when that cannot be done.
bool MountCardVolume(CCardVolume& volume, QString& error);

// How handing a card back ended.
enum class EjectEnd {
    Done,               // unmounted (and its drive powered off where it can be): it may be pulled out
    Busy,               // something still has files open on it
    NotRemovable,       // the folder is not the root of a removable volume that the disk service knows
    NoService,          // no disk service to unmount it through
    OtherVolumeMounted, // unmounted, but another volume of the same medium is still mounted (detail names it)
    Failed,             // the service refused for another reason (detail says which)
};

struct CEjectResult {
    EjectEnd end = EjectEnd::Failed;
    QString detail; // the service's words when it refused, or the other volume's mount point
    // The user's words for the ending, naming the card.
    QString Text(const QString& cardRoot) const;
};

// Hands the card mounted at cardRoot back: flushes its file system, unmounts it and powers its drive off
// (ejects its medium where the drive cannot be powered off) through the disk service.
CEjectResult EjectCard(const QString& cardRoot);

// The bus the disk service is asked on: the one DBUS_SYSTEM_BUS_ADDRESS names now, else the system bus.
QString DiskServiceBusAddress();

// Connects slot of receiver (a slot taking a const QDBusMessage&) to the disk service's signals on bus that
// tell of a volume come or gone (objects added to or removed from the service) or mounted or unmounted (a
// file system's properties changed). False, with nothing connected, when the service is not on that bus.
bool ConnectToVolumeChanges(QDBusConnection& bus, QObject* receiver, const char* slot);

// Where a folder browser for the card starts: the folder the cards are mounted under (that of the first
// mounted one), else the desktop's media folder of the user (/run/media/USER, /media/USER, /media) where it
// exists, else "/".
QString CardMediaFolder(const QList<CCardVolume>& volumes);

// The card roots as one line for a message ("none" when there are none).
QString CardRootsText(const QList<CCardVolume>& volumes);
