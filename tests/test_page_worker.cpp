#include "support/test_support.h"

#include "platform/task_control.h"
#include "ui/page_link.h"
#include "ui/page_worker.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// A call that nothing but a stop request ends, as one to a server that never answers.
int WaitForTheStop() {
    while (!TaskControlOfThisThread().StopRequested())
        QThread::msleep(1);
    return -1;
}

// What a page showed of its task's reports, in order. The final message holds the page in an event loop of
// its own for a while, as its message box does until the user answers.
class CShownReports : public CTaskView {
public:
    QStringList shown;
    qsizetype shownDuringFinalMessage = -1; // how many reports had been shown when the box closed
    CTaskLink* link = nullptr;              // reports once more while the box is open, from the page's thread

    void ShowBusy(bool busy) override { shown << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); }
    void ShowStatusText(const QString& text) override { shown << text; }
    void ShowRowStatus(int row, int status) override {
        shown << QStringLiteral("row %1: %2").arg(row).arg(status);
    }
    void ShowProgress(int percent) override { shown << QStringLiteral("%1 %").arg(percent); }
    void ShowItemsDone(int items) override { shown << QStringLiteral("%1 done").arg(items); }
    void ShowGrid() override { shown << QStringLiteral("grid"); }
    void ShowFinalMessage(const QString& text) override {
        shown << text;
        QEventLoop box;
        if (link)
            QTimer::singleShot(50, &box,
                               [this] { link->StatusText(QStringLiteral("while the box is open")); });
        QTimer::singleShot(200, &box, &QEventLoop::quit);
        box.exec();
        shownDuringFinalMessage = shown.size();
    }
};

// A task as the update ends: statuses, its final message, then its last progress and idle.
QStringList SendAsATaskEnds(CTaskLink& link) {
    QStringList sent;
    link.Busy();
    sent << QStringLiteral("busy");
    for (int row = 1; row <= 300; ++row) {
        link.RowStatus(row, 3);
        sent << QStringLiteral("row %1: 3").arg(row);
    }
    link.FinalMessage(QStringLiteral("Update completed"));
    link.ItemsDone(300);
    link.Idle();
    return sent << QStringLiteral("Update completed") << QStringLiteral("300 done") << QStringLiteral("idle");
}

} // namespace

class TestPageWorker : public QObject {
    Q_OBJECT

private:
    QObject m_page;
    std::unique_ptr<CPageWorker> m_worker;
    QList<bool> m_waiting; // what the page was told, in order
    QList<int> m_results;  // what reached the page

    void RunCall(int (*call)()) {
        m_worker->RunCall(call, [this](int result) { m_results << result; });
    }

private slots:
    void init() {
        m_waiting.clear();
        m_results.clear();
        m_worker = std::make_unique<CPageWorker>();
        m_worker->SetWaitingShown([this](bool waiting) { m_waiting << waiting; });
    }
    void cleanup() { m_worker.reset(); }

    // The result comes to the page's thread once the worker is free, so that the page can start the next
    // call right away.
    void resultReachesThePageWhenTheWorkerIsFree() {
        QThread* callThread = nullptr;
        QThread* doneThread = nullptr;
        m_worker->RunCall([] { return QThread::currentThread(); },
                          [&](QThread* thread) {
                              callThread = thread;
                              doneThread = QThread::currentThread();
                              RunCall([] { return 2; });
                          });
        QVERIFY(m_worker->IsCallWaiting());
        QTRY_COMPARE(m_results, QList<int>{2});
        QVERIFY(callThread && callThread != QThread::currentThread());
        QCOMPARE(doneThread, QThread::currentThread());
        QCOMPARE(m_waiting, (QList<bool>{true, false, true, false}));
        QVERIFY(!m_worker->IsCallWaiting());
    }

    // A page that moved on, or went, gets nothing of the call it waited for, and the call is asked to stop.
    void aCallThePageLeftHandsNothingOver_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<bool>>("waiting");
        QTest::addColumn<QList<int>>("results");
        QTest::newRow("dropped") << QStringLiteral("drop") << QList<bool>{true, false} << QList<int>();
        QTest::newRow("page closed") << QStringLiteral("close") << QList<bool>{true} << QList<int>();
        // The page waits on, now for the new call alone.
        QTest::newRow("replaced by another call")
            << QStringLiteral("replace") << QList<bool>{true, false} << QList<int>{2};
    }
    void aCallThePageLeftHandsNothingOver() {
        QFETCH(QString, how);
        QFETCH(QList<bool>, waiting);
        QFETCH(QList<int>, results);
        RunCall(&WaitForTheStop);
        if (how == QLatin1String("drop"))
            m_worker->DropCall();
        else if (how == QLatin1String("close"))
            m_worker->Close();
        else
            RunCall([] { return 2; });
        QTRY_VERIFY(!m_worker->IsRunning());
        QTRY_COMPARE(m_waiting, waiting);
        // Whatever was still on its way to the page has arrived by now.
        QCoreApplication::processEvents();
        QCOMPARE(m_results, results);
    }

    // A task sends its reports and ends while the page's thread does nothing else (a page busy, or a message
    // box open elsewhere): it never waits for the page. The page then shows every report, in order, and a
    // message box holds the reports after it until it is closed.
    void aTaskNeverWaitsForItsPage() {
        CShownReports view;
        CPageLink link(view);
        view.link = &link.Link();
        QStringList sent;
        CWorker worker;
        worker.Start([&] { sent = SendAsATaskEnds(link.Link()); });
        QElapsedTimer waited;
        waited.start();
        while (worker.IsRunning() && waited.elapsed() < 10000)
            QThread::msleep(5);
        QVERIFY2(!worker.IsRunning(), "the task waited for the page");
        worker.Join();
        QVERIFY(view.shown.isEmpty());
        sent << QStringLiteral("while the box is open");
        QTRY_COMPARE(view.shown, sent);
        QCOMPARE(view.shownDuringFinalMessage, sent.indexOf(QStringLiteral("Update completed")) + 1);
    }

    // The outcome a task posts comes after its last report; a closed link shows nothing more.
    void theOutcomeFollowsTheReportsAndAClosedLinkShowsNothing() {
        CShownReports view;
        CPageLink link(view);
        CWorker worker;
        worker.Start([&] {
            link.Link().StatusText(QStringLiteral("Ready"));
            link.Post([&] { view.shown << QStringLiteral("outcome"); });
        });
        worker.Join();
        QTRY_COMPARE(view.shown, (QStringList{QStringLiteral("Ready"), QStringLiteral("outcome")}));
        link.Close();
        worker.Start([&] { link.Link().StatusText(QStringLiteral("late")); });
        worker.Join();
        QCoreApplication::processEvents();
        QCOMPARE(view.shown.size(), 2);
    }
};

ZELKA_TEST_MAIN(TestPageWorker)
#include "test_page_worker.moc"
