#include "engine/card_finder.h"

#include "engine/bus_connection.h"

#include "core/card_name.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "platform/card_drive.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRootPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDriveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBusyError = QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy");

// A service that hangs must not hang the program: a mount or a power-off takes a few seconds at most.
constexpr int kCallMilliseconds = 25000;

// A connection of its own for each use, so that a worker thread never shares the process's connection.
class CSystemBus {
public:
    CSystemBus()
        : m_name(QStringLiteral("zelka-disks-%1").arg(s_next.fetchAndAddRelaxed(1))),
          m_connection(ConnectToBusAs(DiskServiceBusAddress(), m_name)) {}
    ~CSystemBus() { QDBusConnection::disconnectFromBus(m_name); }
    CSystemBus(const CSystemBus&) = delete;
    CSystemBus& operator=(const CSystemBus&) = delete;

    bool Connected() const { return m_connection.isConnected(); }

    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
        call.setArguments(arguments);
        return m_connection.call(call, QDBus::Block, kCallMilliseconds);
    }

    // The properties of one interface of an object; empty when the object has no such interface.
    QVariantMap Properties(const QString& path, const QString& interface) const {
        const QDBusReply<QVariantMap> reply =
            Call(path, kPropertiesInterface, QStringLiteral("GetAll"), {interface});
        return reply.isValid() ? reply.value() : QVariantMap();
    }

private:
    static inline QAtomicInteger<int> s_next{0};
    QString m_name;
    QDBusConnection m_connection;
};

QVariantMap NoOptions() {
    return {};
}

QString BytesText(const QVariant& value) {
    QByteArray bytes = value.toByteArray();
    if (value.canConvert<QDBusArgument>())
        bytes = qdbus_cast<QByteArray>(value);
    // The service's byte strings end with a NUL.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return QFile::decodeName(bytes);
}

QStringList MountPoints(const QVariant& value) {
    QStringList points;
    if (!value.canConvert<QDBusArgument>())
        return points;
    for (const QByteArray& point : qdbus_cast<QList<QByteArray>>(value))
        points << BytesText(point);
    return points;
}

QString ObjectPathText(const QVariant& value) {
    return value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

bool DriveIsRemovable(const QVariantMap& drive) {
    const QString bus = drive.value(QStringLiteral("ConnectionBus")).toString();
    return drive.value(QStringLiteral("Removable")).toBool() ||
           drive.value(QStringLiteral("MediaRemovable")).toBool() || bus == QLatin1String("usb") ||
           bus == QLatin1String("sdio");
}

bool HasCardFolder(const QString& root) {
    if (root.isEmpty())
        return false;
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    return std::any_of(folders.begin(), folders.end(),
                       [](const QString& folder) { return SameCardName(folder, QStringLiteral("CarDB")); });
}

void FillRoom(CCardVolume& volume) {
    volume.looksLikeCard = HasCardFolder(volume.mountPoint);
    if (volume.mountPoint.isEmpty())
        return;
    volume.freeBytes = FreeBytesForCaller(volume.mountPoint);
    if (volume.bytes == 0)
        volume.bytes = VolumeBytes(volume.mountPoint);
}

// One volume as the service tells it, with its drive (object path and properties).
struct CServiceVolume {
    CCardVolume volume;
    QString drivePath;
    QVariantMap drive;
};

// The file systems of removable drives that the service knows; false when there is no service to ask.
bool ServiceVolumes(const CSystemBus& bus, QList<CServiceVolume>& found) {
    if (!bus.Connected())
        return false;
    const QDBusReply<QList<QDBusObjectPath>> blocks =
        bus.Call(kManagerPath, kManagerInterface, QStringLiteral("GetBlockDevices"), {NoOptions()});
    if (!blocks.isValid())
        return false;
    for (const QDBusObjectPath& block : blocks.value()) {
        const QVariantMap blockProperties = bus.Properties(block.path(), kBlockInterface);
        const QVariantMap filesystem = bus.Properties(block.path(), kFilesystemInterface);
        if (blockProperties.isEmpty() || filesystem.isEmpty() ||
            blockProperties.value(QStringLiteral("HintIgnore")).toBool())
            continue;
        CServiceVolume entry;
        entry.drivePath = ObjectPathText(blockProperties.value(QStringLiteral("Drive")));
        entry.drive = entry.drivePath.isEmpty() || entry.drivePath == QLatin1String("/")
                          ? QVariantMap()
                          : bus.Properties(entry.drivePath, kDriveInterface);
        if (!DriveIsRemovable(entry.drive))
            continue;
        CCardVolume& volume = entry.volume;
        volume.objectPath = block.path();
        volume.device = BytesText(blockProperties.value(QStringLiteral("PreferredDevice")));
        if (volume.device.isEmpty())
            volume.device = BytesText(blockProperties.value(QStringLiteral("Device")));
        volume.label = blockProperties.value(QStringLiteral("IdLabel")).toString();
        volume.fileSystem = blockProperties.value(QStringLiteral("IdType")).toString();
        volume.bytes = blockProperties.value(QStringLiteral("Size")).toULongLong();
        const QStringList points = MountPoints(filesystem.value(QStringLiteral("MountPoints")));
        volume.mountPoint = points.isEmpty() ? QString() : QDir::cleanPath(points.first());
        FillRoom(volume);
        found.append(entry);
    }
    return true;
}

QList<CCardVolume> MountedVolumes() {
    QList<CCardVolume> volumes;
    for (const CRemovableMount& mount : RemovableMounts()) {
        CCardVolume volume;
        volume.mountPoint = QDir::cleanPath(mount.mountPoint);
        volume.device = mount.source;
        volume.fileSystem = mount.fileSystem;
        // Without the service, the folder's name is the best label there is (desktops name it so).
        volume.label = QFileInfo(volume.mountPoint).fileName();
        FillRoom(volume);
        volumes.append(volume);
    }
    return volumes;
}

bool IsServiceError(const QDBusMessage& reply, const QString& name) {
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == name;
}

// Writes out what the kernel still holds for the card's file system before it is unmounted.
void FlushVolume(const QString& root) {
    const int descriptor = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    syncfs(descriptor);
    close(descriptor);
}

} // namespace

// DBUS_SYSTEM_BUS_ADDRESS as it reads now: the bus library reads that variable only once a process, and a
// long-running desktop program may outlive the bus it started with.
QString DiskServiceBusAddress() {
    const QString named = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return named.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : named;
}

bool ConnectToVolumeChanges(QDBusConnection& bus, QObject* receiver, const char* slot) {
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService))
        return false;
    bool connected = bus.connect(kService, kRootPath, kObjectManagerInterface,
                                 QStringLiteral("InterfacesAdded"), receiver, slot);
    connected = connected && bus.connect(kService, kRootPath, kObjectManagerInterface,
                                         QStringLiteral("InterfacesRemoved"), receiver, slot);
    // A file system of any object: only the first argument, the interface whose properties changed, is
    // matched.
    connected = connected &&
                bus.connect(kService, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                            {kFilesystemInterface}, QString(), receiver, slot);
    if (connected)
        return true;
    bus.disconnect(kService, kRootPath, kObjectManagerInterface, QStringLiteral("InterfacesAdded"), receiver,
                   slot);
    bus.disconnect(kService, kRootPath, kObjectManagerInterface, QStringLiteral("InterfacesRemoved"),
                   receiver, slot);
    return false;
}

QList<CCardVolume> FindCardVolumes() {
    QList<CCardVolume> volumes;
    const CSystemBus bus;
    if (QList<CServiceVolume> found; ServiceVolumes(bus, found)) {
        for (const CServiceVolume& entry : found)
            volumes.append(entry.volume);
    } else {
        volumes = MountedVolumes();
    }
    const QString last = QDir::cleanPath(LastCardRoot());
    std::stable_sort(volumes.begin(), volumes.end(), [&last](const CCardVolume& a, const CCardVolume& b) {
        const auto rank = [&last](const CCardVolume& volume) {
            if (!last.isEmpty() && volume.mountPoint == last)
                return 0;
            return volume.mountPoint.isEmpty() ? 2 : 1;
        };
        return rank(a) < rank(b);
    });
    return volumes;
}

bool IsCardRoot(const QString& path) {
    if (IsRemovableRoot(path, ExtraCardRoots()))
        return true;
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    const QString wanted = QDir::cleanPath(path);
    const CSystemBus bus;
    QList<CServiceVolume> found;
    ServiceVolumes(bus, found);
    return std::any_of(found.begin(), found.end(),
                       [&wanted](const CServiceVolume& entry) { return entry.volume.mountPoint == wanted; });
}

bool MountCardVolume(CCardVolume& volume, QString& error) {
    if (!volume.mountPoint.isEmpty())
        return true;
    const CSystemBus bus;
    if (volume.objectPath.isEmpty() || !bus.Connected()) {
        error = LookupText("card_noservice");
        return false;
    }
    const QDBusReply<QString> mounted =
        bus.Call(volume.objectPath, kFilesystemInterface, QStringLiteral("Mount"), {NoOptions()});
    if (!mounted.isValid() || mounted.value().isEmpty()) {
        error = mounted.error().message();
        return false;
    }
    volume.mountPoint = QDir::cleanPath(mounted.value());
    FillRoom(volume);
    return true;
}

CEjectResult EjectCard(const QString& cardRoot) {
    const QString wanted = QDir::cleanPath(cardRoot);
    const CSystemBus bus;
    QList<CServiceVolume> found;
    if (!ServiceVolumes(bus, found))
        return {EjectEnd::NoService, QString()};
    const auto entry = std::find_if(found.begin(), found.end(), [&wanted](const CServiceVolume& volume) {
        return !wanted.isEmpty() && volume.volume.mountPoint == wanted;
    });
    if (entry == found.end())
        return {EjectEnd::NotRemovable, QString()};
    FlushVolume(wanted);
    const QDBusMessage unmounted =
        bus.Call(entry->volume.objectPath, kFilesystemInterface, QStringLiteral("Unmount"), {NoOptions()});
    if (IsServiceError(unmounted, kBusyError))
        return {EjectEnd::Busy, unmounted.errorMessage()};
    if (unmounted.type() == QDBusMessage::ErrorMessage)
        return {EjectEnd::Failed, unmounted.errorMessage()};
    // Another volume of the same medium still mounted keeps the drive on, and the card in: pulled out, that
    // volume would lose what it has not written yet.
    const auto other = std::find_if(found.begin(), found.end(), [&entry](const CServiceVolume& volume) {
        return &volume != &*entry && volume.drivePath == entry->drivePath &&
               !volume.volume.mountPoint.isEmpty();
    });
    if (other != found.end())
        return {EjectEnd::OtherVolumeMounted, other->volume.mountPoint};
    QString method;
    if (entry->drive.value(QStringLiteral("CanPowerOff")).toBool())
        method = QStringLiteral("PowerOff");
    else if (entry->drive.value(QStringLiteral("Ejectable")).toBool())
        method = QStringLiteral("Eject");
    if (method.isEmpty())
        return {EjectEnd::Done, QString()};
    const QDBusMessage off = bus.Call(entry->drivePath, kDriveInterface, method, {NoOptions()});
    // The file system is unmounted and written out: a drive that stays powered may still be pulled out.
    if (off.type() == QDBusMessage::ErrorMessage && IsServiceError(off, kBusyError))
        return {EjectEnd::Busy, off.errorMessage()};
    return {EjectEnd::Done, QString()};
}

QString CEjectResult::Text(const QString& cardRoot) const {
    switch (end) {
    case EjectEnd::Done:
        return LookupText("card_ejected").arg(cardRoot);
    case EjectEnd::Busy:
        return LookupText("card_busy").arg(cardRoot);
    case EjectEnd::NotRemovable:
        return LookupText("card_notremovable").arg(cardRoot);
    case EjectEnd::NoService:
        return LookupText("card_noservice");
    case EjectEnd::OtherVolumeMounted:
        return LookupText("card_othermounted").arg(cardRoot, detail);
    case EjectEnd::Failed:
        break;
    }
    return LookupText("card_ejectfailed").arg(cardRoot, detail);
}

QString CardMediaFolder(const QList<CCardVolume>& volumes) {
    for (const CCardVolume& volume : volumes) {
        if (!volume.mountPoint.isEmpty() && volume.mountPoint != QLatin1String("/"))
            return QFileInfo(volume.mountPoint).absolutePath();
    }
    const passwd* user = getpwuid(getuid());
    const QString name = user ? QFile::decodeName(user->pw_name) : QString();
    QStringList candidates;
    if (!name.isEmpty())
        candidates << QStringLiteral("/run/media/") + name << QStringLiteral("/media/") + name;
    candidates << QStringLiteral("/media");
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return QStringLiteral("/");
}

QString CardRootsText(const QList<CCardVolume>& volumes) {
    QStringList roots;
    for (const CCardVolume& volume : volumes)
        roots << (volume.mountPoint.isEmpty() ? volume.device : volume.mountPoint);
    return roots.isEmpty() ? LookupText("card_none") : roots.join(QStringLiteral(", "));
}
