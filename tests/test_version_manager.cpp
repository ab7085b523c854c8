#include "support/recording_link.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_manifest.h"
#include "engine/card_store.h"
#include "engine/version_manager.h"
#include "install/file_operations.h"
#include "platform/named_mutex.h"
#include "platform/task_control.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

// The name is what the messages show, the path is the folder below CarDB. The catalogue's single
// version V9.0 is not installed by any test here, so the versions a scan hands over can only come
// from the card.
FixtureBrand Brand(const char* name, const char* path) {
    return {name, path, {{"V9.0", "2024-01-01", "package", {}}}, {}};
}

// Takes the place of the removal function: a path with "locked" anywhere in it is refused, and
// other files really go. The whole path is searched, so a folder of that name would protect its
// contents too.
bool RefuseLocked(const QString& path) {
    if (path.contains(QLatin1String("locked"))) {
        // A failing system call leaves its reason in errno, so the replacement does the same
        // before it returns false.
        errno = EBUSY;
        return false;
    }
    return RemoveFileOnDisk(path);
}

// How many more files may be removed before the card stops taking removals, as a card that was taken out.
int g_removalsLeft = 0;

// With g_removalsLeft at 3 the first three calls remove their files and the fourth and later ones
// fail with EIO.
bool RemoveWhileAllowed(const QString& path) {
    if (g_removalsLeft <= 0) {
        errno = EIO;
        return false;
    }
    // Counted before the removal is tried, so an attempt that fails by itself uses up one of the
    // allowed removals as well.
    --g_removalsLeft;
    return RemoveFileOnDisk(path);
}

} // namespace

class TestVersionManager : public QObject {
    Q_OBJECT

private:
    // Copied from m_session.cardRoot in init(). The helpers below write to this folder while the
    // tested functions get the session, so both must name the same card.
    QString m_card;
    CSession m_session;

    QString CardPath(const QString& relative) const { return m_card + QLatin1Char('/') + relative; }
    // A version folder with a marker and a file in a subfolder.
    void InstallVersion(const QString& brandPath, const QString& version) {
        const QString folder = CardPath(QStringLiteral("CarDB/") + brandPath + QLatin1Char('/') + version);
        WriteTestFile(folder + QStringLiteral("/data.EN"), "marker");
        WriteTestFile(folder + QStringLiteral("/db/part.bin"), "part");
    }
    bool VersionOnCard(const QString& brandPath, const QString& version) const {
        return QFileInfo::exists(CardPath(QStringLiteral("CarDB/") + brandPath + QLatin1Char('/') + version));
    }
    static CBrand CardBrand(const QString& name, const QString& path, bool selected = true) {
        CBrand brand;
        brand.m_name = name;
        brand.m_path = path;
        brand.m_selected = selected ? 1 : 0;
        return brand;
    }

private slots:
    // The expected messages contain the English texts of the built-in table, so it has to be
    // loaded before the first scan reports anything.
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void init() {
        m_session = SessionWithEmptyCard();
        m_card = m_session.cardRoot;
        // With an empty root CardPath() would give paths directly below "/". A failure here keeps
        // the test function from running, so nothing is written there.
        QVERIFY(!m_card.isEmpty());
    }

    void cleanup() {
        // Done here and not at the end of the tests concerned, because a failing check returns
        // from its test at once and the replacement would stay in place for the next one.
        SetFileOperationsForTesting(nullptr, nullptr);
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void scanHandsOverBrandsWithOlderVersions() {
        for (const char* version : {"V1.10", "V1.2", "V2.00"})
            InstallVersion(QStringLiteral("ALPHA"), QString::fromUtf8(version));
        InstallVersion(QStringLiteral("BETA"), QStringLiteral("V2.0"));
        InstallVersion(QStringLiteral("GAMMA/EU"), QStringLiteral("V1"));
        InstallVersion(QStringLiteral("GAMMA/EU"), QStringLiteral("V2"));
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {Brand("Alpha", "ALPHA"), Brand("Beta", "BETA"), Brand("Gamma", "GAMMA/EU")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CRecordingLink link;
        ScanOlderVersions(link.Link(), m_session, QStringLiteral("1033"));
        QCOMPARE(link.Trace(), Lines({
                                   "MM_BUSY",
                                   "PM_PROGRESS 0 0",
                                   "PM_STATUS 0 Searching local versions",
                                   "PM_PROGRESS 0 5",
                                   "PM_PROGRESS 0 18",
                                   "PM_ADD_BRAND 0 Alpha",
                                   "PM_STATUS 0 Processing:Alpha",
                                   "PM_PROGRESS 0 18",
                                   "PM_ADD_BRAND 0 Gamma",
                                   "PM_STATUS 0 Processing:Gamma",
                                   "PM_PROGRESS 0 71",
                                   "REBUILD_GRID",
                                   "PM_STATUS 0 Ready",
                                   "PM_PROGRESS 0 100",
                                   "MM_IDLE",
                               }));
        // Newest first, as decimal numbers: 1.10 is below 1.2.
        // Received() gives a copy: it must outlive the loop over its versions.
        const CCatalogue received = link.Received();
        QStringList alphaVersions;
        for (const CPackageVersion& version : received.m_brands[0].m_localVersions)
            alphaVersions << version.m_version;
        QCOMPARE(alphaVersions, Lines({"V2.00", "V1.2", "V1.10"}));
    }

    // The scan tells a damaged version by what a listing shows (presence and sizes); reading every
    // version back is left to the command line's check, so a byte changed in place passes here.
    void scanMarksDamagedVersions_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("damaged");
        QTest::newRow("sound") << QString() << QStringList();
        QTest::newRow("file cut short") << QStringLiteral("short") << QStringList{"V2"};
        QTest::newRow("file deleted") << QStringLiteral("delete") << QStringList{"V2"};
        QTest::newRow("file added") << QStringLiteral("add") << QStringList{"V2"};
        QTest::newRow("byte changed in place") << QStringLiteral("byte") << QStringList();
    }

    void scanMarksDamagedVersions() {
        QFETCH(QString, damage);
        QFETCH(QStringList, damaged);
        // V1 came before the manifests: it cannot be checked, which is no damage.
        InstallVersion(QStringLiteral("ALPHA"), QStringLiteral("V1"));
        InstallVersion(QStringLiteral("ALPHA"), QStringLiteral("V2"));
        // The card in the card's layout is a staging folder of itself.
        QVERIFY(StageVersionManifest(m_card, m_card, QStringLiteral("Alpha"), QStringLiteral("ALPHA"),
                                     QStringLiteral("V2")));
        const QString part = CardPath(QStringLiteral("CarDB/ALPHA/V2/db/part.bin"));
        if (damage == QLatin1String("short"))
            WriteTestFile(part, "par");
        else if (damage == QLatin1String("delete"))
            QVERIFY(QFile::remove(part));
        else if (damage == QLatin1String("add"))
            WriteTestFile(CardPath(QStringLiteral("CarDB/ALPHA/V2/db/more.bin")), "more");
        else if (damage == QLatin1String("byte"))
            WriteTestFile(part, "Part");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {Brand("Alpha", "ALPHA")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CRecordingLink link;
        ScanOlderVersions(link.Link(), m_session, QStringLiteral("1033"));
        const CCatalogue received = link.Received();
        QCOMPARE(received.m_brands.size(), 1);
        QCOMPARE(received.m_brands[0].m_damagedVersions, damaged);
    }

    void scanWithoutOlderVersions() {
        InstallVersion(QStringLiteral("ALPHA"), QStringLiteral("V1.0"));
        CServerFixture server;
        QVERIFY(server.Started());
        CRecordingLink link;
        ScanOlderVersions(link.Link(), m_session, QStringLiteral("1033"));
        const QStringList trace = link.Trace();
        QCOMPARE(trace.mid(trace.size() - 5),
                 Lines({"REBUILD_GRID", "PM_STATUS 0 Ready", "PM_PROGRESS 0 100", "MM_IDLE",
                        "FINAL_MESSAGE There's just one and only version for each brand in this SD card."}));
        QVERIFY(link.Trace(PM_ADD_BRAND).isEmpty());
    }

    void scanFailures_data() {
        QTest::addColumn<int>("fault"); // 0: server gone, 1: refused, 2: not JSON
        QTest::addColumn<QStringList>("ending");
        const QStringList contentError =
            Lines({"REBUILD_GRID", "PM_STATUS 0 Content error:2", "MM_IDLE", "PM_PROGRESS 0 100"});
        const QStringList webAccessFailed = Lines({"REBUILD_GRID", "PM_STATUS 0 Web access failed.",
                                                   "MM_IDLE", "PM_TASK_ENDED", "PM_PROGRESS 0 100"});
        QTest::newRow("server unreachable") << 0 << contentError;
        QTest::newRow("refused") << 1 << webAccessFailed;
        QTest::newRow("not JSON") << 2 << webAccessFailed;
    }
    void scanFailures() {
        QFETCH(int, fault);
        QFETCH(QStringList, ending);
        InstallVersion(QStringLiteral("ALPHA"), QStringLiteral("V1.0"));
        InstallVersion(QStringLiteral("ALPHA"), QStringLiteral("V1.1"));
        CServerFixture server;
        QVERIFY(server.Started());
        if (fault == 0)
            server.Stop();
        else
            server.Server().InjectFault("/autodown/listinfo",
                                        fault == 1 ? StandInFault::Code(4001) : StandInFault::NotJson());
        CRecordingLink link;
        ScanOlderVersions(link.Link(), m_session, QStringLiteral("1033"));
        QCOMPARE(link.Trace(), Lines({"MM_BUSY", "PM_PROGRESS 0 0", "PM_STATUS 0 Searching local versions",
                                      "PM_PROGRESS 0 5"}) +
                                   ending);
    }

    // Five brands with V1 and V2 each; the user picked V1 of every brand but the second.
    void deletion_data() {
        QTest::addColumn<int>("stopAtRow"); // the row whose "deleting" state brings a stop; 0: none
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("all selected brands") << 0
                                             << Lines({
                                                    "PM_STATUS 1 1",
                                                    "PM_STATUS 2 1",
                                                    "PM_PROGRESS 0 0",
                                                    "PM_STATUS 1 3",
                                                    "PM_STATUS 2 3",
                                                    "PM_PROGRESS 2 0",
                                                    "PM_STATUS 1 4",
                                                    "PM_STATUS 2 4",
                                                    "PM_PROGRESS 3 0",
                                                    "PM_STATUS 1 5",
                                                    "PM_STATUS 2 5",
                                                    "PM_PROGRESS 4 0",
                                                    "PM_STATUS 0 Finished",
                                                    "PM_PROGRESS 5 0",
                                                    "PM_TASK_ENDED",
                                                    "MM_IDLE",
                                                });
        QTest::newRow("stop during the third selected brand") << 4
                                                              << Lines({
                                                                     "PM_STATUS 1 1",
                                                                     "PM_STATUS 2 1",
                                                                     "PM_PROGRESS 0 0",
                                                                     "PM_STATUS 1 3",
                                                                     "PM_STATUS 2 3",
                                                                     "PM_PROGRESS 2 0",
                                                                     "PM_STATUS 1 4",
                                                                     "PM_STATUS 2 4",
                                                                     "PM_PROGRESS 3 0",
                                                                     "PM_STATUS 0 Finished",
                                                                     "PM_PROGRESS 5 0",
                                                                     "PM_TASK_ENDED",
                                                                     "MM_IDLE",
                                                                 });
    }
    void deletion() {
        QFETCH(int, stopAtRow);
        QFETCH(QStringList, trace);
        QVector<CBrand> brands;
        QVector<CGridRow> rows;
        for (int i = 1; i <= 5; ++i) {
            const QString path = QStringLiteral("B%1").arg(i);
            InstallVersion(path, QStringLiteral("V1"));
            InstallVersion(path, QStringLiteral("V2"));
            brands << CardBrand(path, path, i != 2);
            rows << CGridRow{i != 2, path, path, QStringLiteral("V1")};
        }
        CRecordingLink link;
        link.SetRows(rows);
        CTaskControl control;
        const CTaskControlBinding binding(control);
        link.onCall = [stopAtRow, &control](const CRecordedCall& call) {
            if (call.message == PM_STATUS && call.wParam == kRowDeleting && call.lParam.toInt() == stopAtRow)
                control.RequestStop();
        };
        DeleteSelectedVersions(link.Link(), m_session, brands, link.Rows());
        QCOMPARE(link.Trace(), trace);
        for (int i = 1; i <= 5; ++i) {
            const QString path = QStringLiteral("B%1").arg(i);
            const bool deleted = i != 2 && (stopAtRow == 0 || i <= stopAtRow);
            QCOMPARE(VersionOnCard(path, QStringLiteral("V1")), !deleted);
            QVERIFY(VersionOnCard(path, QStringLiteral("V2")));
        }
    }

    // The card is free when the deletion tells its end: a page may then offer to hand the card back, which
    // the lock, holding the card's root open, would keep busy.
    void cardIsFreeWhenTheDeletionEnds() {
        InstallVersion(QStringLiteral("A"), QStringLiteral("V1"));
        InstallVersion(QStringLiteral("A"), QStringLiteral("V2"));
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("V1")}});
        LockResult lockAtTheEnd = LockResult::Failed;
        link.onCall = [&](const CRecordedCall& call) {
            if (call.message != PM_PROGRESS || call.wParam != 1)
                return;
            CFolderLock otherRun;
            lockAtTheEnd = otherRun.Acquire(m_card);
        };
        DeleteSelectedVersions(link.Link(), m_session, {CardBrand(QStringLiteral("A"), QStringLiteral("A"))},
                               link.Rows());
        QVERIFY(!VersionOnCard(QStringLiteral("A"), QStringLiteral("V1")));
        QCOMPARE(lockAtTheEnd, LockResult::Acquired);
    }

    void versionThatStaysFailsItsRow() {
        InstallVersion(QStringLiteral("A"), QStringLiteral("V1"));
        InstallVersion(QStringLiteral("A"), QStringLiteral("V2"));
        WriteTestFile(CardPath(QStringLiteral("CarDB/A/V1/db/locked.bin")), "x");
        InstallVersion(QStringLiteral("B"), QStringLiteral("V1"));
        InstallVersion(QStringLiteral("B"), QStringLiteral("V2"));
        SetFileOperationsForTesting(&RefuseLocked, nullptr);
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("V1")},
                      {true, QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("V1")}});
        DeleteSelectedVersions(link.Link(), m_session,
                               {CardBrand(QStringLiteral("A"), QStringLiteral("A")),
                                CardBrand(QStringLiteral("B"), QStringLiteral("B"))},
                               link.Rows());
        QCOMPARE(link.RowStatuses(1), (QList<int>{kRowDeleting, kRowDeleteFailed}));
        QCOMPARE(link.RowStatuses(2), (QList<int>{kRowDeleting, kRowDeleted}));
        QVERIFY(VersionOnCard(QStringLiteral("A"), QStringLiteral("V1")));
        QVERIFY(!QFileInfo::exists(CardPath(QStringLiteral("CarDB/A/V1/data.EN"))));
        QVERIFY(!VersionOnCard(QStringLiteral("B"), QStringLiteral("V1")));
    }

    // The list the user chose from may be older than the card: another run deleted a version since, or an
    // update was still copying one (no marker yet). The card, read once the deletion holds it, decides: a
    // brand never loses its last installed version.
    void brandKeepsItsLastInstalledVersion_data() {
        QTest::addColumn<QStringList>("marked");   // the versions on the card with their markers
        QTest::addColumn<QStringList>("unmarked"); // version folders without a marker
        QTest::addColumn<bool>("deleted");         // V1, the version the row names
        QTest::newRow("another installed version") << QStringList{"V1", "V2"} << QStringList() << true;
        QTest::newRow("the other deleted meanwhile") << QStringList{"V1"} << QStringList() << false;
        QTest::newRow("the other one unfinished") << QStringList{"V1"} << QStringList{"V2"} << false;
        QTest::newRow("only its own name in other letter case")
            << QStringList{"V1"} << QStringList{"v1"} << false;
    }
    void brandKeepsItsLastInstalledVersion() {
        QFETCH(QStringList, marked);
        QFETCH(QStringList, unmarked);
        QFETCH(bool, deleted);
        for (const QString& version : marked)
            InstallVersion(QStringLiteral("A"), version);
        for (const QString& version : unmarked)
            WriteTestFile(CardPath(QStringLiteral("CarDB/A/") + version + QStringLiteral("/db/part.bin")),
                          "p");
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("V1")}});
        DeleteSelectedVersions(link.Link(), m_session, {CardBrand(QStringLiteral("A"), QStringLiteral("A"))},
                               link.Rows());
        QCOMPARE(link.RowStatuses(1), (QList<int>{kRowDeleting, deleted ? kRowDeleted : kRowDeleteFailed}));
        QCOMPARE(VersionOnCard(QStringLiteral("A"), QStringLiteral("V1")), !deleted);
        QCOMPARE(QFileInfo::exists(CardPath(QStringLiteral("CarDB/A/V1/data.EN"))), !deleted);
        const QString refused = QStringLiteral("PM_STATUS 0 ") + LookupText("keeplastversion").arg("A", "V1");
        QCOMPARE(link.Trace(PM_STATUS).contains(refused), !deleted);
    }

    // A deletion cut short after its first removals never leaves a version that still counts as installed:
    // its markers go first.
    void deletionCutShortLeavesNoInstalledVersion_data() {
        QTest::addColumn<int>("removals");
        QTest::newRow("after one removal") << 1;
        QTest::newRow("after three removals") << 3;
    }
    void deletionCutShortLeavesNoInstalledVersion() {
        QFETCH(int, removals);
        InstallVersion(QStringLiteral("A"), QStringLiteral("V1"));
        // With these ten, the marker and db/part.bin, V1 holds twelve files, so neither one nor
        // three allowed removals can finish it.
        for (int i = 0; i < 10; ++i)
            WriteTestFile(CardPath(QStringLiteral("CarDB/A/V1/file%1.bin").arg(i)), "part");
        InstallVersion(QStringLiteral("A"), QStringLiteral("V2"));
        // Set anew for each row of the table, since the run before has used the counter up.
        g_removalsLeft = removals;
        SetFileOperationsForTesting(&RemoveWhileAllowed, nullptr);
        QVERIFY(!DeleteVersionFolder(m_card, CardBrand(QStringLiteral("A"), QStringLiteral("A")),
                                     QStringLiteral("V1")));
        // Both halves matter: the folder is still there, so the deletion really was cut short, and
        // it no longer counts as installed, so the marker was among the files that went.
        QVERIFY(VersionOnCard(QStringLiteral("A"), QStringLiteral("V1")));
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("A"), QStringLiteral("V1")));
        QVERIFY(IsInstalledOnCard(m_session, QStringLiteral("A"), QStringLiteral("V2")));
    }

    void deleteVersionFolder_data() {
        QTest::addColumn<QString>("brandPath");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("gone"); // whether CarDB/Benz/EU/V1.0 is gone afterwards
        // The return value and the state of the card are separate columns, because a call can
        // succeed without removing V1.0.
        QTest::newRow("nested brand path")
            << QStringLiteral("Benz/EU") << QStringLiteral("V1.0") << true << true;
        // The folder on the card is Benz/EU/V1.0. Backslashes count as separators, and names are
        // matched without regard to letter case.
        QTest::newRow("backslashes and letter case")
            << QStringLiteral("benz\\eu") << QStringLiteral("v1.0") << true << true;
        // A version that is not there needs no deleting, so the call reports success and V1.0
        // stays. The same goes for an unknown brand.
        QTest::newRow("version not on the card")
            << QStringLiteral("Benz/EU") << QStringLiteral("V3.0") << true << false;
        QTest::newRow("brand not on the card")
            << QStringLiteral("Audi") << QStringLiteral("V1.0") << true << false;
        // Neither may ever reach the brand folder or anything above it.
        QTest::newRow("empty version") << QStringLiteral("Benz/EU") << QString() << false << false;
        // Simply joined, Benz/EU and ".." would name CarDB/Benz, with all versions of the brand
        // inside.
        QTest::newRow("version leading up")
            << QStringLiteral("Benz/EU") << QStringLiteral("..") << false << false;
        // This path leads back to the very folder that the first row deletes. It is refused for
        // the step upwards in it, wherever it would end.
        QTest::newRow("brand path leading up")
            << QStringLiteral("../CarDB/Benz/EU") << QStringLiteral("V1.0") << false << false;
        // Without a brand the path would be CarDB/V1.0, outside any brand folder.
        QTest::newRow("empty brand path") << QString() << QStringLiteral("V1.0") << false << false;
    }
    void deleteVersionFolder() {
        QFETCH(QString, brandPath);
        QFETCH(QString, version);
        QFETCH(bool, deleted);
        QFETCH(bool, gone);
        InstallVersion(QStringLiteral("Benz/EU"), QStringLiteral("V1.0"));
        InstallVersion(QStringLiteral("Benz/EU"), QStringLiteral("V2.0"));
        QCOMPARE(DeleteVersionFolder(m_card, CardBrand(QStringLiteral("Benz"), brandPath), version), deleted);
        QCOMPARE(VersionOnCard(QStringLiteral("Benz/EU"), QStringLiteral("V1.0")), !gone);
        // Holds for all rows: whatever is asked for, the neighbouring version is untouched.
        QVERIFY(VersionOnCard(QStringLiteral("Benz/EU"), QStringLiteral("V2.0")));
    }

    void deleteFolderTree_data() {
        QTest::addColumn<QString>("extra"); // what else the folder holds
        QTest::addColumn<bool>("folderStays");
        QTest::newRow("files and folders") << QString() << false;
        QTest::newRow("read-only file") << QStringLiteral("read-only") << false;
        // What is left alone keeps the folder; every file that was to go went, so the deletion succeeded.
        QTest::newRow("folder named with a dot") << QStringLiteral("dot folder") << true;
        QTest::newRow("link to a folder outside") << QStringLiteral("link") << true;
    }
    void deleteFolderTree() {
        QFETCH(QString, extra);
        QFETCH(bool, folderStays);
        const QString folder = CardPath(QStringLiteral("tree"));
        WriteTestFile(folder + QStringLiteral("/a.bin"), "a");
        WriteTestFile(folder + QStringLiteral("/.hidden-file"), "h");
        WriteTestFile(folder + QStringLiteral("/sub/deeper/b.bin"), "b");
        const QString outside = CardPath(QStringLiteral("outside"));
        WriteTestFile(outside + QStringLiteral("/keep.bin"), "keep");
        if (extra == QLatin1String("read-only")) {
            WriteTestFile(folder + QStringLiteral("/sub/ro.bin"), "r");
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/sub/ro.bin"), QFileDevice::ReadOwner));
        } else if (extra == QLatin1String("dot folder")) {
            WriteTestFile(folder + QStringLiteral("/.cache/c.bin"), "c");
        } else if (extra == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, folder + QStringLiteral("/sub/to-outside")));
        }
        QVERIFY(DeleteFolderTree(folder + QLatin1Char('/')));
        QCOMPARE(QFileInfo::exists(folder), folderStays);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/a.bin")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/sub/deeper/b.bin")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.bin")));
        QVERIFY(DeleteFolderTree(CardPath(QStringLiteral("missing"))));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included here, after the class.
ZELKA_TEST_MAIN(TestVersionManager)
#include "test_version_manager.moc"
