#include "support/cli_runner.h"
#include "support/disk_service_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/ui_strings.h"

#include <QDir>
#include <QJsonObject>

// zelka-update's cards, eject, --eject and --card auto against a stand-in disk service.
namespace {

QString Cli() {
    return QStringLiteral(ZELKA_CLI_PATH);
}

const char kPassword[] = "wrench-1";
const QByteArray kNoPassword;

QString MediaFolder(const QString& name) {
    const QString folder = TestRootFolder() + QStringLiteral("/media/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QJsonObject Mounted(const QString& mountPoint, const char* label = "") {
    return {{QStringLiteral("mountPoint"), mountPoint}, {QStringLiteral("label"), QLatin1String(label)}};
}

QString Line(const QString& text) {
    return QStringLiteral("zelka-update: ") + text;
}

} // namespace

class TestCardsCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LoadStringFile(QStringLiteral("en")); }

    void cardsListsTheVolumes() {
        const QString card = MediaFolder(QStringLiteral("SCANNER"));
        QDir().mkpath(card + QStringLiteral("/CARDB"));
        const QString stick = MediaFolder(QStringLiteral("STICK"));
        QJsonObject unmounted{{QStringLiteral("device"), QStringLiteral("/dev/sde1")},
                              {QStringLiteral("type"), QStringLiteral("exfat")}};
        QJsonObject scanner = Mounted(card, "SCANNER");
        scanner.insert(QStringLiteral("size"), 4096);
        scanner.insert(QStringLiteral("device"), QStringLiteral("/dev/sdb1"));
        const CDiskServiceFixture service({unmounted, scanner, Mounted(stick, "STICK")});
        SKIP_WITHOUT(service);

        CliRun run = RunProgram(Cli(), {QStringLiteral("cards")}, kNoPassword);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.size(), 3);
        const QStringList first = run.out[0].split(QLatin1Char('\t'));
        QCOMPARE(first.size(), 7);
        QCOMPARE(first[0], card);
        QCOMPARE(first[1], QStringLiteral("SCANNER"));
        QCOMPARE(first[2], QStringLiteral("4096"));
        QVERIFY(first[3].toULongLong() > 0);
        QCOMPARE(first.mid(4),
                 QStringList({QStringLiteral("vfat"), QStringLiteral("1"), QStringLiteral("/dev/sdb1")}));
        QVERIFY(run.out[1].startsWith(stick + QStringLiteral("\tSTICK\t")));
        QVERIFY(run.out[1].endsWith(QStringLiteral("\tvfat\t0\t/dev/sdd1")));
        // The volume not mounted comes last, with no mount point and no room.
        QCOMPARE(run.out[2], QStringLiteral("\t\t0\t0\texfat\t0\t/dev/sde1"));

        run = RunProgram(Cli(), {QStringLiteral("--json"), QStringLiteral("cards")}, kNoPassword);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.size(), 4);
        QCOMPARE(run.out[3],
                 QStringLiteral("{\"bytes\":0,\"card\":false,\"device\":\"/dev/sde1\",\"fileSystem\":"
                                "\"exfat\",\"free\":0,\"label\":\"\",\"mountPoint\":\"\"}"));
    }

    void cardsWithoutAny() {
        const CDiskServiceFixture service({});
        SKIP_WITHOUT(service);
        const CliRun run = RunProgram(Cli(), {QStringLiteral("cards")}, kNoPassword);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringList());
        QCOMPARE(OutputLines(run.err.toUtf8()), QStringList({Line(LookupText("cli_nocards"))}));
    }

    // --card auto takes the one card there is; with none or several it names them and stops.
    void automaticCardNeedsExactlyOne_data() {
        QTest::addColumn<int>("cards");
        QTest::newRow("none") << 0;
        QTest::newRow("two") << 2;
    }
    void automaticCardNeedsExactlyOne() {
        QFETCH(int, cards);
        QJsonArray volumes;
        QStringList roots;
        for (int i = 0; i < cards; ++i) {
            roots << MediaFolder(QStringLiteral("AUTO%1").arg(i));
            volumes.append(Mounted(roots.last()));
        }
        const CDiskServiceFixture service(volumes);
        SKIP_WITHOUT(service);
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("eject")},
              QStringList{QStringLiteral("--card"), QStringLiteral("auto"), QStringLiteral("--user"),
                          QStringLiteral("mechanic"), QStringLiteral("list")}}) {
            const CliRun run = RunProgram(Cli(), arguments, kPassword);
            QCOMPARE(run.status, 2);
            const QString message = cards == 0
                                        ? LookupText("cli_nocardfound")
                                        : LookupText("cli_manycards").arg(roots.join(QStringLiteral(", ")));
            QCOMPARE(OutputLines(run.err.toUtf8()).value(0), Line(message));
        }
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(), 0);
    }

    // The card handed back alone: the one card there is, or the one named; and why it cannot be.
    void eject_data() {
        QTest::addColumn<QString>("card"); // empty: none given; "below": a folder below the root
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("powerOffs");
        QTest::newRow("the one card") << QString() << false << 0 << QStringLiteral("card_ejected") << 1;
        QTest::newRow("auto") << QStringLiteral("auto") << false << 0 << QStringLiteral("card_ejected") << 1;
        QTest::newRow("named") << QStringLiteral("root") << false << 0 << QStringLiteral("card_ejected") << 1;
        QTest::newRow("busy") << QString() << true << 1 << QStringLiteral("card_busy") << 0;
        QTest::newRow("not a root") << QStringLiteral("below") << false << 1
                                    << QStringLiteral("card_notremovable") << 0;
    }
    void eject() {
        QFETCH(QString, card);
        QFETCH(bool, busy);
        QFETCH(int, status);
        QFETCH(QString, key);
        QFETCH(int, powerOffs);
        const QString root = MediaFolder(QStringLiteral("HANDBACK"));
        QDir().mkpath(root + QStringLiteral("/CarDB"));
        QJsonObject volume = Mounted(root);
        volume.insert(QStringLiteral("busy"), busy);
        const CDiskServiceFixture service({volume});
        SKIP_WITHOUT(service);
        QStringList arguments{QStringLiteral("eject")};
        QString named = root;
        if (card == QLatin1String("auto"))
            arguments << QStringLiteral("--card") << card;
        if (card == QLatin1String("root"))
            arguments << QStringLiteral("--card") << root;
        if (card == QLatin1String("below")) {
            named = root + QStringLiteral("/CarDB");
            arguments << QStringLiteral("--card") << named;
        }
        const CliRun run = RunProgram(Cli(), arguments, kNoPassword);
        QCOMPARE(run.status, status);
        QCOMPARE(run.out, QStringList());
        QCOMPARE(FinalMessageLine(run), LookupText(key.toLatin1().constData()).arg(named));
        QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), QStringLiteral("PowerOff")).size(),
                 powerOffs);
    }

    // A --card folder that is no removable root is used all the same, after a warning; a root is not warned
    // of.
    void cardFolderThatIsNoRoot() {
        const QString root = MediaFolder(QStringLiteral("WARNED"));
        const QString folder = MediaFolder(QStringLiteral("WARNED/sub"));
        const CDiskServiceFixture service({Mounted(root)});
        SKIP_WITHOUT(service);
        CliRun run = RunProgram(Cli(), {QStringLiteral("--card"), folder, QStringLiteral("list")}, kPassword);
        QCOMPARE(run.status, 2);
        QCOMPARE(
            OutputLines(run.err.toUtf8()).mid(0, 2),
            QStringList({Line(LookupText("cli_notcardroot").arg(folder)), Line(LookupText("cli_nouser"))}));
        run = RunProgram(Cli(), {QStringLiteral("--card"), root, QStringLiteral("list")}, kPassword);
        QCOMPARE(run.status, 2);
        QCOMPARE(OutputLines(run.err.toUtf8()).value(0), Line(LookupText("cli_nouser")));
    }

    // --card auto reads the card it found, and --eject hands it back once the command is done.
    void automaticCardAndEjectAfterTheCommand() {
        CServerFixture server;
        QVERIFY(server.Started());
        const QString root = MediaFolder(QStringLiteral("LISTED"));
        WriteTestFile(root + QStringLiteral("/CarDB/ALPHA/V1.0/data.EN"), "marker");
        const CDiskServiceFixture service({Mounted(root)});
        SKIP_WITHOUT(service);
        const CliRun run =
            RunProgram(Cli(),
                       {QStringLiteral("--server"), server.BaseUrl(), QStringLiteral("--user"),
                        QStringLiteral("mechanic"), QStringLiteral("--card"), QStringLiteral("auto"),
                        QStringLiteral("--eject"), QStringLiteral("list")},
                       kPassword);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(QStringLiteral("brand\tAlpha\tALPHA\tV1.1\tV1.0\t1")),
                 qPrintable(run.out.join(QLatin1Char('\n'))));
        QCOMPARE(FinalMessageLine(run), LookupText("card_ejected").arg(root));
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), QStringLiteral("PowerOff")).size(), 1);
    }

    void ejectOptionNeedsACardCommand_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("cards") << QStringList{QStringLiteral("--eject"), QStringLiteral("cards")};
        QTest::newRow("cache") << QStringList{QStringLiteral("cache"), QStringLiteral("--eject")};
        QTest::newRow("eject") << QStringList{QStringLiteral("eject"), QStringLiteral("--eject")};
    }
    void ejectOptionNeedsACardCommand() {
        QFETCH(QStringList, arguments);
        const CliRun run = RunProgram(Cli(), arguments, kNoPassword);
        QCOMPARE(run.status, 2);
        QCOMPARE(OutputLines(run.err.toUtf8()).value(0), Line(LookupText("cli_ejectonlycard")));
    }
};

ZELKA_TEST_MAIN(TestCardsCli)
#include "test_cards_cli.moc"
