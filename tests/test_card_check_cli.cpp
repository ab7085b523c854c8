// Checking a card later, end to end through zelka-update against the stand-in server: `check` reads the
// installed versions back against their manifests and tells each missing, changed or unexpected file, and
// `check --repair` puts the damaged versions back as they were installed.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/ui_strings.h"
#include "engine/card_manifest.h"
#include "engine/package_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const char kPassword[] = "wrench-1";
const char kAlphaManifest[] = "/.zelka-update/manifests/ALPHA/V1.1.json";
const char kBetaManifest[] = "/.zelka-update/manifests/BETA/V2.0.json";

// The records of a --json run by "path version".
QMap<QString, QJsonObject> RecordsByVersion(const CliRun& run) {
    QMap<QString, QJsonObject> records;
    for (const QString& line : run.out) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.contains(QStringLiteral("state")))
            records.insert(record.value(QStringLiteral("path")).toString() + QLatin1Char(' ') +
                               record.value(QStringLiteral("version")).toString(),
                           record);
    }
    return records;
}

QStringList Texts(const QJsonValue& array) {
    QStringList texts;
    for (const QJsonValue& value : array.toArray())
        texts << value.toString();
    return texts;
}

} // namespace

class TestCardCheckCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    std::unique_ptr<CFaultCatalogue> m_packages;
    QString m_program;
    QString m_card;
    // Alpha V1.1 as the German catalogue offers it.
    Files m_germanAlpha;

    CliRun Run(const QStringList& arguments) const {
        const QStringList standard{QStringLiteral("--server"), m_server->BaseUrl(),
                                   QStringLiteral("--user"),   QStringLiteral("mechanic"),
                                   QStringLiteral("--card"),   m_card};
        return RunProgram(m_program, standard + arguments, kPassword);
    }

    // Checking needs no account: the card tells by itself.
    CliRun RunOffline(const QStringList& arguments) const {
        return RunProgram(m_program, QStringList{QStringLiteral("--card"), m_card} + arguments, QByteArray());
    }

    QString AlphaFile(const char* name) const {
        return m_card + QStringLiteral("/CarDB/ALPHA/V1.1/") + QLatin1String(name);
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_packages = std::make_unique<CFaultCatalogue>(TestRootFolder() + QStringLiteral("/packages"));
        // Alpha comes in English and in German, each package with its own marker and data.
        m_germanAlpha = {{QStringLiteral("CarDB/ALPHA/V1.1/data.DE"), "Markierung"},
                         {QStringLiteral("CarDB/ALPHA/V1.1/db/part1.bin"), NoiseBytes(100000, 4)},
                         {QStringLiteral("CarDB/ALPHA/V1.1/db/part2.bin"), "zweiter Teil"}};
        CCatalogueFixture& catalogue = m_packages->catalogue;
        FixtureBrand germanAlpha = catalogue.brands[0];
        catalogue.brands[0].langId = "1033";
        germanAlpha.langId = "1031";
        germanAlpha.versions[1] = {
            "V1.1", "2020-03-04",
            SevenZipPackage(TestRootFolder() + QStringLiteral("/packages"), m_germanAlpha),
            "packages/ALPHA/V1.1-de.7z"};
        germanAlpha.versions[0].path = "packages/ALPHA/V1.0-de.7z";
        catalogue.brands.push_back(germanAlpha);
        m_server = std::make_unique<CServerFixture>(m_packages->catalogue);
        QVERIFY(m_server->Started());
        const QString folder = TestRootFolder() + QStringLiteral("/cli");
        QVERIFY(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/zelka-update");
        QVERIFY(QFile::copy(QStringLiteral(ZELKA_CLI_PATH), m_program));
    }

    void init() {
        m_card = TestRootFolder() + QStringLiteral("/card");
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        m_server->Server().ClearFaults();
    }

    void cleanupTestCase() { m_server.reset(); }

    // After an update every version reads back sound; one installed before manifests existed cannot be
    // checked, which is no damage.
    void soundCardAndVersionWithoutManifest() {
        const CliRun update = Run({QStringLiteral("update")});
        QVERIFY2(update.status == 0, qPrintable(update.err));
        QVERIFY(QFileInfo::exists(m_card + QLatin1String(kAlphaManifest)));
        QVERIFY(QFileInfo::exists(m_card + QLatin1String(kBetaManifest)));
        WriteTestFile(m_card + QStringLiteral("/CarDB/ALPHA/V1.0/data.EN"), "marker");
        WriteTestFile(m_card + QStringLiteral("/CarDB/ALPHA/V1.0/old.bin"), "old");

        const CliRun check = RunOffline({QStringLiteral("--json"), QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        const QMap<QString, QJsonObject> records = RecordsByVersion(check);
        QCOMPARE(records.keys(), QStringList({"ALPHA V1.0", "ALPHA V1.1", "BETA V2.0"}));
        QCOMPARE(records["ALPHA V1.1"].value(QStringLiteral("state")).toString(), QStringLiteral("sound"));
        QCOMPARE(records["ALPHA V1.1"].value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
        QCOMPARE(records["BETA V2.0"].value(QStringLiteral("state")).toString(), QStringLiteral("sound"));
        QCOMPARE(records["ALPHA V1.0"].value(QStringLiteral("state")).toString(),
                 QStringLiteral("notcheckable"));
        QCOMPARE(records["ALPHA V1.0"].value(QStringLiteral("text")).toString(),
                 LookupText("cli_checknotcheckable"));
    }

    void damageIsFoundAndRepaired_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::newRow("byte changed")
            << QStringLiteral("byte") << QStringLiteral("changed") << QStringLiteral("db/part1.bin");
        QTest::newRow("file deleted")
            << QStringLiteral("delete") << QStringLiteral("missing") << QStringLiteral("db/part2.bin");
        QTest::newRow("file added") << QStringLiteral("add") << QStringLiteral("unexpected")
                                    << QStringLiteral("db/extra.bin");
    }

    void damageIsFoundAndRepaired() {
        QFETCH(QString, damage);
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QVERIFY(ClearPackageCache());
        const CliRun update = Run({QStringLiteral("update")});
        QVERIFY2(update.status == 0, qPrintable(update.err));
        const QString path = AlphaFile("") + file;
        if (damage == QLatin1String("byte")) {
            QByteArray bytes = ReadTestFile(path);
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
            WriteTestFile(path, bytes);
        } else if (damage == QLatin1String("delete")) {
            QVERIFY(QFile::remove(path));
        } else {
            WriteTestFile(path, "not the package's");
        }

        const CliRun check = RunOffline({QStringLiteral("--json"), QStringLiteral("check")});
        QCOMPARE(check.status, 1);
        QMap<QString, QJsonObject> records = RecordsByVersion(check);
        QCOMPARE(records.keys(), QStringList({"ALPHA V1.1", "BETA V2.0"}));
        QCOMPARE(records["ALPHA V1.1"].value(QStringLiteral("state")).toString(), QStringLiteral("damaged"));
        for (const char* other : {"missing", "changed", "unexpected"}) {
            const QStringList listed = Texts(records["ALPHA V1.1"].value(QLatin1String(other)));
            QCOMPARE(listed, kind == QLatin1String(other) ? QStringList{file} : QStringList());
        }
        QCOMPARE(records["BETA V2.0"].value(QStringLiteral("state")).toString(), QStringLiteral("sound"));

        const CliRun repair =
            Run({QStringLiteral("--json"), QStringLiteral("check"), QStringLiteral("--repair")});
        QVERIFY2(repair.status == 0, qPrintable(repair.err));
        records = RecordsByVersion(repair);
        QCOMPARE(records["ALPHA V1.1"].value(QStringLiteral("state")).toString(), QStringLiteral("sound"));
        QCOMPARE(FilesDiffering(m_card, m_packages->alpha), QStringList());
        QStringList alphaFiles = FilesUnder(m_packages->alpha, QStringLiteral("CarDB/ALPHA/V1.1/")).keys();
        for (QString& name : alphaFiles)
            name.remove(0, int(qstrlen("CarDB/ALPHA/V1.1/")));
        QCOMPARE(FilesBelow(AlphaFile("")), alphaFiles);
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // Named brands only are checked, each line telling the files at fault.
    void namedBrandsAndTextLines() {
        const CliRun update = Run({QStringLiteral("update")});
        QVERIFY2(update.status == 0, qPrintable(update.err));
        QVERIFY(QFile::remove(AlphaFile("db/part2.bin")));

        const CliRun beta = RunOffline({QStringLiteral("check"), QStringLiteral("beta")});
        QVERIFY2(beta.status == 0, qPrintable(beta.err));
        QCOMPARE(beta.out,
                 QStringList{QStringLiteral("Beta\tBETA\tV2.0\tsound\t") + LookupText("cli_checksound")});

        const CliRun alpha = RunOffline({QStringLiteral("check"), QStringLiteral("ALPHA")});
        QCOMPARE(alpha.status, 1);
        QCOMPARE(alpha.out,
                 QStringList{QStringLiteral("Alpha\tALPHA\tV1.1\tdamaged\t%1; %2")
                                 .arg(LookupText("cli_checkdamaged"),
                                      LookupText("cli_checkmissing").arg(QStringLiteral("db/part2.bin")))});

        const CliRun nobody = RunOffline({QStringLiteral("check"), QStringLiteral("Gamma")});
        QCOMPARE(nobody.status, 2);
        QVERIFY(nobody.err.contains(LookupText("cli_nocardversion").arg(QStringLiteral("Gamma"))));
        const CliRun misused = RunOffline({QStringLiteral("versions"), QStringLiteral("--repair")});
        QCOMPARE(misused.status, 2);
        QVERIFY(misused.err.contains(LookupText("cli_repaironlycheck")));
    }

    // A damaged version that the server no longer offers cannot be installed again: the repair says so,
    // repairs what it can, and the check afterwards still finds the damage.
    void repairOfAVersionTheServerNoLongerOffers() {
        const CliRun update = Run({QStringLiteral("update")});
        QVERIFY2(update.status == 0, qPrintable(update.err));
        const QString zeta = m_card + QStringLiteral("/CarDB/ZETA/V1");
        WriteTestFile(zeta + QStringLiteral("/data.EN"), "marker");
        WriteTestFile(zeta + QStringLiteral("/z.bin"), "zeta");
        // The card in the card's layout is a staging folder of itself.
        QVERIFY(StageVersionManifest(m_card, m_card, QStringLiteral("Zeta"), QStringLiteral("ZETA"),
                                     QStringLiteral("V1")));
        QVERIFY(QFile::remove(zeta + QStringLiteral("/z.bin")));
        QVERIFY(QFile::remove(AlphaFile("db/part2.bin")));

        const CliRun repair =
            Run({QStringLiteral("--json"), QStringLiteral("check"), QStringLiteral("--repair")});
        QCOMPARE(repair.status, 1);
        QVERIFY(repair.err.contains(
            LookupText("cli_notrepaired").arg(QStringLiteral("ZETA"), QStringLiteral("V1"))));
        const QMap<QString, QJsonObject> records = RecordsByVersion(repair);
        QCOMPARE(records["ZETA V1"].value(QStringLiteral("state")).toString(), QStringLiteral("damaged"));
        QCOMPARE(Texts(records["ZETA V1"].value(QStringLiteral("missing"))), QStringList{"z.bin"});
        QCOMPARE(records["ALPHA V1.1"].value(QStringLiteral("state")).toString(), QStringLiteral("sound"));
        QCOMPARE(FilesDiffering(m_card, m_packages->alpha), QStringList());
    }

    // A version is put back in the package language it was installed in, not in the one the run would choose.
    void repairKeepsTheLanguageOfTheInstall() {
        const CliRun update = Run({QStringLiteral("--lang"), QStringLiteral("DE"), QStringLiteral("update"),
                                   QStringLiteral("Alpha")});
        QVERIFY2(update.status == 0, qPrintable(update.err));
        QCOMPARE(FilesDiffering(m_card, m_germanAlpha), QStringList());
        QByteArray bytes = ReadTestFile(AlphaFile("db/part1.bin"));
        bytes[10] = char(bytes[10] ^ 0x01);
        WriteTestFile(AlphaFile("db/part1.bin"), bytes);

        const CliRun repair = Run({QStringLiteral("check"), QStringLiteral("--repair")});
        QVERIFY2(repair.status == 0, qPrintable(repair.err));
        QCOMPARE(FilesDiffering(m_card, m_germanAlpha), QStringList());
        QVERIFY(!QFileInfo::exists(AlphaFile("data.EN")));
    }

    // A version whose copy failed is not on the card, and neither is its manifest; the others are.
    void failedCopyLeavesNoManifest() {
        QVERIFY(QDir().mkpath(AlphaFile("db/part2.bin")));
        const CliRun update = Run({QStringLiteral("update")});
        QCOMPARE(update.status, 1);
        QVERIFY(!QFileInfo::exists(m_card + QLatin1String(kAlphaManifest)));
        QVERIFY(!QFileInfo::exists(AlphaFile("data.EN")));
        QVERIFY(QFileInfo::exists(m_card + QLatin1String(kBetaManifest)));
        const CliRun check = RunOffline({QStringLiteral("--json"), QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        QCOMPARE(RecordsByVersion(check).keys(), QStringList{"BETA V2.0"});
    }
};

ZELKA_TEST_MAIN(TestCardCheckCli)

#include "test_card_check_cli.moc"
