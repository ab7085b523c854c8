#include "support/cli_runner.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/activity_log.h"
#include "engine/package_cache.h"
#include "platform/named_mutex.h"

#include "package_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// The macro has to be a string literal set by the build, since QStringLiteral accepts nothing
// else.
QString Cli() {
    return QStringLiteral(ZELKA_CLI_PATH);
}

// The hyphen matters to passwordSources, which expects it to reach the server percent-encoded.
const char kPassword[] = "wrench-1";

// The first line of every run with --json.
QString JsonHeader() {
    // Output is compared as text, so the order of the keys counts: they stand in alphabetical
    // order here and in the records expected below.
    return QStringLiteral("{\"program\":\"zelka-update\",\"version\":\"%1\"}")
        .arg(QLatin1String(kProgramVersion));
}

// Absent (null) and deliberately empty texts differ in the tables below.
const QByteArray kNoPassword;

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private:
    // Held by pointer because it can be built only in initTestCase, once the packages have been
    // made. Its address stays the same for all cases that use Standard, so a case that has to stop
    // a server must create one of its own.
    std::unique_ptr<CServerFixture> m_server;
    QString m_card;

    // Server, account and card as every run but the failing ones gives them, then the arguments.
    QStringList Standard(const QStringList& arguments) const {
        // The case's arguments come last, so they may begin with further options or with the
        // command. m_server and m_card must both be set, which holds from init onwards.
        return QStringList{QStringLiteral("--server"), m_server->BaseUrl(),      QStringLiteral("--user"),
                           QStringLiteral("mechanic"), QStringLiteral("--card"), m_card} +
               arguments;
    }

    // Returns once the program has ended. Passing kNoPassword in place of the default gives a run
    // without a password in its environment.
    CliRun Run(const QStringList& arguments, const QByteArray& password = kPassword) const {
        return RunProgram(Cli(), Standard(arguments), password);
    }

    // One small file makes the folder CarDB/BRAND/VERSION, which list and versions then report as
    // a version on the card. Since each call adds exactly one file, the number of files below the
    // card equals the number of versions put there.
    void PutOnCard(const QString& versionFolder) const {
        WriteTestFile(m_card + QStringLiteral("/CarDB/") + versionFolder + QStringLiteral("/data.EN"),
                      "marker");
    }

    // Counts the requests for a download address, which may include those of earlier cases.
    // Compare two readings, as updateInstallsEveryEntryThatNeedsIt does, and do not rely on the
    // absolute number.
    int Downloads() const { return int(m_server->Queries("/autodown/getdownloadurl").size()); }

    // Fills the small catalogue with packages that can really be unpacked, so the update cases can
    // compare the files on the card by name. Index 0 of Alpha's versions is V1.0 and index 1 is
    // V1.1, the one that list reports as the server's version. The paths inside the archives are
    // relative to the card root.
    static CCatalogueFixture Catalogue() {
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands[0].versions[0].bytes =
            SevenZipPackage(work, {{QStringLiteral("CarDB/ALPHA/V1.0/data.EN"), "marker"},
                                   {QStringLiteral("CarDB/ALPHA/V1.0/a.bin"), "a10"}});
        catalogue.brands[0].versions[1].bytes =
            SevenZipPackage(work, {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                                   {QStringLiteral("CarDB/ALPHA/V1.1/a.bin"), "a11"}});
        catalogue.brands[1].versions[0].bytes =
            SevenZipPackage(work, {{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"}});
        // The launcher is a multi-file package: a plain file and a 7z archive of program files.
        const std::string program = SevenZipPackage(work, {{QStringLiteral("bin/tool.cfg"), "tool"}});
        // The inner archive is converted with its length, so zero bytes within it survive on the
        // way from std::string to QByteArray and back.
        catalogue.packages[0].versions[0].bytes =
            MultiFilePackageBytes(
                {{"readme.txt", "read me", {}}, {"program.7z", QByteArray::fromStdString(program), {}}})
                .toStdString();
        catalogue.packages[1].versions[0].bytes =
            SevenZipPackage(work, {{QStringLiteral("ecu/units.db"), "units"}});
        return catalogue;
    }

private slots:
    void initTestCase() {
        // The data functions and the checks look up expected messages in this process, so the
        // strings are loaded before any of them runs.
        LoadStringFile(QStringLiteral("en"));
        m_server = std::make_unique<CServerFixture>(Catalogue());
        QVERIFY(m_server->Started());
    }

    void init() {
        m_card = TestRootFolder() + QStringLiteral("/card");
        // Qt Test calls init before every data row too, so files installed by one row cannot
        // satisfy or spoil the comparison of the next.
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        // A fault injected by one row would otherwise still be in force for the next, as the
        // server is shared.
        m_server->Server().ClearFaults();
        // Each case downloads its packages: a package kept from the case before would come at once.
        QVERIFY(ClearPackageCache());
    }

    void cleanupTestCase() { m_server.reset(); }

    // --help and --version answer on standard output and leave nothing behind: no temporary folder, no
    // settings folder, no runtime file.
    void helpAndVersionWriteNothing_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("help") << QStringLiteral("--help")
                              << QStringLiteral("Usage: zelka-update [OPTION]... COMMAND [ARGUMENT]...");
        QTest::newRow("version") << QStringLiteral("--version")
                                 << QStringLiteral("zelka-update (Zelka Update Utility) ") +
                                        QLatin1String(kProgramVersion);
    }
    // Each variable points to an empty folder of its own, so whatever the program writes to its
    // temporary, runtime, settings or cache place turns up there. The command list follows the
    // option without any account: the option has to win, and the status must be 0 and not that of
    // a usage error.
    void helpAndVersionWriteNothing() {
        QFETCH(QString, option);
        const QString root = TestRootFolder() + QStringLiteral("/untouched");
        QDir(root).removeRecursively();
        QProcessEnvironment environment;
        for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = root + QLatin1Char('/') + QLatin1String(variable);
            QVERIFY(QDir().mkpath(folder));
            environment.insert(QLatin1String(variable), folder);
        }
        const CliRun run = RunProgram(Cli(), {option, QStringLiteral("list")}, kNoPassword, {}, environment);
        QCOMPARE(run.status, 0);
        QFETCH(QString, firstLine);
        // value(0) yields an empty text when nothing was printed, so the comparison fails with a
        // message where an index would be out of range.
        QCOMPARE(run.out.value(0), firstLine);
        QCOMPARE(run.err, QString());
        // Entries of all four folders are gathered in one list, so a failure prints the names of
        // what was written.
        QStringList written;
        for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            written +=
                QDir(root + QLatin1Char('/') + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(written, QStringList());
    }

    // The help fits a terminal of 80 columns and speaks the user's words, not the program's keys.
    void helpFitsEightyColumns() {
        // No server, account or password is given: the help must not depend on them.
        const CliRun run = RunProgram(Cli(), {QStringLiteral("--help")}, kNoPassword);
        QCOMPARE(run.status, 0);
        for (const QString& line : run.out)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        QVERIFY(run.out.contains(QStringLiteral("  --version             print the version and exit")));
        // pleaseretry is a key of the string table. Seeing it in the help would mean that a key
        // was printed in place of its text.
        QVERIFY(!run.out.join(QLatin1Char('\n')).contains(QStringLiteral("pleaseretry")));
    }

    // A command line that cannot be used gets one line that says what is wrong and one that points to the
    // help, whether the parser or the run finds the fault; nothing goes to standard output.
    void usageErrorIsOneLineAndAHint_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown option")
            << Lines({"--colour", "list"}) << QStringLiteral("Unknown option: --colour");
        QTest::newRow("option without its value")
            << Lines({"list", "--user"}) << QStringLiteral("The option --user needs a value.");
        QTest::newRow("no member account") << Lines({"--card", "/", "list"}) << LookupText("cli_nouser");
        QTest::newRow("unknown serial number")
            << QStringList() << QStringLiteral("The account has no scanner serial number Z9.");
    }
    void usageErrorIsOneLineAndAHint() {
        QFETCH(QStringList, arguments);
        const CliRun run = arguments.isEmpty() ? Run(Lines({"--sn", "Z9", "list"}))
                                               : RunProgram(Cli(), arguments, kPassword);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QStringList());
        QFETCH(QString, error);
        // These cards are folders of the machine's own disk, which the run warns about before it goes on.
        QStringList lines = OutputLines(run.err.toUtf8());
        lines.removeIf([](const QString& line) {
            return line.startsWith(QStringLiteral("zelka-update: ") +
                                   LookupText("cli_notcardroot").section(QStringLiteral("%1"), 0, 0));
        });
        QCOMPARE(lines, QStringList({QStringLiteral("zelka-update: ") + error,
                                     QStringLiteral("Try 'zelka-update --help'.")}));
    }

    // A card root that is not one is named with the reason.
    void cardPathNamesWhyItIsNoCard_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        // The placeholder @file is replaced by the path of a real file when the row runs.
        QTest::newRow("missing") << QStringLiteral("/nonexistent/card") << QStringLiteral("cli_cardmissing");
        QTest::newRow("a file") << QStringLiteral("@file") << QStringLiteral("cli_cardnotfolder");
    }
    void cardPathNamesWhyItIsNoCard() {
        QFETCH(QString, path);
        const QString file = TestRootFolder() + QStringLiteral("/plain-file");
        WriteTestFile(file, "not a card");
        path.replace(QStringLiteral("@file"), file);
        // No server is named, so the card path has to be refused before the program turns to one.
        const CliRun run = RunProgram(Cli(),
                                      {QStringLiteral("--user"), QStringLiteral("mechanic"),
                                       QStringLiteral("--card"), path, QStringLiteral("list")},
                                      kPassword);
        QCOMPARE(run.status, 2);
        QFETCH(QString, key);
        // The expected text is built from the same string and the same path, and it has to stand
        // at the very beginning of standard error. What follows it is left open.
        QVERIFY2(run.err.startsWith(QStringLiteral("zelka-update: ") + LookupText(key).arg(path)),
                 qPrintable(run.err));
    }

    void languages_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first serial number")
            << Lines({"languages"}) << Lines({"1033\tEN\tEnglish", "1031\tDE\tDeutsch"});
        QTest::newRow("serial number chosen")
            << Lines({"--sn", "B2", "languages"}) << Lines({"1033\tEN\tEnglish"});
        QTest::newRow("json") << Lines({"languages", "--json"})
                              << QStringList{JsonHeader()} +
                                     Lines({"{\"code\":\"EN\",\"id\":\"1033\",\"name\":\"English\"}",
                                            "{\"code\":\"DE\",\"id\":\"1031\",\"name\":\"Deutsch\"}"});
    }

    void languages() {
        QFETCH(QStringList, arguments);
        const CliRun run = Run(arguments);
        QCOMPARE(run.status, 0);
        QFETCH(QStringList, expected);
        QCOMPARE(run.out, expected);
    }

    void listComparesServerAndCard() {
        PutOnCard(QStringLiteral("ALPHA/V1.0"));
        CliRun run = Run({QStringLiteral("list")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Lines({"package\tLauncher\t\tV3.0\t\t1", "package\tecudata\t\tV1.0\t\t0",
                                 "brand\tAlpha\tALPHA\tV1.1\tV1.0\t1", "brand\tBeta\tBETA\tV2.0\t\t1"}));

        run = Run({QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.value(3),
                 QStringLiteral("{\"cardVersion\":\"V1.0\",\"kind\":\"brand\",\"name\":\"Alpha\","
                                "\"needsUpdate\":true,\"path\":\"ALPHA\",\"serverVersion\":\"V1.1\"}"));
        QCOMPARE(run.out.size(), 5);
    }

    // The catalogue is asked for in the package language: by default the one of the UI strings, as the
    // desktop program preselects it.
    void packageLanguage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("languageId");
        QTest::newRow("default") << Lines({"list"}) << QStringLiteral("langId=1033");
        QTest::newRow("lower case") << Lines({"--lang", "de", "list"}) << QStringLiteral("langId=1031");
        QTest::newRow("upper case") << Lines({"--lang", "DE", "list"}) << QStringLiteral("langId=1031");
    }

    void packageLanguage() {
        QFETCH(QStringList, arguments);
        QCOMPARE(Run(arguments).status, 0);
        QFETCH(QString, languageId);
        // The newest request belongs to the run just made; earlier ones may have asked for another
        // language.
        QVERIFY(m_server->Queries("/autodown/listinfo").last().contains(languageId));
    }

    void updateInstallsEveryEntryThatNeedsIt() {
        CliRun run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 0);
        const QString done = LookupText("upgragecomplete");
        QCOMPARE(run.out, QStringList({QStringLiteral("package\tLauncher\t\tV3.0\t3\t") + done,
                                       QStringLiteral("brand\tAlpha\tALPHA\tV1.1\t3\t") + done,
                                       QStringLiteral("brand\tBeta\tBETA\tV2.0\t3\t") + done}));
        QCOMPARE(FilesBelow(m_card),
                 Lines({"CarDB/ALPHA/V1.1/a.bin", "CarDB/ALPHA/V1.1/data.EN", "CarDB/BETA/V2.0/data.EN",
                        "b.txt", "bin/tool.cfg", "readme.txt", "sys/a.bin", "sys/en/config.xml", "sys/lang",
                        "sys/lang.dat", "update.log"}));
        QVERIFY(run.err.contains(QStringLiteral("Alpha\tV1.1\t") + LookupText("downloading")));
        QVERIFY(run.err.contains(LookupText("finishcout") + QStringLiteral(":100%")));
        QVERIFY(run.err.contains(LookupText("updatetaskcomplete")));

        // The brands are on the card now: only the launcher, which the card cannot show, comes again.
        const int downloadsBefore = Downloads();
        run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 0);
        QCOMPARE(Downloads(), downloadsBefore + 1);
    }

    // With --timings each row tells where its time went, just before its final status; without it, nothing.
    void timingsTellWhereEachRowsTimeWent() {
        const CliRun run = Run(Lines({"--json", "--timings", "update"}));
        QCOMPARE(run.status, 0);
        QStringList rows;
        for (const QString& line : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value(QStringLiteral("event")).toString() != QLatin1String("timings"))
                continue;
            rows << event.value(QStringLiteral("name")).toString();
            for (const char* step :
                 {"downloading", "waiting", "extracting", "copying", "flushing", "readingBack"}) {
                const QJsonValue seconds = event.value(QLatin1String(step));
                QVERIFY2(seconds.isDouble() && seconds.toDouble() >= 0, qPrintable(line));
            }
        }
        QCOMPARE(rows, Lines({"Launcher", "Alpha", "Beta"}));
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        const CliRun untimed = Run(Lines({"--json", "update"}));
        QCOMPARE(untimed.status, 0);
        QVERIFY(!untimed.err.contains(QStringLiteral("\"event\":\"timings\"")));
    }

    void updateNamedEntries_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("cardFiles");
        QTest::addColumn<QString>("message");
        QTest::newRow("older version, any case")
            << Lines({"update", "alpha=v1.0"}) << 0
            << Lines({"CarDB/ALPHA/V1.0/a.bin", "CarDB/ALPHA/V1.0/data.EN"}) << QString();
        QTest::newRow("package never preselected")
            << Lines({"update", "ECUDATA"}) << 0
            << Lines({"b.txt", "ecu/units.db", "sys/a.bin", "sys/en/config.xml", "sys/lang", "sys/lang.dat",
                      "update.log"})
            << QString();
        QTest::newRow("unknown name") << Lines({"update", "Beta", "Gamma"}) << 2 << QStringList()
                                      << QStringLiteral("No catalogue entry is named Gamma.");
        QTest::newRow("unknown version") << Lines({"update", "Alpha=V9"}) << 2 << QStringList()
                                         << QStringLiteral("Alpha has no version V9.");
    }

    void updateNamedEntries() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const CliRun run = Run(arguments);
        QFETCH(int, status);
        QCOMPARE(run.status, status);
        QFETCH(QStringList, cardFiles);
        QCOMPARE(FilesBelow(m_card), cardFiles);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void failedEntryEndsWithStatusOne() {
        m_server->Server().InjectFault("/files/packages/BETA/V2.0.bin", StandInFault::HttpError(404));
        const CliRun run = Run({QStringLiteral("update"), QStringLiteral("Alpha"), QStringLiteral("Beta")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out.value(1),
                 QStringLiteral("brand\tBeta\tBETA\tV2.0\t4\t") + LookupText("downloadfail"));
        QVERIFY(run.err.contains(LookupText("pleaseretry")));
        // Standard error is not a terminal here: every line of it is the program's, so it says so.
        for (const QString& line : OutputLines(run.err.toUtf8()))
            QVERIFY2(line.startsWith(QStringLiteral("zelka-update: ")), qPrintable(line));
        // The row that failed takes nothing from the others.
        QCOMPARE(FilesBelow(m_card), Lines({"CarDB/ALPHA/V1.1/a.bin", "CarDB/ALPHA/V1.1/data.EN"}));
    }

    // Each update, deletion and check leaves its entries in the activity log, and `log` prints those of the
    // last run: the action, then a line a row with how it ended and why. No password or token goes in.
    void actionsAreLogged() {
        const QString logFile = ActivityLogPath();
        QFile::remove(logFile);
        QFile::remove(logFile + QStringLiteral(".1"));
        CliRun log = RunProgram(Cli(), Lines({"log"}), kNoPassword);
        QCOMPARE(log.status, 0);
        QCOMPARE(log.out, QStringList());
        QVERIFY2(log.err.contains(LookupText("cli_nolog").arg(logFile)), qPrintable(log.err));

        m_server->Server().InjectFault("/files/packages/BETA/V2.0.bin",
                                       StandInFault::Raw(200, "not a package"));
        QCOMPARE(Run(Lines({"update", "Alpha", "Beta"})).status, 1);
        log = RunProgram(Cli(), Lines({"log"}), kNoPassword);
        QCOMPARE(log.status, 0);
        QCOMPARE(log.out.size(), 3);
        const QString start = QStringLiteral("\tprogram=zelka-update\trun=");
        const QString where = QStringLiteral("\taction=update\tcard=%1\tsn=A1\t").arg(m_card);
        for (const QString& line : std::as_const(log.out)) {
            QVERIFY2(line.contains(start) && line.contains(where), qPrintable(line));
            QVERIFY(QDateTime::fromString(line.section(QLatin1Char('\t'), 0, 0), Qt::ISODate).isValid());
        }
        QVERIFY2(
            log.out[0].endsWith(QStringLiteral("\toutcome=rowsfailed\tmessage=") + LookupText("pleaseretry")),
            qPrintable(log.out[0]));
        QVERIFY2(log.out[1].endsWith(
                     QStringLiteral("\trow=1\tname=Alpha\tpath=ALPHA\tversion=V1.1\toutcome=installed"
                                    "\tcause=")),
                 qPrintable(log.out[1]));
        QVERIFY2(
            log.out[2].contains(QStringLiteral("\tname=Beta\tpath=BETA\tversion=V2.0\toutcome=installfailed"
                                               "\tcause=") +
                                LookupText("installnotdone").section(QStringLiteral("%1"), 0, 0)),
            qPrintable(log.out[2]));

        // A deletion and a check are runs of their own; the log tells the last one.
        PutOnCard(QStringLiteral("ALPHA/V1.0"));
        QCOMPARE(Run(Lines({"delete", "Alpha=V1.0"})).status, 0);
        log = RunProgram(Cli(), Lines({"log"}), kNoPassword);
        QCOMPARE(log.out.size(), 2);
        QVERIFY2(log.out[0].contains(QStringLiteral("\taction=delete\t")) &&
                     log.out[0].contains(QStringLiteral("\toutcome=completed\t")),
                 qPrintable(log.out[0]));
        QVERIFY2(
            log.out[1].contains(QStringLiteral("\tname=Alpha\tpath=ALPHA\tversion=V1.0\toutcome=deleted\t")),
            qPrintable(log.out[1]));
        QCOMPARE(
            RunProgram(Cli(), Lines({"--card"}) + QStringList{m_card} + Lines({"check"}), kNoPassword).status,
            0);
        log = RunProgram(Cli(), Lines({"--json", "log"}), kNoPassword);
        QCOMPARE(log.out.size(), 3);
        const QJsonObject check = QJsonDocument::fromJson(log.out[1].toUtf8()).object();
        QCOMPARE(check.value(QStringLiteral("action")).toString(), QStringLiteral("check"));
        QCOMPARE(check.value(QStringLiteral("outcome")).toString(), QStringLiteral("sound"));
        QCOMPARE(check.value(QStringLiteral("card")).toString(), m_card);
        // The check needs no login: the serial number is the one the card's last update was for.
        QCOMPARE(check.value(QStringLiteral("sn")).toString(), QStringLiteral("A1"));
        const QJsonObject version = QJsonDocument::fromJson(log.out[2].toUtf8()).object();
        QCOMPARE(version.value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
        QCOMPARE(version.value(QStringLiteral("outcome")).toString(), QStringLiteral("sound"));

        const QByteArray text = ReadTestFile(logFile);
        QVERIFY(!text.contains(kPassword));
        const QString token =
            QUrlQuery(m_server->Queries("/autodown/listinfo").last()).queryItemValue(QStringLiteral("token"));
        QVERIFY(!token.isEmpty());
        QVERIFY(!text.contains(token.toUtf8()));
    }

    void versionsAndDelete() {
        for (const char* version : {"ALPHA/V0.9", "ALPHA/V1.0", "ALPHA/V1.1", "BETA/V2.0"})
            PutOnCard(QString::fromUtf8(version));
        CliRun run = Run({QStringLiteral("versions")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Lines({"Alpha\tALPHA\tV1.1\tV1.0\tV0.9"}));
        run = Run({QStringLiteral("--json"), QStringLiteral("versions")});
        QCOMPARE(
            run.out,
            QStringList{JsonHeader()} +
                Lines({"{\"name\":\"Alpha\",\"path\":\"ALPHA\",\"versions\":[\"V1.1\",\"V1.0\",\"V0.9\"]}"}));

        // A brand keeps one version, as on the version management page: such a request deletes nothing.
        run = Run(Lines({"delete", "Alpha=V1.0", "Alpha=V1.1", "Alpha=V0.9"}));
        QCOMPARE(run.status, 2);
        QCOMPARE(FilesBelow(m_card).size(), 4);

        // Two versions of one brand in one run.
        run = Run(Lines({"delete", "alpha=v1.0", "Alpha=V0.9"}));
        QCOMPARE(run.status, 0);
        const QString deleted = LookupText("delcomplete");
        QCOMPARE(run.out, QStringList({QStringLiteral("Alpha\tALPHA\tV1.0\t2\t") + deleted,
                                       QStringLiteral("Alpha\tALPHA\tV0.9\t2\t") + deleted}));
        QCOMPARE(FilesBelow(m_card), Lines({"CarDB/ALPHA/V1.1/data.EN", "CarDB/BETA/V2.0/data.EN"}));

        run = Run({QStringLiteral("versions")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringList());
        QVERIFY(run.err.contains(LookupText("notfindolder")));
        run = Run(Lines({"delete", "Beta=V2.0"}));
        QCOMPARE(run.status, 2);
        QVERIFY(QFile::exists(m_card + QStringLiteral("/CarDB/BETA/V2.0/data.EN")));
    }

    void failures_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("faultPath");
        QTest::addColumn<int>("faultCode"); // -1: an answer that is not JSON
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QByteArray none;
        QTest::newRow("no command") << QStringList() << QByteArray(kPassword) << none << 0 << 2
                                    << QStringLiteral("No command given.");
        QTest::newRow("unknown option") << Lines({"--colour", "list"}) << QByteArray(kPassword) << none << 0
                                        << 2 << QStringLiteral("Unknown option: --colour");
        QTest::newRow("unknown command") << Lines({"frobnicate"}) << QByteArray(kPassword) << none << 0 << 2
                                         << QStringLiteral("Unknown command: frobnicate");
        QTest::newRow("arguments to list") << Lines({"list", "Alpha"}) << QByteArray(kPassword) << none << 0
                                           << 2 << QStringLiteral("The command list takes no arguments.");
        QTest::newRow("delete without versions") << Lines({"delete"}) << QByteArray(kPassword) << none << 0
                                                 << 2 << QStringLiteral("needs NAME=VERSION");
        QTest::newRow("not name=version") << Lines({"delete", "Alpha"}) << QByteArray(kPassword) << none << 0
                                          << 2 << QStringLiteral("Not NAME=VERSION: Alpha");
        QTest::newRow("no password") << Lines({"list"}) << kNoPassword << none << 0 << 2
                                     << QStringLiteral("ZELKA_PASSWORD");
        QTest::newRow("password file missing")
            << Lines({"--password-file", "/nonexistent/pw", "list"}) << QByteArray(kPassword) << none << 0
            << 2 << QStringLiteral("/nonexistent/pw");
        QTest::newRow("unknown serial number") << Lines({"--sn", "Z9", "list"}) << QByteArray(kPassword)
                                               << none << 0 << 2 << QStringLiteral("Z9");
        QTest::newRow("unknown language") << Lines({"--lang", "fr", "list"}) << QByteArray(kPassword) << none
                                          << 0 << 2 << QStringLiteral("EN, DE");
        QTest::newRow("wrong password")
            << Lines({"list"}) << QByteArray("spanner") << none << 0 << 3 << LookupText("wronguserpassword");
        QTest::newRow("login refused otherwise")
            << Lines({"languages"}) << QByteArray(kPassword) << QByteArray("/autodown/login") << 4321 << 3
            << QStringLiteral("code = 4321");
        QTest::newRow("login answer unreadable")
            << Lines({"languages"}) << QByteArray(kPassword) << QByteArray("/autodown/login") << -1 << 4
            << LookupText("unconnecttoservice");
        QTest::newRow("no language list")
            << Lines({"languages"}) << QByteArray(kPassword) << QByteArray("/autodown/listlang") << 1 << 4
            << LookupText("cli_nolanguage");
        QTest::newRow("catalogue unreadable")
            << Lines({"update"}) << QByteArray(kPassword) << QByteArray("/autodown/listinfo") << -1 << 4
            << LookupText("expressxmlerror");
        QTest::newRow("scan refused")
            << Lines({"versions"}) << QByteArray(kPassword) << QByteArray("/autodown/listinfo") << 4001 << 4
            << LookupText("expressxmlerror");
    }

    void failures() {
        QFETCH(QByteArray, faultPath);
        QFETCH(int, faultCode);
        QFETCH(QString, message);
        if (!faultPath.isEmpty()) {
            // Injected before the run starts, since login is already among the requests that may
            // have to fail. A negative code selects the answer that is not JSON, other values are
            // sent as the refusal code.
            m_server->Server().InjectFault(faultPath.toStdString(), faultCode < 0
                                                                        ? StandInFault::NotJson()
                                                                        : StandInFault::Code(faultCode));
        }
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, password);
        const CliRun run = Run(arguments, password);
        QFETCH(int, status);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Checked for every row, the update one included: a failed run must leave no file on the
        // card, not even a log.
        QCOMPARE(FilesBelow(m_card), QStringList());
    }

    // A server that cannot be reached is named with the cause, in place of advice about the Internet.
    void unreachableServerIsNamedWithTheCause_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("serverRuns");
        QTest::addColumn<QString>("key");
        QTest::newRow("connection refused")
            << QStringLiteral("http") << false << QStringLiteral("net_refused");
        // A plain HTTP server answers no TLS handshake.
        QTest::newRow("TLS check failed") << QStringLiteral("https") << true << QStringLiteral("net_tls");
    }
    void unreachableServerIsNamedWithTheCause() {
        QFETCH(QString, scheme);
        QFETCH(bool, serverRuns);
        CServerFixture server;
        const QUrl base(server.BaseUrl());
        if (!serverRuns)
            server.Stop();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(base.port());
        const CliRun run =
            RunProgram(Cli(),
                       QStringList{QStringLiteral("--server"), scheme + QStringLiteral("://") + host} +
                           Lines({"--user", "mechanic", "languages"}),
                       kPassword);
        QCOMPARE(run.status, 4);
        QCOMPARE(run.out, QStringList());
        QFETCH(QString, key);
        const QString cause = LookupText(key).arg(host).section(QStringLiteral("%2"), 0, 0);
        QVERIFY2(run.err.startsWith(QStringLiteral("zelka-update: ") + cause), qPrintable(run.err));
        QVERIFY(!run.err.contains(LookupText("unconnecttoservice")));
    }

    // With --json every line stays a JSON object: the header first, then the records; events and errors on
    // standard error.
    void jsonHeaderAndErrors() {
        CliRun run = Run(Lines({"--json", "languages"}));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.value(0), JsonHeader());
        CServerFixture gone;
        const QString base = gone.BaseUrl();
        gone.Stop();
        run = RunProgram(Cli(),
                         Lines({"--server"}) + QStringList{base} +
                             Lines({"--user", "mechanic", "--json", "languages"}),
                         kPassword);
        QCOMPARE(run.status, 4);
        QCOMPARE(run.out.size(), 1);
        QVERIFY(run.err.startsWith(QStringLiteral("{\"event\":\"error\",\"text\":\"")));
    }

    // On a terminal the bar moves with the bytes of the download and says how far it has come, in the bytes
    // of the download and of the whole update; without one, download events come as lines.
    void progressCountsTheBytesOfTheDownload() {
        // Slow enough that each package takes more than a second, over which the progress is reported.
        const int64_t bytesPerSecond = 150;
        m_server->Server().SetFileSendRate(bytesPerSecond);
        const CliRun run = RunProgramOnTerminal(Cli(), Standard(Lines({"update", "Alpha"})), kPassword);
        m_server->Server().SetFileSendRate(0);
        QCOMPARE(run.status, 0);
        const QString downloaded =
            LookupText("dlprogress_of").arg(QStringLiteral("[0-9.]+ \\w+"), QStringLiteral("[0-9.]+ \\w+"));
        const QRegularExpression barWhileDownloading(
            QStringLiteral("\\] +([0-9]+)% ") + downloaded + QStringLiteral(".* ") +
            LookupText("cli_inall").arg(QStringLiteral("[0-9.]+ \\w+")));
        QRegularExpressionMatchIterator bars = barWhileDownloading.globalMatch(run.err);
        QVERIFY2(bars.hasNext(), qPrintable(run.err));
        bool movedWithTheBytes = false;
        while (bars.hasNext()) {
            const int percent = bars.next().captured(1).toInt();
            movedWithTheBytes = movedWithTheBytes || (percent > 0 && percent < 100);
        }
        QVERIFY2(movedWithTheBytes, qPrintable(run.err));

        m_server->Server().SetFileSendRate(bytesPerSecond);
        const CliRun logged = Run(Lines({"--json", "update", "Beta"}));
        m_server->Server().SetFileSendRate(0);
        QCOMPARE(logged.status, 0);
        QVERIFY2(logged.err.contains(QRegularExpression(
                     QStringLiteral("\\{\"bytesPerSecond\":[0-9]+,\"event\":\"download\",\"percent\":[0-9]+,"
                                    "\"received\":[0-9]+,\"secondsLeft\":-?[0-9]+,\"total\":[0-9]+,"
                                    "\"updateReceived\":[0-9]+\\}"))),
                 qPrintable(logged.err));
    }

    // Every way of giving the password reaches the server; none shows it.
    void passwordSources_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("fileContent");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("environment");
        QTest::newRow("environment") << QStringList() << QByteArray() << QByteArray()
                                     << QByteArray(kPassword);
        QTest::newRow("file, first line only")
            << Lines({"--password-file", "@file"}) << QByteArray("wrench-1\r\nsecond line\n") << QByteArray()
            << QByteArray("ignored");
        QTest::newRow("standard input")
            << Lines({"--password-file", "-"}) << QByteArray() << QByteArray("wrench-1\n") << kNoPassword;
    }

    void passwordSources() {
        QFETCH(QStringList, arguments);
        const QString file = TestRootFolder() + QStringLiteral("/password");
        QFETCH(QByteArray, fileContent);
        WriteTestFile(file, fileContent);
        arguments.replaceInStrings(QStringLiteral("@file"), file);
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, input);
        const CliRun run = RunProgram(Cli(), Standard(arguments + Lines({"languages"})), environment, input);
        QCOMPARE(run.status, 0);
        QVERIFY(m_server->Queries("/autodown/login").last().endsWith(QStringLiteral("&password=wrench%2D1")));
        QVERIFY(!run.err.contains(QStringLiteral("wrench")) &&
                !run.out.join(QString()).contains(QStringLiteral("wrench")));
    }

    // Someone at a terminal is asked for the password, and what they type is not shown; the terminal is as
    // it was afterwards.
    void passwordIsAskedForAtTheTerminal_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("standard input") << Lines({"--password-file", "-"});
        QTest::newRow("no source given") << QStringList();
    }
    void passwordIsAskedForAtTheTerminal() {
        QFETCH(QStringList, arguments);
        CTerminalSession terminal;
        QVERIFY(terminal.Start(Cli(), Standard(arguments + Lines({"languages"})),
                               EnvironmentWithPassword(kNoPassword)));
        QVERIFY(terminal.Echoes());
        const QString prompt = LookupText("cli_passwordprompt") + QLatin1Char(' ');
        QVERIFY2(terminal.WaitFor(prompt), qPrintable(terminal.Shown()));
        QVERIFY(!terminal.Echoes());
        terminal.Type(QByteArray(kPassword) + "\r");
        QCOMPARE(terminal.Finish(), 0);
        QVERIFY(m_server->Queries("/autodown/login").last().endsWith(QStringLiteral("&password=wrench%2D1")));
        QVERIFY2(!terminal.Shown().contains(QLatin1String(kPassword)), qPrintable(terminal.Shown()));
        // The languages follow the prompt's line.
        QVERIFY2(terminal.Shown().contains(prompt + QStringLiteral("\r\n")), qPrintable(terminal.Shown()));
        QVERIFY(terminal.Echoes());
    }

    // Ctrl-C at the prompt stops the program as anywhere else, and gives the terminal its echo back.
    void ctrlCAtThePromptRestoresTheTerminal() {
        const int loginsBefore = int(m_server->Queries("/autodown/login").size());
        CTerminalSession terminal;
        QVERIFY(terminal.Start(Cli(), Standard(Lines({"--password-file", "-", "languages"})),
                               EnvironmentWithPassword(kNoPassword)));
        QVERIFY2(terminal.WaitFor(LookupText("cli_passwordprompt")), qPrintable(terminal.Shown()));
        QVERIFY(!terminal.Echoes());
        terminal.Type("wren\x03");
        QCOMPARE(terminal.Finish(), 130);
        QVERIFY(terminal.Echoes());
        QVERIFY(!terminal.Shown().contains(QStringLiteral("wren")));
        QCOMPARE(int(m_server->Queries("/autodown/login").size()), loginsBefore);
    }

    // Without --server the program reads the settings file next to it, as the desktop program does.
    void serverFromTheSettingsFile() {
        const QString folder = TestRootFolder() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/zelka-update");
        QFile::remove(program);
        QVERIFY(QFile::copy(Cli(), program));
        WriteTestFile(folder + QStringLiteral("/option.ini"),
                      "[SERVER]\nhttp=" + m_server->BaseUrl().toUtf8() + "\n");
        const CliRun run = RunProgram(program, Lines({"--user", "mechanic", "languages"}), kPassword);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.size(), 2);
    }

    // A program started from another folder (a desktop menu starts it in the home folder) finds the strings
    // beside it before those of the current folder, in the language of any German locale.
    void stringsBesideTheProgramComeFirst() {
        const QString folder = TestRootFolder() + QStringLiteral("/portable");
        const QString elsewhere = TestRootFolder() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const QString program = folder + QStringLiteral("/zelka-update");
        QFile::remove(program);
        QVERIFY(QFile::copy(Cli(), program));
        // The file defines cli_usage and nothing else. That string is the whole help text, so the
        // output of --help tells which of the two files was read.
        const auto stringFile = [](const char* usage) {
            return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources><string name=\"cli_usage\">" +
                   QByteArray(usage) + "</string></resources>\n";
        };
        WriteTestFile(folder + QStringLiteral("/Language/de.xml"), stringFile("Aufruf: beside the program"));
        WriteTestFile(elsewhere + QStringLiteral("/Language/de.xml"), stringFile("Aufruf: current folder"));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_MESSAGES take precedence over LANG, so values inherited from the machine
        // are blanked. de_AT then has to lead to de.xml, as there is no file for the Austrian
        // variant.
        environment.insert(QStringLiteral("LC_ALL"), QString());
        environment.insert(QStringLiteral("LC_MESSAGES"), QString());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("de_AT.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(elsewhere);
        process.start(program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                 QStringLiteral("Aufruf: beside the program"));
        // With the file beside the program gone, the one in the working folder is next in turn.
        // The second start reuses the same QProcess and so keeps its environment and working
        // folder.
        QFile::remove(folder + QStringLiteral("/Language/de.xml"));
        process.start(program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                 QStringLiteral("Aufruf: current folder"));
    }

    // Two runs never write one card at once: an update waits, saying so, while another run changes the card
    // (it holds the card's lock), whatever its environment. A desktop program that merely runs (it holds its
    // single-instance lock) keeps nobody waiting.
    void updateWaitsForAnotherRunOnTheCard() {
        CNamedMutex idleDesktopProgram;
        QCOMPARE(idleDesktopProgram.Acquire(QString::fromLatin1(kMainProgramMutex)), LockResult::Acquired);
        CFolderLock otherRun;
        QCOMPARE(otherRun.Acquire(m_card), LockResult::Acquired);
        QProcess process;
        process.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        process.start(Cli(), Standard({QStringLiteral("update"), QStringLiteral("Beta")}));
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process.readAllStandardError()),
                                  err.contains(LookupText("waitforcard"))),
                                 20000);
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(FilesBelow(m_card), QStringList());
        otherRun.Release();
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(FilesBelow(m_card), Lines({"CarDB/BETA/V2.0/data.EN"}));
    }
};

// The class is defined in a source file, so the code that moc generates for Q_OBJECT has to be
// included after it. Qt Test finds the private slots through that code.
ZELKA_TEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
