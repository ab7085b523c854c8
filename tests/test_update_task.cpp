#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/recording_link.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/catalogue_refresh.h"
#include "engine/decode_budget.h"
#include "engine/package_cache.h"
#include "engine/update_task.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "platform/named_mutex.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"

#include "package_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What a card holds once the whole catalogue went onto it: only the CarDB tree of a brand package, and the
// common package with the card language, the menu configuration, the custom files and the update log.
QStringList WholeCatalogueOnCard() {
    return Lines({
        "CarDB/ALPHA/V1.1/data.EN",
        "CarDB/ALPHA/V1.1/db/part1.bin",
        "CarDB/ALPHA/V1.1/db/part2.bin",
        "CarDB/BETA/V2.0/data.EN",
        "b.txt",
        "launcher.bin",
        "sys/a.bin",
        "sys/en/config.xml",
        "sys/lang",
        "sys/lang.dat",
        "update.log",
    });
}

// The trace without the rows' statuses, which the overlapped rows interleave, and without the percentages
// between the first and the last, which follow the bytes.
QStringList WithoutRowStatuses(const QStringList& trace) {
    QStringList rest;
    for (const QString& line : trace) {
        if (line.startsWith(QLatin1String("PM_STATUS ")) && !line.startsWith(QLatin1String("PM_STATUS 0 ")))
            continue;
        if (line.startsWith(QLatin1String("PM_PROGRESS 0 ")) && line != QLatin1String("PM_PROGRESS 0 0") &&
            line != QLatin1String("PM_PROGRESS 0 100"))
            continue;
        rest << line;
    }
    return rest;
}

// Whether the bar only moved forward, and ended full.
bool OnlyForwardToTheEnd(const QList<int>& values) {
    for (qsizetype i = 1; i < values.size(); ++i) {
        if (values[i] < values[i - 1])
            return false;
    }
    return !values.isEmpty() && values.last() == 100 && !values.mid(0, values.size() - 1).contains(100);
}

// Whether the lines occur in the trace in this order (each the first of its kind after the one before).
bool InOrder(const QStringList& trace, std::initializer_list<const char*> lines) {
    qsizetype from = 0;
    for (const char* line : lines) {
        from = trace.indexOf(QString::fromUtf8(line), from);
        if (from < 0) {
            qWarning("not in order: %s", line);
            return false;
        }
        ++from;
    }
    return true;
}

// A multi-file package of one plain member.
std::string PlainPackage(const QByteArray& name, const QByteArray& data) {
    return MultiFilePackageBytes({{name, data, {}}}).toStdString();
}

// Alpha's staged tree: the CarDB part of its package, the marker and the two parts.
constexpr uint64_t kAlphaStagedBytes = 6 + 1000 + 500;

int64_t g_spaceOffset = 0;

// The card's free space: just enough for Alpha's staged package, give or take the offset.
uint64_t FreeSpaceAroundThreshold(const QString&) {
    return kAlphaStagedBytes + kSpaceMarginBytes + g_spaceOffset;
}

uint64_t PlentyOfSpace(const QString&) {
    return uint64_t(1) << 40;
}

// The card of the test, for the file-operation seams.
QString g_card;

// Refuses to write one file of a brand version on the card, as a card that filled up half-way would.
int RefusePartTwoOnCard(const QString& path) {
    if (path.startsWith(g_card + QLatin1Char('/')) && path.contains(QLatin1String("part2.bin"))) {
        errno = ENOSPC;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

// Refuses to write the menu configuration onto the card.
int RefuseConfigurationOnCard(const QString& path) {
    if (path.startsWith(g_card + QLatin1Char('/')) && path.contains(QLatin1String("config.xml"))) {
        errno = ENOSPC;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

// A card that changes one byte of what is written to a part2.bin on it, and reports success.
bool CorruptPartTwoOnCard(int descriptor, const char* data, qint64 size) {
    const QString path = PathOfDescriptor(descriptor);
    if (!path.startsWith(g_card + QLatin1Char('/')) || !path.contains(QLatin1String("part2.bin")))
        return WriteAllOnDisk(descriptor, data, size);
    QByteArray changed(data, size);
    changed[0] = char(changed[0] ^ 0x5a);
    return WriteAllOnDisk(descriptor, changed.constData(), size);
}

// A card that holds fewer bytes than it reports: what is written to it beyond its true size is lost (zeros
// read back), while every write reports success, as on a card sold with a forged size.
qint64 g_trueCardBytes = 0;
qint64 g_cardBytesWritten = 0;
bool WriteToForgedCard(int descriptor, const char* data, qint64 size) {
    if (!PathOfDescriptor(descriptor).startsWith(g_card + QLatin1Char('/')))
        return WriteAllOnDisk(descriptor, data, size);
    QByteArray kept(data, size);
    for (qint64 index = 0; index < size; ++index) {
        if (g_cardBytesWritten + index >= g_trueCardBytes)
            kept[index] = 0;
    }
    g_cardBytesWritten += size;
    return WriteAllOnDisk(descriptor, kept.constData(), size);
}

// The first flush of the card, the one before Alpha's read-back, held until Beta's marker is on the card
// beside its place: then Alpha is read back while the row after it has been copied. With g_spoilAlpha a byte
// of Alpha's part2.bin changes on the card first; g_onHeldFlush runs last.
std::atomic<int> g_cardFlushes{0};
std::atomic<bool> g_nextRowWritten{false};
bool g_spoilAlpha = false;
std::function<void()> g_onHeldFlush;
bool FlushOnceTheNextRowIsWritten(const QString& folder) {
    if (folder == g_card && g_cardFlushes++ == 0) {
        const QString betaMarker = g_card + QStringLiteral("/CarDB/BETA/V2.0/.data.EN.zelka-new");
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(betaMarker).size() < 6 && clock.elapsed() < 10000)
            usleep(10000);
        g_nextRowWritten = QFileInfo(betaMarker).size() == 6;
        if (g_spoilAlpha) {
            QFile part(g_card + QStringLiteral("/CarDB/ALPHA/V1.1/db/.part2.bin.zelka-new"));
            if (part.open(QIODevice::ReadWrite))
                part.write("x");
        }
        if (g_onHeldFlush)
            g_onHeldFlush();
    }
    return FlushVolumeOnDisk(folder);
}

// The markers as they are put in place on the card, in that order.
std::mutex g_markersMutex;
QStringList g_markersPlaced;
bool RecordMarkersPlaced(const QString& from, const QString& to) {
    const bool renamed = RenameFileOnDisk(from, to);
    if (renamed && to.startsWith(g_card + QLatin1Char('/')) && to.endsWith(QLatin1String("/data.EN"))) {
        const std::lock_guard<std::mutex> lock(g_markersMutex);
        g_markersPlaced << to.mid(g_card.size() + 1);
    }
    return renamed;
}

QStringList MarkersPlaced() {
    const std::lock_guard<std::mutex> lock(g_markersMutex);
    return g_markersPlaced;
}

void HoldTheFirstFlush(bool spoilAlpha, const std::function<void()>& onHeldFlush) {
    g_cardFlushes = 0;
    g_nextRowWritten = false;
    g_spoilAlpha = spoilAlpha;
    g_onHeldFlush = onHeldFlush;
    {
        const std::lock_guard<std::mutex> lock(g_markersMutex);
        g_markersPlaced.clear();
    }
    SetFileOperationsForTesting(nullptr, nullptr, &RecordMarkersPlaced, nullptr,
                                &FlushOnceTheNextRowIsWritten);
}

const char kAlphaLabel[] = "V1.1 | 2020-03-04";
const char kBetaLabel[] = "V2.0 | 2021-05-06";

// Runs the update as the expert page does, and takes back the catalogue it left (the versions it found
// installed, the rows' choices).
UpdateEnd Update(CRecordingLink& link, const CSession& session, CCatalogue& catalogue) {
    CUpdateOutcome outcome = RunUpdate(link.Link(), session, catalogue, link.Rows());
    catalogue = std::move(outcome.catalogue);
    return outcome.end;
}

} // namespace

Q_DECLARE_METATYPE(CGridRow)

class TestUpdateTask : public QObject {
    Q_OBJECT

private:
    QString m_card;
    CSession m_session;
    std::string m_alpha;           // CarDB/ALPHA/V1.1 with its marker, and a file outside CarDB
    std::string m_alphaUnverified; // CarDB/ALPHA/V1.1 with the marker of another language only
    std::string m_beta;
    std::string m_launcher;

    CCatalogueFixture Catalogue(const std::string& alpha) const {
        CCatalogueFixture fixture = CCatalogueFixture::Small();
        fixture.brands[0].versions[1].bytes = alpha;
        fixture.brands[1].versions[0].bytes = m_beta;
        fixture.packages[0].versions[0].bytes = m_launcher;
        return fixture;
    }

    // The catalogue as the expert page holds it after a refresh.
    CCatalogue Refreshed() const {
        CRecordingLink refresh;
        RunCatalogueRefresh(refresh.Link(), m_session, QStringLiteral("1033"));
        return refresh.Received();
    }

    static int DownloadRequests(CServerFixture& server) {
        return int(server.Queries("/autodown/getdownloadurl").size());
    }

    // Updates Alpha alone from a catalogue whose Alpha V1.1 is alpha; gives the row's last status.
    int UpdateAlphaAlone(const std::string& alpha) {
        CServerFixture server(Catalogue(alpha));
        if (!server.Started())
            return 0;
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        return link.RowStatuses(1).value(link.RowStatuses(1).size() - 1);
    }

    QString CardPath(const char* relative) const {
        return m_card + QLatin1Char('/') + QString::fromUtf8(relative);
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        Locate7Zip();
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        m_alpha =
            SevenZipPackage(work, {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                                   {QStringLiteral("CarDB/ALPHA/V1.1/db/part1.bin"), QByteArray(1000, 'a')},
                                   {QStringLiteral("CarDB/ALPHA/V1.1/db/part2.bin"), QByteArray(500, 'b')},
                                   {QStringLiteral("readme.txt"), "not for the card"}});
        m_alphaUnverified = SevenZipPackage(work, {{QStringLiteral("CarDB/ALPHA/V1.1/data.DE"), "marker"}});
        m_beta = SevenZipPackage(work, {{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"}});
        m_launcher = PlainPackage("launcher.bin", "launcher");
        QVERIFY(!m_alpha.empty() && !m_alphaUnverified.empty() && !m_beta.empty());
    }

    void init() {
        m_session = SessionWithEmptyCard();
        m_card = m_session.cardRoot;
        g_card = m_card;
        QVERIFY(!m_card.isEmpty());
        SetFreeSpaceQueryForTesting(&PlentyOfSpace);
        // Each case downloads its packages: a package kept from the case before would come at once.
        QVERIFY(ClearPackageCache());
    }

    void cleanup() {
        SetFreeSpaceQueryForTesting(nullptr);
        SetFileOperationsForTesting(nullptr, nullptr);
        g_onHeldFlush = {};
        // Download files and the staging folder belong to the task alone.
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void updatesAnEmptyCard() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows(CRecordingLink::ExpertPageRows(product));
        QCOMPARE(Update(link, m_session, product), UpdateEnd::Completed);
        // Rows: Launcher, ecudata (never preselected), Alpha, Beta. Each row goes through its statuses, and
        // the rows end in grid order, each followed by its count of rows done.
        QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 3}));
        QVERIFY(link.RowStatuses(2).isEmpty());
        QCOMPARE(link.RowStatuses(3), (QList<int>{1, 2, 2, 3}));
        QCOMPARE(link.RowStatuses(4), (QList<int>{1, 2, 2, 3}));
        QCOMPARE(WithoutRowStatuses(link.Trace()),
                 Lines({"MM_BUSY", "PM_PROGRESS 0 0", "FINAL_MESSAGE Update completed", "PM_PROGRESS 4 0",
                        "MM_IDLE"}));
        QVERIFY2(OnlyForwardToTheEnd(link.BarValues(4)), qPrintable(link.Trace(PM_PROGRESS).join(u' ')));
        const QStringList trace = link.Trace();
        QVERIFY(InOrder(trace, {"PM_STATUS 3 1", "PM_STATUS 3 3", "PM_STATUS 3 4"}));
        // The next row's download starts while the row before is still at work.
        QVERIFY(InOrder(trace, {"PM_STATUS 1 1", "PM_STATUS 1 3", "PM_STATUS 3 1"}));
        QVERIFY(InOrder(trace, {"PM_STATUS 1 4", "PM_STATUS 3 3"}));
        QCOMPARE(FilesBelow(m_card), WholeCatalogueOnCard());
        QCOMPARE(ReadTestFile(CardPath("sys/lang.dat")), QByteArray("EN"));
        QCOMPARE(ReadTestFile(CardPath("sys/lang")), QByteArray("English"));
        QCOMPARE(ReadTestFile(CardPath("sys/en/config.xml")),
                 QByteArray::fromStdString(CCatalogueFixture::Small().menuConfigs["en"]));
        QCOMPARE(ReadTestFile(CardPath("update.log")).size(), 10);
        QCOMPARE(ReadTestFile(CardPath("launcher.bin")), QByteArray("launcher"));
        QCOMPARE(product.m_packages[0].m_selected, 1);
        QCOMPARE(product.m_packages[1].m_selected, 0);
        QCOMPARE(product.m_packages[0].m_serverVersions[0].m_installed, 1);

        // Run again: everything counts as installed, and nothing is downloaded.
        server.Server().ClearRequestLog();
        CRecordingLink again;
        again.SetRows(CRecordingLink::ExpertPageRows(product));
        Update(again, m_session, product);
        for (const int row : {1, 3, 4})
            QCOMPARE(again.RowStatuses(row), (QList<int>{kRowDownloading, kRowUpToDate}));
        QCOMPARE(DownloadRequests(server), 0);
        QVERIFY(server.Server().RequestLog().empty());
    }

    void brandAttempts_data() {
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<int>("failDownloadAfter"); // the "installing" status after which downloads fail; -1
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("downloads");
        QTest::newRow("never verifies: five attempts")
            << false << -1 << QList<int>{1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 5} << 5;
        QTest::newRow("download fails on the third attempt")
            << false << 4 << QList<int>{1, 2, 2, 2, 2, 4} << 3;
        QTest::newRow("download fails at once") << true << 0 << QList<int>{1, 4} << 1;
    }
    void brandAttempts() {
        QFETCH(bool, verifies);
        QFETCH(int, failDownloadAfter);
        QFETCH(QList<int>, statuses);
        QFETCH(int, downloads);
        CServerFixture server(Catalogue(verifies ? m_alpha : m_alphaUnverified));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        const auto failDownloads = [&server] {
            server.Server().InjectFault("/files/packages/ALPHA/V1.1.bin", StandInFault::HttpError(404));
        };
        if (failDownloadAfter == 0)
            failDownloads();
        CRecordingLink link;
        int installing = 0;
        link.onCall = [&](const CRecordedCall& call) {
            if (call.message == PM_STATUS && call.wParam == kRowInstalling &&
                ++installing == failDownloadAfter)
                failDownloads();
        };
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1), statuses);
        QCOMPARE(DownloadRequests(server), downloads);
        // Attempts downloaded anew never take the bar back.
        QVERIFY2(OnlyForwardToTheEnd(link.BarValues(1)), qPrintable(link.Trace(PM_PROGRESS).join(u' ')));
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE Please reinstall the failed item(s)")});
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        // A tree without the package language's marker never reaches the card.
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(product.m_brands[0].m_serverVersions[0].m_installed, 0);
    }

    // A copy that fails leaves nothing of the version on the card, and no marker above all. The card would
    // refuse the next attempt alike: the row fails at once, the user hears of the card once, and the package,
    // which is not to blame, stays in the package cache.
    void copyFailingHalfWayLeavesNothing() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        SetFileOperationsForTesting(nullptr, &RefusePartTwoOnCard);
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1),
                 (QList<int>{kRowDownloading, kRowInstalling, kRowInstalling, kRowInstallFailed}));
        QCOMPARE(DownloadRequests(server), 1);
        QCOMPARE(FilesBelow(m_card), QStringList());
        const QString problem =
            QStringLiteral("PM_STATUS 0 ") +
            LookupText("copyfailed")
                .arg(CardPath("CarDB/ALPHA/V1.1/db/part2.bin"), QString::fromLocal8Bit(strerror(ENOSPC)));
        QCOMPARE(link.Trace(PM_STATUS).count(problem), 1);
        const QList<CPackageCacheEntry> kept = PackageCacheEntries();
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept.first().whole);
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
    }

    void pausesWhileTheCardLacksRoom_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("stopWhilePaused"); // else the page resumes the task
        QTest::newRow("exactly enough") << 0 << false << false;
        QTest::newRow("one byte short") << -1 << true << false;
        // Closing the program while the task waits fails the row: nothing goes onto a card without room,
        // and no further attempt starts.
        QTest::newRow("one byte short, then stop") << -1 << true << true;
    }
    void pausesWhileTheCardLacksRoom() {
        QFETCH(int, offset);
        QFETCH(bool, warned);
        QFETCH(bool, stopWhilePaused);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        g_spaceOffset = offset;
        SetFreeSpaceQueryForTesting(&FreeSpaceAroundThreshold);
        CRecordingLink link;
        link.pauseOnSpaceLow = true;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        CWorker worker;
        worker.Start([&] { Update(link, m_session, product); });
        if (warned) {
            QTRY_VERIFY(link.Trace(PM_SPACE_LOW) == QStringList{QStringLiteral("PM_SPACE_LOW 0 1")});
            // The paused task does nothing more until the page lets it go on.
            const int callsWhenPaused = int(link.Calls().size());
            QTest::qWait(200);
            QCOMPARE(int(link.Calls().size()), callsWhenPaused);
            QVERIFY(!QFileInfo::exists(CardPath("CarDB/ALPHA")));
            QVERIFY(worker.Control().IsPaused());
            if (stopWhilePaused)
                worker.Control().RequestStop();
            else
                worker.Control().Resume();
        }
        worker.Join();
        QCOMPARE(link.Trace(PM_SPACE_LOW).size(), warned ? 1 : 0);
        // The room it asks for is the staged tree's size and the margin.
        if (warned)
            QCOMPARE(link.RoomNeeded(), kAlphaStagedBytes + kSpaceMarginBytes);
        QCOMPARE(DownloadRequests(server), 1);
        if (stopWhilePaused) {
            QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 2, 6}));
            QCOMPARE(FilesBelow(m_card), QStringList());
        } else {
            QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 2, 3}));
            QVERIFY(IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        }
    }

    // A stop ends the row at work at once, whatever it is doing: nothing of it is put in place, and no
    // further row starts.
    void stopEndsTheRowAndTheLoop_data() {
        QTest::addColumn<int>("stopAt"); // the status of row 1 at which the stop comes
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("while downloading") << int(kRowDownloading) << QList<int>{1, 7};
        QTest::newRow("while installing") << int(kRowInstalling) << QList<int>{1, 2, 6};
    }
    void stopEndsTheRowAndTheLoop() {
        QFETCH(int, stopAt);
        QFETCH(QList<int>, statuses);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CRecordingLink link;
        CTaskControl control;
        const CTaskControlBinding binding(control);
        link.onCall = [&](const CRecordedCall& call) {
            if (call.message == PM_STATUS && call.wParam == stopAt)
                control.RequestStop();
        };
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1), statuses);
        QVERIFY(link.RowStatuses(2).isEmpty());
        QCOMPARE(FilesBelow(m_card), QStringList());
        const QStringList trace = link.Trace();
        QCOMPARE(trace.mid(trace.size() - 3),
                 Lines({"FINAL_MESSAGE The task is forcibly terminated", "PM_PROGRESS 2 0", "MM_IDLE"}));
    }

    // Rows are matched to the catalogue by name, path and version label, ignoring letter case; a row that
    // matches nothing, or is not ticked, is passed over without a word.
    void rowsThatNameNoEntryArePassedOver_data() {
        QTest::addColumn<CGridRow>("row");
        QTest::addColumn<bool>("handled");
        const QString label = QString::fromUtf8(kBetaLabel);
        QTest::newRow("exact") << CGridRow{true, QStringLiteral("Beta"), QStringLiteral("BETA"), label}
                               << true;
        QTest::newRow("other letter case")
            << CGridRow{true, QStringLiteral("BETA"), QStringLiteral("beta"), label} << true;
        QTest::newRow("other name") << CGridRow{true, QStringLiteral("Gamma"), QStringLiteral("BETA"), label}
                                    << false;
        QTest::newRow("other path") << CGridRow{true, QStringLiteral("Beta"), QStringLiteral("ALPHA"), label}
                                    << false;
        QTest::newRow("version not offered") << CGridRow{true, QStringLiteral("Beta"), QStringLiteral("BETA"),
                                                         QStringLiteral("V9.9 | 2021-05-06")}
                                             << false;
        QTest::newRow("label without publish time")
            << CGridRow{true, QStringLiteral("Beta"), QStringLiteral("BETA"), QStringLiteral("V2.0")}
            << false;
        QTest::newRow("not ticked") << CGridRow{false, QStringLiteral("Beta"), QStringLiteral("BETA"), label}
                                    << false;
    }
    void rowsThatNameNoEntryArePassedOver() {
        QFETCH(CGridRow, row);
        QFETCH(bool, handled);
        WriteTestFile(CardPath("CarDB/BETA/V2.0/data.EN"), "marker");
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows({row});
        Update(link, m_session, product);
        const QStringList rowLines = handled ? Lines({"PM_STATUS 1 1", "PM_STATUS 3 1"}) : QStringList();
        QCOMPARE(link.Trace(), Lines({"MM_BUSY", "PM_PROGRESS 0 0"}) + rowLines +
                                   Lines({"FINAL_MESSAGE Update completed", "PM_PROGRESS 1 0", "MM_IDLE"}));
        QCOMPARE(DownloadRequests(server), 0);
    }

    // A common package counts as installed only with its menu configuration on the card.
    void commonPackageNeedsItsConfiguration_data() {
        QTest::addColumn<bool>("serverRefuses"); // else the card refuses the file
        QTest::newRow("no configuration for the language") << true;
        QTest::newRow("configuration not copied to the card") << false;
    }
    void commonPackageNeedsItsConfiguration() {
        QFETCH(bool, serverRefuses);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        if (serverRefuses)
            server.Server().InjectFault("/autodown/getmenuconfig", StandInFault::Code(4044));
        else
            SetFileOperationsForTesting(nullptr, &RefuseConfigurationOnCard);
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("Launcher"), QString(), QStringLiteral("V3.0 | 2022-01-01")}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 5}));
        QCOMPARE(product.m_packages[0].m_serverVersions[0].m_installed, 0);
        // Without its configuration the package still goes onto the card; a card that refuses a file of it
        // gets none of them.
        QCOMPARE(QFileInfo::exists(CardPath("launcher.bin")), serverRefuses);
        QVERIFY(!QFileInfo::exists(CardPath("sys/en/config.xml")));
        // The card refuses it as a full card does, which the final message names.
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE ") +
                             LookupText(serverRefuses ? "pleaseretry" : "updatecardfull")});
    }

    // A common package that fails to install over an installed one changes no file of the card, although
    // its first member would have replaced a file there.
    void damagedCommonPackageChangesNothingOnTheCard() {
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        catalogue.packages[0].versions[0].path = "packages/Launcher/V3.0.bin";
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CRecordingLink first;
        const CGridRow launcherRow{true, QStringLiteral("Launcher"), QString(),
                                   QStringLiteral("V3.0 | 2022-01-01")};
        first.SetRows({launcherRow});
        CCatalogue installed = Refreshed();
        Update(first, m_session, installed);
        QCOMPARE(first.RowStatuses(1).last(), int(kRowUpToDate));
        QMap<QString, QByteArray> before;
        for (const QString& file : FilesBelow(m_card))
            before.insert(file, ReadTestFile(CardPath(file.toUtf8().constData())));

        const QByteArray damaged = MultiFilePackageBytes(
            {{"launcher.bin", "a newer launcher", {}}, {"tools.7z", "7z but no archive at all", {}}});
        WriteTestFile(server.CatalogueFolder() + QLatin1Char('/') +
                          QString::fromStdString(catalogue.packages[0].versions[0].path),
                      damaged);
        CCatalogue again = Refreshed();
        CRecordingLink second;
        second.SetRows({launcherRow});
        Update(second, m_session, again);
        QCOMPARE(second.RowStatuses(1), (QList<int>{1, 2, 5}));
        QMap<QString, QByteArray> after;
        for (const QString& file : FilesBelow(m_card))
            after.insert(file, ReadTestFile(CardPath(file.toUtf8().constData())));
        QCOMPARE(after, before);
    }

    // A common package lands on the card as its member names lay it out, folders and all: a member in a
    // folder the card has goes into it, beside the card files staged after the package.
    void commonPackageMembersInFolders() {
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        catalogue.packages[0].versions[0].bytes =
            MultiFilePackageBytes({{"tools.txt", "tools", {}}, {"sys\\tool.dat", "tool", {}}}).toStdString();
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        QVERIFY(QDir().mkpath(CardPath("sys")));
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("Launcher"), QString(), QStringLiteral("V3.0 | 2022-01-01")}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 3}));
        QCOMPARE(FilesBelow(m_card), Lines({"b.txt", "sys/a.bin", "sys/en/config.xml", "sys/lang",
                                            "sys/lang.dat", "sys/tool.dat", "tools.txt", "update.log"}));
        QCOMPARE(ReadTestFile(CardPath("tools.txt")), QByteArray("tools"));
        QCOMPARE(ReadTestFile(CardPath("sys/tool.dat")), QByteArray("tool"));
    }

    // On a card root that tells case apart, a brand goes into the brand folder the card already has, and
    // the versions page still sees all of its versions.
    void brandGoesIntoTheFolderTheCardHas() {
        WriteTestFile(CardPath("CarDB/alpha/V1.0/data.EN"), "marker");
        QCOMPARE(UpdateAlphaAlone(m_alpha), int(kRowUpToDate));
        QCOMPARE(QDir(CardPath("CarDB")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"alpha"});
        QCOMPARE(ScanLocalVersions(m_card, QStringLiteral("ALPHA")).size(), 2);
    }

    // What an archive stores with mode 0777 reaches the card with the modes of a new file.
    void modesFromTheArchiveDoNotReachTheCard() {
        const std::string openPackage =
            SevenZipPackage(TestRootFolder() + QStringLiteral("/open"),
                            {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                             {QStringLiteral("CarDB/ALPHA/V1.1/open.bin"), "open"}},
                            0777);
        QVERIFY(!openPackage.empty());
        QCOMPARE(UpdateAlphaAlone(openPackage), int(kRowUpToDate));
        const mode_t mask = umask(0);
        umask(mask);
        for (const char* path : {"CarDB/ALPHA/V1.1", "CarDB/ALPHA/V1.1/open.bin"}) {
            struct stat info {};
            QCOMPARE(stat(QFile::encodeName(CardPath(path)).constData(), &info), 0);
            // No bit that the umask takes from new files.
            QVERIFY2((info.st_mode & mask & 0777) == 0, path);
        }
    }

    // A stop while the next row downloads ahead ends that row too: its download stops, nothing of it stays
    // in the run's folder or reaches the card, and the row says that its download was ended.
    void stopEndsTheRowDownloadedAhead() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        // Beta's package never arrives: its download is under way when the stop comes.
        server.Server().InjectFault("/files/packages/BETA/V2.0.bin", StandInFault::Stall(10));
        CCatalogue product = Refreshed();
        CRecordingLink link;
        CTaskControl control;
        const CTaskControlBinding binding(control);
        int alphaInstalling = 0;
        link.onCall = [&](const CRecordedCall& call) {
            // Alpha's second "installing" comes once its room was checked, just before its copy.
            if (call.message == PM_STATUS && call.wParam == kRowInstalling && call.lParam.toInt() == 1 &&
                ++alphaInstalling == 2)
                control.RequestStop();
        };
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        QElapsedTimer clock;
        clock.start();
        Update(link, m_session, product);
        QVERIFY2(clock.elapsed() < 10000, "the stalled download ahead held the stop up");
        QCOMPARE(link.RowStatuses(1), (QList<int>{1, 2, 2, 6}));
        QCOMPARE(link.RowStatuses(2), (QList<int>{1, 7}));
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE The task is forcibly terminated")});
    }

    // A pause holds the row downloading ahead as well: no byte of its package arrives until the task goes
    // on, and then its download carries on where it stood.
    void pauseHoldsTheRowDownloadedAhead() {
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        // Beta's package made large enough (bytes that do not pack) to take a while at the line's speed.
        QByteArray filler(300000, '\0');
        QRandomGenerator bytes(7);
        for (char& byte : filler)
            byte = char(bytes.bounded(256));
        catalogue.brands[1].versions[0].bytes =
            SevenZipPackage(TestRootFolder() + QStringLiteral("/beta-large"),
                            {{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"},
                             {QStringLiteral("CarDB/BETA/V2.0/big.bin"), filler}});
        QVERIFY(!catalogue.brands[1].versions[0].bytes.empty());
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        server.Server().SetFileSendRate(200000);
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        CWorker worker;
        worker.Start([&] { Update(link, m_session, product); });
        // Alpha's package is whole by then: the part under way is Beta's.
        QTRY_VERIFY(QFileInfo(CachedDownloadPart()).size() > 0);
        worker.Control().Pause();
        QTest::qWait(300);
        const qint64 sizeWhenPaused = QFileInfo(CachedDownloadPart()).size();
        QVERIFY(sizeWhenPaused > 0);
        QTest::qWait(700);
        QCOMPARE(QFileInfo(CachedDownloadPart()).size(), sizeWhenPaused);
        worker.Control().Resume();
        worker.Join();
        QCOMPARE(link.RowStatuses(1).last(), int(kRowUpToDate));
        QCOMPARE(link.RowStatuses(2).last(), int(kRowUpToDate));
        QVERIFY(IsInstalledOnCard(m_session, QStringLiteral("BETA"), QStringLiteral("V2.0")));
        QCOMPARE(ReadTestFile(CardPath("CarDB/BETA/V2.0/big.bin")), filler);
        // One request for each package: the paused download went on, it did not start again.
        QCOMPARE(server.Queries("/files/packages/BETA/V2.0.bin").size(), 1);
    }

    // What the card gives back is compared with what was written before the version's marker goes in
    // place: a card that changes or loses writes fails the row (at its first attempt: the card is at fault,
    // not the package), the user hears which file did not read back, and nothing of the version stays on the
    // card. With the check turned off nothing is read back, and such a card goes unnoticed.
    void cardThatDoesNotKeepWritesFailsTheRow_data() {
        QTest::addColumn<bool>("forgedSize"); // else the card changes a byte of part2.bin
        QTest::addColumn<bool>("verify");
        QTest::newRow("changed byte") << false << true;
        QTest::newRow("forged size") << true << true;
        QTest::newRow("changed byte, not verified") << false << false;
    }
    void cardThatDoesNotKeepWritesFailsTheRow() {
        QFETCH(bool, forgedSize);
        QFETCH(bool, verify);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        if (!verify) {
            const QString settings = SettingsFilePath();
            WriteTestFile(settings, ReadTestFile(settings) + "[CARD]\nverify=off\n");
        }
        CCatalogue product = Refreshed();
        g_trueCardBytes = 700;
        g_cardBytesWritten = 0;
        SetFileOperationsForTesting(nullptr, nullptr, nullptr,
                                    forgedSize ? &WriteToForgedCard : &CorruptPartTwoOnCard);
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        if (!verify) {
            QCOMPARE(link.RowStatuses(1).last(), int(kRowUpToDate));
            QVERIFY(ReadTestFile(CardPath("CarDB/ALPHA/V1.1/db/part2.bin")) != QByteArray(500, 'b'));
            return;
        }
        QCOMPARE(link.RowStatuses(1).last(), int(kRowInstallFailed));
        QCOMPARE(DownloadRequests(server), 1);
        QCOMPARE(FilesBelow(m_card), QStringList());
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        const QStringList problems = link.Trace(PM_STATUS).filter(LookupText("verifydiffers"));
        QVERIFY2(!problems.isEmpty(), qPrintable(link.Trace(PM_STATUS).join(QLatin1Char('\n'))));
        if (!forgedSize) {
            QCOMPARE(problems.first(),
                     QStringLiteral("PM_STATUS 0 ") +
                         LookupText("verifyfailed")
                             .arg(CardPath("CarDB/ALPHA/V1.1/db/part2.bin"), LookupText("verifydiffers")));
        }
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE Please reinstall the failed item(s)")});
    }

    // A row's read-back runs while the next row is extracted and copied onto the card, and the markers still
    // reach the card in the rows' order, each once its row read back whole. A row that does not read back
    // fails alone, with the file named, after the row behind it was copied: no marker of it goes in place,
    // and the row behind it is installed.
    void readBackOverlapsTheNextRow_data() {
        QTest::addColumn<bool>("spoiled"); // a byte of Alpha's part2.bin changes on the card
        QTest::newRow("every file reads back") << false;
        QTest::newRow("a file of the first row differs") << true;
    }
    void readBackOverlapsTheNextRow() {
        QFETCH(bool, spoiled);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        HoldTheFirstFlush(spoiled, {});
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        Update(link, m_session, product);
        QVERIFY2(g_nextRowWritten,
                 "the first row's read-back waited for nothing: the next row was not copied");
        QCOMPARE(link.RowStatuses(1).last(), int(spoiled ? kRowInstallFailed : kRowUpToDate));
        QCOMPARE(link.RowStatuses(2).last(), int(kRowUpToDate));
        QCOMPARE(IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")), !spoiled);
        QVERIFY(IsInstalledOnCard(m_session, QStringLiteral("BETA"), QStringLiteral("V2.0")));
        const QStringList markers = spoiled ? Lines({"CarDB/BETA/V2.0/data.EN"})
                                            : Lines({"CarDB/ALPHA/V1.1/data.EN", "CarDB/BETA/V2.0/data.EN"});
        QCOMPARE(MarkersPlaced(), markers);
        if (spoiled) {
            QVERIFY(!QFileInfo::exists(CardPath("CarDB/ALPHA")));
            QVERIFY(link.Trace(PM_STATUS).contains(
                QStringLiteral("PM_STATUS 0 ") +
                LookupText("verifyfailed")
                    .arg(CardPath("CarDB/ALPHA/V1.1/db/part2.bin"), LookupText("verifydiffers"))));
        }
        QCOMPARE(product.m_brands[0].m_serverVersions[0].m_installed, spoiled ? 0 : 1);
    }

    // A stop while a row reads back, with the row after it copied, ends both: nothing of either stays on the
    // card. A pause holds the read-back: nothing goes in place until the task goes on, and then both rows
    // are installed.
    void stopOrPauseDuringAnOverlappedReadBack_data() {
        QTest::addColumn<bool>("stop"); // else a pause
        QTest::newRow("stop") << true;
        QTest::newRow("pause") << false;
    }
    void stopOrPauseDuringAnOverlappedReadBack() {
        QFETCH(bool, stop);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CWorker worker;
        std::atomic<bool> held{false};
        HoldTheFirstFlush(false, [&] {
            if (stop)
                worker.Control().RequestStop();
            else
                worker.Control().Pause();
            held = true;
        });
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        worker.Start([&] { Update(link, m_session, product); });
        QTRY_VERIFY(held);
        QVERIFY(g_nextRowWritten);
        if (!stop) {
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(CardPath("CarDB/ALPHA/V1.1/data.EN")));
            QVERIFY(QFileInfo::exists(CardPath("CarDB/ALPHA/V1.1/db/.part2.bin.zelka-new")));
            QCOMPARE(MarkersPlaced(), QStringList());
            worker.Control().Resume();
        }
        worker.Join();
        const int last = stop ? kRowInstallAborted : kRowUpToDate;
        QCOMPARE(link.RowStatuses(1).last(), last);
        QCOMPARE(link.RowStatuses(2).last(), last);
        if (stop) {
            QCOMPARE(FilesBelow(m_card), QStringList());
            QCOMPARE(link.Trace(kFinalMessageCall),
                     QStringList{QStringLiteral("FINAL_MESSAGE The task is forcibly terminated")});
        } else {
            QCOMPARE(MarkersPlaced(), Lines({"CarDB/ALPHA/V1.1/data.EN", "CarDB/BETA/V2.0/data.EN"}));
            QCOMPARE(link.Trace(kFinalMessageCall),
                     QStringList{QStringLiteral("FINAL_MESSAGE Update completed")});
        }
    }

    // A package's decoding gets its share of the budget and of the cores, within which the library decodes
    // blocks side by side; one whose dictionary exceeds its share books what it needs and decodes on one
    // thread, and one that exceeds the whole budget (or tells nothing) books all of it.
    void decodingGrantFollowsTheNeed_data() {
        QTest::addColumn<qint64>("need");
        QTest::addColumn<qint64>("booked");
        QTest::addColumn<int>("threads");
        QTest::addColumn<qint64>("memoryLimit");
        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("small dictionary: a share, four threads") << 5 * kMiB << 24 * kMiB << 4 << 20 * kMiB;
        QTest::newRow("beyond the share: its need, one thread") << 40 * kMiB << 40 * kMiB << 1 << qint64(0);
        QTest::newRow("beyond the budget: all of it, one thread")
            << 200 * kMiB << 96 * kMiB << 1 << qint64(0);
        QTest::newRow("unknown: all of it, one thread") << qint64(-1) << 96 * kMiB << 1 << qint64(0);
    }
    void decodingGrantFollowsTheNeed() {
        QFETCH(qint64, need);
        QFETCH(qint64, booked);
        QFETCH(int, threads);
        QFETCH(qint64, memoryLimit);
        const CDecodeBudget budget(96 * 1024 * 1024, 4, 16);
        const CDecodeGrant grant = budget.Plan(need);
        QCOMPARE(grant.booked, booked);
        QCOMPARE(grant.decoding.threads, threads);
        QCOMPARE(qint64(grant.decoding.memoryLimit), memoryLimit);
    }

    // The decodings at once share the budget: as many start as fit beside each other, one a core at most;
    // one that books the whole budget decodes by itself, and one that waits gives up on a stop.
    void decodingBudgetAdmitsWhatFits() {
        constexpr qint64 kMiB = 1024 * 1024;
        CDecodeBudget budget(96 * kMiB, 2, 2);
        CTaskControl control;
        const CDecodeGrant forty = budget.Plan(40 * kMiB);
        const CDecodeGrant ten{10 * kMiB, {}};
        const CDecodeGrant large = budget.Plan(200 * kMiB);
        QVERIFY(budget.Acquire(forty, control));
        QVERIFY(budget.Acquire(forty, control)); // both fit: two packages decode at once
        // A third waits for a core, and a large one for the whole budget.
        std::atomic<int> started{0};
        std::thread third([&] {
            if (budget.Acquire(ten, control))
                ++started;
        });
        QTest::qWait(200);
        QCOMPARE(started.load(), 0);
        budget.Release(forty);
        QTRY_COMPARE(started.load(), 1);
        third.join();
        std::atomic<bool> largeStarted{false};
        std::thread alone([&] { largeStarted = budget.Acquire(large, control); });
        QTest::qWait(200);
        QVERIFY(!largeStarted);
        budget.Release(forty);
        budget.Release(ten);
        QTRY_VERIFY(largeStarted);
        alone.join();
        // While it decodes, nothing else does; a stop ends the wait.
        std::atomic<int> small{-1};
        std::thread waiting([&] { small = budget.Acquire(ten, control) ? 1 : 0; });
        QTest::qWait(200);
        QCOMPARE(small.load(), -1);
        control.RequestStop();
        QTRY_COMPARE(small.load(), 0);
        waiting.join();
        budget.Release(large);
    }

    // With a budget smaller than any package needs, every package decodes by itself, one after another, and
    // the update still brings everything onto the card.
    void decodingBudgetBelowEveryPackage() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        const QString settings = SettingsFilePath();
        WriteTestFile(settings, ReadTestFile(settings) + "[UPDATE]\ndecodeMemoryMB=1\n");
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows(CRecordingLink::ExpertPageRows(product));
        QCOMPARE(Update(link, m_session, product), UpdateEnd::Completed);
        QCOMPARE(FilesBelow(m_card), WholeCatalogueOnCard());
    }

    // The card and the run's folder are free before the final message goes out: a page shows it until the
    // user answers, and meanwhile another run may take the card.
    void cardIsFreeBeforeTheFinalMessage() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CRecordingLink link;
        LockResult lockAtTheEnd = LockResult::Failed;
        QStringList leftAtTheEnd{QStringLiteral("not reached")};
        link.onCall = [&](const CRecordedCall& call) {
            if (call.message != kFinalMessageCall)
                return;
            CFolderLock otherRun;
            lockAtTheEnd = otherRun.Acquire(m_card);
            leftAtTheEnd = LeftoverTempFiles();
        };
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1).last(), int(kRowUpToDate));
        QCOMPARE(lockAtTheEnd, LockResult::Acquired);
        QCOMPARE(leftAtTheEnd, QStringList());
    }

    // A pause between rows, and at its end the same card, or another (empty) one put in its place: on another
    // card the rows done before are checked against it and done again, and the task says so.
    void anotherCardAfterAPause_data() {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("the same card") << false;
        QTest::newRow("another card") << true;
    }
    void anotherCardAfterAPause() {
        QFETCH(bool, swapped);
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        CRecordingLink link;
        CWorker worker;
        std::atomic<bool> held{false};
        link.onCall = [&](const CRecordedCall& call) {
            // Alpha is on the card: the user pauses, and may take the card out and put another one in.
            if (call.message != PM_STATUS || call.wParam != kRowUpToDate || call.lParam.toInt() != 2 || held)
                return;
            worker.Control().Pause();
            if (swapped) {
                QDir().rename(m_card, m_card + QStringLiteral(".first"));
                QDir().mkpath(m_card);
            }
            held = true;
        };
        link.SetRows(
            {{true, QStringLiteral("Launcher"), QString(), QStringLiteral("V3.0 | 2022-01-01")},
             {true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)},
             {true, QStringLiteral("Beta"), QStringLiteral("BETA"), QString::fromUtf8(kBetaLabel)}});
        worker.Start([&] { Update(link, m_session, product); });
        QTRY_VERIFY(held);
        worker.Control().Resume();
        worker.Join();
        const QList<int> once{kRowDownloading, kRowInstalling, kRowUpToDate};
        QCOMPARE(link.RowStatuses(1), swapped ? once + once : once);
        QCOMPARE(link.RowStatuses(2).last(), int(kRowUpToDate));
        QCOMPARE(link.RowStatuses(3).last(), int(kRowUpToDate));
        QCOMPARE(link.Trace(PM_STATUS).contains(QStringLiteral("PM_STATUS 0 ") + LookupText("cardchanged")),
                 swapped);
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE Update completed")});
        QCOMPARE(FilesBelow(m_card), WholeCatalogueOnCard());
        QDir(m_card + QStringLiteral(".first")).removeRecursively();
    }

    // The menu configuration is asked for the product of the last common package the refresh brought,
    // whichever package was installed: the server expects that number.
    void menuConfigurationAsksForTheLastCommonPackage_data() {
        QTest::addColumn<QList<int>>("productIds"); // of the common packages, in the answer's order
        QTest::addColumn<QStringList>("queries");
        QTest::newRow("two packages, the first updated")
            << QList<int>{7, 9} << QStringList{QStringLiteral("productInfoID=9&region=2&lang=en")};
        QTest::newRow("two packages in the other order")
            << QList<int>{9, 7} << QStringList{QStringLiteral("productInfoID=7&region=2&lang=en")};
        QTest::newRow("one package") << QList<int>{7}
                                     << QStringList{QStringLiteral("productInfoID=7&region=2&lang=en")};
    }
    void menuConfigurationAsksForTheLastCommonPackage() {
        QFETCH(QList<int>, productIds);
        QFETCH(QStringList, queries);
        // The launcher (7) is the package updated, wherever it stands; ecudata is 9.
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        const FixturePackage launcher = catalogue.packages[0];
        const FixturePackage ecudata = catalogue.packages[1];
        catalogue.packages.clear();
        for (const int id : productIds)
            catalogue.packages.push_back(id == 7 ? launcher : ecudata);
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        QCOMPARE(product.m_menuProductInfoId, productIds.last());
        CRecordingLink link;
        link.SetRows({{true, QStringLiteral("Launcher"), QString(), QStringLiteral("V3.0 | 2022-01-01")}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1).last(), int(kRowUpToDate));
        QCOMPARE(server.Queries("/autodown/getmenuconfig"), queries);
    }

    // Without any common package the number stays what it starts as, 0; no brand asks for a configuration.
    void menuConfigurationWithoutCommonPackages() {
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        catalogue.packages.clear();
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        QCOMPARE(product.m_menuProductInfoId, 0);
        CRecordingLink link;
        link.SetRows(
            {{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QString::fromUtf8(kAlphaLabel)}});
        Update(link, m_session, product);
        QCOMPARE(link.RowStatuses(1).last(), int(kRowUpToDate));
        QVERIFY(server.Queries("/autodown/getmenuconfig").isEmpty());
    }

    // Six rows, one of them unticked, whose packages take a while on the line, so that the rows overlap: the
    // bar moves with the bytes, never goes back, reaches 99 once every ticked row has ended (the unticked row
    // holds nothing back) and 100 only with the end.
    void progressOnlyMovesForward() {
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        const QString work = TestRootFolder() + QStringLiteral("/progress");
        catalogue.packages[1].versions[0].bytes = PlainPackage("ecudata.bin", "ecu");
        for (const char* name : {"GAMMA", "DELTA"}) {
            const QString path = QString::fromLatin1(name);
            catalogue.brands.push_back(
                {std::string(name) == "GAMMA" ? "Gamma" : "Delta",
                 name,
                 {{"V1.0",
                   "2023-01-01",
                   SevenZipPackage(
                       work + QLatin1Char('/') + path,
                       {{QStringLiteral("CarDB/%1/V1.0/data.EN").arg(path), "marker"},
                        {QStringLiteral("CarDB/%1/V1.0/big.bin").arg(path), NoiseBytes(60000, 3)}}),
                   {}}},
                 {}});
        }
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        server.Server().SetFileSendRate(300000);
        CCatalogue product = Refreshed();
        CRecordingLink link;
        link.SetRows(CRecordingLink::ExpertPageRows(product));
        QCOMPARE(link.Rows().Count(), 6);
        Update(link, m_session, product);
        for (const int row : {1, 3, 4, 5, 6})
            QCOMPARE(link.RowStatuses(row).last(), int(kRowUpToDate));
        QVERIFY(link.RowStatuses(2).isEmpty());
        const QList<int> bar = link.BarValues(6);
        const QString shown = link.Trace(PM_PROGRESS).join(QLatin1Char(' '));
        QVERIFY2(OnlyForwardToTheEnd(bar), qPrintable(shown));
        QVERIFY2(QSet<int>(bar.cbegin(), bar.cend()).size() > 8, qPrintable(shown));
        QCOMPARE(bar.at(bar.size() - 2), 99);
        // The final message comes once the bar stands at 99, before the 100 of the end.
        QVERIFY(
            InOrder(link.Trace(), {"PM_PROGRESS 0 99", "FINAL_MESSAGE Update completed", "PM_PROGRESS 6 0"}));
    }

    // Each row's tick and version are read at its turn. Paused while Alpha goes onto the card (Beta's package
    // is on its way meanwhile), the user unticks Beta and ticks the launcher, or picks another version of the
    // row ahead: going on, what the grid then says is done, and a row dropped leaves its package in the
    // cache.
    void rowsAreReadAtTheirTurn_data() {
        QTest::addColumn<bool>("versionChanged"); // else Beta is unticked and the launcher ticked
        QTest::newRow("row ahead unticked, later row ticked") << false;
        QTest::newRow("row ahead given another version") << true;
    }
    void rowsAreReadAtTheirTurn() {
        QFETCH(bool, versionChanged);
        CCatalogueFixture catalogue = Catalogue(m_alpha);
        catalogue.brands[0].versions[0].bytes =
            SevenZipPackage(TestRootFolder() + QStringLiteral("/alpha-old"),
                            {{QStringLiteral("CarDB/ALPHA/V1.0/data.EN"), "marker"}});
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CCatalogue product = Refreshed();
        const CGridRow alpha{true, QStringLiteral("Alpha"), QStringLiteral("ALPHA"),
                             QString::fromUtf8(kAlphaLabel)};
        const CGridRow beta{true, QStringLiteral("Beta"), QStringLiteral("BETA"),
                            QString::fromUtf8(kBetaLabel)};
        const CGridRow launcher{false, QStringLiteral("Launcher"), QString(),
                                QStringLiteral("V3.0 | 2022-01-01")};
        // The row at work first, the row ahead second.
        const QVector<CGridRow> rows = versionChanged ? QVector<CGridRow>{beta, alpha, launcher}
                                                      : QVector<CGridRow>{alpha, beta, launcher};
        CRecordingLink link;
        link.SetRows(rows);
        CWorker worker;
        std::atomic<bool> held{false};
        int firstRowInstalling = 0;
        link.onCall = [&](const CRecordedCall& call) {
            // The first row's second "installing" comes just before its copy: the next row is under way.
            if (call.message == PM_STATUS && call.wParam == kRowInstalling && call.lParam.toInt() == 1 &&
                ++firstRowInstalling == 2) {
                worker.Control().Pause();
                held = true;
            }
        };
        worker.Start([&] { Update(link, m_session, product); });
        QTRY_VERIFY(held);
        QVector<CGridRow> changed = rows;
        if (versionChanged) {
            changed[1].versionLabel = QStringLiteral("V1.0 | 2020-01-02");
        } else {
            changed[1].ticked = false;
            changed[2].ticked = true;
        }
        link.SetRows(changed);
        worker.Control().Resume();
        worker.Join();
        if (versionChanged) {
            QCOMPARE(link.RowStatuses(2).last(), int(kRowUpToDate));
            QVERIFY(IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.0")));
            QVERIFY(!QFileInfo::exists(CardPath("CarDB/ALPHA/V1.1")));
            QCOMPARE(product.m_brands[0].m_serverVersions[1].m_installed, 1);
        } else {
            QVERIFY(!link.RowStatuses(2).contains(int(kRowUpToDate)));
            QVERIFY(!QFileInfo::exists(CardPath("CarDB/BETA")));
            QCOMPARE(product.m_brands[1].m_selected, 0);
            QCOMPARE(link.RowStatuses(3).last(), int(kRowUpToDate));
            QCOMPARE(ReadTestFile(CardPath("launcher.bin")), QByteArray("launcher"));
            bool betaKept = false;
            for (const CPackageCacheEntry& entry : PackageCacheEntries())
                betaKept = betaKept || (entry.whole && entry.url.contains(QLatin1String("BETA/V2.0")));
            QVERIFY(betaKept);
        }
        QCOMPARE(link.Trace(kFinalMessageCall),
                 QStringList{QStringLiteral("FINAL_MESSAGE Update completed")});
    }

    void emptyGridStillEnds() {
        CServerFixture server(Catalogue(m_alpha));
        QVERIFY(server.Started());
        CCatalogue product;
        CRecordingLink link;
        Update(link, m_session, product);
        // A count of 0 items would read as 0 %, so the task closes with 100 %.
        QCOMPARE(link.Trace(), Lines({"MM_BUSY", "PM_PROGRESS 0 0", "FINAL_MESSAGE Update completed",
                                      "PM_PROGRESS 0 100", "MM_IDLE"}));
    }
};

ZELKA_TEST_MAIN(TestUpdateTask)
#include "test_update_task.moc"
