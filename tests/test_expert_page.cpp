#include <QApplication>

#include "gui_test_support.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "package_writer.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/download_meter.h"
#include "engine/package_cache.h"
#include "engine/update_task.h"
#include "install/folder_operations.h"
#include "ui/combo_completion.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/status_colours.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <memory>

namespace {

// Alpha's staged tree: the CarDB part of its package, the marker and the part.
constexpr uint64_t kAlphaStagedBytes = 6 + 1000;

// The card's free space. Plenty, unless the test asks for a shortage: then, after the update's start has
// checked its room, one byte less than the update needs for Alpha, until the test makes room.
std::atomic<bool> g_roomShort{false};
// Counts the queries made while room is short; atomic like its neighbours, because the update's
// worker may ask while the test thread changes them.
std::atomic<int> g_queriesSinceShort{0};
// One tebibyte by default; a test may lower it for a shortage that is there from the start.
std::atomic<uint64_t> g_freeBytes{uint64_t(1) << 40};

// The post-increment lets the first query after MakeRoomShortAfterTheStart() see 0 and fall
// through to g_freeBytes; from the second on, the answer is one byte short of 1006 plus the
// margin. While g_roomShort is false the counter does not move.
uint64_t TestFreeSpace(const QString&) {
    if (g_roomShort && g_queriesSinceShort++ > 0)
        return kAlphaStagedBytes + kSpaceMarginBytes - 1;
    return g_freeBytes;
}

// The counter is reset before the flag is raised. The other way round, a query in between could
// still see an old count and be told of the shortage at the start, where the update would be
// refused instead of paused.
void MakeRoomShortAfterTheStart() {
    g_queriesSinceShort = 0;
    g_roomShort = true;
}

// The download path of the launcher, fixed here so that a test can aim a fault at exactly this
// file.
const char kLauncherFile[] = "pkg/launcher.bin";
// Far larger than the 1024 bytes after which one test stalls the download, so that the download is
// surely unfinished then.
const QByteArray kLauncherBytes(100000, 'l');

// References, not copies: binding them reads no colour, so it does not matter whether the colours
// are initialised before or after this file's own globals.
const QColor& kRed = kStatusFailedColour;
const QColor& kGreen = kStatusDoneColour;
const QColor& kBlack = kStatusWorkingColour;
const QColor& kGrey = kStatusWaitingColour;

} // namespace

class TestExpertPage : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;
    CExpertPage* m_page = nullptr;
    QString m_card;
    QString m_settings;
    // The bytes of the two brand packages, packed once in initTestCase() and reused by each
    // catalogue.
    std::string m_alpha;
    std::string m_beta;

    // The small catalogue with packages that install: Launcher (a plain package), Alpha V1.1, Beta V2.0.
    CCatalogueFixture Installable() const {
        // The indices rely on the order in Small(): packages[0] is Launcher, brands[0].versions[1]
        // is Alpha V1.1 and brands[1].versions[0] is Beta V2.0. Whatever is not replaced keeps the
        // bytes of the small catalogue.
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.packages[0].versions[0].bytes =
            MultiFilePackageBytes({{"launcher.bin", kLauncherBytes, {}}}).toStdString();
        catalogue.packages[0].versions[0].path = kLauncherFile;
        catalogue.brands[0].versions[1].bytes = m_alpha;
        catalogue.brands[1].versions[0].bytes = m_beta;
        return catalogue;
    }

    // Two common packages and three brands, with names to search.
    static CCatalogueFixture FiveEntries() {
        // The list shows packages first and then brands, each in the order given here. BEN is
        // found in three of the five names, at the start of two and inside one, and in different
        // letter cases.
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.packages = {{"BenchTool", 11, {{"V1.0", "2022-01-01", "bench", {}}}},
                              {"Launcher", 7, {{"V3.0", "2022-01-01", "launcher", {}}}}};
        catalogue.brands = {{"Alpha", "ALPHA", {{"V1.0", "2020-01-02", "alpha", {}}}, {}},
                            {"MERCEDES-BENZ", "BENZ", {{"V4.0", "2023-01-02", "benz", {}}}, {}},
                            {"Bentley", "BENTLEY", {{"V2.0", "2021-01-02", "bentley", {}}}, {}}};
        return catalogue;
    }

    // Starts the server and points the program at it; the test's card counts as a card root.
    std::unique_ptr<CServerFixture> StartServer(const CCatalogueFixture& catalogue) {
        auto server = std::make_unique<CServerFixture>(catalogue);
        if (!server->Started())
            return nullptr;
        WriteTestFile(m_settings, "[SERVER]\nhttp=" + server->BaseUrl().toUtf8() +
                                      "\n[CARD]\nextraRoots=" + m_card.toUtf8() + "\n");
        SetSettingsFilePathForTesting(m_settings);
        return server;
    }

    void ShowThePage() {
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kExpertButton), Qt::LeftButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
    }
    // Idle with no worker left and the navigation free.
    bool IsAtRest() const {
        return m_page->State() == CExpertPage::Idle && !m_page->IsWorkerRunning() &&
               m_window->IsNavigationAllowed() && m_page->RefreshButton()->isEnabled();
    }
    void ShowThePageLoaded() {
        ShowThePage();
        QTRY_VERIFY(IsAtRest());
    }
    void ClickHeader(int column) {
        QHeaderView* header = m_page->Grid()->horizontalHeader();
        const QPoint inside(header->sectionViewportPosition(column) + 30, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inside);
    }
    void ClickAction() { QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton); }

    // Starts an update of Alpha alone on a card that lacks room for it, and waits for the pause that
    // follows and its one message.
    void UpdateAlphaIntoARoomPause(CMessageBoxAnswerer& answerer) {
        ShowThePageLoaded();
        m_page->Grid()->SetAllTicked(false);
        m_page->Grid()->SetTicked(2, true);
        MakeRoomShortAfterTheStart();
        ClickAction();
        QTRY_COMPARE(m_page->State(), int(CExpertPage::PausedForRoom));
        QTRY_COMPARE(answerer.texts.size(), 1);
    }

    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < m_page->Grid()->rowCount(); ++row)
            texts << m_page->Grid()->CellText(row, column);
        return texts;
    }
    QList<bool> Ticks() const {
        QList<bool> ticks;
        for (int row = 0; row < m_page->Grid()->rowCount(); ++row)
            ticks << m_page->Grid()->IsTicked(row);
        return ticks;
    }
    QString RowStatus(int row) const { return m_page->Grid()->CellText(row, CExpertPage::StatusColumn); }
    QColor RowColour(int row) const { return m_page->Grid()->CellColour(row, CExpertPage::StatusColumn); }
    // The controls that start or steer a task, and whether each is enabled.
    QList<bool> TaskControlsEnabled() const {
        return {m_page->SerialNumberBox()->isEnabled(), m_page->LanguageBox()->isEnabled(),
                m_page->SearchEdit()->isEnabled(),      m_page->SearchButton()->isEnabled(),
                m_page->CardRootEdit()->isEnabled(),    m_page->BrowseButton()->isEnabled(),
                m_page->RefreshButton()->isEnabled(),   m_page->ActionButton()->isEnabled()};
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        // Needed before SevenZipPackage() below can pack anything.
        Locate7Zip();
        g_uiLang = QStringLiteral("en");
        // Has to be the folder that SessionWithEmptyCard() uses; init() checks that the two agree.
        m_card = TestRootFolder() + QStringLiteral("/card");
        m_settings = TestRootFolder() + QStringLiteral("/program/option.ini");
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        // The marker's 6 bytes and the part's 1000 are the 1006 of kAlphaStagedBytes. Whoever
        // changes these files has to change the constant, or the shortage is no longer exactly one
        // byte.
        m_alpha =
            SevenZipPackage(work, {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                                   {QStringLiteral("CarDB/ALPHA/V1.1/db/part.bin"), QByteArray(1000, 'a')}});
        m_beta = SevenZipPackage(work, {{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"}});
        // Stops here if packing failed: after a failure in initTestCase() QtTest runs none of the
        // tests.
        QVERIFY(!m_alpha.empty() && !m_beta.empty());
        SetFreeSpaceQueryForTesting(&TestFreeSpace);
    }

    void init() {
        m_session = SessionWithEmptyCard();
        QCOMPARE(m_session.cardRoot, m_card);
        m_session.languages = {{QStringLiteral("1031"), QStringLiteral("DE"), QStringLiteral("Deutsch")},
                               {QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")}};
        g_roomShort = false;
        g_freeBytes = uint64_t(1) << 40;
        // Each case downloads its packages: a package kept from the case before would come at once.
        QVERIFY(ClearPackageCache());
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_window->OnLoggedIn(QStringLiteral("mechanic"));
        m_page = qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
        QVERIFY(m_page);
    }

    void cleanup() {
        // Deleting the window waits for its task, so the check for leftover files below sees the
        // state after the task has tidied up.
        delete m_window;
        m_window = nullptr;
        // The quit stops every task of the process; the next case starts without one.
        g_stopRequested = 0;
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void firstShowingWithoutACardAndCancel() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        m_session.cardRoot.clear();
        CLocationAnswerer cancel;
        ShowThePage();
        QCOMPARE(cancel.asked, 1);
        QCOMPARE(m_page->State(), int(CExpertPage::NotLoaded));
        // Only the browse button works.
        QCOMPARE(TaskControlsEnabled(), (QList<bool>{false, false, false, false, false, true, false, false}));
        QVERIFY(!m_page->IsWorkerRunning());
        QVERIFY(m_window->IsNavigationAllowed());
        QVERIFY(server->Queries("/autodown/getfile4member").isEmpty());
        QCOMPARE(m_page->StatusLineText(),
                 QStringLiteral("Status  Searching for the latest update information"));
        // The languages are there for later, the one of the interface chosen.
        QCOMPARE(m_page->LanguageBox()->currentText(), QStringLiteral("English"));
        QCOMPARE(m_page->LanguageId(), QStringLiteral("1033"));
    }

    void firstShowingWithTooLittleRoomStillLoads() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        g_freeBytes = uint64_t(300) << 20;
        CMessageBoxAnswerer answerer;
        ShowThePageLoaded();
        QCOMPARE(answerer.texts, QStringList{LookupText("spacenotenough")});
        QCOMPARE(server->Queries("/autodown/listinfo").size(), 1);
        QCOMPARE(Column(CExpertPage::NameColumn),
                 (QStringList{QStringLiteral("Launcher"), QStringLiteral("ecudata"), QStringLiteral("Alpha"),
                              QStringLiteral("Beta")}));
        QCOMPARE(m_page->CardRootEdit()->text(), m_card);
        QVERIFY(!m_page->CardRootEdit()->isEnabled());
        QVERIFY(!m_page->ProgressBar()->isVisible());
        QCOMPARE(m_page->StatusLineText(), QStringLiteral("Status Ready"));
    }

    // Each new row is scrolled into view as it gets its status, so a long list ends at its last row.
    void longListEndsAtItsLastRow() {
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        for (int i = 0; i < 60; ++i) {
            const std::string name = "Brand " + std::to_string(i);
            catalogue.brands.push_back(
                {name, "B" + std::to_string(i), {{"V1.0", "2020-01-02", "x", {}}}, {}});
        }
        auto server = StartServer(catalogue);
        QVERIFY(server);
        ShowThePageLoaded();
        CItemGrid* grid = m_page->Grid();
        QCOMPARE(grid->rowCount(), 64);
        const QRect last = grid->visualItemRect(grid->item(63, CExpertPage::StatusColumn));
        QVERIFY(grid->viewport()->rect().contains(last));
        QVERIFY(!grid->viewport()->rect().intersects(grid->visualItemRect(grid->item(0, 0))));
    }

    void laterShowingsStartNoRefresh_data() {
        QTest::addColumn<bool>("refreshFails");
        QTest::newRow("first refresh succeeded") << false;
        QTest::newRow("first refresh failed") << true;
    }
    void laterShowingsStartNoRefresh() {
        QFETCH(bool, refreshFails);
        auto server = StartServer(Installable());
        QVERIFY(server);
        if (refreshFails)
            server->Server().InjectFault("/autodown/listinfo", StandInFault::Code(1));
        ShowThePageLoaded();
        QCOMPARE(m_page->StatusLineText(),
                 refreshFails ? QStringLiteral("Status Web access failed.") : QStringLiteral("Status Ready"));
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kHomeButton), Qt::LeftButton);
        ShowThePage();
        QVERIFY(!m_page->IsWorkerRunning());
        QCOMPARE(server->Queries("/autodown/getfile4member").size(), 1);
        QCOMPARE(server->Queries("/autodown/listinfo").size(), 1);
    }

    // 3 brands and 2 common packages: 4 rows done is 80 %, all 5 the end of the update.
    void progressCountsTheRowsDone() {
        auto server = StartServer(FiveEntries());
        QVERIFY(server);
        ShowThePageLoaded();
        QCOMPARE(m_page->Catalogue().EntryCount(), 5);
        m_page->ProgressBar()->show();
        m_page->TaskLink().ItemsDone(4);
        QCOMPARE(m_page->ProgressBar()->value(), 80);
        QCOMPARE(m_page->StatusLineText(), QStringLiteral("Status Percentage:80%"));
        m_page->TaskLink().ItemsDone(5);
        QVERIFY(!m_page->ProgressBar()->isVisible());
        QCOMPARE(m_page->ProgressBar()->value(), 0);
        QCOMPARE(m_page->State(), int(CExpertPage::Idle));
        QCOMPARE(m_page->StatusLineText(), QStringLiteral("Status Percentage:100%"));
        QVERIFY(m_window->IsNavigationAllowed());
    }

    void rowsStartTickedWhereTheCardIsBehind() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        // Alpha's newest version is on the card already.
        WriteTestFile(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/data.EN"), "marker");
        ShowThePageLoaded();
        QCOMPARE(Column(CExpertPage::NameColumn),
                 (QStringList{QStringLiteral("Launcher"), QStringLiteral("ecudata"), QStringLiteral("Alpha"),
                              QStringLiteral("Beta")}));
        QCOMPARE(Ticks(), (QList<bool>{true, false, false, true}));
        QCOMPARE(Column(CExpertPage::PathColumn),
                 (QStringList{QString(), QString(), QStringLiteral("ALPHA"), QStringLiteral("BETA")}));
        QCOMPARE(m_page->Grid()->ChosenText(2), QStringLiteral("V1.1 | 2020-03-04"));
        QCOMPARE(m_page->Grid()->Choices(2),
                 (QStringList{QStringLiteral("V1.1 | 2020-03-04"), QStringLiteral("V1.0 | 2020-01-02")}));
        for (int column = CExpertPage::NameColumn; column <= CExpertPage::StatusColumn; ++column)
            QCOMPARE(m_page->Grid()->CellColour(3, column), kGrey);
        QCOMPARE(Column(CExpertPage::StatusColumn), QStringList(4, QString()));
    }

    void headerSortsByColumnAndSelectsAll() {
        auto server = StartServer(FiveEntries());
        QVERIFY(server);
        ShowThePageLoaded();
        // The first click sorts descending, the next ascending, in any letter case.
        ClickHeader(CExpertPage::NameColumn);
        QCOMPARE(
            Column(CExpertPage::NameColumn),
            (QStringList{QStringLiteral("MERCEDES-BENZ"), QStringLiteral("Launcher"),
                         QStringLiteral("Bentley"), QStringLiteral("BenchTool"), QStringLiteral("Alpha")}));
        ClickHeader(CExpertPage::NameColumn);
        QCOMPARE(Column(CExpertPage::NameColumn),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("BenchTool"), QStringLiteral("Bentley"),
                              QStringLiteral("Launcher"), QStringLiteral("MERCEDES-BENZ")}));

        ClickHeader(CExpertPage::TickColumn);
        QVERIFY(m_page->Grid()->IsHeaderTicked());
        QCOMPARE(Ticks(), QList<bool>(5, true));
        ClickHeader(CExpertPage::TickColumn);
        QCOMPARE(Ticks(), QList<bool>(5, false));
    }

    void searchListsMatchingNames() {
        auto server = StartServer(FiveEntries());
        QVERIFY(server);
        ShowThePageLoaded();
        m_page->SearchEdit()->setText(QStringLiteral("BEN"));
        QTest::mouseClick(m_page->SearchButton(), Qt::LeftButton);
        QCOMPARE(Column(CExpertPage::NameColumn),
                 (QStringList{QStringLiteral("BenchTool"), QStringLiteral("MERCEDES-BENZ"),
                              QStringLiteral("Bentley")}));
        QVERIFY(m_page->Grid()->isEnabled());
        m_page->SearchEdit()->clear();
        QTest::mouseClick(m_page->SearchButton(), Qt::LeftButton);
        QCOMPARE(
            Column(CExpertPage::NameColumn),
            (QStringList{QStringLiteral("BenchTool"), QStringLiteral("Launcher"), QStringLiteral("Alpha"),
                         QStringLiteral("MERCEDES-BENZ"), QStringLiteral("Bentley")}));
    }

    // The launcher's download hangs half-way: the update is running while the test pauses it, continues it,
    // tries to sort, and reads the download figures; stopping the server then ends it.
    void pauseContinueAndTheRunningUpdate() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        ShowThePageLoaded();
        server->Server().InjectFault(std::string("/files/") + kLauncherFile, StandInFault::Stall(1024));
        CMessageBoxAnswerer answerer;
        ClickAction();
        QCOMPARE(m_page->State(), int(CExpertPage::Updating));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Stop"));
        QTRY_COMPARE(RowStatus(0), QStringLiteral("Downloading"));
        QVERIFY(!m_window->IsNavigationAllowed());
        QCOMPARE(TaskControlsEnabled(), (QList<bool>{false, false, false, false, false, false, false, true}));
        // Bytes so far of the whole size; the speed and the time left follow once it moves.
        const QString soFar =
            QStringLiteral("Downloaded 1.0 KB of %1").arg(ByteCountText(kLauncherBytes.size() + 72));
        QTRY_VERIFY(m_page->DownloadLabel()->text().startsWith(soFar));

        ClickHeader(CExpertPage::NameColumn);
        QCOMPARE(Column(CExpertPage::NameColumn).first(), QStringLiteral("Launcher"));

        ClickAction();
        QCOMPARE(m_page->State(), int(CExpertPage::PausedByUser));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Continue"));
        QCOMPARE(RowStatus(0), QStringLiteral("stopped"));
        QCOMPARE(RowColour(0), kRed);
        QVERIFY(m_window->IsNavigationAllowed());
        ClickHeader(CExpertPage::NameColumn);
        QCOMPARE(Column(CExpertPage::NameColumn).first(), QStringLiteral("Launcher"));

        ClickAction();
        QCOMPARE(m_page->State(), int(CExpertPage::Updating));
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Stop"));
        QCOMPARE(RowStatus(0), QStringLiteral("Downloading"));
        QCOMPARE(RowColour(0), kBlack);
        QVERIFY(!m_window->IsNavigationAllowed());

        server->Stop();
        QTRY_VERIFY(IsAtRest());
        // The final message says that the server went away, and names it.
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(
            answerer.texts.first().startsWith(LookupText("unconnecttoservice") + QStringLiteral("\n\n")) &&
                answerer.texts.first().contains(LookupText("net_refused").section(QLatin1Char(' '), 0, 1)),
            qPrintable(answerer.texts.first()));
        QCOMPARE(RowStatus(0), QStringLiteral("Download failed"));
        QCOMPARE(RowColour(0), kRed);
        QCOMPARE(m_page->DownloadLabel()->text(), QString());
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Update selected item(s)"));
    }

    void spacePauseWaitsForRoom() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        CMessageBoxAnswerer answerer;
        UpdateAlphaIntoARoomPause(answerer);
        QCOMPARE(answerer.texts.first(), LookupText("sdspacetooless"));
        QCOMPARE(RowStatus(2), QStringLiteral("stopped"));
        QCOMPARE(RowColour(2), kRed);
        QCOMPARE(m_page->ActionButton()->text(), QStringLiteral("Continue"));
        QVERIFY(m_window->IsNavigationAllowed());
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB")));

        // Still no room: refused, and the task stays where it is.
        ClickAction();
        QCOMPARE(answerer.texts.size(), 2);
        QCOMPARE(m_page->State(), int(CExpertPage::PausedForRoom));
        QTest::qWait(50);
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB")));

        g_roomShort = false;
        ClickAction();
        QTRY_VERIFY(IsAtRest());
        QCOMPARE(answerer.texts.last(), QStringLiteral("Update completed"));
        QCOMPARE(RowStatus(2), QStringLiteral("Update completed"));
        QCOMPARE(FilesBelow(m_card), (QStringList{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"),
                                                  QStringLiteral("CarDB/ALPHA/V1.1/db/part.bin")}));
    }

    // The window closed while the update waits for room: the row fails, nothing of it reaches the card that
    // lacks room, and no further attempt starts.
    void closingTheWindowDuringTheRoomPauseCopiesNothing() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        CMessageBoxAnswerer answerer(QMessageBox::Yes);
        UpdateAlphaIntoARoomPause(answerer);
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kQuitButton), Qt::LeftButton);
        QCOMPARE(answerer.texts.last(), LookupText("douquit"));
        QVERIFY(!m_window->isVisible());
        // The window goes as it does when the program ends; its page waits for the task.
        delete m_window;
        m_window = nullptr;
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(server->Queries("/autodown/getdownloadurl").size(), 1);
    }

    void serialNumberBoxOnlyForDealers_data() {
        QTest::addColumn<int>("identity");
        QTest::newRow("dealer") << 2;
        QTest::newRow("ordinary account") << 0;
    }
    void serialNumberBoxOnlyForDealers() {
        QFETCH(int, identity);
        // Read when the page loads, so it may be set after the window was made.
        m_session.identity = identity;
        auto server = StartServer(Installable());
        QVERIFY(server);
        ShowThePageLoaded();
        QCOMPARE(m_page->SerialNumberBox()->isEnabled(), identity == 2);
        QTest::mouseClick(m_page->RefreshButton(), Qt::LeftButton);
        // During a refresh the box is disabled for both kinds of account; afterwards it returns to
        // what the identity allows.
        QVERIFY(!m_page->SerialNumberBox()->isEnabled());
        QTRY_VERIFY(IsAtRest());
        QCOMPARE(m_page->SerialNumberBox()->isEnabled(), identity == 2);
        // One request from the first showing and one from the refresh button.
        QCOMPARE(server->Queries("/autodown/listinfo").size(), 2);
    }

    // A dealer's other serial number: its languages come from the server while the page waits, then the
    // page lists its catalogue.
    void anotherSerialNumberBringsItsLanguages() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        ShowThePageLoaded();
        QCOMPARE(m_page->LanguageBox()->count(), 2);
        m_page->SerialNumberBox()->setCurrentIndex(1);
        emit m_page->SerialNumberBox()->activated(1);
        QCOMPARE(m_page->StatusLineText(),
                 QStringLiteral("Status Asking the server for the package languages of B2"));
        QCOMPARE(TaskControlsEnabled(), QList<bool>(8, false));
        QTRY_COMPARE(server->Queries("/autodown/listinfo").size(), 2);
        QTRY_VERIFY(IsAtRest());
        QCOMPARE(server->Queries("/autodown/listlang"),
                 QStringList{QStringLiteral("token=tok-mechanic&sns=B2&lang=&memberID=7")});
        QCOMPARE(m_session.selectedSn, QStringLiteral("B2"));
        QCOMPARE(m_page->LanguageBox()->count(), 1);
        QCOMPARE(m_page->LanguageBox()->currentText(), QStringLiteral("English"));
        QCOMPARE(server->Queries("/autodown/listinfo").last(),
                 QStringLiteral("token=tok-mechanic&sns=B2&langId=1033&region=2"));
        QCOMPARE(m_page->SerialNumberBox()->currentText(), QStringLiteral("B2"));
    }

    void aFullUpdateLeavesTheCardRight() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        ShowThePageLoaded();
        CMessageBoxAnswerer answerer;
        ClickAction();
        QTRY_VERIFY(IsAtRest());
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Update completed")});
        QCOMPARE(FilesBelow(m_card),
                 (QStringList{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"),
                              QStringLiteral("CarDB/ALPHA/V1.1/db/part.bin"),
                              QStringLiteral("CarDB/BETA/V2.0/data.EN"), QStringLiteral("b.txt"),
                              QStringLiteral("launcher.bin"), QStringLiteral("sys/a.bin"),
                              QStringLiteral("sys/en/config.xml"), QStringLiteral("sys/lang"),
                              QStringLiteral("sys/lang.dat"), QStringLiteral("update.log")}));
        QCOMPARE(ReadTestFile(m_card + QStringLiteral("/launcher.bin")), kLauncherBytes);
        QCOMPARE(Column(CExpertPage::StatusColumn),
                 (QStringList{QStringLiteral("Update completed"), QString(),
                              QStringLiteral("Update completed"), QStringLiteral("Update completed")}));
        QCOMPARE(RowColour(3), kGreen);
        QCOMPARE(m_page->StatusLineText(), QStringLiteral("Status Percentage:100%"));
        QCOMPARE(m_session.packageLang, QStringLiteral("EN"));
    }

    void browseTakesOnlyAFolderOnTheCard_data() {
        QTest::addColumn<QString>("folder"); // below the test's root folder
        QTest::addColumn<QString>("message");
        QTest::newRow("the card") << QStringLiteral("/card") << QString();
        QTest::newRow("a folder on the card") << QStringLiteral("/card/CarDB") << QString();
        QTest::newRow("not on a card")
            << QStringLiteral("/elsewhere")
            << QStringLiteral("No SD card detected, please insert one as download path.");
    }
    void browseTakesOnlyAFolderOnTheCard() {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        const QString chosen = TestRootFolder() + folder;
        QVERIFY(QDir().mkpath(chosen));
        auto server = StartServer(Installable());
        QVERIFY(server);
        m_session.cardRoot.clear();
        {
            CLocationAnswerer cancel;
            ShowThePage();
        }
        CMessageBoxAnswerer answerer;
        QTimer::singleShot(0, this, [chosen] {
            auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(browser);
            browser->setDirectory(QFileInfo(chosen).path());
            browser->selectFile(chosen);
            static_cast<QDialog*>(browser)->accept();
        });
        QTest::mouseClick(m_page->BrowseButton(), Qt::LeftButton);
        if (!message.isEmpty()) {
            QCOMPARE(answerer.texts, QStringList{message});
            QCOMPARE(m_page->State(), int(CExpertPage::NotLoaded));
            QVERIFY(m_session.cardRoot.isEmpty());
            return;
        }
        QTRY_VERIFY(IsAtRest());
        QCOMPARE(m_session.cardRoot, chosen);
        QCOMPARE(m_page->CardRootEdit()->text(), chosen);
        QCOMPARE(m_page->Grid()->rowCount(), 4);
        QCOMPARE(answerer.texts, QStringList());
    }

    void enterAndEscapeCloseNothing() {
        auto server = StartServer(Installable());
        QVERIFY(server);
        ShowThePageLoaded();
        CMessageBoxAnswerer answerer;
        // In a Qt dialog Escape rejects and Enter presses the default button. Both are sent to a
        // text field and to a button, since these pass keys on differently.
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(m_page->SearchEdit(), Qt::Key(key));
            QTest::keyClick(m_page->RefreshButton(), Qt::Key(key));
        }
        // Lets anything the keys may have queued happen before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(answerer.texts, QStringList());
        QVERIFY(m_window->isVisible());
        QVERIFY(IsAtRest());
        // Still the first showing's one request: Enter on the refresh button started no refresh.
        QCOMPARE(server->Queries("/autodown/listinfo").size(), 1);
    }
};

// The class with Q_OBJECT stands in a source file and not in a header, so its generated moc code
// has to be included after it.
ZELKA_GUI_TEST_MAIN(TestExpertPage)
#include "test_expert_page.moc"
