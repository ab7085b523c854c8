#include <QApplication>

#include "support/test_support.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/startup.h"
#include "platform/named_mutex.h"
#include "platform/temp_folder.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

// Answers whatever start-up shows: a message box is read and confirmed, the main window is read and closed.
// What it saw is kept in order.
class ScreenWatcher : public QObject {
public:
    QStringList seen;

    ScreenWatcher() {
        // The timer is served by the event loop of whichever modal window is open, so Look runs
        // while the test function itself is still waiting inside RunDesktopStartup.
        connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
        m_timer.start(20);
    }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << QStringLiteral("message: ") + box->text();
            box->accept();
        } else if (auto* window = qobject_cast<CMainWindow*>(modal)) {
            seen << QStringLiteral("window: ") + window->windowTitle();
            window->reject();
        }
    }
    QTimer m_timer;
};

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir::setCurrent(TestRootFolder())); }

    void startsTheMainWindowWithItsCaption() {
        // A copy left by an earlier run is removed first, so that the last check speaks about this
        // run alone.
        QFile::remove(PrivateTempFolder() + QStringLiteral("en.xml"));
        ScreenWatcher watcher;
        QCOMPARE(RunDesktopStartup(), 0);
        // Comparing the whole list also proves that no message box came before or after the
        // window.
        QCOMPARE(watcher.seen, QStringList{QStringLiteral("window: Zelka Update Utility-Not logged in")});
        QCOMPARE(theApp.m_session.packageLang, QStringLiteral("en"));
        QCOMPARE(theApp.m_session.region, 2);
        // The built-in strings are read where they are compiled in: no copy is left for anyone.
        QVERIFY(!QFileInfo::exists(PrivateTempFolder() + QStringLiteral("en.xml")));
    }

    void secondCopyShowsMessageAndNoWindow() {
        // The first copy says once it holds the mutex: a probe before that would take the mutex itself.
        QProcess firstCopy;
        firstCopy.start(
            QStringLiteral("flock"),
            {QStringLiteral("--no-fork"), CNamedMutex::LockFilePath(QString::fromLatin1(kMainProgramMutex)),
             QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 60")});
        QVERIFY(firstCopy.waitForReadyRead(30000) && firstCopy.readAll().startsWith("held"));
        CNamedMutex probe;
        QCOMPARE(probe.Acquire(QString::fromLatin1(kMainProgramMutex)), LockResult::HeldElsewhere);

        ScreenWatcher watcher;
        QCOMPARE(RunDesktopStartup(), 0);
        QCOMPARE(watcher.seen, QStringList{QStringLiteral("message: The program has started")});
        firstCopy.kill();
        firstCopy.waitForFinished();
    }

    void commandLineSwitches_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("endsAtOnce");
        // The rows mix - with / and vary upper and lower case: neither changes the result, while a
        // word without a switch mark is no switch.
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("-Register") << QStringList{QStringLiteral("-Register")} << true;
        QTest::newRow("/regserver") << QStringList{QStringLiteral("/regserver")} << true;
        QTest::newRow("-UNREGISTER") << QStringList{QStringLiteral("-UNREGISTER")} << true;
        QTest::newRow("/UnregServer") << QStringList{QStringLiteral("/UnregServer")} << true;
        QTest::newRow("-Automation") << QStringList{QStringLiteral("-Automation")} << false;
        QTest::newRow("/Embedding") << QStringList{QStringLiteral("/Embedding")} << false;
        QTest::newRow("Register without switch mark") << QStringList{QStringLiteral("Register")} << false;
    }
    void commandLineSwitches() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, endsAtOnce);
        // The first argument is the program's own name, as in QCoreApplication::arguments(), so
        // the switch under test comes second.
        arguments.prepend(QStringLiteral("program"));
        QCOMPARE(ClassifyCommandLine(arguments) == CommandLineAction::EndAtOnce, endsAtOnce);
    }

    void stagedProgramPath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("staged");
        QTest::newRow("plain") << QStringLiteral("/opt/tools/X") << QStringLiteral("/opt/tools/temp/X");
        QTest::newRow("blanks") << QStringLiteral("/opt/my tools/Zelka Update Utility")
                                << QStringLiteral("/opt/my tools/temp/Zelka Update Utility");
    }
    void stagedProgramPath() {
        QFETCH(QString, program);
        QFETCH(QString, staged);
        QCOMPARE(StagedProgramPathFor(program), staged);
    }

    void stagedProgramOfThisProcess() {
        QCOMPARE(ProgramFileName(), QStringLiteral("test_startup"));
        QCOMPARE(StagedProgramPath(), ProgramFolder() + QStringLiteral("/temp/test_startup"));
        // Compared with the disk instead of a fixed value, so the test holds whether or not a
        // staged copy lies beside the test program.
        QCOMPARE(HasStagedProgram(), QFileInfo::exists(StagedProgramPath()));
    }

    void sdCardRootOnlyForFolders() {
        const QString card = TestRootFolder() + QStringLiteral("/card");
        QVERIFY(QDir().mkpath(card));
        WriteTestFile(TestRootFolder() + QStringLiteral("/file"), "x");
        CSession session;
        QVERIFY(SetSdCardRoot(session, card));
        QCOMPARE(session.cardRoot, card);
        QVERIFY(!SetSdCardRoot(session, TestRootFolder() + QStringLiteral("/file")));
        QVERIFY(!SetSdCardRoot(session, QString()));
        QVERIFY(!SetSdCardRoot(session, TestRootFolder() + QStringLiteral("/missing")));
        // Three refused calls later the session still has the folder accepted first: a failure
        // leaves the old root in place.
        QCOMPARE(session.cardRoot, card);
    }

    void folderTrees() {
        const QString deep = TestRootFolder() + QStringLiteral("/a/b c/d/");
        QVERIFY(CreateFolderTree(deep));
        QVERIFY(QFileInfo(deep).isDir());
        // A tree that already exists counts as success.
        QVERIFY(CreateFolderTree(deep));
        QVERIFY(!CreateFolderTree(QStringLiteral("relative/path")));
        // The current folder is the test root, so this is where a relative path would have been
        // created.
        QVERIFY(!QFileInfo::exists(TestRootFolder() + QStringLiteral("/relative")));
        WriteTestFile(TestRootFolder() + QStringLiteral("/blocker"), "x");
        QVERIFY(!CreateFolderTree(TestRootFolder() + QStringLiteral("/blocker/sub")));
    }
};

ZELKA_GUI_TEST_MAIN(TestStartup)
#include "test_startup.moc"
