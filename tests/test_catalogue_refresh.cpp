#include "support/recording_link.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/catalogue_refresh.h"

#include <QDir>

namespace {

// Keeps the rest of the small catalogue and replaces its packages and brands, so a row can choose
// both counts, zero included. Numbering starts at 1: four packages are P1 to P4 and carry 11 to
// 14.
CCatalogueFixture WithCounts(int packageCount, int brandCount) {
    CCatalogueFixture fixture = CCatalogueFixture::Small();
    fixture.packages.clear();
    for (int i = 1; i <= packageCount; ++i)
        fixture.packages.push_back({"P" + std::to_string(i), 10 + i, {{"V1.0", "2022-01-01", "pkg", {}}}});
    fixture.brands.clear();
    for (int i = 1; i <= brandCount; ++i)
        fixture.brands.push_back(
            {"B" + std::to_string(i), "B" + std::to_string(i), {{"V1.0", "", "b", {}}}, {}});
    return fixture;
}

} // namespace

class TestCatalogueRefresh : public QObject {
    Q_OBJECT

private:
    CSession m_session;

private slots:
    // The traces hold finished texts such as Ready, so the strings must be loaded before the first
    // refresh.
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void init() {
        m_session = SessionWithEmptyCard();
        // With an empty root, the card paths built from it would start at the top of the file
        // system.
        QVERIFY(!m_session.cardRoot.isEmpty());
    }

    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    // The whole conversation of a refresh, in order, with the records the page receives.
    void handsOverEveryRecordInOrder() {
        QVERIFY(QDir().mkpath(m_session.cardRoot + QStringLiteral("/CarDB/ALPHA/V1.0")));
        CServerFixture server;
        QVERIFY(server.Started());
        CRecordingLink link;
        RunCatalogueRefresh(link.Link(), m_session, QStringLiteral("1033"));
        QCOMPARE(link.Trace(), Lines({
                                   "MM_BUSY",
                                   "PM_PROGRESS 0 0",
                                   "PM_STATUS 0 Searching for update version",
                                   "PM_PROGRESS 0 5",
                                   "PM_ADD_PACKAGE 0 Launcher",
                                   "PM_STATUS 0 Processing:Launcher",
                                   "PM_PROGRESS 0 6",
                                   "PM_ADD_PACKAGE 0 ecudata",
                                   "PM_STATUS 0 Processing:ecudata",
                                   "PM_PROGRESS 0 10",
                                   "PM_ADD_BRAND 0 Alpha",
                                   "PM_STATUS 0 Processing:Alpha",
                                   "PM_ADD_BRAND 0 Beta",
                                   "PM_STATUS 0 Processing:Beta",
                                   "REBUILD_GRID",
                                   "PM_STATUS 0 Ready",
                                   "PM_PROGRESS 0 100",
                                   "MM_IDLE",
                               }));
        // The page's copies hold the whole records, the versions on the card included.
        const CCatalogue received = link.Received();
        QCOMPARE(received.EntryCount(), 4);
        QCOMPARE(received.m_packages[0].m_productInfoId, 7);
        QCOMPARE(received.m_brands[0].m_serverVersions.size(), 2);
        QCOMPARE(received.m_brands[0].m_localVersions.size(), 1);
        QCOMPARE(received.m_brands[0].m_localVersions[0].m_version, QStringLiteral("V1.0"));
        QVERIFY(received.m_brands[1].m_localVersions.isEmpty());
        QCOMPARE(server.Queries("/autodown/listinfo"),
                 QStringList{QStringLiteral("token=tok-mechanic&sns=A1&langId=1033&region=2")});
    }

    void progressRunsWithTheCommonPackages_data() {
        QTest::addColumn<int>("packages");
        QTest::addColumn<int>("brands");
        QTest::addColumn<QList<int>>("percentages");
        QTest::newRow("4 common packages") << 4 << 2 << QList<int>{0, 5, 6, 8, 10, 12, 100};
        QTest::newRow("none, 3 brands") << 0 << 3 << QList<int>{0, 5, 100};
        QTest::newRow("3 common packages") << 3 << 0 << QList<int>{0, 5, 6, 8, 11, 100};
    }
    void progressRunsWithTheCommonPackages() {
        QFETCH(int, packages);
        QFETCH(int, brands);
        QFETCH(QList<int>, percentages);
        CServerFixture server(WithCounts(packages, brands));
        QVERIFY(server.Started());
        CRecordingLink link;
        RunCatalogueRefresh(link.Link(), m_session, QStringLiteral("1033"));
        QCOMPARE(link.Percentages(), percentages);
        QCOMPARE(link.Trace(PM_STATUS).last(), QStringLiteral("PM_STATUS 0 Ready"));
        QCOMPARE(link.Received().EntryCount(), packages + brands);
    }

    void failures_data() {
        QTest::addColumn<QString>("path");    // the request that fails; empty: the server is gone
        QTest::addColumn<int>("fault");       // 0: refused with code 1, 1: not JSON
        QTest::addColumn<int>("packages");    // common packages received
        QTest::addColumn<int>("brands");      // brands received
        QTest::addColumn<bool>("failureEnd"); // else the usual ending
        QTest::newRow("catalogue refused") << QStringLiteral("/autodown/listinfo") << 0 << 2 << 0 << true;
        QTest::newRow("catalogue not JSON") << QStringLiteral("/autodown/listinfo") << 1 << 2 << 0 << true;
        QTest::newRow("common files not JSON")
            << QStringLiteral("/autodown/getfile4member") << 1 << 0 << 0 << true;
        QTest::newRow("server unreachable") << QString() << 0 << 0 << 0 << true;
        // A refusal of the common files only means there are none.
        QTest::newRow("common files refused")
            << QStringLiteral("/autodown/getfile4member") << 0 << 0 << 2 << false;
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(int, fault);
        QFETCH(int, packages);
        QFETCH(int, brands);
        QFETCH(bool, failureEnd);
        CServerFixture server;
        QVERIFY(server.Started());
        if (path.isEmpty())
            server.Stop();
        else
            server.Server().InjectFault(path.toStdString(),
                                        fault == 0 ? StandInFault::Code(1) : StandInFault::NotJson());
        CRecordingLink link;
        RunCatalogueRefresh(link.Link(), m_session, QStringLiteral("1033"));
        const QStringList trace = link.Trace();
        const QStringList ending =
            failureEnd ? Lines({"REBUILD_GRID", "PM_STATUS 0 Web access failed.", "MM_IDLE", "PM_TASK_ENDED",
                                "PM_PROGRESS 0 100"})
                       : Lines({"REBUILD_GRID", "PM_STATUS 0 Ready", "PM_PROGRESS 0 100", "MM_IDLE"});
        QCOMPARE(trace.mid(trace.size() - ending.size()), ending);
        QCOMPARE(int(link.Received().m_packages.size()), packages);
        QCOMPARE(int(link.Received().m_brands.size()), brands);
        QCOMPARE(trace.count(QStringLiteral("MM_IDLE")), 1);
    }
};

ZELKA_TEST_MAIN(TestCatalogueRefresh)
#include "test_catalogue_refresh.moc"
