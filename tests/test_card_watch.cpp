#include <QApplication>

#include "gui_test_support.h"
#include "support/disk_service_fixture.h"
#include "support/server_fixture.h"
#include "support/system_tree.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_watch.h"
#include "platform/card_drive.h"
#include "ui/expert_page.h"
#include "ui/main_window.h"
#include "ui/status_line.h"
#include "ui/version_manage_page.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPushButton>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <memory>

namespace {

const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");

QString MediaFolder(const QString& name) {
    const QString folder = TestRootFolder() + QStringLiteral("/media/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

CCardVolume Volume(const QString& identity, const QString& mountPoint, const QString& label = QString()) {
    CCardVolume volume;
    volume.objectPath = identity;
    volume.mountPoint = mountPoint;
    volume.label = label;
    return volume;
}

// A change as "+name" (came) or "-name" (went), named as a status line names it.
QString Brief(const CCardChange& change) {
    const CCardVolume& volume = change.volume;
    return QLatin1Char(change.appeared ? '+' : '-') +
           (volume.mountPoint.isEmpty() ? (volume.label.isEmpty() ? volume.device : volume.label)
                                        : volume.mountPoint);
}

QStringList Briefs(const QList<CCardChange>& changes) {
    QStringList briefs;
    for (const CCardChange& change : changes)
        briefs << Brief(change);
    return briefs;
}

// Every change a watcher tells while it lives.
class CWatchRecord {
public:
    CWatchRecord() {
        QObject::connect(&watch, &CCardWatch::Changed, &watch,
                         [this](const CCardChange& change) { changes << Brief(change); });
    }
    CCardWatch watch;
    QStringList changes;

    // The changes told of one mount point: on the kernel's own table, other programs (another test run, say)
    // may mount and unmount folders of the same disk meanwhile.
    QStringList ChangesAt(const QString& point) const {
        QStringList told;
        for (const QString& change : changes) {
            if (change.mid(1) == point)
                told << change;
        }
        return told;
    }
};

// A folder bound onto another while it lives (error says why not); root only.
class CBoundFolder {
public:
    CBoundFolder(const QString& source, const QString& target) : m_target(QFile::encodeName(target)) {
        if (mount(QFile::encodeName(source).constData(), m_target.constData(), nullptr, MS_BIND, nullptr) !=
            0)
            error = QString::fromLocal8Bit(strerror(errno));
    }
    ~CBoundFolder() {
        if (error.isEmpty())
            umount2(m_target.constData(), MNT_DETACH);
    }
    QString error;

private:
    QByteArray m_target;
};

// A removable device at 8:17 of a sysfs tree of the test's own, mounted at each of points (beside the
// machine's own disk at /).
void WriteMountTable(CSystemTree& tree, const QStringList& points) {
    tree.ClearMounts();
    tree.AddMount(QStringLiteral("8:1"), QStringLiteral("/"), QStringLiteral("ext4"),
                  QStringLiteral("/dev/sda1"));
    for (const QString& point : points)
        tree.AddMount(QStringLiteral("8:17"), point, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
    tree.Apply();
}

} // namespace

class TestCardWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        g_uiLang = QStringLiteral("en");
    }

    // What a reading tells against the one before.
    void changesBetweenReadings_data() {
        const QString card = QStringLiteral("/media/CARD");
        QTest::addColumn<QList<CCardVolume>>("before");
        QTest::addColumn<QList<CCardVolume>>("after");
        QTest::addColumn<QStringList>("changes");
        const CCardVolume mounted = Volume(QStringLiteral("vol0"), card, QStringLiteral("CARD"));
        const CCardVolume unmounted = Volume(QStringLiteral("vol0"), QString(), QStringLiteral("CARD"));
        const CCardVolume stick = Volume(QStringLiteral("vol1"), QStringLiteral("/media/STICK"));
        QTest::newRow("inserted") << QList<CCardVolume>{stick} << QList<CCardVolume>{stick, mounted}
                                  << QStringList{QStringLiteral("+/media/CARD")};
        QTest::newRow("inserted, not mounted yet")
            << QList<CCardVolume>{} << QList<CCardVolume>{unmounted} << QStringList{QStringLiteral("+CARD")};
        QTest::newRow("pulled out") << QList<CCardVolume>{mounted, stick} << QList<CCardVolume>{stick}
                                    << QStringList{QStringLiteral("-/media/CARD")};
        // One card, not two: the volume that was listed unmounted is now mounted.
        QTest::newRow("mounted") << QList<CCardVolume>{unmounted} << QList<CCardVolume>{mounted}
                                 << QStringList{QStringLiteral("+/media/CARD")};
        QTest::newRow("unmounted") << QList<CCardVolume>{mounted} << QList<CCardVolume>{unmounted}
                                   << QStringList{QStringLiteral("-/media/CARD")};
        CCardVolume elsewhere = mounted;
        elsewhere.mountPoint = QStringLiteral("/run/media/CARD");
        QTest::newRow("mounted elsewhere")
            << QList<CCardVolume>{mounted} << QList<CCardVolume>{elsewhere}
            << QStringList{QStringLiteral("-/media/CARD"), QStringLiteral("+/run/media/CARD")};
        // Room and order are no change.
        CCardVolume fuller = mounted;
        fuller.freeBytes = 7;
        QTest::newRow("same cards") << QList<CCardVolume>{mounted, stick} << QList<CCardVolume>{stick, fuller}
                                    << QStringList();
        // Without the service, the device tells volumes apart.
        CCardVolume byDevice;
        byDevice.device = QStringLiteral("/dev/sdb1");
        byDevice.mountPoint = card;
        CCardVolume otherDevice = byDevice;
        otherDevice.device = QStringLiteral("/dev/sdc1");
        QTest::newRow("another card at the same place")
            << QList<CCardVolume>{byDevice} << QList<CCardVolume>{otherDevice}
            << QStringList{QStringLiteral("-/media/CARD"), QStringLiteral("+/media/CARD")};
    }
    void changesBetweenReadings() {
        QFETCH(QList<CCardVolume>, before);
        QFETCH(QList<CCardVolume>, after);
        QFETCH(QStringList, changes);
        QCOMPARE(Briefs(CardChanges(before, after)), changes);
    }

    // A removal says so when the card root in use is on the volume that went.
    void removalOfTheCardInUse_data() {
        QTest::addColumn<QString>("chosenRoot");
        QTest::addColumn<QString>("key");
        QTest::newRow("its root") << QStringLiteral("/media/CARD/") << QStringLiteral("cardchosenremoved");
        QTest::newRow("a folder on it")
            << QStringLiteral("/media/CARD/sub") << QStringLiteral("cardchosenremoved");
        QTest::newRow("a card whose name begins alike")
            << QStringLiteral("/media/CARD2") << QStringLiteral("cardremoved");
        QTest::newRow("none chosen") << QString() << QStringLiteral("cardremoved");
    }
    void removalOfTheCardInUse() {
        QFETCH(QString, chosenRoot);
        QFETCH(QString, key);
        const CCardChange gone{false, Volume(QStringLiteral("vol0"), QStringLiteral("/media/CARD"))};
        QCOMPARE(CardChangeText(gone, chosenRoot),
                 LookupText(key.toLatin1().constData()).arg(QStringLiteral("/media/CARD")));
        const CCardChange came{true, gone.volume};
        QCOMPARE(CardChangeText(came, chosenRoot),
                 LookupText("cardinserted").arg(QStringLiteral("/media/CARD")));
    }

    // Cards inserted and pulled out while the service runs, told by its object manager's signals.
    void serviceTellsCardsInsertedAndRemoved() {
        const QString first = MediaFolder(QStringLiteral("FIRST"));
        const QString second = MediaFolder(QStringLiteral("SECOND"));
        const CDiskServiceFixture service({QJsonObject{{QStringLiteral("mountPoint"), first}}});
        SKIP_WITHOUT(service);
        CWatchRecord record;
        QTRY_VERIFY(record.watch.IsReady());
        QVERIFY(record.watch.WatchesDiskService());
        // An insertion adds a drive and a volume: one card.
        const int index = service.AddVolume(
            {{QStringLiteral("mountPoint"), second}, {QStringLiteral("label"), QStringLiteral("SECOND")}});
        QCOMPARE(index, 1);
        QTRY_COMPARE(record.changes, QStringList{QLatin1Char('+') + second});
        QVERIFY(service.RemoveVolume(0));
        QTRY_COMPARE(record.changes, QStringList({QLatin1Char('+') + second, QLatin1Char('-') + first}));
        // A card inserted unmounted is named by its label.
        service.AddVolume({{QStringLiteral("label"), QStringLiteral("THIRD")}});
        QTRY_COMPARE(record.changes.size(), 3);
        QCOMPARE(record.changes.last(), QStringLiteral("+THIRD"));
    }

    // A card mounted and unmounted by another program (the desktop), told by the file system's
    // PropertiesChanged.
    void serviceTellsMountsAndUnmounts() {
        const QString target = MediaFolder(QStringLiteral("MOUNTED"));
        const CDiskServiceFixture service({QJsonObject{{QStringLiteral("mountAt"), target},
                                                       {QStringLiteral("label"), QStringLiteral("CARD")}}});
        SKIP_WITHOUT(service);
        CWatchRecord record;
        QTRY_VERIFY(record.watch.IsReady());
        QVERIFY(service.Call(QStringLiteral("block_devices/vol0"), kFilesystem, QStringLiteral("Mount"),
                             {QVariantMap()}));
        QTRY_COMPARE(record.changes, QStringList{QLatin1Char('+') + target});
        QVERIFY(service.Call(QStringLiteral("block_devices/vol0"), kFilesystem, QStringLiteral("Unmount"),
                             {QVariantMap()}));
        QTRY_COMPARE(record.changes, QStringList({QLatin1Char('+') + target, QLatin1Char('-') + target}));
    }

    // Without the service (a bus with nobody on it, or no bus), the mount table is watched.
    void mountTableWithoutTheService_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("bus without the service") << true;
        QTest::newRow("no bus") << false;
    }
    void mountTableWithoutTheService() {
        QFETCH(bool, bus);
        std::unique_ptr<CDiskServiceFixture> busAlone;
        if (bus) {
            busAlone = std::make_unique<CDiskServiceFixture>(QJsonArray(), false);
            SKIP_WITHOUT(*busAlone);
        }
        const QString card = MediaFolder(QStringLiteral("TABLE"));
        CSystemTree tree;
        tree.AddPartition(QStringLiteral("8:17"), QStringLiteral("pci0000:00/usb1/1-1/block/sdb/sdb1"),
                          false);
        tree.AddPartition(QStringLiteral("8:1"), QStringLiteral("pci0000:00/ata1/block/sda/sda1"), false);
        WriteMountTable(tree, {});
        CWatchRecord record;
        QTRY_VERIFY(record.watch.IsReady());
        QVERIFY(!record.watch.WatchesDiskService());
        WriteMountTable(tree, {card});
        QTRY_COMPARE(record.changes, QStringList{QLatin1Char('+') + card});
        WriteMountTable(tree, {});
        QTRY_COMPARE(record.changes, QStringList({QLatin1Char('+') + card, QLatin1Char('-') + card}));
    }

    // The kernel's own mount table tells its changes: a folder of the test's disk bound onto another, with
    // that disk made to look removable in a sysfs of the test's own.
    void kernelMountTable() {
        const QString source = MediaFolder(QStringLiteral("SOURCE"));
        const QString target = MediaFolder(QStringLiteral("BOUND"));
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(source).constData(), &info), 0);
        CSystemTree tree;
        tree.AddPartition(QStringLiteral("%1:%2").arg(major(info.st_dev)).arg(minor(info.st_dev)),
                          QStringLiteral("pci0000:00/usb1/1-1/block/sdz/sdz1"), false);
        tree.ApplyWithKernelMountTable();
        CWatchRecord record;
        QTRY_VERIFY(record.watch.IsReady());
        QVERIFY(!record.watch.WatchesDiskService());
        {
            const CBoundFolder bound(source, target);
            if (!bound.error.isEmpty())
                QSKIP(
                    qPrintable(QStringLiteral("a folder cannot be bound onto another here: ") + bound.error));
            QTRY_COMPARE(record.ChangesAt(target), QStringList{QLatin1Char('+') + target});
        }
        QTRY_COMPARE(record.ChangesAt(target),
                     QStringList({QLatin1Char('+') + target, QLatin1Char('-') + target}));
    }

    // A watcher ended at any moment of its start (on the bus, in its first reading) leaves nothing running
    // into what follows: the service and the bus go right after.
    void endedWhileStarting() {
        const CDiskServiceFixture service(
            {QJsonObject{{QStringLiteral("mountPoint"), MediaFolder(QStringLiteral("ENDED"))}}});
        SKIP_WITHOUT(service);
        for (int round = 0; round < 5; ++round) {
            CCardWatch watch;
            QThread::msleep(round * 5);
        }
    }

    // The pages say in their status lines, while they show, that a card came or went, and whether it was the
    // one in use; the version page lists the card again when that card is back.
    void pagesTellCardsInsertedAndRemoved_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("expert page") << CMainWindow::kExpertPage;
        QTest::newRow("version page") << CMainWindow::kVersionsPage;
    }
    void pagesTellCardsInsertedAndRemoved() {
        QFETCH(int, page);
        const QString card = MediaFolder(QStringLiteral("INUSE"));
        QDir().mkpath(card + QStringLiteral("/CarDB"));
        const QString other = MediaFolder(QStringLiteral("OTHER"));
        const CDiskServiceFixture service({QJsonObject{{QStringLiteral("mountPoint"), card}}});
        SKIP_WITHOUT(service);
        CServerFixture server;
        QVERIFY(server.Started());
        CMessageBoxAnswerer boxes;
        CSession session = SessionWithEmptyCard();
        QVERIFY(SetSdCardRoot(session, card));
        session.languages = {{QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")}};
        CMainWindow window(session);
        window.show();
        window.OnLoggedIn(QStringLiteral("mechanic"));
        window.ShowPage(page);
        QWidget* shown = window.Page(page);
        auto* expert = qobject_cast<CExpertPage*>(shown);
        auto* versions = qobject_cast<CVersionPage*>(shown);
        QVERIFY(expert || versions);
        const auto watch = [&] { return expert ? expert->CardWatch() : versions->CardWatch(); };
        const auto atRest = [&] {
            return expert ? expert->State() == CExpertPage::Idle && !expert->IsWorkerRunning()
                          : !versions->HasRunningTask() && versions->RefreshButton()->isEnabled();
        };
        const auto status = [&] { return shown->findChild<CStatusLine*>()->Message(); };
        QTRY_VERIFY(atRest());
        QTRY_VERIFY(watch() && watch()->IsReady());
        const int scans = server.Queries("/autodown/listinfo").size();

        QVERIFY(service.AddVolume({{QStringLiteral("mountPoint"), other}}) == 1);
        QTRY_COMPARE(status(), LookupText("cardinserted").arg(other));
        QVERIFY(service.RemoveVolume(1));
        QTRY_COMPARE(status(), LookupText("cardremoved").arg(other));
        QDir(card).removeRecursively();
        QVERIFY(service.RemoveVolume(0));
        QTRY_COMPARE(status(), LookupText("cardchosenremoved").arg(card));
        QVERIFY(atRest());

        // The card in use is back.
        QDir().mkpath(card + QStringLiteral("/CarDB"));
        QVERIFY(service.AddVolume({{QStringLiteral("mountPoint"), card}}) == 2);
        if (expert) {
            QTRY_COMPARE(status(), LookupText("cardinserted").arg(card));
            QCOMPARE(server.Queries("/autodown/listinfo").size(), scans);
        } else {
            QTRY_COMPARE(server.Queries("/autodown/listinfo").size(), scans + 1);
            QTRY_VERIFY(atRest());
        }

        // A hidden page watches no more.
        window.ShowPage(CMainWindow::kAccountPage);
        QVERIFY(!watch());
    }
};

ZELKA_GUI_TEST_MAIN(TestCardWatch)
#include "test_card_watch.moc"
