// zelka-update updating several cards in one run: each card exactly as its own single run would leave it,
// the packages they share fetched once, one card failing while the others complete, Ctrl-C, --cards auto with
// the serial number a card remembers, and the card's record of its last update itself.

#include "support/cli_runner.h"
#include "support/disk_service_fixture.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/ui_strings.h"
#include "engine/card_manifest.h"
#include "engine/last_update.h"
#include "engine/package_cache.h"
#include "platform/named_mutex.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <memory>

namespace {

QString Cli() {
    return QStringLiteral(ZELKA_CLI_PATH);
}

const char kPassword[] = "wrench-1";

// Every file below folder with its bytes, the tool's own folder on the card included.
QMap<QString, QByteArray> TreeOf(const QString& folder) {
    QMap<QString, QByteArray> tree;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        tree.insert(QDir(folder).relativeFilePath(path), ReadTestFile(path));
    }
    return tree;
}

// The bytes of the scanner's files on a card: what an update that started from an empty card wrote.
qint64 ScannerBytes(const QString& card) {
    qint64 bytes = 0;
    for (const QString& file : FilesBelow(card))
        bytes += QFileInfo(card + QLatin1Char('/') + file).size();
    return bytes;
}

QString PackageFile(const char* owner) {
    return QStringLiteral("/files/packages/%1/V1.0.7z").arg(QLatin1String(owner));
}

// Three serial numbers, each with a language of its own, a brand only that language's catalogue lists, and
// custom files of its own; the launcher, common to all of them, takes a slowed line some seconds.
CCatalogueFixture Catalogue() {
    const QString work = TestRootFolder() + QStringLiteral("/packages");
    CCatalogueFixture catalogue = CCatalogueFixture::Small();
    catalogue.accounts[0].serialNumbers = {"A1", "B2", "C3"};
    catalogue.languages["A1"] = {{"1033", "EN", "English"}, {"1031", "DE", "Deutsch"}};
    catalogue.languages["B2"] = {{"1031", "DE", "Deutsch"}};
    catalogue.languages["C3"] = {{"1036", "FR", "Français"}};
    const auto version = [&work](const char* owner, const Files& files) {
        return FixtureVersion{"V1.0", "2024-01-01", SevenZipPackage(work, files),
                              PackageFile(owner).mid(7).toStdString()};
    };
    catalogue.brands = {
        {"Alpha",
         "ALPHA",
         {version("ALPHA", {{QStringLiteral("CarDB/ALPHA/V1.0/data.EN"), "alpha"}})},
         "1033"},
        {"Beta", "BETA", {version("BETA", {{QStringLiteral("CarDB/BETA/V1.0/data.DE"), "beta"}})}, "1031"},
        {"Gamma",
         "GAMMA",
         {version("GAMMA", {{QStringLiteral("CarDB/GAMMA/V1.0/data.FR"), "gamma"}})},
         "1036"},
    };
    catalogue.packages = {
        {"Launcher",
         7,
         {version("LAUNCHER", {{QStringLiteral("bin/launcher.cfg"), NoiseBytes(256 * 1024, 7)}})}}};
    // The first line of a menu configuration declares its encoding.
    for (const char* code : {"en", "de", "fr"})
        catalogue.menuConfigs[code] =
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<menu lang=\"") + code + "\"/>\n";
    catalogue.customFiles = {
        {"A1", {{"sys/a.bin", "for A1"}}}, {"B2", {{"b.txt", "for B2"}}}, {"C3", {{"c.txt", "for C3"}}}};
    return catalogue;
}

QJsonObject Mounted(const QString& mountPoint, const char* label) {
    return {{QStringLiteral("mountPoint"), mountPoint}, {QStringLiteral("label"), QLatin1String(label)}};
}

// A status line of one card: the program, the card's name, then the row's name, version and status text.
QString CardLine(const QString& card, const char* row, const char* key) {
    return QStringLiteral("zelka-update: %1\t%2\tV1.0\t%3").arg(card, QLatin1String(row), LookupText(key));
}

} // namespace

class TestMultiCardCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QStringList m_cards;

    QStringList Standard(const QStringList& arguments) const {
        return QStringList{QStringLiteral("--server"), m_server->BaseUrl(), QStringLiteral("--user"),
                           QStringLiteral("mechanic")} +
               arguments;
    }

    // The three cards, each with its serial number (and the third with its language); the first takes its
    // serial number from the --sn given before any --card.
    QStringList ThreeCards() const {
        return {
            QStringLiteral("--sn"),   QStringLiteral("A1"), QStringLiteral("--card"), m_cards[0],
            QStringLiteral("--card"), m_cards[1],           QStringLiteral("--sn"),   QStringLiteral("B2"),
            QStringLiteral("--card"), m_cards[2],           QStringLiteral("--sn"),   QStringLiteral("C3"),
            QStringLiteral("--lang"), QStringLiteral("fr")};
    }

    // The requests for the file that the server answered with its whole body.
    int WholeAnswers(const QString& path) const {
        int count = 0;
        for (const StandInRequest& request : m_server->Server().RequestLog())
            count += request.path == path.toStdString() && request.status == 200 ? 1 : 0;
        return count;
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_server = std::make_unique<CServerFixture>(Catalogue());
        QVERIFY(m_server->Started());
    }

    void init() {
        m_cards.clear();
        for (const char* name : {"card1", "card2", "card3"}) {
            m_cards << TestRootFolder() + QLatin1Char('/') + QLatin1String(name);
            QDir(m_cards.last()).removeRecursively();
            QVERIFY(QDir().mkpath(m_cards.last()));
        }
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        m_server->Server().SetFileSendRate(0);
        QVERIFY(ClearPackageCache());
        m_server->Server().ClearRequestLog();
    }

    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void cleanupTestCase() { m_server.reset(); }

    // Each card ends exactly as a run of its own leaves it (its serial number's brand, menu configuration
    // and custom files, the manifests and the record of the update), while the launcher they share comes
    // from the server once.
    void threeCardsAsThreeSingleRuns() {
        QList<QMap<QString, QByteArray>> single;
        const QList<QStringList> groups = {
            {QStringLiteral("--sn"), QStringLiteral("A1")},
            {QStringLiteral("--sn"), QStringLiteral("B2")},
            {QStringLiteral("--sn"), QStringLiteral("C3"), QStringLiteral("--lang"), QStringLiteral("fr")}};
        for (int i = 0; i < 3; ++i) {
            const CliRun run = RunProgram(
                Cli(),
                Standard(QStringList{QStringLiteral("--card"), m_cards[i]} + groups[i] + Lines({"update"})),
                kPassword);
            QVERIFY2(run.status == 0, qPrintable(run.err));
            single << TreeOf(m_cards[i]);
            QDir(m_cards[i]).removeRecursively();
            QVERIFY(QDir().mkpath(m_cards[i]));
        }
        QVERIFY(ClearPackageCache());
        m_server->Server().ClearRequestLog();

        const CliRun run = RunProgram(Cli(), Standard(ThreeCards() + Lines({"update"})), kPassword);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(TreeOf(m_cards[i]), single[i]);
        QCOMPARE(FilesBelow(m_cards[1]),
                 Lines({"CarDB/BETA/V1.0/data.DE", "b.txt", "bin/launcher.cfg", "sys/de/config.xml",
                        "sys/lang", "sys/lang.dat", "update.log"}));
        QCOMPARE(ReadLastUpdate(m_cards[2]).serialNumber, QStringLiteral("C3"));
        QCOMPARE(ReadLastUpdate(m_cards[2]).language, QStringLiteral("FR"));

        QCOMPARE(WholeAnswers(PackageFile("LAUNCHER")), 1);
        for (const char* brand : {"ALPHA", "BETA", "GAMMA"})
            QCOMPARE(WholeAnswers(PackageFile(brand)), 1);

        // Each row's status line names its card; the table has a line for each card, in the order given.
        const QStringList err = OutputLines(run.err.toUtf8());
        QVERIFY2(err.contains(CardLine(m_cards[1], "Beta", "upgragecomplete")), qPrintable(run.err));
        QVERIFY2(err.contains(CardLine(m_cards[2], "Launcher", "downloading")), qPrintable(run.err));
        QCOMPARE(run.out.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QStringList columns = run.out[i].split(QLatin1Char('\t'));
            QCOMPARE(columns.mid(0, 5),
                     QStringList({m_cards[i], Lines({"A1", "B2", "C3"})[i], QStringLiteral("2"),
                                  QStringLiteral("0"), QString::number(ScannerBytes(m_cards[i]))}));
        }
    }

    // A card taken away half-way fails alone: the other cards complete, the run ends with the failure's
    // status, and nothing is written where the card was.
    void oneCardFailingLeavesTheOthers() {
        const QString gone = m_cards[1];
        m_server->Server().SetRequestHook([gone](const StandInRequest& request) {
            if (request.path == PackageFile("BETA").toStdString())
                QDir(gone).removeRecursively();
        });
        const CliRun run = RunProgram(
            Cli(), Standard(QStringList{QStringLiteral("--json")} + ThreeCards() + Lines({"update"})),
            kPassword);
        QVERIFY2(run.status == 1, qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(gone));
        QVERIFY(FilesBelow(m_cards[0]).contains(QStringLiteral("CarDB/ALPHA/V1.0/data.EN")));
        QVERIFY(FilesBelow(m_cards[2]).contains(QStringLiteral("CarDB/GAMMA/V1.0/data.FR")));
        QVERIFY2(run.err.contains(QStringLiteral("\"card\":\"%1\",\"event\":\"message\",\"text\":\"%2\"")
                                      .arg(gone, LookupText("patherror"))),
                 qPrintable(run.err));
        // The records of the cards, after the JSON header.
        QCOMPARE(run.out.size(), 4);
        QList<QJsonObject> records;
        for (const QString& line : run.out.mid(1))
            records << QJsonDocument::fromJson(line.toUtf8()).object();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(records[i].value(QStringLiteral("card")).toString(), m_cards[i]);
            const int done = records[i].value(QStringLiteral("done")).toInt();
            const int failed = records[i].value(QStringLiteral("failed")).toInt();
            QCOMPARE(done + failed, 2);
            // The launcher may have reached the card before it went.
            QVERIFY(i == 1 ? failed >= 1 : failed == 0);
        }
        QCOMPARE(records[2].value(QStringLiteral("serialNumber")).toString(), QStringLiteral("C3"));
        QCOMPARE(records[0].value(QStringLiteral("bytes")).toInteger(), ScannerBytes(m_cards[0]));
    }

    // Ctrl-C while the three cards fetch: every card stops, none holds anything of the update, and the next
    // run completes them all.
    void stopSignalStopsEveryCard() {
        m_server->Server().SetFileSendRate(32 * 1024);
        QProcess process;
        process.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        process.start(Cli(), Standard(ThreeCards() + Lines({"update"})));
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(CachedDownloadPart()).size() > 0, 30000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        QVERIFY2(err.contains(LookupText("cli_stopping")), qPrintable(err));
        QVERIFY2(!err.contains(LookupText("updatetaskcomplete")), qPrintable(err));
        for (const QString& card : std::as_const(m_cards)) {
            QCOMPARE(FilesBelow(card), QStringList());
            QVERIFY(!ReadLastUpdate(card).Known());
        }
        QCOMPARE(LeftoverTempFiles(), QStringList());

        m_server->Server().SetFileSendRate(0);
        const CliRun next = RunProgram(Cli(), Standard(ThreeCards() + Lines({"update"})), kPassword);
        QVERIFY2(next.status == 0, qPrintable(next.err));
        for (const QString& card : std::as_const(m_cards))
            QCOMPARE(FilesBelow(card).size(), 7);
    }

    // A card that another run is writing waits for it alone: the other cards are done meanwhile, and the card
    // follows once the other run lets it go.
    void cardHeldElsewhereWaitsAlone() {
        CFolderLock otherRun;
        QCOMPARE(otherRun.Acquire(m_cards[1]), LockResult::Acquired);
        QProcess process;
        process.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        process.start(Cli(), Standard(ThreeCards() + Lines({"update"})));
        QVERIFY(process.waitForStarted());
        const QString waiting =
            QStringLiteral("zelka-update: %1\t%2").arg(m_cards[1], LookupText("waitforcard"));
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process.readAllStandardError()),
                                  err.contains(waiting) && ReadLastUpdate(m_cards[0]).Known() &&
                                      ReadLastUpdate(m_cards[2]).Known()),
                                 60000);
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(FilesBelow(m_cards[1]), QStringList());
        otherRun.Release();
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0,
                 qPrintable(err + QString::fromUtf8(process.readAllStandardError())));
        QCOMPARE(FilesBelow(m_cards[1]).size(), 7);
    }

    // --cards auto updates each card found (mounting one that is not yet) for the serial number and language
    // it remembers; a card that remembers none is listed and left alone, saying how to update it.
    void automaticCardsTakeWhatTheyRemember() {
        QVERIFY(RememberLastUpdate(m_cards[0], {QStringLiteral("B2"), QStringLiteral("DE")}));
        QVERIFY(RememberLastUpdate(m_cards[2], {QStringLiteral("C3"), QStringLiteral("FR")}));
        const QJsonObject notMounted{{QStringLiteral("mountAt"), m_cards[2]},
                                     {QStringLiteral("label"), QStringLiteral("LATER")}};
        const CDiskServiceFixture service(
            {Mounted(m_cards[0], "KNOWN"), Mounted(m_cards[1], "NEW"), notMounted});
        if (!service.Missing().isEmpty())
            QSKIP(qPrintable(service.Missing()));
        const CliRun run = RunProgram(Cli(), Standard(Lines({"--cards", "auto", "update"})), kPassword);
        QVERIFY2(run.status == 1, qPrintable(run.err));
        QCOMPARE(FilesBelow(m_cards[0]),
                 Lines({"CarDB/BETA/V1.0/data.DE", "b.txt", "bin/launcher.cfg", "sys/de/config.xml",
                        "sys/lang", "sys/lang.dat", "update.log"}));
        QCOMPARE(TreeOf(m_cards[1]), (QMap<QString, QByteArray>()));
        const QStringList err = OutputLines(run.err.toUtf8());
        QVERIFY2(err.contains(QStringLiteral("zelka-update: NEW\t") +
                              LookupText("cli_cardnotremembered").arg(m_cards[1])),
                 qPrintable(run.err));
        QVERIFY2(err.contains(CardLine(QStringLiteral("KNOWN"), "Beta", "upgragecomplete")),
                 qPrintable(run.err));
        QVERIFY(FilesBelow(m_cards[2]).contains(QStringLiteral("CarDB/GAMMA/V1.0/data.FR")));
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol2"), QStringLiteral("Mount")).size(), 1);
        QCOMPARE(run.out.size(), 3);
        QVERIFY2(run.out[0].startsWith(QStringLiteral("KNOWN\tB2\t2\t0\t")), qPrintable(run.out[0]));
        QVERIFY2(run.out[1].startsWith(QStringLiteral("NEW\t\t0\t0\t0\t")), qPrintable(run.out[1]));
        QVERIFY2(run.out[2].startsWith(QStringLiteral("LATER\tC3\t2\t0\t")), qPrintable(run.out[2]));
    }

    // A line that cannot be used for several cards ends before anything is done, on any card.
    void unusableLinesChangeNoCard_data() {
        QTest::addColumn<QStringList>("arguments"); // CARD1 and CARD2 stand for the first two cards
        QTest::addColumn<QString>("message");
        QTest::newRow("another command")
            << Lines({"--card", "CARD1", "--sn", "A1", "--card", "CARD2", "--sn", "B2", "list"})
            << LookupText("cli_severalcardsupdate");
        QTest::newRow("a card without serial number")
            << Lines({"--card", "CARD1", "--sn", "A1", "--card", "CARD2", "update"})
            << LookupText("cli_cardneedssn").arg(QStringLiteral("CARD2"));
        QTest::newRow("--cards something")
            << Lines({"--cards", "all", "update"}) << LookupText("cli_cardsauto").arg(QStringLiteral("all"));
        QTest::newRow("--cards auto with a serial number")
            << Lines({"--cards", "auto", "--sn", "A1", "update"}) << LookupText("cli_cardsalone");
        QTest::newRow("auto among several")
            << Lines({"--sn", "A1", "--card", "auto", "--card", "CARD2", "update"})
            << LookupText("cli_autoamongcards");
        QTest::newRow("one card twice")
            << Lines({"--sn", "A1", "--card", "CARD1", "--card", "CARD1/.", "update"})
            << LookupText("cli_samecard").arg(QStringLiteral("CARD1/."));
        QTest::newRow("a serial number the account lacks")
            << Lines({"--card", "CARD1", "--sn", "A1", "--card", "CARD2", "--sn", "Z9", "update"})
            << LookupText("cli_unknownsn").arg(QStringLiteral("Z9"));
    }
    void unusableLinesChangeNoCard() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("CARD1"), m_cards[0]);
            argument.replace(QStringLiteral("CARD2"), m_cards[1]);
        }
        message.replace(QStringLiteral("CARD1"), m_cards[0]).replace(QStringLiteral("CARD2"), m_cards[1]);
        const CliRun run = RunProgram(Cli(), Standard(arguments), kPassword);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(TreeOf(m_cards[0]), (QMap<QString, QByteArray>()));
        QCOMPARE(TreeOf(m_cards[1]), (QMap<QString, QByteArray>()));
    }

    // The record of the last update reads back as written; anything else in its place is no record.
    void lastUpdateRecord_data() {
        QTest::addColumn<QByteArray>("content"); // "FOLDER": a folder in its place
        QTest::addColumn<QString>("serialNumber");
        QTest::newRow("written") << QByteArray() << QStringLiteral("A1");
        QTest::newRow("garbage") << QByteArray("\x01\xff garbage") << QString();
        QTest::newRow("cut short")
            << QByteArray(
                   "{\"format\":\"zelka-update-last-update\",\"formatVersion\":1,\"serialNumber\":\"A1\"")
            << QString();
        QTest::newRow("later format")
            << QByteArray(
                   "{\"format\":\"zelka-update-last-update\",\"formatVersion\":2,\"serialNumber\":\"A1\","
                   "\"language\":\"EN\"}")
            << QString();
        QTest::newRow("no language")
            << QByteArray(
                   "{\"format\":\"zelka-update-last-update\",\"formatVersion\":1,\"serialNumber\":\"A1\"}")
            << QString();
        QTest::newRow("control characters")
            << QByteArray(
                   "{\"format\":\"zelka-update-last-update\",\"formatVersion\":1,\"serialNumber\":\"A1\\n\","
                   "\"language\":\"EN\"}")
            << QString();
        QTest::newRow("a folder") << QByteArray("FOLDER") << QString();
    }
    void lastUpdateRecord() {
        QFETCH(QByteArray, content);
        QFETCH(QString, serialNumber);
        const QString record = m_cards[0] + QStringLiteral("/.zelka-update/last-update.json");
        if (content.isEmpty())
            QVERIFY(RememberLastUpdate(m_cards[0], {QStringLiteral("A1"), QStringLiteral("EN")}));
        else if (content == "FOLDER")
            QVERIFY(QDir().mkpath(record));
        else
            WriteTestFile(record, content);
        const CLastUpdate read = ReadLastUpdate(m_cards[0]);
        QCOMPARE(read.serialNumber, serialNumber);
        QCOMPARE(read.Known(), !serialNumber.isEmpty());
        // Nothing beside the record is left of writing it.
        QCOMPARE(QDir(m_cards[0] + QStringLiteral("/.zelka-update")).entryList(QDir::Files | QDir::Hidden),
                 content == "FOLDER" ? QStringList() : QStringList{QStringLiteral("last-update.json")});
    }
};

ZELKA_TEST_MAIN(TestMultiCardCli)
#include "test_multi_card_cli.moc"
