#include "engine/card_watch.h"

#include "engine/bus_connection.h"

#include "core/ui_strings.h"
#include "platform/card_drive.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A card insertion sends a signal for its drive, one for each volume and one for each mount that follows:
// the readings wait until the signals have been quiet this long.
constexpr int kSettleMilliseconds = 300;
// A mount table that is not the kernel's (a test's own file) tells no change: it is compared this often.
constexpr int kPollMilliseconds = 250;
// How long the end of the watcher waits for a reading at work.
constexpr int kStopMilliseconds = 3000;

QString Identity(const CCardVolume& volume) {
    if (!volume.objectPath.isEmpty())
        return volume.objectPath;
    return volume.device.isEmpty() ? volume.mountPoint : volume.device;
}

// The name a status line gives a volume: where it is mounted, else its label, else its device.
QString VolumeName(const CCardVolume& volume) {
    if (!volume.mountPoint.isEmpty())
        return volume.mountPoint;
    return volume.label.isEmpty() ? volume.device : volume.label;
}

QByteArray ReadWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool VolumeHoldsFolder(const CCardVolume& volume, const QString& folder) {
    const QString& root = volume.mountPoint;
    if (root.isEmpty() || folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(folder);
    return clean == root ||
           clean.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

QList<CCardChange> CardChanges(const QList<CCardVolume>& before, const QList<CCardVolume>& after) {
    QList<CCardChange> changes;
    const auto find = [](const QList<CCardVolume>& volumes, const QString& identity) {
        return std::find_if(volumes.begin(), volumes.end(),
                            [&identity](const CCardVolume& volume) { return Identity(volume) == identity; });
    };
    for (const CCardVolume& old : before) {
        const auto now = find(after, Identity(old));
        if (now == after.end() || (!old.mountPoint.isEmpty() && now->mountPoint != old.mountPoint))
            changes.append({false, old});
    }
    for (const CCardVolume& now : after) {
        const auto old = find(before, Identity(now));
        if (old == before.end() || (!now.mountPoint.isEmpty() && old->mountPoint != now.mountPoint))
            changes.append({true, now});
    }
    return changes;
}

QString CardChangeText(const CCardChange& change, const QString& chosenRoot) {
    const QString name = VolumeName(change.volume);
    if (change.appeared)
        return LookupText("cardinserted").arg(name);
    return LookupText(VolumeHoldsFolder(change.volume, chosenRoot) ? "cardchosenremoved" : "cardremoved")
        .arg(name);
}

// What the worker hands the watcher. Qt's own hand-overs between threads (the queued calls and their
// connections) wait on futexes that a thread sanitizer cannot see; this lock it can.
struct CCardWatchShared {
    std::mutex mutex;
    bool ready = false;
    bool watchesService = false;
    QList<CCardChange> changes;
};

// The watcher's work on its own thread: the bus connection and its signals, the mount table, the readings.
class CCardWatchWorker : public QObject {
    Q_OBJECT
public:
    explicit CCardWatchWorker(std::shared_ptr<CCardWatchShared> shared)
        : m_shared(std::move(shared)),
          m_connectionName(QStringLiteral("zelka-card-watch-%1").arg(s_next.fetchAndAddRelaxed(1))) {}
    ~CCardWatchWorker() override {
        if (m_mountTable >= 0)
            close(m_mountTable);
        if (m_connected)
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void Begin() {
        m_settle = new QTimer(this);
        m_settle->setSingleShot(true);
        m_settle->setInterval(kSettleMilliseconds);
        connect(m_settle, &QTimer::timeout, this, &CCardWatchWorker::Read);
        QDBusConnection bus = ConnectToBusAs(DiskServiceBusAddress(), m_connectionName);
        m_connected = true;
        const bool service = ConnectToVolumeChanges(bus, this, SLOT(OnServiceSignal(QDBusMessage)));
        if (!service)
            WatchMountTable();
        m_volumes = FindCardVolumes();
        {
            const std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->ready = true;
            m_shared->watchesService = service;
        }
        emit Pending();
    }

signals:
    // Something waits in the shared part.
    void Pending();

private slots:
    void OnServiceSignal(const QDBusMessage& message) {
        // Of a file system's properties, only where it is mounted matters.
        if (message.member() == QLatin1String("PropertiesChanged")) {
            const QVariantList arguments = message.arguments();
            const QString key = QStringLiteral("MountPoints");
            const bool mountPoints =
                (arguments.size() > 1 && qdbus_cast<QVariantMap>(arguments[1]).contains(key)) ||
                (arguments.size() > 2 && qdbus_cast<QStringList>(arguments[2]).contains(key));
            if (!mountPoints)
                return;
        }
        Settle();
    }

private:
    // The kernel tells a change of its mount table as an exceptional condition (POLLPRI) on an open
    // mountinfo; a test's own file is compared instead.
    void WatchMountTable() {
        const QString path = MountInfoFile();
        m_mountTable = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct statfs volume {};
        if (m_mountTable >= 0 && fstatfs(m_mountTable, &volume) == 0 && volume.f_type == PROC_SUPER_MAGIC) {
            auto* notifier = new QSocketNotifier(m_mountTable, QSocketNotifier::Exception, this);
            connect(notifier, &QSocketNotifier::activated, this, &CCardWatchWorker::Settle);
            return;
        }
        m_mountInfo = ReadWhole(path);
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, path] {
            QByteArray now = ReadWhole(path);
            if (now == m_mountInfo)
                return;
            m_mountInfo = std::move(now);
            Settle();
        });
        poll->start(kPollMilliseconds);
    }

    void Settle() {
        if (!m_settle->isActive())
            m_settle->start();
    }

    void Read() {
        QList<CCardVolume> volumes = FindCardVolumes();
        const QList<CCardChange> changes = CardChanges(m_volumes, volumes);
        m_volumes = std::move(volumes);
        if (changes.isEmpty())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->changes += changes;
        }
        emit Pending();
    }

    static inline QAtomicInteger<int> s_next{0};
    const std::shared_ptr<CCardWatchShared> m_shared;
    const QString m_connectionName;
    bool m_connected = false;
    QTimer* m_settle = nullptr;
    int m_mountTable = -1;
    QByteArray m_mountInfo;
    QList<CCardVolume> m_volumes;
};

CCardWatch::CCardWatch(QObject* parent)
    : QObject(parent), m_thread(new QThread), m_shared(std::make_shared<CCardWatchShared>()) {
    auto* worker = new CCardWatchWorker(m_shared);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, worker, &CCardWatchWorker::Begin);
    // The worker ends on its own thread, with its bus connection and its mount table.
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    // By name: a connection of a member function pointer keeps an object of Qt's that the two threads would
    // share.
    connect(worker, SIGNAL(Pending()), this, SLOT(TakePending()));
    m_thread->start();
}

// After the start only the worker's thread touches the worker; what it tells meanwhile waits in the shared
// part, which the worker keeps while it needs it.
CCardWatch::~CCardWatch() {
    m_thread->quit();
    if (m_thread->wait(QDeadlineTimer(kStopMilliseconds))) {
        delete m_thread;
        return;
    }
    // A disk service that does not answer holds the reading up to its call limit: the thread goes once it has
    // ended (a thread that ended just now stays, which is all a window closing at that moment can cost).
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void CCardWatch::TakePending() {
    bool ready = false;
    QList<CCardChange> changes;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        ready = m_shared->ready;
        m_watchesService = m_shared->watchesService;
        changes.swap(m_shared->changes);
    }
    if (ready && !m_ready) {
        m_ready = true;
        emit Ready();
    }
    for (const CCardChange& change : std::as_const(changes))
        emit Changed(change);
}

#include "card_watch.moc"
