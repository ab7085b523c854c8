#include <QApplication>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_manifest.h"
#include "engine/task_link.h"
#include "install/file_operations.h"
#include "platform/task_control.h"
#include "ui/item_grid.h"
#include "ui/location_dialog.h"
#include "ui/main_window.h"
#include "ui/status_colours.h"
#include "ui/status_line.h"
#include "ui/version_manage_page.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>
#include <thread>

namespace {

// A brand given langId "1031" is listed in a scan for that language and missing from one for 1033.
// Tests that leave it empty find the brand in a scan for 1033.
FixtureBrand Brand(const char* name, const char* path, const char* langId = "") {
    return {name, path, {{"V9.0", "2024-01-01", "package", {}}}, langId};
}

// What the page showed right after it handled one report of a worker.
struct CSeenReport {
    int message = 0;
    int wParam = 0;
    // The signal passes a number here, so the text of a status report can only be seen in the
    // status field below.
    int lParam = 0;
    // The bar's own value in percent, while wParam has the raw count: with two rows, a wParam of 1
    // goes with a bar at 50.
    int bar = 0;
    bool barShown = false;
    QString status;
    bool navigationAllowed = false;
};

// Holds the deletion of the second brand's files until the task is asked to stop: the page's reports do not
// hold the task, so the deletion would otherwise be done before the page had shown its second row.
bool HoldBetaUntilStop(const QString& path) {
    if (path.contains(QStringLiteral("/BETA/"))) {
        for (int waited = 0; waited < 3000 && !TaskControlOfThisThread().StopRequested(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return RemoveFileOnDisk(path);
}

} // namespace

class TestVersionPage : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;
    CVersionPage* m_page = nullptr;
    QString m_card;
    // Grows with each report from init() on. Tests clear it right before the click whose reports
    // they want to examine.
    QVector<CSeenReport> m_seen;

    QString CardPath(const QString& relative) const { return m_card + QStringLiteral("/CarDB/") + relative; }
    // The marker makes the version count as installed. The file below db shows later whether a
    // version was left whole, which the folder alone would not prove.
    void InstallVersions(const QString& brandPath, const QStringList& versions) {
        for (const QString& version : versions) {
            WriteTestFile(CardPath(brandPath + QLatin1Char('/') + version + QStringLiteral("/data.EN")), "m");
            WriteTestFile(CardPath(brandPath + QLatin1Char('/') + version + QStringLiteral("/db/a.bin")),
                          "a");
        }
    }
    bool OnCard(const QString& relative) const { return QFileInfo::exists(CardPath(relative)); }
    QString Status() const { return m_page->StatusLine()->PlainText(); }
    // Asks for both because the end of the task and the release of the controls are separate
    // events. Only when both have come has the page settled.
    bool ScanIsOver() const { return !m_page->HasRunningTask() && m_page->RefreshButton()->isEnabled(); }

    void ShowThePage() {
        m_window->ShowPage(CMainWindow::kVersionsPage);
        QTRY_VERIFY(m_page->PageState() != CVersionPage::NeverStarted);
        QTRY_VERIFY(ScanIsOver());
    }
    void ClickHeader(int column) {
        QHeaderView* header = m_page->Grid()->horizontalHeader();
        const QPoint inside(header->sectionViewportPosition(column) + 30, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inside);
    }
    QList<bool> Ticks() const {
        QList<bool> ticks;
        for (int row = 0; row < m_page->Grid()->rowCount(); ++row)
            ticks << m_page->Grid()->IsTicked(row);
        return ticks;
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        // Fixes the texts to English and decides which language the page starts with and returns
        // to on refresh.
        g_uiLang = QStringLiteral("en");
        m_card = TestRootFolder() + QStringLiteral("/card");
    }

    void init() {
        m_session = CSession();
        m_session.token = QStringLiteral("tok-mechanic");
        m_session.selectedSn = QStringLiteral("A1");
        m_session.packageLang = QStringLiteral("EN");
        m_session.languages = {{QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")},
                               {QStringLiteral("1031"), QStringLiteral("DE"), QStringLiteral("Deutsch")}};
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card + QStringLiteral("/CarDB")));
        m_session.cardRoot = m_card;
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_page = qobject_cast<CVersionPage*>(m_window->Page(CMainWindow::kVersionsPage));
        QVERIFY(m_page);
        m_seen.clear();
        connect(m_page, &CVersionPage::ReportHandled, this, [this](int message, int wParam, int lParam) {
            m_seen.append({message, wParam, lParam, m_page->ProgressBar()->value(),
                           m_page->ProgressBar()->isVisible(), Status(), m_window->IsNavigationAllowed()});
        });
    }

    void cleanup() {
        SetFileOperationsForTesting(nullptr, nullptr);
        delete m_window;
        m_window = nullptr;
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void cardLocationIsAskedForUntilGiven() {
        CServerFixture server;
        QVERIFY(server.Started());
        m_session.cardRoot.clear();
        {
            CLocationAnswerer cancel;
            m_window->ShowPage(CMainWindow::kVersionsPage);
            QTRY_COMPARE(cancel.asked, 1);
            QTRY_COMPARE(Status(), QStringLiteral("Status Not set SD path"));
            QCOMPARE(m_page->PageState(), int(CVersionPage::NeverStarted));
            QVERIFY(m_page->RefreshButton()->isEnabled());
            QVERIFY(!m_page->ActionButton()->isEnabled());
            QVERIFY(!m_page->LanguageBox()->isEnabled());
            QVERIFY(!m_page->HasRunningTask());

            // Showing the page again asks again.
            m_window->ShowPage(CMainWindow::kAccountPage);
            m_window->ShowPage(CMainWindow::kVersionsPage);
            QTRY_COMPARE(cancel.asked, 2);
        }
        QVERIFY(server.Queries("/autodown/listinfo").isEmpty());

        // A card root chosen in the dialog is taken, and the scan runs for it.
        const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
        WriteTestFile(settings, "[SERVER]\nhttp=" + server.BaseUrl().toUtf8() +
                                    "\n[CARD]\nextraRoots=" + m_card.toUtf8() + "\n");
        SetSettingsFilePathForTesting(settings);
        CMessageBoxAnswerer boxes;
        CLocationAnswerer choose(m_card);
        QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
        QCOMPARE(choose.asked, 1);
        QCOMPARE(m_session.cardRoot, m_card);
        QTRY_VERIFY(ScanIsOver());
        QCOMPARE(server.Queries("/autodown/listinfo").size(), 1);
    }

    void cardWithOneVersionPerBrand() {
        InstallVersions(QStringLiteral("ALPHA"), {QStringLiteral("V1.0")});
        InstallVersions(QStringLiteral("BETA"), {QStringLiteral("V2.0")});
        CServerFixture server;
        QVERIFY(server.Started());
        CMessageBoxAnswerer boxes;
        ShowThePage();
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral(
                                      "There's just one and only version for each brand in this SD card.")});
        QCOMPARE(m_page->Grid()->rowCount(), 0);
        QCOMPARE(Status(), QStringLiteral("Status Ready"));
        QCOMPARE(m_page->PageState(), int(CVersionPage::Idle));
        QVERIFY(!m_page->ProgressBar()->isVisible());
        const QList<QWidget*> controls{m_page->ActionButton(), m_page->LanguageBox(), m_page->Grid()};
        for (QWidget* control : controls)
            QVERIFY(control->isEnabled());
        QVERIFY(m_window->IsNavigationAllowed());
        // The scan held the navigation while it ran.
        QVERIFY(!m_seen.isEmpty());
        QCOMPARE(m_seen.first().message, int(MM_BUSY));
        QVERIFY(!m_seen.first().navigationAllowed);
        QCOMPARE(server.Queries("/autodown/listinfo"),
                 QStringList{QStringLiteral("token=tok-mechanic&sns=A1&langId=1033&region=2")});

        // With nothing listed, the delete button does nothing.
        m_seen.clear();
        QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
        QCOMPARE(m_page->PageState(), int(CVersionPage::Idle));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Delete selected version"));
        QVERIFY(m_page->RefreshButton()->isEnabled());
        QVERIFY(!m_page->HasRunningTask());
        QCOMPARE(Status(), QStringLiteral("Status Ready"));
        QVERIFY(m_seen.isEmpty());
    }

    void scanFailuresReturnThePageToIdle_data() {
        QTest::addColumn<int>("fault"); // 0: server gone, 1: refused
        QTest::addColumn<QString>("status");
        QTest::newRow("server unreachable") << 0 << QStringLiteral("Status Content error:2");
        QTest::newRow("refused") << 1 << QStringLiteral("Status Web access failed.");
    }
    void scanFailuresReturnThePageToIdle() {
        QFETCH(int, fault);
        QFETCH(QString, status);
        // Two versions would put a row into the grid if the scan worked, so the empty grid further
        // down is the result of the fault.
        InstallVersions(QStringLiteral("ALPHA"), {QStringLiteral("V1"), QStringLiteral("V2")});
        CServerFixture server;
        QVERIFY(server.Started());
        if (fault == 0)
            server.Stop();
        else
            server.Server().InjectFault("/autodown/listinfo", StandInFault::Code(4001));
        // Returns after a failed scan too, since a failure also takes the page out of its never
        // started state and frees the refresh button.
        ShowThePage();
        QCOMPARE(Status(), status);
        QCOMPARE(m_page->Grid()->rowCount(), 0);
        // The delete button is enabled although the grid is empty. Clicking it then has no effect,
        // as the test with one version per brand shows.
        QVERIFY(m_page->ActionButton()->isEnabled());
        QVERIFY(m_page->LanguageBox()->isEnabled());
        QVERIFY(!m_page->ProgressBar()->isVisible());
        QVERIFY(m_window->IsNavigationAllowed());
    }

    // The window may go while versions are being deleted: the deletion stops before its next brand and
    // nothing waits for a page that is gone.
    void closingWhileDeletingEndsTheTask() {
        for (const char* path : {"ALPHA", "BETA", "GAMMA"})
            InstallVersions(QString::fromUtf8(path), {QStringLiteral("V1"), QStringLiteral("V2")});
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {Brand("Alpha", "ALPHA"), Brand("Beta", "BETA"), Brand("Gamma", "GAMMA")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        ShowThePage();
        connect(m_page, &CVersionPage::ReportHandled, this, [this](int message, int wParam, int lParam) {
            if (message == PM_STATUS && wParam == kRowDeleted && lParam == 1)
                QTimer::singleShot(0, this, [this] {
                    delete m_window;
                    m_window = nullptr;
                });
        });
        SetFileOperationsForTesting(&HoldBetaUntilStop, nullptr);
        QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_window);
        QVERIFY(!OnCard(QStringLiteral("ALPHA/V1")));
        QVERIFY(OnCard(QStringLiteral("GAMMA/V1/db/a.bin")));
        QCOMPARE(server.Queries("/autodown/listinfo").size(), 1);
    }

    void versionsAreOfferedNewestFirstWithTheOldestChosen() {
        InstallVersions(QStringLiteral("ALPHA"),
                        {QStringLiteral("V1.10"), QStringLiteral("V1.2"), QStringLiteral("V2.00")});
        InstallVersions(QStringLiteral("BETA"), {QStringLiteral("V2.0")});
        CServerFixture server;
        QVERIFY(server.Started());
        ShowThePage();
        CItemGrid* grid = m_page->Grid();
        // Only Alpha is listed. Beta has one version, and a brand's last version is not offered
        // for deletion.
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->CellText(0, 1), QStringLiteral("Alpha"));
        QCOMPARE(grid->CellText(0, 2), QStringLiteral("ALPHA"));
        // Versions are ordered as decimals, so V1.10 counts as 1.1 and comes after V1.2. Being the
        // last choice it is the oldest, and therefore the one chosen at first.
        QCOMPARE(grid->Choices(0),
                 (QStringList{QStringLiteral("V2.00"), QStringLiteral("V1.2"), QStringLiteral("V1.10")}));
        QCOMPARE(grid->ChosenText(0), QStringLiteral("V1.10"));
        QVERIFY(grid->IsTicked(0));
        QCOMPARE(grid->CellText(0, 4), QString());
        // Starts at 1 because column 0 holds the tick box.
        for (int column = 1; column <= 4; ++column)
            QCOMPARE(grid->CellColour(0, column), kStatusWaitingColour);
        QCOMPARE(grid->horizontalHeaderItem(3)->text(), QStringLiteral("Local ver."));
        // The page's design scaled to the main window's page area.
        QCOMPARE(grid->geometry(), QRect(0, 103, 1191, 386));
        QCOMPARE(Status(), QStringLiteral("Status Ready"));
    }

    // A version that no longer matches its manifest is named in its brand's status cell.
    void damagedVersionIsMarked() {
        InstallVersions(QStringLiteral("ALPHA"), {QStringLiteral("V1"), QStringLiteral("V2")});
        QVERIFY(StageVersionManifest(m_card, m_card, QStringLiteral("Alpha"), QStringLiteral("ALPHA"),
                                     QStringLiteral("V2")));
        QVERIFY(QFile::remove(CardPath(QStringLiteral("ALPHA/V2/db/a.bin"))));
        CServerFixture server;
        QVERIFY(server.Started());
        ShowThePage();
        CItemGrid* grid = m_page->Grid();
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->CellText(0, 4), LookupText("versiondamaged").arg(QStringLiteral("V2")));
        QCOMPARE(grid->CellColour(0, 4), kStatusFailedColour);
    }

    void deletionRemovesTheChosenVersionsAndScansAgain() {
        InstallVersions(QStringLiteral("ALPHA"), {QStringLiteral("V1"), QStringLiteral("V2")});
        InstallVersions(QStringLiteral("BETA"),
                        {QStringLiteral("V1"), QStringLiteral("V2"), QStringLiteral("V3")});
        InstallVersions(QStringLiteral("GAMMA"), {QStringLiteral("V1")});
        WriteTestFile(CardPath(QStringLiteral("ALPHA/readme.txt")), "keep");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {Brand("Alpha", "ALPHA"), Brand("Beta", "BETA"), Brand("Gamma", "GAMMA")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        ShowThePage();
        QCOMPARE(m_page->Grid()->rowCount(), 2);
        m_page->Grid()->SetChosenText(1, QStringLiteral("V2"));

        QSignalSpy bar(m_page->ProgressBar(), &QProgressBar::valueChanged);
        m_seen.clear();
        QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
        QCOMPARE(m_page->PageState(), int(CVersionPage::Deleting));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Stop"));
        QVERIFY(m_page->ActionButton()->isEnabled());
        QVERIFY(!m_page->RefreshButton()->isEnabled());
        QVERIFY(!m_page->LanguageBox()->isEnabled());
        QTRY_COMPARE(server.Queries("/autodown/listinfo").size(), 2);
        QTRY_VERIFY(ScanIsOver());

        // The deletion's reports, up to its last progress (the fresh scan it starts reports alongside).
        QVector<CSeenReport> deletion;
        for (const CSeenReport& seen : m_seen) {
            deletion << seen;
            if (seen.message == PM_PROGRESS && seen.wParam == 2)
                break;
        }
        QCOMPARE(deletion.size(), 8);
        for (const CSeenReport& seen : deletion)
            QVERIFY(seen.navigationAllowed);
        QCOMPARE(deletion[2].message, int(PM_PROGRESS));
        QCOMPARE(deletion[2].bar, 0);
        QVERIFY(deletion[2].barShown);
        // A report that only positions the bar leaves the status line as it was.
        QCOMPARE(deletion[2].status, deletion[1].status);
        QCOMPARE(deletion[5].wParam, 1);
        QCOMPARE(deletion[5].bar, 50);
        QCOMPARE(deletion[5].status, QStringLiteral("Status Percentage:50%"));
        QCOMPARE(deletion[6].status, QStringLiteral("Status Finished"));
        QCOMPARE(deletion[7].wParam, 2);
        QCOMPARE(deletion[7].status, QStringLiteral("Status Percentage:100%"));
        // The bar reached 100 and went back to 0 before the fresh scan moved it.
        QVERIFY(bar.size() >= 3);
        QCOMPARE((QList<int>{bar[0][0].toInt(), bar[1][0].toInt(), bar[2][0].toInt()}),
                 (QList<int>{50, 100, 0}));

        // The fresh scan holds the navigation until its end, whatever order the deletion's own end came in.
        const auto scanReports = m_seen.mid(deletion.size());
        QVERIFY(std::any_of(scanReports.begin(), scanReports.end(),
                            [](const CSeenReport& seen) { return seen.message == PM_ADD_BRAND; }));
        for (const CSeenReport& seen : scanReports) {
            if (seen.message == PM_ADD_BRAND)
                QVERIFY(!seen.navigationAllowed);
        }

        // Exactly the chosen folders are gone.
        QVERIFY(!OnCard(QStringLiteral("ALPHA/V1")));
        QVERIFY(OnCard(QStringLiteral("ALPHA/V2/db/a.bin")));
        QVERIFY(OnCard(QStringLiteral("ALPHA/readme.txt")));
        QVERIFY(OnCard(QStringLiteral("BETA/V1/db/a.bin")));
        QVERIFY(!OnCard(QStringLiteral("BETA/V2")));
        QVERIFY(OnCard(QStringLiteral("BETA/V3/db/a.bin")));
        QVERIFY(OnCard(QStringLiteral("GAMMA/V1/db/a.bin")));

        // The fresh scan lists what is left, and the page is idle again.
        QCOMPARE(m_page->Grid()->rowCount(), 1);
        QCOMPARE(m_page->Grid()->CellText(0, 1), QStringLiteral("Beta"));
        QCOMPARE(m_page->PageState(), int(CVersionPage::Idle));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Delete selected version"));
        QVERIFY(m_page->ActionButton()->isEnabled());
        QVERIFY(m_window->IsNavigationAllowed());
    }

    void stopEndsTheDeletionAfterItsCurrentBrand() {
        for (const char* path : {"ALPHA", "BETA", "GAMMA"})
            InstallVersions(QString::fromUtf8(path), {QStringLiteral("V1"), QStringLiteral("V2")});
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {Brand("Alpha", "ALPHA"), Brand("Beta", "BETA"), Brand("Gamma", "GAMMA")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        ShowThePage();
        QCOMPARE(m_page->Grid()->rowCount(), 3);

        // Stop while the second brand is being deleted; what the page shows right after.
        CSeenReport afterStop;
        bool buttonsAfterStop[3] = {true, true, true};
        connect(m_page, &CVersionPage::ReportHandled, this, [&](int message, int wParam, int lParam) {
            if (message != PM_STATUS || wParam != kRowDeleting || lParam != 2)
                return;
            QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
            afterStop = {message,
                         wParam,
                         lParam,
                         0,
                         m_page->ProgressBar()->isVisible(),
                         Status(),
                         m_window->IsNavigationAllowed()};
            buttonsAfterStop[0] = m_page->ActionButton()->isEnabled();
            buttonsAfterStop[1] = m_page->RefreshButton()->isEnabled();
            buttonsAfterStop[2] = m_page->LanguageBox()->isEnabled();
        });
        m_seen.clear();
        SetFileOperationsForTesting(&HoldBetaUntilStop, nullptr);
        QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
        QTRY_COMPARE(server.Queries("/autodown/listinfo").size(), 2);
        QTRY_VERIFY(ScanIsOver());

        QCOMPARE(afterStop.status, QStringLiteral("Status The task is forcibly terminated"));
        QVERIFY(!afterStop.barShown);
        QVERIFY(afterStop.navigationAllowed);
        QCOMPARE(buttonsAfterStop[0] || buttonsAfterStop[1] || buttonsAfterStop[2], false);
        // The brand under way is finished, the next one is left alone, and the end is as usual.
        QVERIFY(!OnCard(QStringLiteral("ALPHA/V1")));
        QVERIFY(!OnCard(QStringLiteral("BETA/V1")));
        QVERIFY(OnCard(QStringLiteral("GAMMA/V1/db/a.bin")));
        QVERIFY(std::any_of(m_seen.begin(), m_seen.end(), [](const CSeenReport& seen) {
            return seen.status == QStringLiteral("Status Finished");
        }));
        QCOMPARE(m_page->Grid()->rowCount(), 1);
        QCOMPARE(m_page->Grid()->CellText(0, 1), QStringLiteral("Gamma"));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Delete selected version"));
        QVERIFY(m_page->ActionButton()->isEnabled());
        QVERIFY(m_window->IsNavigationAllowed());
    }

    void headerBoxTicksAndUnticksEveryRow() {
        for (const char* path : {"ALPHA", "BETA"})
            InstallVersions(QString::fromUtf8(path), {QStringLiteral("V1"), QStringLiteral("V2")});
        CServerFixture server;
        QVERIFY(server.Started());
        ShowThePage();
        CItemGrid* grid = m_page->Grid();
        QCOMPARE(Ticks(), (QList<bool>{true, true}));
        // One row is unticked by hand first, so the header click has something to change and must
        // set all rows to one state, not flip each of them.
        grid->SetTicked(0, false);

        ClickHeader(0);
        QVERIFY(grid->IsHeaderTicked());
        QCOMPARE(Ticks(), (QList<bool>{true, true}));
        ClickHeader(0);
        QVERIFY(!grid->IsHeaderTicked());
        QCOMPARE(Ticks(), (QList<bool>{false, false}));

        // A row's own box and the other header cells leave the rest alone.
        grid->setCurrentCell(1, 0);
        // The space key flips the box of the current cell's row. Row 1 becomes ticked, and the
        // header stays unticked because it does not follow single rows here.
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(Ticks(), (QList<bool>{false, true}));
        QVERIFY(!grid->IsHeaderTicked());
        ClickHeader(2);
        QCOMPARE(Ticks(), (QList<bool>{false, true}));
        // A click on another header cell does not sort either: Alpha is still the first row.
        QCOMPARE(grid->CellText(0, 1), QStringLiteral("Alpha"));
    }

    void languageChoiceListsForItAndRefreshReturnsToTheUiLanguage() {
        InstallVersions(QStringLiteral("ALPHA"), {QStringLiteral("V1"), QStringLiteral("V2")});
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        // Alpha has two versions on the card but is offered only for 1031, so the English scan
        // lists nothing and the German one lists Alpha.
        catalogue.brands = {Brand("Alpha", "ALPHA", "1031"), Brand("Beta", "BETA")};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        CMessageBoxAnswerer boxes;
        ShowThePage();
        QComboBox* box = m_page->LanguageBox();
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("Deutsch"));
        QCOMPARE(box->currentText(), QStringLiteral("English"));
        QCOMPARE(m_page->Grid()->rowCount(), 0);

        // Key presses choose the language as a user would. English is the lower of the two
        // entries, so one step up reaches Deutsch.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(m_page->PageLanguage(), QStringLiteral("1031"));
        // The choice alone starts a new scan; no click on refresh is needed.
        QTRY_COMPARE(server.Queries("/autodown/listinfo").size(), 2);
        QTRY_VERIFY(ScanIsOver());
        QCOMPARE(m_page->Grid()->rowCount(), 1);

        QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
        QTRY_COMPARE(server.Queries("/autodown/listinfo").size(), 3);
        QTRY_VERIFY(ScanIsOver());
        // Refresh does not repeat the scan for the chosen language: it puts the box back to
        // English and scans for that.
        QCOMPARE(box->currentText(), QStringLiteral("English"));
        QCOMPARE(m_page->PageLanguage(), QStringLiteral("1033"));
        QCOMPARE(m_page->Grid()->rowCount(), 0);
        const QStringList queries = server.Queries("/autodown/listinfo");
        // Index 0 is the scan made when the page was first shown, index 1 the one for the chosen
        // language and index 2 the refresh.
        QVERIFY(queries[1].contains(QStringLiteral("langId=1031")));
        QVERIFY(queries[2].contains(QStringLiteral("langId=1033")));
        // The first and third scans list no brand and each bring up the message about single
        // versions. The second lists Alpha and brings up none.
        QCOMPARE(boxes.texts.size(), 2);
    }
};

ZELKA_GUI_TEST_MAIN(TestVersionPage)
#include "test_version_page.moc"
