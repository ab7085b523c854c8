#include "support/test_support.h"

#include "core/session.h"
#include "engine/card_store.h"
#include "install/folder_operations.h"
#include "platform/temp_folder.h"

#include <QDir>

#include <optional>

namespace {

// What FakeFreeBytes reports. It sits outside the class because that free function cannot reach
// the members, and roomToStart sets it before each query.
uint64_t g_fakeFreeBytes = 0;

uint64_t FakeFreeBytes(const QString&) {
    return g_fakeFreeBytes;
}

} // namespace

class TestCardStore : public QObject {
    Q_OBJECT

private:
    QString m_card;
    CSession m_session;

    void MakeFolder(const QString& relative) { QVERIFY(QDir().mkpath(m_card + QLatin1Char('/') + relative)); }

private slots:
    void init() {
        m_session = SessionWithEmptyCard();
        m_card = m_session.cardRoot;
        QVERIFY(!m_card.isEmpty());
        SetFreeSpaceQueryForTesting(nullptr);
    }

    // The test creates none of these folders: the result has to follow from the two texts, with
    // one separator at its end, or be empty when either text is unusable.
    void brandFolder_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("brandPath");
        QTest::addColumn<QString>("folder"); // empty: no folder
        QTest::newRow("root with separator, nested brand")
            << QStringLiteral("/media/E/") << QStringLiteral("Benz/EU")
            << QStringLiteral("/media/E/CarDB/Benz/EU/");
        QTest::newRow("root without separator") << QStringLiteral("/media/D/Card") << QStringLiteral("X")
                                                << QStringLiteral("/media/D/Card/CarDB/X/");
        QTest::newRow("backslash and trailing separator")
            << QStringLiteral("/c") << QStringLiteral("Benz\\EU\\") << QStringLiteral("/c/CarDB/Benz/EU/");
        QTest::newRow("no card root") << QString() << QStringLiteral("X") << QString();
        QTest::newRow("empty brand path") << QStringLiteral("/c") << QString() << QString();
        QTest::newRow("parent brand path") << QStringLiteral("/c") << QStringLiteral("../x") << QString();
        // With backslashes read as separators this is A/../.., which steps into A, back to CarDB
        // and then out to the card root.
        QTest::newRow("parent inside") << QStringLiteral("/c") << QStringLiteral("A\\..\\..") << QString();
        QTest::newRow("absolute brand path") << QStringLiteral("/c") << QStringLiteral("/etc") << QString();
    }
    void brandFolder() {
        QFETCH(QString, root);
        QFETCH(QString, brandPath);
        QFETCH(QString, folder);
        m_session.cardRoot = root;
        QCOMPARE(BrandFolder(m_session.cardRoot, brandPath), folder);
    }

    void scanListsVersionFoldersOnly() {
        MakeFolder(QStringLiteral("CarDB/Benz/EU/V1.0"));
        MakeFolder(QStringLiteral("CarDB/Benz/EU/V2.0"));
        MakeFolder(QStringLiteral("CarDB/Benz/EU/.trash"));
        WriteTestFile(m_card + QStringLiteral("/CarDB/Benz/EU/notes.txt"), "x");
        QStringList versions = ScanLocalVersions(m_session.cardRoot, QStringLiteral("Benz/EU"));
        // Sorted so that the case does not depend on the order of the scan.
        versions.sort();
        QCOMPARE(versions, QStringList({QStringLiteral("V1.0"), QStringLiteral("V2.0")}));
        // The card ignores letter case at every level, whatever the file system beneath the test does.
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("BENZ\\eu")).size(), 2);
        m_session.cardRoot = m_card + QLatin1Char('/');
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("benz/EU/")).size(), 2);
    }

    // A refresh looks brands up through a snapshot of the card's listings; the answers must be the card's.
    void lookupsWithAndWithoutSnapshot_data() {
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("listing the card each time") << false;
        QTest::newRow("snapshot of the listings") << true;
    }
    // Benz and BENZ must stay two separate folders, so this case needs a file system that tells
    // letter case apart.
    void lookupsWithAndWithoutSnapshot() {
        QFETCH(bool, snapshot);
        MakeFolder(QStringLiteral("CarDB/Benz/EU/V1.0"));
        MakeFolder(QStringLiteral("CarDB/BENZ/EU/V2.0"));
        MakeFolder(QStringLiteral("CarDB/BENZ/EU/V3.0"));
        MakeFolder(QStringLiteral("CarDB/Audi/V1.0"));
        // The lookups below take no snapshot argument: one that exists must be picked up by
        // itself. It is made after the folders and lives to the end of the case, and both rows
        // expect the same answers.
        std::optional<CCardListingSnapshot> listing;
        if (snapshot)
            listing.emplace();
        // An exact name wins over one that differs in letter case, at every level.
        QCOMPARE(FindBrandFolderOnCard(m_session.cardRoot, QStringLiteral("Benz/EU")),
                 m_card + QStringLiteral("/CarDB/Benz/EU/"));
        // The exact name BENZ gives V2.0 and V3.0; the V1.0 of Benz is not merged in.
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("BENZ/EU")).size(), 2);
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("Benz\\EU")),
                 QStringList{QStringLiteral("V1.0")});
        // Neither folder matches exactly, so which of the two is chosen is left open.
        QVERIFY(!FindBrandFolderOnCard(m_session.cardRoot, QStringLiteral("benz/eu")).isEmpty());
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("AUDI")),
                 QStringList{QStringLiteral("V1.0")});
        QVERIFY(ScanLocalVersions(m_session.cardRoot, QStringLiteral("Audi/V1.0/x")).isEmpty());
        QVERIFY(FindBrandFolderOnCard(m_session.cardRoot, QStringLiteral("Opel")).isEmpty());
    }

    void scanOfMissingFoldersIsEmpty() {
        QVERIFY(ScanLocalVersions(m_session.cardRoot, QStringLiteral("X")).isEmpty());
        // Needed for the next check to prove something: X/V1.0/.. leads back to X, so following it
        // would list V1.0.
        MakeFolder(QStringLiteral("CarDB/X/V1.0"));
        // A hostile brand path never reaches the folders around the brand.
        QVERIFY(ScanLocalVersions(m_session.cardRoot, QStringLiteral("X/V1.0/..")).isEmpty());
        QVERIFY(ScanLocalVersions(m_session.cardRoot, QString()).isEmpty());
        m_session.cardRoot = m_card + QStringLiteral("/removed");
        QVERIFY(ScanLocalVersions(m_session.cardRoot, QStringLiteral("X")).isEmpty());
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("X"), QStringLiteral("V1.0")));
    }

    void installedTest_data() {
        QTest::addColumn<QString>("folder"); // the version folder below CarDB/
        QTest::addColumn<QString>("marker"); // a file in it; empty: none
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("installed");
        QTest::newRow("exact") << QStringLiteral("X/V2.0") << QStringLiteral("data.EN")
                               << QStringLiteral("V2.0") << true;
        QTest::newRow("letter case of folder and marker")
            << QStringLiteral("x/v2.0") << QStringLiteral("data.en") << QStringLiteral("V2.0") << true;
        QTest::newRow("no marker") << QStringLiteral("X/V2.0") << QString() << QStringLiteral("V2.0")
                                   << false;
        QTest::newRow("other language")
            << QStringLiteral("X/V2.0") << QStringLiteral("data.DE") << QStringLiteral("V2.0") << false;
        // Versions are compared as text, so V2.00 is not V2.0 although the numbers are equal.
        QTest::newRow("same number, other name")
            << QStringLiteral("X/V2.00") << QStringLiteral("data.EN") << QStringLiteral("V2.0") << false;
        QTest::newRow("empty version")
            << QStringLiteral("X/V2.0") << QStringLiteral("data.EN") << QString() << false;
        QTest::newRow("dot folder") << QStringLiteral("X/.V2") << QStringLiteral("data.EN")
                                    << QStringLiteral(".V2") << false;
    }
    void installedTest() {
        QFETCH(QString, folder);
        QFETCH(QString, marker);
        QFETCH(QString, version);
        QFETCH(bool, installed);
        MakeFolder(QStringLiteral("CarDB/") + folder);
        // The marker is written empty: its name decides, not its content.
        if (!marker.isEmpty())
            WriteTestFile(m_card + QStringLiteral("/CarDB/") + folder + QLatin1Char('/') + marker, "");
        QCOMPARE(IsInstalledOnCard(m_session, QStringLiteral("X"), version), installed);
        // The scan lists a version folder whether or not it holds a marker.
        QCOMPARE(ScanLocalVersions(m_session.cardRoot, QStringLiteral("X")).size(),
                 version.startsWith(QLatin1Char('.')) ? 0 : 1);
    }

    void roomToStart_data() {
        QTest::addColumn<quint64>("freeBytes");
        QTest::addColumn<bool>("room");
        // 512 * 1024 * 1024 = 536870912 bytes, and the limit itself still counts as room.
        QTest::newRow("512 MiB") << quint64(536870912) << true;
        QTest::newRow("one byte less") << quint64(536870911) << false;
        QTest::newRow("failed query") << quint64(0) << false;
    }
    void roomToStart() {
        QFETCH(quint64, freeBytes);
        QFETCH(bool, room);
        g_fakeFreeBytes = freeBytes;
        SetFreeSpaceQueryForTesting(&FakeFreeBytes);
        QCOMPARE(CardHasRoom(m_session.cardRoot), room);
    }

    void noCardHasNoRoom() {
        m_session.cardRoot.clear();
        QVERIFY(!CardHasRoom(m_session.cardRoot));
    }
};

ZELKA_TEST_MAIN(TestCardStore)
#include "test_card_store.moc"
