#include "core/settings.h"
#include "core/ui_strings.h"
#include "engine/card_finder.h"
#include "platform/card_drive.h"
#include "support/disk_service_fixture.h"
#include "support/system_tree.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

namespace {

// A folder that stands for where a volume is mounted; with a CarDB folder when it is a scanner's card.
QString MediaFolder(const QString& name, bool scannerCard = false) {
    const QString folder = TestRootFolder() + QStringLiteral("/media/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(scannerCard ? folder + QStringLiteral("/cardb") : folder);
    return folder;
}

QJsonObject Volume(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
    QJsonObject volume;
    for (const auto& [key, value] : fields)
        volume.insert(QLatin1String(key), value);
    return volume;
}

QStringList MountPoints(const QList<CCardVolume>& volumes) {
    QStringList points;
    for (const CCardVolume& volume : volumes)
        points << (volume.mountPoint.isEmpty() ? volume.device : volume.mountPoint);
    return points;
}

} // namespace

class TestCardFinder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        SetSettingsFilePathForTesting(TestRootFolder() + QStringLiteral("/option.ini"));
    }
    void init() { QFile::remove(TestRootFolder() + QStringLiteral("/option.ini")); }

    // Which volumes of the service count as removable: the drive's own word, its medium's, or its bus.
    void serviceVolumesOfRemovableDrives_data() {
        QTest::addColumn<QJsonObject>("drive");
        QTest::addColumn<bool>("listed");
        QTest::newRow("removable drive") << Volume({{"removable", true}, {"bus", ""}}) << true;
        QTest::newRow("removable medium")
            << Volume({{"removable", false}, {"mediaRemovable", true}, {"bus", ""}}) << true;
        QTest::newRow("card reader on USB") << Volume({{"removable", false}, {"bus", "usb"}}) << true;
        QTest::newRow("built-in SD slot") << Volume({{"removable", false}, {"bus", "sdio"}}) << true;
        QTest::newRow("fixed disk") << Volume({{"removable", false}, {"bus", ""}}) << false;
        QTest::newRow("no file system") << Volume({{"filesystem", false}}) << false;
    }
    void serviceVolumesOfRemovableDrives() {
        QFETCH(QJsonObject, drive);
        QFETCH(bool, listed);
        QJsonObject volume = drive;
        volume.insert(QStringLiteral("mountPoint"), MediaFolder(QStringLiteral("CARD")));
        const CDiskServiceFixture service({volume});
        SKIP_WITHOUT(service);
        QCOMPARE(FindCardVolumes().size(), listed ? 1 : 0);
    }

    // Everything a volume is listed with, whether a scanner's card or not, mounted or not.
    void serviceVolumeFields() {
        const QString card = MediaFolder(QStringLiteral("SCANNER"), true);
        const QString stick = MediaFolder(QStringLiteral("STICK"));
        const CDiskServiceFixture service({Volume({{"device", "/dev/sdc1"}}),
                                           Volume({{"mountPoint", stick + QStringLiteral("/")},
                                                   {"label", "STICK"},
                                                   {"type", "exfat"},
                                                   {"size", 1000}}),
                                           Volume({{"mountPoint", card},
                                                   {"label", "SCANNER"},
                                                   {"size", 32000000000.0},
                                                   {"device", "/dev/mmcblk0p1"}})});
        SKIP_WITHOUT(service);
        const QList<CCardVolume> volumes = FindCardVolumes();
        // Mounted ones first, in the service's order.
        QCOMPARE(MountPoints(volumes), QStringList({stick, card, QStringLiteral("/dev/sdc1")}));
        QCOMPARE(volumes[0].label, QStringLiteral("STICK"));
        QCOMPARE(volumes[0].fileSystem, QStringLiteral("exfat"));
        QCOMPARE(volumes[0].bytes, uint64_t(1000));
        QVERIFY(!volumes[0].looksLikeCard);
        QCOMPARE(volumes[1].device, QStringLiteral("/dev/mmcblk0p1"));
        QCOMPARE(volumes[1].bytes, uint64_t(32000000000));
        // Other tests write to the same disk meanwhile: the room is the disk's, not an exact figure.
        QVERIFY(volumes[1].freeBytes > 0 && volumes[1].freeBytes <= VolumeBytes(card));
        QVERIFY(volumes[1].looksLikeCard);
        QVERIFY(volumes[2].mountPoint.isEmpty());
        QCOMPARE(volumes[2].freeBytes, uint64_t(0));
        QVERIFY(!volumes[2].objectPath.isEmpty());
    }

    void lastCardRootComesFirst() {
        const QString first = MediaFolder(QStringLiteral("FIRST"));
        const QString second = MediaFolder(QStringLiteral("SECOND"));
        const CDiskServiceFixture service(
            {Volume({{"mountPoint", first}}), Volume({{"mountPoint", second}})});
        SKIP_WITHOUT(service);
        QCOMPARE(MountPoints(FindCardVolumes()), QStringList({first, second}));
        RememberCardRoot(second + QStringLiteral("/"));
        QCOMPARE(LastCardRoot(), second + QStringLiteral("/"));
        QCOMPARE(MountPoints(FindCardVolumes()), QStringList({second, first}));
        // A card no longer there changes nothing.
        RememberCardRoot(MediaFolder(QStringLiteral("GONE")));
        QCOMPARE(MountPoints(FindCardVolumes()), QStringList({first, second}));
    }

    void unmountedVolumeIsMountedWhenPicked() {
        const QString target = MediaFolder(QStringLiteral("PICKED"), true);
        const CDiskServiceFixture service({Volume({{"mountAt", target}})});
        SKIP_WITHOUT(service);
        QList<CCardVolume> volumes = FindCardVolumes();
        QCOMPARE(volumes.size(), 1);
        QVERIFY(volumes[0].mountPoint.isEmpty());
        QString error;
        QVERIFY2(MountCardVolume(volumes[0], error), qPrintable(error));
        QCOMPARE(volumes[0].mountPoint, target);
        QVERIFY(volumes[0].looksLikeCard);
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Mount")).size(), 1);
        // The service now tells it mounted.
        QCOMPARE(MountPoints(FindCardVolumes()), QStringList({target}));
    }

    void cardRootsOfTheService() {
        const QString card = MediaFolder(QStringLiteral("ROOT"));
        QDir().mkpath(card + QStringLiteral("/below"));
        const QString folder = MediaFolder(QStringLiteral("PLAIN"));
        const CDiskServiceFixture service({Volume({{"mountPoint", card}})});
        SKIP_WITHOUT(service);
        QVERIFY(IsCardRoot(card));
        QVERIFY(IsCardRoot(card + QStringLiteral("/")));
        QVERIFY(!IsCardRoot(card + QStringLiteral("/below")));
        QVERIFY(!IsCardRoot(folder));
        QVERIFY(!IsCardRoot(QString()));
        WriteTestFile(TestRootFolder() + QStringLiteral("/option.ini"),
                      "[CARD]\nextraRoots=" + folder.toUtf8() + "\n");
        QVERIFY(IsCardRoot(folder));
    }

    // Handing a card back: the calls the service receives, and what the user is told.
    void eject_data() {
        QTest::addColumn<QJsonObject>("drive");
        QTest::addColumn<bool>("sameFolder"); // false: the folder asked for is not the volume's root
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("unmounts");
        QTest::addColumn<QString>("driveCall");
        QTest::newRow("powered off") << Volume({}) << true << int(EjectEnd::Done) << 1
                                     << QStringLiteral("PowerOff");
        QTest::newRow("medium ejected") << Volume({{"canPowerOff", false}, {"ejectable", true}}) << true
                                        << int(EjectEnd::Done) << 1 << QStringLiteral("Eject");
        QTest::newRow("drive stays on")
            << Volume({{"canPowerOff", false}}) << true << int(EjectEnd::Done) << 1 << QString();
        QTest::newRow("busy") << Volume({{"busy", true}}) << true << int(EjectEnd::Busy) << 1 << QString();
        QTest::newRow("folder below the root")
            << Volume({}) << false << int(EjectEnd::NotRemovable) << 0 << QString();
    }
    void eject() {
        QFETCH(QJsonObject, drive);
        QFETCH(bool, sameFolder);
        QFETCH(int, end);
        QFETCH(int, unmounts);
        QFETCH(QString, driveCall);
        const QString card = MediaFolder(QStringLiteral("EJECT"));
        QDir().mkpath(card + QStringLiteral("/CarDB"));
        QJsonObject volume = drive;
        volume.insert(QStringLiteral("mountPoint"), card);
        const CDiskServiceFixture service({volume});
        SKIP_WITHOUT(service);
        const QString root = sameFolder ? card + QStringLiteral("/") : card + QStringLiteral("/CarDB");
        const CEjectResult result = EjectCard(root);
        QCOMPARE(int(result.end), end);
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(),
                 unmounts);
        for (const QString& method : {QStringLiteral("PowerOff"), QStringLiteral("Eject")})
            QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), method).size(),
                     method == driveCall ? 1 : 0);
        QVERIFY(result.Text(root).contains(root) || result.end == EjectEnd::NoService);
    }

    // A drive with a second volume still mounted keeps its power, and the card stays in until that one is
    // unmounted too.
    void ejectLeavesASharedDriveOn() {
        const QString card = MediaFolder(QStringLiteral("PART1"));
        const QString other = MediaFolder(QStringLiteral("PART2"));
        const CDiskServiceFixture service(
            {Volume({{"mountPoint", card}}), Volume({{"mountPoint", other}, {"drive", 0}})});
        SKIP_WITHOUT(service);
        const CEjectResult result = EjectCard(card);
        QCOMPARE(int(result.end), int(EjectEnd::OtherVolumeMounted));
        QCOMPARE(result.Text(card), LookupText("card_othermounted").arg(card, other));
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol1"), QStringLiteral("Unmount")).size(), 0);
        QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), QStringLiteral("PowerOff")).size(), 0);
    }

    void ejectWithoutTheService() {
        const QString card = MediaFolder(QStringLiteral("NOSERVICE"));
        {
            const CDiskServiceFixture busAlone({}, false);
            SKIP_WITHOUT(busAlone);
            QCOMPARE(int(EjectCard(card).end), int(EjectEnd::NoService));
        }
        // No bus at all.
        const CEjectResult result = EjectCard(card);
        QCOMPARE(int(result.end), int(EjectEnd::NoService));
        QCOMPARE(result.Text(card), LookupText("card_noservice"));
    }

    // Without the service, the removable mounts of mountinfo and sysfs are the volumes.
    void fallbackToMountInfo_data() {
        QTest::addColumn<QString>("devicePath"); // below sys/devices
        QTest::addColumn<bool>("removable");     // the disk's attribute
        QTest::addColumn<bool>("listed");
        QTest::newRow("USB reader") << QStringLiteral("pci0000:00/usb1/1-1/host6/block/sdb/sdb1") << false
                                    << true;
        QTest::newRow("SD slot") << QStringLiteral("platform/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1") << false
                                 << true;
        QTest::newRow("removable disk")
            << QStringLiteral("pci0000:00/ata2/host1/block/sdc/sdc1") << true << true;
        QTest::newRow("fixed disk") << QStringLiteral("pci0000:00/ata1/host0/block/sda/sda1") << false
                                    << false;
    }
    void fallbackToMountInfo() {
        QFETCH(QString, devicePath);
        QFETCH(bool, removable);
        QFETCH(bool, listed);
        const QString media = MediaFolder(QStringLiteral("MY CARD"), true);
        CSystemTree tree;
        tree.AddPartition(QStringLiteral("8:17"), devicePath, removable);
        tree.AddMount(QStringLiteral("8:17"),
                      QString(media).replace(QLatin1Char(' '), QStringLiteral("\\040")),
                      QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
        tree.Apply();
        const QList<CCardVolume> volumes = FindCardVolumes();
        QCOMPARE(MountPoints(volumes), listed ? QStringList({media}) : QStringList());
        QCOMPARE(IsCardRoot(media), listed);
        if (!listed)
            return;
        QCOMPARE(volumes[0].label, QStringLiteral("MY CARD"));
        QCOMPARE(volumes[0].fileSystem, QStringLiteral("vfat"));
        QCOMPARE(volumes[0].device, QStringLiteral("/dev/sdb1"));
        QVERIFY(volumes[0].looksLikeCard);
        QVERIFY(volumes[0].bytes > 0);
        QVERIFY(volumes[0].freeBytes > 0 && volumes[0].freeBytes <= volumes[0].bytes);
    }

    // A mount over the same point hides the earlier one.
    void fallbackMountedOver() {
        const QString media = MediaFolder(QStringLiteral("OVER"));
        CSystemTree tree;
        tree.AddPartition(QStringLiteral("8:17"), QStringLiteral("pci0000:00/usb1/1-1/block/sdb/sdb1"),
                          false);
        tree.AddPartition(QStringLiteral("8:1"), QStringLiteral("pci0000:00/ata1/block/sda/sda1"), false);
        tree.AddMount(QStringLiteral("8:17"), media, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
        tree.AddMount(QStringLiteral("8:1"), media, QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
        tree.Apply();
        QCOMPARE(FindCardVolumes().size(), 0);
        QVERIFY(!IsCardRoot(media));
    }
};

ZELKA_TEST_MAIN(TestCardFinder)
#include "test_card_finder.moc"
