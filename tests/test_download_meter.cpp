/*
 * Feeds CDownloadMeter fixed series of reports and compares the speed, the seconds left and the
 * sentence it makes of them. The times are plain numbers in the reports, so no clock is read and
 * the results are the same on each run. Each row of measures_data is one download, replayed in
 * order into a fresh meter by measures().
 */
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/download_meter.h"

namespace {

// Reports as (received, total, at ms).
struct Report {
    // Bytes of the current attempt so far; a value below the one before marks a new attempt.
    qint64 received;
    // The full size in bytes, or -1 where the server announced none.
    qint64 total;
    // Milliseconds on the row's own scale, rising within a row.
    qint64 atMs;
};

} // namespace

// The data table stores its values by meta type, so the list has to be declared as one, outside
// the namespace, before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QList<Report>)

class TestDownloadMeter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void measures_data() {
        // Values must have exactly the column's type, hence the casts such as double(mb) and
        // qint64(-1) in the rows.
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("text");
        const qint64 mb = 1024 * 1024;
        // One report gives no time span, so the speed is 0 and the time left unknown, written as
        // -1; the text leaves both out.
        QTest::newRow("first report only") << QList<Report>{{mb, 10 * mb, 0}} << 0.0 << qint64(-1)
                                           << QStringLiteral("Downloaded 1.0 MB of 10.0 MB");
        QTest::newRow("steady 1 MB/s")
            << QList<Report>{{0, 10 * mb, 0}, {mb, 10 * mb, 1000}, {2 * mb, 10 * mb, 2000}} << double(mb)
            << qint64(8) << QStringLiteral("Downloaded 2.0 MB of 10.0 MB  1.0 MB/s  about 0:08 left");
        // The speed follows the last three seconds: a connection that slowed down shows its new pace.
        QTest::newRow("slowed down") << QList<Report>{{0, 100 * mb, 0},
                                                      {8 * mb, 100 * mb, 1000},
                                                      {9 * mb, 100 * mb, 2000},
                                                      {10 * mb, 100 * mb, 3000},
                                                      {11 * mb, 100 * mb, 4000}}
                                     << double(mb) << qint64(89)
                                     << QStringLiteral(
                                            "Downloaded 11.0 MB of 100.0 MB  1.0 MB/s  about 1:29 left");
        // 2048 bytes in 2 seconds are 1024 a second, but without a size no time left can be worked
        // out.
        QTest::newRow("no size announced") << QList<Report>{{0, -1, 0}, {2048, -1, 2000}} << 1024.0
                                           << qint64(-1) << QStringLiteral("Downloaded 2.0 KB  1.0 KB/s");
        // 500 bytes in half a second; 1000 is below 1024, so the speed stays in bytes. With 0
        // seconds left the text drops the time.
        QTest::newRow("done") << QList<Report>{{0, 500, 0}, {500, 500, 500}} << 1000.0 << qint64(0)
                              << QStringLiteral("Downloaded 500 B of 500 B  1000 B/s");
        // A smaller count is the next attempt's download: measured from its own start.
        QTest::newRow("next attempt")
            << QList<Report>{{0, 4 * mb, 0}, {4 * mb, 4 * mb, 1000}, {0, 4 * mb, 5000}, {mb, 4 * mb, 7000}}
            << double(mb) / 2 << qint64(6)
            << QStringLiteral("Downloaded 1.0 MB of 4.0 MB  512.0 KB/s  about 0:06 left");
        // 5120 MB less 1 MB at 1 MB/s leaves 5119 seconds: 1 hour, 25 minutes and 19 seconds.
        QTest::newRow("an hour and more")
            << QList<Report>{{0, 5 * 1024 * mb, 0}, {mb, 5 * 1024 * mb, 1000}} << double(mb) << qint64(5119)
            << QStringLiteral("Downloaded 1.0 MB of 5.00 GB  1.0 MB/s  about 1:25:19 left");
    }
    void measures() {
        QFETCH(QList<Report>, reports);
        QFETCH(double, speed);
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, text);
        CDownloadMeter meter;
        QCOMPARE(meter.Text(), QString());
        for (const Report& report : reports)
            meter.Add(report.received, report.total, report.atMs);
        QCOMPARE(meter.BytesPerSecond(), speed);
        QCOMPARE(meter.SecondsLeft(), secondsLeft);
        QCOMPARE(meter.Text(), text);
        // Start() forgets the reports, so one meter can serve several downloads.
        meter.Start();
        QVERIFY(!meter.HasData());
    }
};

ZELKA_TEST_MAIN(TestDownloadMeter)
#include "test_download_meter.moc"
