// The desktop program told to end by a signal (SIGTERM from the session, SIGHUP from a closed terminal,
// Ctrl-C in the terminal it was started from) while an update copies onto the card: it ends as a closed
// window does, after the update has ended its step, with nothing half-done on the card and no run folder left
// behind.

#include <QApplication>

#include "gui_test_support.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/package_cache.h"
#include "install/file_operations.h"
#include "platform/process.h"
#include "platform/task_control.h"
#include "ui/expert_page.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QDirIterator>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

QString g_card;
std::atomic<bool> g_copyHeld{false};
std::atomic<bool> g_letGo{false};

// The first write onto the card holds the copy until its task is told to stop: the signal then comes in the
// middle of the copy, whatever the machine's speed.
bool HoldCopyUntilStop(int descriptor, const char* data, qint64 size) {
    if (PathOfDescriptor(descriptor).startsWith(g_card + QLatin1Char('/'))) {
        g_copyHeld = true;
        while (!TaskControlOfThisThread().StopRequested() && !g_letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WriteAllOnDisk(descriptor, data, size);
}

// What a copy writes beside a file's place before it puts the file there.
QStringList HalfDoneFiles(const QString& folder) {
    QStringList found;
    for (QDirIterator file(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         file.hasNext();) {
        const QString path = file.next();
        if (path.endsWith(QLatin1String(".zelka-new")))
            found << path;
    }
    return found;
}

} // namespace

class TestDesktopSignals : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    std::unique_ptr<CServerFixture> m_server;
    std::unique_ptr<CFaultCatalogue> m_packages;
    CMainWindow* m_window = nullptr;
    CExpertPage* m_page = nullptr;

    bool IsAtRest() const {
        return m_page->State() == CExpertPage::Idle && !m_page->IsWorkerRunning() &&
               m_window->IsNavigationAllowed() && m_page->RefreshButton()->isEnabled();
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        Locate7Zip();
        g_uiLang = QStringLiteral("en");
        m_packages = std::make_unique<CFaultCatalogue>(TestRootFolder() + QStringLiteral("/packages"));
        m_server = std::make_unique<CServerFixture>(m_packages->catalogue);
        QVERIFY(m_server->Started());
    }

    void init() {
        m_session = SessionWithEmptyCard();
        g_card = m_session.cardRoot;
        m_session.serialNumbers = QStringList{QStringLiteral("A1")};
        m_session.languages = {{QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")}};
        QVERIFY(ClearPackageCache());
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_window->OnLoggedIn(QStringLiteral("mechanic"));
        m_page = qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
        QVERIFY(m_page);
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kExpertButton), Qt::LeftButton);
        QTRY_VERIFY(IsAtRest());
    }

    void cleanup() {
        g_letGo = true;
        delete m_window;
        m_window = nullptr;
        SetFileOperationsForTesting(nullptr, nullptr);
        g_copyHeld = false;
        g_letGo = false;
        g_stopRequested = 0;
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void cleanupTestCase() { m_server.reset(); }

    void endSignalDuringACopy_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void endSignalDuringACopy() {
        QFETCH(int, signal);
        const std::unique_ptr<CStopSignals> stopSignals = EndOnStopSignals(*m_window);
        SetFileOperationsForTesting(nullptr, nullptr, nullptr, &HoldCopyUntilStop);
        CMessageBoxAnswerer answerer;
        QTest::mouseClick(m_page->ActionButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(g_copyHeld, 30000);
        QCOMPARE(::kill(getpid(), signal), 0);
        // The window ends as on a close, without the question.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 30000);
        QCOMPARE(stopSignals->Received(), signal);
        QCOMPARE(m_window->result(), int(QDialog::Rejected));
        // As the program does once its window has ended: the window goes, and waits for its tasks as it goes.
        delete m_window;
        m_window = nullptr;
        QCOMPARE(HalfDoneFiles(g_card), QStringList());
        QCOMPARE(FilesBelow(g_card), QStringList());
        QVERIFY(!IsInstalledOnCard(m_session, QStringLiteral("ALPHA"), QStringLiteral("V1.1")));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        // Nobody is asked anything on the way out: the stop was the user's own.
        QCOMPARE(answerer.texts, QStringList());
    }
};

// The signals are blocked before any thread exists, as the program's main does, so that only the signal
// thread takes them.
int main(int argc, char** argv) {
    CStopSignals::BlockInEveryThread();
    PrepareTestEnvironment();
    int result;
    {
        QApplication application(argc, argv);
        TestDesktopSignals test;
        result = RunTestObject(&test, argc, argv);
    }
    RemoveTestEnvironment();
    return result;
}

#include "test_desktop_signals.moc"
