// Faults met during an update, end to end through the expert page: each must end in a clear status on the
// page, without a hang or a crash, with nothing counted installed that is not whole and no temporary file
// left behind, and the next update must complete the card.

#include <QApplication>

#include "gui_test_support.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/package_cache.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "platform/temp_folder.h"
#include "server/http_transport.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/status_line.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <fcntl.h>
#include <memory>

namespace {

// The rows of the grid: the common packages, then the brands.
constexpr int kLauncherRow = 0;
constexpr int kAlphaRow = 2;
constexpr int kBetaRow = 3;

// The card's free space as the system would tell it: plenty while the card is there, none once it is gone.
uint64_t FreeSpaceWhileThere(const QString& cardRoot) {
    return QFileInfo(cardRoot).isDir() ? uint64_t(1) << 40 : 0;
}

// Where the card fills up when no file system can be mounted for it: every file written below this folder
// goes to a device that is always full.
QString g_fullFolder;

int OpenOnFullCard(const QString& path) {
    if (!g_fullFolder.isEmpty() && path.startsWith(g_fullFolder))
        return open("/dev/full", O_WRONLY | O_CLOEXEC);
    return OpenFileOnDiskForWriting(path);
}

// A card that changes a byte of every write below this folder, and reports success.
QString g_corruptingFolder;

bool CorruptWritesOnCard(int descriptor, const char* data, qint64 size) {
    if (!PathOfDescriptor(descriptor).startsWith(g_corruptingFolder))
        return WriteAllOnDisk(descriptor, data, size);
    QByteArray changed(data, size);
    changed[size / 2] = char(changed[size / 2] ^ 0x20);
    return WriteAllOnDisk(descriptor, changed.constData(), size);
}

// The size of the package the update at work is downloading (its part in the package cache); -1 when
// there is none.
qint64 DownloadFileSize() {
    const QString file = CachedDownloadPart();
    return file.isEmpty() ? -1 : QFileInfo(file).size();
}

// The one final message must ask to retry, then tell the problem in a paragraph of its own; that paragraph,
// or an empty text when the message is not so.
QString ProblemOfRetryMessage(const CMessageBoxAnswerer& answerer, const char* finalKey = "pleaseretry") {
    if (answerer.texts.size() != 1)
        return QString();
    const QStringList paragraphs = answerer.texts.first().split(QStringLiteral("\n\n"));
    if (paragraphs.size() != 2 || paragraphs.first() != LookupText(finalKey))
        return QString();
    return paragraphs.last();
}

// Every text the page's status line showed while it lives: the line repaints at once with each message, which
// the next one may replace before a test could look.
class CStatusLineWatcher : public QObject {
public:
    explicit CStatusLineWatcher(CExpertPage* page) : m_page(page) {
        m_line = page->findChild<CStatusLine*>();
        if (m_line)
            m_line->installEventFilter(this);
    }
    ~CStatusLineWatcher() override {
        if (m_line)
            m_line->removeEventFilter(this);
    }

    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_line && event->type() == QEvent::Paint &&
            (seen.isEmpty() || seen.last() != m_page->StatusLineText()))
            seen << m_page->StatusLineText();
        return false;
    }

private:
    CExpertPage* m_page;
    CStatusLine* m_line = nullptr;
};

} // namespace

class TestFaultsExpertPage : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    std::unique_ptr<CServerFixture> m_server;
    CMainWindow* m_window = nullptr;
    CExpertPage* m_page = nullptr;
    QString m_card;
    std::unique_ptr<CFaultCatalogue> m_packages;

    bool IsAtRest() const {
        return m_page->State() == CExpertPage::Idle && !m_page->IsWorkerRunning() &&
               m_window->IsNavigationAllowed() && m_page->RefreshButton()->isEnabled();
    }
    QString RowStatus(int row) const { return m_page->Grid()->CellText(row, CExpertPage::StatusColumn); }
    void ClickAction() { QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton); }

    void ShowThePageLoaded() {
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kExpertButton), Qt::LeftButton);
        QTRY_VERIFY(IsAtRest());
    }

    // What a user does after a failure: read the card anew, then update what the page ticks.
    void RefreshAndUpdate(CMessageBoxAnswerer& answerer) {
        QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
        QTRY_VERIFY(IsAtRest());
        answerer.texts.clear();
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
    }

    // Every package's files on the card with their bytes, and in the brands' folder nothing else.
    void VerifyCardComplete() const {
        Files expected = m_packages->launcher;
        expected.insert(m_packages->alpha);
        expected.insert(m_packages->beta);
        QCOMPARE(FilesDiffering(m_card, expected), QStringList());
        QStringList brandFiles = FilesUnder(expected, QStringLiteral("CarDB/")).keys();
        for (QString& file : brandFiles)
            file.remove(0, 6);
        QCOMPARE(FilesBelow(m_card + QStringLiteral("/CarDB")), brandFiles);
    }

    // answerer: the test's own, the one that answers message boxes while it lives.
    void VerifyNextUpdateCompletes(CMessageBoxAnswerer& answerer) {
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        RefreshAndUpdate(answerer);
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        VerifyCardComplete();
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        Locate7Zip();
        g_uiLang = QStringLiteral("en");
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        m_packages = std::make_unique<CFaultCatalogue>(work);
        m_server = std::make_unique<CServerFixture>(m_packages->catalogue);
        QVERIFY(m_server->Started());
        m_card = TestRootFolder() + QStringLiteral("/card");
        SetFreeSpaceQueryForTesting(&FreeSpaceWhileThere);
        // A stalled transfer fails after a second.
        TransportLimits limits = CurrentTransportLimits();
        limits.stallSeconds = 1;
        SetTransportLimits(limits);
    }

    void init() {
        m_session = SessionWithEmptyCard();
        QCOMPARE(m_session.cardRoot, m_card);
        m_session.serialNumbers = QStringList{QStringLiteral("A1")};
        m_session.languages = {{QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")}};
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        m_server->Server().SetFileSendRate(0);
        // Each case meets its fault with nothing kept from the case before.
        QVERIFY(ClearPackageCache());
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_window->OnLoggedIn(QStringLiteral("mechanic"));
        m_page = qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
        QVERIFY(m_page);
        ShowThePageLoaded();
    }

    void cleanup() {
        delete m_window;
        m_window = nullptr;
        g_fullFolder.clear();
        g_corruptingFolder.clear();
        SetFileOperationsForTesting(nullptr, nullptr);
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void cleanupTestCase() { m_server.reset(); }

    // A card that does not give back what was written to it: Alpha's files do not read back, the final
    // message names the first of them, and Alpha does not count as installed; the rest of the update holds.
    void cardChangesWrites() {
        g_corruptingFolder = m_card + QStringLiteral("/CarDB/ALPHA/");
        SetFileOperationsForTesting(nullptr, nullptr, nullptr, &CorruptWritesOnCard);
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        const QString problem = ProblemOfRetryMessage(answerer);
        QVERIFY2(problem.startsWith(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/")) &&
                     problem.endsWith(LookupText("verifydiffers")),
                 qPrintable(answerer.texts.join(QStringLiteral(" | "))));
        QCOMPARE(RowStatus(kAlphaRow), LookupText("installfail"));
        QCOMPARE(RowStatus(kLauncherRow), LookupText("upgragecomplete"));
        QCOMPARE(RowStatus(kBetaRow), LookupText("upgragecomplete"));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA")));
        g_corruptingFolder.clear();
    }

    // Alpha's package goes wrong; the launcher before it and Beta after it install as usual. A package that
    // arrived but does not install has the final message say why.
    void faultyPackage_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("cause");
        QTest::newRow("connection dropped mid-package")
            << QStringLiteral("cut short") << QByteArray("downloadfail") << QString();
        QTest::newRow("server stalls") << QStringLiteral("stall") << QByteArray("downloadfail") << QString();
        QTest::newRow("status 500") << QStringLiteral("status 500") << QByteArray("downloadfail")
                                    << QString();
        QTest::newRow("truncated 7z") << QStringLiteral("truncated 7z") << QByteArray("installfail")
                                      << LookupText("install_unreadable");
        QTest::newRow("damaged 7z")
            << QStringLiteral("damaged 7z") << QByteArray("installfail")
            << LookupText("install_damaged").arg(QStringLiteral("CarDB/ALPHA/V1.1/db/part1.bin"));
    }

    void faultyPackage() {
        QFETCH(QString, fault);
        QFETCH(QByteArray, key);
        QFETCH(QString, cause);
        m_server->Server().InjectFault(Served(kAlphaFile), PackageFault(fault, m_packages->alphaArchive));
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        if (cause.isEmpty())
            QCOMPARE(answerer.texts, QStringList{LookupText("pleaseretry")});
        else
            QCOMPARE(
                ProblemOfRetryMessage(answerer),
                LookupText("installnotdone").arg(QStringLiteral("Alpha"), QStringLiteral("V1.1"), cause));
        QCOMPARE(RowStatus(kAlphaRow), LookupText(key.constData()));
        QCOMPARE(RowStatus(kLauncherRow), LookupText("upgragecomplete"));
        QCOMPARE(RowStatus(kBetaRow), LookupText("upgragecomplete"));
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA")));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        VerifyNextUpdateCompletes(answerer);
    }

    // Pausing holds the download where it stands: while the row shows "stopped" nothing is transferred or
    // written, and continuing goes on from there, without a second download.
    void pauseHoldsTheDownload() {
        Files bigAlpha = m_packages->alpha;
        bigAlpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/big.bin"), NoiseBytes(2 << 20, 7));
        const std::string archive = SevenZipPackage(TestRootFolder() + QStringLiteral("/big"), bigAlpha);
        QVERIFY(!archive.empty());
        m_server->Server().InjectFault(Served(kAlphaFile), StandInFault::Raw(200, archive));
        // About four seconds for Alpha's package.
        m_server->Server().SetFileSendRate(512 * 1024);
        m_server->Server().ClearRequestLog();
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(RowStatus(kAlphaRow) == LookupText("downloading") && DownloadFileSize() > 0,
                                 30000);
        ClickAction();
        QCOMPARE(m_page->State(), int(CExpertPage::PausedByUser));
        QCOMPARE(RowStatus(kAlphaRow), LookupText("stopin"));
        // What was under way when the pause came may still land; then nothing more.
        QTest::qWait(300);
        const qint64 held = DownloadFileSize();
        QTest::qWait(1500);
        QCOMPARE(DownloadFileSize(), held);
        QVERIFY(held > 0 && held < qint64(archive.size()));

        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 60000);
        m_server->Server().SetFileSendRate(0);
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        QCOMPARE(m_server->Server().QueriesFor(Served(kAlphaFile)).size(), size_t(1));
        QCOMPARE(FilesDiffering(m_card, bigAlpha), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The card is taken out while the update is paused, and an empty card is put in at the same place: going
    // on, the page says another card was found, and the rows done on the first card are done again on this
    // one. Every row then tells the truth of the card in the reader.
    void cardSwappedWhilePaused() {
        Files bigBeta = m_packages->beta;
        bigBeta.insert(QStringLiteral("CarDB/BETA/V2.0/big.bin"), NoiseBytes(2 << 20, 9));
        const std::string archive = SevenZipPackage(TestRootFolder() + QStringLiteral("/bigbeta"), bigBeta);
        QVERIFY(!archive.empty());
        m_server->Server().InjectFault(Served(kBetaFile), StandInFault::Raw(200, archive));
        // About four seconds for Beta's package; the launcher and Alpha are on the card long before.
        m_server->Server().SetFileSendRate(512 * 1024);
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(RowStatus(kAlphaRow) == LookupText("upgragecomplete") &&
                                     RowStatus(kBetaRow) == LookupText("downloading"),
                                 30000);
        ClickAction();
        QCOMPARE(m_page->State(), int(CExpertPage::PausedByUser));
        const QString firstCard = m_card + QStringLiteral(".first");
        QDir(firstCard).removeRecursively();
        QVERIFY(QDir().rename(m_card, firstCard));
        QVERIFY(QDir().mkpath(m_card));
        m_server->Server().SetFileSendRate(0);
        CStatusLineWatcher statusLine(m_page);
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        QVERIFY2(statusLine.seen.filter(LookupText("cardchanged")).size() == 1,
                 qPrintable(statusLine.seen.join(QLatin1Char('\n'))));
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        for (const int row : {kLauncherRow, kAlphaRow, kBetaRow})
            QCOMPARE(RowStatus(row), LookupText("upgragecomplete"));
        Files expected = m_packages->launcher;
        expected.insert(m_packages->alpha);
        expected.insert(bigBeta);
        QCOMPARE(FilesDiffering(m_card, expected), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The bar follows the bytes of the whole update, on a line slow enough for the rows to overlap: it never
    // goes back, stands at 99 when the last ticked row has ended (the unticked row counts for nothing) and
    // full only at the end, which then returns the page to idle and empties it.
    void barOnlyMovesForward() {
        m_server->Server().SetFileSendRate(64 * 1024);
        QSignalSpy bar(m_page->ProgressBar(), &QProgressBar::valueChanged);
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        QList<int> values;
        QString shown;
        for (const QList<QVariant>& change : std::as_const(bar)) {
            values << change.at(0).toInt();
            shown += QString::number(values.last()) + QLatin1Char(' ');
        }
        QVERIFY2(values.size() > 4 && values.takeLast() == 0 && values.takeLast() == 100, qPrintable(shown));
        QVERIFY2(values.last() == 99 && std::is_sorted(values.cbegin(), values.cend()), qPrintable(shown));
    }

    // The card goes away while the server is asked for a package. The page says so and waits; the user puts
    // the card back and goes on.
    void cardRemovedDuringUpdate_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("waitingRow");
        QTest::addColumn<QString>("finalMessage");
        QTest::newRow("at the common package")
            << QByteArray(kLauncherFile) << kAlphaRow << LookupText("pleaseretry");
        QTest::newRow("at the second brand")
            << QByteArray(kBetaFile) << kBetaRow << LookupText("updatetaskcomplete");
    }

    void cardRemovedDuringUpdate() {
        QFETCH(QByteArray, package);
        QFETCH(int, waitingRow);
        QFETCH(QString, finalMessage);
        m_server->Server().SetRequestHook(RemoveCardWhenAsked(package.constData(), m_card));
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_COMPARE(m_page->State(), int(CExpertPage::PausedForRoom));
        QTRY_COMPARE(answerer.texts, QStringList{LookupText("sdpathnotvalid")});
        QCOMPARE(RowStatus(waitingRow), LookupText("stopin"));
        // Nothing is written where the card was.
        QVERIFY(!QFileInfo::exists(m_card));
        // Going on without the card is refused.
        ClickAction();
        QCOMPARE(answerer.texts.last(), LookupText("sdpathnotvalid"));
        QCOMPARE(m_page->State(), int(CExpertPage::PausedForRoom));

        QVERIFY(QDir().mkpath(m_card));
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        QCOMPARE(answerer.texts.last(), finalMessage);
        QCOMPARE(RowStatus(waitingRow), LookupText("upgragecomplete"));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        VerifyNextUpdateCompletes(answerer);
    }

    // The card fills up while Alpha's package is copied onto it: a small tmpfs where one can be mounted,
    // else writes to the card's Alpha folder that fail as on a full card.
    void cardFillsUp() {
        std::unique_ptr<CCardMount> mount;
        mount = std::make_unique<CCardMount>(m_card, QStringLiteral("size=128k,mode=0755"));
        if (mount->Mounted()) {
            qInfo("The card is a tmpfs of 128 KiB");
        } else {
            qInfo(
                "No tmpfs could be mounted (%s): writes below the card's Alpha folder fail as on a full card",
                qPrintable(mount->Error()));
            g_fullFolder = m_card + QStringLiteral("/CarDB/ALPHA");
            SetFileOperationsForTesting(nullptr, &OpenOnFullCard);
        }
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY_WITH_TIMEOUT(IsAtRest(), 30000);
        // The final message says that the card is full, and which file could not be written, once.
        const QString problem = ProblemOfRetryMessage(answerer, "updatecardfull");
        QVERIFY2(problem.startsWith(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/")), qPrintable(problem));
        QCOMPARE(RowStatus(kAlphaRow), LookupText("installfail"));
        QCOMPARE(RowStatus(kLauncherRow), LookupText("upgragecomplete"));
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/db/part1.bin")));
        QCOMPARE(LeftoverTempFiles(), QStringList());

        // Room made: what the failed copy left of Alpha does not pass for an installed version, and the next
        // update completes the card.
        if (mount->Mounted()) {
            QVERIFY(mount->Remount(QStringLiteral("size=4m")));
        } else {
            g_fullFolder.clear();
            SetFileOperationsForTesting(nullptr, nullptr);
        }
        QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
        QTRY_VERIFY(IsAtRest());
        QVERIFY(m_page->Grid()->IsTicked(kAlphaRow));
        VerifyNextUpdateCompletes(answerer);
        delete m_window;
        m_window = nullptr;
        mount.reset();
    }
};

ZELKA_GUI_TEST_MAIN(TestFaultsExpertPage)
#include "test_faults_expert_page.moc"
