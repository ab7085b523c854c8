#include "support/test_support.h"

#include "core/session.h"
#include "engine/activity_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The value of key in an entry, with its escapes undone; "<absent>" when the entry has no such field.
QString FieldOf(const QString& entry, const char* key) {
    for (const CActivityField& field : ActivityFields(entry)) {
        if (field.key && QLatin1String(field.key) == QLatin1String(key))
            return field.value;
    }
    return QStringLiteral("<absent>");
}

int ModeOf(const QString& path) {
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

CActivity UpdateOf(const QString& name, const QString& cause = QString()) {
    return {QStringLiteral("update"),
            QStringLiteral("rowsfailed"),
            QStringLiteral("Please retry"),
            {{name, QStringLiteral("EUROPE/ALPHA"), QStringLiteral("V1.1"), QStringLiteral("installfailed"),
              cause}}};
}

} // namespace

class TestActivityLog : public QObject {
    Q_OBJECT

private:
    CSession m_session;

    QByteArray LogText() const { return ReadTestFile(ActivityLogPath()); }
    QStringList LogLines(const QString& path) const {
        return QString::fromUtf8(ReadTestFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void init() {
        QFile::remove(ActivityLogPath());
        QFile::remove(ActivityLogPath() + QStringLiteral(".1"));
        SetActivityLogLimitForTesting(0);
        m_session = CSession();
        m_session.cardRoot = QStringLiteral("/media/card");
        m_session.selectedSn = QStringLiteral("A1");
    }

    // The action's line, then one a row, each with the time, the program, the card and the serial number.
    void entriesOfAnAction() {
        AppendActivity(m_session,
                       UpdateOf(QStringLiteral("Alpha"), QStringLiteral("the package is damaged")));
        const QStringList lines = LogLines(ActivityLogPath());
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines, LastRunActivity());
        for (const QString& line : lines) {
            QVERIFY(QDateTime::fromString(FieldOf(line, "time"), Qt::ISODate).isValid());
            QCOMPARE(FieldOf(line, "program"), QStringLiteral("test_activity_log"));
            QCOMPARE(FieldOf(line, "action"), QStringLiteral("update"));
            QCOMPARE(FieldOf(line, "card"), QStringLiteral("/media/card"));
            QCOMPARE(FieldOf(line, "sn"), QStringLiteral("A1"));
        }
        QCOMPARE(FieldOf(lines[0], "outcome"), QStringLiteral("rowsfailed"));
        QCOMPARE(FieldOf(lines[0], "message"), QStringLiteral("Please retry"));
        QCOMPARE(FieldOf(lines[1], "name"), QStringLiteral("Alpha"));
        QCOMPARE(FieldOf(lines[1], "path"), QStringLiteral("EUROPE/ALPHA"));
        QCOMPARE(FieldOf(lines[1], "version"), QStringLiteral("V1.1"));
        QCOMPARE(FieldOf(lines[1], "outcome"), QStringLiteral("installfailed"));
        QCOMPARE(FieldOf(lines[1], "cause"), QStringLiteral("the package is damaged"));
        // Private to the user, in a folder of the user's alone.
        QCOMPARE(ModeOf(ActivityLogPath()), 0600);
        QCOMPARE(ModeOf(QFileInfo(ActivityLogPath()).path()), 0700);
    }

    // Names and paths come from the server and the card: whatever they hold, an entry stays one line and
    // each field one field, and reads back as it was.
    void hostileValuesStayOneLine_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("line end") << QStringLiteral("Alpha\noutcome=installed");
        QTest::newRow("carriage return") << QStringLiteral("Alpha\r\n2027-01-01T00:00:00Z\tprogram=forged");
        QTest::newRow("tab and key") << QStringLiteral("Alpha\tcause=none");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2JAlpha\x7f");
        QTest::newRow("backslashes") << QStringLiteral("C:\\new\\x41\\");
        QTest::newRow("line separator") << QStringLiteral("Alpha") + QChar(0x2028) + QStringLiteral("Beta");
    }
    void hostileValuesStayOneLine() {
        QFETCH(QString, name);
        AppendActivity(m_session, UpdateOf(name, name));
        const QByteArray text = LogText();
        QCOMPARE(text.count('\n'), 2);
        QVERIFY(!text.contains('\r') && !text.contains('\x1b') && !text.contains('\x7f'));
        QVERIFY(!text.contains(QString(QChar(0x2028)).toUtf8()));
        const QString row = LastRunActivity().value(1);
        QCOMPARE(ActivityFields(row).size(), 12);
        QCOMPARE(FieldOf(row, "name"), name);
        QCOMPARE(FieldOf(row, "cause"), name);
        QCOMPARE(FieldOf(row, "outcome"), QStringLiteral("installfailed"));
    }

    // Neither the session's password nor its token reaches the file, wherever a text carries them.
    void secretsNeverReachTheFile() {
        m_session.password = QStringLiteral("wrench-1");
        m_session.token = QStringLiteral("f00dcafe42");
        CActivity activity = UpdateOf(QStringLiteral("Alpha"),
                                      QStringLiteral("https://h.test/get?token=f00dcafe42&sn=A1 failed"));
        activity.message = QStringLiteral("login as mechanic/wrench-1 refused");
        activity.rows.append({QStringLiteral("Beta"), QString(), QStringLiteral("V2"),
                              QStringLiteral("downloadfailed"),
                              QStringLiteral("https://other.test/x?password=hunter22&TOKEN=abc")});
        AppendActivity(m_session, activity);
        const QByteArray text = LogText();
        for (const char* secret : {"wrench-1", "f00dcafe42", "hunter22", "=abc"})
            QVERIFY2(!text.contains(secret), secret);
        QVERIFY(text.contains("token=***&sn=A1"));
        QVERIFY(text.contains("TOKEN=***"));
    }

    // Each file stays below the limit: the entry that would take it over moves it aside, replacing the
    // older file, and the last run's entries are read from both.
    void rotationKeepsOneOlderFile() {
        constexpr qint64 limit = 2000;
        SetActivityLogLimitForTesting(limit);
        const QString older = ActivityLogPath() + QStringLiteral(".1");
        int rotations = 0;
        qint64 sizeBefore = 0;
        for (int i = 0; i < 40; ++i) {
            AppendActivity(m_session, UpdateOf(QStringLiteral("Brand%1").arg(i)));
            const qint64 size = QFileInfo(ActivityLogPath()).size();
            QVERIFY2(size < limit, qPrintable(QString::number(size)));
            rotations += size < sizeBefore ? 1 : 0;
            sizeBefore = size;
        }
        QVERIFY(rotations >= 2);
        QVERIFY(QFileInfo(older).size() < limit);
        QCOMPARE(QDir(QFileInfo(older).path()).entryList(QDir::Files).size(), 2);
        QCOMPARE(ModeOf(older), 0600);
        const QStringList entries = LastRunActivity();
        QCOMPARE(entries, LogLines(older) + LogLines(ActivityLogPath()));
        QCOMPARE(FieldOf(entries.last(), "name"), QStringLiteral("Brand39"));
        QCOMPARE(FieldOf(entries.first(), "outcome"), QStringLiteral("rowsfailed"));
    }

    // Only the last run that wrote counts: another program's entries before it are not its.
    void lastRunIsTheLastWritersAlone() {
        WriteTestFile(ActivityLogPath(), "2027-01-01T10:00:00+01:00\tprogram=zelka-update\trun=1-earlier\t"
                                         "action=check\tcard=/media/card\tsn=\toutcome=sound\tmessage=\n");
        QCOMPARE(LastRunActivity().size(), 1);
        AppendActivity(m_session, UpdateOf(QStringLiteral("Alpha")));
        const QStringList entries = LastRunActivity();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(FieldOf(entries.first(), "action"), QStringLiteral("update"));
        QVERIFY(FieldOf(entries.first(), "run") != QStringLiteral("1-earlier"));
        QFile::remove(ActivityLogPath());
        QCOMPARE(LastRunActivity(), QStringList());
    }
};

ZELKA_TEST_MAIN(TestActivityLog)
#include "test_activity_log.moc"
