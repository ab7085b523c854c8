#pragma once

#include "engine/card_finder.h"

#include <QList>
#include <QObject>

#include <memory>

class QThread;
struct CCardWatchShared;

// One change of the card volumes: a volume came (inserted, or mounted) or went (removed, or unmounted).
struct CCardChange {
    bool appeared = false;
    CCardVolume volume; // as it is now when it came, as it was when it went
};

// What changed from before to after. Volumes are told apart by the disk service's object (else the device,
// else the mount point); one that is still there but mounted elsewhere or no longer went from its old mount
// point and, when mounted, came at its new one.
QList<CCardChange> CardChanges(const QList<CCardVolume>& before, const QList<CCardVolume>& after);

// Whether folder is the volume's mount point or lies below it.
bool VolumeHoldsFolder(const CCardVolume& volume, const QString& folder);

// The user's words for a change, for a status line. chosenRoot is the card root in use: a removal of the
// volume that holds it says so.
QString CardChangeText(const CCardChange& change, const QString& chosenRoot);

// Tells, while it lives, when a card volume comes or goes. The disk service's signals say when to look
// (objects added or removed, a file system mounted or unmounted); without the service, a change of the mount
// table does. A burst of signals (a card insertion sends several) makes one reading of the volumes, which is
// compared with the reading before. The bus, the readings and the mount table are all handled on a thread of
// the watcher's own; Changed comes on the thread that made the watcher.
class CCardWatch : public QObject {
    Q_OBJECT
public:
    explicit CCardWatch(QObject* parent = nullptr);
    // Ends the thread, waiting for a reading at work: with a disk service that does not answer, for a few
    // seconds only, after which the reading is left to end on its own and tells nobody.
    ~CCardWatch() override;
    CCardWatch(const CCardWatch&) = delete;
    CCardWatch& operator=(const CCardWatch&) = delete;

    // Whether the first reading is in: changes are told from there on.
    bool IsReady() const { return m_ready; }
    // Whether the disk service's signals are watched (false: the mount table is).
    bool WatchesDiskService() const { return m_watchesService; }

signals:
    void Ready();
    void Changed(const CCardChange& change);

private slots:
    void TakePending();

private:
    QThread* m_thread = nullptr; // runs the worker, which lives and ends there
    std::shared_ptr<CCardWatchShared> m_shared;
    bool m_ready = false;
    bool m_watchesService = false;
};
