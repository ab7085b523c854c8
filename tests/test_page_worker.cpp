#include "support/test_support.h"

#include "platform/task_control.h"
#include "ui/page_worker.h"

#include <QThread>

#include <memory>

namespace {

// A call that nothing but a stop request ends, as one to a server that never answers.
int WaitForTheStop() {
    while (!TaskControlOfThisThread().StopRequested())
        QThread::msleep(1);
    return -1;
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
};

ZELKA_TEST_MAIN(TestPageWorker)
#include "test_page_worker.moc"
